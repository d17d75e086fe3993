/*
 * Describes the interface module's register map twice over: kRegisters binds addresses to getters
 * and setters of InterfaceReg, and Features builds the feature nodes that clients see. The two
 * halves meet only through names given as strings, so a register renamed in one must be renamed in
 * the other. Availability registers sit one above their value, as with DeviceID at 0x1200 and
 * 0x1201. The 512 bytes of InterfaceID at 0x0100 reach past the next entry at 0x0200, so an
 * address serves as the key of an entry, not as an offset into memory. Layout hands both halves
 * out together.
 */
#include "producer/modules/InterfaceReg.h"

// The node tables name only the members a node uses; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace GenTL {
namespace {

using namespace Description;
using namespace RegisterShorthands;
using I = InterfaceReg;

const char kFileName[] = "SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1";
// The same text that InterfaceGev reports as its port name. A client connects the description to
// the port by this name, and as the two are separate literals, a change has to be made in both.
const char kPortName[] = "InterfacePort";

// Address, name, length, access, kind, unsigned, no-cache, invalidator; read; write.
const RegisterSlot<InterfaceReg> kRegisters[] = {
    {{0x0100, "InterfaceID", 512, RO, Text}, &I::GetInterfaceID, nullptr},
    {{0x0200, "InterfaceDisplayName", 512, RO, Text}, &I::GetInterfaceDisplayName, nullptr},
    {{0x0300, "InterfaceType_Reg", 8, RO, Int}, &I::GetInterfaceType_Reg, nullptr},
    {{0x0400, "GevInterfaceGatewaySelector_Reg", 8, RW, Int}, &I::GetGevInterfaceGatewaySelector_Reg,
     &I::SetGevInterfaceGatewaySelector_Reg},
    {{0x0401, "GevInterfaceGatewaySelector_Available_Reg", 8, RO, Int},
     &I::GetGevInterfaceGatewaySelector_Available_Reg, nullptr},
    {{0x0500, "GevInterfaceGateway_Reg", 8, RO, Int}, &I::GetGevInterfaceGateway_Reg, nullptr},
    {{0x0501, "GevInterfaceGateway_Available_Reg", 8, RO, Int}, &I::GetGevInterfaceGateway_Available_Reg, nullptr},
    {{0x0600, "GevInterfaceMACAddress_Reg", 8, RO, Int}, &I::GetGevInterfaceMACAddress_Reg, nullptr},
    {{0x0700, "GevInterfaceSubnetSelector_Reg", 8, RW, Int}, &I::GetGevInterfaceSubnetSelector_Reg,
     &I::SetGevInterfaceSubnetSelector_Reg},
    {{0x0701, "GevInterfaceSubnetSelector_Available_Reg", 8, RO, Int},
     &I::GetGevInterfaceSubnetSelector_Available_Reg, nullptr},
    {{0x0800, "GevInterfaceSubnetIPAddress_Reg", 8, RO, Int}, &I::GetGevInterfaceSubnetIPAddress_Reg, nullptr},
    {{0x0900, "GevInterfaceSubnetMask_Reg", 8, RO, Int}, &I::GetGevInterfaceSubnetMask_Reg, nullptr},
    {{0x1000, "DeviceUpdateList_Reg", 8, WO, Int}, nullptr, &I::SetDeviceUpdateList_Reg},
    // A discovery changes the list the selector indexes: its range and its entries.
    {{0x1100, "DeviceSelector_Reg", 8, RW, Int, false, false, "DeviceUpdateList"}, &I::GetDeviceSelector_Reg,
     &I::SetDeviceSelector_Reg},
    {{0x1102, "DeviceSelector_Min_Reg", 8, RO, Int, false, false, "DeviceSelector"}, &I::GetDeviceSelector_Min_Reg,
     nullptr},
    // The list's length and the selected device's values are not cached: the
    // list is also renewed without this map (IFUpdateDeviceList), which
    // invalidates no node.
    {{0x1103, "DeviceSelector_Max_Reg", 8, RO, Int, false, true, "DeviceSelector"}, &I::GetDeviceSelector_Max_Reg,
     nullptr},
    {{0x1200, "DeviceID", 512, RO, Text, false, true}, &I::GetDeviceID, nullptr},
    {{0x1201, "DeviceID_Available_Reg", 8, RO, Int, false, true, "DeviceID"}, &I::GetDeviceID_Available_Reg,
     nullptr},
    {{0x1300, "DeviceVendorName", 512, RO, Text, false, true}, &I::GetDeviceVendorName, nullptr},
    {{0x1301, "DeviceVendorName_Available_Reg", 8, RO, Int, false, true, "DeviceVendorName"},
     &I::GetDeviceVendorName_Available_Reg, nullptr},
    {{0x1400, "DeviceModelName", 512, RO, Text, false, true}, &I::GetDeviceModelName, nullptr},
    {{0x1401, "DeviceModelName_Available_Reg", 8, RO, Int, false, true, "DeviceModelName"},
     &I::GetDeviceModelName_Available_Reg, nullptr},
    {{0x1500, "DeviceAccessStatus_Reg", 8, RO, Int, false, true}, &I::GetDeviceAccessStatus_Reg, nullptr},
    {{0x1501, "DeviceAccessStatus_Available_Reg", 8, RO, Int, false, false, "InterfaceDeviceAccessStatus"},
     &I::GetDeviceAccessStatus_Available_Reg, nullptr},
    {{0x1600, "DeviceSerialNumber", 512, RO, Text, false, true}, &I::GetDeviceSerialNumber, nullptr},
    {{0x1601, "DeviceSerialNumber_Available_Reg", 8, RO, Int, false, true, "DeviceSerialNumber"},
     &I::GetDeviceSerialNumber_Available_Reg, nullptr},
    {{0x1700, "DeviceUserID", 512, RO, Text, false, true}, &I::GetDeviceUserID, nullptr},
    {{0x1701, "DeviceUserID_Available_Reg", 8, RO, Int, false, true, "DeviceUserID"},
     &I::GetDeviceUserID_Available_Reg, nullptr},
    {{0x1800, "GevDeviceIPAddress_Reg", 8, RO, Int, false, true}, &I::GetGevDeviceIPAddress_Reg, nullptr},
    {{0x1801, "GevDeviceIPAddress_Available_Reg", 8, RO, Int, false, true, "GevDeviceIPAddress"},
     &I::GetGevDeviceIPAddress_Available_Reg, nullptr},
    {{0x1900, "GevDeviceSubnetMask_Reg", 8, RO, Int, false, true}, &I::GetGevDeviceSubnetMask_Reg, nullptr},
    {{0x1901, "GevDeviceSubnetMask_Available_Reg", 8, RO, Int, false, true, "GevDeviceSubnetMask"},
     &I::GetGevDeviceSubnetMask_Available_Reg, nullptr},
    {{0x2000, "GevDeviceMACAddress_Reg", 8, RO, Int, false, true}, &I::GetGevDeviceMACAddress_Reg, nullptr},
    {{0x2001, "GevDeviceMACAddress_Available_Reg", 8, RO, Int, false, true, "GevDeviceMACAddress"},
     &I::GetGevDeviceMACAddress_Available_Reg, nullptr},
    {{Description::kDocumentAddress, "LocalTLXML", 0, RO, Text}, &I::GetLocalTLXML_Reg, nullptr},
};

// Text node for a value of the selected device. It takes no register name of its own, so the node
// has to be called exactly like its text register, for example DeviceModelName. available names
// the register that tells whether the value can be had.
FeatureInfo SelectedString(const char* name, const char* toolTip, const char* available)
{
    FeatureInfo node = StringRegNode(name, toolTip, available);
    node.visibility = Visibility::Expert;
    return node;
}

// Number counterpart of SelectedString. Here node and register have different names, so value
// carries the register's, such as GevDeviceIPAddress_Reg for the node GevDeviceIPAddress.
FeatureInfo SelectedInteger(const char* name, const char* value, const char* toolTip, const char* representation,
                            const char* available)
{
    FeatureInfo node = ReadOnlyIntegerNode(name, value, toolTip, representation, available);
    // Set to Expert like the DeviceEnumeration category that holds these nodes; a lower level here
    // would not match the category's.
    node.visibility = Visibility::Expert;
    return node;
}

// Builds the node list anew on each call. A feature takes three matching places: its registers in
// the table above, its node here and its name in a category; one that follows a selector also
// needs its name in that selector's list.
std::vector<FeatureInfo> Features()
{
    std::vector<FeatureInfo> nodes;
    // Root is the entry point of a GenICam node map; clients reach the other features through the
    // two categories it names.
    nodes.push_back(CategoryNode("Root", nullptr, Visibility::Beginner, "RO",
                                 {"InterfaceInformation", "DeviceEnumeration"}));
    // Categories refer to their features by name and may do so before those nodes are added. The
    // order of the names here is the order in which clients usually show them.
    nodes.push_back(CategoryNode("InterfaceInformation", "Interface Information", Visibility::Beginner, "RO",
                                 {"InterfaceID", "InterfaceDisplayName", "InterfaceType",
                                  "GevInterfaceGatewaySelector", "GevInterfaceGateway", "GevInterfaceMACAddress",
                                  "GevInterfaceSubnetSelector", "GevInterfaceSubnetIPAddress",
                                  "GevInterfaceSubnetMask"}));
    // Holds the update command, the selector and the nine features that follow the selector.
    nodes.push_back(CategoryNode("DeviceEnumeration", "Device Enumeration", Visibility::Expert, "RO",
                                 {"DeviceUpdateList", "DeviceSelector", "DeviceID", "DeviceVendorName",
                                  "DeviceModelName", "InterfaceDeviceAccessStatus", "DeviceSerialNumber",
                                  "DeviceUserID", "GevDeviceIPAddress", "GevDeviceSubnetMask",
                                  "GevDeviceMACAddress"}));

    nodes.push_back(StringRegNode("InterfaceID", "Identifier of the interface."));
    nodes.push_back(StringRegNode("InterfaceDisplayName", "User readable name of the interface."));
    // The numbers are the values that InterfaceType_Reg has to answer with, so its getter and this
    // list must use the same numbering, with GigEVision as 0.
    FeatureInfo type = EnumerationNode("InterfaceType", "InterfaceType_Reg", "Transport layer type of the interface.",
                                       {{"GigEVision", 0}, {"CameraLink", 1}, {"CameraLinkHS", 2},
                                        {"CoaXPress", 3}, {"USB3Vision", 4}, {"Custom", 5}});
    // The register behind the node has no setter, and this states the same on the node, so clients
    // do not offer the type for writing.
    type.imposedAccess = "RO";
    nodes.push_back(type);
    // No limits are named for this selector, unlike DeviceSelector, whose range follows the device
    // list. Whether it can be used at all is asked from its availability register.
    FeatureInfo gatewaySelector{.kind = NodeKind::Integer, .name = "GevInterfaceGatewaySelector",
                                .toolTip = "Selects the gateway entry of the interface.",
                                .pIsAvailable = "GevInterfaceGatewaySelector_Available_Reg",
                                .pValue = "GevInterfaceGatewaySelector_Reg"};
    // Tells clients that the gateway value belongs to the chosen entry and has to be read again
    // after the selector moved.
    gatewaySelector.selected = {"GevInterfaceGateway"};
    nodes.push_back(gatewaySelector);
    // The representation only affects display: a value of 0xC0A80001 is shown as 192.168.0.1. The
    // register itself still delivers an 8-byte integer.
    nodes.push_back(ReadOnlyIntegerNode("GevInterfaceGateway", "GevInterfaceGateway_Reg",
                                        "Gateway of the selected entry.", "IPV4Address",
                                        "GevInterfaceGateway_Available_Reg"));
    // No availability register is named here, and the table has none for the interface's MAC
    // address, subnet address or mask, so these nodes do not depend on one.
    nodes.push_back(ReadOnlyIntegerNode("GevInterfaceMACAddress", "GevInterfaceMACAddress_Reg",
                                        "MAC address of the interface.", "MACAddress"));
    FeatureInfo subnetSelector{.kind = NodeKind::Integer, .name = "GevInterfaceSubnetSelector",
                               .toolTip = "Selects the subnet of the interface.",
                               .pIsAvailable = "GevInterfaceSubnetSelector_Available_Reg",
                               .pValue = "GevInterfaceSubnetSelector_Reg"};
    // One selector governs both values, so address and mask are read as a pair: change the
    // selector first, then read the two.
    subnetSelector.selected = {"GevInterfaceSubnetIPAddress", "GevInterfaceSubnetMask"};
    nodes.push_back(subnetSelector);
    nodes.push_back(ReadOnlyIntegerNode("GevInterfaceSubnetIPAddress", "GevInterfaceSubnetIPAddress_Reg",
                                        "IP address of the interface.", "IPV4Address"));
    nodes.push_back(ReadOnlyIntegerNode("GevInterfaceSubnetMask", "GevInterfaceSubnetMask_Reg",
                                        "Subnet mask of the interface.", "IPV4Address"));

    // Executing the command writes 0 to DeviceUpdateList_Reg, and the write itself starts the
    // setter. The register is write-only and has no getter, so its value cannot be read back to
    // follow the progress.
    nodes.push_back({.kind = NodeKind::Command, .name = "DeviceUpdateList",
                     .toolTip = "Updates the list of devices on this interface.", .visibility = Visibility::Expert,
                     .pValue = "DeviceUpdateList_Reg", .commandValue = 0});
    // Both limits come from registers instead of constants, because the number of devices changes
    // with each discovery. Clients must therefore read the maximum again after an update, before
    // they step through the devices.
    FeatureInfo selector{.kind = NodeKind::Integer, .name = "DeviceSelector",
                         .toolTip = "Selects the device to describe.", .visibility = Visibility::Expert,
                         .pValue = "DeviceSelector_Reg", .pMin = "DeviceSelector_Min_Reg",
                         .pMax = "DeviceSelector_Max_Reg", .representation = "Linear"};
    // Has to name each feature whose value depends on the selected device. One left out would look
    // to clients like a value of the interface, which does not change with the selector.
    selector.selected = {"DeviceID",           "DeviceVendorName", "DeviceModelName",
                         "InterfaceDeviceAccessStatus", "DeviceSerialNumber", "DeviceUserID",
                         "GevDeviceIPAddress", "GevDeviceSubnetMask", "GevDeviceMACAddress"};
    nodes.push_back(selector);
    // From here on each node pairs a value with its availability register, so a value that cannot
    // be read for the selected device shows as not available instead of failing on the read.
    nodes.push_back(SelectedString("DeviceID", "Identifier of the selected device.", "DeviceID_Available_Reg"));
    nodes.push_back(SelectedString("DeviceVendorName", "Vendor of the selected device.",
                                   "DeviceVendorName_Available_Reg"));
    nodes.push_back(SelectedString("DeviceModelName", "Model of the selected device.",
                                   "DeviceModelName_Available_Reg"));
    // The node is called InterfaceDeviceAccessStatus although its registers start with
    // DeviceAccessStatus. The category, the selector's list and the invalidator of the
    // availability register use the node name, so those three have to change with it.
    FeatureInfo access = EnumerationNode("InterfaceDeviceAccessStatus", "DeviceAccessStatus_Reg",
                                         "Access the producer can take to the selected device.",
                                         {{"ReadWrite", 0}, {"ReadOnly", 1}, {"NoAccess", 2}});
    // Marks the feature as an addition outside the standard names; the display name below gives it
    // the shorter title that users see.
    access.custom = true;
    access.displayName = "Device Access Status";
    access.visibility = Visibility::Expert;
    access.imposedAccess = "RO";
    // The enumeration has no entry for an unknown access status, so this register is the means to
    // hide the node when none of the three values applies.
    access.pIsAvailable = "DeviceAccessStatus_Available_Reg";
    nodes.push_back(access);
    nodes.push_back(SelectedString("DeviceSerialNumber", "Serial number of the selected device.",
                                   "DeviceSerialNumber_Available_Reg"));
    nodes.push_back(SelectedString("DeviceUserID", "User-defined name of the selected device.",
                                   "DeviceUserID_Available_Reg"));
    // The device's address and mask use the same IPV4Address form as those of the interface, so a
    // client can compare them directly to see whether both lie in one subnet.
    nodes.push_back(SelectedInteger("GevDeviceIPAddress", "GevDeviceIPAddress_Reg",
                                    "IP address of the selected device.", "IPV4Address",
                                    "GevDeviceIPAddress_Available_Reg"));
    nodes.push_back(SelectedInteger("GevDeviceSubnetMask", "GevDeviceSubnetMask_Reg",
                                    "Subnet mask of the selected device.", "IPV4Address",
                                    "GevDeviceSubnetMask_Available_Reg"));
    // Shown in MAC notation: 0x001122334455 appears as 00:11:22:33:44:55.
    nodes.push_back(SelectedInteger("GevDeviceMACAddress", "GevDeviceMACAddress_Reg",
                                    "MAC address of the selected device.", "MACAddress",
                                    "GevDeviceMACAddress_Available_Reg"));
    return nodes;
}

} // namespace

// The layout is the same for all interface modules; what differs between them is the InterfaceReg
// object on which the getters and setters run.
const ModuleRegLayout<InterfaceReg>& InterfaceReg::Layout()
{
    // Built on the first call, which C++ makes safe when several threads arrive at once, and kept
    // until the program ends, so the returned reference stays valid. Features is handed over as a
    // function and is not run in this statement's own argument list.
    static const ModuleRegLayout<InterfaceReg> layout{
        kRegisters, {kFileName, kPortName, "built-in description of the GenTL interface module"}, Features};
    return layout;
}

} // namespace GenTL

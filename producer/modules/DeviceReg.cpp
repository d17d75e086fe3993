/*
 * Ties the addresses of the device module's register space to the accessors that serve them, and
 * describes the same registers to GenApi clients as named features. The two halves meet by name: a
 * feature reaches its value through a register name such as CcpSwitchoverKey_Reg, which has to
 * match a table row exactly, while a text feature such as DeviceID shares its name with its row.
 * Layout() bundles the table, the port names and the feature builder into one object for the base
 * class. A new feature therefore needs a table row, an accessor in DeviceReg and a node that some
 * category lists.
 */
#include "producer/modules/DeviceReg.h"

// The node tables name only the members a node uses; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace GenTL {
namespace {

using namespace Description;
using namespace RegisterShorthands;
using D = DeviceReg;

// Both strings go into the layout unchanged; they have static storage, so a pointer to them stays
// valid for as long as the layout is used.
const char kFileName[] = "SFNC_GenTLDevice_Reference_Version_1_0_0_Schema_1_1";
const char kPortName[] = "DevicePort";

// Address, name, length, access, kind, unsigned, no-cache, invalidator; read; write.
const RegisterSlot<DeviceReg> kRegisters[] = {
    {{0x0100, "DeviceID", 512, RO, Text}, &D::GetDeviceID, nullptr},
    {{0x0200, "DeviceSerialNumber", 512, RO, Text}, &D::GetDeviceSerialNumber, nullptr},
    {{0x0300, "DeviceUserID", 512, RO, Text}, &D::GetDeviceUserID, nullptr},
    {{0x0400, "DeviceVendorName", 512, RO, Text}, &D::GetDeviceVendorName, nullptr},
    {{0x0500, "DeviceModelName", 512, RO, Text}, &D::GetDeviceModelName, nullptr},
    {{0x0700, "DeviceVersion", 512, RO, Text}, &D::GetDeviceVersion, nullptr},
    {{0x0900, "DeviceType_Reg", 8, RO, Int}, &D::GetDeviceType_Reg, nullptr},
    {{0x1000, "DeviceDisplayName", 512, RO, Text}, &D::GetDeviceDisplayName, nullptr},
    {{0x1100, "DeviceAccessStatus_Reg", 8, RW, Int}, &D::GetDeviceAccessStatus_Reg, &D::SetDeviceAccessStatus_Reg},
    {{0x1200, "DeviceEndianessMechanism_Reg", 8, RW, Int}, &D::GetDeviceEndianessMechanism_Reg,
     &D::SetDeviceEndianessMechanism_Reg},
    {{0x1400, "GevDeviceIPAddress_Reg", 8, RO, Int}, &D::GetGevDeviceIPAddress_Reg, nullptr},
    {{0x1500, "GevDeviceSubnetMask_Reg", 8, RO, Int}, &D::GetGevDeviceSubnetMask_Reg, nullptr},
    {{0x1600, "GevDeviceMACAddress_Reg", 8, RO, Int}, &D::GetGevDeviceMACAddress_Reg, nullptr},
    {{0x1700, "GevDeviceGateway_Reg", 8, RO, Int}, &D::GetGevDeviceGateway_Reg, nullptr},
    {{0x1701, "GevDeviceGateway_Available_Reg", 8, RO, Int}, &D::GetGevDeviceGateway_Available_Reg, nullptr},
    {{0x1800, "StreamSelector_Reg", 8, RW, Int}, &D::GetStreamSelector_Reg, &D::SetStreamSelector_Reg},
    {{0x1900, "StreamID", 512, RO, Text}, &D::GetStreamID, nullptr},
    {{0x1901, "StreamID_Available_Reg", 8, RO, Int, false, false, "StreamID"}, &D::GetStreamID_Available_Reg,
     nullptr},
    {{0x4000, "ActionCommandFireCommand_Reg", 8, WO, Int}, nullptr, &D::SetActionCommandFireCommand_Reg},
    {{0x4200, "ActionCommandDeviceKey_Reg", 8, RW, Int}, &D::GetActionCommandDeviceKey_Reg,
     &D::SetActionCommandDeviceKey_Reg},
    {{0x4300, "ActionCommandGroupKey_Reg", 8, RW, Int}, &D::GetActionCommandGroupKey_Reg,
     &D::SetActionCommandGroupKey_Reg},
    {{0x4400, "ActionCommandGroupMask_Reg", 8, RW, Int}, &D::GetActionCommandGroupMask_Reg,
     &D::SetActionCommandGroupMask_Reg},
    {{0x4600, "ActionCommandExecuteTime_Reg", 8, RW, Int}, &D::GetActionCommandExecuteTime_Reg,
     &D::SetActionCommandExecuteTime_Reg},
    {{0x4700, "MultipartFeatures_Implemented_Enable_Reg", 8, RW, Int, true, true},
     &D::GetMultipartFeatures_Implemented_Enable_Reg, &D::SetMultipartFeatures_Implemented_Enable_Reg},
    {{0x4800, "StreamMultipartEnable_Reg", 8, RW, Int, true, true}, &D::GetStreamMultipartEnable_Reg,
     &D::SetStreamMultipartEnable_Reg},
    {{0x5000, "CcpSwitchoverKey_Reg", 8, RW, Int}, &D::GetCcpSwitchoverKey_Reg, &D::SetCcpSwitchoverKey_Reg},
    {{Description::kDocumentAddress, "LocalTLXML", 0, RO, Text}, &D::GetLocalTLXML_Reg, nullptr},
};

// Address features start from the shared read-only integer node and differ from it only in
// visibility. The value argument is the name of a register in kRegisters, not a number, and
// representation tells a client how to show it, for example as IPV4Address.
FeatureInfo ExpertInteger(const char* name, const char* value, const char* toolTip, const char* representation)
{
    FeatureInfo node = ReadOnlyIntegerNode(name, value, toolTip, representation);
    node.visibility = Visibility::Expert;
    return node;
}

// Builds the node for one parameter of an action command. No access is imposed here, so what a
// client may do follows from the register row, which is RW for the four registers used with it.
// The designated initializers have to keep the declaration order of FeatureInfo's members, or the
// code does not compile.
FeatureInfo ActionValue(const char* name, const char* value, const char* toolTip)
{
    return {.kind = NodeKind::Integer, .name = name, .custom = true, .toolTip = toolTip,
            .visibility = Visibility::Expert, .pValue = value};
}

// Categories come first and refer to their children by name, so each listed name needs a node of
// exactly that name further down, and a node that no category lists cannot be found by browsing
// from Root. Nodes that need more than their helper sets are finished as a local before push_back,
// because push_back stores a copy and later changes to the local would be lost.
std::vector<FeatureInfo> Features()
{
    std::vector<FeatureInfo> nodes;
    nodes.push_back(CategoryNode("Root", nullptr, Visibility::Beginner, "RO",
                                 {"DeviceInformation", "DeviceControl", "StreamEnumeration", "ActionCommandControl",
                                  "MultipartFeatures"}));
    nodes.push_back(CategoryNode("DeviceInformation", "Device Information", Visibility::Beginner, "RO",
                                 {"DeviceID", "DeviceSerialNumber", "DeviceUserID", "DeviceVendorName",
                                  "DeviceModelName", "DeviceVersion", "DeviceType", "DeviceDisplayName",
                                  "DeviceAccessStatus", "GevDeviceIPAddress", "GevDeviceSubnetMask",
                                  "GevDeviceMACAddress", "GevDeviceGateway"}));
    nodes.push_back(CategoryNode("DeviceControl", "Device Control", Visibility::Beginner, "RO",
                                 {"CcpSwitchoverKey", "DeviceEndianessMechanism"}));
    nodes.push_back(CategoryNode("StreamEnumeration", "Stream Enumeration", Visibility::Beginner, "RO",
                                 {"StreamSelector", "StreamID"}));
    nodes.push_back(CategoryNode("ActionCommandControl", "Action Command Control", Visibility::Expert, "RO",
                                 {"ActionCommandFireCommand", "ActionCommandDeviceKey", "ActionCommandGroupKey",
                                  "ActionCommandGroupMask", "ActionCommandExecuteTime"},
                                 true));
    nodes.push_back(CategoryNode("MultipartFeatures", "Multipart Features", Visibility::Beginner, "RO",
                                 {"MultipartFeaturesImplementedEnable", "StreamMultipartEnable"}, true));

    nodes.push_back(StringRegNode("DeviceID", "Identifier of the device."));
    nodes.push_back(StringRegNode("DeviceSerialNumber", "Serial number of the device."));
    nodes.push_back(StringRegNode("DeviceUserID", "User-defined name of the device."));
    nodes.push_back(StringRegNode("DeviceVendorName", "Vendor of the device."));
    nodes.push_back(StringRegNode("DeviceModelName", "Model of the device."));
    nodes.push_back(StringRegNode("DeviceVersion", "Version of the device."));
    // The accessor behind DeviceType_Reg answers a constant 0, which this list turns into
    // GigEVision, so the numbers here and the accessor have to agree.
    FeatureInfo type = EnumerationNode("DeviceType", "DeviceType_Reg", "Transport layer type of the device.",
                                       {{"GigEVision", 0}, {"CameraLink", 1}, {"CameraLinkHS", 2},
                                        {"CoaXPress", 3}, {"USB3Vision", 4}, {"Custom", 5}});
    type.visibility = Visibility::Expert;
    type.imposedAccess = "RO";
    nodes.push_back(type);
    nodes.push_back(StringRegNode("DeviceDisplayName", "User readable name of the device."));
    // The register is RW and no access is imposed on the node, so a client's write goes through to
    // the device's SetInfo. The entry values have to match the numbers GetInfo gives for the
    // access status.
    nodes.push_back(EnumerationNode("DeviceAccessStatus", "DeviceAccessStatus_Reg",
                                    "Access the producer holds to the device.",
                                    {{"Unknown", 0}, {"ReadWrite", 1}, {"ReadOnly", 2}, {"NoAccess", 3}}));
    nodes.push_back(ExpertInteger("GevDeviceIPAddress", "GevDeviceIPAddress_Reg", "IP address of the device.",
                                  "IPV4Address"));
    nodes.push_back(ExpertInteger("GevDeviceSubnetMask", "GevDeviceSubnetMask_Reg", "Subnet mask of the device.",
                                  "IPV4Address"));
    nodes.push_back(ExpertInteger("GevDeviceMACAddress", "GevDeviceMACAddress_Reg", "MAC address of the device.",
                                  "MACAddress"));
    FeatureInfo gateway = ExpertInteger("GevDeviceGateway", "GevDeviceGateway_Reg", "Gateway of the device.",
                                        "IPV4Address");
    // The flag register answers 0, so clients see the gateway as not available and have no reason
    // to read GevDeviceGateway_Reg, whose accessor ends in GC_ERR_NOT_IMPLEMENTED.
    gateway.pIsAvailable = "GevDeviceGateway_Available_Reg";
    nodes.push_back(gateway);

    // Works for GigE Vision devices only: the accessors behind this register answer
    // GC_ERR_INVALID_HANDLE for another device class. The key is 16 bits wide, so it ranges from 0
    // to 65535.
    nodes.push_back({.kind = NodeKind::Integer, .name = "CcpSwitchoverKey", .custom = true,
                     .displayName = "Ccp Switchover Key", .toolTip = "User-specified Ccp Switchover Key.",
                     .visibility = Visibility::Expert, .pValue = "CcpSwitchoverKey_Reg"});
    FeatureInfo endianess = EnumerationNode("DeviceEndianessMechanism", "DeviceEndianessMechanism_Reg",
                                            "Byte-order handling of the remote device port.",
                                            {{"Legacy", 0}, {"Standard", 1}});
    endianess.visibility = Visibility::Expert;
    nodes.push_back(endianess);
    FeatureInfo streamSelector{.kind = NodeKind::Integer, .name = "StreamSelector",
                               .toolTip = "Selects the data stream to describe.", .pValue = "StreamSelector_Reg"};
    // Tells clients that a new selector value changes which stream the ID belongs to, so an ID
    // read earlier no longer applies.
    streamSelector.selected = {"StreamID"};
    nodes.push_back(streamSelector);
    nodes.push_back(StringRegNode("StreamID", "Identifier of the selected data stream.", "StreamID_Available_Reg"));

    // Executing the command writes 1 to the register. The accessor ignores that value and fetches
    // device key, group key, group mask and execute time from the device, so these have to be set
    // before the command is executed.
    nodes.push_back({.kind = NodeKind::Command, .name = "ActionCommandFireCommand", .custom = true,
                     .displayName = "Fire Action Command", .toolTip = "Issues a Action Command.",
                     .visibility = Visibility::Expert, .imposedAccess = "WO",
                     .pValue = "ActionCommandFireCommand_Reg", .commandValue = 1});
    nodes.push_back(ActionValue("ActionCommandDeviceKey", "ActionCommandDeviceKey_Reg",
                                "User-specified Action Command Device Key."));
    nodes.push_back(ActionValue("ActionCommandGroupKey", "ActionCommandGroupKey_Reg",
                                "User-specified Action Command Group Key."));
    nodes.push_back(ActionValue("ActionCommandGroupMask", "ActionCommandGroupMask_Reg",
                                "User-specified Action Command Group Mask."));
    nodes.push_back(ActionValue("ActionCommandExecuteTime", "ActionCommandExecuteTime_Reg",
                                "Time when the device will execute the command."));

    // Besides being a feature of its own, this register decides whether StreamMultipartEnable
    // below is available: 0 withholds it, 1 offers it. Its table row is marked no-cache, so a
    // client reads it anew instead of relying on an earlier answer.
    nodes.push_back({.kind = NodeKind::Boolean, .name = "MultipartFeaturesImplementedEnable", .custom = true,
                     .displayName = "Multipart Features Enable",
                     .toolTip = "Flag indicating whether the Multipart features are enabled.",
                     .visibility = Visibility::Invisible, .pValue = "MultipartFeatures_Implemented_Enable_Reg"});
    nodes.push_back({.kind = NodeKind::Boolean, .name = "StreamMultipartEnable", .custom = true,
                     .displayName = "Multipart Enable", .toolTip = "Flag indicating whether the image is Multipart.",
                     .visibility = Visibility::Expert,
                     .pIsAvailable = "MultipartFeatures_Implemented_Enable_Reg",
                     .pValue = "StreamMultipartEnable_Reg"});
    return nodes;
}

} // namespace

// The layout is built on the first call, a step C++ makes thread-safe for a local static, and the
// same object is returned from then on. Features is handed over as a function, not as a finished
// list, so building the nodes is left to the layout's own code.
const ModuleRegLayout<DeviceReg>& DeviceReg::Layout()
{
    static const ModuleRegLayout<DeviceReg> layout{
        kRegisters, {kFileName, kPortName, "built-in description of the GenTL device module"}, Features};
    return layout;
}

} // namespace GenTL

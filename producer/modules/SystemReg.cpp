/*
 * Describes the system module's register map to the host, as a table of registers and a tree of
 * feature nodes. Each table row ties an address and a name to member functions of SystemReg that
 * read or write it, with null where that direction is not offered. The feature nodes refer to
 * those registers, and to one another, by name alone, so the compiler does not notice a misspelt
 * or renamed entry. A host that changes a feature thus goes from the node to the named register,
 * then by its address to the SystemReg handler. SystemReg::Layout() joins both halves into one
 * layout shared by all callers.
 */
#include "producer/modules/SystemReg.h"

// The node tables name only the members a node uses; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace GenTL {
namespace {

using namespace Description;
using namespace RegisterShorthands;
using S = SystemReg;

// Names the description document, not the producer library, whose file name is read through
// TLFileName.
const char kFileName[] = "SFNC_GenTLSystem_Reference_Version_1_0_0_Schema_1_1";
// The port name is part of the contract with the host: a GenTL consumer connects the system
// module's port to the node map under this name, and without a match no register behind the nodes
// can be reached.
const char kPortName[] = "TLPort";

// Address, name, length, access, kind, unsigned, no-cache, invalidator; read; write.
const RegisterSlot<SystemReg> kRegisters[] = {
    {{0x0100, "TLID", 512, RO, Text}, &S::GetTLID, nullptr},
    {{0x0200, "TLVendorName", 512, RO, Text}, &S::GetTLVendorName, nullptr},
    {{0x0300, "TLModelName", 512, RO, Text}, &S::GetTLModelName, nullptr},
    {{0x0400, "TLVersion", 512, RO, Text}, &S::GetTLVersion, nullptr},
    {{0x0500, "TLFileName", 512, RO, Text}, &S::GetTLFileName, nullptr},
    {{0x0600, "TLDisplayName", 512, RO, Text}, &S::GetTLDisplayName, nullptr},
    {{0x0700, "TLPath", 512, RO, Text}, &S::GetTLPath, nullptr},
    {{0x0800, "TLType_Reg", 8, RO, Int}, &S::GetTLType_Reg, nullptr},
    {{0x0900, "GenTLVersionMajor_Reg", 8, RO, Int}, &S::GetGenTLVersionMajor_Reg, nullptr},
    {{0x1000, "GenTLVersionMinor_Reg", 8, RO, Int}, &S::GetGenTLVersionMinor_Reg, nullptr},
    {{0x1100, "GenTLSFNCVersionMajor_Reg", 8, RO, Int}, &S::GetGenTLSFNCVersionMajor_Reg, nullptr},
    {{0x1200, "GenTLSFNCVersionMinor_Reg", 8, RO, Int}, &S::GetGenTLSFNCVersionMinor_Reg, nullptr},
    {{0x1300, "GenTLSFNCVersionSubMinor_Reg", 8, RO, Int}, &S::GetGenTLSFNCVersionSubMinor_Reg, nullptr},
    {{0x1400, "GevVersionMajor_Reg", 8, RO, Int}, &S::GetGevVersionMajor_Reg, nullptr},
    {{0x1500, "GevVersionMinor_Reg", 8, RO, Int}, &S::GetGevVersionMinor_Reg, nullptr},
    {{0x1600, "InterfaceUpdateList_Reg", 8, WO, Int}, nullptr, &S::SetInterfaceUpdateList_Reg},
    // A listing changes the list the selector indexes: its range and its entries.
    {{0x1700, "InterfaceSelector_Reg", 8, RW, Int, false, false, "InterfaceUpdateList"},
     &S::GetInterfaceSelector_Reg, &S::SetInterfaceSelector_Reg},
    {{0x1702, "InterfaceSelector_Min_Reg", 8, RO, Int, false, false, "InterfaceSelector"},
     &S::GetInterfaceSelector_Min_Reg, nullptr},
    // The list's length and the selected entry are not cached: the list is also
    // renewed without this map (TLUpdateInterfaceList), which invalidates no node.
    {{0x1703, "InterfaceSelector_Max_Reg", 8, RO, Int, false, true, "InterfaceSelector"},
     &S::GetInterfaceSelector_Max_Reg, nullptr},
    {{0x1800, "InterfaceID", 512, RO, Text, false, true}, &S::GetInterfaceID, nullptr},
    {{0x1801, "InterfaceID_Available_Reg", 8, RO, Int, false, true, "InterfaceID"},
     &S::GetInterfaceID_Available_Reg, nullptr},
    {{0x1900, "GevInterfaceMACAddress_Reg", 8, RO, Int, false, true}, &S::GetGevInterfaceMACAddress_Reg, nullptr},
    {{0x1901, "GevInterfaceMACAddress_Available_Reg", 8, RO, Int}, &S::GetGevInterfaceMACAddress_Available_Reg,
     nullptr},
    {{0x2000, "GevInterfaceDefaultIPAddress_Reg", 8, RO, Int, false, true}, &S::GetGevInterfaceDefaultIPAddress_Reg,
     nullptr},
    {{0x2001, "GevInterfaceDefaultIPAddress_Available_Reg", 8, RO, Int},
     &S::GetGevInterfaceDefaultIPAddress_Available_Reg, nullptr},
    {{0x2100, "GevInterfaceDefaultSubnetMask_Reg", 8, RO, Int, false, true}, &S::GetGevInterfaceDefaultSubnetMask_Reg,
     nullptr},
    {{0x2101, "GevInterfaceDefaultSubnetMask_Available_Reg", 8, RO, Int},
     &S::GetGevInterfaceDefaultSubnetMask_Available_Reg, nullptr},
    {{0x4000, "ActionCommandFireCommand_Reg", 8, WO, Int}, nullptr, &S::SetActionCommandFireCommand_Reg},
    {{0x4200, "ActionCommandDeviceKey_Reg", 8, RW, Int}, &S::GetActionCommandDeviceKey_Reg,
     &S::SetActionCommandDeviceKey_Reg},
    {{0x4300, "ActionCommandGroupKey_Reg", 8, RW, Int}, &S::GetActionCommandGroupKey_Reg,
     &S::SetActionCommandGroupKey_Reg},
    {{0x4400, "ActionCommandGroupMask_Reg", 8, RW, Int}, &S::GetActionCommandGroupMask_Reg,
     &S::SetActionCommandGroupMask_Reg},
    {{0x4500, "ActionCommandTargetIP_Reg", 8, RW, Int}, &S::GetActionCommandTargetIP_Reg,
     &S::SetActionCommandTargetIP_Reg},
    {{0x4600, "ActionCommandExecuteTime_Reg", 8, RW, Int}, &S::GetActionCommandExecuteTime_Reg,
     &S::SetActionCommandExecuteTime_Reg},
    {{0x6000, "ThreadSelection_Reg", 8, RW, Int}, &S::GetThreadSelection_Reg, &S::SetThreadSelection_Reg},
    {{0x6100, "ThreadPriority_Reg", 8, RW, Int}, &S::GetThreadPriority_Reg, &S::SetThreadPriority_Reg},
    {{0x7000, "WriteDriverLogToFileCommand_Reg", 8, WO, Int}, nullptr, &S::SetWriteDriverLogToFileCommand_Reg},
    {{0x7001, "WindowsDriverFeatures_Implemented_Reg", 8, RO, Int}, &S::GetWindowsDriverFeatures_Implemented_Reg,
     nullptr},
    {{0x7010, "WriteDriverLogToFilePath_Reg", 256, RW, Text}, &S::GetWriteDriverLogToFilePath_Reg,
     &S::SetWriteDriverLogToFilePath_Reg},
    {{0x7011, "DriverVersion_Reg", 256, RO, Text}, &S::GetDriverVersion_Reg, nullptr},
    {{0x7012, "LwfDriverLogLevel_Reg", 8, RW, Int}, &S::GetLwfDriverLogLevel_Reg, &S::SetLwfDriverLogLevel_Reg},
    {{0x7013, "ClearDriverLogCommand_Reg", 8, WO, Int}, nullptr, &S::SetClearDriverLogCommand_Reg},
    {{Description::kDocumentAddress, "LocalTLXML", 0, RO, Text}, &S::GetLocalTLXML_Reg, nullptr},
};

// Builds one editable parameter of the action command. The node sets no minimum or maximum, so any
// range check is left to the setter of the register named in value. A null representation leaves
// the display format at its default.
FeatureInfo ActionValue(const char* name, const char* value, const char* toolTip,
                        const char* representation = nullptr)
{
    // Designated initializers must follow the order in which FeatureInfo declares its members, so
    // a new field has to go in at its declared place, here and in the other node literals below.
    return {.kind = NodeKind::Integer, .name = name, .custom = true, .toolTip = toolTip,
            .visibility = Visibility::Expert, .pValue = value, .representation = representation};
}

// Puts a node into the group that depends on a network driver. The node is taken by value, so the
// caller can pass a temporary, and a visibility set by the caller is overwritten.
FeatureInfo DriverFeature(FeatureInfo node)
{
    node.custom = true;
    node.visibility = Visibility::Expert;
    // One register decides for the whole group: while it reads 0, GenICam treats these nodes as
    // not implemented, whatever their own registers would return. A driver node added without this
    // helper would escape that switch.
    node.pIsImplemented = "WindowsDriverFeatures_Implemented_Reg";
    return node;
}

// Builds the node list afresh on each call. Categories come first and name nodes that are pushed
// only later, so names can be resolved only once the list is complete. A new feature needs its
// register row, its node here and its name in a category.
std::vector<FeatureInfo> Features()
{
    std::vector<FeatureInfo> nodes;
    // Root is the entry point from which a GenICam host walks the tree. A category or feature that
    // is not listed on a path from here does not show up when browsing, even if its node exists.
    nodes.push_back(CategoryNode("Root", nullptr, Visibility::Beginner, "RO",
                             {"SystemInformation", "InterfaceEnumeration", "ActionCommandControl", "ThreadControl",
                              "Driver"}));
    nodes.push_back(CategoryNode("SystemInformation", "System Information", Visibility::Beginner, "RO",
                             {"TLID", "TLVendorName", "TLModelName", "TLVersion", "TLFileName", "TLDisplayName",
                              "TLPath", "TLType", "GenTLVersionMajor", "GenTLVersionMinor", "GenTLSFNCVersionMajor",
                              "GenTLSFNCVersionMinor", "GenTLSFNCVersionSubMinor", "GevVersionMajor",
                              "GevVersionMinor"}));
    // InterfaceSelector stands ahead of the four features it selects, which matches the order of
    // use: renew the list, choose an index, then read the entry.
    nodes.push_back(CategoryNode("InterfaceEnumeration", "Interface Enumeration", Visibility::Expert, "RO",
                             {"InterfaceUpdateList", "InterfaceSelector", "InterfaceID", "GevInterfaceMACAddress",
                              "GevInterfaceDefaultIPAddress", "GevInterfaceDefaultSubnetMask"}));
    nodes.push_back(CategoryNode("ActionCommandControl", "Action Command Control", Visibility::Expert, "RO",
                             {"ActionCommandFireCommand", "ActionCommandDeviceKey", "ActionCommandGroupKey",
                              "ActionCommandGroupMask", "ActionCommandTargetIP", "ActionCommandExecuteTime"},
                             true));
    nodes.push_back(CategoryNode("ThreadControl", "Thread Control", Visibility::Expert, nullptr,
                             {"ThreadSelection", "ThreadPriority"}));
    nodes.push_back(CategoryNode("Driver", "Driver", Visibility::Expert, nullptr,
                             {"DriverVersion", "WriteDriverLogToFileCommand", "WriteDriverLogToFilePath",
                              "LwfDriverLogLevel", "ClearDriverLogCommand"}));

    // No separate register name is given for these text features, because their rows in kRegisters
    // carry the feature's own name. The integer features further down differ: there the node and
    // its register are two entries, such as GenTLVersionMajor and GenTLVersionMajor_Reg, and both
    // names must be kept in step.
    nodes.push_back(StringRegNode("TLID", "Unique identifier of the transport layer."));
    nodes.push_back(StringRegNode("TLVendorName", "Name of the transport layer's vendor."));
    nodes.push_back(StringRegNode("TLModelName", "Name of the transport layer model."));
    nodes.push_back(StringRegNode("TLVersion", "Version of the transport layer."));
    nodes.push_back(StringRegNode("TLFileName", "File name of the producer library."));
    nodes.push_back(StringRegNode("TLDisplayName", "User readable name of the transport layer."));
    nodes.push_back(StringRegNode("TLPath", "Full path of the producer library."));
    // The numbers are the values exchanged through the register, not mere positions: a read of 0
    // is shown as GigEVision and 5 as Mixed. A value outside 0 to 6 would match no entry.
    FeatureInfo tlType = EnumerationNode("TLType", nullptr, "Transport layer type of the producer.",
                                         {{"GigEVision", 0}, {"CameraLink", 1}, {"CameraLinkHS", 2},
                                          {"CoaXPress", 3}, {"USB3Vision", 4}, {"Mixed", 5}, {"Custom", 6}});
    // Must be set before the push_back, which copies the node; a later change to tlType would not
    // reach the list. Read-only agrees with the TLType_Reg row, which has no write handler.
    tlType.imposedAccess = "RO";
    nodes.push_back(tlType);
    nodes.push_back(ReadOnlyIntegerNode("GenTLVersionMajor", "GenTLVersionMajor_Reg", "Major GenTL version."));
    nodes.push_back(ReadOnlyIntegerNode("GenTLVersionMinor", "GenTLVersionMinor_Reg", "Minor GenTL version."));
    nodes.push_back(ReadOnlyIntegerNode("GenTLSFNCVersionMajor", "GenTLSFNCVersionMajor_Reg",
                                    "Major version of the feature naming convention."));
    nodes.push_back(ReadOnlyIntegerNode("GenTLSFNCVersionMinor", "GenTLSFNCVersionMinor_Reg",
                                    "Minor version of the feature naming convention."));
    nodes.push_back(ReadOnlyIntegerNode("GenTLSFNCVersionSubMinor", "GenTLSFNCVersionSubMinor_Reg",
                                    "Sub-minor version of the feature naming convention."));
    nodes.push_back(ReadOnlyIntegerNode("GevVersionMajor", "GevVersionMajor_Reg", "Major GigE Vision version."));
    nodes.push_back(ReadOnlyIntegerNode("GevVersionMinor", "GevVersionMinor_Reg", "Minor GigE Vision version."));

    // Executing the command writes commandValue, here 1, to address 0x1600 and so calls
    // SetInterfaceUpdateList_Reg. That register has no read handler, so nothing can be read back
    // from it. InterfaceSelector_Reg names this node as its invalidator, so renaming the node
    // without changing that row would leave a stale selector in the host's cache after a listing.
    nodes.push_back({.kind = NodeKind::Command, .name = "InterfaceUpdateList",
                     .toolTip = "Updates the list of interfaces.", .visibility = Visibility::Expert,
                     .pValue = "InterfaceUpdateList_Reg", .commandValue = 1});
    // Both bounds are read from registers instead of being fixed here, because the length of the
    // interface list is known only at run time and can change while the host is connected.
    FeatureInfo selector{.kind = NodeKind::Integer, .name = "InterfaceSelector",
                         .toolTip = "Selects the interface to describe.", .visibility = Visibility::Expert,
                         .pValue = "InterfaceSelector_Reg", .pMin = "InterfaceSelector_Min_Reg",
                         .pMax = "InterfaceSelector_Max_Reg", .representation = "Linear"};
    // Tells the host which nodes change meaning with the index. Writing 1 to the selector and then
    // reading InterfaceID reads the same address 0x1800 as for index 0, but for another entry. A
    // further feature that describes one interface belongs in this list too, or hosts will not
    // know that it depends on the selector.
    selector.selected = {"InterfaceID", "GevInterfaceMACAddress", "GevInterfaceDefaultIPAddress",
                         "GevInterfaceDefaultSubnetMask"};
    nodes.push_back(selector);
    // The extra register makes availability a run-time matter, separate from the text itself. Its
    // row is uncached, as is the one for InterfaceID, so the host asks again each time and does
    // not rely on an answer given for an earlier list.
    FeatureInfo interfaceId = StringRegNode("InterfaceID", "Identifier of the selected interface.",
                                           "InterfaceID_Available_Reg");
    interfaceId.visibility = Visibility::Expert;
    nodes.push_back(interfaceId);
    // The elements of a braced list are const, so each node is copied into the loop variable to
    // let its visibility be raised. The representation affects display only: the register still
    // holds a plain integer, and with IPV4Address the value 0xC0A80001 is shown as 192.168.0.1.
    for (FeatureInfo node : {
             ReadOnlyIntegerNode("GevInterfaceMACAddress", "GevInterfaceMACAddress_Reg",
                             "MAC address of the selected interface.", "MACAddress",
                             "GevInterfaceMACAddress_Available_Reg"),
             ReadOnlyIntegerNode("GevInterfaceDefaultIPAddress", "GevInterfaceDefaultIPAddress_Reg",
                             "IP address of the selected interface.", "IPV4Address",
                             "GevInterfaceDefaultIPAddress_Available_Reg"),
             ReadOnlyIntegerNode("GevInterfaceDefaultSubnetMask", "GevInterfaceDefaultSubnetMask_Reg",
                             "Subnet mask of the selected interface.", "IPV4Address",
                             "GevInterfaceDefaultSubnetMask_Available_Reg")}) {
        node.visibility = Visibility::Expert;
        nodes.push_back(node);
    }

    // The write carries nothing but the value 1, so keys, mask, target and time have to be set
    // through the five nodes below before this command is executed. Its completion says nothing
    // about whether a camera acted, since no acknowledge is awaited.
    nodes.push_back({.kind = NodeKind::Command, .name = "ActionCommandFireCommand", .custom = true,
                     .displayName = "Fire Action Command",
                     .toolTip = "Sends the action command on every network interface.",
                     .visibility = Visibility::Expert, .pValue = "ActionCommandFireCommand_Reg", .commandValue = 1});
    nodes.push_back(ActionValue("ActionCommandDeviceKey", "ActionCommandDeviceKey_Reg", "Action command device key."));
    nodes.push_back(ActionValue("ActionCommandGroupKey", "ActionCommandGroupKey_Reg", "Action command group key."));
    // A GigE Vision device reacts only if this mask and its own group mask share a set bit,
    // besides matching keys. For example, 0x6 reaches devices whose mask has bit 1 or bit 2 set.
    // System starts with a mask of 0, which shares a bit with none, so it has to be set before
    // firing.
    nodes.push_back(ActionValue("ActionCommandGroupMask", "ActionCommandGroupMask_Reg", "Action command group mask."));
    nodes.push_back(ActionValue("ActionCommandTargetIP", "ActionCommandTargetIP_Reg",
                                "Destination address of the action command.", "IPV4Address"));
    // System keeps this value in 64 bits, while the other four action values are 32 bits wide
    // there, although all five registers are 8 bytes long.
    nodes.push_back(ActionValue("ActionCommandExecuteTime", "ActionCommandExecuteTime_Reg",
                                "Camera time at which to act; 0 acts on arrival."));

    // A single priority register serves all three kinds of thread, so the selection has to be
    // written first. To address the heartbeat threads, write 2 here and then use ThreadPriority,
    // where 3 stands for Critical.
    FeatureInfo threadSelection =
        EnumerationNode("ThreadSelection", "ThreadSelection_Reg",
                        "Selects the kind of worker thread whose priority is shown.",
                        {{"GrabThread", 0}, {"EventThread", 1}, {"HeartbeatThread", 2}});
    threadSelection.visibility = Visibility::Expert;
    threadSelection.selected = {"ThreadPriority"};
    nodes.push_back(threadSelection);
    FeatureInfo threadPriority =
        EnumerationNode("ThreadPriority", "ThreadPriority_Reg", "Scheduling priority of the selected kind of thread.",
                        {{"BelowNormal", 0}, {"Normal", 1}, {"AboveNormal", 2}, {"Critical", 3}});
    threadPriority.visibility = Visibility::Expert;
    nodes.push_back(threadPriority);

    // Unlike TLVersion, this text feature is a String node that points to a separate register,
    // DriverVersion_Reg. Read-only access matches that row, which has no write handler.
    nodes.push_back(DriverFeature({.kind = NodeKind::String, .name = "DriverVersion",
                                   .toolTip = "Version of the network driver.", .imposedAccess = "RO",
                                   .pValue = "DriverVersion_Reg"}));
    nodes.push_back(DriverFeature({.kind = NodeKind::Command, .name = "WriteDriverLogToFileCommand",
                                   .displayName = "Save Tavix LWF Driver Log",
                                   .toolTip = "Saves the driver log to the log file.",
                                   .pValue = "WriteDriverLogToFileCommand_Reg", .commandValue = 1}));
    // The save command passes only the value 1, so the file name must be in place before it is
    // executed. The register behind it is 256 bytes long, half the size of the TL text registers.
    nodes.push_back(DriverFeature({.kind = NodeKind::String, .name = "WriteDriverLogToFilePath",
                                   .displayName = "Log Filename", .toolTip = "File that receives the driver log.",
                                   .pValue = "WriteDriverLogToFilePath_Reg"}));
    FeatureInfo logLevel = DriverFeature({.kind = NodeKind::Enumeration, .name = "LwfDriverLogLevel",
                                          .displayName = "Log Level", .toolTip = "Level of the driver log.",
                                          .pValue = "LwfDriverLogLevel_Reg"});
    // The level values go in steps of 100 and are not indexes: LL_WARNING is written as 300, and 3
    // or 250 would match no entry. The entries are added after DriverFeature returns but before
    // the push_back copies the node.
    logLevel.entries = {{"LL_NONE", 0},     {"LL_FATAL", 100}, {"LL_ERROR", 200},  {"LL_WARNING", 300},
                        {"LL_INFO", 400},   {"LL_DEBUG", 500}, {"LL_VERBOSE", 600}};
    nodes.push_back(logLevel);
    nodes.push_back(DriverFeature({.kind = NodeKind::Command, .name = "ClearDriverLogCommand",
                                   .displayName = "Clear the Tavix LWF driver log",
                                   .toolTip = "Clears the driver log.", .pValue = "ClearDriverLogCommand_Reg",
                                   .commandValue = 1}));
    return nodes;
}

} // namespace

// Returns the same object on each call, valid until the program ends. The table holds pointers to
// members, not to an object, so one layout can serve any SystemReg instance and must not carry
// state of a single one.
const ModuleRegLayout<SystemReg>& SystemReg::Layout()
{
    // The local static is built on the first call, and the language makes concurrent first calls
    // wait until it is finished. Features is passed as a function, not called here, so the layout
    // receives the means to build the nodes and not a finished list.
    static const ModuleRegLayout<SystemReg> layout{
        kRegisters, {kFileName, kPortName, "built-in description of the GenTL system module"}, Features};
    return layout;
}

} // namespace GenTL

// The built-in GenApi (schema 1.1) description of the data-stream module,
// generated once from the tables below. Served whole at the stream port's
// description address; the port URL carries its byte length.
#include <initializer_list>
#include <string>
#include <vector>

#include "producer/stream/DataStreamGev.h"

namespace GenTL {

namespace {

// One choice of an enumeration feature. It has no nameSpace column because WriteEntries gives the
// entry that of its feature.
struct EnumEntryRow {
    const char* name;
    // The number exchanged with the feature's value register, 1000 for Accum_1ms for example;
    // changing it changes what a client writes for the same entry name.
    long long value;
    const char* displayName;
    const char* toolTip;
    const char* description;
};

// One feature node, its columns in the order the initializers in Features() use. The columns are
// all plain C strings, so one added or swapped in the middle shifts the others without a compile
// error. A null description has a meaning of its own, but gateElement is dereferenced and
// valueNode and limits become std::string, so those three need an empty string when they have
// nothing to say.
struct FeatureRow {
    const char* name;
    const char* nameSpace;
    const char* status;  // "" when the node has no status comment
    const char* nodeType;
    // Names a row of Registers(): the feature's pValue points to it, and WriteFeature emits that
    // register right after the feature. Empty for StreamID, which is a register itself.
    const char* valueNode;
    const char* visibility;
    // Agrees with the access column of the value register. A feature marked RW over an RO register
    // would still be read-only for a GenApi client, which combines the two.
    const char* imposedAccess;
    // Node whose nonzero value makes the feature read-only for the time being; empty means no
    // lock.
    const char* lockedBy;
    const char* gateElement;  // "pIsImplemented", "pIsAvailable" or ""
    const char* gateNode;
    const char* limits;  // pre-formed child elements in schema order
    const char* unit;
    const char* displayName;
    const char* toolTip;
    const char* description;  // null: same as the tool tip
    // Must equal the group argument of a WriteFeatureGroup call. A feature whose group matches
    // none is silently left out of the document.
    const char* group;
};

// One register node behind a feature or a gate. Length, port and byte order have no column because
// WriteRegister gives the same ones to each row.
struct RegisterRow {
    const char* name;
    const char* nameSpace;
    const char* status;
    const char* nodeType;  // IntReg or FloatReg
    // Kept as text and copied unchanged, so the hexadecimal form reaches the document. The stream
    // port has to answer at the same address.
    const char* address;
    const char* access;
    // NoCache makes a client go to the port for each read; empty omits the element and leaves the
    // GenApi default in force.
    const char* cachable;
    // Milliseconds between a client's polls, as text; empty gives no polling hint.
    const char* pollingTime;
    // Empty in the FloatReg rows, since the element belongs to integer registers.
    const char* sign;
    const char* text;
};

// One folder of the feature tree. A null description repeats the tool tip, while the empty strings
// of Root leave its text elements out altogether.
struct CategoryRow {
    const char* name;
    const char* nameSpace;
    const char* status;
    const char* displayName;
    const char* toolTip;
    const char* description;
    // Names of feature nodes or, for Root, of other categories. The references are written in this
    // order, and nothing here checks that a named node exists.
    std::vector<const char*> features;
};

// The pIsLocked target of the writable settings: while this register reads nonzero, a GenApi
// client refuses to write them. StreamMultipartNumParts is the one writable feature without this
// lock.
const char* const kLocked = "StreamIsGrabbing_Reg";
// When this register reads zero, the EVS features count as not implemented. No feature uses it as
// a value node, so it reaches the document only as the gate argument of WriteFeatureGroup.
// BuildDocument spells the same name as a literal, and both must change together.
const char* const kEvsGate = "EvsFeatures_Implemented_Reg";

// Rows of the feature tree. Root must stay first, because BuildDocument writes front() into a
// group of its own and the remaining rows into the next one.
const std::vector<CategoryRow>& Categories()
{
    // A new feature needs a row in Features(), a row in Registers() and its name in one of these
    // lists. Without the last, its node is in the document but a client walking down from Root
    // does not come across it.
    static const std::vector<CategoryRow> rows = {
        {"Root", "Standard", "Mandatory", "", "", "",
         {"StreamInformation", "BufferHandlingControl", "EvsFeatures", "MultipartFeatures"}},
        {"StreamInformation", "Standard", "Recommended", "Stream Information",
         "Category that contains all Stream Information features of the Data Stream module.", nullptr,
         {"StreamID", "StreamType"}},
        {"BufferHandlingControl", "Standard", "Recommended", "Buffer Handling Control",
         "Contains all features of the Data Stream module that control the used buffers.", nullptr,
         {"StreamAnnouncedBufferCount", "StreamBufferHandlingMode", "StreamAnnounceBufferMinimum",
          "StreamDeliveredFrameCount", "StreamLostFrameCount", "StreamInputBufferCount",
          "StreamOutputBufferCount", "StreamStartedFrameCount", "PayloadSize", "StreamIsGrabbing",
          "StreamChunkCountMaximum", "StreamBufferAlignment", "StreamMissedImageCount",
          "StreamMissedPacketCount", "StreamCumulativeMissedImageCount",
          "StreamCumulativeIncompleteImageCount", "StreamPacketResendEnable", "StreamMulticastEnable",
          "StreamAutoNegotiatePacketSize", "StreamMaxNumResendRequestsPerImage"}},
        {"EvsFeatures", "Standard", "Recommended", "EVS Features",
         "Category that contains all EVS features of the Data Stream module.",
         "Category that contains all EVSn features of the Data Stream module.",
         {"StreamEvsOutputFormat", "StreamFrameGeneratorAccumTimePreset", "StreamFrameGeneratorAccumTime",
          "StreamFrameGeneratorFPS", "StreamEvsColorTheme", "StreamEvsBitDepth", "StreamEvsEventRate",
          "StreamEvsGvspFrameRate", "StreamEvsLinkThroughput", "StreamEvsEventBufferPoolSize"}},
        {"MultipartFeatures", "Custom", "Recommended", "Multipart Features",
         "Category that contains all Multipart features of the Data Stream module.", nullptr,
         {"StreamMultipartNumParts"}},
    };
    return rows;
}

// Rows of the features, picked by group name in WriteFeatureGroup. Their order matters only within
// a group and need not match the category lists: StreamFrameGeneratorFPS is second among the EVS
// rows but fourth in its category.
const std::vector<FeatureRow>& Features()
{
    // To read a row, take StreamEvsEventBufferPoolSize: an Integer over its own register, locked
    // while grabbing, implemented only when the EVS gate is nonzero, limited to 1 through 131072
    // and shown in MB. StreamAnnouncedBufferCount instead takes its minimum from another register
    // through a pMin reference, so that limit is not fixed in this text.
    static const std::vector<FeatureRow> rows = {
        {"StreamID", "Standard", "Mandatory", "StringReg", "", "", "", "", "", "", "", "", "Stream ID",
         "Device unique ID for the data stream, e.g. a GUID.", nullptr, "StreamInformation"},
        {"StreamType", "Standard", "Mandatory", "Enumeration", "StreamType_Reg", "Expert", "RO", "", "", "",
         "", "", "Stream Type", "Transport layer type of the Data Stream.", nullptr, "StreamInformation"},
        {"StreamAnnouncedBufferCount", "Standard", "Mandatory", "Integer", "StreamAnnouncedBufferCount_Reg",
         "Expert", "RO", "", "", "", "<pMin>StreamAnnounceBufferMinimum_Reg</pMin>", "",
         "Stream Announced Buffer Count", "Number of announced (known) buffers on this stream.",
         "Number of announced (known) buffers on this stream. The value changes whenever buffers "
         "are announced or revoked.",
         "BufferHandlingControl"},
        {"StreamBufferHandlingMode", "Standard", "Mandatory", "Enumeration", "StreamBufferHandlingMode_Reg",
         "Beginner", "RW", kLocked, "", "", "", "", "Stream Buffer Handling Mode",
         "Available buffer handling modes of this Data Stream:.",
         "Available buffer handling modes of this Data Stream:", "BufferHandlingControl"},
        {"StreamAnnounceBufferMinimum", "Standard", "Mandatory", "Integer", "StreamAnnounceBufferMinimum_Reg",
         "Expert", "RO", "", "", "", "", "", "Stream Announce Buffer Minimum",
         "Minimal number of buffers to announce to enable selected buffer handling mode.", nullptr,
         "BufferHandlingControl"},
        {"StreamDeliveredFrameCount", "Standard", "Recommended", "Integer", "StreamDeliveredFrameCount_Reg",
         "Expert", "RO", "", "", "", "", "", "Stream Delivered Frame Count",
         "Number of delivered frames since last acquisition start.", nullptr, "BufferHandlingControl"},
        {"StreamLostFrameCount", "Standard", "Recommended", "Integer", "StreamLostFrameCount_Reg", "Expert",
         "RO", "", "", "", "", "", "Stream Lost Frame Count", "Number of lost frames due to queue underrun.",
         "Number of lost frames due to queue underrun. It is zero when the stream is opened and "
         "grows for every frame that found no buffer in the input pool.",
         "BufferHandlingControl"},
        {"StreamInputBufferCount", "Standard", "Optional", "Integer", "StreamInputBufferCount_Reg", "Expert",
         "RO", "", "", "", "", "", "Stream Input Buffer Count", "Number of buffers in the input buffer pool.",
         nullptr, "BufferHandlingControl"},
        {"StreamOutputBufferCount", "Standard", "Recommended", "Integer", "StreamOutputBufferCount_Reg",
         "Expert", "RO", "", "", "", "", "", "Stream Output Buffer Count",
         "Number of buffers in the output buffer queue.", nullptr, "BufferHandlingControl"},
        {"StreamStartedFrameCount", "Standard", "Recommended", "Integer", "StreamStartedFrameCount_Reg",
         "Expert", "RO", "", "", "", "", "", "Stream Started Frame Count",
         "Number of frames started in the acquisition engine.",
         "Number of frames started in the acquisition engine. It grows for every buffer that starts "
         "to be filled and is reset only when the stream is closed.",
         "BufferHandlingControl"},
        {"PayloadSize", "Standard", "Recommended", "Integer", "PayloadSize_Reg", "Expert", "RO", "", "", "", "",
         "Byte", "Payload Size", "Size of the expected data in bytes.",
         "Size of the expected data in bytes. Where present it overrides the payload size of the "
         "remote device; see the data payload delivery and memory allocation sections of the "
         "GenTL standard.",
         "BufferHandlingControl"},
        {"StreamIsGrabbing", "Standard", "Recommended", "Boolean", "StreamIsGrabbing_Reg", "Expert", "RO", "",
         "", "", "", "", "Stream Is Grabbing",
         "Flag indicating whether the acquisition engine is started or not.",
         "Flag indicating whether the acquisition engine is started or not. It does not tell "
         "whether the remote device is acquiring.",
         "BufferHandlingControl"},
        {"StreamChunkCountMaximum", "Standard", "Recommended", "Integer", "StreamChunkCountMaximum_Reg",
         "Expert", "RO", "", "", "", "", "", "Stream Chunk Count Maximum",
         "Maximum number of chunks to be expected in a buffer (can be used to allocate the array for "
         "the DSGetBufferChunkData function).",
         nullptr, "BufferHandlingControl"},
        {"StreamBufferAlignment", "Standard", "Recommended", "Integer", "StreamBufferAlignment_Reg", "Expert",
         "RO", "", "", "", "", "Byte", "Stream Buffer Alignment",
         "Alignment size in bytes of the buffer passed to DSAnnounceBuffer.", nullptr,
         "BufferHandlingControl"},
        {"StreamMissedImageCount", "Custom", "Extra", "Integer", "StreamMissedImageCount_Reg", "Expert", "RO",
         "", "", "", "", "Image", "Stream Missed Image Count",
         "Number of missed images, resetting on each stream start.", nullptr, "BufferHandlingControl"},
        {"StreamMissedPacketCount", "Custom", "Extra", "Integer", "StreamMissedPacketCount_Reg", "Expert",
         "RO", "", "", "", "", "Packet", "Stream Missed Packet Count",
         "Number of missed packets, resetting on each stream start.", nullptr, "BufferHandlingControl"},
        {"StreamCumulativeMissedImageCount", "Custom", "Extra", "Integer",
         "StreamCumulativeMissedImageCount_Reg", "Expert", "RO", "", "", "", "", "Image",
         "Stream Cumulative Missed Image Count",
         "Number of missed images, not resetting on each stream start.", nullptr, "BufferHandlingControl"},
        {"StreamCumulativeIncompleteImageCount", "Custom", "Extra", "Integer",
         "StreamCumulativeIncompleteImageCount_Reg", "Expert", "RO", "", "", "", "", "Image",
         "Stream Cumulative Incomplete Image Count",
         "Number of incomplete images, not resetting on each stream start.", nullptr,
         "BufferHandlingControl"},
        {"StreamPacketResendEnable", "Custom", "", "Boolean", "StreamPacketResendEnable_Reg", "Expert", "RW",
         kLocked, "", "", "", "", "Packet Resend Enable", "Controls the On/Off status of packet resend.",
         "Controls the On/Off status packet resend.", "BufferHandlingControl"},
        {"StreamAutoNegotiatePacketSize", "Custom", "", "Boolean", "StreamAutoNegotiatePacketSize_Reg",
         "Expert", "RW", kLocked, "", "", "", "", "Auto-negotiate Packet Size",
         "Controls whether the max packet size will be determined and applied to the device before "
         "streaming begins.",
         nullptr, "BufferHandlingControl"},
        {"StreamMaxNumResendRequestsPerImage", "Custom", "", "Integer",
         "StreamMaxNumResendRequestsPerImage_Reg", "Expert", "RW", kLocked, "", "", "", "",
         "Max Number of Resend Requests Per Image", "Maximum number of resend requests per image.", nullptr,
         "BufferHandlingControl"},
        {"StreamMulticastEnable", "Custom", "", "Boolean", "StreamMulticastEnable_Reg", "Expert", "RW",
         kLocked, "", "", "", "", "Multicast Enable",
         "Controls whether the device will stream in multicast or unicast mode.", nullptr,
         "BufferHandlingControl"},
        {"StreamEvsOutputFormat", "Custom", "Mandatory", "Enumeration", "StreamEvsOutputFormat_Reg", "Expert",
         "RW", kLocked, "pIsImplemented", kEvsGate, "", "", "EVS Output Format",
         "Output type for evs events.", nullptr, "EvsFeatures"},
        {"StreamFrameGeneratorFPS", "Custom", "", "Float", "StreamFrameGeneratorFPS_Reg", "Expert", "RW",
         kLocked, "pIsImplemented", kEvsGate,
         "<Min>0.0</Min><Max>1000</Max><Inc>0.5</Inc>", "Hz", "Frame Generator Frame Rate",
         "Frame generator frame rate.", "Frame generator fps.", "EvsFeatures"},
        {"StreamEvsEventBufferPoolSize", "Custom", "", "Integer", "StreamEvsEventBufferPoolSize_Reg", "Expert",
         "RW", kLocked, "pIsImplemented", kEvsGate, "<Min>1</Min><Max>131072</Max>", "MB",
         "EVS Event Buffer Memory Pool Size",
         "Amount of memory to use for event data packets; while events are decoded, the amount in use.",
         "Amount of memory to use for event data packets. It is cut into event buffers of the camera's maximum "
         "block size, at most 8192 of them, so a larger pool is cut down; a pool smaller than one block is "
         "refused at the start. While an acquisition that decodes events runs, this feature reads the "
         "megabytes in use.",
         "EvsFeatures"},
        {"StreamEvsBitDepth", "Custom", "Mandatory", "Enumeration", "StreamEvsBitDepth_Reg", "Expert", "RW",
         kLocked, "pIsImplemented", kEvsGate, "", "", "CD Frame Bit Depth", "Bit depth for CD frames.",
         nullptr, "EvsFeatures"},
        {"StreamEvsColorTheme", "Custom", "Mandatory", "Enumeration", "StreamEvsColorTheme_Reg", "Expert",
         "RW", kLocked, "pIsImplemented", kEvsGate, "", "", "CD Frame Color Theme",
         "Color theme for CD frames.", nullptr, "EvsFeatures"},
        {"StreamEvsEventRate", "Custom", "", "Float", "StreamEvsEventRate_Reg", "Expert", "RO", "",
         "pIsImplemented", kEvsGate, "", "", "Evs Event Rate", "Evs Event Rate.", "Evs event rate.",
         "EvsFeatures"},
        {"StreamEvsGvspFrameRate", "Custom", "", "Float", "StreamEvsGvspFrameRate_Reg", "Expert", "RO", "",
         "pIsImplemented", kEvsGate, "", "", "Gvsp frame rate", "Gvsp Frame Rate.", "Gvsp frame rate.",
         "EvsFeatures"},
        {"StreamEvsLinkThroughput", "Custom", "", "Float", "StreamEvsLinkThroughput_Reg", "Expert", "RO", "",
         "pIsImplemented", kEvsGate, "", "", "Link throughput", "Link Throughput.", "Link throughput.",
         "EvsFeatures"},
        {"StreamFrameGeneratorAccumTimePreset", "Custom", "", "Enumeration",
         "StreamFrameGeneratorAccumTimePreset_Reg", "Expert", "RW", kLocked, "pIsImplemented", kEvsGate, "",
         "", "Accum time presets", "Accum time presets in microseconds.", "Accum time presets.",
         "EvsFeatures"},
        {"StreamFrameGeneratorAccumTime", "Custom", "", "Integer", "StreamFrameGeneratorAccumTime_Reg",
         "Expert", "RW", kLocked, "pIsImplemented", kEvsGate, "<Min>1</Min><Max>100000000</Max>", "us",
         "Accumulation Time", "Accum time in microseconds.", "Accumulation Time.", "EvsFeatures"},
        {"StreamMultipartNumParts", "Custom", "", "Integer", "StreamMultipartNumParts_Reg", "Expert", "RW", "",
         "pIsAvailable", "MultipartFeatures_Implemented_Reg", "<Min>1</Min><Max>16384</Max>", "",
         "Multipart Number of Parts", "Number of parts to combine to form an image.", nullptr,
         "MultipartFeatures"},
    };
    return rows;
}

// Rows of the registers, looked up by WriteRegisterNamed. Names must be unique, since each match
// is written and GenApi allows a node name only once. A row that neither a feature nor a gate
// names never gets into the document.
const std::vector<RegisterRow>& Registers()
{
    // The counters of frames, buffers, images and packets carry NoCache and 1000, so a client
    // reads them afresh and can poll them once a second. The EVS rates carry NoCache alone: fresh
    // at each read, but without a polling hint.
    static const std::vector<RegisterRow> rows = {
        {"StreamType_Reg", "Standard", "Mandatory", "IntReg", "0x0200", "RO", "", "", "Signed", "StreamType Reg"},
        {"StreamAnnouncedBufferCount_Reg", "Standard", "Mandatory", "IntReg", "0x0300", "RO", "NoCache", "1000",
         "Signed", "StreamAnnouncedBufferCount Reg"},
        {"StreamBufferHandlingMode_Reg", "Standard", "Mandatory", "IntReg", "0x0400", "RW", "", "1000", "Signed",
         "StreamBufferHandlingMode Reg"},
        {"StreamAnnounceBufferMinimum_Reg", "Standard", "Mandatory", "IntReg", "0x0500", "RO", "", "", "Signed",
         "StreamAnnounceBufferMinimum Reg"},
        {"StreamDeliveredFrameCount_Reg", "Standard", "Recommended", "IntReg", "0x0600", "RO", "NoCache", "1000",
         "Signed", "StreamDeliveredFrameCount Reg"},
        {"StreamLostFrameCount_Reg", "Standard", "Recommended", "IntReg", "0x0700", "RO", "NoCache", "1000",
         "Signed", "StreamLostFrameCount Reg"},
        {"StreamInputBufferCount_Reg", "Standard", "Optional", "IntReg", "0x0800", "RO", "NoCache", "1000",
         "Signed", "StreamInputBufferCount Reg"},
        {"StreamOutputBufferCount_Reg", "Standard", "Recommended", "IntReg", "0x0900", "RO", "NoCache", "1000",
         "Signed", "StreamOutputBufferCount Reg"},
        {"StreamStartedFrameCount_Reg", "Standard", "Recommended", "IntReg", "0x1000", "RO", "NoCache", "1000",
         "Signed", "StreamStartedFrameCount Reg"},
        {"PayloadSize_Reg", "Standard", "Recommended", "IntReg", "0x1100", "RO", "", "", "Signed",
         "PayloadSize Reg"},
        {"StreamIsGrabbing_Reg", "Standard", "Recommended", "IntReg", "0x1200", "RO", "NoCache", "1000", "Signed",
         "StreamIsGrabbing Reg"},
        {"StreamChunkCountMaximum_Reg", "Standard", "Recommended", "IntReg", "0x1300", "RO", "", "", "Signed",
         "StreamChunkCountMaximum Reg"},
        {"StreamBufferAlignment_Reg", "Standard", "Recommended", "IntReg", "0x1400", "RO", "", "", "Signed",
         "StreamBufferAlignment Reg"},
        {"StreamMissedImageCount_Reg", "Custom", "Extra", "IntReg", "0x1500", "RO", "NoCache", "1000", "Unsigned",
         "StreamMissedImageCount_Reg"},
        {"StreamMissedPacketCount_Reg", "Custom", "Extra", "IntReg", "0x1600", "RO", "NoCache", "1000",
         "Unsigned", "StreamMissedPacketCount_Reg"},
        {"StreamCumulativeMissedImageCount_Reg", "Custom", "Extra", "IntReg", "0x1700", "RO", "NoCache", "1000",
         "Unsigned", "StreamCumulativeMissedImageCount_Reg"},
        {"StreamCumulativeIncompleteImageCount_Reg", "Custom", "Extra", "IntReg", "0x1800", "RO", "NoCache",
         "1000", "Unsigned", "StreamCumulativeIncompleteImageCount_Reg"},
        {"StreamPacketResendEnable_Reg", "Custom", "", "IntReg", "0x1900", "RW", "NoCache", "", "Unsigned",
         "StreamPacketResendEnable_Reg"},
        {"StreamAutoNegotiatePacketSize_Reg", "Custom", "", "IntReg", "0x2100", "RW", "NoCache", "", "Unsigned",
         "AutoNegotiatePacketSize_Reg"},
        {"StreamMaxNumResendRequestsPerImage_Reg", "Custom", "", "IntReg", "0x2300", "RW", "NoCache", "",
         "Unsigned", "StreamMaxNumResendRequestsPerImage Reg"},
        {"StreamMulticastEnable_Reg", "Custom", "", "IntReg", "0x2400", "RW", "NoCache", "", "Unsigned",
         "StreamMulticastEnable_Reg"},
        {"EvsFeatures_Implemented_Reg", "Custom", "", "IntReg", "0x2500", "RO", "", "", "Signed",
         "EvsFeatures Available Reg"},
        {"StreamEvsOutputFormat_Reg", "Custom", "Mandatory", "IntReg", "0x2501", "RW", "", "", "Signed",
         "StreamEvsOutputFormat Reg"},
        {"StreamFrameGeneratorFPS_Reg", "Custom", "", "FloatReg", "0x2503", "RW", "NoCache", "", "",
         "StreamFrameGeneratorFPS Reg"},
        {"StreamEvsEventBufferPoolSize_Reg", "Custom", "", "IntReg", "0x2504", "RW", "NoCache", "", "Unsigned",
         "StreamEvsEventBufferPoolSize Reg"},
        {"StreamEvsBitDepth_Reg", "Custom", "Mandatory", "IntReg", "0x2505", "RW", "", "", "Signed",
         "StreamEvsBitDepth Reg"},
        {"StreamEvsColorTheme_Reg", "Custom", "Mandatory", "IntReg", "0x2506", "RW", "", "", "Signed",
         "StreamEvsColorTheme Reg"},
        {"StreamEvsEventRate_Reg", "Custom", "", "FloatReg", "0x2507", "RO", "NoCache", "", "",
         "StreamEvsEventRate Reg"},
        {"StreamEvsGvspFrameRate_Reg", "Custom", "", "FloatReg", "0x2508", "RO", "NoCache", "", "",
         "StreamEvsGvspFrameRate Reg"},
        {"StreamEvsLinkThroughput_Reg", "Custom", "", "FloatReg", "0x2509", "RO", "NoCache", "", "",
         "StreamEvsLinkThroughput Reg"},
        {"StreamFrameGeneratorAccumTimePreset_Reg", "Custom", "", "IntReg", "0x2510", "RW", "", "1000", "Signed",
         "StreamFrameGeneratorAccumTimePreset Reg"},
        {"StreamFrameGeneratorAccumTime_Reg", "Custom", "", "IntReg", "0x2502", "RW", "NoCache", "1000",
         "Unsigned", "StreamFrameGeneratorAccumTime Reg"},
        {"MultipartFeatures_Implemented_Reg", "Custom", "", "IntReg", "0x2600", "RO", "", "", "Signed",
         "MultipartFeatures Available Reg"},
        {"StreamMultipartNumParts_Reg", "Custom", "", "IntReg", "0x2610", "RW", "NoCache", "", "Unsigned",
         "StreamMultipartNumParts Reg"},
    };
    return rows;
}

// Ties a list of entries to a feature by name. The values need not be consecutive; the
// accumulation time presets go from 0 straight to 100.
struct Enumeration {
    const char* feature;
    std::vector<EnumEntryRow> entries;
};

// Entry lists of the features whose node type is Enumeration. Such a feature needs a row here with
// exactly its name, or its node is written without a single entry.
const std::vector<Enumeration>& Enumerations()
{
    // OldestFirst and OldestFirstOverwrite both use this text, so an edit changes the two modes
    // together.
    static const char* const kOldestTip =
        "The application always gets the buffer from the head of the Output Buffer Queue (thus, the "
        "oldest available one).";
    static const char* const kOldestDescription =
        "The application always gets the buffer from the head of the Output Buffer Queue (thus, the "
        "oldest available one). If the Output Buffer Queue is empty, the application waits for a "
        "newly acquired buffer until the timeout expires.";
    // The accumulation presets other than Auto and Custom are microseconds: 33333 is displayed as
    // 33ms. Custom's 100000000 equals the upper limit of StreamFrameGeneratorAccumTime, and Auto's
    // 0 lies below that feature's minimum of 1.
    static const std::vector<Enumeration> rows = {
        {"StreamType",
         {{"GigEVision", 0, "Gig E Vision", "GigE Vision.", "GigE Vision"},
          {"CameraLink", 1, "Camera Link", "Camera Link.", "Camera Link"},
          {"CameraLinkHS", 2, "Camera Link HS", "Camera Link High Speed.", "Camera Link High Speed"},
          {"CoaXPress", 3, "Coa X Press", "CoaXPress.", "CoaXPress"},
          {"USB3Vision", 4, "USB 3 Vision", "USB3 Vision.", "USB3 Vision"},
          {"Custom", 5, "Custom", "Custom transport layer.", "Custom transport layer"}}},
        {"StreamBufferHandlingMode",
         {{"OldestFirst", 0, "Oldest First", kOldestTip, kOldestDescription},
          {"OldestFirstOverwrite", 1, "Oldest First Overwrite", kOldestTip, kOldestDescription},
          {"NewestOnly", 2, "Newest Only",
           "The application always gets the buffer from the tail of the Output Buffer Queue (thus, "
           "the newest one).",
           "The application always gets the buffer from the tail of the Output Buffer Queue and "
           "re-queues any remaining ones."}}},
        {"StreamEvsOutputFormat",
         {{"CDFrame", 0, "CD Frame", "CD Frame.", "CD Frame"},
          {"XYTPFrame", 1, "XYTP Frame", "XYTP Frame.", "XYTP Frame"},
          {"RawFrameEncoded", 2, "Raw Encoded Frame", "Raw Encoded Frame.", "Raw Encoded Frame"},
          {"RawFrameDecoded", 3, "Raw Decoded Frame", "Raw Decoded Frame.", "Raw Decoded Frame"}}},
        {"StreamEvsBitDepth",
         {{"Bits8", 0, "8-bit", "8-bit CDFrame output.", "8-bit CDFrame output"},
          {"Bits24", 1, "24-bit", "24-bit CDFrame output.", "24-bit CDFrame output"}}},
        {"StreamEvsColorTheme",
         {{"Light", 0, "Light Color Theme", "Light Color Theme.", "Light Color Theme"},
          {"Dark", 1, "Dark Color Theme", "Dark Color Theme.", "Dark Color Theme"},
          {"CoolWarm", 2, "CoolWarm Color Theme", "CoolWarm Color Theme.", "CoolWarm Color Theme"},
          {"Gray", 3, "Gray Color Theme", "Gray Color Theme.", "Gray Color Theme"}}},
        {"StreamFrameGeneratorAccumTimePreset",
         {{"Accum_Auto", 0, "Auto", "Accumulation Time Auto", "Accumulation Time Auto"},
          {"Accum_100us", 100, "100us", "Accumulation Time 100us", "Accumulation Time 100us"},
          {"Accum_200us", 200, "200us", "Accumulation Time 200us", "Accumulation Time 200us"},
          {"Accum_1ms", 1000, "1ms", "Accumulation Time 1ms", "Accumulation Time 1ms"},
          {"Accum_2ms", 2000, "2ms", "Accumulation Time 2ms", "Accumulation Time 2ms"},
          {"Accum_10ms", 10000, "10ms", "Accumulation Time 10ms", "Accumulation Time 10ms"},
          {"Accum_20ms", 20000, "20ms", "Accumulation Time 20ms", "Accumulation Time 20ms"},
          {"Accum_33_33ms", 33333, "33ms", "Accumulation Time 33ms", "Accumulation Time 33ms"},
          {"Accum_66_66ms", 66666, "66ms", "Accumulation Time 66ms", "Accumulation Time 66ms"},
          {"Accum_100ms", 100000, "100ms", "Accumulation Time 100ms", "Accumulation Time 100ms"},
          {"Accum_Custom", 100000000, "Custom", "Accumulation Time Custom", "Accumulation Time Custom"}}},
    };
    return rows;
}

// Representation and display hints that follow the limits of some features.
const char* Presentation(const std::string& feature)
{
    // The limits of this feature step by 0.5 from zero, so one decimal place shows each permitted
    // value exactly, 29.5 for example.
    if (feature == "StreamFrameGeneratorFPS") {
        return "<Representation>Linear</Representation><DisplayNotation>Fixed</DisplayNotation>"
               "<DisplayPrecision>1</DisplayPrecision>";
    }
    // Linear suggests a slider to a client, which needs both bounds; the limits columns of these
    // two features give a minimum and a maximum.
    if (feature == "StreamEvsEventBufferPoolSize" || feature == "StreamMultipartNumParts") {
        return "<Representation>Linear</Representation>";
    }
    // Passes through Raw without adding anything, so other features get no hint.
    return "";
}

// Replaces markup characters by their entities, one input character at a time, so the ampersand of
// an inserted entity is not escaped again. The text must not be null; Text filters that case out.
std::string Escape(const char* text)
{
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        switch (*c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // Other bytes, the apostrophe included, pass unchanged. That suffices for element content,
        // the one place the result is used.
        default: out += *c;
        }
    }
    return out;
}

// Collects the document in one growing string. Raw and Append copy text as given, while Text
// escapes it and drops empty values. No stack of open elements is kept, so callers must pair Open
// with Close, and GroupStart with the end of the group, themselves.
class Writer {
public:
    // For markup and for values that need no escaping. Text would turn the brackets of a limits
    // string into visible characters.
    void Raw(const std::string& text) { m_out += text; }
    // Expects a value that is already escaped. An empty one writes nothing, so an empty table
    // column means the optional element is absent, not present without content.
    void Element(const char* tag, const std::string& value)
    {
        if (!value.empty()) {
            // The string outlives the call, so the pointer from c_str() stays valid while Append
            // reads it.
            Append({"<", tag, ">", value.c_str(), "</", tag, ">"});
        }
    }
    // Null and empty both end as no element. The null test has to come before Escape, which reads
    // the first character at once.
    void Text(const char* tag, const char* value) { Element(tag, value ? Escape(value) : ""); }
    // Starts a node, preceded by a comment when it has a status; Mandatory gives the comment
    // "Mandatory element". Name and namespace go into attributes unescaped, so they must hold no
    // quotes, ampersands or angle brackets.
    void Open(const char* nodeType, const char* name, const char* nameSpace, const char* status)
    {
        m_out += "    ";
        if (status != nullptr && *status != '\0') {
            Append({"<!-- ", status, " element -->"});
        }
        Append({"<", nodeType, " Name=\"", name, "\" NameSpace=\"", nameSpace, "\">"});
    }
    // Needs the same nodeType that was given to Open, or the document is not well-formed.
    void Close(const char* nodeType) { Append({"</", nodeType, ">"}); }
    // Appends the pieces in place, without building temporary strings.
    void Append(std::initializer_list<const char*> pieces)
    {
        for (const char* piece : pieces)
            m_out += piece;
    }
    // Keeps tool tip, description and display name in this order because the GenApi schema fixes
    // the sequence of child elements.
    void Texts(const char* toolTip, const char* description, const char* displayName)
    {
        Text("ToolTip", toolTip);
        // Only null falls back to the tool tip; an empty description stays empty, and Text then
        // drops it.
        Text("Description", description != nullptr ? description : toolTip);
        Text("DisplayName", displayName);
    }
    // Moves the text out instead of copying it. The writer's content is unspecified afterwards, so
    // this has to be the last call on it.
    std::string Take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Writes a banner and opens a Group element that the caller must end. The name goes unescaped into
// an XML comment and an attribute, so it must contain neither a double hyphen nor a quote.
void GroupStart(Writer& w, const char* comment)
{
    w.Raw("  <!-- ********************************************************** -->  <!-- ");
    w.Raw(comment);
    w.Raw(" -->  <!-- ********************************************************** -->  <Group Comment=\"");
    w.Raw(comment);
    w.Raw("\">");
}

// Writes a category with references to its members by name. GenApi resolves such names once the
// document is loaded, so the members' own nodes may come later.
void WriteCategory(Writer& w, const CategoryRow& c)
{
    w.Open("Category", c.name, c.nameSpace, c.status);
    w.Texts(c.toolTip, c.description, c.displayName);
    // The lowest level, so a category is not hidden from a beginner even when the features in it
    // are marked Expert.
    w.Text("Visibility", "Beginner");
    w.Text("ImposedAccessMode", "RO");
    for (const char* feature : c.features) {
        w.Text("pFeature", feature);
    }
    w.Close("Category");
}

// Turns a row into a register node, with the children in schema order. Text leaves out those whose
// column is empty, so a FloatReg row gets no sign without a special case.
void WriteRegister(Writer& w, const RegisterRow& r)
{
    w.Open(r.nodeType, r.name, r.nameSpace, r.status);
    w.Texts(r.text, r.text, r.text);
    w.Text("Address", r.address);
    // Eight bytes for integers and floats alike, so the port has to exchange 64-bit integers and
    // doubles at these addresses.
    w.Text("Length", "8");
    w.Text("AccessMode", r.access);
    // Must equal the name of the Port node that BuildDocument writes last.
    w.Text("pPort", "StreamPort");
    w.Text("Cachable", r.cachable);
    w.Text("PollingTime", r.pollingTime);
    w.Text("Sign", r.sign);
    // Independent of the host's byte order. The element name is spelled as the schema has it, and
    // another spelling would not be recognised.
    w.Text("Endianess", "LittleEndian");
    w.Close(r.nodeType);
}

// Writes the register with this name. An unknown or empty name writes nothing and reports nothing,
// so a misspelled valueNode shows up only as an unresolved reference when a client loads the
// document.
void WriteRegisterNamed(Writer& w, const std::string& name)
{
    for (const RegisterRow& r : Registers()) {
        if (name == r.name) {
            WriteRegister(w, r);
        }
    }
}

// Nests the entries inside the feature node that is still open. Features of other types match no
// row and get nothing, so WriteFeature can call this without looking at the node type.
void WriteEntries(Writer& w, const FeatureRow& f)
{
    for (const Enumeration& e : Enumerations()) {
        // One side becomes a std::string so that characters are compared, not the addresses of two
        // literals.
        if (std::string(e.feature) != f.name) {
            continue;
        }
        for (const EnumEntryRow& entry : e.entries) {
            w.Raw("<EnumEntry Name=\"" + std::string(entry.name) + "\" NameSpace=\"" + f.nameSpace + "\">");
            w.Texts(entry.toolTip, entry.description, entry.displayName);
            // The temporary string lives to the end of this statement, long enough for Text to
            // copy its characters.
            w.Text("Value", std::to_string(entry.value).c_str());
            w.Raw("</EnumEntry>");
        }
    }
}

// Writes one feature and, unless it is a string register, its value register behind it. The order
// of the calls is the schema's order of elements. StreamMultipartNumParts, for example, gives
// texts, visibility, pIsAvailable, access mode, pValue, the limits 1 and 16384, the
// representation, and then the register at 0x2610; its empty lock and unit leave no trace.
void WriteFeature(Writer& w, const FeatureRow& f)
{
    w.Open(f.nodeType, f.name, f.nameSpace, f.status);
    w.Texts(f.toolTip, f.description, f.displayName);
    // StreamID is its own register of 512 bytes. The address is fixed here and not in the table,
    // so a second StringReg row would claim the same one.
    if (std::string(f.nodeType) == "StringReg") {
        w.Text("Address", "0x0100");
        w.Text("Length", "512");
        w.Text("AccessMode", "RO");
        w.Text("pPort", "StreamPort");
        w.Close(f.nodeType);
        // Leaves before the gate, lock and value columns are read; a string register has no
        // separate value register to write.
        return;
    }
    w.Text("Visibility", f.visibility);
    // The table also chooses the element name: pIsImplemented is for a feature the stream may lack
    // entirely, pIsAvailable for one that exists but may be unusable at the moment.
    if (*f.gateElement != '\0') {
        w.Text(f.gateElement, f.gateNode);
    }
    w.Text("pIsLocked", f.lockedBy);
    w.Text("ImposedAccessMode", f.imposedAccess);
    // The schema wants the entries of an enumeration before its pValue.
    WriteEntries(w, f);
    w.Text("pValue", f.valueNode);
    // Already markup, so it must bypass Escape. Limits belong between pValue and Unit.
    w.Raw(f.limits);
    w.Text("Unit", f.unit);
    w.Raw(Presentation(f.name));
    w.Close(f.nodeType);
    // Comes after Close because a register is a sibling of the feature and cannot be nested in it.
    WriteRegisterNamed(w, f.valueNode);
}

// Writes one group: the gate register first, if there is one, then the features whose group column
// equals the name, in table order and each followed by its value register.
void WriteFeatureGroup(Writer& w, const char* group, const char* gateRegister)
{
    GroupStart(w, group);
    // WriteFeature emits value registers only, so without this step the gate references in the
    // group would point to nothing. Written once here, the gate serves the whole group.
    if (gateRegister != nullptr) {
        WriteRegisterNamed(w, gateRegister);
    }
    for (const FeatureRow& f : Features()) {
        if (std::string(f.group) == group) {
            WriteFeature(w, f);
        }
    }
    w.Raw("  </Group>");
}

// Assembles the document in one pass: header, categories, features with their registers, and the
// port. No line breaks are inserted, so the text is a single long line. The parts refer to each
// other by name, so one may point to a node that is written later.
std::string BuildDocument()
{
    Writer w;
    // The schema version attributes and the namespace both say 1.1 and have to agree. The
    // RegisterDescription element opened here is closed by the last Raw call.
    w.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
          "<!-- *********************************************************************** -->"
          "<!-- Reference description of the GenTL data stream module, after the layout  -->"
          "<!-- of the GenICam SFNC GenTL 1.0.0 data stream reference; free to use and   -->"
          "<!-- to extend. SFNC type: GenTL. SFNC version: 1.0.0. Status: released.       -->"
          "<!-- *********************************************************************** -->"
          "<RegisterDescription ModelName=\"SFNC_Camera\" VendorName=\"Generic\" "
          "ToolTip=\"Reference SFNC camera XML (autogenerated)\" StandardNameSpace=\"None\" "
          "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" "
          "MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\" "
          "ProductGuid=\"11111111-2222-3333-4444-555555555555\" "
          "VersionGuid=\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\" "
          "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\" "
          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
          "xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
          "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\">");
    const std::vector<CategoryRow>& categories = Categories();
    GroupStart(w, "RootCategory");
    // A GenApi client starts walking the feature tree at the node named Root, so that name is
    // fixed.
    WriteCategory(w, categories.front());
    w.Raw("  </Group>");
    GroupStart(w, "SubCategories");
    // Starts at 1 because Root is already written; a second copy would duplicate its node name.
    for (size_t i = 1; i < categories.size(); ++i) {
        WriteCategory(w, categories[i]);
    }
    w.Raw("  </Group>");
    // Group names must match the group column of Features() letter for letter. The gate is null
    // for this group and the next because their features have no gate columns filled in.
    WriteFeatureGroup(w, "StreamInformation", nullptr);
    WriteFeatureGroup(w, "BufferHandlingControl", nullptr);
    WriteFeatureGroup(w, "EvsFeatures", "EvsFeatures_Implemented_Reg");
    WriteFeatureGroup(w, "MultipartFeatures", "MultipartFeatures_Implemented_Reg");
    GroupStart(w, "SpecialFeatures");
    // The pPort references of the registers lead here, so reads and writes of features end up at
    // the port connected under this name.
    w.Open("Port", "StreamPort", "Standard", "Mandatory");
    w.Texts("The GenICam port through which the Data Stream module is accessed.", nullptr, "Stream Port");
    w.Text("Visibility", "Invisible");
    // The port itself allows both directions; read-only registers are held back by their own
    // AccessMode.
    w.Text("ImposedAccessMode", "RW");
    w.Close("Port");
    // Ends the last group and then the document element from the header.
    w.Raw("  </Group></RegisterDescription>");
    return w.Take();
}

} // namespace

// Returns the same string on each call, so its address and length stay fixed until the program
// ends. A caller can therefore announce the length first and read the text in pieces later.
const std::string& StreamDescriptionDocument()
{
    // Built on the first call. Initialization of a local static is thread-safe since C++11, so
    // concurrent first callers wait until the one text is complete.
    static const std::string document = BuildDocument();
    return document;
}

} // namespace GenTL

/*
 * Declares the binary interface between a GenTL consumer and this producer: opaque handles,
 * numbered constants, plain structs and exported functions that return a GC_ERROR. Control runs
 * down a chain of handles: the system opens an interface, the interface a device, the device a
 * data stream, and buffers are announced to that stream. Info functions share one pattern, in
 * which a command number selects the value and the type, the bytes and their size come back
 * through pointers. Events are registered on a module's handle and then read through an event
 * handle of their own. The numbers and struct layouts are compiled into consumers, so changing an
 * existing one breaks programs already built.
 */
#pragma once
// Public interface of libquarntl: the GenTL 1.5 producer functions, types and
// constants, and the producer's own additions (functions in namespace GenTL
// and custom info commands, event types, flush kinds and payload types).
//
// The standard functions are declared extern "C" inside namespace GenTL, so
// their symbols carry the plain GenTL names; the additions are C++ functions
// of namespace GenTL.
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
// Keeps the symbol exported even when the library is built with hidden visibility as the default.
#define QUARNTL_API __attribute__((visibility("default")))
#else
#define QUARNTL_API
#endif

// Calling convention of the GenTL functions (empty on Linux).
#define GC_CALLTYPE
// The return type is written with its namespace, so the macro also works for a definition placed
// outside namespace GenTL. C linkage means these functions cannot be overloaded: two with the same
// name would be the same symbol.
#define GC_API extern "C" QUARNTL_API GenTL::GC_ERROR GC_CALLTYPE

namespace GenTL {

using bool8_t = uint8_t;
using GC_ERROR = int32_t;

using TL_HANDLE = void*;
using IF_HANDLE = void*;
using DEV_HANDLE = void*;
using DS_HANDLE = void*;
using PORT_HANDLE = void*;
using BUFFER_HANDLE = void*;
using EVENTSRC_HANDLE = void*;
using EVENT_HANDLE = void*;

// Fits each handle type above, since all are void*. For the same reason the compiler does not
// notice when a device handle is passed where a stream handle is expected.
#define GENTL_INVALID_HANDLE nullptr
// All 64 bits are set, so it has to travel as uint64_t. Cut to 32 bits it becomes 4294967295,
// which as milliseconds is a finite wait of about 49.7 days.
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL

// The underlying type is fixed to int32_t so that the values match GC_ERROR exactly. Success is 0
// and the errors are negative, so a test for values above 0 would miss them all.
enum GC_ERROR_LIST : int32_t {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    // TcpFrameReader treats this code apart from the other errors: it keeps its place in the frame
    // and reports kTimedOut, while another error code becomes kFailed.
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022,
    // Custom error codes run downwards from here, away from the standard block that starts at
    // -1001.
    GC_ERR_CUSTOM_ID = -10000
};

// Command numbers have a meaning only together with the function they are passed to: the display
// name is 7 here, 1 for an interface and 4 for a device.
enum TL_INFO_CMD_LIST {
    TL_INFO_ID = 0,
    TL_INFO_VENDOR = 1,
    TL_INFO_MODEL = 2,
    TL_INFO_VERSION = 3,
    TL_INFO_TLTYPE = 4,
    TL_INFO_NAME = 5,
    TL_INFO_PATHNAME = 6,
    TL_INFO_DISPLAYNAME = 7,
    TL_INFO_CHAR_ENCODING = 8,
    TL_INFO_GENTL_VER_MAJOR = 9,
    TL_INFO_GENTL_VER_MINOR = 10,
    TL_INFO_CUSTOM_ID = 1000
};
using TL_INFO_CMD = int32_t;

enum TL_CHAR_ENCODING_LIST {
    TL_CHAR_ENCODING_ASCII = 0,
    TL_CHAR_ENCODING_UTF8 = 1
};
using TL_CHAR_ENCODING = int32_t;

// The parameter type is a plain int32_t rather than the enum, so a consumer can pass a custom
// number without a cast, and an enumerator converts by itself.
enum INTERFACE_INFO_CMD_LIST {
    INTERFACE_INFO_ID = 0,
    INTERFACE_INFO_DISPLAYNAME = 1,
    INTERFACE_INFO_TLTYPE = 2,
    INTERFACE_INFO_CUSTOM_ID = 1000,
    // Producer additions, answered as INT64.
    INTERFACE_INFO_GEV_MAC_ADDRESS = 1001,
    INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS = 1002,
    INTERFACE_INFO_GEV_SUBNET_MASK = 1003
};
using INTERFACE_INFO_CMD = int32_t;

// What a caller requests in IFOpenDevice. These are separate levels and not bits to combine:
// READONLY | NONE would be 3, which is CONTROL.
enum DEVICE_ACCESS_FLAGS_LIST {
    DEVICE_ACCESS_UNKNOWN = 0,
    DEVICE_ACCESS_NONE = 1,
    DEVICE_ACCESS_READONLY = 2,
    DEVICE_ACCESS_CONTROL = 3,
    DEVICE_ACCESS_EXCLUSIVE = 4,
    DEVICE_ACCESS_CUSTOM_ID = 1000
};
using DEVICE_ACCESS_FLAGS = int32_t;

// What a device reports about itself, on a different scale from the access flags above. The value
// 3 means NOACCESS here but CONTROL there, so a status must not be passed on as an open flag.
enum DEVICE_ACCESS_STATUS_LIST {
    DEVICE_ACCESS_STATUS_UNKNOWN = 0,
    DEVICE_ACCESS_STATUS_READWRITE = 1,
    DEVICE_ACCESS_STATUS_READONLY = 2,
    DEVICE_ACCESS_STATUS_NOACCESS = 3,
    DEVICE_ACCESS_STATUS_BUSY = 4,
    DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
    DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
    DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
};
using DEVICE_ACCESS_STATUS = int32_t;

enum DEVICE_INFO_CMD_LIST {
    DEVICE_INFO_ID = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,
    DEVICE_INFO_DISPLAYNAME = 4,
    DEVICE_INFO_ACCESS_STATUS = 5,
    DEVICE_INFO_USER_DEFINED_NAME = 6,
    DEVICE_INFO_SERIAL_NUMBER = 7,
    DEVICE_INFO_VERSION = 8,
    DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
    DEVICE_INFO_CUSTOM_ID = 1000,
    // Producer additions.
    DEVICE_INFO_ENDIANESS_MECHANISM = 1001,
    DEVICE_INFO_GEV_IP_ADDRESS = 1002,
    DEVICE_INFO_GEV_SUBNET_MASK = 1003,
    DEVICE_INFO_GEV_MAC_ADDRESS = 1004,
    DEVICE_INFO_GEV_DEFAULT_GATEWAY = 1005,
    DEVICE_INFO_GEV_CONFIG_DHCP = 1006,
    DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP = 1007,
    DEVICE_INFO_GEV_CONFIG_LLA = 1008,
    DEVICE_INFO_IS_CONNECTED = 1009,
    DEVICE_INFO_STREAM_MULTIPART_ENABLE = 1010,
    DEVICE_INFO_MULTIPART_FEATURES_IMPLEMENTED_ENABLE = 1011
};
using DEVICE_INFO_CMD = int32_t;

// A 16-bit block identifier has at most 65536 values, so at 100 frames a second it repeats after
// about 11 minutes. Code that orders frames by identifier has to allow for that wrap when the
// legacy flag is used.
enum ACQ_START_FLAGS_LIST {
    ACQ_START_FLAGS_DEFAULT = 0,
    ACQ_START_FLAGS_CUSTOM_ID = 1000,
    // Producer addition: legacy 16-bit GVSP block identifiers.
    ACQ_START_FLAGS_GVSP_LEGACY_ID = 1001
};
using ACQ_START_FLAGS = int32_t;

enum ACQ_STOP_FLAGS_LIST {
    ACQ_STOP_FLAGS_DEFAULT = 0,
    ACQ_STOP_FLAGS_KILL = 1,
    ACQ_STOP_FLAGS_CUSTOM_ID = 1000
};
using ACQ_STOP_FLAGS = int32_t;

// Operations for DSFlushQueue. A discard takes buffers out of the queues but does not revoke them:
// they stay announced and can be queued again. Moving buffers to the input pool makes them
// available for filling, while moving them to the output queue offers them for delivery.
enum ACQ_QUEUE_TYPE_LIST {
    ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
    ACQ_QUEUE_OUTPUT_DISCARD = 1,
    ACQ_QUEUE_ALL_TO_INPUT = 2,
    ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
    ACQ_QUEUE_ALL_DISCARD = 4,
    ACQ_QUEUE_CUSTOM_ID = 1000,
    // Producer additions.
    ACQ_QUEUE_OUTPUT_TO_INPUT = 1001,
    ACQ_QUEUE_FILL_TO_OUTPUT = 1002,
    ACQ_QUEUE_FILL_DISCARD = 1003
};
using ACQ_QUEUE_TYPE = int32_t;

// Counters, capabilities and settings of one stream, read through DSGetInfo. NUM_QUEUED counts
// buffers waiting to be filled, NUM_AWAIT_DELIVERY those filled but not yet fetched.
enum STREAM_INFO_CMD_LIST {
    STREAM_INFO_ID = 0,
    STREAM_INFO_NUM_DELIVERED = 1,
    STREAM_INFO_NUM_UNDERRUN = 2,
    STREAM_INFO_NUM_ANNOUNCED = 3,
    STREAM_INFO_NUM_QUEUED = 4,
    STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
    STREAM_INFO_NUM_STARTED = 6,
    STREAM_INFO_PAYLOAD_SIZE = 7,
    STREAM_INFO_IS_GRABBING = 8,
    STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
    STREAM_INFO_TLTYPE = 10,
    STREAM_INFO_NUM_CHUNKS_MAX = 11,
    STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
    STREAM_INFO_BUF_ALIGNMENT = 13,
    STREAM_INFO_FLOW_TABLE = 14,
    STREAM_INFO_CUSTOM_ID = 1000,
    // Producer additions.
    STREAM_INFO_BUFFER_HANDLING_MODE = 1001,
    STREAM_INFO_MISSED_IMAGE_COUNT = 1002,
    STREAM_INFO_MISSED_PACKET_COUNT = 1003,
    STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT = 1004,
    STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT = 1005,
    STREAM_INFO_PACKET_RESEND_ENABLE = 1006,
    // The additions leave 1007, 1009 and 1025 unassigned. Each value is written out, so a gap does
    // not shift its neighbours; renumbering to close one would change the meaning of commands in
    // programs already built.
    STREAM_INFO_AUTO_PACKET_SIZE_ENABLE = 1008,
    STREAM_INFO_MAX_RESEND_REQUESTS = 1010,
    STREAM_INFO_MULTICAST_ENABLE = 1011,
    STREAM_INFO_RDMA_QP_DEPTH_LARGE = 1012,
    STREAM_INFO_RDMA_QP_DEPTH_SMALL = 1013,
    STREAM_INFO_EVS_OUTPUT_FORMAT = 1014,
    STREAM_INFO_EVS_BIT_DEPTH = 1015,
    STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME = 1016,
    STREAM_INFO_FRAME_GENERATOR_FPS = 1017,
    STREAM_INFO_EVS_COLOR_THEME = 1018,
    STREAM_INFO_EVS_EVENT_RATE = 1019,
    STREAM_INFO_EVS_GVSP_FRAME_RATE = 1020,
    STREAM_INFO_EVS_LINK_THROUGHPUT = 1021,
    STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE = 1022,
    STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET = 1023,
    STREAM_INFO_SPARE_SETTING = 1024,
    STREAM_INFO_MULTIPART_NUM_PARTS = 1026
};
using STREAM_INFO_CMD = int32_t;

// Describes one buffer through DSGetBufferInfo. Three sizes need keeping apart: SIZE is the memory
// announced, SIZE_FILLED the bytes written by the last acquisition and DATA_SIZE the bytes that
// were meant for it. For a 1000-byte buffer and a 1200-byte payload these are 1000, 1000 and 1200,
// and DATA_LARGER_THAN_BUFFER is true.
enum BUFFER_INFO_CMD_LIST {
    BUFFER_INFO_BASE = 0,
    BUFFER_INFO_SIZE = 1,
    BUFFER_INFO_USER_PTR = 2,
    BUFFER_INFO_TIMESTAMP = 3,
    BUFFER_INFO_NEW_DATA = 4,
    BUFFER_INFO_IS_QUEUED = 5,
    BUFFER_INFO_IS_ACQUIRING = 6,
    BUFFER_INFO_IS_INCOMPLETE = 7,
    BUFFER_INFO_TLTYPE = 8,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_XOFFSET = 12,
    BUFFER_INFO_YOFFSET = 13,
    BUFFER_INFO_XPADDING = 14,
    BUFFER_INFO_YPADDING = 15,
    BUFFER_INFO_FRAMEID = 16,
    BUFFER_INFO_IMAGEPRESENT = 17,
    BUFFER_INFO_IMAGEOFFSET = 18,
    BUFFER_INFO_PAYLOADTYPE = 19,
    // The number identifies a format only together with BUFFER_INFO_PIXELFORMAT_NAMESPACE, because
    // different namespaces number their formats independently.
    BUFFER_INFO_PIXELFORMAT = 20,
    BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
    BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
    BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
    BUFFER_INFO_CHUNKLAYOUTID = 24,
    BUFFER_INFO_FILENAME = 25,
    BUFFER_INFO_PIXEL_ENDIANNESS = 26,
    BUFFER_INFO_DATA_SIZE = 27,
    BUFFER_INFO_TIMESTAMP_NS = 28,
    BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
    BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
    BUFFER_INFO_CUSTOM_ID = 1000
};
using BUFFER_INFO_CMD = int32_t;

// Describes one part of a multi-part buffer through DSGetBufferPartInfo. The numbers do not follow
// the buffer commands: width is 5 here and 10 there. There is a command for horizontal padding but
// none for vertical padding.
enum BUFFER_PART_INFO_CMD_LIST {
    BUFFER_PART_INFO_BASE = 0,
    BUFFER_PART_INFO_DATA_SIZE = 1,
    BUFFER_PART_INFO_DATA_TYPE = 2,
    BUFFER_PART_INFO_DATA_FORMAT = 3,
    BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
    BUFFER_PART_INFO_WIDTH = 5,
    BUFFER_PART_INFO_HEIGHT = 6,
    BUFFER_PART_INFO_XOFFSET = 7,
    BUFFER_PART_INFO_YOFFSET = 8,
    BUFFER_PART_INFO_XPADDING = 9,
    BUFFER_PART_INFO_SOURCE_ID = 10,
    BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
    BUFFER_PART_INFO_CUSTOM_ID = 1000
};
using BUFFER_PART_INFO_CMD = int32_t;

// These are GenTL's numbers, not those a GVSP leader carries. The two agree for image, raw data,
// file and chunk data but then part: JPEG is 5 here and 6 in GigE Vision, so a payload type from
// the wire needs translating first.
enum PAYLOADTYPE_INFO_IDS {
    PAYLOAD_TYPE_UNKNOWN = 0,
    PAYLOAD_TYPE_IMAGE = 1,
    PAYLOAD_TYPE_RAW_DATA = 2,
    PAYLOAD_TYPE_FILE = 3,
    PAYLOAD_TYPE_CHUNK_DATA = 4,
    PAYLOAD_TYPE_JPEG = 5,
    PAYLOAD_TYPE_JPEG2000 = 6,
    PAYLOAD_TYPE_H264 = 7,
    PAYLOAD_TYPE_CHUNK_ONLY = 8,
    PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
    PAYLOAD_TYPE_MULTI_PART = 10,
    PAYLOAD_TYPE_CUSTOM_ID = 1000,
    // Producer additions: QOI-compressed images in place of 1 and 0x4001,
    // and the GigE Vision payload type of an image with extended chunk data.
    PAYLOAD_TYPE_COMPRESSED_IMAGE = 1001,
    PAYLOAD_TYPE_COMPRESSED_IMAGE_EXTENDED_CHUNK = 1002,
    // Lies outside the run of additions from 1001 because it keeps the GigE Vision number: 0x4001
    // is the image type 1 with bit 14 set, 16385 in decimal.
    PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK = 0x4001
};

// Tells which numbering a pixel format value belongs to, so the two have to be read and compared
// as a pair.
enum PIXELFORMAT_NAMESPACE_IDS {
    PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
    PIXELFORMAT_NAMESPACE_GEV = 1,
    PIXELFORMAT_NAMESPACE_IIDC = 2,
    PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
    PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
    PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
};

// Matters for formats whose components take more than one byte; for 8-bit components both orders
// give the same bytes.
enum PIXELENDIANNESS_IDS {
    PIXELENDIANNESS_UNKNOWN = 0,
    PIXELENDIANNESS_LITTLE = 1,
    PIXELENDIANNESS_BIG = 2
};

// Each plane of a planar image is a part of its own, so a triplanar image spans three parts. The
// 3D types repeat the 2D ones shifted by 4: the 2D triplanar plane is 3 and the 3D one is 7.
enum PARTDATATYPE_IDS {
    PART_DATATYPE_UNKNOWN = 0,
    PART_DATATYPE_2D_IMAGE = 1,
    PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
    PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
    PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
    PART_DATATYPE_3D_IMAGE = 5,
    PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
    PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
    PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
    PART_DATATYPE_CONFIDENCE_MAP = 9,
    PART_DATATYPE_CUSTOM_ID = 1000
};

// The four ACCESS commands are separate yes-or-no questions about one port, not values of a single
// access command. The same holds for LITTLE_ENDIAN and BIG_ENDIAN.
enum PORT_INFO_CMD_LIST {
    PORT_INFO_ID = 0,
    PORT_INFO_VENDOR = 1,
    PORT_INFO_MODEL = 2,
    PORT_INFO_TLTYPE = 3,
    PORT_INFO_MODULE = 4,
    PORT_INFO_LITTLE_ENDIAN = 5,
    PORT_INFO_BIG_ENDIAN = 6,
    PORT_INFO_ACCESS_READ = 7,
    PORT_INFO_ACCESS_WRITE = 8,
    PORT_INFO_ACCESS_NA = 9,
    PORT_INFO_ACCESS_NI = 10,
    PORT_INFO_VERSION = 11,
    PORT_INFO_PORTNAME = 12,
    PORT_INFO_CUSTOM_ID = 1000
};
using PORT_INFO_CMD = int32_t;

// Says where the port's description file is found: in the port's own register space, on a web
// server or in the file system.
enum URL_SCHEME_IDS {
    URL_SCHEME_LOCAL = 0,
    URL_SCHEME_HTTP = 1,
    URL_SCHEME_FILE = 2,
    URL_SCHEME_CUSTOM_ID = 1000
};
using URL_SCHEME_ID = int32_t;

// Answers the pieces of a port URL one by one, so a consumer need not parse the string. The
// register address and file size belong to the local scheme, where the file is fetched by reading
// that many bytes from that address through the port.
enum URL_INFO_CMD_LIST {
    URL_INFO_URL = 0,
    URL_INFO_SCHEMA_VER_MAJOR = 1,
    URL_INFO_SCHEMA_VER_MINOR = 2,
    URL_INFO_FILE_VER_MAJOR = 3,
    URL_INFO_FILE_VER_MINOR = 4,
    URL_INFO_FILE_VER_SUBMINOR = 5,
    URL_INFO_FILE_SHA1_HASH = 6,
    URL_INFO_FILE_REGISTER_ADDRESS = 7,
    URL_INFO_FILE_SIZE = 8,
    URL_INFO_SCHEME = 9,
    URL_INFO_FILENAME = 10,
    URL_INFO_CUSTOM_ID = 1000
};
using URL_INFO_CMD = int32_t;

// The tag an info function stores through piType, which tells the caller how to read the bytes in
// pBuffer.
enum INFO_DATATYPE_LIST {
    INFO_DATATYPE_UNKNOWN = 0,
    INFO_DATATYPE_STRING = 1,
    // Strings follow each other, each with its own terminating 0, and one more 0 ends the list:
    // "a" and "bc" take 2 + 3 + 1 = 6 bytes.
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT16 = 3,
    INFO_DATATYPE_UINT16 = 4,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_INT64 = 7,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_FLOAT64 = 9,
    // PTR, SIZET and PTRDIFF are as wide as the platform makes them, 8 bytes in a 64-bit process
    // and 4 in a 32-bit one, unlike the fixed-width types above.
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13,
    INFO_DATATYPE_PTRDIFF = 14,
    INFO_DATATYPE_CUSTOM_ID = 1000
};
using INFO_DATATYPE = int32_t;

// The event type is chosen at registration and also decides the layout of what EventGetData
// delivers; for EVENT_NEW_BUFFER that is S_EVENT_NEW_BUFFER below.
enum EVENT_TYPE_LIST {
    EVENT_ERROR = 0,
    EVENT_NEW_BUFFER = 1,
    EVENT_FEATURE_INVALIDATE = 2,
    EVENT_FEATURE_CHANGE = 3,
    EVENT_REMOTE_DEVICE = 4,
    EVENT_MODULE = 5,
    EVENT_CUSTOM_ID = 1000,
    // Producer addition: event-camera trigger records of 24 bytes.
    EVENT_NEW_EVS_TRIGGER = 1001
};
using EVENT_TYPE = int32_t;

enum EVENT_INFO_CMD_LIST {
    EVENT_EVENT_TYPE = 0,
    EVENT_NUM_IN_QUEUE = 1,
    EVENT_NUM_FIRED = 2,
    // The largest record EventGetData can deliver for this event, so a buffer of this size can be
    // allocated once and reused.
    EVENT_SIZE_MAX = 3,
    EVENT_INFO_DATA_SIZE_MAX = 4,
    EVENT_INFO_CUSTOM_ID = 1000
};
using EVENT_INFO_CMD = int32_t;

// Selects a field from a record already fetched with EventGetData, so it is passed to
// EventGetDataInfo together with that record.
enum EVENT_DATA_INFO_CMD_LIST {
    EVENT_DATA_ID = 0,
    EVENT_DATA_VALUE = 1,
    EVENT_DATA_NUMID = 2,
    EVENT_DATA_CUSTOM_ID = 1000
};
using EVENT_DATA_INFO_CMD = int32_t;

// Data delivered by EventGetData for EVENT_NEW_BUFFER.
struct S_EVENT_NEW_BUFFER {
    BUFFER_HANDLE BufferHandle;
    // The pPrivate value given when the buffer was announced, handed back so that the consumer can
    // find its own object without a lookup.
    void* pUserPointer;
};
using EVENT_NEW_BUFFER_DATA = S_EVENT_NEW_BUFFER;

// One stacked port access of GCReadPortStacked / GCWritePortStacked.
struct S_PORT_REGISTER_STACK_ENTRY {
    // One entry type serves both directions, which is why pBuffer is not const even for a write.
    // The caller owns the memory, and Size is counted in bytes.
    uint64_t Address;
    void* pBuffer;
    size_t Size;
};
using PORT_REGISTER_STACK_ENTRY = S_PORT_REGISTER_STACK_ENTRY;

// One chunk of a buffer as DSGetBufferChunkData describes it.
struct S_SINGLE_CHUNK_DATA {
    uint64_t ChunkID;
    // Counted in bytes from the start of the buffer, so the address of the chunk's data is the
    // buffer base plus this offset.
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
};
using SINGLE_CHUNK_DATA = S_SINGLE_CHUNK_DATA;

// ---- Global functions ----
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
// Reports the last error of the calling thread, so it has to be asked on the thread where the call
// failed and before another call there fails.
GC_API GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);
// Comes before the other library calls, and GCCloseLib ends the use of the library and its
// handles.
GC_API GCInitLib(void);
GC_API GCCloseLib(void);
// On entry *piSize is the number of bytes wanted, on return the number read.
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
GC_API GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize);
GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                     size_t* piSize);
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
// Takes the event source and the type rather than the event handle; that handle must not be used
// afterwards.
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs);
GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                        void* pBuffer, size_t* piSize);
// *piNumEntries is the number of entries on entry and the number completed on return, which shows
// where a failing batch stopped.
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);

// ---- Event functions ----
GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize);
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize);
GC_API EventFlush(EVENT_HANDLE hEvent);
// Ends a wait in EventGetData, which then returns GC_ERR_ABORT. A thread blocked with
// GENTL_INFINITE can be released this way before its event is unregistered.
GC_API EventKill(EVENT_HANDLE hEvent);

// ---- System functions ----
GC_API TLOpen(TL_HANDLE* phTL);
GC_API TLClose(TL_HANDLE hTL);
GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces);
// Text results are fetched in two steps: a call with a null buffer gives the size including the
// terminating 0, and a second call fills a buffer of that size.
GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize);
GC_API TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
// Refreshes the list that the count and index functions read. An index obtained before an update
// may name another interface afterwards, so keep the ID instead.
GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);

// ---- Interface functions ----
GC_API IFClose(IF_HANDLE hIface);
GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize);
GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
// Has to run before devices are counted or looked up by index, for the same reason as
// TLUpdateInterfaceList.
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize);
GC_API IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice);
GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem);

// ---- Device functions ----
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                  size_t* piSize);
GC_API DevClose(DEV_HANDLE hDevice);
GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface);
// Producer addition with a plain symbol name: one GigE Vision action command to
// this device; the scheduled time is sent only when it is not 0.
GC_API DevSendActionCommand(DEV_HANDLE hDevice, uint32_t iDeviceKey, uint32_t iGroupKey, uint32_t iGroupMask,
                            uint64_t iActionTime);

// ---- Data stream functions ----
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                        BUFFER_HANDLE* phBuffer);
// The producer owns this memory, whereas memory passed to DSAnnounceBuffer stays the caller's and
// must remain valid until the buffer is revoked.
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
// iNumToAcquire ends the acquisition after that many buffers; GENTL_INFINITE lets it run until
// DSStopAcquisition.
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize);
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
// A stream that still acquires refuses to close with GC_ERR_RESOURCE_IN_USE;
// its handle stays valid, so that the acquisition can be stopped and the
// stream closed again.
GC_API DSClose(DS_HANDLE hDataStream);
// Hands back the two pointers given at announcement, so that the caller can free its own memory.
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
// Announcing alone does not make a buffer available for filling. It has to be queued here, and
// again after each delivery once the consumer has finished with its data.
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
// A null pChunkData asks for the number of chunks, which sizes the array for the second call.
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                            size_t* piNumChunks);
GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
// iPartIndex counts from 0 and must be below the number that DSGetNumBufferParts gives for the
// same buffer.
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                           BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

// ---- Producer additions (C++ symbols of namespace GenTL) ----

// Sends one FORCEIP command on the interface. MAC in bits 0..47 (first byte in
// bits 40..47); address, mask and gateway with the first octet most significant.
QUARNTL_API GC_ERROR IFForceIp(void* hIface, uint64_t macAddress, uint32_t ipAddress, uint32_t subnetMask,
                               uint32_t defaultGateway);
// Unicast discovery list of the interface. Addresses are added and removed in
// network byte order (as inet_pton gives them); 0xFFFFFFFF removes them all.
QUARNTL_API GC_ERROR IFAddUnicastDiscoveryDevice(void* hIface, uint32_t ipAddress);
QUARNTL_API GC_ERROR IFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ipAddress);
// On entry *count is the capacity of the array; on return the number written.
// Addresses come back with the first octet most significant.
QUARNTL_API GC_ERROR IFGetUnicastDiscoveryDevices(void* hIface, uint32_t* ipAddresses, uint32_t* count);

// Waits until a GVSP leader has arrived since the last wait or reset
// (timeout in milliseconds; GENTL_INFINITE waits without limit). Answers
// GC_ERR_TIMEOUT when none came in time, and GC_ERR_ABORT when a close or
// destruction of the stream ended the wait (DSClose, or DevClose, TLClose or
// GCCloseLib closing its device).
QUARNTL_API GC_ERROR DSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs);
// Forgets a leader that has already arrived, so that the next wait is ended by a new one and not
// by a frame from before the reset.
QUARNTL_API GC_ERROR DSResetWaitForNextLeader(void* hDataStream);
// Resend tuning values kept by the stream for its next acquisition start.
QUARNTL_API GC_ERROR DSSetupResendRetryParams(void* hDataStream, uint64_t resendWindowFrameCount, double frameRate,
                                              const char* serialNumber, const char* firmwareVersion, int32_t width,
                                              int32_t height);

} // namespace GenTL

// DevSendActionCommand is a plain producer function outside the standard set;
// it is reachable with and without the namespace.
using GenTL::DevSendActionCommand;

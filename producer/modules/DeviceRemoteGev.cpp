/*
 * Turns port reads and writes into GVCP register and memory commands sent through the hardware
 * layer, m_hal. ReadPort and WritePort check arguments and access status, then choose the legacy
 * or the standard path by m_endiannessMechanism; the legacy path treats a single 4-byte register
 * specially and hands other sizes on. The constructor reads two device registers that settle the
 * byte order. GetNumPortURLs must run before GetPortURLInfo, because it fills the manifest cache
 * from which the latter answers.
 */
#include "producer/modules/DeviceRemoteGev.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "producer/api/Error.h"
#include "producer/api/GLogger.h"
#include "producer/api/GenTLHandle.h"
#include "producer/api/InfoUtility.h"
#include "producer/gvcp/IHALGev.h"

namespace GenTL {
namespace {

constexpr uint32_t kDeviceModeRegister = 0x0004;
constexpr uint32_t kFirstUrlRegister = 0x0200;
constexpr uint32_t kSecondUrlRegister = 0x0400;
constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;
constexpr uint32_t kStreamPacketSizeRegister = 0x0D04;
constexpr uint32_t kManifestTable = 0x9000;
// Tested against the stream packet size register in the constructor, where it decides the byte
// order reported for the port.
constexpr uint32_t kPixelBigEndian = 0x20000000;
// A multiple of 4, so a transfer that starts on a register boundary also starts its later chunks
// on one.
constexpr size_t kChunk = 536;          // largest READMEM/WRITEMEM payload
constexpr size_t kUrlRead = 536;        // a URL register is 512 bytes; one read takes 536
// Each register in a WRITEREG message takes an address and a value, 8 bytes together, so 67 of
// them fill 536 bytes.
constexpr size_t kWriteRegBlockMax = 67;  // registers in one WRITEREG block

const char kUrlCommandList[] =
    "URL_INFO_CMD must be one of :\n"
    "GenTL::URL_INFO_URL, GenTL::URL_INFO_SCHEMA_VER_MAJOR, GenTL::URL_INFO_SCHEMA_VER_MINOR, \n"
    "GenTL::URL_INFO_FILE_VER_MAJOR, GenTL::URL_INFO_FILE_VER_MINOR, GenTL::URL_INFO_FILE_VER_SUBMINOR, \n"
    "GenTL::URL_INFO_FILE_SHA1_HASH, GenTL::URL_INFO_FILE_REGISTER_ADDRESS, GenTL::URL_INFO_FILE_SIZE, \n"
    "GenTL::URL_INFO_SCHEME, GenTL::URL_INFO_FILENAME, GenTL::URL_INFO_CUSTOM_ID";

// The swap is its own inverse, so the legacy read and write share it.
uint32_t Swapped(uint32_t value)
{
    return __builtin_bswap32(value);
}

// Whether size bytes written at the port address reach the register.
bool Covers(uint64_t address, size_t size, uint32_t registerAddress)
{
    // Cut to 32 bits as the write paths do. The two ranges are half-open and the end is computed
    // in 64 bits, so it can't wrap at the top of the address space. For the register at 0x0938, 8
    // bytes at 0x0934 end at 0x093C and cover it, while 4 bytes there end at 0x0938 and do not.
    const uint32_t start = static_cast<uint32_t>(address);
    return start < registerAddress + sizeof(uint32_t) && registerAddress < uint64_t{start} + size;
}

// Reads one URL register and answers its text (up to the first NUL) with two
// NUL bytes behind it. The text is the camera's; it is not interpreted here.
int32_t ReadPortURL(IHALGev* hal, void* device, uint32_t address, char* buffer, size_t* size)
{
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    // The zero fill and the bounded strnlen keep the length within the array even if the device
    // sends no NUL.
    char text[kUrlRead] = {};
    const int32_t code = hal->ReadMem(device, address, text, sizeof text);
    if (code != 0)
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    const size_t length = strnlen(text, sizeof text);
    // Counts both NUL bytes: a text of 30 characters needs 32 bytes.
    const size_t needed = length + 2;
    // A null buffer is a size query: it succeeds and reports the length needed, though the
    // register has still been read from the device.
    if (buffer == nullptr) {
        *size = needed;
        return 0;
    }
    // *size stays as the caller gave it on this failure; the needed length appears just in the
    // message.
    if (*size < needed) {
        return GENTL_REPLACE(GC_ERR_BUFFER_TOO_SMALL, "*piSize=" + std::to_string(*size) + " < size=" +
                                                          std::to_string(needed) + ". iSize must be >= size");
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    buffer[length + 1] = '\0';
    *size = needed;
    return 0;
}

} // namespace

RemoteDeviceGev::RemoteDeviceGev(IHALGev* hal, void* device, GvcpCapabilities capabilities,
                                 long endianessMechanism, PortInfo portInfo, long accessStatus,
                                 HeartbeatTimeoutGuard* heartbeatTimeout)
    : BaseModule(portInfo), m_device(device), m_hal(hal), m_capabilities(capabilities),
      m_endiannessMechanism(endianessMechanism), m_accessStatus(accessStatus),
      m_heartbeatTimeout(heartbeatTimeout)
{
    // A failed read doesn't stop construction. Zero clears the top bit that BigEndianDevice tests,
    // so legacy register values are then passed on unswapped.
    if (m_hal->ReadReg(m_device, kDeviceModeRegister, m_deviceMode) != 0)
        m_deviceMode = 0;
    m_portInfo.m_module = "Device";
    m_portInfo.m_portName = "Device";
    uint32_t packetSize = 0;
    // This failure is also tolerated: it is recorded and the port is reported as little-endian.
    // The bit sets just the reported byte order; the swap in the legacy path follows m_deviceMode
    // instead.
    if (m_hal->ReadReg(m_device, kStreamPacketSizeRegister, packetSize) != 0) {
        packetSize = 0;
        GENTL_CHAIN(GC_ERR_ERROR, ":IGNORABLE: RemoteDeviceGev endianness bit unable to be read");
    }
    const bool bigEndian = (packetSize & kPixelBigEndian) != 0;
    m_portInfo.m_bigEndian = bigEndian;
    m_portInfo.m_littleEndian = !bigEndian;
}

RemoteDeviceGev::~RemoteDeviceGev() = default;

void RemoteDeviceGev::SetEndianessMechanism(long mechanism)
{
    // Stored unchecked; a value other than 0 or 1 makes later ReadPort and WritePort calls fail
    // with GC_ERR_INVALID_ID.
    m_endiannessMechanism = mechanism;
}

void RemoteDeviceGev::SetAccessStatus(long status)
{
    // Takes effect at the next ReadPort or WritePort, which refuse DEVICE_ACCESS_STATUS_UNKNOWN
    // with GC_ERR_ABORT and do not test for other statuses.
    m_accessStatus = status;
}

int32_t RemoteDeviceGev::ReadPort(uint64_t address, void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    if (m_accessStatus == DEVICE_ACCESS_STATUS_UNKNOWN)
        return RecordReplaceDefault(GC_ERR_ABORT);
    // 0 selects the legacy path, 1 the standard one.
    if (m_endiannessMechanism == 0)
        return ReadPortLegacy(address, buffer, size);
    if (m_endiannessMechanism == 1)
        return ReadPortStandard(address, buffer, size);
    GLogger::Error("RemoteDeviceGev::ReadPort  m_endiannessMechanism is not set to valid value");
    return RecordReplaceDefault(GC_ERR_INVALID_ID);
}

int32_t RemoteDeviceGev::WritePort(uint64_t address, const void* buffer, size_t* size)
{
    if (buffer == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    if (m_accessStatus == DEVICE_ACCESS_STATUS_UNKNOWN)
        return GENTL_REPLACE(GC_ERR_ABORT, "m_accessStatus==DEVICE_ACCESS_STATUS_UNKNOWN");
    // Not between the heartbeat's read of the timeout and its write-back,
    // which would put the value it read over this one; the heartbeat's next
    // pass follows the write and keeps to the new timeout from then on.
    std::unique_lock<std::mutex> timeoutWrite;
    // This comes after the null check because it reads *size. The lock is declared outside the if
    // so that it lasts until the function returns, which is after the write on either path.
    // Without a guard, or for other addresses, it stays empty and holds nothing.
    if (m_heartbeatTimeout != nullptr && Covers(address, *size, kHeartbeatTimeoutRegister))
        timeoutWrite = m_heartbeatTimeout->HoldForWrite();
    if (m_endiannessMechanism == 0)
        return WritePortLegacy(address, buffer, size);
    if (m_endiannessMechanism == 1)
        return WritePortStandard(address, buffer, size);
    GLogger::Error("RemoteDeviceGev::WritePort  m_endiannessMechanism is not set to valid value");
    return GENTL_REPLACE(GC_ERR_INVALID_ID, "m_endiannessMechanism is not set to a valid value");
}

int32_t RemoteDeviceGev::ReadPortStandard(uint64_t address, void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    const uint32_t start = static_cast<uint32_t>(address);
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    // Splits the range into chunks: 1200 bytes go as 536, 536 and 128. Since the test comes last,
    // a *size of 0 still makes one call of length 0. A failure ends the loop with the earlier
    // chunks already in the buffer and *size unchanged.
    do {
        const size_t chunk = std::min(kChunk, *size - done);
        const int32_t code = m_hal->ReadMem(m_device, start + static_cast<uint32_t>(done), bytes + done, chunk);
        if (code != 0)
            return code;
        done += chunk;
    } while (done < *size);
    return 0;
}

int32_t RemoteDeviceGev::WritePortStandard(uint64_t address, const void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    const uint32_t start = static_cast<uint32_t>(address);
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    // Chunked like the read. The chunks are separate commands, so when one fails, those before it
    // have already been written to the device.
    do {
        const size_t chunk = std::min(kChunk, *size - done);
        const int32_t code = m_hal->WriteMem(m_device, start + static_cast<uint32_t>(done), bytes + done, chunk);
        if (code != 0)
            return code;
        done += chunk;
    } while (done < *size);
    return 0;
}

int32_t RemoteDeviceGev::ReadPortLegacy(uint64_t address, void* buffer, size_t* size)
{
    if (buffer == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (size == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    // The swap concerns single registers; a read of another length goes out as memory and its
    // bytes are delivered as they come.
    if (*size != sizeof(uint32_t))
        return ReadPortStandard(address, buffer, size);
    uint32_t value = 0;
    const int32_t code = m_hal->ReadReg(m_device, static_cast<uint32_t>(address), value);
    if (code != 0)
        return code;
    // On a big-endian device 0x12345678 becomes 0x78563412, which a little-endian host stores as
    // the bytes 12 34 56 78.
    if (BigEndianDevice())
        value = Swapped(value);
    std::memcpy(buffer, &value, sizeof value);
    return 0;
}

int32_t RemoteDeviceGev::WritePortLegacy(uint64_t address, const void* buffer, size_t* size)
{
    if (buffer == nullptr || size == nullptr)
        return RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    const uint32_t start = static_cast<uint32_t>(address);
    if (*size == sizeof(uint32_t)) {
        uint32_t value = 0;
        // Copied rather than cast, because the caller's buffer need not be aligned for a uint32_t.
        std::memcpy(&value, buffer, sizeof value);
        return m_hal->WriteReg(m_device, start, BigEndianDevice() ? Swapped(value) : value);
    }
    // WRITEMEM is an optional GVCP capability, so the device's capability bit decides here; a
    // single register went out above without needing it.
    if (m_capabilities.WriteMem())
        return WritePortStandard(address, buffer, size);
    // Without WRITEMEM: whole registers in blocks that fit one WRITEREG
    // message; trailing bytes short of a register are not written.
    const size_t registers = *size / sizeof(uint32_t);
    const char* bytes = static_cast<const char*>(buffer);
    // 600 bytes are 150 registers, sent as blocks of 67, 67 and 16 at byte offsets 0, 268 and 536.
    // Blocks before a failing one stay written.
    for (size_t first = 0; first < registers; first += kWriteRegBlockMax) {
        const size_t count = std::min(kWriteRegBlockMax, registers - first);
        uint32_t words[kWriteRegBlockMax];
        std::memcpy(words, bytes + first * sizeof(uint32_t), count * sizeof(uint32_t));
        const int32_t code =
            m_hal->WriteRegBlock(m_device, start + static_cast<uint32_t>(first * sizeof(uint32_t)), words, count);
        if (code != 0)
            return code;
    }
    return 0;
}

int32_t RemoteDeviceGev::GetPortURL(char* buffer, size_t* size) const
{
    const int32_t first = ReadPortURL(m_hal, m_device, kFirstUrlRegister, buffer, size);
    if (first == 0)
        return 0;
    // These two errors lie with the caller's arguments and would not be cured by the second URL,
    // so they are returned at once. Other failures fall through to the second register. An empty
    // first URL counts as success and does not fall through.
    if (first == GC_ERR_BUFFER_TOO_SMALL || first == GC_ERR_INVALID_PARAMETER)
        return GENTL_CHAIN(first, Error::DefaultMessageOf(first));
    const int32_t second = ReadPortURL(m_hal, m_device, kSecondUrlRegister, buffer, size);
    if (second != 0)
        return GENTL_CHAIN(second, Error::DefaultMessageOf(second));
    return 0;
}

int32_t RemoteDeviceGev::GetNumPortURLs(uint32_t* count)
{
    if (count == nullptr)
        return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    // Without the capability the table is not read; the cached header stays zero and
    // GetPortURLInfo rejects every index.
    if (!m_capabilities.ManifestTable()) {
        *count = 0;
        return 0;
    }
    // The two header words come first, since the entry count sits in the top 6 bits of word 0.
    // That limits it to 63, and 2 + 63 * 2 = 128 words is exactly the size of m_manifest.
    int32_t code = m_hal->ReadRegBlock(m_device, kManifestTable, m_manifest.data(), 2);
    if (code != 0) {
        // Sets the cached count to 0, so entries from an earlier call are no longer offered.
        m_manifest[0] = 0;
        return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
    }
    const int32_t entries = ManifestEntryCount();
    for (int32_t i = 0; i < entries; ++i) {
        // Entries are 8 bytes each behind the 8-byte header: entry 0 is at 0x9008 and lands in
        // words 2 and 3, entry 1 at 0x9010 in words 4 and 5.
        code = m_hal->ReadRegBlock(m_device, kManifestTable + 8 + 8 * static_cast<uint32_t>(i),
                                   &m_manifest[2 + 2 * static_cast<size_t>(i)], 2);
        if (code != 0) {
            // Only the entries read so far are offered.
            m_manifest[0] = static_cast<uint32_t>(i) << 26;
            return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
        }
    }
    *count = static_cast<uint32_t>(entries);
    return 0;
}

int32_t RemoteDeviceGev::GetPortURLInfo(uint32_t index, int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    // The bound comes from the cache, so until GetNumPortURLs has succeeded in reading the header
    // the count is 0 and no index is accepted.
    if (index >= static_cast<uint32_t>(ManifestEntryCount()))
        return GENTL_CHAIN(GC_ERR_INVALID_INDEX, Error::DefaultMessageOf(GC_ERR_INVALID_INDEX));
    const uint32_t word0 = m_manifest[2 + 2 * index];
    const uint32_t urlAddress = m_manifest[3 + 2 * index];
    // Word 0 packs five 6-bit version numbers. 0x04200104 gives file version 1.2.0 (shifts 26, 20,
    // 14) and schema version 1.1 (shifts 8, 2).
    auto field = [word0](int shift) { return static_cast<int32_t>((word0 >> shift) & 0x3F); };
    InfoUtility info;
    switch (cmd) {
    case URL_INFO_URL: {
        // Checked before the device is read, because this case sets *type itself, and just after
        // the URL was delivered. A null buffer asks for the length, as in ReadPortURL.
        if (type == nullptr)
            return GENTL_REPLACE(GC_ERR_INVALID_PARAMETER, "piType==nullptr");
        const int32_t code = ReadPortURL(m_hal, m_device, urlAddress, static_cast<char*>(buffer), size);
        if (code != 0)
            return GENTL_CHAIN(code, Error::DefaultMessageOf(code));
        *type = INFO_DATATYPE_STRING;
        return 0;
    }
    case URL_INFO_SCHEMA_VER_MAJOR: return info.SetInfo(field(8), type, buffer, size, false);
    case URL_INFO_SCHEMA_VER_MINOR: return info.SetInfo(field(2), type, buffer, size, false);
    case URL_INFO_FILE_VER_MAJOR: return info.SetInfo(field(26), type, buffer, size, false);
    case URL_INFO_FILE_VER_MINOR: return info.SetInfo(field(20), type, buffer, size, false);
    case URL_INFO_FILE_VER_SUBMINOR: return info.SetInfo(field(14), type, buffer, size, false);
    case URL_INFO_FILE_SHA1_HASH:
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "URL_INFO_CMD URL_INFO_FILE_SHA1_HASH is not implemented");
    case URL_INFO_FILE_REGISTER_ADDRESS: return info.SetInfo(uint64_t{urlAddress}, type, buffer, size, false);
    case URL_INFO_FILE_SIZE:
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "URL_INFO_CMD URL_INFO_FILE_SIZE is not implemented");
    case URL_INFO_SCHEME: return info.SetInfo(int32_t{URL_SCHEME_LOCAL}, type, buffer, size, false);
    case URL_INFO_FILENAME:
        return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, "URL_INFO_CMD URL_INFO_FILENAME is not implemented");
    default: return GENTL_REPLACE(GC_ERR_INVALID_INDEX, kUrlCommandList);
    }
}

int32_t RemoteDeviceGev::GetPortInfo(int32_t cmd, int32_t* type, void* buffer, size_t* size)
{
    return BaseModule::GetPortInfo(cmd, type, buffer, size);
}

int32_t RemoteDeviceGev::RegisterEvent(int32_t, void**)
{
    // Both event calls fail without touching their arguments, so *phEvent is not set.
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, Error::DefaultMessageOf(GC_ERR_NOT_AVAILABLE));
}

int32_t RemoteDeviceGev::UnregisterEvent(int32_t)
{
    return GENTL_REPLACE(GC_ERR_NOT_AVAILABLE, Error::DefaultMessageOf(GC_ERR_NOT_AVAILABLE));
}

int32_t RemoteDeviceGev::ReadPortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    // Stacked access is refused as a whole: no entry is processed and the count is left alone.
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

int32_t RemoteDeviceGev::WritePortStacked(S_PORT_REGISTER_STACK_ENTRY*, size_t*)
{
    return GENTL_REPLACE(GC_ERR_NOT_IMPLEMENTED, Error::DefaultMessageOf(GC_ERR_NOT_IMPLEMENTED));
}

} // namespace GenTL

/*
 * Turns register reads and writes into info queries and stores on a DataStream. Getters fetch a
 * value and widen short integers to the 8-byte register, and a few answer constants or a document
 * without asking the stream. Nearly every setter first asks the stream whether it is grabbing and
 * refuses if so, then passes the caller's bytes on with a fixed data type. The frame generator
 * setters do more, because preset, accumulation time and frame rate depend on each other and have
 * to be stored in a set order.
 */
#include "producer/stream/StreamRegImpl.h"

#include <cmath>
#include <cstring>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/stream/DataStream.h"
#include "producer/stream/DataStreamGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

// In this preset the accumulation time follows the frame rate.
constexpr uint32_t kPresetAuto = 0;
// Marks a hand-set accumulation time. It equals kLongestAccumulationUs, so writing 100000000 to
// the preset register selects Custom and is not taken as a time.
constexpr uint32_t kPresetCustom = 100000000;
// Upper limit for times derived from a rate, in microseconds; 100 seconds.
constexpr uint32_t kLongestAccumulationUs = 100000000;
// Matches the length of 8 that the register table gives its integer registers.
constexpr size_t kRegisterWidth = 8;

// The string from loc::al is a temporary that lives until the end of this statement, so its
// c_str() is valid for the duration of the Error call.
void LogFailure(const char* text, int32_t code)
{
    GLogger::Error(loc::al(text).c_str(), code);
}

// Accumulation time that matches a frame rate: 1000000 / fps, truncated; a
// rate of 0 (or one too small to give a representable time) gives the longest.
uint32_t AccumulationForRate(double fps)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative rates.
    if (!(fps > 0.0)) {
        return kLongestAccumulationUs;
    }
    // For example 30 fps gives 33333.33, cut to 33333. Rates above 1000000 give 0.
    const double microseconds = std::trunc(1000000.0 / fps);
    // The limit is applied before the cast, because converting a double that does not fit uint32_t
    // is undefined. A rate of 0.005 gives 200000000 and is cut to 100000000.
    return microseconds >= kLongestAccumulationUs ? kLongestAccumulationUs
                                                   : static_cast<uint32_t>(microseconds);
}

// Widens a 1- or 4-byte answer in place to the whole 8-byte register.
void WidenToRegister(int32_t type, uint8_t* bytes, size_t written)
{
    // The last byte written holds the sign in little-endian order. An INT32 of -2 is FE FF FF FF,
    // so four FF bytes follow and the 8-byte value is still -2; a UINT32 with the same bytes gets
    // zeros and stays positive.
    const bool negative = type == INFO_DATATYPE_INT32 && (bytes[written - 1] & 0x80) != 0;
    // The buffer must have room for 8 bytes, and written must lie between 1 and 8; callers check
    // the room beforehand.
    std::memset(bytes + written, negative ? 0xFF : 0x00, kRegisterWidth - written);
}

} // namespace

// The accessors use this pointer without a null check, so the stream must be valid whenever they
// are called.
StreamRegImpl::StreamRegImpl(DataStream* stream) : m_pStream(stream) {}

// Common path of the plain getters. Types other than the three short integers pass through as the
// stream wrote them.
int32_t StreamRegImpl::ReadInfo(int32_t command, void* buffer, size_t* size)
{
    // Saved first because GetInfo may overwrite *size with the answer's length, and the room in
    // the buffer is needed afterwards.
    const size_t offered = *size;
    int32_t type = 0;
    const int32_t result = m_pStream->GetInfo(command, &type, buffer, size);
    const bool integer = type == INFO_DATATYPE_BOOL8 || type == INFO_DATATYPE_UINT32 ||
                         type == INFO_DATATYPE_INT32;
    // Widens only if the caller offered a full register. A caller with a 4-byte buffer gets the
    // 4-byte value unwidened, so nothing is written past its end. The test for a positive size
    // protects the look at the last byte.
    if (result == GC_ERR_SUCCESS && integer && offered >= kRegisterWidth && *size < kRegisterWidth &&
        *size > 0) {
        WidenToRegister(type, static_cast<uint8_t*>(buffer), *size);
        *size = kRegisterWidth;
    }
    return result;
}

// Gate for the setters: success means the stream is idle, and any other code must be returned
// without storing. A failed query also blocks the write, but its code is passed on without the
// refusal text.
int32_t StreamRegImpl::RefuseWhileGrabbing(const char* refusalText)
{
    // Asks the stream directly, not through ReadInfo, since the flag is a single byte and needs no
    // widening.
    bool8_t grabbing = 0;
    size_t size = sizeof grabbing;
    int32_t type = 0;
    const int32_t read = m_pStream->GetInfo(STREAM_INFO_IS_GRABBING, &type, &grabbing, &size);
    if (read != GC_ERR_SUCCESS) {
        return read;
    }
    if (grabbing != 0) {
        LogFailure(refusalText, GC_ERR_RESOURCE_IN_USE);
        return GC_ERR_RESOURCE_IN_USE;
    }
    return GC_ERR_SUCCESS;
}

// Has no grabbing check of its own; a caller that needs one must make it first.
int32_t StreamRegImpl::StoreInfo(int32_t command, int32_t type, const void* buffer, size_t size)
{
    return m_pStream->SetInfo(command, type, buffer, size);
}

// Takes the refusal text from the caller so the log names the register that was refused.
int32_t StreamRegImpl::GuardedStore(const char* refusalText, int32_t command, int32_t type,
                                    const void* buffer, const size_t* size)
{
    const int32_t refused = RefuseWhileGrabbing(refusalText);
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    return StoreInfo(command, type, buffer, *size);
}

// Fetches the value at its own 4-byte width. Check the returned code before relying on value.
int32_t StreamRegImpl::ReadUint32Info(int32_t command, uint32_t& value)
{
    size_t size = sizeof value;
    int32_t type = 0;
    return m_pStream->GetInfo(command, &type, &value, &size);
}

// Writes the time alone and leaves the preset as it is, so callers keep the two in step.
int32_t StreamRegImpl::StoreAccumulationTime(uint32_t microseconds)
{
    return StoreInfo(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, &microseconds,
                     sizeof microseconds);
}

// Writes the preset alone, without recalculating the accumulation time.
int32_t StreamRegImpl::StorePreset(uint32_t microseconds)
{
    return StoreInfo(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, INFO_DATATYPE_UINT32,
                     &microseconds, sizeof microseconds);
}

// ---- getters ----

#define QUARN_INFO_GETTER(Accessor, command)                             \
    int32_t StreamRegImpl::Accessor(void* buffer, size_t* size)          \
    {                                                                    \
        return ReadInfo((command), buffer, size);                        \
    }

// These differ only in the command they ask for, so size handling and widening are the same for
// all of them and belong in ReadInfo. The lost frame register reports the stream's underrun count.
QUARN_INFO_GETTER(GetStreamID, STREAM_INFO_ID)
QUARN_INFO_GETTER(GetStreamAnnouncedBufferCount_Reg, STREAM_INFO_NUM_ANNOUNCED)
QUARN_INFO_GETTER(GetStreamBufferHandlingMode_Reg, STREAM_INFO_BUFFER_HANDLING_MODE)
QUARN_INFO_GETTER(GetStreamAnnounceBufferMinimum_Reg, STREAM_INFO_BUF_ANNOUNCE_MIN)
QUARN_INFO_GETTER(GetStreamDeliveredFrameCount_Reg, STREAM_INFO_NUM_DELIVERED)
QUARN_INFO_GETTER(GetStreamLostFrameCount_Reg, STREAM_INFO_NUM_UNDERRUN)
QUARN_INFO_GETTER(GetStreamInputBufferCount_Reg, STREAM_INFO_NUM_QUEUED)
QUARN_INFO_GETTER(GetStreamOutputBufferCount_Reg, STREAM_INFO_NUM_AWAIT_DELIVERY)
QUARN_INFO_GETTER(GetStreamStartedFrameCount_Reg, STREAM_INFO_NUM_STARTED)
QUARN_INFO_GETTER(GetPayloadSize_Reg, STREAM_INFO_PAYLOAD_SIZE)
QUARN_INFO_GETTER(GetStreamIsGrabbing_Reg, STREAM_INFO_IS_GRABBING)
QUARN_INFO_GETTER(GetStreamChunkCountMaximum_Reg, STREAM_INFO_NUM_CHUNKS_MAX)
QUARN_INFO_GETTER(GetStreamBufferAlignment_Reg, STREAM_INFO_BUF_ALIGNMENT)
QUARN_INFO_GETTER(GetStreamMissedImageCount_Reg, STREAM_INFO_MISSED_IMAGE_COUNT)
QUARN_INFO_GETTER(GetStreamMissedPacketCount_Reg, STREAM_INFO_MISSED_PACKET_COUNT)
QUARN_INFO_GETTER(GetStreamCumulativeMissedImageCount_Reg, STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT)
QUARN_INFO_GETTER(GetStreamCumulativeIncompleteImageCount_Reg, STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT)
QUARN_INFO_GETTER(GetStreamPacketResendEnable_Reg, STREAM_INFO_PACKET_RESEND_ENABLE)
QUARN_INFO_GETTER(GetStreamAutoNegotiatePacketSize_Reg, STREAM_INFO_AUTO_PACKET_SIZE_ENABLE)
QUARN_INFO_GETTER(GetStreamMaxNumResendRequestsPerImage_Reg, STREAM_INFO_MAX_RESEND_REQUESTS)
QUARN_INFO_GETTER(GetStreamMulticastEnable_Reg, STREAM_INFO_MULTICAST_ENABLE)
QUARN_INFO_GETTER(GetStreamEvsOutputFormat_Reg, STREAM_INFO_EVS_OUTPUT_FORMAT)
QUARN_INFO_GETTER(GetStreamEvsEventBufferPoolSize_Reg, STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE)
QUARN_INFO_GETTER(GetStreamEvsBitDepth_Reg, STREAM_INFO_EVS_BIT_DEPTH)
QUARN_INFO_GETTER(GetStreamEvsColorTheme_Reg, STREAM_INFO_EVS_COLOR_THEME)
QUARN_INFO_GETTER(GetStreamFrameGeneratorAccumTimePreset_Reg, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET)
QUARN_INFO_GETTER(GetStreamFrameGeneratorAccumTime_Reg, STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME)
QUARN_INFO_GETTER(GetStreamFrameGeneratorFPS_Reg, STREAM_INFO_FRAME_GENERATOR_FPS)
QUARN_INFO_GETTER(GetStreamEvsEventRate_Reg, STREAM_INFO_EVS_EVENT_RATE)
QUARN_INFO_GETTER(GetStreamEvsGvspFrameRate_Reg, STREAM_INFO_EVS_GVSP_FRAME_RATE)
QUARN_INFO_GETTER(GetStreamEvsLinkThroughput_Reg, STREAM_INFO_EVS_LINK_THROUGHPUT)
QUARN_INFO_GETTER(GetStreamMultipartNumParts_Reg, STREAM_INFO_MULTIPART_NUM_PARTS)
#undef QUARN_INFO_GETTER

int32_t StreamRegImpl::GetStreamType_Reg(void* buffer, size_t* size)
{
    // The constant is passed as int64_t, already the width of a register, so no widening step
    // follows.
    int32_t type = 0;
    return m_info.SetInfo(static_cast<int64_t>(0), &type, buffer, size, false);
}

// Answers a constant with the same widening as ReadInfo, but without asking the stream.
int32_t StreamRegImpl::AnswerGate(int32_t value, void* buffer, size_t* size)
{
    int32_t type = 0;
    // Kept because SetInfo receives the same size pointer and may change it.
    const size_t offered = *size;
    const int32_t result = m_info.SetInfo(value, &type, buffer, size, false);
    if (result == GC_ERR_SUCCESS && offered >= kRegisterWidth) {
        WidenToRegister(type, static_cast<uint8_t*>(buffer), *size);
        *size = kRegisterWidth;
    }
    return result;
}

int32_t StreamRegImpl::GetEvsFeatures_Implemented_Reg(void* buffer, size_t* size)
{
    // Fixed at 1, whatever state the stream is in.
    return AnswerGate(1, buffer, size);
}

int32_t StreamRegImpl::GetMultipartFeatures_Implemented_Reg(void* buffer, size_t* size)
{
    // Fixed at 0, yet the part count accessors still forward to the stream.
    return AnswerGate(0, buffer, size);
}

int32_t StreamRegImpl::GetLocalTLXML_Reg(void* buffer, size_t* size)
{
    const std::string& document = StreamDescriptionDocument();
    // A buffer of exactly the document's size is enough. On refusal nothing is copied and *size
    // keeps the caller's value; the needed size appears only in the error text.
    if (*size < document.size()) {
        return RecordReplace(GC_ERR_BUFFER_TOO_SMALL,
                             OperationText(__func__, __LINE__,
                                           "*piSize=" + std::to_string(*size) + " < size=" +
                                               std::to_string(document.size()) +
                                               ". iSize must be >= len"));
    }
    // Copies size() bytes, so no terminating null is added and the reader must go by *size.
    std::memcpy(buffer, document.data(), document.size());
    *size = document.size();
    return GC_ERR_SUCCESS;
}

// ---- plain setters ----

#define QUARN_GUARDED_SETTER(Accessor, command, type, text)                       \
    int32_t StreamRegImpl::Accessor(const void* buffer, size_t* size)            \
    {                                                                             \
        return GuardedStore((text), (command), (type), buffer, size);             \
    }

// Each of these fixes the data type for its command, while the bytes and their count come from the
// caller unchanged. None of them writes back to *size.
QUARN_GUARDED_SETTER(SetStreamBufferHandlingMode_Reg, STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64,
                     "StreamRegImpl::SetStreamBufferHandlingMode_Reg failed, unable to set buffer "
                     "handling mode while streaming")
QUARN_GUARDED_SETTER(SetStreamPacketResendEnable_Reg, STREAM_INFO_PACKET_RESEND_ENABLE, INFO_DATATYPE_BOOL8,
                     "StreamRegImpl::SetStreamPacketResendEnable_Reg failed, unable to modify packet "
                     "resend control while streaming")
QUARN_GUARDED_SETTER(SetStreamAutoNegotiatePacketSize_Reg, STREAM_INFO_AUTO_PACKET_SIZE_ENABLE,
                     INFO_DATATYPE_BOOL8,
                     "StreamRegImpl::SetAutoNegotiatePacketSize_Reg failed, unable to modify auto "
                     "packet size control while streaming")
QUARN_GUARDED_SETTER(SetStreamMaxNumResendRequestsPerImage_Reg, STREAM_INFO_MAX_RESEND_REQUESTS,
                     INFO_DATATYPE_UINT32,
                     "StreamRegImpl::SetStreamMaxNumResendRequestsPerImage_Reg failed, unable to modify "
                     "maximum number of resend requests per image while streaming")
QUARN_GUARDED_SETTER(SetStreamEvsOutputFormat_Reg, STREAM_INFO_EVS_OUTPUT_FORMAT, INFO_DATATYPE_INT64,
                     "StreamRegImpl::SetStreamEvsOutputFormat_Reg failed, unable to modify Event Frame "
                     "output format while streaming")
QUARN_GUARDED_SETTER(SetStreamEvsEventBufferPoolSize_Reg, STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE,
                     INFO_DATATYPE_UINT64,
                     "StreamRegImpl::SetStreamEvsEventBufferPoolSize_Reg failed, unable to modify event "
                     "buffer pool size while streaming")
QUARN_GUARDED_SETTER(SetStreamEvsBitDepth_Reg, STREAM_INFO_EVS_BIT_DEPTH, INFO_DATATYPE_INT64,
                     "StreamRegImpl::SetStreamEvsBitDepth_Reg failed, unable to modify CDFrame output bit "
                     "depth while streaming")
QUARN_GUARDED_SETTER(SetStreamEvsColorTheme_Reg, STREAM_INFO_EVS_COLOR_THEME, INFO_DATATYPE_INT64,
                     "StreamRegImpl::SetStreamEvsColorTheme_Reg failed, unable to modify CD Frame color "
                     "theme while streaming")
QUARN_GUARDED_SETTER(SetStreamMultipartNumParts_Reg, STREAM_INFO_MULTIPART_NUM_PARTS, INFO_DATATYPE_UINT64,
                     "StreamRegImpl::SetStreamMultipartNumParts_Reg failed, unable to modify number of "
                     "parts while streaming")
#undef QUARN_GUARDED_SETTER

int32_t StreamRegImpl::SetStreamMulticastEnable_Reg(const void* buffer, size_t* size)
{
    // Stores without asking whether the stream is grabbing, unlike the other setters, so the
    // stream itself decides about a change during acquisition.
    return StoreInfo(STREAM_INFO_MULTICAST_ENABLE, INFO_DATATYPE_BOOL8, buffer, *size);
}

// ---- frame generator ----

int32_t StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg(const void* buffer, size_t* size)
{
    // Checked before the value is looked at, so a write while grabbing is refused even if its
    // buffer is too short.
    const int32_t refused = RefuseWhileGrabbing(
        "StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed, unable to modify "
        "accumulation time while streaming");
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    // Protects the 4-byte copy below; extra bytes are allowed and do not affect the decoded
    // preset.
    if (*size < sizeof(uint32_t)) {
        return RecordReplaceDefault(GC_ERR_INVALID_BUFFER);
    }
    uint32_t preset = 0;
    // Copied because the caller's buffer need not be aligned for a uint32_t.
    std::memcpy(&preset, buffer, sizeof preset);
    // Any other number is itself a time in microseconds: writing 20000 stores 20000 as the
    // accumulation time and then as the preset.
    if (preset != kPresetAuto && preset != kPresetCustom) {
        // The time goes first, so if the stream rejects it the old preset stays in place.
        const int32_t stored =
            StoreInfo(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, buffer, *size);
        if (stored != GC_ERR_SUCCESS) {
            LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed to set "
                       "custom field value",
                       stored);
            return stored;
        }
        return StorePreset(preset);
    }
    // Only kPresetAuto and kPresetCustom get this far, which lets SelectPreset treat whatever is
    // not Auto as Custom.
    return SelectPreset(preset);
}

// The Auto and Custom presets.
int32_t StreamRegImpl::SelectPreset(uint32_t preset)
{
    if (preset == kPresetAuto) {
        // The rate is read before anything is stored, so a failed read leaves preset and time as
        // they were.
        double fps = 0.0;
        size_t size = sizeof fps;
        int32_t type = 0;
        const int32_t read = m_pStream->GetInfo(STREAM_INFO_FRAME_GENERATOR_FPS, &type, &fps, &size);
        if (read != GC_ERR_SUCCESS) {
            LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed to get "
                       "generator FPS",
                       read);
            return read;
        }
        const int32_t stored = StorePreset(kPresetAuto);
        if (stored != GC_ERR_SUCCESS) {
            LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed to custom field",
                       stored);
            return stored;
        }
        // Brings the time in line with the current rate; at 50 fps it becomes 20000.
        StoreAccumulationTime(AccumulationForRate(fps));
        return GC_ERR_SUCCESS;
    }
    // Must be read before Custom is stored, which overwrites it.
    uint32_t previous = 0;
    const int32_t read = ReadUint32Info(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, previous);
    if (read != GC_ERR_SUCCESS) {
        LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed to get current "
                   "preset value",
                   read);
        // A failed read is logged but does not stop the switch to Custom; the time then becomes 0.
        previous = 0;
    }
    const int32_t stored = StorePreset(kPresetCustom);
    if (stored != GC_ERR_SUCCESS) {
        LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed to set preset "
                   "value to custom",
                   stored);
        return stored;
    }
    // Carries the old preset over as the starting time: with preset 20000, selecting Custom leaves
    // 20000 as the accumulation time.
    return StoreAccumulationTime(previous);
}

int32_t StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg(const void* buffer, size_t* size)
{
    // The preset setter called below checks again, but checking here makes the log name this
    // register.
    const int32_t refused = RefuseWhileGrabbing(
        "StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed, unable to modify CD Frame "
        "accumulation time while streaming");
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    // A time written by hand belongs to the Custom preset, so that is selected first, through the
    // same setter a client would use.
    const uint32_t custom = kPresetCustom;
    size_t customSize = sizeof custom;
    const int32_t selected = SetStreamFrameGeneratorAccumTimePreset_Reg(&custom, &customSize);
    if (selected != GC_ERR_SUCCESS) {
        LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed to set preset value to "
                   "custom",
                   selected);
        return selected;
    }
    // Must come last, because selecting Custom has just stored the old preset as the time and this
    // replaces it. If this store fails, the preset remains Custom.
    return StoreInfo(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME, INFO_DATATYPE_UINT32, buffer, *size);
}

int32_t StreamRegImpl::SetStreamFrameGeneratorFPS_Reg(const void* buffer, size_t* size)
{
    const int32_t refused = RefuseWhileGrabbing(
        "StreamRegImpl::SetStreamFrameGeneratorFPS_Reg failed, unable to modify CD Frame frame rate "
        "while streaming");
    if (refused != GC_ERR_SUCCESS) {
        return refused;
    }
    // The preset decides whether the accumulation time has to follow the new rate.
    uint32_t preset = 0;
    const int32_t read = ReadUint32Info(STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET, preset);
    if (read != GC_ERR_SUCCESS) {
        LogFailure("StreamRegImpl::SetStreamFrameGeneratorFPS_Reg failed to get preset value", read);
        return read;
    }
    // With Custom or a fixed preset the time is left alone and only the rate is stored.
    if (preset == kPresetAuto) {
        // Needed only here, where the rate is decoded; otherwise the bytes go to the stream as
        // they came.
        if (*size < sizeof(double)) {
            return RecordReplaceDefault(GC_ERR_INVALID_BUFFER);
        }
        double fps = 0.0;
        std::memcpy(&fps, buffer, sizeof fps);
        // Stored before the rate, so a failure here keeps the old rate. For 25 fps the time
        // becomes 40000.
        const int32_t stored = StoreAccumulationTime(AccumulationForRate(fps));
        if (stored != GC_ERR_SUCCESS) {
            LogFailure("StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed to set custom field",
                       stored);
            return stored;
        }
    }
    // If this fails in Auto, the accumulation time has already moved to the new rate.
    return StoreInfo(STREAM_INFO_FRAME_GENERATOR_FPS, INFO_DATATYPE_FLOAT64, buffer, *size);
}

} // namespace GenTL

#pragma once
// The part that every buffer object of the SDK shares (a virtual base of Image,
// ChunkData and CompressedImage): one producer buffer that a stream delivered,
// or a detached buffer that the image factory made or that a copy holds.
//
// A delivered buffer asks the producer for each value on first use
// (DSGetBufferInfo) and keeps the answer in a value cell; the data stays in
// producer memory. A detached buffer has no stream and no handle: every value
// is set when it is made. An object is used by one thread at a time.
//
// A buffer that a device delivered records its stream's delivery session.
// Every read that asks the producer or reads the buffer's memory holds the
// session while it runs (HoldDelivery): a value's first fetch, GetData, the
// chunk access, VerifyCRC, and the image operations given the object
// (HoldDelivered), so that the stop of the stream waits for them before it
// frees the buffer. Once the stop has begun to end the session they are
// refused; the values fetched before still answer.
//
// Buffer never frees the data: the producer owns a delivered buffer's memory,
// ImageFactory frees the array of a detached object that is not shallow.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Quarn/IBuffer.h"
#include "sdk/buffer/StreamDelivery.h"
#include "sdk/runtime/GenTLError.h"
#include "sdk/runtime/TLDataStream.h"

// The eleven value operations of IBuffer answered by one part of the object.
// The buffer classes override every IBuffer operation, so that each interface
// view of an object (its Buffer part, IImage, IChunkData, ICompressedImage)
// reaches the same answers; the calls are direct, not through the virtual table.
#define QUARN_BUFFER_VALUES_FROM(Part)                                        \
    uint8_t* GetData() override { return Part::GetData(); }                   \
    size_t GetSizeFilled() override { return Part::GetSizeFilled(); }         \
    size_t GetPayloadSize() override { return Part::GetPayloadSize(); }       \
    size_t GetSizeOfBuffer() override { return Part::GetSizeOfBuffer(); }     \
    uint64_t GetFrameId() override { return Part::GetFrameId(); }             \
    uint64_t GetPayloadType() override { return Part::GetPayloadType(); }     \
    bool HasImageData() override { return Part::HasImageData(); }             \
    bool HasChunkData() override { return Part::HasChunkData(); }             \
    bool IsCompressedImage() override { return Part::IsCompressedImage(); }   \
    bool IsIncomplete() override { return Part::IsIncomplete(); }             \
    bool DataLargerThanBuffer() override { return Part::DataLargerThanBuffer(); }

namespace Quarn {

// One value a buffer object reports: unknown until first asked or set, then
// kept for the life of the object (a later Set replaces it).
template <class T>
class ValueCell {
public:
    bool IsSet() const { return m_value != nullptr; }
    void Set(T value) { m_value = std::make_unique<T>(value); }

    // The kept value, or what fetch() answers, which is kept only when fetch returns.
    template <class Fetch>
    T Get(Fetch&& fetch)
    {
        if (!m_value)
            m_value = std::make_unique<T>(fetch());
        return *m_value;
    }

private:
    std::unique_ptr<T> m_value;
};

// One DSGetBufferInfo query of a value of type T (a data pointer, an unsigned
// 64-bit value, a flag or a signed 32-bit value). Throws when the stream or the
// handle is null and when the producer refuses.
template <class T>
T GetInfo(TLDataStream* pDataStream, void* hBuffer, int command)
{
    static constexpr char kHeaderFile[] = "Buffer.h";
    if (pDataStream == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "DataStream is null", kHeaderFile, "GetInfo", __LINE__);
    if (hBuffer == nullptr)
        ThrowError(ExceptionClass::InvalidArgument, "Buffer is null", kHeaderFile, "GetInfo", __LINE__);
    T value{};
    size_t size = sizeof value;
    int32_t type = 0;
    const int32_t code = pDataStream->GetBufferInfo(hBuffer, command, &type, &value, &size);
    if (code != 0)
        ThrowGenTLError(code, "Unable to get buffer information", kHeaderFile, "GetInfo", "DSGetBufferInfo", __LINE__);
    return value;
}

class Buffer : public IBuffer {
public:
    ~Buffer() override;

    uint8_t* GetData() override;
    size_t GetSizeFilled() override;
    size_t GetPayloadSize() override;
    size_t GetSizeOfBuffer() override;
    uint64_t GetFrameId() override;
    uint64_t GetPayloadType() override;
    bool HasImageData() override;
    bool HasChunkData() override;
    bool IsCompressedImage() override;
    IImage* AsImage() override;
    IChunkData* AsChunkData() override;
    ICompressedImage* AsCompressedImage() override;
    bool IsIncomplete() override;
    bool DataLargerThanBuffer() override;
    bool VerifyCRC() override;
    // The GenTL buffer handle; null for a detached buffer.
    virtual void* GetBufferHandle();

    // What the image factory sets in the objects it makes.
    struct Values {
        size_t sizeFilled = 0;
        size_t payloadSize = 0;
        size_t sizeOfBuffer = 0;
        bool hasChunkData = false;
        uint64_t payloadType = 0;
        bool isIncomplete = false;
        uint64_t frameId = 0;
        bool hasImageData = false;
        bool dataLargerThanBuffer = false;
    };
    // Sets the data and every value of a detached buffer; shallow data stays the caller's.
    void SetDetached(uint8_t* data, const Values& values, bool shallow);
    void SetFrameId(uint64_t frameId) { m_pFrameId.Set(frameId); }
    // Null for a detached buffer.
    TLDataStream* GetDataStream() const { return m_pDataStream; }
    // While the hold lives, the stop of the buffer's stream waits before it
    // frees the buffer. Refused with GC_ERR_INVALID_HANDLE, naming `function`,
    // once that stop has begun to end the buffer's delivery session; an empty
    // hold for a buffer that no device delivered.
    StreamDelivery::Hold HoldDelivery(const char* function);
    // Records the stream's current delivery session as the buffer's own.
    void SetDelivery(std::shared_ptr<StreamDelivery> delivery);
    // The delivery session the device delivered the buffer in.
    uint64_t GetDeliverySession() const { return m_deliverySession; }
    bool IsShallow() const { return m_shallow; }

protected:
    // A detached buffer without values.
    Buffer() = default;
    // A delivered buffer; nothing is asked of the producer here.
    Buffer(TLDataStream* pDataStream, void* hBuffer) : m_pDataStream(pDataStream), m_hBuffer(hBuffer) {}
    // A detached copy: every value of the source and its own array holding the
    // source's whole buffer, filled or not.
    explicit Buffer(Buffer* source);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Frees the array that the copy constructor made: for a copy whose own part
    // failed after the Buffer part was built.
    void DiscardCopiedData();

    // The delivery of the buffer's stream; null for a buffer that no device delivered.
    StreamDelivery* Delivery() const { return m_delivery.get(); }

    // The cell's value, asked of the producer with the command on first use
    // while the delivery is held; a refusal names `function`.
    template <class T>
    T Cached(ValueCell<T>& cell, int command, const char* function)
    {
        return cell.Get([&] {
            const StreamDelivery::Hold hold = HoldDelivery(function);
            return GetInfo<T>(m_pDataStream, m_hBuffer, command);
        });
    }

private:
    TLDataStream* const m_pDataStream = nullptr;
    void* const m_hBuffer = nullptr;
    uint8_t* m_pData = nullptr;
    ValueCell<size_t> m_pSizeFilled;
    ValueCell<size_t> m_pPayloadSize;
    ValueCell<size_t> m_pSizeOfBuffer;
    ValueCell<bool> m_pHasChunkData;
    ValueCell<uint64_t> m_pPayloadType;
    ValueCell<bool> m_pIsIncomplete;
    ValueCell<uint64_t> m_pFrameId;
    ValueCell<bool> m_pHasImageData;
    ValueCell<bool> m_pDataLargerThanBuffer;
    bool m_shallow = false;
    std::shared_ptr<StreamDelivery> m_delivery;
    uint64_t m_deliverySession = 0;
};

// HoldDelivery of the object's Buffer part, for an operation that reads the
// object's values or data; an empty hold for an object that the library did
// not make.
StreamDelivery::Hold HoldDelivered(IBuffer* object, const char* function);

} // namespace Quarn

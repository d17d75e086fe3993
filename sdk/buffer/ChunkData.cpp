/*
 * Connects a chunk node map to the bytes of one buffer and looks up chunk nodes in it. GetChunk
 * holds the delivery session and calls FindChunk, which attaches the adapter on first use;
 * ExpectedCRC takes the same path but relies on its caller's hold. An attached adapter is enlisted
 * with the delivery and withdrawn again by the destructor, so both sides share the ChunkAccess.
 */
#include "sdk/buffer/ChunkData.h"

#include <string_view>

#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/Image.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ChunkData";
constexpr std::string_view kLayoutRefused = "Invalid layout of buffer attached to chunk parser!";

} // namespace

ChunkData::ChunkAccess::~ChunkAccess()
{
    // The adapter works on the node map, so it must be detached and gone before the map is
    // destroyed.
    if (adapter) {
        adapter->DetachNodeMap();
        adapter.reset();
    }
    if (nodeMap != nullptr)
        dynamic_cast<GenApi_3_3_TAVIX::IDestroy&>(*nodeMap).Destroy();
}

ChunkData::ChunkData(TLDataStream* pDataStream, void* hBuffer, GenApi_3_3_TAVIX::INodeMap* pChunkNodeMap)
    : Buffer(pDataStream, hBuffer)
{
    if (pChunkNodeMap == nullptr)
        return;
    m_chunks = std::make_shared<ChunkAccess>();
    m_chunks->nodeMap = pChunkNodeMap;
}

ChunkData::~ChunkData()
{
    // Withdrawn while the adapter still exists. The Buffer base is destroyed after this body, so
    // Delivery() is still valid.
    if (m_chunks && m_chunks->adapter && Delivery() != nullptr)
        Delivery()->Withdraw(m_chunks->adapter.get());
}

IImage* ChunkData::AsImage()
{
    return dynamic_cast<Image*>(this);
}

ICompressedImage* ChunkData::AsCompressedImage()
{
    return dynamic_cast<CompressedImage*>(this);
}

bool ChunkData::VerifyCRC()
{
    QUARN_THROW_ERROR(LogicalError, "Validating CRC for ChunkData is not supported");
}

GenApi_3_3_TAVIX::INode* ChunkData::GetChunk(GenICam_3_3_TAVIX::gcstring name)
{
    const StreamDelivery::Hold hold = HoldDelivery(__func__);
    return FindChunk(name);
}

GenApi_3_3_TAVIX::INode* ChunkData::FindChunk(const GenICam_3_3_TAVIX::gcstring& name)
{
    if (!m_chunks)
        return nullptr;
    if (!m_chunks->adapter && !AttachAdapter())
        return nullptr;
    return m_chunks->nodeMap->GetNode(name);
}

bool ChunkData::AttachAdapter()
{
    // Kept local until the attach succeeds; after a failure the member stays empty and the next
    // lookup tries again.
    auto adapter = std::make_unique<GenApi_3_3_TAVIX::CChunkAdapterGEV>(m_chunks->nodeMap, -1);
    try {
        // The chunk layout ends at the filled size; the adapter reads nothing beyond it.
        const size_t filled = GetSizeFilled();
        adapter->AttachBuffer(GetData(), static_cast<int64_t>(filled), nullptr);
    } catch (const GenICam_3_3_TAVIX::RuntimeException& e) {
        // Searches for the text within the message, so added context does not matter. Other
        // runtime errors go on to the caller.
        if (std::string_view(e.what()).find(kLayoutRefused) == std::string_view::npos)
            throw;
        return false;
    }
    // Stored before enlisting, because the entry pairs the shared ChunkAccess with a raw pointer
    // to this adapter.
    m_chunks->adapter = std::move(adapter);
    if (StreamDelivery* delivery = Delivery())
        delivery->Enlist({m_chunks, m_chunks->adapter.get()});
    return true;
}

uint64_t ChunkData::ExpectedCRC(const char* sourceFile)
{
    if (IsIncomplete())
        ThrowError(ExceptionClass::LogicalError, "Data received is incomplete", sourceFile, "VerifyCRC", __LINE__);
    GenApi_3_3_TAVIX::INode* node = FindChunk("ChunkCRC");
    // Also catches the null node that FindChunk returns without a map or a usable layout.
    if (!GenApi_3_3_TAVIX::IsReadable(node))
        ThrowError(ExceptionClass::LogicalError, "Cannot read 'ChunkCRC'", sourceFile, "VerifyCRC", __LINE__);
    const GenApi_3_3_TAVIX::CIntegerPtr crc(node);
    return static_cast<uint64_t>(crc->GetValue(false, false));
}

} // namespace Quarn

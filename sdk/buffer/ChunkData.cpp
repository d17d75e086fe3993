#include "sdk/buffer/ChunkData.h"

#include <string_view>

#include "sdk/buffer/CompressedImage.h"
#include "sdk/buffer/Image.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "ChunkData";
constexpr std::string_view kLayoutRefused = "Invalid layout of buffer attached to chunk parser!";

} // namespace

ChunkData::~ChunkData()
{
    if (m_pChunkAdapter) {
        m_pChunkAdapter->DetachNodeMap();
        m_pChunkAdapter.reset();
    }
    if (m_pChunkNodeMap != nullptr)
        dynamic_cast<GenApi_3_3_TAVIX::IDestroy&>(*m_pChunkNodeMap).Destroy();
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
    if (m_pChunkNodeMap == nullptr)
        return nullptr;
    if (!m_pChunkAdapter) {
        auto adapter = std::make_unique<GenApi_3_3_TAVIX::CChunkAdapterGEV>(m_pChunkNodeMap, -1);
        try {
            // The chunk layout ends at the filled size; the adapter reads nothing beyond it.
            const size_t filled = GetSizeFilled();
            adapter->AttachBuffer(GetData(), static_cast<int64_t>(filled), nullptr);
        } catch (const GenICam_3_3_TAVIX::RuntimeException& e) {
            if (std::string_view(e.what()).find(kLayoutRefused) == std::string_view::npos)
                throw;
            return nullptr;
        }
        m_pChunkAdapter = std::move(adapter);
    }
    return m_pChunkNodeMap->GetNode(name);
}

uint64_t ChunkData::ExpectedCRC(const char* sourceFile)
{
    if (IsIncomplete())
        ThrowError(ExceptionClass::LogicalError, "Data received is incomplete", sourceFile, "VerifyCRC", __LINE__);
    GenApi_3_3_TAVIX::INode* node = GetChunk("ChunkCRC");
    if (!GenApi_3_3_TAVIX::IsReadable(node))
        ThrowError(ExceptionClass::LogicalError, "Cannot read 'ChunkCRC'", sourceFile, "VerifyCRC", __LINE__);
    const GenApi_3_3_TAVIX::CIntegerPtr crc(node);
    return static_cast<uint64_t>(crc->GetValue(false, false));
}

} // namespace Quarn

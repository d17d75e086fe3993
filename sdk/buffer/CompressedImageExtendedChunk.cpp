/*
 * Checks a compressed image by comparing its ChunkCRC with a CRC-32 computed over the filled
 * bytes.
 */
#include "sdk/buffer/CompressedImageExtendedChunk.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "CompressedImageExtendedChunk";

} // namespace

CompressedImageExtendedChunk::~CompressedImageExtendedChunk() = default;

bool CompressedImageExtendedChunk::VerifyCRC()
{
    // Must span both steps, since ExpectedCRC and the calculation read buffer memory.
    const StreamDelivery::Hold hold = HoldDelivery(__func__);
    const uint64_t expected = ExpectedCRC(kSourceFile);
    return expected == CalculateCRC32(GetData(), GetSizeFilled());
}

} // namespace Quarn

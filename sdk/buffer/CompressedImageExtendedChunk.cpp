#include "sdk/buffer/CompressedImageExtendedChunk.h"

namespace Quarn {
namespace {

constexpr char kSourceFile[] = "CompressedImageExtendedChunk";

} // namespace

CompressedImageExtendedChunk::~CompressedImageExtendedChunk() = default;

bool CompressedImageExtendedChunk::VerifyCRC()
{
    const uint64_t expected = ExpectedCRC(kSourceFile);
    return expected == CalculateCRC32(GetData(), GetSizeFilled());
}

} // namespace Quarn

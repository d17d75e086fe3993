/*
 * Refuses a source image whose data cannot cover the bytes an operation is about to read, and
 * words the error.
 */
#include "sdk/imaging/ImageSamples.h"

#include "sdk/imaging/PFNCCustom.h"

namespace Quarn {

void RequireSourceBytes(IImage* src, std::optional<uint64_t> needed, ExceptionClass exceptionClass, const char* file,
                        const char* function, const char* text)
{
    // A null data pointer counts as 0 bytes held, so it passes only when 0 bytes are needed.
    const size_t held = src->GetData() != nullptr ? src->GetSizeOfBuffer() : 0;
    if (needed && *needed <= held)
        return;
    const std::string pixels = std::to_string(src->GetWidth()) + " x " + std::to_string(src->GetHeight()) +
                               " pixels of " +
                               GetPixelFormatName(static_cast<PfncFormat_>(static_cast<uint32_t>(src->GetPixelFormat())));
    // Tested before text, so a size overflow is reported as such even when the caller supplies its
    // own text.
    if (!needed)
        ThrowError(exceptionClass, pixels + " do not fit in memory", file, function, __LINE__);
    if (text != nullptr)
        ThrowError(exceptionClass, text, file, function, __LINE__);
    ThrowError(exceptionClass,
               "image data of " + std::to_string(held) + " bytes is shorter than the " + std::to_string(*needed) +
                   " bytes that " + pixels + " need",
               file, function, __LINE__);
}

} // namespace Quarn

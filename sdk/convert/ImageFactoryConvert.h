#pragma once
// The image factory's open state, the conversion engine's scratch buffers and
// lock, and the conversion algorithm of the image-factory frame. The factory is open from the end of a successful system open to the system's
// close; image-factory entries refuse to work while it is closed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "Quarn/ImageFactory.h"
#include "sdk/imaging/ImageFactoryInternal.h"

namespace Quarn {

extern std::atomic<bool> g_factoryInit;
// Serialises OpenImageFactory and CloseImageFactory; taken before g_ippMutex and g_poolMutex.
extern std::mutex g_factoryMutex;

// Marks the factory open with empty scratch buffers.
void OpenImageFactory();
// Frees the scratch buffers, then marks the factory closed.
void CloseImageFactory();
// True while the factory is open. One atomic load, no lock.
bool HasImageFactoryInit();

} // namespace Quarn

// The conversion engine's three grow-only scratch buffers (null and 0 when
// empty); every use holds g_poolMutex.
extern uint8_t* g_pPoolA;
extern uint8_t* g_pPoolB;
extern uint8_t* g_pPoolC;
extern size_t g_poolSizeA;
extern size_t g_poolSizeB;
extern size_t g_poolSizeC;
extern std::mutex g_poolMutex;

// Serialises conversions: held by each for its whole run, before g_poolMutex.
extern std::mutex g_ippMutex;
// Set once the image primitives are initialised; read and written under g_ippMutex.
extern std::atomic<uint8_t> g_ippInit;
// The generic road's grow-only BGRa image (null and 0 when empty); every use
// holds g_ippMutex.
extern uint8_t* g_pBgraScratch;
extern size_t g_bgraScratchSize;

namespace Quarn {

// Pixel-format conversion as an algorithm of the image-factory frame. Every
// source format goes through one body, which takes the first road that
// applies: a byte copy for equal formats, straight decoding for a BGRa8
// target, a shortcut kernel for a pair of the shortcut tables, a direct
// kernel that gives the next road's bytes in one pass, or decoding into an
// 8-bit BGRa image and encoding that. Sources are checked against
// their length before any pixel is read; images wider than kMaxConvertWidth
// or higher than INT_MAX pixels are refused. A source or destination at an
// odd address is worked on through an aligned copy, as the kernels read and
// write 16-bit samples in place.
class ImageFactoryConvert : public PixelFormatContractStandardImpl {
public:
    ImageFactoryConvert(uint64_t targetPixelFormat, _EBayerAlgorithm bayerAlgorithm)
        : m_targetPixelFormat(targetPixelFormat), m_bayerAlgorithm(bayerAlgorithm)
    {
    }
    ImageFactoryConvert(uint64_t targetPixelFormat, _EBayerAlgorithm bayerAlgorithm, uint8_t* buffer, size_t size)
        : PixelFormatContractStandardImpl(buffer, size), m_targetPixelFormat(targetPixelFormat),
          m_bayerAlgorithm(bayerAlgorithm)
    {
    }

    // Width × height × the target's bits per pixel / 8, rounded up.
    size_t Len(IImage* src) override;
    uint64_t PixelFormat(IImage*) override { return m_targetPixelFormat; }
    size_t Width(IImage* src) override { return src->GetWidth(); }
    size_t Height(IImage* src) override { return src->GetHeight(); }
    const char* algorithmName() override { return "convert"; }
    void StandardProcess(IImage* src, Image* dst) override;
    void StandardShallow(IImage* src, Image* dst) override { StandardProcess(src, dst); }

private:
    uint64_t m_targetPixelFormat;
    _EBayerAlgorithm m_bayerAlgorithm;
};

// The widest image a conversion takes: eight bytes a pixel of one row fit in an int.
inline constexpr size_t kMaxConvertWidth = 0x7FFFFFFF / 8;

} // namespace Quarn

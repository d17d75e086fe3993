#pragma once
// The frame that three image operations share (conversion, channel
// deinterleaving, bit selection): an algorithm object answers how long, which
// format, how wide and how high its result is for a source image, and supplies
// one handler per source pixel format; the frame makes and describes the result
// image, over an array of its own (Process) or the caller's buffer (Shallow),
// and runs the handler that the source's pixel-format code selects.
//
// The frame takes no lock and keeps no state between calls; an algorithm
// object lives on the stack of one call.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Quarn/IImage.h"
#include "Quarn/PixelFormat.h"
#include "sdk/buffer/Image.h"

// The source formats the frame dispatches, in the order of their handlers.
#define QUARN_DISPATCH_FORMATS(X) \
    X(Mono8) \
    X(Mono10) \
    X(Mono10p) \
    X(Mono10Packed) \
    X(Mono12) \
    X(Mono12p) \
    X(Mono12Packed) \
    X(Mono16) \
    X(Mono24) \
    X(BayerRG8) \
    X(BayerRG10) \
    X(BayerRG10p) \
    X(BayerRG10Packed) \
    X(BayerRG12) \
    X(BayerRG12p) \
    X(BayerRG12Packed) \
    X(BayerRG16) \
    X(BayerRG24) \
    X(BayerGR8) \
    X(BayerGR10) \
    X(BayerGR10p) \
    X(BayerGR10Packed) \
    X(BayerGR12) \
    X(BayerGR12p) \
    X(BayerGR12Packed) \
    X(BayerGR16) \
    X(BayerGR24) \
    X(BayerBG8) \
    X(BayerBG10) \
    X(BayerBG10p) \
    X(BayerBG10Packed) \
    X(BayerBG12) \
    X(BayerBG12p) \
    X(BayerBG12Packed) \
    X(BayerBG16) \
    X(BayerBG24) \
    X(BayerGB8) \
    X(BayerGB10) \
    X(BayerGB10p) \
    X(BayerGB10Packed) \
    X(BayerGB12) \
    X(BayerGB12p) \
    X(BayerGB12Packed) \
    X(BayerGB16) \
    X(BayerGB24) \
    X(RGB8) \
    X(RGB12p) \
    X(RGB12) \
    X(RGB16) \
    X(RGB24) \
    X(RGBa8) \
    X(BGR8) \
    X(BGR12p) \
    X(BGR12) \
    X(BGR16) \
    X(BGR24) \
    X(BGRa8) \
    X(YCbCr8) \
    X(YCbCr8_CbYCr) \
    X(YUV422_8) \
    X(YUV422_8_UYVY) \
    X(YCbCr411_8) \
    X(YUV411_8_UYYVYY) \
    X(YCbCr422_8_CbYCrY) \
    X(YCbCr422_16_CbYCrY) \
    X(YCbCr422_24_CbYCrY) \
    X(YCbCr411_8_CbYYCrYY) \
    X(YCbCr411_16_CbYYCrYY) \
    X(YCbCr411_24_CbYYCrYY) \
    X(YCbCr16_CbYCr) \
    X(YCbCr24_CbYCr) \
    X(Confidence16) \
    X(Coord3D_ABCY16s) \
    X(Coord3D_ABC16s) \
    X(Coord3D_ABCY16) \
    X(Coord3D_ABC16) \
    X(Coord3D_C16) \
    X(Coord3D_CY16) \
    X(Coord3D_C16Y8) \
    X(PolarizeMono8) \
    X(PolarizeMono12p) \
    X(PolarizeMono12Packed) \
    X(PolarizeMono12) \
    X(PolarizeMono16) \
    X(PolarizedAngles_0d_45d_90d_135d_Mono8) \
    X(PolarizedStokes_S0_S1_S2_S3_Mono8) \
    X(PolarizedAolp_Mono8) \
    X(PolarizedAolp_Mono12p) \
    X(PolarizedAolp_Mono12) \
    X(PolarizedDolp_Mono8) \
    X(PolarizedDolp_Mono12p) \
    X(PolarizedDolp_Mono12) \
    X(PolarizedDolpAolp_Mono8) \
    X(PolarizedDolpAolp_Mono12p) \
    X(PolarizedDolpAolp_Mono12) \
    X(PolarizedDolpAngle_Mono8) \
    X(PolarizedDolpAngle_Mono12p) \
    X(PolarizedDolpAngle_Mono16) \
    X(PolarizedAngles_0d_45d_90d_135d_BayerRG8) \
    X(PolarizedStokes_S0_S1_S2_S3_BayerRG8) \
    X(PolarizedAolp_BayerRG8) \
    X(PolarizedAolp_BayerRG12p) \
    X(PolarizedAolp_BayerRG12) \
    X(PolarizedDolp_BayerRG8) \
    X(PolarizedDolp_BayerRG12p) \
    X(PolarizedDolp_BayerRG12) \
    X(PolarizedDolpAolp_BayerRG8) \
    X(PolarizedDolpAolp_BayerRG12p) \
    X(PolarizedDolpAolp_BayerRG12) \
    X(PolarizedDolpAngle_BayerRG8) \
    X(PolarizedDolpAngle_BayerRG12p) \
    X(PolarizedDolpAngle_BayerRG16) \
    X(DualMono8) \
    X(DualMono10) \
    X(DualMono10p) \
    X(DualMono10Packed) \
    X(DualMono12) \
    X(DualMono12p) \
    X(DualMono12Packed) \
    X(DualMono16) \
    X(DualBayerRG8) \
    X(DualBayerRG10) \
    X(DualBayerRG10p) \
    X(DualBayerRG10Packed) \
    X(DualBayerRG12) \
    X(DualBayerRG12p) \
    X(DualBayerRG12Packed) \
    X(DualBayerRG16) \
    X(DualBayerGR8) \
    X(DualBayerGR10) \
    X(DualBayerGR10p) \
    X(DualBayerGR10Packed) \
    X(DualBayerGR12) \
    X(DualBayerGR12p) \
    X(DualBayerGR12Packed) \
    X(DualBayerGR16) \
    X(DualBayerGB8) \
    X(DualBayerGB10) \
    X(DualBayerGB10p) \
    X(DualBayerGB10Packed) \
    X(DualBayerGB12) \
    X(DualBayerGB12p) \
    X(DualBayerGB12Packed) \
    X(DualBayerGB16) \
    X(DualBayerBG8) \
    X(DualBayerBG10) \
    X(DualBayerBG10p) \
    X(DualBayerBG10Packed) \
    X(DualBayerBG12) \
    X(DualBayerBG12p) \
    X(DualBayerBG12Packed) \
    X(DualBayerBG16) \
    X(QuadMono8) \
    X(QuadMono10) \
    X(QuadMono10p) \
    X(QuadMono10Packed) \
    X(QuadMono12) \
    X(QuadMono12p) \
    X(QuadMono12Packed) \
    X(QuadMono16) \
    X(QuadBayerRG8) \
    X(QuadBayerRG10) \
    X(QuadBayerRG10p) \
    X(QuadBayerRG10Packed) \
    X(QuadBayerRG12) \
    X(QuadBayerRG12p) \
    X(QuadBayerRG12Packed) \
    X(QuadBayerRG16) \
    X(QuadBayerGR8) \
    X(QuadBayerGR10) \
    X(QuadBayerGR10p) \
    X(QuadBayerGR10Packed) \
    X(QuadBayerGR12) \
    X(QuadBayerGR12p) \
    X(QuadBayerGR12Packed) \
    X(QuadBayerGR16) \
    X(QuadBayerGB8) \
    X(QuadBayerGB10) \
    X(QuadBayerGB10p) \
    X(QuadBayerGB10Packed) \
    X(QuadBayerGB12) \
    X(QuadBayerGB12p) \
    X(QuadBayerGB12Packed) \
    X(QuadBayerGB16) \
    X(QuadBayerBG8) \
    X(QuadBayerBG10) \
    X(QuadBayerBG10p) \
    X(QuadBayerBG10Packed) \
    X(QuadBayerBG12) \
    X(QuadBayerBG12p) \
    X(QuadBayerBG12Packed) \
    X(QuadBayerBG16)

namespace Quarn {

class IPixelFormatContract {
public:
    // Bytes of the result for this source.
    virtual size_t Len(IImage* src) = 0;
    // Pixel-format code, width and height of the result.
    virtual uint64_t PixelFormat(IImage* src) = 0;
    virtual size_t Width(IImage* src) = 0;
    virtual size_t Height(IImage* src) = 0;
    // One handler per source format; each writes every byte of the result that it reports.
#define QUARN_DECLARE_FORMAT_HANDLER(format) virtual void Process##format(IImage* src, Image* dst) = 0;
    QUARN_DISPATCH_FORMATS(QUARN_DECLARE_FORMAT_HANDLER)
#undef QUARN_DECLARE_FORMAT_HANDLER
    virtual ~IPixelFormatContract() = default;
    // The operation's name for messages, such as "convert".
    virtual const char* algorithmName() = 0;
    // The handler for a source format the algorithm does not support: always throws.
    virtual void implNone(IImage* src, Image* dst) = 0;
};

class PixelFormatContractSelection : public IPixelFormatContract {
public:
    // For Process and Len.
    PixelFormatContractSelection() = default;
    // For Shallow: the result goes into the caller's buffer of that many bytes.
    PixelFormatContractSelection(uint8_t* shallowBuffer, size_t shallowBufferSize)
        : m_pShallowBuffer(shallowBuffer), m_shallowBufferSize(shallowBufferSize)
    {
    }

    // A new image with an array of its own, filled by the source format's handler.
    Image* Process(IImage* src);
    // A new image over the caller's buffer, filled by the source format's
    // handler; when the buffer overlaps the source's data, the handler reads a
    // copy of the source instead.
    Image* Shallow(IImage* src);
    // The described, not yet filled result of Process and Shallow.
    Image* createDeep(IImage* src);
    Image* createShallow(IImage* src, uint8_t* buffer, size_t size);

    void implNone(IImage* src, Image* dst) override;

protected:
    uint8_t* m_pShallowBuffer = nullptr;
    size_t m_shallowBufferSize = 0;

private:
    // Runs the handler of the code; refuses a code without one.
    void Dispatch(uint64_t code, IImage* src, Image* dst, const char* function);
};

// An algorithm whose every handler runs one body, which tells the source
// formats apart by itself.
class PixelFormatContractStandardImpl : public PixelFormatContractSelection {
public:
    using PixelFormatContractSelection::PixelFormatContractSelection;

#define QUARN_STANDARD_FORMAT_HANDLER(format) \
    void Process##format(IImage* src, Image* dst) override { StandardProcess(src, dst); }
    QUARN_DISPATCH_FORMATS(QUARN_STANDARD_FORMAT_HANDLER)
#undef QUARN_STANDARD_FORMAT_HANDLER

    virtual void StandardProcess(IImage* src, Image* dst) = 0;
    virtual void StandardShallow(IImage* src, Image* dst) = 0;
};

// For algorithms derived straight from PixelFormatContractSelection: the
// handler of a source format they do not support.
#define QUARN_FORMAT_HANDLER_NONE(format) \
    void Process##format(::Quarn::IImage* src, ::Quarn::Image* dst) override { implNone(src, dst); }

// Gives dst the description of a result: geometry and format as given, the
// offsets, paddings, endianness, timestamp, frame id and flags of the source,
// the byte count as all three sizes, payload type 1 and no chunk data.
void DescribeResultImage(IImage* src, Image* dst, uint64_t pixelFormat, uint8_t* data, size_t byteCount, size_t width,
                         size_t height, bool shallow);

// A new result image of the source's geometry over an array of its own of
// byteCount bytes, every one of which fill(data) writes.
template <class Fill>
Image* NewResultImage(IImage* src, uint64_t pixelFormat, size_t byteCount, Fill&& fill)
{
    std::unique_ptr<uint8_t[]> data(new uint8_t[byteCount]);
    fill(data.get());
    auto image = std::make_unique<Image>();
    DescribeResultImage(src, image.get(), pixelFormat, data.get(), byteCount, src->GetWidth(), src->GetHeight(), false);
    data.release();
    return image.release();
}

} // namespace Quarn

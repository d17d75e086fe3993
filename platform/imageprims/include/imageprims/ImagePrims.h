#pragma once
// Image primitives for pixel-format conversion: grey and colour, range
// scaling, channel reordering, Bayer demosaicing (bilinear and adaptive
// homogeneity-directed) and BT.601 YCbCr.
//
// Conventions shared by every function:
// - Images are given as a pointer to the first pixel, a row step in bytes
//   (from the start of one row to the start of the next) and a size in pixels.
// - Arguments are checked before any memory is touched; a function that
//   returns anything but Status::Ok has written nothing.
// - Source and destination must not overlap, except where a function says so.
// - 16-bit samples are host-order uint16_t: their pointers and row steps must
//   be 2-byte aligned.
// - Every function writes every destination byte of the pixels it covers,
//   except the alpha channel that an "alpha kept" function leaves alone.
// - No function keeps state or allocates, except the AHD demosaic (working
//   tiles) and the bilinear demosaic (three padded rows). All are thread-safe.
#include <cstdint>

namespace imgprim {

// Every failure is negative, so callers that only reject negative statuses
// and callers that reject any non-zero status agree.
enum class Status : int {
    Ok = 0,
    NullPointer = -1,     // a pointer argument is null
    BadSize = -2,         // width or height below the operation's minimum
    BadStep = -3,         // a row step shorter than a row, or misaligned for 16-bit samples
    Misaligned = -4,      // a 16-bit image pointer that is not 2-byte aligned
    BadChannelOrder = -5, // a channel index outside the source's channels
    BadPattern = -6,      // a Bayer grid number outside 0..3
    OutOfMemory = -7,     // a working buffer could not be allocated
};

// Short English text for a status ("ok", "null pointer", ...).
const char* StatusText(Status status);

struct Size {
    int width;
    int height;
};

// Order of the three colour channels in a pixel.
enum class ColourOrder {
    Rgb, // channel 0 red, 1 green, 2 blue
    Bgr, // channel 0 blue, 1 green, 2 red
};

// Bayer colour-filter grids, named by the 2 x 2 cell at the image's top-left
// corner (first row, then second row).
enum class BayerGrid : int {
    Bggr = 0,
    Rggb = 1,
    Gbrg = 2,
    Grbg = 3,
};

// Byte order of a 4:2:2 pixel pair (two bytes per pixel).
enum class Chroma422Order {
    YCbYCr, // Y0 Cb Y1 Cr
    CbYCrY, // Cb Y0 Cr Y1
};

// One-time set-up of the layer. There is nothing to prepare today; it exists
// so that callers have one place to initialise once per process. Always Ok.
Status Init();

// ---- Grey and colour ------------------------------------------------------

// Each grey sample goes to channels 0, 1 and 2; channel 3 receives `fourth`.
Status GreyToColour(const uint8_t* src, int srcStep, uint8_t* dst4, int dstStep, Size size,
                    uint8_t fourth);
// Each grey sample goes to the three channels.
Status GreyToColour(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size);

// BT.601 luma, the weights 0.299, 0.587 and 0.114 in fixed point; each set
// adds up to one, so full scale stays full scale. `order` tells where red and
// blue are.
//   8-bit samples:  Y = (4899 R + 9617 G + 1868 B + 8192) >> 14
//   16-bit samples: Y = (19595 R + 38470 G + 7471 B + 32768) >> 16
Status ColourToGrey(const uint8_t* src3, int srcStep, uint8_t* dst, int dstStep, Size size,
                    ColourOrder order);
// Four-channel source; channel 3 is ignored.
Status ColourWithAlphaToGrey(const uint8_t* src4, int srcStep, uint8_t* dst, int dstStep,
                             Size size, ColourOrder order);
Status ColourToGrey(const uint16_t* src3, int srcStep, uint16_t* dst, int dstStep, Size size,
                    ColourOrder order);

// ---- Linear range scaling ---------------------------------------------------
// Full range onto full range: 8 to 16 bits is v * 257 (0 -> 0, 255 -> 65535);
// 16 to 8 bits is v / 257 rounded to nearest, floor((v + 128) / 257)
// (0..128 -> 0, 65535 -> 255).

// Four channels; channels 0..2 are scaled, channel 3 of the destination is
// left as it was.
Status ScaleRangeAlphaKept(const uint8_t* src4, int srcStep, uint16_t* dst4, int dstStep,
                           Size size);
Status ScaleRangeAlphaKept(const uint16_t* src4, int srcStep, uint8_t* dst4, int dstStep,
                           Size size);
// One channel, 16 to 8 bits.
Status ScaleRange(const uint16_t* src, int srcStep, uint8_t* dst, int dstStep, Size size);

// ---- Channel reordering -----------------------------------------------------
// Source and destination have 3 or 4 channels each. Destination channel k
// receives source channel order[k]; order holds dstChannels entries, each in
// 0..srcChannels-1 or kFillChannel, which writes `fill` instead.
inline constexpr int kFillChannel = -1;

Status ReorderChannels(const uint8_t* src, int srcChannels, int srcStep, uint8_t* dst,
                       int dstChannels, int dstStep, Size size, const int* order, uint8_t fill);
Status ReorderChannels(const uint16_t* src, int srcChannels, int srcStep, uint16_t* dst,
                       int dstChannels, int dstStep, Size size, const int* order, uint16_t fill);

// ---- Bayer demosaicing --------------------------------------------------------
// One-channel mosaic in, three channels R, G, B out, on the mosaic's scale.

// Bilinear interpolation; images of at least 2 x 2 pixels.
// - green at a red or blue site: (left + right + up + down + 2) >> 2
// - red or blue at a green site: (the two same-colour neighbours on its row,
//   or on its column, + 1) >> 1
// - red at a blue site and blue at a red site: (four diagonals + 2) >> 2
// - the site's own colour is copied.
// Border: a neighbour outside the image is its mirror image across the edge
// pixel (index -1 reads 1, index width reads width - 2), which always lands on
// a site of the same colour.
Status DemosaicBilinear(const uint8_t* src, int srcStep, uint8_t* dst3, int dstStep, Size size,
                        BayerGrid grid);
Status DemosaicBilinear(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size,
                        BayerGrid grid);

// Adaptive homogeneity-directed demosaic (Hirakawa and Parks); images of at
// least 5 x 5 pixels. Green is interpolated along rows and along columns,
// red and blue are rebuilt from colour differences for both candidates, and
// each pixel takes the candidate that is more homogeneous around it in a
// luma / colour-difference space (the mean of both on a tie). Integer
// arithmetic throughout, so the output is the same on every machine; the
// border rule is the mirror rule of DemosaicBilinear.
Status DemosaicAhd(const uint8_t* src, int srcStep, uint8_t* dst3, int dstStep, Size size,
                   BayerGrid grid);
Status DemosaicAhd(const uint16_t* src, int srcStep, uint16_t* dst3, int dstStep, Size size,
                   BayerGrid grid);

// ---- BT.601 YCbCr (studio range), 8 bits -----------------------------------------
// Colour to YCbCr, fixed point with 16 fractional bits, rounded to nearest
// and saturated to 0..255:
//   Y  = ( 16843 R + 33030 G +  6423 B + (16 << 16) + 32768) >> 16
//   Cb = ( -9699 R - 19071 G + 28770 B + (128 << 16) + 32768) >> 16
//   Cr = ( 28770 R - 24117 G -  4653 B + (128 << 16) + 32768) >> 16
// (0.257, 0.504, 0.098; -0.148, -0.291, 0.439; 0.439, -0.368, -0.071).
// YCbCr to colour, y = Y - 16, cb = Cb - 128, cr = Cr - 128 (Y below 16 is
// not clamped), fixed point with 13 fractional bits (every coefficient fits
// 16 bits), each result rounded to nearest and saturated to 0..255:
//   R = (9535 y + 13074 cr + 4096) >> 13
//   G = (9535 y -  3211 cb - 6660 cr + 4096) >> 13
//   B = (9535 y + 16523 cb + 4096) >> 13
// (1.164; 1.596; 0.392, 0.813; 2.017).

// 4:4:4, three channels R, G, B <-> Y, Cb, Cr.
Status RgbToYCbCr(const uint8_t* src3, int srcStep, uint8_t* dst3, int dstStep, Size size);
Status YCbCrToRgb(const uint8_t* src3, int srcStep, uint8_t* dst3, int dstStep, Size size);

// 4:2:2 from four-channel B, G, R, x (channel 3 ignored). Each pixel keeps its
// own Y. A pair's Cb and Cr are those of the pair's mean colour: with s0 and
// s1 the two pixels' brackets above without the + 32768, C = (s0 + s1 + 65536)
// >> 17. When the width is odd, the last pixel of a row writes its own Y and
// its own Cb, two bytes in the pair's byte positions.
Status BgrToYCbCr422(const uint8_t* src4, int srcStep, uint8_t* dst2, int dstStep, Size size,
                     Chroma422Order order);
// 4:2:2 to four-channel B, G, R, alpha. Both pixels of a pair use the pair's
// Cb and Cr. When the width is odd, the last pixel of a row uses its own Y and
// Cb and the Cr of the pair before it (128 when the row has only that pixel).
Status YCbCr422ToBgr(const uint8_t* src2, int srcStep, uint8_t* dst4, int dstStep, Size size,
                     Chroma422Order order, uint8_t alpha);

} // namespace imgprim

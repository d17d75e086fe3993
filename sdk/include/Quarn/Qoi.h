#pragma once
// QOI image streams. Colour images of 3 or 4 channels of 8 bits use the
// published QOI format; monochrome and Bayer images (1 channel of 8 bits) use
// a grey coding of our own with the same header and end marker.
//
// Every function is free of state and safe on any number of threads. A
// returned array is allocated with malloc and belongs to the caller, who
// frees it with free. A refused argument or stream, or a failed allocation,
// gives a null pointer and leaves nothing allocated.
//
// Images hold fewer than 400 million pixels: width and height are at least 1
// and height < 400,000,000 / width.
#include <cstdint>

#include "Quarn/Export.h"

// The description of a QOI image, as stored in the stream's header.
struct qoi_desc {
    uint32_t width;
    uint32_t height;
    // 3 or 4 for colour streams, 1 for grey streams.
    uint8_t channels;
    // 0 or 1; checked and carried along, never interpreted.
    uint8_t colorspace;
};

extern "C" {

// Encodes width × height × channels bytes of interleaved pixels: as colour
// for 3 or 4 channels, as grey otherwise (which only 1 channel passes).
// Stores the stream's length in *outLength.
QUARN_API void* qoi_encode(const void* pixels, const qoi_desc* desc, int* outLength);

// Decodes a stream of size bytes: as colour when the colour decoder takes
// it, else as grey. Fills *desc from the stream's header (also when the
// stream is then refused). channels chooses the layout of the returned
// pixels; 0 means the stream's own count.
QUARN_API void* qoi_decode(const void* stream, int size, qoi_desc* desc, int channels);

} // extern "C"

// The colour variant alone: 3 or 4 channels in the stream; channels 0, 3 or 4
// for the decoded pixels (a 4-channel stream decoded into 3 drops alpha, a
// 3-channel stream decoded into 4 gets alpha 255).
QUARN_API void* qoi_colour_encode(const void* pixels, const qoi_desc* desc, int* outLength);
QUARN_API void* qoi_colour_decode(const void* stream, int size, qoi_desc* desc, int channels);

// The grey variant alone: 1 channel; channels 0 or 1 for the decoded pixels.
QUARN_API void* qoi_grey_encode(const void* pixels, const qoi_desc* desc, int* outLength);
QUARN_API void* qoi_grey_decode(const void* stream, int size, qoi_desc* desc, int channels);

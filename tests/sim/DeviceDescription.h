#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn::sim {

// Feature registers of the simulated camera in the manufacturer area, as its GenApi
// description declares them.
namespace feature {
inline constexpr uint32_t kWidth = 0xA000;
inline constexpr uint32_t kHeight = 0xA004;
inline constexpr uint32_t kOffsetX = 0xA008;
inline constexpr uint32_t kOffsetY = 0xA00C;
inline constexpr uint32_t kPixelFormat = 0xA010;
inline constexpr uint32_t kPayloadSize = 0xA014;
inline constexpr uint32_t kAcquisitionMode = 0xA018;
inline constexpr uint32_t kAcquisitionStart = 0xA01C;
inline constexpr uint32_t kAcquisitionStop = 0xA020;
inline constexpr uint32_t kExposureTime = 0xA024;  // IEEE 754 single, big-endian, microseconds
inline constexpr uint32_t kGain = 0xA028;          // IEEE 754 single, big-endian, dB
inline constexpr uint32_t kWidthMax = 0xA02C;
inline constexpr uint32_t kHeightMax = 0xA030;
inline constexpr uint32_t kTLParamsLocked = 0xA034;
inline constexpr uint32_t kAcquisitionActive = 0xA038;
inline constexpr uint32_t kFreeArea = 0xA040;  // up to kAreaEnd: read-write words for extra features
inline constexpr uint32_t kAreaEnd = 0xA100;

inline constexpr uint32_t kPixelFormatMono8 = 0x01080001;
inline constexpr uint32_t kPixelFormatMono16 = 0x01100007;
inline constexpr uint32_t kPixelFormatBayerRG8 = 0x01080009;
inline constexpr uint32_t kPixelFormatRGB8 = 0x02180014;
}  // namespace feature

enum class DescriptionForm { kPlain, kZipped };

// The camera's GenApi description and where it lies in the camera's memory.
struct DeviceDescription {
    static constexpr uint32_t kMemoryBase = 0x10000;
    static constexpr uint32_t kMemoryEnd = 0x40000;

    std::string fileName;          // "quarn_camsim.xml"
    std::string xml;
    std::vector<uint8_t> zipped;   // a ZIP archive holding the XML file
    uint32_t plainAddress = 0;
    uint32_t zippedAddress = 0;

    // The text of a URL register pointing at the plain or zipped form:
    // "Local:<file>;<hex address>;<hex length>".
    std::string Url(DescriptionForm form) const;

    // `extraFeatures` are further GenApi nodes placed into the description as they are.
    static DeviceDescription Build(const std::string& modelName, const std::string& vendorName,
                                   const std::string& extraFeatures = {});
};

// Bytes per pixel of the pixel formats the description offers (0 for others).
uint32_t BytesPerPixel(uint32_t pixelFormat);

}  // namespace quarn::sim

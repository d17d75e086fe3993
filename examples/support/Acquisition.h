#pragma once
// What the two acquisition examples share: their options, the image format
// they ask of the camera, and the PNG they leave behind.
#include <Quarn/Quarn.h>

#include <cstdint>
#include <string>

#include "CameraSession.h"
#include "CommandLine.h"

namespace examples {

struct AcquisitionSettings {
    std::string camera;                     // serial number or IP address; empty: the first camera found
    uint64_t discoveryMs = kDefaultDiscoveryMs;
    uint64_t count = 10;                    // images to acquire
    uint64_t width = 0;                     // 0: as wide as the camera allows
    uint64_t height = 0;                    // 0: as high as the camera allows
    std::string pixelFormat;                // empty: Mono8 when offered, else the camera's current format
    uint64_t buffers = 16;                  // buffers the stream cycles through
    uint64_t timeoutMs = 5000;              // longest wait for one image
    std::string output = "quarn-image.png"; // where the last image goes
};

void AddAcquisitionOptions(CommandLine& commandLine, AcquisitionSettings& settings);

// Writes PixelFormat, Width and Height to the camera's node map, width and
// height fitted into the camera's range and increment, and prints the result.
void SetImageFormat(GenApi::INodeMap* nodeMap, const AcquisitionSettings& settings);

// Converts the image to RGB8 and writes it as a PNG file. Returns the file's
// absolute path.
std::string SaveAsRgbPng(Quarn::IImage* image, const std::string& path);

// One line about an acquired image, such as "frame 12: 640 x 480 Mono8"; the
// pixel format is named by the camera's PixelFormat entries.
std::string Describe(Quarn::IImage* image, GenApi::INodeMap* nodeMap);

} // namespace examples

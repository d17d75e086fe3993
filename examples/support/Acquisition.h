#pragma once
// What the two acquisition examples share: their options, the image format
// they ask of the camera, packet resend and the stream's loss counts, and the
// PNG they leave behind.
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
    bool packetResend = true;               // ask the camera again for lost packets, when the stream can
};

void AddAcquisitionOptions(CommandLine& commandLine, AcquisitionSettings& settings);

// Writes PixelFormat, Width and Height to the camera's node map, width and
// height fitted into the camera's range and increment, and prints the result.
void SetImageFormat(GenApi::INodeMap* nodeMap, const AcquisitionSettings& settings);

// Turns packet resend on in the stream's node map when `wanted` and the
// stream offers it (StreamPacketResendEnable present and writable); returns
// whether it did. The stream refuses the change while it grabs: call it
// before StartStream.
bool RequestPacketResend(Quarn::IDevice& camera, bool wanted);

// Prints whether the stream resends lost packets: "on", "off", "off, not
// offered by the camera" or "not offered by the stream". Call it after
// StartStream: the start turns resend off again for a camera that cannot
// resend, so only then does the setting say what the stream does.
void PrintPacketResend(Quarn::IDevice& camera, bool requested);

// The stream's loss counts for the closing line, such as ", 0 missed packets,
// 0 lost frames": those of its node map's counters that are readable.
std::string StreamCounts(Quarn::IDevice& camera);

// Converts the image to RGB8 and writes it as a PNG file. Returns the file's
// absolute path.
std::string SaveAsRgbPng(Quarn::IImage* image, const std::string& path);

// One line about an acquired image, such as "frame 12: 640 x 480 Mono8"; the
// pixel format is named by the camera's PixelFormat entries.
std::string Describe(Quarn::IImage* image, GenApi::INodeMap* nodeMap);

} // namespace examples

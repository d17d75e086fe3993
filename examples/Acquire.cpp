// quarn-acquire: opens a camera, prints its model and serial number, sets its
// image format through the node map, acquires images with GetImage and
// RequeueBuffer, and saves the last one as an RGB8 PNG file. Lost packets are
// asked for again where the stream and the camera can (packet resend), unless
// --no-resend; the line "Packet resend:" says what the started stream does.
//
//   quarn-acquire                          the first camera found, 10 images
//   quarn-acquire --camera 192.168.1.20 --count 100 --pixel-format BayerRG8
#include <Quarn/Quarn.h>

#include <cstdio>
#include <string>

#include "support/Acquisition.h"
#include "support/CameraSession.h"
#include "support/CommandLine.h"

namespace {

int Acquire(const examples::AcquisitionSettings& settings)
{
    examples::CameraSession session;
    Quarn::IDevice& camera = session.Open(settings.camera, settings.discoveryMs);
    GenApi::INodeMap* nodeMap = camera.GetNodeMap();
    examples::SetImageFormat(nodeMap, settings);
    const bool resendRequested = examples::RequestPacketResend(camera, settings.packetResend);

    camera.StartStream(settings.buffers);
    examples::PrintPacketResend(camera, resendRequested);
    uint64_t incomplete = 0;
    uint64_t savedFrameId = 0;
    std::string saved;
    for (uint64_t n = 1; n <= settings.count; ++n) {
        Quarn::IImage* image = camera.GetImage(settings.timeoutMs);
        try {
            std::printf("%s\n", examples::Describe(image, nodeMap).c_str());
            incomplete += image->IsIncomplete() ? 1 : 0;
            // The image lives in a stream buffer until it is requeued: it is converted before.
            if (n == settings.count) {
                saved = examples::SaveAsRgbPng(image, settings.output);
                savedFrameId = image->GetFrameId();
            }
        } catch (...) {
            camera.RequeueBuffer(image); // every buffer goes back to the stream, also on failure
            throw;
        }
        camera.RequeueBuffer(image);
    }
    camera.StopStream();

    std::printf("Acquired %llu images, %llu incomplete%s\n", static_cast<unsigned long long>(settings.count),
                static_cast<unsigned long long>(incomplete), examples::StreamCounts(camera).c_str());
    std::printf("Saved frame %llu as RGB8 to %s\n", static_cast<unsigned long long>(savedFrameId), saved.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    examples::AcquisitionSettings settings;
    examples::CommandLine commandLine("quarn-acquire",
                                      "Acquires images with GetImage and saves the last one as an RGB8 PNG file.");
    examples::AddAcquisitionOptions(commandLine, settings);
    int exitCode = 0;
    if (!commandLine.Parse(argc, argv, exitCode))
        return exitCode;
    return examples::RunExample("quarn-acquire", [&] { return Acquire(settings); });
}

// quarn-acquire-callback: the acquisition of quarn-acquire, with the images
// handed to an image callback on the SDK's callback thread instead of taken
// with GetImage. The callback keeps a copy of the last image it wants, since
// an image is valid only during the call; the main thread converts that copy
// to RGB8 and saves it as a PNG file.
//
//   quarn-acquire-callback --count 50 --output last.png
#include <Quarn/Quarn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "support/Acquisition.h"
#include "support/CameraSession.h"
#include "support/CommandLine.h"

namespace {

// Counts the first `wanted` images and copies the last of them.
class LastImageKeeper : public Quarn::IImageCallback {
public:
    LastImageKeeper(uint64_t wanted, GenApi::INodeMap* nodeMap) : m_wanted(wanted), m_nodeMap(nodeMap) {}
    ~LastImageKeeper() override
    {
        if (m_copy != nullptr)
            Quarn::ImageFactory::Destroy(m_copy);
    }

    // Runs on the callback thread. The SDK requeues the image afterwards.
    void OnImage(Quarn::IImage* image) override
    {
        std::lock_guard lock(m_mutex);
        if (m_received == m_wanted || !m_error.empty())
            return;
        ++m_received;
        m_incomplete += image->IsIncomplete() ? 1 : 0;
        std::printf("%s\n", examples::Describe(image, m_nodeMap).c_str());
        if (m_received == m_wanted)
            CopyLast(image);
        m_changed.notify_all();
    }

    // Waits until every wanted image has arrived, at most `gap` for each one.
    // Returns the copy of the last image; throws when one does not arrive in
    // time or could not be copied.
    Quarn::IImage* WaitForLast(std::chrono::milliseconds gap)
    {
        std::unique_lock lock(m_mutex);
        for (uint64_t seen = m_received; m_received < m_wanted && m_error.empty(); seen = m_received)
            if (!m_changed.wait_for(lock, gap, [&] { return m_received != seen || !m_error.empty(); }))
                throw std::runtime_error("no image within " + std::to_string(gap.count()) + " ms after " +
                                         std::to_string(m_received) + " of " + std::to_string(m_wanted));
        if (!m_error.empty())
            throw std::runtime_error(m_error);
        return m_copy;
    }

    uint64_t Incomplete()
    {
        std::lock_guard lock(m_mutex);
        return m_incomplete;
    }
    uint64_t LastFrameId()
    {
        std::lock_guard lock(m_mutex);
        return m_lastFrameId;
    }

private:
    // An exception must not leave OnImage unnoticed: it is kept for the main thread.
    void CopyLast(Quarn::IImage* image)
    {
        m_lastFrameId = image->GetFrameId();
        try {
            m_copy = Quarn::ImageFactory::Copy(image);
        } catch (const GenICam::GenericException& e) {
            m_error = std::string("copying the image failed: ") + e.GetDescription();
        }
    }

    const uint64_t m_wanted;
    GenApi::INodeMap* const m_nodeMap;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_received = 0;
    uint64_t m_incomplete = 0;
    uint64_t m_lastFrameId = 0;
    Quarn::IImage* m_copy = nullptr;
    std::string m_error;
};

// Keeps the callback registered while it is in scope: the callback must never
// outlive its registration.
class CallbackRegistration {
public:
    CallbackRegistration(Quarn::IDevice& camera, Quarn::IImageCallback& callback) : m_camera(camera), m_callback(callback)
    {
        m_camera.RegisterImageCallback(&m_callback);
    }
    ~CallbackRegistration()
    {
        try {
            m_camera.DeregisterImageCallback(&m_callback);
        } catch (const GenICam::GenericException& e) {
            std::fprintf(stderr, "deregistering the image callback failed: %s\n", e.GetDescription());
        }
    }
    CallbackRegistration(const CallbackRegistration&) = delete;
    CallbackRegistration& operator=(const CallbackRegistration&) = delete;

private:
    Quarn::IDevice& m_camera;
    Quarn::IImageCallback& m_callback;
};

int AcquireWithCallback(const examples::AcquisitionSettings& settings)
{
    examples::CameraSession session;
    Quarn::IDevice& camera = session.Open(settings.camera, settings.discoveryMs);
    GenApi::INodeMap* nodeMap = camera.GetNodeMap();
    examples::SetImageFormat(nodeMap, settings);
    const bool resendRequested = examples::RequestPacketResend(camera, settings.packetResend);

    LastImageKeeper keeper(settings.count, nodeMap);
    Quarn::IImage* last = nullptr;
    {
        CallbackRegistration registration(camera, keeper);
        camera.StartStream(settings.buffers);
        examples::PrintPacketResend(camera, resendRequested);
        last = keeper.WaitForLast(std::chrono::milliseconds(settings.timeoutMs));
    }
    camera.StopStream();

    const std::string saved = examples::SaveAsRgbPng(last, settings.output);
    std::printf("Received %llu images, %llu incomplete%s\n", static_cast<unsigned long long>(settings.count),
                static_cast<unsigned long long>(keeper.Incomplete()), examples::StreamCounts(camera).c_str());
    std::printf("Saved frame %llu as RGB8 to %s\n", static_cast<unsigned long long>(keeper.LastFrameId()),
                saved.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    examples::AcquisitionSettings settings;
    examples::CommandLine commandLine("quarn-acquire-callback",
                                      "Acquires images through an image callback and saves the last one as an "
                                      "RGB8 PNG file.");
    examples::AddAcquisitionOptions(commandLine, settings);
    int exitCode = 0;
    if (!commandLine.Parse(argc, argv, exitCode))
        return exitCode;
    return examples::RunExample("quarn-acquire-callback", [&] { return AcquireWithCallback(settings); });
}

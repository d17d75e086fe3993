// Image callbacks: their registration and the device's image-callback thread,
// which hands each image of the active stream to every callback in
// registration order and gives it back to the stream that delivered it. A
// buffer that the thread takes after the last callback went (it waited for
// the buffer without the lock) is kept for the stream's next retrieval, which
// would have had it without the thread.
//
// The thread delivers under m_imageCallbackMutex and gives the image back to
// its stream after it has released it. Registration operations called from
// inside OnImage already run under that lock on the thread itself: they
// change the list directly and never start or join a thread; when the list
// has become empty the thread ends after the current pass. Called elsewhere
// on the thread (from a chunk-node callback that its retrieval or its
// requeue fires, without the lock) they take that lock only.
// Starting and joining happen under m_imageCallbackThreadMutex, so that a
// registration never replaces a thread that another caller is still joining.
// A stream stop holds that lock from its join until the stream no longer
// grabs and its events are gone, so that no registration starts a thread on a
// stream that the stop is taking down; the stop's node writes, whose
// callbacks may register, come after.
#include <algorithm>
#include <chrono>
#include <thread>

#include "Quarn/IImageCallback.h"
#include "sdk/device/Device.h"
#include "sdk/device/StreamControl.h"
#include "sdk/runtime/GenTLError.h"

namespace Quarn {
namespace {

namespace gapi = GenApi_3_3_TAVIX;

constexpr char kSourceFile[] = "Device";
// How long the thread waits for each buffer; it bounds how long a stop waits.
constexpr uint64_t kImageCallbackWaitMs = 50;

// The device whose image-callback thread the calling thread is.
thread_local const Device* t_imageCallbackDevice = nullptr;

// Sets a flag for the life of the object.
class FlagWhileAlive {
public:
    explicit FlagWhileAlive(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagWhileAlive() { m_flag = false; }
    FlagWhileAlive(const FlagWhileAlive&) = delete;
    FlagWhileAlive& operator=(const FlagWhileAlive&) = delete;

private:
    bool& m_flag;
};

} // namespace

bool Device::IsImageCallbackThread() const
{
    return t_imageCallbackDevice == this;
}

void Device::RefuseOnImageCallbackThread(const char* function) const
{
    if (IsImageCallbackThread())
        ThrowError(ExceptionClass::LogicalError, "Streams cannot be started or stopped from inside an image callback",
                   kSourceFile, function, __LINE__);
}

std::unique_lock<std::mutex> Device::LockCallbacksOnImageThread()
{
    if (m_imageThreadHoldsCallbackLock)
        return std::unique_lock<std::mutex>(m_imageCallbackMutex, std::defer_lock);
    return std::unique_lock<std::mutex>(m_imageCallbackMutex);
}

void Device::StopImageCallbackThread()
{
    if (IsImageCallbackThread())
        return;
    std::lock_guard lifecycle(m_imageCallbackThreadMutex);
    JoinImageCallbackThread();
}

void Device::JoinImageCallbackThread()
{
    if (!m_imageCallbackThread.joinable())
        return;
    m_imageCallbackThreadRunning = false;
    m_imageCallbackThread.join();
}

void Device::StartImageCallbackThreadIfRegistered()
{
    std::lock_guard lifecycle(m_imageCallbackThreadMutex);
    EnsureImageCallbackThread();
}

void Device::EnsureImageCallbackThread()
{
    {
        std::lock_guard lock(m_imageCallbackMutex);
        if (m_imageCallbacks.empty())
            return;
        if (!m_imageCallbackThread.joinable()) {
            m_imageCallbackThreadRunning = true;
            m_imageCallbackThread = std::thread([this] { ImageCallbackThread(); });
            return;
        }
        // A thread that runs keeps serving the callbacks.
        if (m_imageCallbackThreadRunning)
            return;
    }
    // The thread ended by itself when its last callback went; it is joined
    // outside the callback lock, which it may still need for its last pass.
    m_imageCallbackThread.join();
    std::lock_guard lock(m_imageCallbackMutex);
    if (m_imageCallbacks.empty())
        return;
    m_imageCallbackThreadRunning = true;
    m_imageCallbackThread = std::thread([this] { ImageCallbackThread(); });
}

void Device::RegisterImageCallback(IImageCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null image callback pointer specified");
    if (m_streams.empty())
        QUARN_THROW_ERROR(LogicalError, "Device has no available streams");
    // The choice may write the camera's TransportStreamProtocol.
    const OwnThreadCall choosing(GetNodeMap(), OwnThreadCall::Kind::FeatureWrite, __func__);
    const int channel = GetStreamNumber(GetNodeMap(), GetTLDeviceNodeMap(), m_streams.size());
    const auto append = [&] {
        if (std::find(m_imageCallbacks.begin(), m_imageCallbacks.end(), callback) != m_imageCallbacks.end())
            ThrowGenTLError(GenTL::GC_ERR_RESOURCE_IN_USE, "Callback already registered", kSourceFile,
                            "RegisterImageCallback", "DeviceRegisterImageCallback", __LINE__);
        m_imageCallbacks.push_back(callback);
    };
    if (IsImageCallbackThread()) {
        const std::unique_lock lock = LockCallbacksOnImageThread();
        append(); // the thread serves it from its next pass on
        return;
    }
    std::lock_guard lifecycle(m_imageCallbackThreadMutex);
    {
        std::lock_guard lock(m_imageCallbackMutex);
        const bool first = m_imageCallbacks.empty();
        append();
        if (!first)
            return;
        gapi::INodeMap* streamMap = GetTLStreamNodeMap(channel);
        gapi::CBooleanPtr grabbing = streamMap == nullptr ? nullptr : streamMap->GetNode("StreamIsGrabbing");
        if (!grabbing->GetValue(false, false))
            return;
    }
    EnsureImageCallbackThread();
}

bool Device::DeregisterImageCallback(IImageCallback* callback)
{
    if (callback == nullptr)
        QUARN_THROW_ERROR(InvalidArgument, "Null image callback pointer specified");
    const auto remove = [&] {
        const auto found = std::find(m_imageCallbacks.begin(), m_imageCallbacks.end(), callback);
        if (found == m_imageCallbacks.end())
            return false;
        // The callbacks after it keep their turn in a delivery under way.
        if (found - m_imageCallbacks.begin() <= m_deliveryPosition)
            --m_deliveryPosition;
        m_imageCallbacks.erase(found);
        return true;
    };
    if (IsImageCallbackThread()) {
        const std::unique_lock lock = LockCallbacksOnImageThread();
        return remove();
    }
    std::lock_guard lifecycle(m_imageCallbackThreadMutex);
    {
        std::lock_guard lock(m_imageCallbackMutex);
        if (!remove())
            return false;
        if (!m_imageCallbacks.empty() || !m_imageCallbackThread.joinable())
            return true;
        m_imageCallbackThreadRunning = false;
    }
    m_imageCallbackThread.join();
    return true;
}

bool Device::DeregisterAllImageCallbacks()
{
    if (IsImageCallbackThread()) {
        const std::unique_lock lock = LockCallbacksOnImageThread();
        const bool any = !m_imageCallbacks.empty();
        m_imageCallbacks.clear();
        return any;
    }
    std::lock_guard lifecycle(m_imageCallbackThreadMutex);
    bool any = false;
    {
        std::lock_guard lock(m_imageCallbackMutex);
        any = !m_imageCallbacks.empty();
        m_imageCallbacks.clear();
        if (!m_imageCallbackThread.joinable())
            return any;
        m_imageCallbackThreadRunning = false;
    }
    m_imageCallbackThread.join();
    return any;
}

void Device::ImageCallbackThread()
{
    t_imageCallbackDevice = this;
    // The callbacks that run on this thread, which a stop joins, must not
    // wait for a disconnect callback that may be stopping the stream.
    const OwnThreadCall delivering(this, OwnThreadCall::Kind::ImageDelivery, "image-callback thread");
    while (m_imageCallbackThreadRunning) {
        DeliverNextImage();
        std::lock_guard lock(m_imageCallbackMutex);
        if (m_imageCallbacks.empty())
            m_imageCallbackThreadRunning = false;
    }
    t_imageCallbackDevice = nullptr;
}

void Device::DeliverNextImage()
{
    // The buffer goes back to the stream that delivered it, also when another
    // stream becomes the active one meanwhile.
    const int index = m_activeStream.load();
    IBuffer* buffer = nullptr;
    try {
        buffer = GetBuffer(index, kImageCallbackWaitMs);
    } catch (const GenICam_3_3_TAVIX::TimeoutException&) {
        return; // no buffer within the wait: the next pass waits again
    } catch (...) {
        // A stream that cannot deliver fails at once: the next pass tries again
        // after the wait, not in a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(kImageCallbackWaitMs));
        return;
    }
    // What goes back to the stream: the buffer, or, with no callback left,
    // the one kept before it (this one is kept instead).
    IBuffer* giveBack = buffer;
    try {
        std::lock_guard lock(m_imageCallbackMutex);
        const FlagWhileAlive holding(m_imageThreadHoldsCallbackLock);
        if (m_imageCallbacks.empty()) {
            giveBack = m_streamTurns[static_cast<size_t>(index)].keptBuffer.exchange(buffer);
        } else if (auto* image = dynamic_cast<IImage*>(buffer)) {
            m_imageInDelivery = image;
            try {
                for (m_deliveryPosition = 0; m_deliveryPosition < static_cast<ptrdiff_t>(m_imageCallbacks.size());
                     ++m_deliveryPosition)
                    m_imageCallbacks[static_cast<size_t>(m_deliveryPosition)]->OnImage(image);
            } catch (...) {
                // A callback that throws ends this image's delivery; the stream keeps it.
            }
            m_imageInDelivery = nullptr;
        }
        // Buffers that are no image reach no callback, but go back to the stream as well.
    } catch (...) {
        // The list's lock failed: the buffer goes back undelivered.
    }
    // Given back without the list's lock: letting go of the buffer's chunk
    // data takes the chunk adapter's lock and fires chunk-node callbacks,
    // whose registrations take the list's lock.
    if (giveBack != nullptr)
        ReturnToStream(index, giveBack);
}

} // namespace Quarn

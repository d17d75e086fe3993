#pragma once
// The calls of devices that are under way on the calling thread.
//
// A stream start or stop and a device's destruction hold the device's locks,
// a buffer retrieval or requeue holds the stream's event or delivery and the
// device's chunk adapter, and a camera-event wait holds the camera's event,
// while they may run application code on the same thread: the node callbacks
// that their feature writes, chunk updates and event deliveries fire. A call
// of the same device from such a callback that would wait for one of them
// would wait for its own thread for ever; each of these calls records itself
// here for its length, so that such a call is refused at once instead. The
// image-callback thread, which a stop and the destruction join, records
// itself as well, for the image callbacks that it runs.
// The SDK's other feature writes (node access by name, feature files, the
// stream choice) record themselves on the node map they write: the
// destruction of the device that owns that map, called from a callback that
// the write fires, would free the map under the write.
//
// The records of a thread form a stack on that thread's own stack frames:
// they are made and released in nested order and never seen by another
// thread, so they take no lock.
#include <span>

namespace Quarn {

class OwnThreadCall {
public:
    enum class Kind {
        // Stream starts and stops: they wait for starts, stops, the
        // destruction, retrievals and requeues.
        StreamControl,
        // The destruction, which waits for every call of the device.
        Destruction,
        // Buffer retrievals and requeues: they wait for retrievals and requeues.
        BufferExchange,
        // A camera-event wait delivering its event to the camera node map.
        EventDelivery,
        // The image-callback thread running the image callbacks (never
        // admitted: it is no call). The calls of its device that would join it
        // are refused there before Admit (Device::IsImageCallbackThread); the
        // record serves OutermostUnderWay.
        ImageDelivery,
        // The end of camera events (never recorded): it waits for event deliveries.
        EventTeardown,
        // A write of an SDK call into a node map, recorded on that map: the
        // destruction of the map's device would free it under the write.
        FeatureWrite,
    };

    // Records `function` of `device` (for a FeatureWrite: of the node map it
    // writes), of `kind`, as under way on this thread.
    OwnThreadCall(const void* device, Kind kind, const char* function);
    ~OwnThreadCall();
    OwnThreadCall(const OwnThreadCall&) = delete;
    OwnThreadCall& operator=(const OwnThreadCall&) = delete;

    // Whether a new call of `kind` of the device may go on: null when it may,
    // otherwise the function of the outermost call of the device under way on
    // this thread that it would wait for. The call that the innermost one of
    // the device hands over to (HandOver) may go on, once.
    static const char* Admit(const void* device, Kind kind);
    // The same for a call that also frees what other subjects stand for (the
    // destruction frees the device's node maps): the outermost call of any
    // of `subjects` under way on this thread that the new call would wait
    // for or free what it uses, or null when the call may go on.
    static const OwnThreadCall* AdmitAmong(std::span<const void* const> subjects, Kind kind);

    Kind GetKind() const { return m_kind; }
    const char* Function() const { return m_function; }

    // The function of the outermost call of any device under way on this
    // thread, or null when there is none. A wait for another thread that runs
    // application code which may call any device (a disconnect callback)
    // would wait, through that code, for the calls under way here.
    static const char* OutermostUnderWay();

    // Runs a call of the same device that this call makes itself (a
    // default-stream form calls the per-stream one, the destruction the
    // stop): Admit lets that call in although this one is under way.
    template <class Call>
    decltype(auto) HandOver(Call&& call)
    {
        m_handedOver = true;
        const struct Taken {
            bool& handedOver;
            ~Taken() { handedOver = false; }
        } taken{m_handedOver};
        return call();
    }

private:
    const void* m_device;
    Kind m_kind;
    const char* m_function;
    bool m_handedOver = false;
    OwnThreadCall* m_outer;
};

} // namespace Quarn

#pragma once
// Hands images and short text commands between processes on one host over UDP
// on the loopback address 127.0.0.1.
//
// A sender opens its socket, adds the ports of its receivers and sends each
// command as one datagram and each image as a 12-byte metadata datagram
// (width, height and data size as 32-bit values), an 8-byte pixel-format
// datagram and the image data in datagrams of at most 1024 bytes, to every
// destination in turn. A listener binds a port of 127.0.0.1 and reads
// messages, or rebuilds images with the image factory (which must be open).
// There is no acknowledgement or retransmission. The loopback interface keeps
// datagrams in order but drops them while the listener's receive buffer is
// full, as it is when a large image arrives faster than the listener reads:
// the listener asks for a buffer of 32 MiB (granted in full to a process with
// CAP_NET_ADMIN, otherwise up to the net.core.rmem_max sysctl), tells a loss
// by the datagrams' lengths and the kernel's count of dropped datagrams, and
// reports the image that lost datagrams instead of returning it.
//
// Failures throw RuntimeException or InvalidArgumentException. An object is
// used by one thread at a time, except that CloseListener may be called from
// another thread to end a receive that is waiting.
#include <GCBase/GCString.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "Quarn/Export.h"
#include "Quarn/IImage.h"

namespace Quarn {

struct SocketPrivate;

class QUARN_API Socket {
public:
    Socket();
    // Closes whatever is still open.
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Opens the sending socket (closing one opened before).
    void OpenSender();
    void CloseSender();
    // Adds 127.0.0.1:port to the destinations. A port added twice gets everything twice.
    void AddDestination(uint16_t port);
    // Sends the text without its terminating zero as one datagram to every destination.
    void SendCommand(const char* message);
    // Sends the image's GetSizeOfBuffer data bytes with its geometry and pixel
    // format to every destination. Images whose width, height or size do not
    // fit in 32 bits are refused before anything is sent.
    void SendImage(IImage* image);

    // Opens the listening socket on 127.0.0.1:port (closing one opened before).
    // Receives wait without limit.
    void OpenListener(uint16_t port);
    // Closes the listening socket; a receive waiting on another thread returns.
    void CloseListener();
    // The next image, owned by the caller and freed with ImageFactory::Destroy,
    // or null when no complete image arrived (a notice on standard output says
    // why) or the listener was closed. Metadata that cannot describe an image
    // of at most the size limit is refused with an exception.
    // An image is given up, and null returned, when it lost datagrams, when a
    // new image's metadata (any 12-byte datagram) arrives before it is whole,
    // or when its sender has sent nothing for 0.1 s while other senders'
    // datagrams arrive; datagrams of two senders never make one image. A
    // 12-byte datagram that ends an image starts the next one; after any other
    // loss the next receive passes over datagrams up to the next 12-byte one.
    IImage* ReceiveImage();
    // Receives images until ReceiveImage returns null. When a receive throws,
    // the images of this call are destroyed and the exception passes on.
    std::vector<IImage*> ReceiveImages();
    // The bytes of the next datagram, at most 4096 of them. A 12-byte datagram
    // that ended an image in ReceiveImage and was kept for the next image
    // comes first.
    GenICam_3_3_TAVIX::gcstring ReceiveMessage();

    // The largest image data a listener accepts, in bytes.
    static constexpr int32_t kMaxImageSize = 1 << 30;

private:
    SocketPrivate* m_pPrivate;
    // Set by the first CloseListener and never cleared: a failing receive
    // after it is the result of closing rather than an error.
    std::atomic<bool> m_listenerClosed;
};

} // namespace Quarn

/*
 * Checks a text log transport from both ends: sendTo builds a log with an output port and
 * destination ports, listenOn builds one whose input port feeds a Collector through callbacks.
 * When both logs live in this process, a text is handed over inside Send; for traffic with another
 * process, LoopbackPeer plays the far side with a bare UDP socket. The logs get only a raw pointer
 * to the Collector, so it has to outlive the log that calls it, which is why the tests create it
 * first.
 */
#include "tavixlog/TavixLog.h"

#include "common/LogTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The sum is an int cut to 16 bits, so the base must leave room for the offset: 65534 + 3 would
// wrap to port 1.
uint16_t testPort(int offset)
{
    return static_cast<uint16_t>(logtest::basePort(0) + offset);
}

// Logs come from Init and go back through Deinit, not delete. unique_ptr skips its deleter when
// empty, so the null case needs a direct Deinit call.
struct LogDeleter {
    void operator()(TavixLog::ITavixLog* log) const { TavixLog::Deinit(log); }
};
using LogPtr = std::unique_ptr<TavixLog::ITavixLog, LogDeleter>;

LogPtr makeLog()
{
    return LogPtr(TavixLog::Init());
}

// Collects received texts; the filters answer what the test set.
class Collector : public TavixLog::ILogFn, public TavixLog::IFilterFn, public TavixLog::IFilterOutFn {
public:
    // Runs on the sender's thread or, for datagrams, while the test thread waits, hence the lock.
    // The text is copied, so the pointer is not needed after the call.
    void OnLog(const char* text) override
    {
        std::lock_guard lock(mtx);
        texts.emplace_back(text);
        cv.notify_all();
    }
    bool OnFilter(const char*) override { return accept.load(); }
    // True lets a text out; one containing "secret" is held back.
    bool OnFilterOut(const char* text) override { return std::string(text).find("secret") == std::string::npos; }

    std::vector<std::string> received()
    {
        std::lock_guard lock(mtx);
        return texts;
    }
    // The predicate covers texts that arrived before the wait began and spurious wakeups. False
    // means fewer than count texts came within 5 seconds.
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mtx);
        return cv.wait_for(lock, 5s, [&] { return texts.size() >= count; });
    }

    std::atomic<bool> accept {true};
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::string> texts;
};

// The port opens before the callbacks are set, so callers start sending only after this returns.
LogPtr listenOn(uint16_t port, Collector& collector)
{
    LogPtr log = makeLog();
    EXPECT_TRUE(log->OpenInPort(port));
    log->SetLogFn(&collector);
    log->SetFilterFn(&collector);
    return log;
}

LogPtr sendTo(uint16_t outPort, std::initializer_list<uint16_t> destinations)
{
    LogPtr log = makeLog();
    log->OpenOutPort(outPort);
    for (uint16_t port : destinations)
        log->AddDestinationPort(port);
    return log;
}

TEST(TavixLog, DeliversInProcessOnTheSendingThread)
{
    Collector receiver;
    LogPtr in = listenOn(testPort(0), receiver);
    LogPtr out = sendTo(testPort(1), {testPort(0), testPort(0)});

    EXPECT_TRUE(out->Send("{\"level\":400}"));
    // Delivered before Send returns, once although the port was named twice.
    EXPECT_EQ(receiver.received(), std::vector<std::string> {"{\"level\":400}"});
    EXPECT_TRUE(in->IsInPortOpen(testPort(0)));
    EXPECT_FALSE(in->IsInPortOpen(testPort(1)));
}

TEST(TavixLog, FiltersDecideWhatPasses)
{
    Collector receiver;
    Collector senderFilter;
    LogPtr in = listenOn(testPort(0), receiver);
    LogPtr out = sendTo(testPort(1), {testPort(0)});
    out->SetFilterOutFn(&senderFilter);

    EXPECT_FALSE(out->Send("a secret"));  // held back by the outgoing filter
    out->Send("first");
    // Delivery happens inside Send, so the switch applies to exactly the one text sent before
    // accept is restored.
    receiver.accept = false;
    out->Send("refused by the receiver");
    receiver.accept = true;
    out->RemoveDestinationPort(testPort(0));
    out->Send("no destination");
    EXPECT_EQ(receiver.received(), std::vector<std::string> {"first"});
}

TEST(TavixLog, SendsNothingWithoutAnOpenOutputPort)
{
    Collector receiver;
    LogPtr in = listenOn(testPort(0), receiver);
    LogPtr out = makeLog();
    // The destination is named before any output port is open and still holds afterwards, since
    // "while open" arrives.
    out->AddDestinationPort(testPort(0));
    EXPECT_FALSE(out->Send("before"));
    out->OpenOutPort(testPort(1));
    out->Send("while open");
    out->CloseOutPort(testPort(1));
    EXPECT_FALSE(out->Send("after"));
    EXPECT_EQ(receiver.received(), std::vector<std::string> {"while open"});
}

TEST(TavixLog, OneListenerPerPortInAProcess)
{
    Collector first, second;
    LogPtr a = listenOn(testPort(0), first);
    LogPtr b = makeLog();
    EXPECT_FALSE(b->OpenInPort(testPort(0)));
    a->CloseInPort(testPort(0));
    EXPECT_TRUE(b->OpenInPort(testPort(0)));
}

// A UDP socket of the test plays the other process.
class LoopbackPeer {
public:
    explicit LoopbackPeer(uint16_t port) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address = at(port);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    LoopbackPeer() : m_fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~LoopbackPeer() { ::close(m_fd); }

    std::string receive()
    {
        // The time limit turns a lost datagram into "<nothing>" instead of a recv that blocks
        // forever.
        pollfd fd {m_fd, POLLIN, 0};
        if (::poll(&fd, 1, 5000) != 1)
            return "<nothing>";
        char buffer[256];
        ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
        // recv gives -1 on failure; cast to size_t that would be a huge length, so it becomes an
        // empty string.
        return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
    }
    void send(uint16_t port, const std::string& text)
    {
        sockaddr_in address = at(port);
        ::sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

private:
    static sockaddr_in at(uint16_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int m_fd;
};

TEST(TavixLog, OtherPortsGetLoopbackDatagrams)
{
    // The peer must be bound before Send, because UDP keeps nothing for a port without a socket.
    LoopbackPeer peer(testPort(2));
    LogPtr out = sendTo(testPort(1), {testPort(2)});
    EXPECT_TRUE(out->Send("to another process"));
    EXPECT_EQ(peer.receive(), "to another process");
}

TEST(TavixLog, ReceivesDatagramsFromOtherProcesses)
{
    Collector receiver;
    LogPtr in = listenOn(testPort(3), receiver);
    LoopbackPeer peer;
    // The length 14 is 9 characters, the NUL and 4 more; without it the string would end at the
    // NUL and the tail would never be sent.
    peer.send(testPort(3), std::string("from afar\0tail", 14));
    ASSERT_TRUE(receiver.waitFor(1));
    EXPECT_EQ(receiver.received().front(), "from afar");  // a text ends at its NUL
}

TEST(TavixLog, NoCallbackAfterDeinitWhileOthersSend)
{
    auto receiver = std::make_unique<Collector>();
    LogPtr in = listenOn(testPort(0), *receiver);
    LogPtr out = sendTo(testPort(1), {testPort(0)});
    LoopbackPeer peer;

    std::atomic<bool> stop {false};
    std::thread sender([&] {
        while (!stop)
            out->Send("record");
    });
    std::thread remote([&] {
        while (!stop)
            peer.send(testPort(0), "remote record");
    });
    ASSERT_TRUE(receiver->waitFor(50));
    // Deinit runs while both threads are still sending, one in process and one by datagram. The
    // count is read next, before the Collector is freed.
    in.reset();
    const size_t countAtDeinit = receiver->received().size();
    receiver.reset();  // a late callback would now touch freed memory
    std::this_thread::sleep_for(50ms);
    stop = true;
    // Both threads use out, peer and stop by reference, so they must be joined before these go out
    // of scope.
    sender.join();
    remote.join();
    EXPECT_GE(countAtDeinit, 50u);
}

TEST(TavixLog, DeinitAcceptsOpenPortsAndNull)
{
    LogPtr log = makeLog();
    // The log is its own destination here and is released with both ports still open.
    log->OpenOutPort(testPort(1));
    log->OpenInPort(testPort(0));
    log->AddDestinationPort(testPort(0));
    log.reset();
    TavixLog::Deinit(nullptr);
    // The released input port is free again.
    Collector receiver;
    LogPtr again = listenOn(testPort(0), receiver);
    EXPECT_TRUE(again->IsInPortOpen(testPort(0)));
}

} // namespace

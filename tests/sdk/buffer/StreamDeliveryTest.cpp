// A stream's delivery sessions between the threads that hold one (reads of
// a delivered object, requeues) and the stop that ends it: the end waits for
// the holds under way, refuses every hold asked for once it has begun, so
// that a steady run of holds cannot keep a stop waiting, and lets a thread
// that holds the session take it again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "sdk/buffer/StreamDelivery.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Quarn::StreamDelivery;

TEST(StreamDelivery, AnEndWaitsForTheHoldsUnderWayAndRefusesNewOnes)
{
    StreamDelivery delivery;
    const uint64_t session = delivery.CurrentSession();
    std::promise<void> held;
    std::promise<void> release;
    std::atomic<bool> takenAgain{false};
    std::thread holder([&] {
        const StreamDelivery::Hold hold = delivery.Enter(session);
        EXPECT_TRUE(hold);
        held.set_value();
        release.get_future().wait();
        // The end has begun on another thread: this thread's own hold still counts.
        const StreamDelivery::Hold again = delivery.Enter(session);
        takenAgain = static_cast<bool>(again);
    });
    held.get_future().wait();
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        delivery.EndSession();
        ended = true;
    });

    EXPECT_TRUE(quarn::test::WaitUntil([&] { return delivery.HasEnded(session); }, 1s)) << "the end did not begin while a hold ran";
    EXPECT_FALSE(delivery.Enter(session)) << "a new hold was granted after the end had begun";
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ended) << "the end did not wait for the hold under way";
    release.set_value();
    holder.join();
    ending.join();
    EXPECT_TRUE(takenAgain);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(delivery.Enter(session));
    EXPECT_TRUE(delivery.Enter(delivery.CurrentSession()));
}

} // namespace

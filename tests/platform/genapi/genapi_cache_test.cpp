/*
 * Checks when node values come from the cache and when the port is really read, and which events
 * drop a cached value or fire callbacks. Device joins a MemoryPort to a map built from one
 * description, and its ReadsOf measures port traffic as a difference of the read counter. Changes
 * made by Poke bypass the map, so an old value seen afterwards proves a cache hit. The final tests
 * follow a change from a register to the nodes computed from it and use one map from several
 * threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/genapi/GenApiTestSupport.h"

namespace {

using namespace genapi_test;

// Builds a four-byte read-write register. Without a Cachable element it caches written values, as
// the row for Through shows.
std::string CachedReg(const std::string& name, const std::string& address, const std::string& extra)
{
    return "<IntReg Name=\"" + name + "\">" + extra + "<Address>" + address +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort></IntReg>\n";
}

// The registers lie four bytes apart and do not overlap. View takes its value from Through, and
// Twice computes from View, giving a chain of two steps along which changes must travel.
std::string CacheDescription()
{
    return Description(CachedReg("Through", "0x0", "") +
                       CachedReg("Around", "0x4", "<Cachable>WriteAround</Cachable>") +
                       CachedReg("Never", "0x8", "<Cachable>NoCache</Cachable>") +
                       CachedReg("Trigger", "0xC", "") +
                       CachedReg("Status", "0x10", "<pInvalidator>Trigger</pInvalidator>") +
                       CachedReg("Polled", "0x14", "<PollingTime>100</PollingTime>") +
                       "<Integer Name=\"View\"><pValue>Through</pValue></Integer>\n"
                       "<IntSwissKnife Name=\"Twice\"><pVariable Name=\"V\">View</pVariable><Formula>V*2</Formula></IntSwissKnife>\n");
}

// The port is declared before the map, so it is constructed first and destroyed last; the map
// holds its address while connected.
struct Device {
    MemoryPort port;
    NodeMapPtr map = MapFromXml(CacheDescription());
    Device() { map->Connect(&port); }
    // The temporary smart pointer ends with this statement, but the node belongs to the map, so
    // the reference stays usable as long as the Device lives.
    GenApi::IInteger& Integer(const char* name) { return *GenApi::CIntegerPtr(map->GetNode(name)); }
    // Port reads caused by one call.
    template <class F>
    int ReadsOf(F&& f)
    {
        const int before = port.reads;
        f();
        return port.reads - before;
    }
};

TEST(GenApiCache, CachingModesDecideWhenThePortIsRead)
{
    struct Case {
        const char* node;
        int readsForTwoReads;
        int readsForReadAfterWrite;
    };
    // Two reads cost one port read unless caching is off. After a write, Through answers from the
    // value just written, Around has dropped its cached value and must ask the port again, and
    // Never reads each time.
    const Case cases[] = {
        {"Through", 1, 0},
        {"Around", 1, 1},
        {"Never", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // A new device per case starts with an empty cache and its own counters.
        Device device;
        GenApi::IInteger& node = device.Integer(c.node);
        EXPECT_EQ(device.ReadsOf([&] { node.GetValue(); node.GetValue(); }), c.readsForTwoReads);
        node.SetValue(9);
        int64_t value = 0;
        EXPECT_EQ(device.ReadsOf([&] { value = node.GetValue(); }), c.readsForReadAfterWrite);
        EXPECT_EQ(value, 9);
        // Even Through, whose cache is valid at this point, has to go to the port once.
        EXPECT_EQ(device.ReadsOf([&] { node.GetValue(false, true); }), 1); // ignore the cache
    }
}

TEST(GenApiCache, InvalidationMakesTheNextReadGoToThePort)
{
    Device device;
    GenApi::IInteger& status = device.Integer("Status");
    // Fills the cache with the initial 0; without this read there would be no old value to observe
    // below.
    status.GetValue();
    EXPECT_TRUE(status.IsValueCacheValid());
    // Writes the device memory without telling the map. The lowest byte comes first, so these four
    // bytes read as 4.
    device.port.Poke(0x10, {4, 0, 0, 0});
    EXPECT_EQ(status.GetValue(), 0); // still the cached value
    device.Integer("Trigger").SetValue(1); // Status names Trigger as its invalidator
    EXPECT_FALSE(status.IsValueCacheValid());
    EXPECT_EQ(status.GetValue(), 4);

    device.port.Poke(0x10, {5, 0, 0, 0});
    device.map->InvalidateNodes();
    EXPECT_EQ(status.GetValue(), 5);

    device.port.Poke(0x10, {6, 0, 0, 0});
    // Drops this one node's value, in contrast to the map-wide call above.
    status.GetNode()->InvalidateNode();
    EXPECT_EQ(status.GetValue(), 6);

    GenApi::IInteger& polled = device.Integer("Polled");
    polled.GetValue();
    // Poll takes the time elapsed since the last call and adds it up. After 60 the polling time of
    // 100 is not reached and the cached value remains; the second call brings the sum to 120 and
    // drops it.
    device.map->Poll(60);
    EXPECT_EQ(device.ReadsOf([&] { polled.GetValue(); }), 0);
    device.map->Poll(60);
    EXPECT_EQ(device.ReadsOf([&] { polled.GetValue(); }), 1);
}

struct Recorder {
    std::vector<std::string> calls;
    void OnNode(GenApi::INode* node) { calls.push_back(node->GetName().str()); }
};

TEST(GenApiCache, CallbacksFireOnWritesOfTheNodeAndOfWhatItDependsOn)
{
    Device device;
    Recorder inside;
    Recorder outside;
    GenApi::INode* twice = device.map->GetNode("Twice");
    const auto insideHandle = GenApi::Register(twice, inside, &Recorder::OnNode, GenApi::cbPostInsideLock);
    const auto outsideHandle = GenApi::Register(twice, outside, &Recorder::OnNode, GenApi::cbPostOutsideLock);
    // Shared by two callbacks to prove their order, which the separate recorders cannot show.
    std::vector<std::string> order;
    const auto orderHandle = GenApi::Register(
        twice, [&](GenApi::INode*) { order.push_back("inside"); }, GenApi::cbPostInsideLock);
    const auto lastHandle = GenApi::Register(
        twice,
        [&](GenApi::INode* node) {
            order.push_back("outside");
            // Outside the lock a callback may use the map, from this thread or another.
            std::thread reader([&] { GenApi::CIntegerPtr(node)->GetValue(); });
            // Waiting here makes the check strict: if this thread still held the map's lock, the
            // reader could not finish and the join would hang.
            reader.join();
        },
        GenApi::cbPostOutsideLock);

    device.Integer("Through").SetValue(3); // Twice reads View, which reads Through
    // Exactly one call is expected, although the change reaches Twice through View as an
    // intermediate step.
    EXPECT_EQ(inside.calls, std::vector<std::string>{"Twice"});
    EXPECT_EQ(outside.calls, std::vector<std::string>{"Twice"});
    EXPECT_EQ(order, (std::vector<std::string>{"inside", "outside"}));
    EXPECT_EQ(device.Integer("Twice").GetValue(), 6);

    // Invalidating a node notifies its dependents just as a write does, which brings the counts to
    // 2.
    device.map->GetNode("Through")->InvalidateNode();
    EXPECT_EQ(inside.calls.size(), 2u);

    EXPECT_TRUE(GenApi::Deregister(insideHandle));
    EXPECT_FALSE(twice->DeregisterCallback(insideHandle)); // already gone
    // Writing View stores into Through and so changes Twice. The removed callback stays at 2 while
    // the remaining recorder goes to 3.
    device.Integer("View").SetValue(4);
    EXPECT_EQ(inside.calls.size(), 2u);
    EXPECT_EQ(outside.calls.size(), 3u);
    device.Integer("Never").SetValue(1); // unrelated node
    EXPECT_EQ(outside.calls.size(), 3u);
    // The callbacks refer to local objects that are destroyed before device, so they are removed
    // while those still exist.
    EXPECT_TRUE(GenApi::Deregister(outsideHandle));
    EXPECT_TRUE(GenApi::Deregister(orderHandle));
    EXPECT_TRUE(GenApi::Deregister(lastHandle));
}

TEST(GenApiCache, ConcurrentReadersAndWritersOfOneMap)
{
    Device device;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop changes t while earlier threads
        // are already running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads 0 and 2 write, 1 and 3 read. Doubling any integer gives an even number,
                // so the readers' check holds whichever write they happen to see.
                if (t % 2 == 0)
                    device.Integer("Through").SetValue(i);
                else
                    EXPECT_EQ(device.Integer("Twice").GetValue() % 2, 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Both writers finish with 199, so the final value is the same whichever of them comes last.
    EXPECT_EQ(device.Integer("View").GetValue(), 199);
}

} // namespace

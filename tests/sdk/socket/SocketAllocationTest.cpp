// Hostile metadata must not make the listener allocate what it claims: this
// executable hooks the global allocation functions to record the largest
// single request made while a receive runs.
#include <gtest/gtest.h>

#include <atomic>

#include "Quarn/PixelFormat.h"
#include "sdk/socket/SocketTestSupport.h"
#include "support/AllocationHook.h"

namespace {

std::atomic<size_t> g_largestRequest{0};

bool Record(size_t size)
{
    size_t largest = g_largestRequest.load();
    while (size > largest && !g_largestRequest.compare_exchange_weak(largest, size)) {
    }
    return true;
}

using namespace Quarn;
using quarn::test::ImageDatagrams;
using quarn::test::Pattern;
using quarn::test::ScriptedDatagram;
using quarn::test::ScriptedSource;

constexpr size_t kMiB = size_t{1} << 20;

class SocketAllocationTest : public quarn::test::ImageFactoryTest {
protected:
    // The largest single allocation while the receive runs, with its result discarded.
    static size_t LargestAllocation(std::vector<ScriptedDatagram> datagrams)
    {
        ScriptedSource source(std::move(datagrams));
        quarn::test::SetAllocationHook(Record);
        g_largestRequest = 0;
        testing::internal::CaptureStdout();
        try {
            if (IImage* image = source.ReceiveImage())
                ImageFactory::Destroy(image);
        } catch (const GenericException&) {
        }
        testing::internal::GetCapturedStdout();
        return g_largestRequest.load();
    }
};

TEST_F(SocketAllocationTest, MetadataAloneAllocatesLittle)
{
    const struct {
        const char* name;
        std::vector<ScriptedDatagram> datagrams;
    } cases[] = {
        // 1 GiB described consistently, followed by three data datagrams only.
        {"largest accepted image, data cut short", ImageDatagrams(32768, 32768, 1 << 30, Mono8, Pattern(3072))},
        {"largest accepted image, no data", ImageDatagrams(32768, 32768, 1 << 30, Mono8, {})},
        {"negative size", ImageDatagrams(65536, 65536, -1, Mono8, {})},
        {"size above the limit", ImageDatagrams(46341, 46341, INT32_MAX, Mono8, {})},
        {"size not the image's length", ImageDatagrams(16, 16, 1 << 30, Mono8, Pattern(5000))},
    };
    for (const auto& c : cases)
        EXPECT_LE(LargestAllocation(c.datagrams), 2 * kMiB) << c.name;
}

// The measure sees the image's own data, so the bound above is not vacuous.
TEST_F(SocketAllocationTest, ImageDataIsAllocatedAsItArrives)
{
    const size_t size = 4 * kMiB;
    EXPECT_GE(LargestAllocation(ImageDatagrams(2048, 2048, static_cast<int32_t>(size), Mono8, Pattern(size))), size);
}

} // namespace

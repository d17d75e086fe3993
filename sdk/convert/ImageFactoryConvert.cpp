#include "sdk/convert/ImageFactoryConvert.h"

uint8_t* g_pPoolA = nullptr;
uint8_t* g_pPoolB = nullptr;
uint8_t* g_pPoolC = nullptr;
size_t g_poolSizeA = 0;
size_t g_poolSizeB = 0;
size_t g_poolSizeC = 0;
std::mutex g_poolMutex;

namespace Quarn {

std::atomic<bool> g_factoryInit{false};
std::mutex g_factoryMutex;

namespace {

void ReleasePool(uint8_t*& pool, size_t& size)
{
    delete[] pool;
    pool = nullptr;
    size = 0;
}

} // namespace

void OpenImageFactory()
{
    g_factoryInit.exchange(true);
    std::lock_guard factoryLock(g_factoryMutex);
    std::lock_guard poolLock(g_poolMutex);
    // A factory opened twice keeps no buffer of the earlier opening.
    ReleasePool(g_pPoolA, g_poolSizeA);
    ReleasePool(g_pPoolB, g_poolSizeB);
    ReleasePool(g_pPoolC, g_poolSizeC);
}

void CloseImageFactory()
{
    {
        std::lock_guard factoryLock(g_factoryMutex);
        std::lock_guard poolLock(g_poolMutex);
        ReleasePool(g_pPoolA, g_poolSizeA);
        ReleasePool(g_pPoolB, g_poolSizeB);
        ReleasePool(g_pPoolC, g_poolSizeC);
    }
    g_factoryInit.exchange(false);
}

bool HasImageFactoryInit()
{
    return g_factoryInit.load();
}

} // namespace Quarn

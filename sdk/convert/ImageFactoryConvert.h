#pragma once
// The image factory's open state and the conversion engine's scratch buffers.
// The factory is open from the end of a successful system open to the system's
// close; image-factory entries refuse to work while it is closed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Quarn {

extern std::atomic<bool> g_factoryInit;
// Serialises OpenImageFactory and CloseImageFactory; taken before g_poolMutex.
extern std::mutex g_factoryMutex;

// Marks the factory open with empty scratch buffers.
void OpenImageFactory();
// Frees the scratch buffers, then marks the factory closed.
void CloseImageFactory();
// True while the factory is open. One atomic load, no lock.
bool HasImageFactoryInit();

} // namespace Quarn

// The conversion engine's three grow-only scratch buffers (null and 0 when
// empty); every use holds g_poolMutex.
extern uint8_t* g_pPoolA;
extern uint8_t* g_pPoolB;
extern uint8_t* g_pPoolC;
extern size_t g_poolSizeA;
extern size_t g_poolSizeB;
extern size_t g_poolSizeC;
extern std::mutex g_poolMutex;

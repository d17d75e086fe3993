#pragma once
// The system object's list of open interfaces. Callers hold the system's
// interface-list lock.
#include <cstdint>
#include <vector>

#include "sdk/runtime/TLSystem.h"
#include "sdk/system/Interface.h"

namespace Quarn {

// Brings the list in line with the producer's interface list (which it does
// not refresh): interfaces still reported keep their object, new ones are
// opened, vanished ones closed. On failure every interface of the old list
// that was not carried over is closed, and the list keeps those handled so far.
void EnumerateInterfaces(TLSystem* tlSystem, std::vector<Interface*>& interfaces);

// Closes every interface in the producer and deletes it, the last one first.
void CleanupInterfaces(std::vector<Interface*>& interfaces);

// The first interface whose node map shows the MAC address and IPv4 address.
// With `skipUnreadable`, an interface whose address nodes cannot be read does
// not match; otherwise that failure ends the search. An interface without a
// node map always ends it.
Interface* FindInterface(const std::vector<Interface*>& interfaces, uint64_t macAddress, uint32_t ipAddress,
                         bool skipUnreadable);

} // namespace Quarn

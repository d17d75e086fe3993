#pragma once
// The library's entry points. One system exists per process at a time:
// OpenSystem initialises the producer and returns it, CloseSystem takes it
// down again (destroy every device first). CloseSystem first ends the
// disconnect callbacks: it refuses new registrations, removes every one and
// waits for a callback that is running, which may still use the system until
// it returns; then it closes the rest. Called from inside a disconnect
// callback, or from inside a callback that a call of a device under way on
// the same thread fires (see IDevice::StartStream) or an image callback, it
// is refused (LogicalErrorException) and the system stays open.
#include <GCBase/GCString.h>

#include <cstddef>

#include "Quarn/Export.h"
#include "Quarn/ISystem.h"

namespace Quarn {

QUARN_API ISystem* OpenSystem();
QUARN_API void CloseSystem(ISystem* system);
// "0.1.104.0".
QUARN_API GenICam_3_3_TAVIX::gcstring GetVersion();
// How many buffers of `bufferSize` bytes fit into four fifths of the installed
// memory; throws when the size is 0 or not even one fits.
QUARN_API size_t CalculateMaximumNumberOfBuffers(size_t bufferSize);

} // namespace Quarn

#pragma once
// Register writes of a GenTL consumer to a GigE Vision camera.
#include <cstddef>
#include <cstdint>

#include "quarntl/GenTL.h"

namespace quarn::test {

// Writes a 32-bit camera register through the camera's port. The registers are
// big-endian; a 4-byte access carries them in network order. The GenTL code.
inline GenTL::GC_ERROR WriteCameraRegister(GenTL::PORT_HANDLE port, uint64_t address, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    size_t size = sizeof bytes;
    return GenTL::GCWritePort(port, address, bytes, &size);
}

}  // namespace quarn::test

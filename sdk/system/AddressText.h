#pragma once
// Text forms of the addresses in the SDK's device and interface records.
#include <GCBase/GCString.h>

#include <cstddef>
#include <cstdint>

namespace Quarn {

// Dotted decimal of an IPv4 value whose first octet is the most significant byte.
GenICam_3_3_TAVIX::gcstring Ipv4Text(uint32_t address);

// The 48-bit MAC in the low bits of `mac` (first octet in bits 47 to 40) as six
// two-digit lower-case hexadecimal groups joined by ":"; bits 63 to 48 are ignored.
GenICam_3_3_TAVIX::gcstring MacText(uint64_t mac);

} // namespace Quarn

/*
 * Formats numeric addresses as text in local buffers sized for the longest result.
 */
#include "sdk/system/AddressText.h"

#include <arpa/inet.h>

#include <cstdio>

namespace Quarn {

GenICam_3_3_TAVIX::gcstring Ipv4Text(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    const in_addr networkOrder{htonl(address)};
    inet_ntop(AF_INET, &networkOrder, text, sizeof text);
    return text;
}

GenICam_3_3_TAVIX::gcstring MacText(uint64_t mac)
{
    // Twelve digits, five colons and the terminator make 18.
    char text[18] = {};
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>((mac >> 40) & 0xFF),
                  static_cast<unsigned>((mac >> 32) & 0xFF), static_cast<unsigned>((mac >> 24) & 0xFF),
                  static_cast<unsigned>((mac >> 16) & 0xFF), static_cast<unsigned>((mac >> 8) & 0xFF),
                  static_cast<unsigned>(mac & 0xFF));
    return text;
}

} // namespace Quarn

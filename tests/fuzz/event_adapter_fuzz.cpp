// Delivers arbitrary bytes as a GigE Vision event message to a node map with
// event ports, then reads every event feature. Any read outside the message or
// the event data it binds is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzNodeMap.h"

namespace {

// Ports for two event IDs; features in the item header, at the start of the
// event data and far past any real message.
GenApi::INodeMap* Map()
{
    static GenApi::INodeMap* map = fuzz::MapFromNodes(R"(
<IntReg Name="EventABlock"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode><pPort>PortA</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="EventATimestamp"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>PortA</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<IntReg Name="EventAData"><Address>16</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>PortA</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>
<StringReg Name="EventBText"><Address>16</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>PortB</pPort></StringReg>
<IntReg Name="EventBFar"><Address>600</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>PortB</pPort><Sign>Signed</Sign><Endianess>LittleEndian</Endianess></IntReg>
<Port Name="PortA"><EventID>9001</EventID></Port>
<Port Name="PortB"><EventID>0004</EventID></Port>
)");
    return map;
}

// The input as a message under a well-formed command header: flags from its
// first byte, EVENT or EVENTDATA from its second, the rest as the payload with
// its true length. Takes the fuzzer straight to the parsing of event items.
std::vector<uint8_t> UnderValidHeader(const uint8_t* data, size_t size)
{
    if (size < 2)
        return {};
    const size_t length = std::min<size_t>(size - 2, 0xFFFF);
    const uint8_t command = (data[1] & 1) != 0 ? 0xC2 : 0xC0;
    std::vector<uint8_t> message = {0x42, data[0], 0, command, static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length), 0, 1};
    message.insert(message.end(), data + 2, data + 2 + length);
    return message;
}

void DeliverAndRead(std::vector<uint8_t> message)
{
    GenApi::CEventAdapterGEV adapter(Map());
    adapter.DeliverMessage(message.empty() ? nullptr : message.data(), static_cast<uint32_t>(message.size()));
    // The adapter keeps its own copy of each event: the message may go at once.
    message.clear();
    message.shrink_to_fit();
    fuzz::ReadEach(*Map(), {"EventABlock", "EventATimestamp", "EventAData", "EventBText", "EventBFar"});
    adapter.DetachNodeMap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Exact copies, so that the sanitizer sees both ends of each message.
    DeliverAndRead(std::vector<uint8_t>(data, data + size));
    DeliverAndRead(UnderValidHeader(data, size));
    return 0;
}

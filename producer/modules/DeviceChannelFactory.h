#pragma once
// The seam through which an opening device module creates its data streams
// (index 0 UDP, 1 TCP, 2 RDMA, 3 event camera) and its message channel: each
// stream or channel kind registers its maker once at static initialisation.
// A kind that is not built into the producer has no maker; the device then
// offers no stream (or channel) from that index on.
namespace GenTL {

class IHALGev;
class IDataStream;
class IMessageChannel;

constexpr unsigned kDeviceStreamKinds = 4;

// Builds a closed stream; may throw (std::bad_alloc, std::exception).
using DataStreamMaker = IDataStream* (*)(IHALGev* hal, void* deviceHandle, void* parentDeviceHandle,
                                         unsigned index, int accessFlags);
// Builds a closed message channel; may throw.
using MessageChannelMaker = IMessageChannel* (*)(IHALGev* hal, void* deviceHandle, unsigned index,
                                                 int accessFlags);

// Installs the maker of stream index (0 to 3; null removes it) and returns the one it replaces.
DataStreamMaker SetDataStreamMaker(unsigned index, DataStreamMaker maker);
DataStreamMaker GetDataStreamMaker(unsigned index);
MessageChannelMaker SetMessageChannelMaker(MessageChannelMaker maker);
MessageChannelMaker GetMessageChannelMaker();

} // namespace GenTL

/*
 * Keeps the registered makers in process-wide atomic slots, from which an opening device creates
 * its streams and message channel.
 */
#include "producer/modules/DeviceChannelFactory.h"

#include <atomic>

namespace GenTL {
namespace {

// Static storage starts these as null, before a maker can register during static initialisation.
std::atomic<DataStreamMaker> g_streamMakers[kDeviceStreamKinds];
std::atomic<MessageChannelMaker> g_channelMaker{nullptr};

} // namespace

DataStreamMaker SetDataStreamMaker(unsigned index, DataStreamMaker maker)
{
    return index < kDeviceStreamKinds ? g_streamMakers[index].exchange(maker) : nullptr;
}

DataStreamMaker GetDataStreamMaker(unsigned index)
{
    return index < kDeviceStreamKinds ? g_streamMakers[index].load() : nullptr;
}

MessageChannelMaker SetMessageChannelMaker(MessageChannelMaker maker)
{
    return g_channelMaker.exchange(maker);
}

MessageChannelMaker GetMessageChannelMaker()
{
    return g_channelMaker.load();
}

} // namespace GenTL

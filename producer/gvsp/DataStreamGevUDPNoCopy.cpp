// The receiver without packet resend. It predicts the packets that come next
// in the frame it fills and reads them in two parts, the GVSP header into a
// scratch slot and the payload straight into its place in the frame, so that
// a payload that arrives in order is written once, by the kernel. Leaders,
// trailers, the first packets of a frame and packets that land elsewhere than
// predicted (a loss, a reordering, a newer block) are read whole or copied
// back out of the frame and handled like any datagram of the copying receiver.
#include <algorithm>
#include <string>

#include "common/localization.h"
#include "producer/api/GLogger.h"
#include "producer/gvsp/DataStreamGevUDP.h"
#include "producer/gvsp/IHALGvsp.h"
#include "producer/stream/BufferStateMachine.h"

namespace GenTL {
namespace {

// Whole reads after the predicted ones, and while nothing can be predicted
// between frames: the trailer and the next leader. The next read then
// predicts into the new frame.
constexpr int32_t kWholeAfterPrediction = 2;

} // namespace

void DataStreamGevUDP::GrabThreadNoCopy()
{
    ReceiveLoop(false);
}

void DataStreamGevUDP::PlanScatteredRead(ReceiveRun& run)
{
    ScatterPlan& plan = *run.plan;
    run.pinned = nullptr;
    const bool current = !m_inFlightBuffers.empty() && m_inFlightBuffers.back() == run.lastHandle;
    if (!current) {
        // Between frames, or starved of buffers (then the packets are only counted and dropped).
        plan.PlanWhole(run.starved ? ScatterPlan::kMaxEntries : kWholeAfterPrediction);
        return;
    }
    Buffer& frame = *run.lastBuffer;
    std::lock_guard<std::mutex> lock(frame.m_receiveMutex);
    const uint32_t next = frame.m_nextPacketId;
    if (next > run.dataPackets + 1 && run.invalidIdFrame != frame.m_frameId) {
        run.invalidIdFrame = frame.m_frameId;  // once per frame, not once per read
        GLogger::Error(
            loc::al("GrabThread(NC): Invalid expected packet Id: [{0}]", {std::to_string(next).c_str()}).c_str());
    }
    // Predict data packets only: within the bitmap, and up to the last one the leader announced.
    uint32_t last = frame.m_packetBitmapSize * 8;
    last = last == 0 ? 0 : last - 1;
    if (frame.m_leaderReceived) {
        const uint64_t announced = (frame.m_dataSize + run.payloadPerPacket - 1) / run.payloadPerPacket;
        last = static_cast<uint32_t>(std::min<uint64_t>(last, announced));
    }
    const bool predictable = frame.m_isAcquiring && !frame.m_dataLargerThanBuffer && next != 0;
    if (!predictable ||
        plan.Plan(static_cast<uint8_t*>(frame.m_pMemory), frame.m_size, next, last, run.payloadPerPacket,
                  run.headerSize, kWholeAfterPrediction) == 0) {
        plan.PlanWhole(kWholeAfterPrediction);
        return;
    }
    run.pinned = run.lastHandle;
}

bool DataStreamGevUDP::TakeInPlace(ReceiveRun& run, Buffer& frame, int32_t entry)
{
    const ScatterRead& read = run.plan->Reads()[entry];
    if (!read.accepted || read.truncated || read.headerReceived != run.headerSize || read.payloadReceived <= 0)
        return false;
    ParsedGvspHeader header;
    // Exactly the negotiated header: a header of the other form does not decode
    // here or decodes with the other extended-id flag.
    if (!gvsp::DecodeHeader(read.header, static_cast<size_t>(read.headerSize), header))
        return false;
    const uint32_t id = run.plan->PlannedId(entry);
    if ((header.m_extendedId != 0) != m_streamInfo.m_extendedIds || header.m_status != gvsp::kStatusSuccess ||
        header.m_packetFormat != gvsp::kFormatPayload || header.m_blockId != frame.m_frameId ||
        header.m_packetId != id || frame.m_nextPacketId != id)
        return false;
    frame.m_receivedBytes += static_cast<uint32_t>(read.payloadReceived);
    --frame.m_packetsOutstanding;
    frame.m_packetArrived = true;
    MarkPacket(frame, id);
    return true;
}

void DataStreamGevUDP::ReceiveScatteredBatch(ReceiveRun& run)
{
    {
        boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
        PlanScatteredRead(run);
    }
    ScatterPlan& plan = *run.plan;
    const int32_t count = m_pHALGvspUDP->GetNextPacketsScattered(plan.Reads(), plan.Entries(), kReceiveWaitMs);
    if (count < 0) {
        {
            boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
            run.pinned = nullptr;  // the socket reported the failure; nothing was read
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(kReceiveWaitMs));
        return;
    }
    boost::lock_guard<boost::mutex> lock(m_inFlightMutex);
    int32_t handled = 0;
    if (run.pinned != nullptr) {
        Buffer& frame = *run.lastBuffer;
        std::lock_guard<std::mutex> frameLock(frame.m_receiveMutex);
        const int32_t landed = std::min(count, plan.InPlace());
        while (handled < landed && TakeInPlace(run, frame, handled))
            ++handled;
        m_packetsReadInPlace.fetch_add(static_cast<uint64_t>(handled), std::memory_order_relaxed);
        // The prediction broke here: copy what else landed in the frame back
        // out, and give its places back, before anything writes into the frame
        // or hands it on. The datagrams are then placed where they belong.
        for (int32_t i = handled; i < landed; ++i) {
            plan.Whole(i);
            const ScatterRead& read = plan.Reads()[i];
            if (read.payloadReceived > 0)
                OnStrayPayload(frame, static_cast<uint64_t>(read.payload - static_cast<uint8_t*>(frame.m_pMemory)),
                               static_cast<uint64_t>(read.payloadReceived));
        }
    }
    run.pinned = nullptr;
    for (int32_t i = handled; i < count; ++i)
        if (plan.Reads()[i].accepted)
            HandleDatagram(run, plan.Whole(i));
    if (run.expiryDeferred) {
        run.expiryDeferred = false;
        HandOnFinishedFrames();
    }
}

} // namespace GenTL

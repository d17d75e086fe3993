// Register and memory transactions, and the FORCEIP, PACKETRESEND and ACTION
// commands. Every wait has a deadline: stale datagrams do not restart it and
// pending acknowledges extend it only within the layer's pending limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/localization.h"
#include "producer/api/Error.h"
#include "producer/api/HLogger.h"
#include "producer/gvcp/HALGev.h"
#include "quarntl/GenTL.h"

namespace GenTL {

namespace {

using Clock = std::chrono::steady_clock;

// The result when the camera answers the right request with an acknowledge code that does not
// belong to the command.
constexpr int32_t kWrongAcknowledge = -9998;
// FORCEIP and ACTION wait this long, regardless of the socket's own timeout. It also replaces a
// pending time of 0.
constexpr std::chrono::milliseconds kCommandAckWait{2000};
// How long a command to a camera that counts as lost waits for its answer:
// it is sent once, so that the stop and close of a camera that is gone end
// quickly, while a camera that answers again is heard at once.
constexpr int kLostCameraWaitMs = 100;

// The handle must be a device handle: only null can be detected by the callers, not another kind.
DeviceHandle* AsDevice(void* handle)
{
    return static_cast<DeviceHandle*>(static_cast<BaseHandle*>(handle));
}

// The cast cuts fractions, so 1 is added to avoid ending a wait early: 1.7 ms left gives 2. Less
// than a whole millisecond gives 0, and very long waits are capped at the largest int.
int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left) + 1;
}

// Eight digits and a terminator fit easily; the callers put "0x" in front themselves.
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

bool FromPort(const sockaddr_in& sender)
{
    return sender.sin_family == AF_INET && sender.sin_port == htons(gvcp::kPort);
}

// The address alone would also let in datagrams from other ports of the camera, so port 3956 is
// required as well.
bool FromPeer(const sockaddr_in& sender, const sockaddr_in& peer)
{
    return FromPort(sender) && sender.sin_addr.s_addr == peer.sin_addr.s_addr;
}

// The template takes the sent identifier as {0} and the received one as {1}; callers pass 0 as the
// latter when the datagram was not from the camera or had no usable header.
void LogIgnored(const char* staleTemplate, uint16_t sent, uint16_t received)
{
    HLogger::Error(loc::al(staleTemplate, {std::to_string(sent).c_str(), std::to_string(received).c_str()}).c_str());
}

// Tracks how long pending acknowledges may still extend one exchange.
class PendingWindow {
public:
    explicit PendingWindow(std::chrono::milliseconds limit) : m_limit(limit) {}

    // The deadline after a pending acknowledge of timeMs (0: fallbackMs).
    Clock::time_point Extend(uint16_t timeMs, int fallbackMs)
    {
        const auto now = Clock::now();
        // The window opens with the first pending acknowledge, not with the send, and its end
        // never moves afterwards. With a limit of 10000 ms, a first one at 100 ms asking for 5000
        // sets the deadline to 5100 and the end to 10100. A second at 5000 ms asking for 8000
        // would reach 13000 and is cut to 10100.
        if (!m_started) {
            m_end = now + m_limit;
            m_started = true;
        }
        const auto wait = std::chrono::milliseconds(timeMs != 0 ? timeMs : fallbackMs);
        return std::min(now + wait, m_end);
    }

private:
    std::chrono::milliseconds m_limit;
    // Meaningful only once m_started is true.
    Clock::time_point m_end{};
    bool m_started = false;
};

// Log and record texts of one kind of exchange.
struct CommandTexts {
    // All five are literals or live as long as the program, so the pointers can be copied freely
    // between exchanges.
    const char* sendLog;
    const char* receiveLog;
    const char* invalidLog;
    const char* staleLog;
    // The failure detail is appended to this text when the error is recorded.
    const char* recordPrefix;
};

} // namespace

// One register or memory exchange: what is sent, how the answer is judged
// and the texts its failures log and record.
struct HALGev::Exchange {
    Exchange(const CommandTexts& texts_, uint32_t address_, uint16_t answerCode_, size_t answerLength_)
        : texts(texts_), address(address_), answerCode(answerCode_), answerLength(answerLength_)
    {
    }

    CommandTexts texts;
    // Used only in the error detail. The address that is sent is the one captured by build, so the
    // two must be given the same value.
    uint32_t address = 0;
    uint16_t answerCode = 0;
    // Counts the bytes behind the GVCP header; an answer of any other length is not accepted.
    size_t answerLength = 0;
    // Requests that do not fit one message are refused before anything is sent.
    bool sizeAllowed = true;
    const char* sizeRefusal = nullptr;  // null: the code's default message
    // Called by Run under the device's lock, once the identifier is known. It may capture the
    // caller's buffers by pointer, because the exchange ends before the public call returns.
    std::function<gvcp::Message(uint16_t requestId)> build;
    // Resends repeat these bytes with the same identifier, so a late answer to the first send
    // still completes the exchange during the second wait.
    gvcp::Message command;
    uint16_t requestId = 0;
    // A right-identifier answer with the right code but not accepted: the
    // status is mapped when its length is statusLength (or, with
    // statusAtOtherLengths, when it is not); otherwise -1013.
    size_t statusLength = 4;
    bool statusAtOtherLengths = false;
    // Reads the accepted answer's body; false rejects it.
    std::function<bool(gvcp::ByteReader& body)> takeAnswer;
};

namespace {

struct AttemptResult {
    int32_t code = GC_ERR_TIMEOUT;
    std::string detail;
};

} // namespace

// The outer loop sends, the inner one receives until an answer is judged or the deadline passes.
// Only a timeout leads to another send. Success returns from the middle of the loop, so the code
// below the loop handles failures alone.
int32_t HALGev::Transact(DeviceHandle* device, const Exchange& exchange) const
{
    size_t retries = 0;
    GetGvcpRetries(retries);
    CommSocket* socket = device->m_pSocket;
    // A socket timeout of 0 or less becomes 1 ms, so that a wait exists at all.
    const int timeoutMs = std::max(1, socket->TimeoutMs());
    // Created outside the attempt loop, so that all attempts share one pending limit. Inside it,
    // each resend would get the full limit again.
    PendingWindow pending(m_pendingLimit);
    std::string detail;
    uint16_t refusal = 0;  // the status with which the camera refused the command
    int32_t code = GC_ERR_TIMEOUT;
    uint8_t buffer[gvcp::kMaxMessageSize];

    for (size_t attempt = 0; attempt <= retries; ++attempt) {
        // Asked again for each attempt, since the camera can become lost during the exchange. A
        // timeout of 200 ms then shrinks to 100, while one of 50 stays 50.
        const int waitMs = device->IsLost() ? std::min(timeoutMs, kLostCameraWaitMs) : timeoutMs;
        code = socket->Send(reinterpret_cast<const char*>(exchange.command.data()),
                            static_cast<int>(exchange.command.size()), 0);
        if (code != GC_ERR_SUCCESS) {
            // The command did not leave the host, so the device is marked as not connected and no
            // further attempt is made.
            device->SetIsConnected(false);
            HLogger::Error(exchange.texts.sendLog, code);
            break;
        }
        // Set once per attempt. Skipped datagrams return to the receive with the time that is
        // left; pending acknowledges alone move the deadline.
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            int received = 0;
            sockaddr_in sender{};
            code = socket->ReceiveFrom(reinterpret_cast<char*>(buffer), sizeof(buffer), RemainingMs(deadline),
                                       received, sender, false);
            if (code != GC_ERR_SUCCESS) {
                // Only silence counts towards losing the camera, not other socket errors. The
                // break leaves just the inner loop; the test at the end of the outer one decides
                // about a resend.
                if (code == GC_ERR_TIMEOUT)
                    device->ConnectionTimeout();
                HLogger::Error(exchange.texts.receiveLog, code);
                break;
            }
            gvcp::AckHeader header;
            // Other hosts can reach this port too, so a foreign datagram must neither answer the
            // request nor count as a sign of life.
            const bool fromCamera = FromPeer(sender, socket->DestinationAddress());
            if (!fromCamera || !gvcp::ParseAckHeader(buffer, static_cast<size_t>(received), header)) {
                LogIgnored(exchange.texts.staleLog, exchange.requestId, 0);
                continue;
            }
            // Comes before the identifier is compared: even a late answer to an older request
            // shows that the camera is alive.
            device->ResetTimeoutCount();
            // Typically the answer to an earlier exchange that had already timed out. Taking it
            // would hand the caller another register's value.
            if (header.ackId != exchange.requestId) {
                LogIgnored(exchange.texts.staleLog, exchange.requestId, header.ackId);
                continue;
            }
            uint16_t pendingMs = 0;
            // Must be tested before the acknowledge code, since a pending acknowledge carries its
            // own code and would be judged a wrong answer. A time of 0 is replaced by the normal
            // timeout.
            if (gvcp::ParsePendingTime(buffer, static_cast<size_t>(received), pendingMs)) {
                deadline = pending.Extend(pendingMs, timeoutMs);
                continue;
            }
            // The length in the header may claim more than arrived, so the body is cut to the
            // bytes really received. A header claiming 12 with only 4 bytes behind it gives a body
            // of 4, and whole is then false.
            gvcp::ByteReader body = gvcp::ByteReader(buffer, static_cast<size_t>(received))
                                        .Sub(gvcp::kHeaderSize, std::min<size_t>(header.length, received - 8));
            const bool whole = static_cast<size_t>(received) >= gvcp::kHeaderSize + header.length;
            // takeAnswer stands last on purpose: ReadMem's version writes into the caller's
            // buffer, so it may run only when code, status and length have already been found
            // right.
            if (header.acknowledge == exchange.answerCode && header.status == 0 &&
                header.length == exchange.answerLength && whole && exchange.takeAnswer(body)) {
                return GC_ERR_SUCCESS;
            }
            detail = "address: 0x" + Hex(exchange.address) + ", ACK = 0x" + Hex(header.acknowledge) +
                     ", status = 0x" + Hex(header.status) + ", ack_id = 0x" + Hex(header.ackId) + ", length = 0x" +
                     Hex(header.length);
            HLogger::Error(exchange.texts.invalidLog, GC_ERR_INVALID_VALUE);
            HLogger::Error(detail.c_str());
            // The status is not mapped here, because it belongs to an answer of another kind.
            if (header.acknowledge != exchange.answerCode) {
                code = kWrongAcknowledge;
            } else {
                // The comparison acts as an exclusive or. WriteReg leaves the flag false with
                // length 4: a 4-byte answer has its status mapped, an empty one gives -1013.
                // ReadReg sets the flag: an empty refusal is mapped, while a 4-byte answer that
                // was not accepted gives -1013.
                const bool statusLength = header.length == exchange.statusLength;
                const bool mapStatus = statusLength != exchange.statusAtOtherLengths;
                code = mapStatus ? gvcp::ToGCError(header.status) : GC_ERR_INVALID_BUFFER;
                // An answer that was not accepted is never reported as success.
                if (code == GC_ERR_SUCCESS)
                    code = GC_ERR_INVALID_BUFFER;
                else if (mapStatus)
                    refusal = header.status;
            }
            // The camera has answered, so the code is no longer a timeout and the command is not
            // sent again. This matters for writes, which would otherwise be repeated after a
            // refusal.
            break;
        }
        // No resend to a camera that is lost; one that answered meanwhile is not.
        if (code != GC_ERR_TIMEOUT || device->IsLost())
            break;
    }
    // detail is filled only when an answer was judged; after a timeout or a failed send the
    // recorded text ends behind the colon.
    RecordReplace(code, std::string(exchange.texts.recordPrefix) + "-1019" + " : " + detail);
    // Said last, so that it heads the error stack: what the camera answered.
    if (refusal != 0)
        RecordChain(code, "the camera refused the command with GVCP status 0x" + Hex(refusal) + " (" +
                              gvcp::StatusName(refusal) + ")");
    return code;
}

namespace {

// The texts are given in the order of CommandTexts. All fields have the same type, so two swapped
// texts would still compile.
constexpr CommandTexts kReadRegTexts{"GenTL::HALGev::ReadReg Send Failed", "GenTL::HALGev::ReadReg Receive Failed",
                                     "GenTL::HALGev::ReadReg Ack is invalid",
                                     "GenTL::HALGev::ReadReg Ack is invalid: reqID Sent: {0}, reqID Recv: {1}",
                                     "GenTL::HALGev::ReadReg Ack is invalid: "};
constexpr CommandTexts kWriteRegTexts{"GenTL::HALGev::WriteReg Send Failed", "GenTL::HALGev::WriteReg Receive Failed",
                                      "GenTL::HALGev::WriteReg Ack is invalid",
                                      "GenTL::HALGev::WriteReg Ack is invalid: reqID Sent {0}, reqID Recv {1}",
                                      "GenTL::HALGev::WriteReg Ack is invalid: "};
constexpr CommandTexts kReadRegBlockTexts{
    "GenTL::HALGev::ReadRegBlock Send Failed", "GenTL::HALGev::ReadRegBlock Receive Failed",
    "GenTL::HALGev::ReadRegBlock Ack is invalid",
    "GenTL::HALGev::ReadRegBlock Ack is invalid: reqID Sent: {0}, reqID Recv: {1}",
    "GenTL::HALGev::ReadRegBlock Ack is invalid: "};
constexpr CommandTexts kWriteRegBlockTexts{
    "GenTL::HALGev::WriteRegBlock Send Failed", "GenTL::HALGev::WriteRegBlock Receive Failed",
    "GenTL::HALGev::WriteRegBlock Ack is invalid",
    "GenTL::HALGev::WriteRegBlock Ack is invalid: reqID Sent: {0}, reqID Recv: {1}",
    "GenTL::HALGev::WriteRegBlock is invalid: "};
constexpr CommandTexts kReadMemTexts{"GenTL::HALGev::ReadMem Send Failed", "GenTL::HALGev::ReadMem Receive Failed",
                                     "GenTL::HALGev::ReadMem Ack is invalid",
                                     "GenTL::HALGev::ReadMem Ack is invalid: reqID Sent: {0}, reqID Recv: {1}",
                                     "GenTL::HALGev::ReadMem Ack is invalid: "};
constexpr CommandTexts kWriteMemTexts{"GenTL::HALGev::WriteMem Send Failed", "GenTL::HALGev::WriteMem Ack Receive Failed",
                                      "GenTL::HALGev::WriteMem Ack Ack is invalid",
                                      "GenTL::HALGev::WriteMem Ack is invalid: reqID Sent: {0}, reqID Recv: {1}",
                                      "GenTL::HALGev::WriteMem is invalid: "};

// For writes the header tells everything: by the time this is called, Transact has checked code,
// status and length.
bool AcceptAny(gvcp::ByteReader&)
{
    return true;
}

} // namespace

// The lock is held from numbering the request to the last wait. Two threads on one device
// therefore cannot take each other's answers from the shared socket, but the second waits through
// all resends and pending times of the first.
int32_t HALGev::Run(void* hDevice, Exchange& exchange) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    boost::lock_guard<boost::mutex> lock(device->m_transactionMutex);
    // Refused before an identifier is drawn, so nothing is used up or sent.
    if (!exchange.sizeAllowed) {
        return exchange.sizeRefusal ? RecordReplace(GC_ERR_INVALID_PARAMETER, exchange.sizeRefusal)
                                    : RecordReplaceDefault(GC_ERR_INVALID_PARAMETER);
    }
    // The identifier has to exist before build runs, because it becomes part of the message.
    exchange.requestId = GetReqID(device);
    exchange.command = exchange.build(exchange.requestId);
    return Transact(device, exchange);
}

// The answer goes to a local first, so value keeps its old content on failure.
int32_t HALGev::ReadReg(void* hDevice, uint32_t address, uint32_t& value) const
{
    uint32_t answer = 0;
    Exchange exchange{kReadRegTexts, address, gvcp::kReadRegAck, 4};
    // A refusal commonly comes without the 4 data bytes, so the status counts at lengths other
    // than 4.
    exchange.statusAtOtherLengths = true;
    exchange.build = [address](uint16_t id) { return gvcp::BuildReadReg(id, address); };
    exchange.takeAnswer = [&answer](gvcp::ByteReader& body) {
        // Ok reports afterwards whether the bytes for the word were really there.
        answer = body.U32();
        return body.Ok();
    };
    const int32_t result = Run(hDevice, exchange);
    if (result == GC_ERR_SUCCESS)
        value = answer;
    return result;
}

int32_t HALGev::WriteReg(void* hDevice, uint32_t address, uint32_t value) const
{
    // Run would refuse null as well; the test here gives this call its own error text.
    if (!hDevice)
        return GENTL_REPLACE(GC_ERR_INVALID_HANDLE, "failed to cast hDevice to DeviceHandle*");
    Exchange exchange{kWriteRegTexts, address, gvcp::kWriteRegAck, 4};
    exchange.build = [address, value](uint16_t id) { return gvcp::BuildWriteReg(id, address, value); };
    exchange.takeAnswer = AcceptAny;
    return Run(hDevice, exchange);
}

int32_t HALGev::ReadRegBlock(void* hDevice, uint32_t address, uint32_t* values, size_t count) const
{
    // Too large a count gets an empty vector, so that an absurd value does not allocate memory
    // before Run refuses it.
    std::vector<uint32_t> answer(count <= gvcp::kMaxReadRegCount ? count : 0);
    Exchange exchange{kReadRegBlockTexts, address, gvcp::kReadRegAck, 4 * count};
    // Here the status is mapped only for an answer of full length: for 3 registers that is 12
    // bytes, and a shorter refusal gives -1013.
    exchange.statusLength = 4 * count;
    exchange.sizeAllowed = values && count > 0 && count <= gvcp::kMaxReadRegCount;
    exchange.sizeRefusal = "GenTL::HALGev::ReadRegBlock register count must be 1 to 135";
    exchange.build = [address, count](uint16_t id) { return gvcp::BuildReadRegBlock(id, address, count); };
    exchange.takeAnswer = [&answer](gvcp::ByteReader& body) {
        // Ok is asked once after the last word, so one missing word rejects the block as a whole.
        for (uint32_t& word : answer)
            word = body.U32();
        return body.Ok();
    };
    const int32_t result = Run(hDevice, exchange);
    // values is touched only after success. A null pointer or a wrong count never gets here, as
    // Run has refused it.
    if (result == GC_ERR_SUCCESS)
        std::copy(answer.begin(), answer.end(), values);
    return result;
}

int32_t HALGev::WriteRegBlock(void* hDevice, uint32_t address, const uint32_t* values, size_t count) const
{
    // The answer is 4 bytes long whatever the count, so no length depends on how many registers
    // are written.
    Exchange exchange{kWriteRegBlockTexts, address, gvcp::kWriteRegAck, 4};
    // Each register takes 8 bytes, address and value, against 4 when reading: 67 registers need
    // 536 bytes, 135 addresses 540.
    exchange.sizeAllowed = values && count > 0 && count <= gvcp::kMaxWriteRegCount;
    exchange.sizeRefusal = "GenTL::HALGev::WriteRegBlock register count must be 1 to 67";
    exchange.build = [address, values, count](uint16_t id) {
        return gvcp::BuildWriteRegBlock(id, address, values, count);
    };
    exchange.takeAnswer = AcceptAny;
    return Run(hDevice, exchange);
}

int32_t HALGev::ReadMem(void* hDevice, uint32_t address, char* data, size_t size) const
{
    // Memory is transferred in whole words. For size 5, count is 8 and the expected answer 12
    // bytes, while only 5 bytes reach the caller.
    const size_t count = gvcp::RoundUpToWord(size);
    Exchange exchange{kReadMemTexts, address, gvcp::kReadMemAck, count + 4};
    exchange.statusLength = count + 4;
    // A size of 0 is allowed, even with null data. No refusal text is set, so an excess size
    // records the default message.
    exchange.sizeAllowed = size <= gvcp::kMaxMemBytes && (size == 0 || data);
    exchange.build = [address, size](uint16_t id) { return gvcp::BuildReadMem(id, address, size); };
    exchange.takeAnswer = [data, size](gvcp::ByteReader& body) {
        // The first four bytes stand before the data, which is why the expected length is count +
        // 4.
        body.Skip(4);
        // Compared with size, not count, because the padding bytes are never copied. Returning
        // false makes Transact treat the answer as invalid.
        if (body.Remaining() < size)
            return false;
        // Skipped for size 0, where data may be null.
        if (size > 0)
            body.Bytes(data, size);
        return body.Ok();
    };
    return Run(hDevice, exchange);
}

int32_t HALGev::WriteMem(void* hDevice, uint32_t address, const char* data, size_t size) const
{
    // Only for comparison with the acknowledge: the message is built from the true size, so data
    // need not be padded by the caller.
    const size_t count = gvcp::RoundUpToWord(size);
    Exchange exchange{kWriteMemTexts, address, gvcp::kWriteMemAck, 4};
    exchange.sizeAllowed = size <= gvcp::kMaxMemBytes && (size == 0 || data);
    exchange.build = [address, data, size](uint16_t id) { return gvcp::BuildWriteMem(id, address, data, size); };
    exchange.takeAnswer = [count](gvcp::ByteReader& body) {
        // The byte count is in the second half of the 4-byte answer.
        body.Skip(2);
        const uint16_t written = body.U16();
        // Some cameras (the Aravis fake camera among them) do not fill the index
        // with the byte count although the write succeeded: logged, not refused.
        if (body.Ok() && written != count) {
            HLogger::Error(loc::al("GenTL::HALGev::WriteMem acknowledge index {0} differs from the byte count {1}",
                                   {std::to_string(written).c_str(), std::to_string(count).c_str()})
                               .c_str());
        }
        return body.Ok();
    };
    return Run(hDevice, exchange);
}

// ------------------------------------------------- FORCEIP, ACTION, PACKETRESEND

namespace {

// Sends a command and waits for its acknowledge: answer code, status 0,
// length 0 and the request identifier, from port 3956 (and, with a peer,
// from the peer's address). Right-identifier answers of any other form are
// invalid; datagrams with another identifier or sender are skipped.
int32_t SendAndAcknowledge(CommSocket* socket, const gvcp::Message& command, uint16_t requestId,
                           uint16_t answerCode, const sockaddr_in* peer, std::chrono::milliseconds pendingLimit,
                           const CommandTexts& texts)
{
    // Sent a single time, unlike in Transact: there are no resends, and the outcome does not
    // change the connection state.
    int32_t code = socket->Send(reinterpret_cast<const char*>(command.data()), static_cast<int>(command.size()), 0);
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error(texts.sendLog, code);
        return code;
    }
    // The same two seconds serve as the extension for a pending acknowledge that names no time.
    const int waitMs = static_cast<int>(kCommandAckWait.count());
    auto deadline = Clock::now() + kCommandAckWait;
    PendingWindow pending(pendingLimit);
    uint8_t buffer[gvcp::kMaxMessageSize];
    for (;;) {
        int received = 0;
        sockaddr_in sender{};
        code = socket->ReceiveFrom(reinterpret_cast<char*>(buffer), sizeof(buffer), RemainingMs(deadline), received,
                                   sender, false);
        if (code != GC_ERR_SUCCESS) {
            HLogger::Error(texts.receiveLog, code);
            return code;
        }
        gvcp::AckHeader header;
        // Without a peer the port alone decides, as for FORCEIP, where the address the camera will
        // answer from is not known beforehand.
        const bool fromPeer = peer ? FromPeer(sender, *peer) : FromPort(sender);
        if (!fromPeer || !gvcp::ParseAckHeader(buffer, static_cast<size_t>(received), header) ||
            header.ackId != requestId) {
            // When the sender is wrong the header was never parsed, so 0 is logged in place of an
            // identifier.
            LogIgnored(texts.staleLog, requestId, fromPeer ? header.ackId : 0);
            continue;
        }
        uint16_t pendingMs = 0;
        // Checked before the answer code, as in Transact, and bounded by the same kind of window:
        // with a limit of 10000 ms the wait ends at the latest 10000 ms after the first pending
        // acknowledge.
        if (gvcp::ParsePendingTime(buffer, static_cast<size_t>(received), pendingMs)) {
            deadline = pending.Extend(pendingMs, waitMs);
            continue;
        }
        // These acknowledges consist of a header alone, so any payload makes them invalid.
        if (header.acknowledge == answerCode && header.status == 0 && header.length == 0)
            return GC_ERR_SUCCESS;
        const std::string detail = ", ACK = " + std::to_string(static_cast<int16_t>(header.acknowledge)) +
                                   ", status = " + std::to_string(header.status) + ", ack_id = " +
                                   std::to_string(header.ackId) + ", length = " + std::to_string(header.length);
        // Ends the wait at once. Whatever the camera's status was, the caller gets
        // GC_ERR_INVALID_VALUE; the status itself appears only in the recorded text.
        HLogger::Error(texts.invalidLog, GC_ERR_INVALID_VALUE);
        HLogger::Error(detail.c_str());
        return RecordReplace(GC_ERR_INVALID_VALUE, std::string(texts.recordPrefix) + "-1019" + " : " + detail);
    }
}

} // namespace

// The command leaves through the interface's socket, whose destination is the broadcast address,
// and names the camera by its MAC. It can therefore reach a camera whose present address does not
// fit the subnet. For 00:11:22:33:44:55 macHigh is 0x0011 and macLow 0x22334455.
int32_t HALGev::ForceIP(void* hInterface, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                        uint32_t gateway) const
{
    auto* adapter = static_cast<AdapterHandle*>(static_cast<BaseHandle*>(hInterface));
    if (!adapter)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    const uint16_t requestId = GetReqID(adapter);
    const gvcp::Message command = gvcp::BuildForceIp(requestId, macHigh, macLow, ip, mask, gateway);
    const CommandTexts texts{"GenTL::HALGev::ForceIP Send Failed", "GenTL::HALGev::ForceIp Receie Failed",
                             "GenTL::HALGev::ForceIp Ack is invalid",
                             "GenTL::HALGev::ForceIp Ack skipped: reqID Sent: {0}, reqID Recv: {1}",
                             "GenTL::HALGev::ForceIp Ack is invalid: "};
    return SendAndAcknowledge(adapter->m_pSocket, command, requestId, gvcp::kForceIpAck, nullptr, m_pendingLimit,
                              texts);
}

int32_t HALGev::SendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                  uint64_t actionTime) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // The acknowledge arrives on the same socket as register answers. Without the lock, a register
    // exchange in another thread could receive it and drop it as stale, and the other way round.
    boost::lock_guard<boost::mutex> lock(device->m_transactionMutex);
    const uint16_t requestId = GetReqID(device);
    const gvcp::Message command = gvcp::BuildAction(requestId, deviceKey, groupKey, groupMask, actionTime);
    const CommandTexts texts{"GenTL::HALGev::SendActionCommand Failed",
                             "GenTL::HALGev::SendActionCommand Receive Failed",
                             "GenTL::HALGev::SendActionCommand Ack is invalid",
                             "GenTL::HALGev::SendActionCommand Ack skipped: reqID Sent: {0}, reqID Recv: {1}",
                             "GenTL::HALGev::SendActionCommand Ack is invalid: "};
    // Copied to a local that lives through the wait, since only its address is passed on. Only
    // this camera's acknowledge is accepted.
    const sockaddr_in camera = device->m_pSocket->DestinationAddress();
    return SendAndAcknowledge(device->m_pSocket, command, requestId, gvcp::kActionAck, &camera, m_pendingLimit,
                              texts);
}

int32_t HALGev::SendPacketResend(void* hDevice, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                                 bool extendedIds) const
{
    DeviceHandle* device = AsDevice(hDevice);
    if (!device)
        return RecordReplaceDefault(GC_ERR_INVALID_HANDLE);
    // Takes no transaction lock, so a resend request can go out while a register exchange is still
    // waiting. GetReqID must therefore stay callable from two threads on one handle.
    const gvcp::Message command =
        gvcp::BuildPacketResend(GetReqID(device), blockId, firstPacketId, lastPacketId, extendedIds);
    const int32_t code =
        device->m_pSocket->Send(reinterpret_cast<const char*>(command.data()), static_cast<int>(command.size()), 0);
    // A failed send is recorded and returned, but unlike in Transact it does not mark the camera
    // as disconnected.
    if (code != GC_ERR_SUCCESS) {
        HLogger::Error("GenTL::HALGev::SendPacketResend Failed", code);
        return RecordReplace(code, "GenTL::HALGev::SendPacketResend failed: " + std::to_string(code));
    }
    return GC_ERR_SUCCESS;
}

} // namespace GenTL

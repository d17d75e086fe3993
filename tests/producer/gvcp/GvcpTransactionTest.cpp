// Register and memory transactions against the simulator with scripted
// faults: status codes, retries, pending and stale acknowledges, disconnect
// counting, and the bytes each command puts on the wire.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "GvcpNetworkFixture.h"
#include "producer/api/Error.h"
#include "quarntl/GenTL.h"
#include "sim/GvcpProtocol.h"

namespace gvcptest {
namespace {

using namespace std::chrono_literals;
using quarn::sim::Fault;
using quarn::sim::FaultKind;
using Bytes = std::vector<uint8_t>;
namespace cmd = quarn::sim::command;

// These two addresses carry the register and the memory operations of RunOp.
// SentCommandsMatchTheLayout spells the same addresses out as literals and as wire bytes, so a
// change here must be made there too.
constexpr uint32_t kHeartbeatTimeout = 0x0938;
constexpr uint32_t kUserName = 0x00E8;

// Gives a test one simulated camera and an open handle to it. A test scripts faults through m_sim,
// calls the layer with m_camera, then compares the return code with what the simulator recorded.
// The fault script and the request log live in the simulator, so counts have to be taken as
// differences around a call.
class GvcpTransaction : public GvcpNetwork {
protected:
    void SetUp() override
    {
        GvcpNetwork::SetUp();
        // A skip raised in the base SetUp returns from that function alone, so it has to be asked
        // for here. Without this check the steps below would run with no network to build on.
        if (IsSkipped())
            return;
        BuildNetwork(1);
        quarn::sim::SimulatorConfig config;
        config.serial = "SIM0002";
        // With this off, the result of a write depends on the scripted fault and not on which
        // handle holds control of the camera.
        config.writesNeedControl = false;
        // StartSimulator returns a reference, so m_sim is a borrowed pointer and must not be
        // deleted here.
        m_sim = &StartSimulator(0, config);
        // A socket belongs to the network namespace its thread is in when it is created, so the
        // host namespace is entered before the camera is opened.
        EnterHost();
        m_camera = OpenCamera(0, "SIM0002");
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_camera
        // without checking it again.
        ASSERT_NE(m_camera, nullptr);
    }

    // This is a running total for one command, resends included. Tests read it before and after a
    // call and compare the difference.
    size_t Requests(uint16_t command) const { return m_sim->Server().RequestCount(command); }
    Bytes LastDatagram() const { return m_sim->Server().Requests().back().datagram; }

    quarn::sim::CameraSimulator* m_sim = nullptr;
    void* m_camera = nullptr;
};

enum class Op { kReadReg, kWriteReg, kReadRegBlock, kWriteRegBlock, kReadMem, kWriteMem };

// The six operations share four commands: a block of registers travels under the same command as a
// single register. Faults and request counts are keyed by command, so a block case scripts its
// fault with the code of the single form. The switch has no default, which lets a compiler warn
// when a new Op is not handled.
uint16_t CommandOf(Op op)
{
    switch (op) {
    case Op::kReadReg:
    case Op::kReadRegBlock:
        return cmd::kReadReg;
    case Op::kWriteReg:
    case Op::kWriteRegBlock:
        return cmd::kWriteReg;
    case Op::kReadMem:
        return cmd::kReadMem;
    case Op::kWriteMem:
        return cmd::kWriteMem;
    }
    return 0;
}

// Runs one operation with fixed arguments and hands back its return code; the data read is
// dropped, because the fault table judges results by code and request count. WriteReg takes its
// value in host order, while the words of a block are already in network order, hence the htonl.
// The memory operations use 6 bytes, a length that is no multiple of 4, on a buffer of 8.
int32_t RunOp(GenTL::HALGev& layer, void* camera, Op op)
{
    uint32_t value = 0;
    uint32_t block[2] = {htonl(1000), htonl(2000)};
    char bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 0, 0};
    switch (op) {
    case Op::kReadReg:
        return layer.ReadReg(camera, kHeartbeatTimeout, value);
    case Op::kWriteReg:
        return layer.WriteReg(camera, kHeartbeatTimeout, 3000);
    case Op::kReadRegBlock:
        return layer.ReadRegBlock(camera, kHeartbeatTimeout, block, 2);
    case Op::kWriteRegBlock:
        return layer.WriteRegBlock(camera, kHeartbeatTimeout, block, 1);
    case Op::kReadMem:
        return layer.ReadMem(camera, kUserName, bytes, 6);
    case Op::kWriteMem:
        return layer.WriteMem(camera, kUserName, bytes, 6);
    }
    return 0;
}

// Builds an acknowledge: an 8-byte header with big-endian fields for status, code and body length,
// followed by the body. Ack(0, 0x0083, {0, 0, 0, 1}) gives 00 00 00 83 00 04 00 00 00 00 00 01.
// The length is written into one byte, so a body may have at most 255 bytes. The identifier in
// bytes 6 and 7 stays 0; AckFor fills it in from a request.
Bytes Ack(uint16_t status, uint16_t code, std::vector<uint8_t> body)
{
    const uint8_t header[] = {static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status),
                              static_cast<uint8_t>(code >> 8),   static_cast<uint8_t>(code),
                              0,                                 static_cast<uint8_t>(body.size()),
                              0,                                 0};
    // Sized whole first: growing a vector made from a braced list draws a
    // false -Warray-bounds from GCC 12 in optimised builds.
    Bytes ack(std::size(header) + body.size());
    // The inner copy returns the position just after the header, which is where the outer copy
    // puts the body. Both write into elements that exist already, so the vector must have its full
    // size before this line.
    std::copy(body.begin(), body.end(), std::copy(std::begin(header), std::end(header), ack.begin()));
    return ack;
}

// Sets just the kind and the command; the other fields keep the defaults of Fault. The helpers
// below build on it and add the one or two fields their kind needs.
Fault Make(FaultKind kind, uint16_t command)
{
    Fault fault;
    fault.kind = kind;
    fault.command = command;
    return fault;
}

Fault Status(uint16_t status, uint16_t command)
{
    Fault fault = Make(FaultKind::kStatus, command);
    fault.status = status;
    return fault;
}

Fault Replace(uint16_t command, Bytes raw)
{
    Fault fault = Make(FaultKind::kReplaceAck, command);
    fault.rawAck = std::move(raw);
    return fault;
}

// pendingMs is the time the pending acknowledge announces, answerAfter the time until the real
// answer. With 800 and 450 ms the answer falls inside the announced time and one send is enough;
// with 50 and 600 ms the announced time is over first and the command is sent again.
Fault Pending(uint16_t command, uint16_t pendingMs, std::chrono::milliseconds answerAfter)
{
    Fault fault = Make(FaultKind::kPendingAck, command);
    fault.pendingMs = pendingMs;
    fault.delay = answerAfter;
    return fault;
}

// Works on its own copy and returns it, so that a fault with unusual fields can be written as one
// expression inside the table of cases.
Fault Tweak(Fault fault, std::function<void(Fault&)> change)
{
    change(fault);
    return fault;
}

// One row of the fault table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct FaultCase {
    const char* name;
    Op op;
    std::vector<Fault> faults;
    int32_t expected;
    // The first send counts too: two silent sends followed by an answered one make 3.
    size_t requests;                // commands the camera received
    const char* newest = nullptr;  // the newest text of the error, when checked
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Adds the parameter interface to the existing fixture, so each case starts with a new fixture
// object and no faults left from the case before.
class GvcpFaults : public GvcpTransaction, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GvcpFaults, GiveTheExpectedResult)
{
    const FaultCase& c = GetParam();
    for (const Fault& fault : c.faults)
        m_sim->Faults().Add(fault);
    // Taken after the open and just before the operation, so that earlier requests do not count.
    const size_t before = Requests(CommandOf(c.op));
    EXPECT_EQ(RunOp(*m_layer, m_camera, c.op), c.expected);
    EXPECT_EQ(Requests(CommandOf(c.op)) - before, c.requests);
    // Resends carry the identifier of the first send.
    const auto requests = m_sim->Server().Requests();
    // The log holds requests of different commands, and the sends of this operation are its newest
    // c.requests entries. The loop compares their identifiers with that of the last one; an
    // operation sent once passes trivially.
    for (size_t i = requests.size() - c.requests; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].requestId, requests.back().requestId);
    if (c.expected != 0) {
        GenTL::Error error;
        // Pop has to deliver an entry here, because a failing call must leave an error behind as
        // well as return its code.
        ASSERT_EQ(GenTL::ErrorCache::GetErrorCache()->Pop(error), 0);
        EXPECT_EQ(error.Code(), c.expected);
        if (c.newest != nullptr) {
            EXPECT_EQ(error.Message(), c.newest);
        }
    }
    // The next transaction works: nothing stale is taken for its answer.
    m_sim->Faults().Clear();
    // Leaves time for an extra acknowledge, such as the second one of duplicate_answer, to reach
    // the socket. The read below then has to pass over it.
    std::this_thread::sleep_for(50ms);
    uint32_t value = 0;
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), 0);
}

// The camera's timeout is 200 ms and the layer resends up to three times, which gives the counts:
// 2 silences need 3 sends, 4 silences use up the attempts and time out, and an answer delayed by
// 300 ms comes after the second send. A wrong identifier is ignored and the wait goes on, whereas
// a malformed answer or an error status ends the transaction at once with 1 request. Status 0x8003
// gives an invalid address for a single register, but an invalid buffer for a memory read.
const FaultCase kFaultCases[] = {
    {"invalid_address", Op::kReadReg, {Status(0x8003, cmd::kReadReg)}, GenTL::GC_ERR_INVALID_ADDRESS, 1},
    {"access_denied", Op::kWriteReg, {Status(0x8006, cmd::kWriteReg)}, GenTL::GC_ERR_ACCESS_DENIED, 1,
     "the camera refused the command with GVCP status 0x8006 (GEV_STATUS_ACCESS_DENIED)"},
    {"write_protect_block", Op::kWriteRegBlock, {Status(0x8004, cmd::kWriteReg)}, GenTL::GC_ERR_ACCESS_DENIED, 1,
     "the camera refused the command with GVCP status 0x8004 (GEV_STATUS_WRITE_PROTECT)"},
    {"busy", Op::kWriteMem, {Status(0x8007, cmd::kWriteMem)}, GenTL::GC_ERR_BUSY, 1},
    {"not_implemented_block", Op::kReadRegBlock, {Status(0x8001, cmd::kReadReg)}, GenTL::GC_ERR_INVALID_BUFFER, 1},
    {"readmem_error_without_data", Op::kReadMem, {Status(0x8003, cmd::kReadMem)}, GenTL::GC_ERR_INVALID_BUFFER, 1},
    {"packet_resend_status_is_no_success", Op::kReadReg, {Status(0x0100, cmd::kReadReg)}, GenTL::GC_ERR_CUSTOM_ID, 1},
    {"unknown_status", Op::kReadReg, {Status(0x8FFF, cmd::kReadReg)}, GenTL::GC_ERR_ERROR, 1,
     "the camera refused the command with GVCP status 0x8fff (an unknown status)"},
    {"silence_then_answer", Op::kReadReg, {Tweak(Make(FaultKind::kSilence, cmd::kReadReg), [](Fault& f) { f.count = 2; })},
     0, 3},
    {"silence_on_every_send", Op::kWriteMem,
     {Tweak(Make(FaultKind::kSilence, cmd::kWriteMem), [](Fault& f) { f.count = 4; })}, GenTL::GC_ERR_TIMEOUT, 4},
    {"wrong_id_then_right", Op::kReadReg,
     {Tweak(Make(FaultKind::kWrongRequestId, cmd::kReadReg), [](Fault& f) { f.thenCorrectAck = true; })}, 0, 1},
    {"wrong_id_only", Op::kWriteReg, {Make(FaultKind::kWrongRequestId, cmd::kWriteReg)}, 0, 2},
    {"pending_then_answer", Op::kReadMem, {Pending(cmd::kReadMem, 800, 450ms)}, 0, 1},
    {"pending_time_runs_out", Op::kReadReg, {Pending(cmd::kReadReg, 50, 600ms)}, 0, 2},
    {"late_answer_to_first_send", Op::kReadRegBlock,
     {Tweak(Make(FaultKind::kDelayAck, cmd::kReadReg), [](Fault& f) { f.delay = 300ms; })}, 0, 2},
    {"duplicate_answer", Op::kWriteReg, {Make(FaultKind::kDuplicateAck, cmd::kWriteReg)}, 0, 1},
    {"short_answer", Op::kReadReg,
     {Tweak(Make(FaultKind::kShortAck, cmd::kReadReg), [](Fault& f) { f.length = 10; })},
     GenTL::GC_ERR_INVALID_BUFFER, 1},
    {"short_memory_answer", Op::kReadMem,
     {Tweak(Make(FaultKind::kShortAck, cmd::kReadMem), [](Fault& f) { f.length = 14; })},
     GenTL::GC_ERR_INVALID_BUFFER, 1},
    {"answer_of_another_command", Op::kReadReg, {Replace(cmd::kReadReg, Ack(0, 0x0083, {0, 0, 0, 1}))}, -9998, 1},
    {"success_with_wrong_length", Op::kReadReg, {Replace(cmd::kReadReg, Ack(0, 0x0081, Bytes(8, 0)))},
     GenTL::GC_ERR_INVALID_BUFFER, 1},
    {"writemem_without_index", Op::kWriteMem, {Replace(cmd::kWriteMem, Ack(0, 0x0087, {}))},
     GenTL::GC_ERR_INVALID_BUFFER, 1},
};

// The last argument turns the case name into the test suffix, as in
// Cases/GvcpFaults.GiveTheExpectedResult/busy. Without it the cases would be numbered.
INSTANTIATE_TEST_SUITE_P(Cases, GvcpFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(GvcpTransaction, ReadMemoryNeverExposesBytesThatWereNotReceived)
{
    // An answer of 16 bytes holds the 8-byte header, the 4-byte address and 4 bytes of data, half
    // of the 8 asked for.
    m_sim->Faults().Add(Tweak(Make(FaultKind::kShortAck, cmd::kReadMem), [](Fault& f) { f.length = 16; }));
    char data[8];
    // The fill pattern makes a partial copy visible: if the 4 bytes that did arrive were handed
    // over before the length check, the comparison below would fail.
    std::memset(data, 0x5A, sizeof(data));
    EXPECT_EQ(m_layer->ReadMem(m_camera, kUserName, data, sizeof(data)), GenTL::GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(std::string(data, 8), std::string(8, 0x5A));
}

// The refused sizes are the first ones over a payload of 540 bytes. Reading 136 registers needs
// 136 * 4 = 544 bytes and writing 68 needs 68 * 8 = 544, an address and a value each. Memory
// carries a 4-byte address, which leaves 536 for data, so 537 is refused. A block of 0 registers
// is refused as well.
TEST_F(GvcpTransaction, OversizedRequestsAreRefusedWithoutSending)
{
    std::vector<uint32_t> words(136);
    std::vector<char> bytes(537);
    // Counts requests of whatever command, so a refused call that sent something else would show
    // up too.
    const size_t before = m_sim->Server().Requests().size();
    EXPECT_EQ(m_layer->ReadRegBlock(m_camera, 0, words.data(), 136), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_layer->WriteRegBlock(m_camera, 0, words.data(), 68), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_layer->ReadRegBlock(m_camera, 0, words.data(), 0), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_layer->ReadMem(m_camera, 0, bytes.data(), 537), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_layer->WriteMem(m_camera, 0, bytes.data(), 537), GenTL::GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(m_sim->Server().Requests().size(), before);
    EXPECT_EQ(m_layer->ReadMem(m_camera, 0x10000, bytes.data(), 536), 0);  // the largest that fits
}

TEST_F(GvcpTransaction, DisconnectIsCountedWhenTheCameraGoesSilent)
{
    ASSERT_EQ(m_layer->SetConnected(m_camera, true), 0);
    uint32_t value = 0;
    // Three silent sends are resent and answered: the camera stays connected.
    m_sim->Faults().Silence(3, cmd::kReadReg);
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), 0);
    // Starts as the opposite of what is expected, so a query that leaves it untouched cannot pass.
    bool connected = false;
    EXPECT_EQ(m_layer->IsConnected(m_camera, connected), 0);
    EXPECT_TRUE(connected);
    // Four timeouts in a row (the retry count 3 + 1) disconnect it.
    m_sim->Faults().Silence(100);
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), GenTL::GC_ERR_TIMEOUT);
    GenTL::Error error;
    ASSERT_EQ(GenTL::ErrorCache::GetErrorCache()->Pop(error), 0);
    EXPECT_EQ(error.Message(), "GenTL::HALGev::ReadReg Ack is invalid: -1019 : ");  // no acknowledge to describe
    EXPECT_EQ(m_layer->IsConnected(m_camera, connected), 0);
    EXPECT_FALSE(connected);
    // Marked connected again, one more timeout without an answer drops it again.
    m_layer->SetGvcpRetries(0);
    m_layer->SetConnected(m_camera, true);
    EXPECT_EQ(m_layer->WriteReg(m_camera, kHeartbeatTimeout, 1), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(m_layer->IsConnected(m_camera, connected), 0);
    EXPECT_FALSE(connected);
}

// Once the camera is given up, each command is sent once and waited for
// briefly, so that the stop and close of a camera that is gone end quickly.
// A camera that answers again is no longer given up: its commands are resent
// as before.
TEST_F(GvcpTransaction, ACameraGivenUpIsAskedOnceUntilItAnswersAgain)
{
    uint32_t value = 0;
    m_sim->Faults().Silence(100);
    // Uses up the four attempts, which is what makes the layer give the camera up. The single
    // sends in the loop depend on this having happened.
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), GenTL::GC_ERR_TIMEOUT);  // four sends
    for (Op op : {Op::kReadReg, Op::kWriteReg, Op::kReadMem, Op::kWriteMem}) {
        const size_t before = Requests(CommandOf(op));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(RunOp(*m_layer, m_camera, op), GenTL::GC_ERR_TIMEOUT);
        // An ordinary single send would wait the full 200 ms, so staying under 180 ms shows that a
        // shorter wait is in use and not merely fewer sends.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 180ms) << "the camera's timeout is 200 ms";
        EXPECT_EQ(Requests(CommandOf(op)) - before, 1u);
    }
    m_sim->Faults().Clear();
    // This answered read is what ends the given-up state; the count below relies on it.
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), 0);
    m_sim->Faults().Silence(3, cmd::kReadReg);
    const size_t before = Requests(cmd::kReadReg);
    EXPECT_EQ(m_layer->ReadReg(m_camera, kHeartbeatTimeout, value), 0);
    // Three silent sends and the answered fourth, so the resends are back.
    EXPECT_EQ(Requests(cmd::kReadReg) - before, 4u);
}

TEST_F(GvcpTransaction, RetryCountZeroSendsOnceAndLimitsTheDeviceToOneTimeout)
{
    m_layer->SetGvcpRetries(0);
    // A second handle to the same camera, opened after the retry count was set to 0, so its first
    // timeout already meets the limit of one.
    void* second = OpenCamera(0, "SIM0002");
    ASSERT_NE(second, nullptr);
    m_layer->SetConnected(second, true);
    m_sim->Faults().Silence(1, cmd::kReadReg);
    const size_t before = Requests(cmd::kReadReg);
    uint32_t value = 0;
    EXPECT_EQ(m_layer->ReadReg(second, kHeartbeatTimeout, value), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(Requests(cmd::kReadReg) - before, 1u);
    // Starts as true so that the check below fails if IsConnected does not write it.
    bool connected = true;
    m_layer->IsConnected(second, connected);
    EXPECT_FALSE(connected);
}

// Runs the commands one after another and compares the datagram the camera recorded byte by byte.
// The identifier differs between runs, so it is taken from the record and checked separately: it
// must go up by one from command to command.
TEST_F(GvcpTransaction, SentCommandsMatchTheLayout)
{
    struct Case {
        const char* name;
        std::function<int32_t()> send;
        Bytes expected;  // request identifier bytes (6, 7) taken from the record
    };
    const uint32_t words[2] = {htonl(0x11), htonl(0x22)};
    const char data[3] = {'x', 'y', 'z'};
    uint32_t value = 0;
    uint32_t two[2] = {};
    char read[5] = {};
    // Bytes 2 and 3 hold the command, 4 and 5 the payload length, 6 and 7 the identifier. The
    // register block lists consecutive addresses, 0x0938 and 0x093C. Memory lengths are rounded up
    // to a multiple of 4: reading 5 bytes asks for 8, and writing 3 sends a zero byte after them,
    // for a length of 4 + 4 = 8. The resend request carries its 64-bit block number in full in the
    // last 8 bytes, high half first.
    const std::vector<Case> cases = {
        {"readreg", [&] { return m_layer->ReadReg(m_camera, 0x0938, value); },
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0, 0, 0x00, 0x00, 0x09, 0x38}},
        {"writereg", [&] { return m_layer->WriteReg(m_camera, 0x0938, 0x01020304); },
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x09, 0x38, 0x01, 0x02, 0x03, 0x04}},
        {"readreg block", [&] { return m_layer->ReadRegBlock(m_camera, 0x0938, two, 2); },
         {0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x09, 0x38, 0x00, 0x00, 0x09, 0x3C}},
        {"writereg block", [&] { return m_layer->WriteRegBlock(m_camera, 0x0938, words, 1); },
         {0x42, 0x01, 0x00, 0x82, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x09, 0x38, 0x00, 0x00, 0x00, 0x11}},
        {"readmem", [&] { return m_layer->ReadMem(m_camera, 0x00E8, read, 5); },
         {0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x00, 0xE8, 0x00, 0x00, 0x00, 0x08}},
        {"writemem", [&] { return m_layer->WriteMem(m_camera, 0x00E8, data, 3); },
         {0x42, 0x01, 0x00, 0x86, 0x00, 0x08, 0, 0, 0x00, 0x00, 0x00, 0xE8, 'x', 'y', 'z', 0x00}},
        {"packetresend", [&] { return m_layer->SendPacketResend(m_camera, 0x100000007ULL, 3, 9, true); },
         {0x42, 0x10, 0x00, 0x40, 0x00, 0x14, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
          0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07}},
        {"action", [&] { return m_layer->SendActionCommand(m_camera, 0x1, 0x2, 0x3, 0); },
         {0x42, 0x01, 0x01, 0x00, 0x00, 0x0C, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
          0x00, 0x03}},
    };
    uint16_t previousId = 0;
    for (const Case& c : cases) {
        const size_t before = m_sim->Server().Requests().size();
        const int32_t result = c.send();
        // Byte 3 is the low byte of the command. It is 0x00 just for the action command 0x0100, so
        // the other cases must succeed.
        EXPECT_TRUE(result == 0 || c.expected[3] == 0x00) << c.name;  // ACTION may be refused by the keys
        // Waits up to 50 * 10 ms for the camera to record the command, since a call that awaits no
        // answer can return before the datagram is handled.
        for (int wait = 0; wait < 50 && m_sim->Server().Requests().size() == before; ++wait)
            std::this_thread::sleep_for(10ms);  // PACKETRESEND awaits no acknowledge
        // Must stop the test on failure: back() would otherwise be the record of the case before.
        ASSERT_GT(m_sim->Server().Requests().size(), before) << c.name;
        const auto record = m_sim->Server().Requests().back();
        Bytes expected = c.expected;
        expected[6] = static_cast<uint8_t>(record.requestId >> 8);
        expected[7] = static_cast<uint8_t>(record.requestId);
        EXPECT_EQ(record.datagram, expected) << c.name;
        // 0 stands for no earlier case. After that, a resend or another command in between would
        // break the sequence and fail the check.
        if (previousId != 0) {
            EXPECT_EQ(record.requestId, static_cast<uint16_t>(previousId + 1)) << c.name;
        }
        previousId = record.requestId;
    }
}

// A minimal camera on port 3956 of the camera namespace, written for one test:
// it keeps the last request and, every 50 ms, lets the test's reply function
// answer it, from port 3956 or from another port of the camera's address.
class InTestCamera {
public:
    using Reply = std::function<void(const Bytes& request, Bytes& ack, bool& fromOtherPort)>;

    // The camera gets its own thread because a network namespace is entered per thread, which
    // leaves the test's thread where it is. The constructor returns once both ports are bound, so
    // an early request is not lost. That wait also keeps the local flag alive while the thread
    // still refers to it.
    InTestCamera(const quarn::test::TestNetwork& network, Reply reply) : m_reply(std::move(reply))
    {
        std::atomic<bool> ready{false};
        m_thread = std::thread([this, &network, &ready] {
            // Has to come before the sockets are created, and lives until the thread ends.
            auto inCamera = network.EnterCamera(0);
            const int gvcp = Bound(network.Link(0).cameraAddressValue, 3956);
            const int other = Bound(network.Link(0).cameraAddressValue, 3957);
            ready = true;
            Serve(gvcp, other);
            close(gvcp);
            close(other);
        });
        while (!ready)
            std::this_thread::sleep_for(1ms);
    }
    ~InTestCamera()
    {
        // The flag must be set before the join. Serve looks at it after a poll of at most 50 ms,
        // so the thread ends soon.
        m_stop = true;
        m_thread.join();
    }

private:
    // Takes the address and the port in host byte order. The caller owns the descriptor it gets
    // back.
    static int Bound(uint32_t address, uint16_t port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        local.sin_addr.s_addr = htonl(address);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        return fd;
    }

    void Serve(int gvcp, int other)
    {
        Bytes request;
        sockaddr_in from{};
        while (!m_stop) {
            pollfd entry{gvcp, POLLIN, 0};
            // The 50 ms are also the pace of the replies: with no new request, the poll runs out
            // and the last one is answered again.
            if (poll(&entry, 1, 50) > 0) {
                uint8_t buffer[548];
                socklen_t length = sizeof(from);
                const ssize_t n = recvfrom(gvcp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
                // Shorter datagrams are dropped because AckFor reads bytes 6 and 7 of the request.
                if (n >= 8)
                    request.assign(buffer, buffer + n);
            }
            if (request.empty())
                continue;
            Bytes ack;
            bool fromOtherPort = false;
            m_reply(request, ack, fromOtherPort);
            // An empty acknowledge means silence for this round. The socket chosen decides which
            // source port the layer sees.
            if (!ack.empty())
                sendto(fromOtherPort ? other : gvcp, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       sizeof(from));
        }
    }

    Reply m_reply;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Echoes the identifier of the request, so the layer sees the answer as one to its current
// command. The request must have at least 8 bytes, which Serve ensures.
Bytes AckFor(const Bytes& request, uint16_t code, Bytes body)
{
    Bytes ack = Ack(0, code, std::move(body));
    ack[6] = request[6];
    ack[7] = request[7];
    return ack;
}

class GvcpInTestCamera : public GvcpNetwork {
protected:
    // Enters the host namespace and opens a control channel to the in-test
    // camera, which answers no discovery: it is listed as if it had.
    void* OpenInTestCamera()
    {
        EnterHost();
        void* adapter = OpenInterface(0);
        if (!adapter)
            return nullptr;
        // The void pointer is read back as a BaseHandle before the downcast, so that an offset
        // between the two types would be taken into account.
        auto* handle = static_cast<GenTL::AdapterHandle*>(static_cast<GenTL::BaseHandle*>(adapter));
        GenTL::DeviceData record;
        record.id = "INTEST";
        record.adapterAddress = handle->m_adapter.address;
        const uint32_t cameraIp = CameraAddress(0);
        // The layer takes the camera's address from this place in the stored discovery payload.
        // The four bytes go in as CameraAddress returns them, with no byte swap.
        std::memcpy(record.payload.data() + 36, &cameraIp, 4);
        // The entry must be in the list before OpenDevice, which is asked for it by its id.
        handle->m_devices.push_back(record);
        void* device = nullptr;
        EXPECT_EQ(m_layer->OpenDevice(adapter, "INTEST", &device), 0);
        if (device)
            m_devices.push_back(device);
        // Two sends per command instead of four, which keeps the tests that wait for timeouts
        // short.
        m_layer->SetGvcpRetries(1);
        return device;
    }
};

TEST_F(GvcpInTestCamera, StreamOfPendingAcknowledgesCannotHoldATransactionForEver)
{
    BuildNetwork(1);
    InTestCamera camera(*m_network, [](const Bytes& request, Bytes& ack, bool&) {
        ack = AckFor(request, 0x0089, {0, 0, 0, 200});  // "200 ms more", for ever
    });
    void* device = OpenInTestCamera();
    ASSERT_NE(device, nullptr);
    // The camera grants another 200 ms every 50 ms, so without a limit the deadline would keep
    // moving ahead of the clock.
    m_layer->SetPendingLimit(400ms);

    const auto start = std::chrono::steady_clock::now();
    uint32_t value = 0;
    EXPECT_EQ(m_layer->ReadReg(device, kHeartbeatTimeout, value), GenTL::GC_ERR_TIMEOUT);
    EXPECT_EQ(m_layer->SendActionCommand(device, 1, 1, 1, 0), GenTL::GC_ERR_TIMEOUT);
    // Bounded by the attempts and the pending limit, far below the flood's endless stream.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(GvcpInTestCamera, AcknowledgesFromAnotherPortAreNotTaken)
{
    BuildNetwork(1);
    // Atomic because the camera's thread reads it while the test changes it. It is declared before
    // the camera, so it outlives the thread that refers to it.
    std::atomic<bool> otherPort{true};
    InTestCamera camera(*m_network, [&otherPort](const Bytes& request, Bytes& ack, bool& fromOtherPort) {
        // Code, identifier and length are right for a register read, so the source port is the one
        // thing left to refuse.
        ack = AckFor(request, 0x0081, {0x12, 0x34, 0x56, 0x78});
        fromOtherPort = otherPort;
    });
    void* device = OpenInTestCamera();
    ASSERT_NE(device, nullptr);
    // A camera timeout of 0 is no endless wait: the layer's timeout stands in.
    EXPECT_EQ(m_layer->SetDeviceTimeout(device, 0), 0);
    uint32_t value = 0;
    EXPECT_EQ(m_layer->ReadReg(device, kHeartbeatTimeout, value), GenTL::GC_ERR_TIMEOUT);
    // A refused answer must not leave its data in the caller's variable.
    EXPECT_EQ(value, 0u);
    otherPort = false;
    EXPECT_EQ(m_layer->ReadReg(device, kHeartbeatTimeout, value), 0);
    EXPECT_EQ(value, 0x12345678u);
}

} // namespace
} // namespace gvcptest

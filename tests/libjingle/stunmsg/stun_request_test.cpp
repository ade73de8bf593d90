// STUN transactions on the manual clock: the retransmission schedule, the
// time-out, matching answers by id and type, and who destroys requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libjingle/base/byte_buffer.h"
#include "libjingle/stunmsg/stun_request.h"
#include "src/cg/board/clock.h"
#include "tests/libjingle/p2p_log_capture.h"
#include "tests/libjingle/p2p_pump.h"

namespace {

using namespace RIVU2D;
using P2PTest::Current;

struct Outcome {
    int responses = 0;
    int errors = 0;
    int timeouts = 0;
    int destroyed = 0;
    uint64_t timeoutAt = 0;
};

class ProbeRequest : public stunRequest {
public:
    ProbeRequest(Outcome* outcome, uint16_t type = STUN_BINDING_REQUEST)
        : m_outcome(outcome), m_type(type) {}
    ~ProbeRequest() override { ++m_outcome->destroyed; }
    void prepare(stunMessage* m) override { m->setType(m_type); }
    void onResponse(stunMessage*) override { ++m_outcome->responses; }
    void onErrorResponse(stunMessage*) override { ++m_outcome->errors; }
    void onTimeout() override {
        ++m_outcome->timeouts;
        m_outcome->timeoutAt = P2PMonotonicMs();
    }

private:
    Outcome* m_outcome;
    uint16_t m_type;
};

// Records each packet the manager asks to send, with its time.
class Wire : public ZODBase::sigslot::hasSlots<> {
public:
    explicit Wire(stunRequestManager* manager, uint64_t mark) : m_mark(mark) {
        manager->signalSendPacket.connect(this, &Wire::onSend);
    }
    void onSend(const void* data, size_t size, stunRequest*) {
        times.push_back(P2PMonotonicMs() - m_mark);
        packets.emplace_back(static_cast<const char*>(data), size);
    }
    std::vector<uint64_t> times;
    std::vector<std::string> packets;

private:
    uint64_t m_mark;
};

std::string Answer(const std::string& request, uint16_t type) {
    std::string out = request.substr(0, 20);
    out[0] = static_cast<char>(type >> 8);
    out[1] = static_cast<char>(type & 0xFF);
    out[2] = out[3] = 0;
    return out;
}

const std::vector<uint64_t> kSchedule = {0, 100, 300, 700, 1500, 3100, 4700, 6300, 7900};

TEST(StunRequest, SilentServerScheduleAndTimeout) {
    // The second start puts the 32-bit millisecond wrap inside the schedule.
    for (int64_t startMs : {int64_t{1000000}, (int64_t{1} << 32) - 2000}) {
        SCOPED_TRACE(startMs);
        Board::Clock::ManualScope clock(startMs * 1000);
        Outcome outcome;
        stunRequestManager manager(Current());
        const uint64_t mark = P2PMonotonicMs();
        Wire wire(&manager, mark);
        manager.send(new ProbeRequest(&outcome));
        P2PTest::RunUntil(mark, 9499);
        EXPECT_EQ(wire.times, kSchedule);
        EXPECT_EQ(outcome.timeouts, 0);
        P2PTest::RunUntil(mark, 9500);
        EXPECT_EQ(outcome.timeouts, 1);
        EXPECT_EQ(outcome.timeoutAt - mark, 9500u);
        EXPECT_EQ(outcome.destroyed, 1);
        EXPECT_EQ(manager.outstanding(), 0u);
        P2PTest::RunUntil(mark, 30000);
        EXPECT_EQ(wire.times.size(), kSchedule.size());
        // Every send is the same 20-byte classic Binding request.
        for (const std::string& p : wire.packets) EXPECT_EQ(p, wire.packets[0]);
        EXPECT_EQ(wire.packets[0].size(), 20u);
        EXPECT_EQ(wire.packets[0].substr(0, 4), P2PTest::Bytes({0, 1, 0, 0}));
    }
}

TEST(StunRequest, AnswersMatchByIdAndType) {
    struct Row {
        const char* name;
        uint16_t answerType;
        int responses;
        int errors;
        bool consumed;
        size_t sendsAfter;  // sends by 9499 ms
        const char* logged;
    };
    const Row rows[] = {
        {"success after the fifth send", 0x0101, 1, 0, true, 5, nullptr},
        {"error response", 0x0111, 0, 1, true, 5, nullptr},
        {"shared-secret response to a Binding", 0x0102, 0, 0, false, 9,
         "Received response with wrong type: 258 (expecting 257)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        P2PTest::LogCapture log;
        Board::Clock::ManualScope clock;
        Outcome outcome;
        stunRequestManager manager(Current());
        const uint64_t mark = P2PMonotonicMs();
        Wire wire(&manager, mark);
        manager.send(new ProbeRequest(&outcome));
        P2PTest::RunUntil(mark, 1500);
        ASSERT_EQ(wire.packets.size(), 5u);
        const std::string answer = Answer(wire.packets[0], r.answerType);
        EXPECT_EQ(manager.checkResponse(answer.data(), answer.size()), r.consumed);
        // Once more: a consumed answer matches nothing now.
        EXPECT_FALSE(manager.checkResponse(answer.data(), answer.size()) && r.consumed);
        P2PTest::RunUntil(mark, 9499);
        EXPECT_EQ(outcome.responses, r.responses);
        EXPECT_EQ(outcome.errors, r.errors);
        EXPECT_EQ(wire.packets.size(), r.sendsAfter);
        if (r.logged) { EXPECT_GE(log.count(r.logged), 1u); }
    }
}

TEST(StunRequest, ShortOrUnknownPacketsNeverMatch) {
    P2PTest::LogCapture log;
    Board::Clock::ManualScope clock;
    Outcome outcome;
    stunRequestManager manager(Current());
    Wire wire(&manager, P2PMonotonicMs());
    manager.send(new ProbeRequest(&outcome));
    P2PTest::Pump();
    ASSERT_EQ(wire.packets.size(), 1u);
    const std::string answer = Answer(wire.packets[0], 0x0101);
    for (size_t size = 0; size < 20; ++size) {
        EXPECT_FALSE(manager.checkResponse(answer.data(), size)) << size;
    }
    std::string other = answer;
    other[10] ^= 1;
    EXPECT_FALSE(manager.checkResponse(other.data(), other.size()));
    // A matching id whose bytes do not parse.
    std::string broken = answer;
    broken[3] = 8;
    EXPECT_FALSE(manager.checkResponse(broken.data(), broken.size()));
    EXPECT_EQ(outcome.responses + outcome.errors, 0);
    EXPECT_EQ(manager.outstanding(), 1u);
    // The message form logs what it cannot find.
    stunMessage unknown;
    unknown.setType(0x0101);
    EXPECT_FALSE(manager.checkResponse(&unknown));
    EXPECT_EQ(log.count("not found corresponding request message."), 1u);
}

TEST(StunRequest, ManagerDestroysWithoutTimeouts) {
    Board::Clock::ManualScope clock;
    Outcome outcome;
    {
        stunRequestManager manager(Current());
        for (int i = 0; i < 3; ++i) manager.send(new ProbeRequest(&outcome));
        manager.sendDelayed(new ProbeRequest(&outcome), 10000);
        P2PTest::Pump();
        EXPECT_EQ(manager.outstanding(), 4u);
    }
    EXPECT_EQ(outcome.destroyed, 4);
    P2PTest::RunUntil(P2PMonotonicMs(), 20000);
    EXPECT_EQ(outcome.timeouts, 0);

    // clear destroys what it removes and nothing more is sent.
    stunRequestManager manager(Current());
    const uint64_t mark = P2PMonotonicMs();
    Wire wire(&manager, mark);
    manager.send(new ProbeRequest(&outcome));
    manager.send(new ProbeRequest(&outcome));
    P2PTest::Pump();
    manager.clear();
    EXPECT_EQ(outcome.destroyed, 6);
    EXPECT_EQ(manager.outstanding(), 0u);
    P2PTest::RunUntil(mark, 20000);
    EXPECT_EQ(wire.packets.size(), 2u);
    EXPECT_EQ(outcome.timeouts, 0);

    // cancel by a message's transaction id.
    auto* kept = new ProbeRequest(&outcome);
    manager.send(kept);
    stunMessage byId;
    byId.setTransactionId(kept->id());
    EXPECT_TRUE(manager.cancel(&byId));
    EXPECT_FALSE(manager.cancel(&byId));
    EXPECT_EQ(outcome.destroyed, 7);
}

TEST(StunRequest, SendOnceSendsOneAndIsNeverMatched) {
    Board::Clock::ManualScope clock;
    Outcome outcome;
    stunRequestManager manager(Current());
    const uint64_t mark = P2PMonotonicMs();
    Wire wire(&manager, mark);
    manager.sendOnce(new ProbeRequest(&outcome));
    EXPECT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(outcome.destroyed, 1);
    EXPECT_EQ(manager.outstanding(), 0u);
    const std::string answer = Answer(wire.packets[0], 0x0101);
    EXPECT_FALSE(manager.checkResponse(answer.data(), answer.size()));
    P2PTest::RunUntil(mark, 20000);
    EXPECT_EQ(wire.packets.size(), 1u);
    EXPECT_EQ(outcome.timeouts, 0);
}

}  // namespace

// The session's side of the partner event reporter: event starts with the
// core's attribute record reach it with their picture, the authorisation
// query's pace, and the relay's authorisation answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/session/RealStream.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using CloudTest::CaptureLog;

class PartnerEvents : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override { UseFakeHost(); }

    std::unique_ptr<CloudTest::SendingSession> Session(bool partner) {
        std::unique_ptr<CloudTest::SendingSession> s(new CloudTest::SendingSession(config_, cache_, &workLog_, faults_));
        s->Init(0, 0);
        StreamParam p = s->Param();
        p.flags.bCommonThirdEvent = partner ? 1 : 0;
        s->SetStreamParam(p);
        return s;
    }

    static std::string AuthAnswer(int expireIn) {
        return "{\"support\":true,\"authHost\":\"https://events.test\",\"authToken\":\"t\",\"expireIn\":" +
               std::to_string(expireIn) + ",\"eventUpload\":\"/up\",\"authInfo\":\"i\",\"eventList\":{}}";
    }
};

// The core's attribute record: width, height, length, then the JPEG's
// address at byte 16, in a record of 360 words.
struct CoreRecord {
    int32_t words[4];
    const void* picture;
    int32_t rest[354];
};

TEST_F(PartnerEvents, StartsReachTheReporterWithTheirPicture) {
    auto s = Session(true);
    const std::string jpeg = "\xff\xd8\xff\xe0motion";
    CoreRecord record{};
    record.words[0] = 640;
    record.words[1] = 360;
    record.words[2] = static_cast<int32_t>(jpeg.size());
    record.picture = jpeg.data();
    std::memset(record.rest, 0x5a, sizeof record.rest);  // never read as a description
    const int64_t now = Board::Clock::WallMs();
    const auto* trigger = reinterpret_cast<const StreamEventInfo*>(&record);
    CaptureLog([&] {
        EXPECT_EQ(0, s->SetEvent(0, 0, now, 0, 0, trigger, 0, nullptr));
        EXPECT_EQ(0, s->SetEvent(0, 1, now + 1000, 0, 0, nullptr, 0, nullptr));
        // A partner message's record is the core's own: no picture.
        EXPECT_EQ(0, s->SetEvent(107, 0, now + 2000, 0, 0, trigger, 0, nullptr));
        EXPECT_EQ(0, s->PushAiDetectInfo(23, now + 3000));
    });
    auto pending = s->PartnerEvents().PendingCopy();
    ASSERT_EQ(3u, pending.size()) << "stops queue nothing";
    EXPECT_EQ(1, pending[0].type);
    EXPECT_EQ(jpeg, std::string(pending[0].picture.begin(), pending[0].picture.end()));
    EXPECT_EQ(640, pending[0].width);
    EXPECT_EQ(360, pending[0].height);
    EXPECT_TRUE(pending[0].bid.empty());
    EXPECT_FALSE(pending[0].hasExtension);
    EXPECT_EQ(34, pending[1].type);
    EXPECT_TRUE(pending[1].picture.empty());
    EXPECT_EQ(4, pending[2].type);
    EXPECT_EQ(2, pending[2].mode) << "an AI result";

    auto off = Session(false);
    CaptureLog([&] { off->SetEvent(0, 0, now, 0, 0, trigger, 0, nullptr); });
    EXPECT_EQ(0, off->PartnerEvents().PendingCount()) << "the switch is off";
}

TEST_F(PartnerEvents, AuthorisationQueriesKeepTheirPace) {
    auto s = Session(true);
    CaptureLog([&] {
        ASSERT_TRUE(s->CommonThirdEventDue()) << "a new reporter needs one";
        ASSERT_EQ(0, s->CommonThirdEventAuth());
        EXPECT_FALSE(s->CommonThirdEventDue()) << "not again within 60 s";
        Board::Clock::Advance(59999 * 1000LL);
        EXPECT_FALSE(s->CommonThirdEventDue());
        Board::Clock::Advance(1000);
        EXPECT_TRUE(s->CommonThirdEventDue());

        // "notify auth": three queries, the first at once.
        s->SetRunningConfig(RC_AUTH_NOTICE, nullptr);
        EXPECT_EQ(3, s->ThirdAuthPending());
        ASSERT_EQ(0, s->CommonThirdEventAuth());
        EXPECT_EQ(2, s->ThirdAuthPending());
        EXPECT_FALSE(s->CommonThirdEventDue()) << "2 pending waits its 60 s";
        s->SetRunningConfig(RC_AUTH_NOTICE, nullptr);
        EXPECT_TRUE(s->CommonThirdEventDue()) << "3 pending goes at once";
    });
    EXPECT_EQ(2u, s->Sent().size());
}

TEST_F(PartnerEvents, TheRelaysAnswerUpdatesOrClearsTheAuthorisation) {
    auto s = Session(true);
    auto answer = [&](const std::string& text) {
        CloudTest::MessageCommand m(6, {{5, {{"spiName", "imFilter"}, {"action", "auth"}, {"response", text}}}});
        CaptureLog([&] { s->HandleMessageCmd(m.Get()); });
    };
    answer(AuthAnswer(600));
    EXPECT_FALSE(s->PartnerEvents().NeedAuth());
    EXPECT_EQ(0, s->ThirdAuthPending());
    answer(AuthAnswer(0));
    EXPECT_TRUE(s->PartnerEvents().NeedAuth()) << "a refused answer clears the authorisation";
    answer(AuthAnswer(600));
    answer("");
    EXPECT_TRUE(s->PartnerEvents().NeedAuth()) << "no answer clears it too";

    auto off = Session(false);
    CloudTest::MessageCommand m(6, {{5, {{"spiName", "imFilter"}, {"action", "auth"}, {"response", AuthAnswer(600)}}}});
    CaptureLog([&] { off->HandleMessageCmd(m.Get()); });
    EXPECT_TRUE(off->PartnerEvents().NeedAuth()) << "the switch is off";
}

}  // namespace

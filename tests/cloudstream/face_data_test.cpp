// A session's face, partner-face, batch and heat-map steps of the server
// round, the partner faces handed with event 31, the third-face server
// commands and the door-bell status, over a session whose packets go to a
// list (decoded here by the library's own reader).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/events/FaceDetect.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/session/RealStream.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/cloudstream/session_parts.h"
#include "tests/support/fake_host/fake_host.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int kThirdFace = 31;
constexpr int kModeThirdFace = 1 << 8;

// One decoded packet: its message command's entries, or a media package.
struct Decoded {
    bool ok = false;
    uint32_t type = 0;
    uint32_t cmd = 0;
    struct Entry {
        uint32_t type = 0;
        std::map<std::string, std::string> properties;
        size_t dataSize = 0;
    };
    std::vector<Entry> entries;
    uint32_t mediaType = 0;
};

Decoded Decode(const std::string& packet) {
    Decoded out;
    std::vector<uint8_t> scratch(1 << 20);
    RelayFrameBuffer frame{scratch.data(), static_cast<uint32_t>(scratch.size()), 0};
    RelayMessage m{};
    size_t used = 0;
    if (DecodeRelayPacket(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), &m, &frame, &used) !=
            kRelayPacketOk ||
        used != packet.size()) {
        ReleaseRelayMessage(&m);
        return out;
    }
    out.ok = true;
    out.type = m.type;
    if (m.has_msg_cmd) {
        out.cmd = m.msg_cmd.cmd;
        for (pb_size_t i = 0; i < m.msg_cmd.infos_count; ++i) {
            const MsgInfo& info = m.msg_cmd.infos[i];
            Decoded::Entry e;
            e.type = info.type;
            for (pb_size_t j = 0; j < info.properties_count; ++j) {
                e.properties[info.properties[j].key] = info.properties[j].value ? info.properties[j].value : "";
            }
            if (info.has_data_size) e.dataSize = info.data_size;
            out.entries.push_back(e);
        }
    }
    if (m.has_media_package) out.mediaType = m.media_package.type;
    ReleaseRelayMessage(&m);
    return out;
}

FaceRecogInfo RecogInput(const char* face, const char* person, const std::string& jpeg, int status) {
    FaceRecogInfo in{};
    std::snprintf(in.faceId, sizeof in.faceId, "%s", face);
    std::snprintf(in.person, sizeof in.person, "%s", person);
    in.jpeg = jpeg.empty() ? nullptr : reinterpret_cast<const uint8_t*>(jpeg.data());
    in.jpegLength = static_cast<int32_t>(jpeg.size());
    in.status = status;
    return in;
}

class FaceData : public ::testing::Test, protected CloudTest::SessionParts {
   protected:
    void SetUp() override { UseFakeHost(); }

    std::unique_ptr<CloudTest::SendingSession> Session(bool faceInStream = false) {
        std::unique_ptr<CloudTest::SendingSession> s(
            new CloudTest::SendingSession(config_, cache_, &workLog_, faults_));
        s->Init(0, 0);
        StreamParam p = s->Param();
        p.flags.bFaceInStream = faceInStream ? 1 : 0;
        s->SetStreamParam(p);
        return s;
    }

    // The round's event messages go out: the slots' starts count as sent.
    // The bytes of event messages built.
    static int SendEventMessages(RealStream* s) {
        std::vector<uint8_t> out(65536);
        int length = static_cast<int>(out.size());
        EXPECT_TRUE(s->ConstructEventData(out.data(), &length));
        return length;
    }

    static void SetUploadMode(RealStream* s, int mode, const char* text) {
        s->SetRunningConfig(RC_THIRD_FACE_UPLOAD, &mode);
        s->SetRunningConfig(RC_THIRD_FACE_MODE, const_cast<char*>(text));
    }

    // A step of CheckSendAIData runs at most once per 100 ms.
    static void NextAiRound() { Board::Clock::Advance(101 * 1000); }

    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(static_cast<size_t>(1 << 20));
};

// --- recognised faces ---------------------------------------------------------

TEST_F(FaceData, RecognisedFacesCarryTheirPropertiesAndPicture) {
    const std::string jpeg = "\xff\xd8recog\xff\xd9";
    struct Row {
        const char* name;
        int uploadMode;
        const char* modeText;
        uint32_t entryType;
        bool frMode;
    } rows[] = {
        {"no mode text", 1, nullptr, 5, false},
        {"a mode text", 2, "fr-a", 6, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto s = Session();
        SetUploadMode(s.get(), r.uploadMode, r.modeText);
        FaceRecogInfo in = RecogInput("f-1", "p-9", jpeg, 3);
        CaptureLog([&] {
            EXPECT_EQ(0, s->SetEvent(30, 0, 1700000001234LL, 0, 0, reinterpret_cast<const StreamEventInfo*>(&in), 0,
                                     nullptr));
            EXPECT_EQ(0, s->CheckFaceRecog(&buffer_));
        });
        auto sent = s->Sent();
        ASSERT_EQ(1u, sent.size());
        Decoded d = Decode(sent[0]);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(8u, d.cmd);
        ASSERT_EQ(1u, d.entries.size());
        EXPECT_EQ(r.entryType, d.entries[0].type);
        std::map<std::string, std::string> want{{"faceid", "f-1"},
                                                {"personid", "p-9"},
                                                {"recogstatus", "3"},
                                                {"utctime", "1700000001234"},
                                                {"upMode", std::to_string(r.uploadMode)}};
        if (r.frMode) want["frMode"] = r.modeText;
        EXPECT_EQ(want, d.entries[0].properties);
        // The library's reader skips entry data: its size, and the bytes
        // within the packet.
        EXPECT_EQ(jpeg.size(), d.entries[0].dataSize);
        EXPECT_NE(std::string::npos, sent[0].find(jpeg));
        EXPECT_TRUE(s->FaceRecogQueue().IsEmpty());
    }
}

TEST_F(FaceData, RecognisedFacesWaitForTheirTurn) {
    const std::string jpeg = "\xff\xd8w\xff\xd9";
    FaceRecogInfo in = RecogInput("f", "p", jpeg, 3);
    const auto* trigger = reinterpret_cast<const StreamEventInfo*>(&in);
    auto s = Session();
    CaptureLog([&] {
        // Without an upload mode nothing goes out and the face waits.
        EXPECT_EQ(0, s->SetEvent(30, 0, 0, 0, 0, trigger, 0, nullptr));
        EXPECT_EQ(0, s->CheckFaceRecog(&buffer_));
        EXPECT_TRUE(s->Sent().empty());
        EXPECT_FALSE(s->FaceRecogQueue().IsEmpty());
        // A stop with a record queues nothing.
        s->FaceRecogQueue().Clear();
        EXPECT_EQ(0, s->SetEvent(30, 1, 0, 0, 0, trigger, 0, nullptr));
        EXPECT_TRUE(s->FaceRecogQueue().IsEmpty());

        // After-event: the face waits for a motion or people start sent.
        SetUploadMode(s.get(), 1, nullptr);
        uint8_t after = 1;
        s->SetRunningConfig(RC_FACE_AFTER_EVENT, &after);
        EXPECT_EQ(0, s->SetEvent(30, 0, 0, 0, 0, trigger, 0, nullptr));
        EXPECT_EQ(0, s->CheckFaceRecog(&buffer_));
        EXPECT_TRUE(s->Sent().empty());
        EXPECT_EQ(0, s->SetEvent(23, 0, 0));
        EXPECT_EQ(0, s->CheckFaceRecog(&buffer_));
        EXPECT_TRUE(s->Sent().empty()) << "the start is queued, not sent";
        SendEventMessages(s.get());
        EXPECT_TRUE(s->MotionEventSent());
    });
    const size_t events = s->Sent().size();
    CaptureLog([&] { EXPECT_EQ(0, s->CheckFaceRecog(&buffer_)); });
    ASSERT_EQ(events + 1, s->Sent().size());
    EXPECT_EQ(5u, Decode(s->Sent().back()).entries.at(0).type);
}

TEST_F(FaceData, AFaceTheConnectionDidNotTakeGoesFirstNextTime) {
    auto s = Session();
    SetUploadMode(s.get(), 1, nullptr);
    const std::string a = "\xff\xd8" "a\xff\xd9", b = "\xff\xd8" "b\xff\xd9";
    FaceRecogInfo first = RecogInput("fa", "p", a, 3), second = RecogInput("fb", "p", b, 3);
    std::string log = CaptureLog([&] {
        s->SetEvent(30, 0, 0, 0, 0, reinterpret_cast<const StreamEventInfo*>(&first), 0, nullptr);
        s->SetEvent(30, 0, 0, 0, 0, reinterpret_cast<const StreamEventInfo*>(&second), 0, nullptr);
        s->FailSends(true);
        EXPECT_EQ(-1, s->CheckFaceRecog(&buffer_));
        s->FailSends(false);
        EXPECT_EQ(0, s->CheckFaceRecog(&buffer_));
    });
    EXPECT_TRUE(Has(log, "send data failed")) << log;
    auto sent = s->Sent();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("fa", Decode(sent[0]).entries.at(0).properties["faceid"]);
    EXPECT_EQ("fb", Decode(sent[1]).entries.at(0).properties["faceid"]);
}

// --- partner faces ------------------------------------------------------------

TEST(ThirdFaceValidation, MalformedRecordsAndSizes) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    ThirdFacePicture background{bytes, 4, 0, 64, 48};
    ThirdFace face{bytes, 4, 0, 8, 8, {1, 2, 3, 4}, nullptr};
    struct Row {
        const char* name;
        ThirdFacePicture background;
        bool hasBackground;
        int count;
        std::vector<ThirdFace> faces;
        int result;
        bool facesOnly;
    };
    auto withFace = [&](void (*edit)(ThirdFace*)) {
        ThirdFace f = face;
        edit(&f);
        return std::vector<ThirdFace>{f};
    };
    ThirdFacePicture noData = background, badType = background;
    noData.data = nullptr;
    badType.value = 1;
    ThirdFacePicture limit = background, over = background;
    limit.size = 2097152 - 4;
    over.size = 2097152 - 3;
    ThirdFace huge = face;
    huge.size = 0x7fffffff;
    ThirdFace small = face;
    small.size = 3;
    const Row rows[] = {
        {"background only", background, true, 0, {}, 0, false},
        {"faces only", {}, false, 1, {face}, 0, true},
        {"both", background, true, 1, {face}, 0, false},
        {"a list of no faces", background, true, 0, {face}, -5988, false},
        {"a count without list", background, true, 2, {}, -5988, false},
        {"neither", {}, false, 0, {}, -5988, false},
        {"background without data", noData, true, 0, {}, -5988, false},
        {"background of another type", badType, true, 0, {}, -5988, false},
        {"face size without data", {}, false, 1, withFace([](ThirdFace* f) { f->data = nullptr; }), -5988, false},
        {"face data of size 0", {}, false, 1, withFace([](ThirdFace* f) { f->size = 0; }), -5988, false},
        {"face of another type", {}, false, 1, withFace([](ThirdFace* f) { f->value = 2; }), -5988, false},
        {"2097152 bytes", limit, true, 1, {face}, 0, false},
        {"one byte more", over, true, 1, {face}, -5992, false},
        {"sizes whose int sum wraps to 1", {}, false, 3, {huge, huge, small}, -5992, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ThirdFaceInfo info{r.hasBackground ? &r.background : nullptr, r.count,
                           r.faces.empty() ? nullptr : r.faces.data(), 0};
        bool facesOnly = false;
        CaptureLog([&] { EXPECT_EQ(r.result, RealStream::ValidateThirdFaceData(&info, &facesOnly)); });
        EXPECT_EQ(r.facesOnly, facesOnly);
    }
    bool facesOnly = true;
    EXPECT_EQ(-5988, RealStream::ValidateThirdFaceData(nullptr, &facesOnly));
}

TEST_F(FaceData, PartnerFacesOfEventThirtyOneAndTheirCodes) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    ThirdFacePicture background{bytes, 4, 0, 64, 48};
    ThirdFace face{bytes, 4, 0, 8, 8, {10, 20, 30, 40}, nullptr};
    ThirdFaceInfo both{&background, 1, &face, 0}, backgroundOnly{&background, 0, nullptr, 0};
    auto hand = [](RealStream* s, const ThirdFaceInfo& info) {
        return s->SetEvent(kThirdFace, 0, 0, 0, kModeThirdFace, reinterpret_cast<const StreamEventInfo*>(&info), 0,
                           nullptr);
    };
    auto s = Session();
    CaptureLog([&] {
        EXPECT_EQ(-5963, hand(s.get(), both)) << "event 31 not started";
        EXPECT_EQ(0, s->SetEvent(kThirdFace, 0, 0));
        EXPECT_EQ(-5962, hand(s.get(), both)) << "no upload mode";
        SetUploadMode(s.get(), 2, nullptr);
        EXPECT_EQ(-5961, hand(s.get(), backgroundOnly)) << "face list mode without faces";
        SetUploadMode(s.get(), 1, "m");
        EXPECT_EQ(0, hand(s.get(), both));
        EXPECT_FALSE(s->MixedFaces().IsEmpty());
        s->MixedFaces().SetSendEnabled(false);
        EXPECT_EQ(-5966, hand(s.get(), both));
        EXPECT_EQ(-5966, s->SetEvent(kThirdFace, 0, 0)) << "the event itself is refused too";
    });

    // Faces alone travel with the video frame of the value's pts, only
    // with faces in the stream.
    ThirdFaceInfo facesOnly{nullptr, 1, &face, 0};
    for (bool inStream : {false, true}) {
        SCOPED_TRACE(inStream);
        auto t = Session(inStream);
        CaptureLog([&] {
            EXPECT_EQ(0, t->SetEvent(kThirdFace, 0, 0, 0, kModeThirdFace,
                                     reinterpret_cast<const StreamEventInfo*>(&facesOnly), 4000, nullptr));
        });
        std::vector<uint8_t> sei(10240);
        int length = static_cast<int>(sei.size());
        EXPECT_EQ(inStream ? 0 : -1, t->MixedFaces().GetFrameFacePacketBuffer(sei.data(), &length, 4000, 1));
        EXPECT_TRUE(t->MixedFaces().IsEmpty());
    }
}

TEST_F(FaceData, PartnerFaceRecordsFollowTheStartAtTheIntervalUpToTheMost) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    ThirdFacePicture background{bytes, 4, 0, 64, 48};
    ThirdFaceInfo info{&background, 0, nullptr, 0};
    auto s = Session();
    SetUploadMode(s.get(), 1, nullptr);
    int most = 2;
    s->SetRunningConfig(RC_THIRD_FACE_MAX, &most);
    int interval = 1000;
    s->SetRunningConfig(RC_THIRD_FACE_INTERVAL, &interval);
    CaptureLog([&] {
        EXPECT_EQ(0, s->SetEvent(kThirdFace, 0, 0));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(0, s->SetEvent(kThirdFace, 0, 0, 0, kModeThirdFace,
                                     reinterpret_cast<const StreamEventInfo*>(&info), 0, nullptr));
        }
        NextAiRound();
        EXPECT_EQ(0, s->CheckSendAIData());
    });
    EXPECT_TRUE(s->Sent().empty()) << "the start was not sent yet";
    CaptureLog([&] { SendEventMessages(s.get()); });
    const size_t base = s->Sent().size();
    struct Step {
        int64_t advanceMs;
        size_t sent;
    } steps[] = {{101, 1}, {500, 1}, {500, 2}, {1001, 2}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.advanceMs);
        Board::Clock::Advance(st.advanceMs * 1000);
        CaptureLog([&] { EXPECT_EQ(0, s->CheckSendAIData()); });
        EXPECT_EQ(base + st.sent, s->Sent().size());
    }
    EXPECT_EQ(2, s->ThirdFaceSentCount());
    Decoded d = Decode(s->Sent()[base]);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(8u, d.cmd);

    // A new event 31 starts the count afresh and empties the queue.
    CaptureLog([&] {
        s->SetEvent(kThirdFace, 1, 0);
        s->SetEvent(kThirdFace, 0, 0);
    });
    EXPECT_EQ(0, s->ThirdFaceSentCount());
    EXPECT_TRUE(s->MixedFaces().IsEmpty());
}

TEST_F(FaceData, APartnerFaceOrBatchTheConnectionDidNotTakeGoesFirstNextTime) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    ThirdFacePicture background{bytes, 4, 0, 64, 48};
    ThirdFaceInfo info{&background, 0, nullptr, 0};
    BatchPicture picture{bytes, 4, 0, 64, 48, nullptr};
    BatchPictureInfo batch{&picture, 0, nullptr};
    struct Row {
        const char* name;
        bool batch;
        uint32_t entryType;
    } rows[] = {{"partner face", false, 6}, {"batch", true, 12}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto s = Session();
        SetUploadMode(s.get(), 1, nullptr);
        CaptureLog([&] {
            EXPECT_EQ(0, s->SetEvent(kThirdFace, 0, 0));
            if (r.batch) {
                EXPECT_EQ(0, s->PushEventBatchPicInfo(kThirdFace, &batch));
            } else {
                EXPECT_EQ(0, s->SetEvent(kThirdFace, 0, 0, 0, kModeThirdFace,
                                         reinterpret_cast<const StreamEventInfo*>(&info), 0, nullptr));
            }
            SendEventMessages(s.get());
        });
        std::string log = CaptureLog([&] {
            s->FailSends(true);
            NextAiRound();
            EXPECT_EQ(-1, s->CheckSendAIData());
            s->FailSends(false);
            for (int i = 0; i < 2; ++i) {
                NextAiRound();
                EXPECT_EQ(0, s->CheckSendAIData());
            }
        });
        EXPECT_TRUE(Has(log, "send data failed")) << log;
        auto sent = s->Sent();
        ASSERT_EQ(1u, sent.size()) << "sent once";
        Decoded d = Decode(sent[0]);
        ASSERT_EQ(1u, d.entries.size());
        EXPECT_EQ(r.entryType, d.entries[0].type);
    }
}

TEST_F(FaceData, ABatchBeforeItsStartStaysQueuedAndTheRoundGoesOn) {
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    BatchPicture picture{bytes, 4, 0, 64, 48, nullptr};
    BatchPictureInfo batch{&picture, 0, nullptr};
    auto s = Session();
    std::string log = CaptureLog([&] {
        EXPECT_EQ(0, s->SetEvent(1, 0, 0));
        EXPECT_EQ(0, s->PushEventBatchPicInfo(1, &batch));
        NextAiRound();
        EXPECT_EQ(0, s->CheckSendAIData());
    });
    EXPECT_TRUE(Has(log, "eventtype:1, waiting for event start msg send")) << log;
    EXPECT_TRUE(s->Sent().empty());
    EXPECT_EQ(1, s->EventBatches()->PeekFront());
    CaptureLog([&] {
        SendEventMessages(s.get());
        NextAiRound();
        EXPECT_EQ(0, s->CheckSendAIData());
    });
    auto sent = s->Sent();
    ASSERT_EQ(1u, sent.size());
    Decoded d = Decode(sent[0]);
    ASSERT_EQ(1u, d.entries.size());
    EXPECT_EQ(12u, d.entries[0].type);
    EXPECT_EQ(-1, s->EventBatches()->PeekFront());
}

// --- heat maps and face events ----------------------------------------------------

TEST_F(FaceData, AHeatMapIsOneEntryOfTypeFourWithItsText) {
    auto s = Session();
    int freq = 1;
    s->SetRunningConfig(RC_HEATMAP_TRANSFER, &freq);
    s->SetRunningConfig(RC_HEATMAP_PACK, &freq);
    const std::string text = "{\"x\":1}";
    HeatMapResult result{text.c_str(), static_cast<int32_t>(text.size())};
    CaptureLog([&] {
        s->HeatMaps().OnHeatMapEvent(&result, 0);
        s->CheckHeatMapEvent(&buffer_);
        Board::Clock::Advance(2000 * 1000);
        s->CheckHeatMapEvent(&buffer_);
    });
    auto sent = s->Sent();
    ASSERT_EQ(1u, sent.size());
    Decoded d = Decode(sent[0]);
    ASSERT_EQ(1u, d.entries.size());
    EXPECT_EQ(4u, d.entries[0].type);
    ASSERT_EQ(1u, d.entries[0].properties.size());
    const std::string combined = d.entries[0].properties["hd_data"];
    EXPECT_NE(std::string::npos, combined.find("combindata")) << combined;
    EXPECT_NE(std::string::npos, combined.find("x")) << combined;
}

TEST_F(FaceData, FaceEventsWithoutPictureAreDroppedAndSendFailuresLeaveTheRoundGoing) {
    auto s = Session();
    const std::string jpeg = "\xff\xd8" "face\xff\xd9";
    StreamFaceRecord withPicture{};
    withPicture.seq = 100;
    withPicture.pictureOut = 1;
    withPicture.picture = {reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size())};
    StreamFaceRecord without{};
    without.seq = 100;
    std::string log = CaptureLog([&] {
        s->FaceQueue().OnFaceEvent(&without, 0, 0);
        s->FaceQueue().OnFaceEvent(&withPicture, 0, 0);
        s->FaceQueue().OnFaceEvent(&withPicture, 0, 0);
        s->FailSends(true);
        s->CheckFaceEvent(&buffer_);
        s->FailSends(false);
        s->FaceQueue().OnFaceEvent(&withPicture, 0, 0);
        s->CheckFaceEvent(&buffer_);
    });
    EXPECT_TRUE(Has(log, "no jpg, drop it")) << log;
    EXPECT_TRUE(Has(log, "send data failed")) << log;
    auto sent = s->Sent();
    ASSERT_EQ(1u, sent.size());
    Decoded d = Decode(sent[0]);
    ASSERT_EQ(1u, d.entries.size());
    EXPECT_EQ(1u, d.entries[0].type);
    EXPECT_EQ(0, s->FaceQueue().Count());
}

// --- server commands -----------------------------------------------------------

TEST_F(FaceData, ServerCommandsOfSleepAndThirdFace) {
    auto& host = TestSupport::CFakeHost::Instance();
    auto hostCalls = [&](int code) {
        std::vector<std::string> out;
        for (const auto& c : host.Calls()) {
            if (c.fn == "pfSetConfigCB" && c.code == code) out.push_back(c.data);
        }
        return out;
    };
    auto s = Session();
    RelayMessage sleep = CloudTest::ServerCommand(true, 22);
    sleep.server_cmd.has_tipsid = true;
    sleep.server_cmd.tipsid = 7;
    sleep.server_cmd.has_time_span = true;
    sleep.server_cmd.time_span = 30;
    RelayMessage bare = CloudTest::ServerCommand(true, 22);
    CaptureLog([&] {
        EXPECT_EQ(0, s->HandleServerCmd(nullptr, sleep));
        EXPECT_EQ(0, s->HandleServerCmd(nullptr, bare));
    });
    EXPECT_EQ((std::vector<std::string>{"7,30", "-1,-1"}), hostCalls(35));

    struct Row {
        uint32_t type;
        const char* code;
        bool sendingOff;
    } rows[] = {{109, "-5965", false}, {108, "-5966", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        host.ClearCalls();
        auto t = Session();
        CaptureLog([&] {
            EXPECT_EQ(0, t->SetEvent(kThirdFace, 0, 0));
            EXPECT_GT(SendEventMessages(t.get()), 0);
            EXPECT_EQ(0, t->HandleServerCmd(nullptr, CloudTest::ServerCommand(true, r.type)));
        });
        EXPECT_FALSE(t->Slot(kThirdFace).bActive);
        EXPECT_EQ(0, t->ActiveEventCount());
        EXPECT_EQ(r.sendingOff, !t->MixedFaces().IsSendEnabled());
        EXPECT_EQ((std::vector<std::string>{r.code}), hostCalls(68));
        // Nothing tells the server of the end.
        CaptureLog([&] { EXPECT_EQ(0, SendEventMessages(t.get())); });
    }

    // 110 with the third-face event's stop code ends it the same way and
    // tells the host the local type.
    host.ClearCalls();
    auto u = Session();
    char extra[] = "{\"event\":\"10026\"}";
    RelayMessage stop = CloudTest::ServerCommand(true, 110);
    stop.server_cmd.extra_info = extra;
    CaptureLog([&] {
        EXPECT_EQ(0, u->SetEvent(kThirdFace, 0, 0));
        EXPECT_GT(SendEventMessages(u.get()), 0);
        EXPECT_EQ(0, u->HandleServerCmd(nullptr, stop));
        EXPECT_EQ(0, SendEventMessages(u.get()));
    });
    EXPECT_FALSE(u->Slot(kThirdFace).bActive);
    EXPECT_EQ((std::vector<std::string>{"31"}), hostCalls(90));
}

// --- door bell --------------------------------------------------------------------

// The message commands waiting in a session's pending packets, in order.
std::vector<Decoded> PendingCommands(RealStream* s) {
    const std::vector<uint8_t> bytes = s->PendingPackets();
    std::vector<Decoded> out;
    size_t at = 0;
    while (at < bytes.size()) {
        RelayMessage m{};
        size_t used = 0;
        if (DecodeRelayPacket(bytes.data() + at, bytes.size() - at, &m, nullptr, &used) != kRelayPacketOk) break;
        ReleaseRelayMessage(&m);
        out.push_back(Decode(std::string(reinterpret_cast<const char*>(bytes.data() + at), used)));
        at += used;
    }
    EXPECT_EQ(bytes.size(), at) << "whole packets";
    return out;
}

TEST_F(FaceData, DoorbellStatusesQueueOnceAsTheirEntries) {
    auto s = Session();
    std::string log = CaptureLog([&] {
        for (int status : {1, 1, 4, 2, 3}) s->SetRunningConfig(RC_DOORBELL_STATUS, &status);
    });
    EXPECT_TRUE(Has(log, "ignore same status")) << log;
    EXPECT_TRUE(Has(log, "invalid status:4")) << log;
    std::vector<Decoded> queued = PendingCommands(s.get());
    ASSERT_EQ(3u, queued.size());
    const uint32_t entries[] = {4, 5, 3};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(3u, queued[i].cmd);
        ASSERT_EQ(1u, queued[i].entries.size());
        EXPECT_EQ(entries[i], queued[i].entries[0].type);
        EXPECT_EQ((std::map<std::string, std::string>{{"channel_no", "1"}}), queued[i].entries[0].properties);
    }
}

// Queues a partner acknowledgement that leaves 5 bytes of the pending
// packets' 11264.
void MessageCommandFill(RealStream* s) {
    auto build = [](size_t textLength, std::vector<uint8_t>* packet) {
        packet->assign(16384, 0);
        int length = static_cast<int>(packet->size());
        EXPECT_EQ(1, GetMessageCmdProtobuf(11, 2, {{"res", std::string(textLength, 'r')}, {"session", "s"}},
                                           packet->data(), &length));
        packet->resize(static_cast<size_t>(length));
    };
    // The framing's varints grow with the text: a few steps settle it.
    std::vector<uint8_t> packet;
    size_t text = 11000;
    for (int i = 0; i < 4; ++i) {
        build(text, &packet);
        text = text + (11264 - 5) - packet.size();
    }
    ASSERT_EQ(11264u - 5u, packet.size());
    ASSERT_TRUE(s->QueuePBBufMsg(packet.data(), static_cast<int>(packet.size())));
}

TEST_F(FaceData, ADoorbellStatusThatDoesNotFitLeavesTheWaitingPacketsAlone) {
    auto s = Session();
    // An acknowledgement waits, and the pending room is all but spent.
    MessageCommandFill(s.get());
    const std::vector<uint8_t> before = s->PendingPackets();
    int status = 2;
    std::string log = CaptureLog([&] { s->SetRunningConfig(RC_DOORBELL_STATUS, &status); });
    EXPECT_TRUE(Has(log, "drop msg")) << log;
    EXPECT_EQ(before, s->PendingPackets());
}

}  // namespace

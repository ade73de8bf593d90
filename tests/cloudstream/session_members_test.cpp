// The session's member objects on their own: the media configurations'
// versions, the live thumbnail's store, request and packet, the ending of
// a talk and the video rate watch. Each is also driven from several threads at once, which the
// ThreadSanitizer tree checks for races and lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/session/SessionMediaConfig.h"
#include "cloudstream/session/SessionPictures.h"
#include "cloudstream/session/SessionRateWatch.h"
#include "cloudstream/session/SessionTalk.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

StreamVideoConfig Video(int width, int height, int paramLen) {
    StreamVideoConfig v{};
    v.width = width;
    v.height = height;
    v.paramLen = paramLen;
    for (int i = 0; i < paramLen; ++i) v.paramSets[i] = static_cast<uint8_t>(i + 1);
    return v;
}

TEST(SessionMediaConfig, ANewVideoConfigurationCountsAVersionTheHostsDoesNot) {
    SessionMediaConfig media;
    EXPECT_EQ(-1, media.Version());
    EXPECT_EQ(0, media.ParamLen());
    struct Row {
        const char* name;
        bool host;  // SetVideo instead of UpdateVideo
        StreamVideoConfig video;
        bool changed;
        int version;
    } rows[] = {
        {"the first", false, Video(640, 360, 8), true, 1},
        {"the same again", false, Video(640, 360, 8), false, 1},
        {"a new size", false, Video(1280, 720, 8), true, 2},
        {"the host's", true, Video(320, 180, 4), false, 2},
        {"back from the host's", false, Video(1280, 720, 8), true, 3},
        {"no parameter sets", false, Video(1280, 720, 0), true, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int version = 0;
        if (r.host) {
            media.SetVideo(r.video);
        } else {
            EXPECT_EQ(r.changed, media.UpdateVideo(r.video, &version));
            if (r.changed) EXPECT_EQ(r.version, version);
        }
        EXPECT_EQ(r.version, media.Version());
        EXPECT_EQ(r.video.paramLen, media.ParamLen());
        int width = 0;
        int height = 0;
        media.VideoSize(&width, &height);
        EXPECT_EQ(r.video.width, width);
        EXPECT_EQ(r.video.height, height);
    }
    StreamAudioConfig audio{};
    audio.codec = 0x41414320;
    media.SetAudio(audio);
    EXPECT_EQ(audio.codec, media.AudioCodec());
    media.Reset();
    EXPECT_EQ(0, media.ParamLen());
    EXPECT_EQ(0, media.AudioCodec());
    EXPECT_EQ(4, media.Version());  // a reset keeps counting on
}

TEST(SessionMediaConfig, ReadersSeeOneWholeConfigurationWhileTheIntakeWrites) {
    SessionMediaConfig media;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const SessionMediaConfig::Snapshot s = media.Get();
            // Each written configuration has its width twice its height.
            if (s.video.width != 2 * s.video.height) ++torn;
        }
    });
    for (int i = 1; i <= 2000; ++i) {
        int version = 0;
        media.UpdateVideo(Video(2 * i, i, 8), &version);
        if (i % 7 == 0) media.SetVideo(Video(4 * i, 2 * i, 4));
    }
    done = true;
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(2000, media.Version());
}

// Closes one minute of the given rate (kbit/s of 1024 bits): the bytes of
// the minute, then the key frame just after it.
bool RateMinute(SessionRateWatch& watch, int64_t* wallMs, int kbps, int* rate) {
    watch.AddVideo(kbps * 7680, false, *wallMs, rate);
    *wallMs += 60001;
    return watch.AddVideo(0, true, *wallMs, rate);
}

TEST(SessionRateWatch, AFullWindowAboveTheLimitLimitsAndOneBelowItEndsItWithOneNoticeEach) {
    SessionRateWatch watch;
    watch.SetLimits({300, 100, 180});  // three minutes
    int64_t wall = 1700000000000LL;
    int rate = 0;
    EXPECT_FALSE(watch.AddVideo(10, true, wall, &rate));  // opens the first minute
    struct Row {
        const char* name;
        int kbps;
        bool online;
        bool limited;
        int notice;
    } rows[] = {
        {"one minute over: the window is not full", 200, true, false, SessionRateWatch::kNoticeNone},
        {"two minutes over", 200, true, false, SessionRateWatch::kNoticeNone},
        {"offline: not judged", 200, false, false, SessionRateWatch::kNoticeNone},
        {"three over while online", 200, true, true, SessionRateWatch::kNoticeAbnormal},
        {"still over: no second notice", 200, true, true, SessionRateWatch::kNoticeNone},
        {"over, over, at the limit", 100, true, true, SessionRateWatch::kNoticeNone},
        {"over, at the limit, below", 50, true, true, SessionRateWatch::kNoticeNone},
        {"at the limit, below, below", 50, true, true, SessionRateWatch::kNoticeNone},
        {"three below", 50, true, false, SessionRateWatch::kNoticeNormal},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bool closed = false;
        CaptureLog([&] {
            closed = RateMinute(watch, &wall, r.kbps, &rate);
            watch.Judge(100, r.online);
        });
        ASSERT_TRUE(closed);
        EXPECT_EQ(r.kbps, rate);
        EXPECT_EQ(r.limited, watch.Limited());
        EXPECT_EQ(r.notice, watch.TakeNotice());
        EXPECT_EQ(SessionRateWatch::kNoticeNone, watch.TakeNotice());
    }
    // A new stream opens a fresh minute: its first frame closes nothing.
    watch.Restart();
    wall += 120000;
    EXPECT_FALSE(watch.AddVideo(10, true, wall, &rate));
}

TEST(SessionRateWatch, TheHostsLimitsAreReadAsOneRecordWhileTheIntakeCounts) {
    SessionRateWatch watch;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread intake([&] {
        int64_t wall = 1700000000000LL;
        int rate = 0;
        CaptureLog([&] {
            while (!done) {
                const SessionRateWatch::Limits l = watch.GetLimits();
                if (l.dynamicBps != 2 * l.staticBps || l.windowSeconds != 60 * l.staticBps) ++torn;
                if (RateMinute(watch, &wall, 10, &rate)) watch.Judge(l.dynamicBps, true);
            }
        });
    });
    for (int i = 1; i <= 3000; ++i) watch.SetLimits({i, 2 * i, 60 * i});
    done = true;
    intake.join();
    EXPECT_EQ(0, torn.load());
}

class SessionPicturesTest : public ::testing::Test {
   protected:
    Board::Clock::ManualScope clock_;
    int session_ = 0;
    SessionPictures pictures_{&session_};
};

TEST_F(SessionPicturesTest, TheRequestedThumbnailBecomesAPictureForItsClient) {
    std::vector<uint8_t> picture(1000, 0x3C);
    std::vector<uint8_t> out(4096);
    int length = static_cast<int>(out.size());
    std::string target;
    CaptureLog([&] {
        EXPECT_EQ(0, pictures_.SetThumbnail(picture.data(), 1000, false));  // not accepting: kept out
        EXPECT_EQ(0, pictures_.GetThumbnail(out.data(), static_cast<int>(out.size())));
        pictures_.RequestLiveThumb("viewer-3");
        EXPECT_TRUE(pictures_.LiveThumbRequested());
        EXPECT_EQ(0, pictures_.BuildLiveThumb(out.data(), &length, &target));  // nothing stored yet
        EXPECT_EQ(0, pictures_.SetThumbnail(picture.data(), 1000, true));
        EXPECT_EQ(1, pictures_.BuildLiveThumb(out.data(), &length, &target));
    });
    EXPECT_EQ("viewer-3", target);
    EXPECT_GT(length, 1000);
    EXPECT_TRUE(pictures_.LiveThumbRequested());  // until the send ends it
    pictures_.EndLiveThumbRequest();
    EXPECT_FALSE(pictures_.LiveThumbRequested());

    // A buffer too small to hold the packet drops the request and the picture.
    length = 100;
    pictures_.RequestLiveThumb(nullptr);  // the last client stays
    const std::string log = CaptureLog([&] { EXPECT_EQ(-1, pictures_.BuildLiveThumb(out.data(), &length, &target)); });
    EXPECT_TRUE(Has(log, "serialize live thumbnail error.")) << log;
    EXPECT_EQ("viewer-3", target);
    EXPECT_FALSE(pictures_.LiveThumbRequested());
    EXPECT_EQ(0, pictures_.GetThumbnail(out.data(), static_cast<int>(out.size())));
}

TEST_F(SessionPicturesTest, HostWriteThreadAndServerAnswerTogether) {
    CaptureLog([&] {
        std::atomic<bool> done{false};
        std::thread host([&] {
            std::vector<uint8_t> picture(2000, 0x11);
            std::vector<uint8_t> copy(4096);
            for (int i = 0; i < 500; ++i) {
                pictures_.SetThumbnail(picture.data(), 1000 + i, true);
                pictures_.GetThumbnail(copy.data(), static_cast<int>(copy.size()));
                if (i % 50 == 0) pictures_.DropThumbnail();
            }
        });
        std::thread writer([&] {
            std::vector<uint8_t> out(8192);
            std::string id = "pic-1";
            for (int i = 0; i < 500; ++i) {
                pictures_.RequestLiveThumb(i % 2 ? "viewer-1" : "viewer-2");
                int length = static_cast<int>(out.size());
                std::string target;
                if (pictures_.BuildLiveThumb(out.data(), &length, &target) == 1) pictures_.EndLiveThumbRequest();
                RelayMessage m{};
                m.server_cmd.has_cmdid = true;
                m.server_cmd.cmdid = static_cast<uint32_t>(i);
                m.server_cmd.content = &id[0];
                pictures_.OnPictureResponse(m.server_cmd);
            }
        });
        std::thread reader([&] {
            while (!done) {
                int cmdId = 0;
                std::string id;
                pictures_.PictureResponse(nullptr, &id, &cmdId);
            }
        });
        // The clock moves on, so the six-second rule lets pictures in.
        for (int i = 0; i < 200; ++i) {
            Board::Clock::Advance(1000000);
            std::this_thread::yield();
        }
        host.join();
        writer.join();
        done = true;
        reader.join();
    });
    int cmdId = -1;
    std::string id;
    EXPECT_TRUE(pictures_.PictureResponse(nullptr, &id, &cmdId));
    EXPECT_EQ(499, cmdId);
    EXPECT_EQ("pic-1", id);
}

class SessionTalkTest : public ::testing::Test {
   protected:
    Board::Clock::ManualScope clock_;
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
    SessionTalk talk_{config_};
};

TEST_F(SessionTalkTest, ATalkEndsForItsPeerOrAnyAndTheSwitchTurnsTalksOff) {
    talk_.Init(4, 256);
    EXPECT_EQ(1, talk_.Allowed());
    struct Row {
        const char* name;
        const char* talking;  // started before the stop (null: none)
        const char* peer;     // the stop's peer (null: any)
        bool disallow;
        const char* stopped;  // the peer told and returned
        const char* left;     // the talk still running
    } rows[] = {
        {"no talk", nullptr, nullptr, false, "", ""},
        {"any talk", "viewer-1", nullptr, false, "viewer-1", ""},
        {"the talking peer", "viewer-1", "viewer-1", false, "viewer-1", ""},
        {"another peer", "viewer-1", "viewer-2", false, "", "viewer-1"},
        {"the switch off", "viewer-2", nullptr, true, "viewer-2", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string told;
        CaptureLog([&] {
            if (!config_.GetAudioTalkSource().empty()) config_.StopAudioTalk(config_.GetAudioTalkSource().c_str());
            if (r.talking) ASSERT_EQ(1, config_.StartAudioTalk(r.talking));
            auto tell = [&](const std::string& peer) { told = peer; };
            const std::string stopped = r.disallow ? talk_.Disallow(tell) : talk_.StopTalk(r.peer, tell);
            EXPECT_EQ(r.stopped, stopped);
        });
        EXPECT_EQ(r.stopped, told);
        EXPECT_EQ(r.left, config_.GetAudioTalkSource());
    }
    EXPECT_EQ(0, talk_.Allowed());
    talk_.SetAllowed(2);
    EXPECT_EQ(2, talk_.Allowed());
}

TEST_F(SessionTalkTest, TalksStartAndEndFromSeveralThreads) {
    std::thread viewer([&] {
        for (int i = 0; i < 300; ++i) config_.StartAudioTalk("viewer-1");
    });
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) talk_.StopTalk(i % 2 ? "viewer-1" : nullptr);
    });
    std::thread host([&] {
        for (int i = 0; i < 300; ++i) {
            talk_.SetAllowed(1);
            talk_.Disallow(nullptr);
        }
    });
    CaptureLog([&] {
        viewer.join();
        writer.join();
        host.join();
        // Whatever is left running ends with one stop per start still counted.
        while (!talk_.StopTalk(nullptr).empty()) {
        }
    });
    EXPECT_EQ("", config_.GetAudioTalkSource());
    EXPECT_EQ(0, talk_.Allowed());
}

}  // namespace

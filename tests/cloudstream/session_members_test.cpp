// The session's member objects on their own: the media configurations'
// versions, the live thumbnail's store, request and packet, the ending of
// a talk, the video rate watch, the events with the record window, the
// intake marks, the queued commands and the host's settings.
// Each is also driven from several threads at once, which the
// ThreadSanitizer tree checks for races and lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/session/SessionCommands.h"
#include "cloudstream/session/SessionEvents.h"
#include "cloudstream/session/SessionIntake.h"
#include "cloudstream/session/SessionMediaConfig.h"
#include "cloudstream/session/SessionPictures.h"
#include "cloudstream/session/SessionRateWatch.h"
#include "cloudstream/session/SessionRecords.h"
#include "cloudstream/session/SessionSettings.h"
#include "cloudstream/session/SessionShared.h"
#include "cloudstream/session/UploadState.h"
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
            if (r.changed) { EXPECT_EQ(r.version, version); }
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

// Each field of the record and the switch it shows as.
TEST(SessionSettings, EachFieldShowsAsItsSwitchAndTheKeysChangeOnlyTheirs) {
    struct Row {
        const char* name;
        uint8_t StreamParam::*field;
        uint8_t StreamParamFlags::*flag;
        SessionSettings::Switch bit;
    };
    const Row rows[] = {
        {"static", &StreamParam::bSupportStatic, nullptr, SessionSettings::kStatic},
        {"mute", &StreamParam::bMute, nullptr, SessionSettings::kMute},
        {"xmpp", nullptr, &StreamParamFlags::bSupportXMPP, SessionSettings::kXmpp},
        {"record", nullptr, &StreamParamFlags::bEnableRecord, SessionSettings::kEnableRecord},
        {"p2p preview", nullptr, &StreamParamFlags::bP2pLivePreview, SessionSettings::kP2pLivePreview},
        {"only events", nullptr, &StreamParamFlags::bOnlyUploadEventStream, SessionSettings::kOnlyEventStream},
        {"live control", nullptr, &StreamParamFlags::bSupportLiveCtrl, SessionSettings::kLiveCtrl},
        {"audio first", nullptr, &StreamParamFlags::bAudioFirst, SessionSettings::kAudioFirst},
        {"direct", nullptr, &StreamParamFlags::bConfigDirect, SessionSettings::kConfigDirect},
        {"face in stream", nullptr, &StreamParamFlags::bFaceInStream, SessionSettings::kFaceInStream},
        {"partner events", nullptr, &StreamParamFlags::bCommonThirdEvent, SessionSettings::kCommonThirdEvent},
        {"client id", nullptr, &StreamParamFlags::bClientId, SessionSettings::kClientId},
        {"timeline fill", nullptr, &StreamParamFlags::bTimelineFill, SessionSettings::kTimelineFill},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SessionSettings settings;
        StreamParam p{};
        if (row.field) p.*row.field = 1;
        if (row.flag) p.flags.*row.flag = 1;
        settings.Set(p);
        EXPECT_EQ(static_cast<uint32_t>(row.bit), settings.Read().bits);
        const StreamParam got = settings.Get();
        EXPECT_EQ(0, std::memcmp(&p, &got, sizeof p));
        if (row.field) p.*row.field = 0;
        if (row.flag) p.flags.*row.flag = 0;
        settings.Set(p);
        EXPECT_FALSE(settings.On(row.bit));
    }

    // The defaults; the running keys answer the value they replaced and
    // leave the rest of the record.
    SessionSettings settings;
    StreamParam p = settings.Get();
    EXPECT_EQ(48000, p.dwSamplingRate);
    EXPECT_EQ(10, p.bufDuration);
    EXPECT_EQ(20, p.eventSpan);
    EXPECT_EQ(SessionSettings::kXmpp | SessionSettings::kEnableRecord | SessionSettings::kLiveCtrl,
              settings.Read().bits);
    std::snprintf(p.deviceId, sizeof p.deviceId, "dev-9");
    p.bufDuration = 4;
    settings.Set(p);
    EXPECT_EQ(0, settings.SetMute(1));
    EXPECT_EQ(1, settings.SetMute(0));
    EXPECT_EQ(0, settings.SetFaceInStream(1));
    settings.SetP2pViewers(3);
    const StreamParam after = settings.Get();
    EXPECT_STREQ("dev-9", after.deviceId);
    EXPECT_EQ(4, after.bufDuration);
    EXPECT_EQ(0, after.bMute);
    EXPECT_EQ(1, after.flags.bFaceInStream);
    EXPECT_EQ(3, after.p2pViewers);
    EXPECT_TRUE(settings.On(SessionSettings::kFaceInStream));
    EXPECT_FALSE(settings.On(SessionSettings::kMute));
    // The server's values: their defaults, and a new record keeps them.
    EXPECT_EQ(30, settings.UdpPingSpan());
    EXPECT_EQ(30, settings.TcpPingSpan());
    EXPECT_EQ(20, settings.UploadDelaySpan());
    EXPECT_EQ(0, settings.RelayTokenExpiry());
    settings.SetUdpPingSpan(12);
    settings.SetRelayTokenExpiry(99000);
    settings.Reset();
    EXPECT_EQ(0, settings.Get().deviceId[0]);
    EXPECT_FALSE(settings.On(SessionSettings::kFaceInStream));
    EXPECT_EQ(12, settings.UdpPingSpan());
    EXPECT_EQ(99000, settings.RelayTokenExpiry());
}

// The host sets two records in turn while a frame reader and a round read:
// each copy is one record whole, and the switches are one record's.
TEST(SessionSettings, ReadersSeeOneWholeRecordWhileTheHostWrites) {
    SessionSettings settings;
    StreamParam a = settings.Get();
    StreamParam b = a;
    a.bSupportStatic = 1;
    a.bufDuration = 4;
    std::snprintf(a.deviceId, sizeof a.deviceId, "record-a");
    b.bMute = 1;
    b.flags.bOnlyUploadEventStream = 1;
    b.bufDuration = 8;
    std::snprintf(b.deviceId, sizeof b.deviceId, "record-b-longer");
    settings.Set(a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread frames([&] {
        while (!done) {
            const SessionSettings::Switches s = settings.Read();
            if (s.Has(SessionSettings::kStatic) == s.Has(SessionSettings::kMute)) ++torn;
            if (s.Has(SessionSettings::kMute) != s.Has(SessionSettings::kOnlyEventStream)) ++torn;
        }
    });
    std::thread round([&] {
        while (!done) {
            const StreamParam seen = settings.Get();
            if (std::memcmp(&seen, &a, sizeof seen) != 0 && std::memcmp(&seen, &b, sizeof seen) != 0) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) settings.Set(i % 2 ? a : b);
    done = true;
    frames.join();
    round.join();
    EXPECT_EQ(0, torn.load());
    const StreamParam last = settings.Get();
    EXPECT_EQ(0, std::memcmp(&a, &last, sizeof a));
}

}  // namespace

// The events and the record window they move, without a session.
class SessionEventsTest : public ::testing::Test {
   protected:
    static constexpr int64_t kWall = 1700000000000LL;

    SessionEvents::Change Change(int type, bool start, int64_t timeMs, bool pulse = false) {
        SessionEvents::Change c{};
        c.type = type;
        c.start = start;
        c.pulse = pulse;
        c.timeMs = timeMs;
        c.keyTime = timeMs;
        c.nowMs = timeMs;
        return c;
    }
    int Apply(int type, bool start, int64_t timeMs, bool pulse = false) {
        SessionEvents::Change c = Change(type, start, timeMs, pulse);
        int changed = 0;
        CaptureLog([&] { changed = events_.Apply(&c); });
        return changed;
    }

    StreamGopInfo gopInfo_;
    SessionRecords records_{this, gopInfo_};
    SessionEvents events_{this, records_};
};

TEST_F(SessionEventsTest, StartsAndStopsMoveTheRecordWindowAndTheCount) {
    struct Row {
        const char* name;
        int type;
        bool start;
        int64_t at;  // ms after kWall
        int changed;
        int active;
        int64_t windowStart;
        int64_t windowStop;
    } rows[] = {
        {"the first start opens the window there", 0, true, 1000, 1, 1, 1000, 1000},
        {"the same start again changes nothing", 0, true, 1500, 0, 1, 1000, 1000},
        {"an earlier second event moves the start back", 1, true, 500, 1, 2, 500, 1000},
        {"a later one leaves it", 2, true, 3000, 1, 3, 500, 1000},
        {"a stop moves the end on", 1, false, 4000, -1, 2, 500, 4000},
        {"an earlier stop does not move it back", 2, false, 3500, -1, 1, 500, 4000},
        {"the last stop", 0, false, 9000, -1, 0, 500, 9000},
        {"a start after all ended opens a new window", 4, true, 20000, 1, 1, 20000, 20000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.changed, Apply(r.type, r.start, kWall + r.at));
        EXPECT_EQ(r.active, events_.ActiveCount());
        EXPECT_EQ(kWall + r.windowStart, records_.WindowStart());
        EXPECT_EQ(kWall + r.windowStop, records_.WindowStop());
    }
    // Stopping everything ends the window at the stop, for sent events only.
    events_.Set(4, [&] {
        SessionEvents::Slot s = events_.Get(4);
        s.bSent = 1;
        return s;
    }());
    CaptureLog([&] { events_.StopAll(true, kWall + 30000); });
    EXPECT_EQ(0, events_.ActiveCount());
    EXPECT_EQ(kWall + 30000, records_.WindowStop());
}

TEST_F(SessionEventsTest, APulseEndsAfterItsSpanOrOnceAKeyFrameWentPastIt) {
    struct Row {
        const char* name;
        int64_t after;      // ms after the start the check runs
        int64_t keySentAt;  // ms after the start of the last key frame sent
        int ended;
    } rows[] = {
        {"inside its span and grace", 25000, 0, 0},
        {"past span and grace", 25001, 0, 1},
        {"a key frame at the span's end", 1000, 20000, 1},
        {"a key frame before it", 1000, 19999, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(1, Apply(5, true, kWall, true));
        int ended = 0;
        CaptureLog([&] { ended = events_.EndPulses(kWall + r.after, 20000, kWall + r.keySentAt); });
        EXPECT_EQ(r.ended, ended);
        EXPECT_EQ(r.ended ? 0 : 1, events_.ActiveCount());
        if (r.ended) {
            // The end is put ten seconds back, but never before the start.
            const int64_t back = kWall + r.after - 10000;
            EXPECT_EQ(back > kWall ? back : kWall + 100, events_.Get(5).llendtime);
        }
        CaptureLog([&] { events_.StopAll(true, kWall); });
        events_.Set(5, SessionEvents::Slot{});  // a new start would follow this end
    }
}

// Host threads start and stop events of their own types while the write
// thread builds the round's messages and the event thread ends pulses and
// looks at the windows; the recorder's queries run beside them. In the end
// every event is over and the count agrees; the ThreadSanitizer tree checks
// the locks and their order.
TEST_F(SessionEventsTest, HostWriteAndEventThreadsTogether) {
    events_.SetSpecialStorage(true);
    events_.EditDurations([](SessionEvents::Durations* d) {
        for (int i = 0; i < SessionEvents::kSlots; ++i) d->duration[i] = 30;
    });
    std::atomic<bool> done{false};
    CaptureLog([&] {
        std::vector<std::thread> hosts;
        for (int h = 0; h < 4; ++h) {
            hosts.emplace_back([&, h] {
                for (int i = 0; i < 300; ++i) {
                    const int type = h * 2 + i % 2;
                    const int64_t at = kWall + i * 10;
                    SessionEvents::Change c = Change(type, i % 4 < 2, at, h == 3);
                    if (events_.Admit(type, c.start, at)) events_.Apply(&c);
                    events_.Pause(type, i % 7 == 0, at);
                }
                // Far past the record duration (a pulse the event thread
                // ended moves the next start after that end): every end is taken.
                for (int type = h * 2; type < h * 2 + 2; ++type) {
                    SessionEvents::Change c = Change(type, false, kWall + 1000000);
                    if (events_.Admit(type, false, kWall + 1000000)) events_.Apply(&c);
                }
            });
        }
        std::thread write([&] {
            std::vector<uint8_t> out(65536);
            while (!done) {
                SessionEvents::Round round{kWall + 3000, 0, 0, true, 0, 0};
                int length = static_cast<int>(out.size());
                bool wake = false;
                EXPECT_TRUE(events_.BuildMessages(round, out.data(), &length, &wake));
                records_.SetRecording(events_.InWindow(kWall + 3000, 8000, false));
            }
        });
        std::thread eventThread([&] {
            int32_t out[3];
            while (!done) {
                events_.EndPulses(kWall + 100000, 20000, 0);
                events_.DueForStop(kWall + 100000);
                events_.CountLong(kWall + 100000);
                records_.CheckStaticByKey(kWall + 40, false, true, 10, out);
            }
        });
        for (std::thread& t : hosts) t.join();
        done = true;
        write.join();
        eventThread.join();
    });
    EXPECT_EQ(0, events_.ActiveCount());
    for (int type = 0; type < SessionEvents::kSlots; ++type) EXPECT_EQ(0, events_.Get(type).bActive) << type;
    EXPECT_GE(records_.WindowStop(), records_.WindowStart());
}

TEST(SessionIntake, TheHandInDropsFromALargeFrameOrAFullQueueToTheNextKeyFrame) {
    StreamFaultInjector faults(false);
    int session = 0;
    SessionShared shared;
    SessionIntake intake(&session, faults, shared);
    EXPECT_TRUE(intake.StartListener());
    EXPECT_FALSE(intake.StartListener());
    struct Row {
        const char* name;
        bool key;
        int64_t length;
        bool queueFull;  // the queue refused the frame after it was admitted
        bool admitted;
        bool large;
        bool dropping;
    } rows[] = {
        {"a started listener waits for a key frame", false, 100, false, false, false, true},
        {"the key frame ends the wait", true, 100, false, true, false, false},
        {"frames follow it", false, 100, false, true, false, false},
        {"a frame at the limit is dropped and counted", false, 1000, false, false, true, true},
        {"the next key frame at the limit too", true, 1000, false, false, true, true},
        {"a key frame below it ends the drop", true, 999, false, true, false, false},
        {"a full queue drops too", false, 100, true, true, false, true},
        {"until the next key frame", false, 100, false, false, false, true},
        {"which ends it", true, 100, false, true, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bool large = false;
        bool admitted = false;
        CaptureLog([&] { admitted = intake.Admit(r.key, r.length, 1000, &large); });
        EXPECT_EQ(r.admitted, admitted);
        EXPECT_EQ(r.large, large);
        if (r.queueFull) intake.DropToKeyFrame();
        EXPECT_EQ(r.dropping, intake.DroppingToKeyFrame());
    }
    EXPECT_EQ(2, intake.LargeFrameCount());
    // The send loop's groups: only a move from the relay path to the direct
    // one changes the save mode.
    EXPECT_FALSE(intake.NoteKeyUploadMark(kUploadPathDirect));
    EXPECT_FALSE(intake.NoteKeyUploadMark(kUploadPathRelay));
    EXPECT_TRUE(intake.NoteKeyUploadMark(kUploadPathDirect));
    EXPECT_FALSE(intake.NoteKeyUploadMark(kUploadPathDirect));
}

// The encoder hands frames in while the queue refuses some and the event
// thread reads the arrivals: every large frame is counted once.
TEST(SessionIntake, TheHandInAndAFullQueueTogether) {
    StreamFaultInjector faults(false);
    int session = 0;
    SessionShared shared;
    SessionIntake intake(&session, faults, shared);
    intake.StartListener();
    std::atomic<bool> done{false};
    std::thread queue([&] {
        while (!done) {
            intake.DropToKeyFrame();
            intake.LastArrival(true);
            std::this_thread::yield();
        }
    });
    int large = 0;
    CaptureLog([&] {
        for (int i = 0; i < 2000; ++i) {
            bool big = false;
            intake.NoteArrival(true, i);
            intake.Admit(i % 10 == 0, i % 7 == 0 ? 5000 : 100, 1000, &big);
            large += big ? 1 : 0;
        }
    });
    done = true;
    queue.join();
    EXPECT_EQ(large, intake.LargeFrameCount());
    EXPECT_EQ(1999, intake.LastArrival(true));
}

// The a/v sync watch: the out-of-sync run, its report pacing and the audio
// frame span belong to the sessions that share them; the counts of frames
// out of sync are each session's own.
TEST(SessionIntake, TheSyncWatchSharesTheRunAndReportsOnlyWithItsOwnSessions) {
    Board::Clock::ManualScope clock;
    StreamFaultInjector faults(false);
    int sessions[3] = {};
    SessionShared shared;
    SessionShared apart;
    SessionIntake first(&sessions[0], faults, shared);
    SessionIntake second(&sessions[1], faults, shared);
    SessionIntake alone(&sessions[2], faults, apart);
    for (SessionIntake* intake : {&first, &second, &alone}) {
        intake->NoteVideoTs(1000);
        intake->NoteAudioTs(2000);
    }
    struct Row {
        const char* name;
        SessionIntake* intake;
        bool inSync;        // the frame's audio comes back to its video
        int64_t advanceMs;  // the clock moves before the frame
        bool reported;
        int unsync;         // that session's count after the frame
    } rows[] = {
        {"fifteen frames out of sync only start the run", &first, false, 0, false, 0},
        {"the sixteenth, on the other session, counts and reports", &second, false, 0, true, 1},
        {"the first session counts on without a report", &first, false, 0, false, 1},
        {"the report waits 15 s", &first, false, 14999, false, 2},
        {"then one session reports again", &second, false, 1, true, 2},
        {"a frame in sync ends the shared run", &second, true, 0, false, 2},
        {"a frame on the session apart starts a run of its own", &alone, false, 0, false, 0},
    };
    int delta = 0, videoTs = 0, audioTs = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Board::Clock::Advance(r.advanceMs * 1000);
        r.intake->NoteAudioTs(r.inSync ? 1000 : 2000);
        const int frames = r.intake == &first && r.unsync == 0 ? 15 : 1;
        bool reported = false;
        for (int i = 0; i < frames; ++i) reported = r.intake->WatchAvSync(true, &delta, &videoTs, &audioTs) || reported;
        EXPECT_EQ(r.reported, reported);
        EXPECT_EQ(r.unsync, r.intake->UnsyncCount());
    }
    // After the run ended, the first session needs sixteen frames again.
    first.NoteAudioTs(2000);
    for (int i = 0; i < 15; ++i) EXPECT_FALSE(first.WatchAvSync(true, &delta, &videoTs, &audioTs));
    EXPECT_EQ(2, first.UnsyncCount());

    // The audio frame span is measured by whichever session of the set
    // took the last audio pair.
    first.NoteAudioTs(100);
    first.NoteAudioTs(160);
    alone.NoteAudioTs(3000);
    alone.NoteAudioTs(3050);
    second.NoteAudioTs(5000);
    second.NoteAudioTs(5020);
    EXPECT_EQ(20, first.AudioFrameSpan());
    EXPECT_EQ(20, second.AudioFrameSpan());
    EXPECT_EQ(50, alone.AudioFrameSpan());
}

// The send round's pacing of card thumbnails and AI data steps: one turn
// per span for the sessions that share the marks.
TEST(SessionShared, TheRoundsPacingIsTakenOncePerSpan) {
    SessionShared shared;
    EXPECT_TRUE(shared.CardThumbDue(5000, 200));
    shared.NoteCardThumb(5000);
    EXPECT_FALSE(shared.CardThumbDue(5199, 200));
    EXPECT_TRUE(shared.CardThumbDue(5200, 200));
    struct Row {
        const char* name;
        int64_t nowMs;
        bool taken;
    } rows[] = {
        {"the first step runs", 1000, true},
        {"within the span it does not", 1099, false},
        {"a span later it does", 1100, true},
        {"a clock gone back lets it run", 900, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.taken, shared.TakeAiRound(r.nowMs, 100));
    }
    // Two sessions' write threads at the same moment: one of them runs.
    std::atomic<int> taken{0};
    std::thread a([&] { taken += shared.TakeAiRound(2000, 100) ? 1 : 0; });
    std::thread b([&] { taken += shared.TakeAiRound(2000, 100) ? 1 : 0; });
    a.join();
    b.join();
    EXPECT_EQ(1, taken.load());
}

// The request ids' counter runs 1 to 9999 and starts again at 1; a set of
// its own counts on its own.
TEST(SessionShared, TheRequestCounterWrapsAfter9999) {
    SessionShared shared;
    SessionShared apart;
    EXPECT_EQ(1, shared.NextRequestCounter());
    int last = 1;
    for (int i = 2; i <= 9999; ++i) last = shared.NextRequestCounter();
    EXPECT_EQ(9999, last);
    EXPECT_EQ(1, shared.NextRequestCounter());
    EXPECT_EQ(1, apart.NextRequestCounter());
}

TEST(SessionCommands, QueuedPacketsKeepTheirLimitAndWhatCameDuringAWrite) {
    SessionShared shared;
    SessionCommands commands(shared);
    const std::vector<uint8_t> a(600, 0xa1);
    const std::vector<uint8_t> b(500, 0xb2);
    struct Row {
        const char* name;
        const std::vector<uint8_t>* packet;
        size_t limit;
        bool queued;
        size_t pending;
    } rows[] = {
        {"the first fits", &a, 1000, true, 600},
        {"the second would pass the limit", &b, 1000, false, 600},
        {"up to the limit exactly", &b, 1100, true, 1100},
        {"no room left", &a, 1100, false, 1100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.queued, commands.Queue(r.packet->data(), static_cast<int>(r.packet->size()), r.limit));
        EXPECT_EQ(r.pending, commands.PendingBytes());
    }
    EXPECT_FALSE(commands.Queue(nullptr, 10, SIZE_MAX));
    EXPECT_FALSE(commands.Queue(a.data(), 0, SIZE_MAX));
    // A packet queued while the round wrote the others stays for the next.
    const std::vector<uint8_t> written = commands.Pending();
    ASSERT_TRUE(commands.Queue(a.data(), 1, SIZE_MAX));
    commands.Written(written.size());
    EXPECT_EQ(std::vector<uint8_t>(1, 0xa1), commands.Pending());
}

TEST(SessionCommands, TheWebsocketReplyGoesOutUntilTheServerHandledTheNewestId) {
    SessionShared shared;
    SessionCommands commands(shared);
    int id = -1;
    int flag = -1;
    CaptureLog([&] { commands.ProfileApplied(1); });
    ASSERT_TRUE(commands.ReplyDue(1000, 5000, &id, &flag));
    EXPECT_EQ(1, id);
    EXPECT_EQ(1, flag);
    commands.Replied(id, 1000);
    EXPECT_FALSE(commands.ReplyDue(5999, 5000, &id, &flag));  // waits for the server
    EXPECT_TRUE(commands.ReplyDue(6000, 5000, &id, &flag));   // then again
    CaptureLog([&] { commands.ProfileApplied(0); });            // a newer id is due at once
    commands.Replied(1, 6000);                                  // a reply for the old one does not count
    ASSERT_TRUE(commands.ReplyDue(6001, 5000, &id, &flag));
    EXPECT_EQ(2, id);
    EXPECT_EQ(0, flag);
    CaptureLog([&] { commands.SetReceivedId(2, 0); });
    EXPECT_FALSE(commands.ReplyDue(60000, 5000, &id, &flag));
}

// The host queues partner messages while the write thread writes the queue
// out: every byte goes out once, in order of its queueing per thread.
TEST(SessionCommands, HostsQueueWhileTheWriteThreadWrites) {
    SessionShared shared;
    SessionCommands commands(shared);
    std::atomic<bool> done{false};
    std::vector<uint8_t> out;
    std::thread write([&] {
        for (;;) {
            const bool last = done;
            const std::vector<uint8_t> pending = commands.Pending();
            out.insert(out.end(), pending.begin(), pending.end());
            commands.Written(pending.size());
            if (last) break;
        }
    });
    std::vector<std::thread> hosts;
    for (int h = 0; h < 3; ++h) {
        hosts.emplace_back([&, h] {
            for (int i = 0; i < 500; ++i) {
                const uint8_t packet[2] = {static_cast<uint8_t>(h), static_cast<uint8_t>(i % 256)};
                while (!commands.Queue(packet, 2, 256)) std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : hosts) t.join();
    done = true;
    write.join();
    ASSERT_EQ(3u * 500u * 2u, out.size());
    int next[3] = {0, 0, 0};
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
        const int h = out[i];
        ASSERT_LT(h, 3);
        EXPECT_EQ(next[h] % 256, out[i + 1]);
        ++next[h];
    }
}

// Request ids made on several threads, by two sessions that share the
// counter, are all different, and the write thread reads the host's device
// record whole while the host replaces it.
TEST(SessionCommands, RequestIdsAndTheDeviceRecordFromSeveralThreads) {
    SessionShared shared;
    SessionCommands commands(shared);
    SessionCommands otherSession(shared);
    std::vector<std::vector<std::string>> ids(3);
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t) {
        makers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                char id[kProxyRequestIdSize] = {};
                (t == 2 ? otherSession : commands).NewRequestId(id, sizeof id);
                ids[t].push_back(id);
            }
        });
    }
    std::atomic<bool> done{false};
    std::thread host([&] {
        StreamDeviceInfo device{};
        for (int i = 0; i < 500; ++i) {
            std::snprintf(device.deviceId, sizeof device.deviceId, "dev-%d", i);
            std::snprintf(device.serial, sizeof device.serial, "sn-%d", i);
            commands.SetDevice(device);
        }
        done = true;
    });
    while (!done) {
        const StreamDeviceInfo seen = commands.Device();
        if (seen.deviceId[0] == 0) continue;
        EXPECT_EQ(std::string(seen.deviceId).substr(4), std::string(seen.serial).substr(3));
    }
    host.join();
    for (std::thread& t : makers) t.join();
    std::set<std::string> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(600u, all.size());
    EXPECT_STREQ("dev-499", commands.Device().deviceId);

    RelayIpEntry relay{};
    std::snprintf(relay.ip, sizeof relay.ip, "198.51.100.7");
    relay.port = 443;
    commands.SetRestoreRelay(relay);
    EXPECT_STREQ("198.51.100.7", commands.RestoreRelay().ip);
    EXPECT_EQ(443, commands.RestoreRelay().port);
}

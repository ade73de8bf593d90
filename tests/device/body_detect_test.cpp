// The body detector's passes driven one by one under the manual clock
// (people, region hack, off-duty and payment rules, pictures, outlines,
// regions, the disable window, the network threshold), its construction
// and status setters, the thread against racing setters, the device box's
// "bd1" setting, and the image-analysis switchboard with the intrusion
// detector.
#include "device/bodydetect/BodyDetect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBoxSettings.h"
#include "device/detect/ImageIntell.h"
#include "device/detect/InvadeDetect.h"
#include "device/detect/MotionTrack.h"
#include "device/detect/TargetTrack.h"
#include "device/detect/VideoDetect.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "src/manager/detect/DetectManager.h"
#include "src/manager/detect/EventFilter.h"
#include "src/cg/board/clock.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using Device::BodyDetectRegion;
using Device::BodyPictureDetail;
using Device::CBodyDetect;
using Device::IVideoDetect;

constexpr int kW = 320, kH = 240;

std::string LogText() { return TestSupport::ReadBoardFile("/tmp/body.log"); }

// The log from the last mark on.
size_t g_bodyLogMark = 0;
void MarkLog() { g_bodyLogMark = LogText().size(); }
std::string NewLog() {
    const std::string text = LogText();
    return text.substr(std::min(g_bodyLogMark, text.size()));
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What the detector reached: the hub's events, the network's crops, the
// threshold, the outlines and the pictures handed out.
struct Peer {
    std::mutex mu;
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> eventPictures;  // bytes read in the callback
    std::vector<BodyPictureDetail> details;
    std::vector<psdk_pd_rect> crops;
    std::vector<std::vector<int>> people;  // boxes per network run, taken in order
    std::vector<int> thresholds;
    std::vector<std::string> overlay;
    bool frameFails = false;
    int framesOut = 0;
    int pictureSize = 600;
    int pictureSerial = 0;
    Base::CPacket newest;  // what the video manager would keep
    psdk_pd_result result{};

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mu);
        return events;
    }
};

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

class BodyDetectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "body.log"); }

    void SetUp() override {
        MarkLog();
        hub.SetDetectCallback([this](IVideoDetect::DetectType t, IVideoDetect::ActionType a, uint64_t ms, int v,
                                     void* detail) {
            std::lock_guard<std::mutex> lock(peer.mu);
            std::string line = "type " + std::to_string(t) + " action " + std::to_string(a) + " value " +
                               std::to_string(v) + " people " + std::to_string(hub.HasPeople() ? 1 : 0);
            if (t != IVideoDetect::DT_MOTION) line += " @" + std::to_string(ms - kWallStartMs);
            if (detail) {
                const auto* d = static_cast<const BodyPictureDetail*>(detail);
                line += " picture";
                peer.details.push_back(*d);
                const auto* bytes = static_cast<const uint8_t*>(d->data);
                peer.eventPictures.emplace_back(bytes, bytes + d->size);
            }
            peer.events.push_back(line);
        });
    }

    // The detector's collaborators over the peer.
    CBodyDetect::Links Links(int caps, std::map<std::string, std::string> config = {}) {
        CBodyDetect::Links l;
        l.config = [config](const char* section, const char* key, std::string* value) {
            auto it = config.find(std::string(section) + "/" + key);
            if (it == config.end()) return false;
            *value = it->second;
            return true;
        };
        l.hub = &hub;
        l.peopleCaps = caps;
        l.frameWidth = kW;
        l.frameHeight = kH;
        l.snapWidth = 640;
        l.snapHeight = 360;
        Peer* p = &peer;
        l.getFrame = [p](psdk_video_frame_data*, int) {
            std::lock_guard<std::mutex> lock(p->mu);
            if (p->frameFails) return -1;
            ++p->framesOut;
            return 0;
        };
        l.releaseFrame = [p](psdk_video_frame_data*) {
            std::lock_guard<std::mutex> lock(p->mu);
            --p->framesOut;
            return 0;
        };
        l.detect = [p](const psdk_video_frame_data*, const psdk_pd_rect* crop, psdk_pd_result** out) {
            std::lock_guard<std::mutex> lock(p->mu);
            p->crops.push_back(*crop);
            std::vector<int> boxes;
            if (!p->people.empty()) {
                boxes = p->people.front();
                if (p->people.size() > 1) p->people.erase(p->people.begin());
            }
            p->result.count = static_cast<uint16_t>(boxes.size() / 4);
            for (size_t i = 0; i < 2 && i * 4 < boxes.size(); ++i)
                for (int k = 0; k < 4; ++k) p->result.boxes[i][k] = boxes[i * 4 + k];
            *out = &p->result;
            return 0;
        };
        l.getParam = [](psdk_pd_param* param) {
            std::memset(param, 0, sizeof(*param));
            param->threshold = 60;
            return 0;
        };
        l.setParam = [p](const psdk_pd_param* param) {
            std::lock_guard<std::mutex> lock(p->mu);
            p->thresholds.push_back(param->threshold);
            return 0;
        };
        // Each picture replaces the newest one, as new frames do: the
        // detector's own reference is all that keeps an older one alive.
        l.lastPicture = [p] {
            std::lock_guard<std::mutex> lock(p->mu);
            Base::CPacket packet = Stream::CreateMediaPacket(p->pictureSize);
            uint8_t* data = packet.Data();
            data[0] = 0xFF;
            data[1] = 0xD8;
            std::memset(data + 2, ++p->pictureSerial, static_cast<size_t>(p->pictureSize - 2));
            packet.SetDataOffset(0, p->pictureSize);
            p->newest = packet;
            return packet;
        };
        auto overlay = [p](const char* what) {
            return [p, what](int stream, const int (*rects)[4], int count) {
                std::lock_guard<std::mutex> lock(p->mu);
                std::string line = std::string(what) + " " + std::to_string(stream);
                for (int i = 0; i < count; ++i)
                    line += " [" + std::to_string(rects[i][0]) + "," + std::to_string(rects[i][1]) + "," +
                            std::to_string(rects[i][2]) + "," + std::to_string(rects[i][3]) + "]";
                p->overlay.push_back(line);
            };
        };
        l.drawRects = overlay("draw");
        l.clearRects = overlay("clear");
        return l;
    }

    // One person (a box in the network's rectangle) per entry; 0 nobody.
    void Script(const std::vector<int>& persons) {
        std::lock_guard<std::mutex> lock(peer.mu);
        peer.people.clear();
        for (int n : persons) {
            std::vector<int> boxes;
            for (int i = 0; i < n; ++i) boxes.insert(boxes.end(), {10 + 40 * i, 20, 30, 60});
            peer.people.push_back(boxes);
        }
    }

    static constexpr uint64_t kWallStartMs = 1700000000000ULL;
    Board::Clock::ManualScope clock{1000000000LL, static_cast<int64_t>(kWallStartMs) * 1000};
    Device::CVideoDetect hub;
    Peer peer;
};

// ---- people and region hack ---------------------------------------------------

TEST_F(BodyDetectTest, PeopleModeEventsFollowMotionAndTheCountdown) {
    struct Row {
        const char* name;
        int caps;
        std::map<std::string, std::string> config;
        int bodyMotion;
        std::vector<int> persons;  // people per pass
        int disableMs;             // disableMoment before the passes
        const char* events;
        int networkRuns;
    };
    const std::vector<int> seenOnce = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<Row> rows = {
        {"seen once, ten empty looks", 1, {}, 1, seenOnce, 0,
         "type 2 action 1 value 0 people 1 @0 | type 2 action 2 value 0 people 0 @0", 11},
        {"nine empty looks keep the event", 1, {}, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0,
         "type 2 action 1 value 0 people 1 @0", 10},
        {"a returning person restarts the countdown", 1, {}, 1, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0, "type 2 action 1 value 0 people 1 @0", 16},
        {"still figure: the network never runs", 1, {}, 0, {1, 1, 1}, 0, "", 0},
        {"region hack by people", 4, {{"USERINFO/RegionHack", "On"}}, 1, {1, 1}, 0,
         "type 6 action 0 value 1 people 1 @0", 2},
        {"region hack inside the disable window", 4, {{"USERINFO/RegionHack", "On"}}, 1, {1}, 3000,
         "type 0 action 0 value 0 people 0", 1},
        {"people inside the disable window", 1, {}, 1, {2}, 3000,
         "type 0 action 0 value 0 people 0 | type 2 action 1 value 0 people 1 @0", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer.events.clear();
        peer.crops.clear();
        MarkLog();
        CBodyDetect body(Links(row.caps, row.config));
        hub.SetBodyMotion(0, row.bodyMotion);
        if (row.disableMs) body.disableMoment(row.disableMs);
        Script(row.persons);
        body.BeginLoop();
        for (size_t i = 0; i < row.persons.size(); ++i) EXPECT_TRUE(body.MotionPass());
        EXPECT_EQ(Join(peer.Events()), row.events);
        EXPECT_EQ(peer.crops.size(), static_cast<size_t>(row.networkRuns));
        EXPECT_EQ(peer.framesOut, 0);
        const std::string log = NewLog();
        EXPECT_EQ(Occurrences(log, "people ignored! In disable moment!"),
                  row.disableMs && row.caps == 1 ? 1u : 0u);
        if (row.disableMs) { EXPECT_NE(log.find("disable moment(3000ms)"), std::string::npos); }
    }
}

TEST_F(BodyDetectTest, TheDisableWindowEndsOnTheMonotonicClock) {
    CBodyDetect body(Links(1));
    hub.SetBodyMotion(0, 1);
    body.disableMoment(3000);
    Board::Clock::SetWallUs(0);  // the boot step of the wall clock changes nothing
    std::vector<int> event(11, 0);
    event[0] = 1;
    body.BeginLoop();
    for (int64_t advanceUs : {0, 2999000, 2000}) {
        Board::Clock::Advance(advanceUs);
        Script(event);
        for (size_t i = 0; i < event.size(); ++i) body.MotionPass();
    }
    EXPECT_EQ(Occurrences(NewLog(), "people ignored! In disable moment!"), 2u);
    EXPECT_EQ(peer.Events().size(), 7u);  // the motion report, three starts and stops
}

TEST_F(BodyDetectTest, AnEventEndsWhenTheLoopEnds) {
    for (int caps : {1, 4}) {
        SCOPED_TRACE(caps);
        peer.events.clear();
        CBodyDetect body(Links(caps, {{"USERINFO/RegionHack", "On"}}));
        hub.SetBodyMotion(0, 1);
        Script({1});
        body.BeginLoop();
        body.MotionPass();
        body.EndLoop();
        EXPECT_FALSE(hub.HasPeople());
        EXPECT_EQ(Join(peer.Events()), caps == 1 ? "type 2 action 1 value 0 people 1 @0 | "
                                                   "type 2 action 2 value 0 people 0 @0"
                                                 : "type 6 action 0 value 1 people 1 @0");
    }
}

TEST_F(BodyDetectTest, AFrameThatCannotBeTakenEvaluatesNothing) {
    CBodyDetect body(Links(1));
    hub.SetBodyMotion(0, 1);
    peer.frameFails = true;
    body.BeginLoop();
    EXPECT_FALSE(body.MotionPass());
    EXPECT_FALSE(body.RegionPass());
    EXPECT_TRUE(peer.crops.empty());
    EXPECT_TRUE(peer.Events().empty());
}

// ---- off-duty and payment ---------------------------------------------------------

TEST_F(BodyDetectTest, OffDutyAndPaymentMeasureHowLongTheRegionStaysSo) {
    struct Row {
        const char* name;
        bool offDuty;
        int seconds;
        // Passes 1.5 s apart from T; the people of each.
        std::vector<int> persons;
        const char* events;  // times from T
    };
    // 300 s is 200 passes: off-duty empty from T, start at the first pass
    // past T + 300 s, stamped T; the person returning ends it.
    std::vector<int> offDuty(203, 0);
    offDuty.push_back(1);
    std::vector<int> payment(9, 1);  // T .. T + 12 s
    payment.push_back(0);
    const std::vector<Row> rows = {
        {"off-duty 300 s", true, 300, offDuty,
         "type 4 action 1 value 0 people 0 @0 | type 4 action 2 value 0 people 1 @304500"},
        {"payment 10 s, a person stays 12 s", false, 10, payment,
         "type 5 action 1 value 0 people 1 @0 | type 5 action 2 value 0 people 0 @13500"},
        {"payment 10 s, a person leaves after 9 s", false, 10, {1, 1, 1, 1, 1, 1, 1, 0, 1}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer.events.clear();
        Board::Clock::ManualScope scope(1000000000LL, static_cast<int64_t>(kWallStartMs) * 1000);
        CBodyDetect body(Links(2));
        ASSERT_TRUE(body.HasRegionRules());
        if (row.offDuty) {
            body.setOffDutyTime(row.seconds);
            body.setOffDutyStatus(1);
        } else {
            body.setPayMentTime(row.seconds);
            body.setPayMentStatus(1);
        }
        body.stop();
        Script(row.persons);
        body.BeginLoop();
        size_t startsAt = 0;
        for (size_t i = 0; i < row.persons.size(); ++i) {
            body.RegionPass();
            if (!startsAt && !peer.Events().empty()) startsAt = i;
            Board::Clock::Advance(1500000);
        }
        EXPECT_EQ(Join(peer.Events()), row.events);
        if (row.offDuty) { EXPECT_EQ(startsAt, 201u); }  // T + 301.5 s: the first pass past 300 s
    }
}

TEST_F(BodyDetectTest, RegionsInPixelsAndTheirFallbacks) {
    struct Row {
        const char* name;
        BodyDetectRegion region;
        int count;  // setBodyDetectRegion's count
        bool motionRuns;
        psdk_pd_rect crop;  // of both loops when the motion loop runs, else of the region loop
        const char* log;
    };
    const std::vector<Row> rows = {
        {"quarter", {1, 5000, 2500, 5000, 5000}, 1, true, {160, 60, 160, 120}, nullptr},
        {"past the right edge", {1, 9000, 0, 5000, 10000}, 1, true, {288, 0, 32, 240}, nullptr},
        {"width 0", {1, 100, 100, 0, 5000}, 1, false, {0, 0, kW, kH}, "getBodyDetectRegion err 100 100 0 5000"},
        {"x 20000", {1, 20000, 0, 100, 100}, 1, false, {0, 0, kW, kH}, "getBodyDetectRegion err 20000 0 100 100"},
        {"x at the int limit", {1, INT_MAX, 0, INT_MAX, 100}, 1, false, {0, 0, kW, kH}, "getBodyDetectRegion err"},
        {"negative y", {1, 0, -5000, 100, 100}, 1, false, {0, 0, kW, kH}, "getBodyDetectRegion err"},
        {"negative count: no region", {1, 5000, 5000, 100, 100}, -3, true, {0, 0, kW, kH},
         "getBodyDetectRegion default 0 0 320 240"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MarkLog();
        peer.crops.clear();
        CBodyDetect body(Links(1 | 2));
        hub.SetBodyMotion(0, 1);
        ASSERT_EQ(body.setBodyDetectRegion(&row.region, row.count), 1);
        EXPECT_EQ(body.Regions().size(), row.count > 0 ? 1u : 0u);
        Script({1});
        body.BeginLoop();
        body.MotionPass();
        ASSERT_EQ(peer.crops.size(), row.motionRuns ? 1u : 0u);
        if (row.log) { EXPECT_NE(NewLog().find(row.log), std::string::npos); }
        // The region loop falls back to the whole frame.
        body.setBodyDetectPaymentRegion(&row.region);
        EXPECT_EQ(body.PaymentRegion().x, row.region.x);
        CBodyDetect rules(Links(2));
        rules.setBodyDetectPaymentRegion(&row.region);
        rules.setPayMentStatus(1);
        rules.stop();
        peer.crops.clear();
        rules.BeginLoop();
        rules.RegionPass();
        ASSERT_EQ(peer.crops.size(), 1u);
        const psdk_pd_rect want = row.motionRuns || row.count <= 0 ? row.crop : psdk_pd_rect{0, 0, kW, kH};
        const psdk_pd_rect& got = peer.crops[0];
        if (row.count > 0) {
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
        }
    }
}

TEST_F(BodyDetectTest, OutlinesOfAtMostTwoPeopleOnTheMainStream) {
    auto links = Links(1);
    links.waterMark = 64;
    CBodyDetect body(links);
    const BodyDetectRegion half = {0, 5000, 0, 5000, 10000};  // the right half: boxes move by 160 px
    body.setBodyDetectRegion(&half, 1);
    hub.SetBodyMotion(0, 1);
    Script({4, 0});
    body.BeginLoop();
    body.MotionPass();
    EXPECT_TRUE(hub.HasPeople());
    body.MotionPass();
    // 4 people count as 2; boxes (10,20,30,60) and (50,20,30,60) of the
    // half, in 1/10000 of the frame.
    ASSERT_EQ(peer.overlay.size(), 2u);
    EXPECT_EQ(peer.overlay[0], "draw 0 [5312,833,937,2500] [6562,833,937,2500]");
    EXPECT_EQ(peer.overlay[1], "clear 0 [5312,833,937,2500] [6562,833,937,2500]");
    EXPECT_NE(NewLog().find("x is 170-5312, y is 20-833, w is 30-937, h is 60-2500"), std::string::npos);
    body.MotionPass();
    EXPECT_EQ(peer.overlay.size(), 2u);  // nothing drawn, nothing more to clear
}

// ---- pictures -----------------------------------------------------------------------

TEST_F(BodyDetectTest, PicturesTravelWithTheEvents) {
    struct Row {
        const char* name;
        bool richText;
        bool parcel;
        std::map<std::string, std::string> config;
        int width, height;  // of the detail
        bool stopPicture;
    };
    const std::vector<Row> rows = {
        {"RichText", true, false, {}, 640, 360, false},
        {"ImageToThirdPart", false, false, {{"USERINFO/ImageToThirdPart", "On"}}, 0, 0, false},
        {"ParcelDetect: the stop carries the start's picture", true, true, {}, 640, 360, true},
        {"none", false, false, {}, -1, -1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peer.events.clear();
        peer.details.clear();
        peer.eventPictures.clear();
        auto links = Links(1, row.config);
        links.richText = row.richText;
        links.parcelDetect = row.parcel;
        CBodyDetect body(links);
        hub.SetBodyMotion(0, 1);
        Script({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        body.BeginLoop();
        body.MotionPass();
        // Newer pictures replace the one the video manager kept.
        links.lastPicture();
        links.lastPicture();
        for (int i = 0; i < 10; ++i) body.MotionPass();
        const std::vector<std::string> events = peer.Events();
        ASSERT_EQ(events.size(), 2u);
        if (row.width < 0) {
            EXPECT_TRUE(peer.details.empty());
            continue;
        }
        ASSERT_EQ(peer.details.size(), row.stopPicture ? 2u : 1u);
        EXPECT_EQ(peer.details[0].width, row.width);
        EXPECT_EQ(peer.details[0].height, row.height);
        EXPECT_EQ(peer.details[0].size, 600);
        const std::vector<uint8_t>& first = peer.eventPictures[0];
        EXPECT_EQ(first[0], 0xFF);
        EXPECT_EQ(first[1], 0xD8);
        if (row.stopPicture) { EXPECT_EQ(peer.eventPictures[1], first); }  // read in the callback: ASan checks it
    }
}

TEST_F(BodyDetectTest, OffDutyPictureIsTheOneOfTheMomentTheRegionEmptied) {
    auto links = Links(2, {{"USERINFO/ImageToThirdPart", "On"}});
    CBodyDetect body(links);
    body.setOffDutyTime(3);
    body.setOffDutyStatus(1);
    body.stop();
    Script({0, 0, 0, 0});
    body.BeginLoop();
    for (int i = 0; i < 4; ++i) {
        body.RegionPass();
        links.lastPicture();  // newer frames come in meanwhile
        Board::Clock::Advance(1500000);
    }
    ASSERT_EQ(peer.eventPictures.size(), 1u);
    EXPECT_EQ(peer.eventPictures[0][2], 1);  // the first picture taken, at T
    EXPECT_EQ(peer.details[0].width, 0);
}

TEST_F(BodyDetectTest, TheDetectionManagerPublishesBodyDetectWithThePicture) {
    Manager::Internal::CNoticeManager bus;
    Manager::EventFilter filter(&bus, [] { return 0; });
    Manager::CDetectManager manager(filter, &hub, nullptr, nullptr);
    // What a subscriber reads: the detail's address in the leading field.
    std::vector<std::string> seen;
    int handle = 0;
    bus.Attach(Manager::Notice::BodyDetect,
               [&seen](const char*, const void* data, int size) {
                   EXPECT_EQ(size, Manager::Notice::kDetectInfoSize);
                   const auto* info = static_cast<const Manager::DetectInfo*>(data);
                   std::string line = std::to_string(info->type) + "/" + std::to_string(info->action);
                   if (const auto* d = info->Detail<BodyPictureDetail>()) {
                       const auto* bytes = static_cast<const uint8_t*>(d->data);
                       line += " " + std::to_string(d->size) + " bytes from " + std::to_string(bytes[2]);
                   }
                   seen.push_back(line);
                   return 0;
               },
               &handle);
    manager.Start();
    struct Row {
        const char* name;
        int caps;
        std::map<std::string, std::string> config;
        int rule;  // 0: people mode, else the rule's type
        std::vector<int> persons;
        const char* notices;
    };
    const std::vector<Row> rows = {
        {"people, parcel pictures", 1, {}, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "23/0 600 bytes from 1 | 23/1 600 bytes from 1"},
        {"off-duty", 2, {{"USERINFO/ImageToThirdPart", "On"}}, IVideoDetect::DT_OFFDUTY, {0, 0, 0, 1},
         "26/0 600 bytes from 1 | 26/1"},
        {"payment", 2, {}, IVideoDetect::DT_PAYMENT, {1, 1, 1, 0}, "27/0 | 27/1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        peer.pictureSerial = 0;
        auto links = Links(row.caps, row.config);
        links.richText = row.rule == 0;
        links.parcelDetect = row.rule == 0;
        CBodyDetect body(links);
        if (row.rule == IVideoDetect::DT_OFFDUTY) {
            body.setOffDutyTime(2);
            body.setOffDutyStatus(1);
        } else if (row.rule == IVideoDetect::DT_PAYMENT) {
            body.setPayMentTime(2);
            body.setPayMentStatus(1);
        }
        body.stop();
        hub.SetBodyMotion(0, 1);
        Script(row.persons);
        body.BeginLoop();
        for (size_t i = 0; i < row.persons.size(); ++i) {
            if (row.rule)
                body.RegionPass();
            else
                body.MotionPass();
            links.lastPicture();  // the video manager moves on to newer pictures
            Board::Clock::Advance(1500000);
        }
        std::string got;
        for (const std::string& line : seen) got += (got.empty() ? "" : " | ") + line;
        EXPECT_EQ(got, row.notices);
    }
    manager.Stop();
    bus.Detach(Manager::Notice::BodyDetect, handle);
}

// ---- network threshold, construction and status ---------------------------------------

TEST_F(BodyDetectTest, SensitivityBecomesTheNetworksThreshold) {
    CBodyDetect body(Links(1));
    hub.SetBodyMotion(0, 0);
    body.BeginLoop();
    body.MotionPass();
    EXPECT_TRUE(peer.thresholds.empty());  // 0.6 is what the network has
    for (float s : {0.75f, 0.57f, 0.75f}) {
        body.setTrackBodyDetectSensitivity(s);
        body.MotionPass();
    }
    body.setBodyDetectESensitivity(0.75f);
    body.MotionPass();
    EXPECT_EQ(peer.thresholds, (std::vector<int>{75, 57, 75}));
    const std::string log = NewLog();
    EXPECT_NE(log.find("thresh 75"), std::string::npos);
    EXPECT_NE(log.find("m_sensitivity is 0.75"), std::string::npos);
}

TEST_F(BodyDetectTest, ConstructionFromCapabilitiesAndSettings) {
    struct Row {
        int caps;
        bool regionHack;
        bool defaultPeople;
        int runMode;
        int type;
        bool rules;
    };
    const std::vector<Row> rows = {
        {0, false, false, 0, -1, false}, {0, true, true, 1, -1, false},  {1, false, false, 1, 2, false},
        {1, true, false, 1, 2, false},   {2, false, false, 2, -1, true}, {2, false, true, 1, -1, true},
        {4, false, false, 2, -1, false}, {4, true, false, 1, 6, false},  {5, true, false, 1, 6, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("caps " + std::to_string(row.caps) + " hack " + std::to_string(row.regionHack) +
                     " default " + std::to_string(row.defaultPeople));
        std::map<std::string, std::string> config;
        if (row.regionHack) config["USERINFO/RegionHack"] = "On";
        if (row.defaultPeople) config["DEFAULTINFO/DefaultPeopleDetect"] = "1";
        CBodyDetect body(Links(row.caps, config));
        EXPECT_EQ(body.RunMode(), row.runMode);
        EXPECT_EQ(body.DetectType(), row.type);
        EXPECT_EQ(body.HasRegionRules(), row.rules);
        EXPECT_FLOAT_EQ(body.Sensitivity(), 0.6f);
        EXPECT_EQ(body.OffDutyTime(), 300);
        EXPECT_EQ(body.PayMentTime(), 10);
    }
    CBodyDetect tuned(Links(1, {{"DEFAULTINFO/BodyDetectSensitivity", "0.8"}}));
    EXPECT_FLOAT_EQ(tuned.Sensitivity(), 0.8f);
    CBodyDetect empty(Links(1, {{"DEFAULTINFO/BodyDetectSensitivity", ""}}));
    EXPECT_FLOAT_EQ(empty.Sensitivity(), 0.6f);
}

TEST_F(BodyDetectTest, StatusSettersMoveTheRunMode) {
    {
        CBodyDetect body(Links(1 | 2));
        body.setPayMentStatus(1);
        EXPECT_EQ(body.RunMode(), 2);
        EXPECT_EQ(body.DetectType(), IVideoDetect::DT_PAYMENT);
        MarkLog();
        body.setBodyDetectStatus(1);
        EXPECT_EQ(body.RunMode(), 1);
        EXPECT_EQ(body.DetectType(), IVideoDetect::DT_PEOPLE);
        EXPECT_TRUE(body.IsRunning());
        std::string log = NewLog();
        EXPECT_NE(log.find("m_detect_mode 2 ->1"), std::string::npos);
        EXPECT_NE(log.find("set BodyDetect status is 1, m_detect_mode  is 1"), std::string::npos);
        body.setOffDutyStatus(0);  // not off-duty: nothing
        EXPECT_EQ(body.RunMode(), 1);
        body.setBodyDetectStatus(0);
        EXPECT_EQ(body.RunMode(), 0);
        EXPECT_EQ(body.DetectType(), -1);
        EXPECT_FALSE(body.IsRunning());
        const BodyDetectRegion r = {0, 0, 0, 100, 100};
        MarkLog();
        EXPECT_EQ(body.setBodyDetectRegion(&r, 1), 0);
        EXPECT_NE(NewLog().find("body detect don`t start"), std::string::npos);
        body.setBodyDetectStatus(0);  // already off: nothing
        EXPECT_EQ(body.RunMode(), 0);
    }
    {
        CBodyDetect body(Links(2));
        body.setOffDutyStatus(1);
        EXPECT_EQ(body.DetectType(), IVideoDetect::DT_OFFDUTY);
        body.setPayMentStatus(0);  // payment is not on
        EXPECT_EQ(body.DetectType(), IVideoDetect::DT_OFFDUTY);
        body.setPayMentStatus(1);  // already region mode: no restart needed
        EXPECT_EQ(body.DetectType(), IVideoDetect::DT_PAYMENT);
        EXPECT_EQ(body.RunMode(), 2);
        body.setPayMentStatus(0);
        EXPECT_EQ(body.RunMode(), 0);
        EXPECT_EQ(body.DetectType(), -1);
        const BodyDetectRegion r = {3, 100, 200, 300, 400};
        EXPECT_EQ(body.setBodyDetectOffdutyRegion(&r), 1);
        EXPECT_EQ(body.OffdutyRegion().width, 300);
    }
    CBodyDetect plain(Links(1));
    const BodyDetectRegion r = {0, 0, 0, 100, 100};
    MarkLog();
    EXPECT_EQ(plain.setBodyDetectPaymentRegion(&r), 0);
    EXPECT_EQ(plain.setBodyDetectOffdutyRegion(&r), 0);
    const std::string log = NewLog();
    EXPECT_NE(log.find("body_detect_payment_region is NULL"), std::string::npos);
    EXPECT_NE(log.find("body_detect_offduty_region is NULL"), std::string::npos);
}

// ---- the thread ------------------------------------------------------------------------

TEST_F(BodyDetectTest, TheThreadReportsAndEndsItsEventWhileSettersRace) {
    CBodyDetect body(Links(1 | 2));
    hub.SetBodyMotion(0, 1);
    Script({1});
    body.start();
    ASSERT_TRUE(TestSupport::Eventually([&] { return !peer.Events().empty(); }));
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done.load(); ++i) {
            const BodyDetectRegion r = {0, i % 100, 0, 5000, 5000};
            body.setBodyDetectRegion(&r, 1);
            body.setTrackBodyDetectSensitivity(i % 2 ? 0.5f : 0.7f);
            body.setOffDutyTime(i);
            hub.SetBodyMotion(0, i % 2);
        }
    });
    for (int i = 0; i < 20; ++i) Board::Clock::Advance(200000);
    done = true;
    setter.join();
    body.stop();
    const std::vector<std::string> events = peer.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().rfind("type 2 action 1", 0), 0u);
    EXPECT_EQ(events.back().rfind("type 2 action 2", 0), 0u);
    EXPECT_FALSE(hub.HasPeople());
    EXPECT_EQ(peer.framesOut, 0);
}

// ---- the device box's "bd1" ----------------------------------------------------------------

TEST_F(BodyDetectTest, TheDeviceBoxSettingSetsBothSensitivities) {
    CBodyDetect body(Links(1));
    Base::TestSeam<CBodyDetect> seam(body);
    g_psdk_device_caps->people_detection = 1;
    struct Row {
        std::vector<int32_t> values;
        float want;
    };
    const std::vector<Row> rows = {{{1, 2, 0, 0}, 0.5f}, {{0, 0, 3, 4}, 0.75f}, {{1, 0, 0, 0}, 0.75f}};
    for (const Row& row : rows) {
        DevDynSettingParams params{};
        params.count = static_cast<int32_t>(row.values.size());
        for (size_t i = 0; i < row.values.size(); ++i) params.values[i] = row.values[i];
        params.valid = true;
        Device::DevDyn::PeopleDetect(&params);
        EXPECT_FLOAT_EQ(body.Sensitivity(), row.want);
    }
    psdk_params_reset();
}

// ---- the switchboard -----------------------------------------------------------------------

class TrackRecorder : public Device::CTargetTrack {
public:
    TrackRecorder() : CTargetTrack(Links{}) {}
    int Init() override { return Add("init", 1); }
    // Tracking stops before the body detector does.
    void Uninit() override { Add(!body || body->IsRunning() ? "uninit" : "uninit after the body detector", 0); }
    int Start() override { return Add("start", 1); }
    int Stop() override { return Add("stop", 1); }
    std::vector<std::string> calls;
    const CBodyDetect* body = nullptr;

private:
    int Add(const char* what, int result) {
        calls.push_back(what);
        return result;
    }
};

TEST_F(BodyDetectTest, TheSwitchboardStartsWhatTheBoardOffers) {
    struct Row {
        const char* name;
        bool motionTrack;
        bool trackSwitch;
        int people;
        bool invade;
        const char* trackCalls;
        bool bodyRuns;
    };
    const std::vector<Row> rows = {
        {"none", false, false, 0, false, "", false},
        {"tracking, switch off", true, false, 0, false, "init uninit", false},
        {"tracking, switch on", true, true, 0, false, "init start stop uninit", false},
        {"people", false, false, 2, false, "", true},
        {"intrusion", false, false, 0, true, "", false},
        {"all", true, true, 1, true, "init start stop uninit", true},
        {"tracking and people", true, false, 1, false, "init uninit", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        psdk_params_reset();
        g_psdk_device_caps->motion_track = row.motionTrack;
        g_psdk_device_caps->people_detection = row.people;
        g_psdk_device_caps->invade_detect = row.invade;
        TrackRecorder tracker;
        Base::TestSeam<Device::CTargetTrack> trackSeam(tracker);
        CBodyDetect body(Links(row.people));
        body.stop();
        Base::TestSeam<CBodyDetect> bodySeam(body);
        if (row.people > 0) tracker.body = &body;
        Device::CImageIntell service;
        service.SetTargetTrackStatus(row.trackSwitch);
        testing::internal::CaptureStdout();
        EXPECT_EQ(service.Start(), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(service.IsStarted());
        EXPECT_EQ(body.IsRunning(), row.bodyRuns);
        EXPECT_EQ(out.find("x is 32, y is 32, w is 256, h is 176") != std::string::npos, row.invade);
        MarkLog();
        EXPECT_EQ(service.Start(), 1);
        EXPECT_NE(NewLog().find("already started!"), std::string::npos);
        EXPECT_EQ(service.Stop(), 1);
        EXPECT_FALSE(service.IsStarted());
        EXPECT_FALSE(body.IsRunning());
        std::string calls;
        for (const std::string& c : tracker.calls) calls += (calls.empty() ? "" : " ") + c;
        EXPECT_EQ(calls, row.trackCalls);
        MarkLog();
        EXPECT_EQ(service.Stop(), 1);
        EXPECT_NE(NewLog().find("already stopped!"), std::string::npos);
    }
    psdk_params_reset();
}

TEST_F(BodyDetectTest, TheTrackingSwitchAndTheIntrusionParameters) {
    Device::CImageIntell* service = Device::CImageIntell::Instance();
    const int before = service->GetTargetTrackStatus();
    g_psdk_device_caps->motion_track = 1;
    Device::IMotionTrack* track = Device::IMotionTrack::Instance();
    for (int on : {1, 0}) {
        SCOPED_TRACE(on);
        MarkLog();
        EXPECT_EQ(track->Enable(on), 1);
        EXPECT_EQ(service->GetTargetTrackStatus(), on);
        EXPECT_EQ(track->IsEnabled(), on);
        const std::string log = NewLog();
        EXPECT_NE(log.find("CMotionTrack enable=" + std::to_string(on)), std::string::npos);
        EXPECT_NE(log.find("status(" + std::to_string(on) + ")"), std::string::npos);
    }
    g_psdk_device_caps->motion_track = 0;
    EXPECT_EQ(track->IsEnabled(), 1);  // a board without tracking
    service->SetTargetTrackStatus(before);
    // The platform's intrusion calls answer 0: refused, and the hub says 1.
    EXPECT_EQ(Device::CInvadeDetect::Instance()->SetInvadeParam(1, 2, 3), 0);
    EXPECT_EQ(hub.SetInvadeRegion(1, 2, 3), 1);
    psdk_params_reset();
}

}  // namespace

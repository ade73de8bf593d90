// Timeline replies over scripted host lists, event thumbnails, and the
// queue of viewers waiting for thumbnails.
#include "cloudstream/sdcard/Timeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/sdcard/EventThumbMgr.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

constexpr int64_t TlkNow = 1709335800000LL;

// What the host callbacks were asked and answer.
struct TlHostScript {
    int result = 0;
    std::vector<TimelineHostRecord> records;
    uint8_t hasMore = 0;
    std::vector<std::string> calls;
    int frees = 0;
    std::vector<uint8_t> jpeg;
};
TlHostScript g_tlHost;

TimelineHostList* TlHostList() {
    auto* list = static_cast<TimelineHostList*>(std::malloc(sizeof(TimelineHostList)));
    list->count = static_cast<int32_t>(g_tlHost.records.size());
    list->hasMore = g_tlHost.hasMore;
    list->records = static_cast<TimelineHostRecord*>(std::malloc(sizeof(TimelineHostRecord) * (g_tlHost.records.size() + 1)));
    std::copy(g_tlHost.records.begin(), g_tlHost.records.end(), list->records);
    return list;
}

int TlHostSections(int channel, int64_t start, int64_t end, int page, void* out) {
    g_tlHost.calls.push_back("sections " + std::to_string(channel) + " " + std::to_string(start) + " " +
                           std::to_string(end) + " " + std::to_string(page));
    *static_cast<TimelineHostList**>(out) = TlHostList();
    return g_tlHost.result;
}
int TlHostEvents(int type, int64_t start, int64_t end, void* out) {
    g_tlHost.calls.push_back("events " + std::to_string(type) + " " + std::to_string(start) + " " + std::to_string(end));
    if (g_tlHost.result == 0) *static_cast<TimelineHostList**>(out) = TlHostList();
    return g_tlHost.result;
}
void TlHostFreeList(void* list) {
    auto* l = static_cast<TimelineHostList*>(list);
    std::free(l->records);
    std::free(l);
    ++g_tlHost.frees;
}
void TlHostFreeBuffer(void* buffer) {
    std::free(buffer);
    ++g_tlHost.frees;
}
int TlHostThumb(int, int64_t id, void* out) {
    g_tlHost.calls.push_back("thumb " + std::to_string(id));
    if (g_tlHost.jpeg.empty()) return -1;
    auto* p = static_cast<TimelineHostPicture*>(out);
    p->data = static_cast<uint8_t*>(std::malloc(g_tlHost.jpeg.size()));
    std::memcpy(p->data, g_tlHost.jpeg.data(), g_tlHost.jpeg.size());
    p->length = static_cast<int32_t>(g_tlHost.jpeg.size());
    return 0;
}
void TlHostThumbFree(void* picture) {
    std::free(static_cast<TimelineHostPicture*>(picture)->data);
    ++g_tlHost.frees;
}

uint32_t TlBe32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
int64_t TlBe64(const uint8_t* p) { return static_cast<int64_t>(static_cast<uint64_t>(TlBe32(p)) << 32 | TlBe32(p + 4)); }

Internal::Json::Value TlJson(const std::string& text) {
    Internal::Json::Value v;
    EXPECT_TRUE(JsonParseText(text, &v)) << text;
    return v;
}

class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_tlHost = TlHostScript{};
        StreamCallbackParam callbacks{};
        callbacks.pfTimelineCB = &TlHostSections;
        callbacks.pfSyncEventListCB = &TlHostEvents;
        callbacks.pfTimelineFreeCB = &TlHostFreeList;
        callbacks.pfBufferFreeCB = &TlHostFreeBuffer;
        callbacks.pfEventThumbCB = &TlHostThumb;
        callbacks.pfThumbFreeCB = &TlHostThumbFree;
        config_.SetConfig(kCfgCallbacks, &callbacks);
    }
    // The reply's header words and body; false when there was none.
    bool Ask(const std::string& request, std::vector<uint8_t>* reply) {
        Timeline timeline(config_);
        uint8_t* out = nullptr;
        uint32_t length = 0;
        std::string client;
        const int built = timeline.GetTimeline(TlJson(request), 0, &out, &length, &client);
        if (!built) return false;
        reply->assign(out, out + length);
        cg_free(out);
        return true;
    }

    Board::Clock::ManualScope clock_{1000000000LL, TlkNow * 1000};
    RelayIpMgr cache_;
    CloudTest::RecordingWorkLog workLog_;
    ConfigData config_{cache_, &workLog_};
};

TEST_F(TimelineTest, RangesAndDefaults) {
    struct Row {
        const char* request;
        const char* call;  // "" no query
        bool reply;
    } rows[] = {
        {R"({"type":100})", "sections 0 1706743800000 1709335800000 1000", true},
        {R"({"type":100,"starttime":1709330000000})", "sections 0 1709330000000 1709335800000 1000", true},
        {R"({"type":100,"starttime":1709330000000,"endtime":1709331000000,"pagesize":20,"lastid":"x"})",
         "sections 0 1709330000000 1709331000000 20", true},
        {R"({"type":100,"endtime":1000})", "", false},
        {R"({"type":101,"eventType":123456})", "", true},
        {R"({"type":101})", "events 1001 1706743800000 1709335800000", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        g_tlHost.calls.clear();
        std::vector<uint8_t> reply;
        EXPECT_EQ(row.reply, Ask(row.request, &reply));
        EXPECT_EQ(row.call[0] ? std::vector<std::string>{row.call} : std::vector<std::string>{}, g_tlHost.calls);
    }
    std::vector<uint8_t> reply;
    ASSERT_TRUE(Ask(R"({"type":101,"eventType":123456})", &reply));
    ASSERT_EQ(20u, reply.size());
    EXPECT_EQ(101u, TlBe32(reply.data()));
    EXPECT_EQ(static_cast<uint32_t>(-5952), TlBe32(reply.data() + 4));
    EXPECT_EQ(0u, TlBe32(reply.data() + 12));
}

TEST_F(TimelineTest, SectionAndEventReplies) {
    const int64_t odd = 0x0000017F00000000LL;
    g_tlHost.records = {{odd, odd + 60000, 0, 0}, {TlkNow - 5000, TlkNow - 1000, 1, 0}};
    g_tlHost.hasMore = 1;
    std::vector<uint8_t> r;
    ASSERT_TRUE(Ask(R"({"type":100,"clientid":"c1"})", &r));
    ASSERT_EQ(20u + 2 * 28, r.size());
    EXPECT_EQ(100u, TlBe32(r.data()));
    EXPECT_EQ(0u, TlBe32(r.data() + 4));
    EXPECT_EQ(8u, TlBe32(r.data() + 8));
    EXPECT_EQ(2u, TlBe32(r.data() + 12));
    EXPECT_EQ(1u, TlBe32(r.data() + 16));
    EXPECT_EQ(24u, TlBe32(r.data() + 20));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0x7F, 1, 0, 0}), std::vector<uint8_t>(r.begin() + 24, r.begin() + 32));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0x7F, 0, 0, 0, 0}), std::vector<uint8_t>(r.begin() + 32, r.begin() + 40));
    EXPECT_EQ(odd + 60000, TlBe64(r.data() + 40));
    EXPECT_EQ(TlkNow - 5000, TlBe64(r.data() + 48 + 12));  // the second entry's start
    EXPECT_EQ(1, g_tlHost.frees);

    const int server = ConvertLocalEventToServerAllEventType(1);
    g_tlHost.frees = 0;
    g_tlHost.calls.clear();
    ASSERT_TRUE(Ask(R"({"type":101,"eventType":)" + std::to_string(server) + "}", &r));
    EXPECT_EQ("events " + std::to_string(ConvertServerAllEventTypeToLocalEvent(server)) + " 1706743800000 1709335800000",
              g_tlHost.calls.at(0));
    ASSERT_EQ(20u + 2 * 36, r.size());
    EXPECT_EQ(101u, TlBe32(r.data()));
    EXPECT_EQ(32u, TlBe32(r.data() + 20));
    EXPECT_EQ(TlkNow - 5000, TlBe64(r.data() + 56 + 4));
    EXPECT_EQ(static_cast<uint32_t>(server), TlBe32(r.data() + 56 + 12));
    EXPECT_EQ(TlkNow - 1000, TlBe64(r.data() + 56 + 24));
    EXPECT_EQ(0u, TlBe32(r.data() + 56 + 32));
    EXPECT_EQ(2, g_tlHost.frees);  // the list and its array

    // Failed queries: their codes and no entries.
    g_tlHost.result = -1;
    g_tlHost.records.clear();
    for (auto [request, code] : {std::pair<const char*, int32_t>{R"({"type":100})", -5975}, {R"({"type":101})", -5974}}) {
        SCOPED_TRACE(request);
        ASSERT_TRUE(Ask(request, &r));
        EXPECT_EQ(static_cast<uint32_t>(code), TlBe32(r.data() + 4));
        EXPECT_EQ(0u, TlBe32(r.data() + 12));
    }
}

TEST_F(TimelineTest, EventThumbnails) {
    g_tlHost.jpeg = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    const int64_t id = 0x0000017F12345678LL;
    struct Row {
        const char* what;
        std::string request;
        bool callbacks;
        bool picture;
        int32_t result;
    } rows[] = {
        {"a picture", R"({"eventid":)" + std::to_string(id) + R"(,"clientid":"v"})", true, true, 0},
        {"no picture", R"({"eventid":)" + std::to_string(id) + "}", true, false, -5953},
        {"no event id", R"({"clientid":"v"})", true, true, -5953},
        {"no callbacks", R"({"eventid":)" + std::to_string(id) + "}", false, true, -5953},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.picture) g_tlHost.jpeg.clear();
        if (!row.callbacks) {
            StreamCallbackParam none{};
            config_.SetConfig(kCfgCallbacks, &none);
        }
        Timeline timeline(config_);
        uint8_t* out = nullptr;
        uint32_t length = 0;
        std::string client;
        EXPECT_EQ(row.result == 0 ? 1 : 0, timeline.GetEventThumb(TlJson(row.request), 0, &out, &length, &client));
        ASSERT_NE(nullptr, out);
        const uint32_t pictureLength = row.result == 0 ? 6 : 0;
        ASSERT_EQ(20 + pictureLength, length);
        EXPECT_EQ(104u, TlBe32(out));
        EXPECT_EQ(static_cast<uint32_t>(row.result), TlBe32(out + 4));
        if (row.result == 0) {
            EXPECT_EQ(id, TlBe64(out + 8));
            EXPECT_EQ("v", client);
            EXPECT_EQ(0, std::memcmp(out + 20, g_tlHost.jpeg.data(), 6));
        }
        EXPECT_EQ(pictureLength, TlBe32(out + 16));
        cg_free(out);
    }
}

TEST(EventThumbMgrTest, QueuesOfWaitingViewers) {
    EventThumbMgr mgr;
    std::vector<int64_t> forty;
    for (int64_t i = 1; i <= 40; ++i) forty.push_back(i);
    EXPECT_EQ(0, mgr.AddEventThumbReq("b", forty.data(), 40));
    const int64_t twice[] = {7, 7, 99};
    EXPECT_EQ(0, mgr.AddEventThumbReq("a", twice, 3));
    EXPECT_EQ(0, mgr.AddEventThumbReq("a", twice, 1));  // already queued
    EXPECT_EQ(-5988, mgr.AddEventThumbReq("", twice, 1));
    EXPECT_EQ(-5988, mgr.AddEventThumbReq("c", nullptr, 1));
    EXPECT_EQ(-5988, mgr.AddEventThumbReq("c", twice, 0));
    EXPECT_EQ(-5988, mgr.RemoveEventThumbReq(""));
    for (const char* key : {"c", "d", "e"}) EXPECT_EQ(0, mgr.AddEventThumbReq(key, twice, 1));
    EXPECT_EQ(-5956, mgr.AddEventThumbReq("f", twice, 1));  // a sixth viewer

    // "a" before "b"; b's first ten were dropped.
    std::vector<std::string> keys;
    std::vector<int64_t> ids;
    std::string key;
    int64_t id = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, mgr.GetEventThumbReq(&key, &id));
        keys.push_back(key);
        ids.push_back(id);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), keys);
    EXPECT_EQ((std::vector<int64_t>{7, 99}), ids);
    EXPECT_EQ(0, mgr.AddEventThumbReq("f", twice, 1));  // a's batch is done: room again
    ASSERT_EQ(0, mgr.GetEventThumbReq(&key, &id));
    EXPECT_EQ("b", key);
    EXPECT_EQ(11, id);
    EXPECT_EQ(0, mgr.RemoveEventThumbReq("b"));
    EXPECT_EQ(0, mgr.RemoveEventThumbReq("nobody"));
    ASSERT_EQ(0, mgr.GetEventThumbReq(&key, &id));
    EXPECT_EQ("c", key);
    EXPECT_EQ(0, mgr.RemoveAllEventThumbReq());
    EXPECT_EQ(-1, mgr.GetEventThumbReq(&key, &id));
}

}  // namespace

// The batch-picture queue: its limits, the picture block and description,
// and the packet the pop builds (the relay decoder reads the message; the
// block is checked byte by byte where it lies in the packet).
#include "cloudstream/events/EventBatchPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "cloudstream/relay/RelayPacket.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int kBatchMotion = 0;     // start code 10000
constexpr int kBatchSnapshot = 103;  // a row without start code
constexpr int kBatchUnlisted = 3;    // no row at all

uint32_t BatchBig(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A popped packet, decoded.
struct BatchPacket {
    uint32_t cmd = 0, entryType = 0, dataSize = 0;
    size_t entries = 0;
    std::string eventType, dataInfo;
    std::vector<uint8_t> bytes;  // the whole packet
};

bool BatchPop(EventBatchPicture& queue, BatchPacket* out) {
    uint8_t* buffer = nullptr;
    int length = 0;
    int r = -1;
    CaptureLog([&] { r = queue.PopFrontBatchPictureWithProtoBufFormat(&buffer, &length); });
    if (r != 0) {
        EXPECT_EQ(nullptr, buffer);
        return false;
    }
    out->bytes.assign(buffer, buffer + length);
    EXPECT_EQ(0, EventBatchPicture::ReleaseData(buffer));
    RelayMessage m{};
    size_t used = 0;
    EXPECT_EQ(kRelayPacketOk, DecodeRelayPacket(out->bytes.data(), out->bytes.size(), &m, nullptr, &used));
    EXPECT_EQ(out->bytes.size(), used);
    EXPECT_EQ(RELAY_MSG_MESSAGE_CMD, m.type);
    out->cmd = m.msg_cmd.cmd;
    out->entries = m.msg_cmd.infos_count;
    if (m.msg_cmd.infos_count > 0) {
        const MsgInfo& e = m.msg_cmd.infos[0];
        out->entryType = e.type;
        out->dataSize = e.has_data_size ? e.data_size : 0;
        for (pb_size_t i = 0; i < e.properties_count; ++i) {
            const std::string key = e.properties[i].key ? e.properties[i].key : "";
            const std::string value = e.properties[i].value ? e.properties[i].value : "";
            if (key == "eventType") out->eventType = value;
            if (key == "dataInfo") out->dataInfo = value;
        }
    }
    ReleaseRelayMessage(&m);
    return true;
}

// The block inside the packet: where its first word and length word are.
const uint8_t* BatchBlockIn(const BatchPacket& p, uint32_t blockLength) {
    const uint8_t head[8] = {0, 0, 0, 1, static_cast<uint8_t>(blockLength >> 24), static_cast<uint8_t>(blockLength >> 16),
                             static_cast<uint8_t>(blockLength >> 8), static_cast<uint8_t>(blockLength)};
    auto it = std::search(p.bytes.begin(), p.bytes.end(), head, head + 8);
    return it == p.bytes.end() ? nullptr : &*it;
}

BatchPicture BatchPic(const std::vector<uint8_t>& bytes, int w, int h, const char* extend = nullptr) {
    return BatchPicture{bytes.empty() ? nullptr : bytes.data(), static_cast<int32_t>(bytes.size()), 0xdeadbeef, w, h,
                        extend};
}

TEST(EventBatchPicture, SizeLimitsAndTheFullList) {
    struct Row {
        const char* name;
        int64_t background;      // bytes; -1: no background
        std::vector<int> thumbs;  // sizes
        int result;
    } rows[] = {
        {"no pictures at all", -1, {}, -1},
        {"every size 0", 0, {0, 0}, -1},
        {"negative sizes add nothing", -1, {-5, 0}, -1},
        {"exactly the limit", 2097152, {}, 0},
        {"one byte more", 2097153, {}, -1},
        {"the limit over background and thumbnails", 1048576, {524288, 524288}, 0},
        {"one byte more over thumbnails", 1048576, {524288, 524289}, -1},
        {"one byte", 1, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EventBatchPicture queue;
        std::vector<uint8_t> bg(r.background > 0 ? static_cast<size_t>(r.background) : 0, 0x42);
        BatchPicture background{bg.empty() ? nullptr : bg.data(), static_cast<int32_t>(r.background < 0 ? 0 : r.background),
                                0, 1, 1, nullptr};
        std::vector<std::vector<uint8_t>> thumbBytes;
        std::vector<BatchPicture> thumbs;
        for (int size : r.thumbs) thumbBytes.emplace_back(size > 0 ? static_cast<size_t>(size) : 0, 0x24);
        for (size_t i = 0; i < r.thumbs.size(); ++i) {
            thumbs.push_back(BatchPicture{thumbBytes[i].empty() ? nullptr : thumbBytes[i].data(), r.thumbs[i], 0, 1, 1,
                                          nullptr});
        }
        BatchPictureInfo info{r.background < 0 ? nullptr : &background, static_cast<int32_t>(thumbs.size()),
                              thumbs.empty() ? nullptr : thumbs.data()};
        std::string log = CaptureLog([&] { EXPECT_EQ(r.result, queue.PushEventBatchPicture(kBatchMotion, &info)); });
        if (r.result != 0) { EXPECT_TRUE(Has(log, "out of range")) << log; }
        EXPECT_EQ(r.result == 0 ? kBatchMotion : -1, queue.PeekFront());
        BatchPacket p;
        EXPECT_EQ(r.result == 0, BatchPop(queue, &p));
        if (r.result == 0) {
            EXPECT_EQ(p.dataSize, 8 + 12 * (1 + (r.thumbs.empty() ? 0 : 2)) + static_cast<uint32_t>(r.background) +
                                      (r.thumbs.empty() ? 0 : r.thumbs[0] + r.thumbs[1]));
        }
    }

    EventBatchPicture queue;
    EXPECT_EQ(-1, queue.PushEventBatchPicture(kBatchMotion, nullptr));
    const std::vector<uint8_t> small(10, 1);
    BatchPicture pic = BatchPic(small, 1, 1);
    BatchPictureInfo info{&pic, 0, nullptr};
    CaptureLog([&] {
        for (int i = 0; i < EventBatchPicture::kMaxBatches; ++i) ASSERT_EQ(0, queue.PushEventBatchPicture(i, &info));
    });
    std::string log = CaptureLog([&] { EXPECT_EQ(-5954, queue.PushEventBatchPicture(kBatchMotion, &info)); });
    EXPECT_TRUE(Has(log, "buffer full, push face to list failed!!!")) << log;
    // Oldest first.
    EXPECT_EQ(0, queue.PeekFront());
    BatchPacket p;
    ASSERT_TRUE(BatchPop(queue, &p));
    EXPECT_EQ(1, queue.PeekFront());
    CaptureLog([&] { EXPECT_EQ(0, queue.PushEventBatchPicture(kBatchMotion, &info)); });
}

TEST(EventBatchPicture, ABackgroundOf100BytesMakesA120ByteBlock) {
    EventBatchPicture queue;
    std::vector<uint8_t> bg(100);
    for (size_t i = 0; i < bg.size(); ++i) bg[i] = static_cast<uint8_t>(i);
    BatchPicture background = BatchPic(bg, 640, 360);
    BatchPictureInfo info{&background, 0, nullptr};
    CaptureLog([&] { ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchMotion, &info)); });
    BatchPacket p;
    ASSERT_TRUE(BatchPop(queue, &p));
    EXPECT_EQ(8u, p.cmd);
    EXPECT_EQ(1u, p.entries);
    EXPECT_EQ(12u, p.entryType);
    EXPECT_EQ("10000", p.eventType);
    EXPECT_EQ(120u, p.dataSize);
    EXPECT_EQ(R"({"background":{"height":"360","picOffset":"16","picSize":"100","width":"640"}})", p.dataInfo);
    const uint8_t* block = BatchBlockIn(p, 112);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(1u, BatchBig(block + 8));    // background
    EXPECT_EQ(100u, BatchBig(block + 12));  // its size
    EXPECT_EQ(0, std::memcmp(block + 16, bg.data(), bg.size()));
    EXPECT_EQ(0u, BatchBig(block + 116));
    EXPECT_EQ(-1, queue.PeekFront());
}

// Thumbnails in order, each described at its input index; only extension
// texts that parse appear, as JSON.
TEST(EventBatchPicture, ThumbnailsAndTheirExtensions) {
    EventBatchPicture queue;
    std::vector<uint8_t> a(30, 0xa1), b(50, 0xb2);
    const std::vector<uint8_t> none;
    BatchPicture thumbs[4] = {
        BatchPic(a, 32, 16, R"({"label":"person","score":97})"),
        BatchPic(none, 0, 0, R"({"label":"none"})"),  // no bytes, still described
        BatchPic(b, 64, 48, "{not json"),
        BatchPic(none, 0, 0, nullptr),
    };
    BatchPictureInfo info{nullptr, 4, thumbs};
    CaptureLog([&] { ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchMotion, &info)); });
    BatchPacket p;
    ASSERT_TRUE(BatchPop(queue, &p));
    EXPECT_EQ(8u + 12 + 30 + 12 + 50, p.dataSize);
    Internal::Json::Value d;
    ASSERT_TRUE(JsonParseText(p.dataInfo, &d)) << p.dataInfo;
    EXPECT_FALSE(d.isMember("background"));
    const Internal::Json::Value& t = d["thumb"];
    ASSERT_TRUE(t.isArray());
    ASSERT_EQ(3u, t.size());  // the last has nothing to say
    EXPECT_EQ("16", t[0]["picOffset"].asString());
    EXPECT_EQ("30", t[0]["picSize"].asString());
    EXPECT_EQ("person", t[0]["extend"]["label"].asString());
    EXPECT_EQ(97, t[0]["extend"]["score"].asInt());
    EXPECT_FALSE(t[1].isMember("picOffset"));
    EXPECT_EQ("none", t[1]["extend"]["label"].asString());
    EXPECT_EQ("58", t[2]["picOffset"].asString());  // 16 + 30 + 4 + 8
    EXPECT_EQ("64", t[2]["width"].asString());
    EXPECT_FALSE(t[2].isMember("extend"));
    const uint8_t* block = BatchBlockIn(p, 12 + 30 + 12 + 50);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(2u, BatchBig(block + 8));
    EXPECT_EQ(2u, BatchBig(block + 50));
    EXPECT_EQ(50u, BatchBig(block + 54));
    EXPECT_EQ(0xb2, block[58]);
}

// More pictures than a fixed 512 bytes of framing would hold.
TEST(EventBatchPicture, AHundredThumbnailsFit) {
    EventBatchPicture queue;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<BatchPicture> thumbs;
    for (int i = 0; i < 100; ++i) bytes.emplace_back(100, static_cast<uint8_t>(i));
    for (int i = 0; i < 100; ++i) thumbs.push_back(BatchPic(bytes[static_cast<size_t>(i)], i, i, R"({"n":1})"));
    BatchPictureInfo info{nullptr, 100, thumbs.data()};
    CaptureLog([&] { ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchMotion, &info)); });
    BatchPacket p;
    ASSERT_TRUE(BatchPop(queue, &p));
    EXPECT_EQ(8u + 100 * 112, p.dataSize);
    const uint8_t* block = BatchBlockIn(p, 100 * 112);
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* entry = block + 8 + i * 112;
        ASSERT_EQ(2u, BatchBig(entry));
        ASSERT_EQ(100u, BatchBig(entry + 4));
        ASSERT_EQ(static_cast<uint8_t>(i), entry[8]);
        ASSERT_EQ(static_cast<uint8_t>(i), entry[107]);
        ASSERT_EQ(0u, BatchBig(entry + 108));
    }
    Internal::Json::Value d;
    ASSERT_TRUE(JsonParseText(p.dataInfo, &d));
    EXPECT_EQ(100u, d["thumb"].size());
    EXPECT_EQ(std::to_string(8 + 99 * 112 + 8), d["thumb"][99]["picOffset"].asString());
}

TEST(EventBatchPicture, APopOfATypeWithoutStartCodeDropsTheBatch) {
    EventBatchPicture queue;
    std::vector<uint8_t> bg(64, 7);
    BatchPicture background = BatchPic(bg, 8, 8);
    BatchPictureInfo info{&background, 0, nullptr};
    CaptureLog([&] {
        ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchSnapshot, &info));
        ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchUnlisted, &info));
        ASSERT_EQ(0, queue.PushEventBatchPicture(kBatchMotion, &info));
    });
    EXPECT_EQ(kBatchSnapshot, queue.PeekFront());
    BatchPacket p;
    EXPECT_FALSE(BatchPop(queue, &p));
    EXPECT_EQ(kBatchUnlisted, queue.PeekFront());
    EXPECT_FALSE(BatchPop(queue, &p));
    EXPECT_EQ(kBatchMotion, queue.PeekFront());
    ASSERT_TRUE(BatchPop(queue, &p));
    EXPECT_EQ("10000", p.eventType);
    EXPECT_FALSE(BatchPop(queue, &p));  // empty
}

}  // namespace

// The face-recognition, partner-face and heat-map queues, the face
// packets' builders, and the SEI units of a frame's face boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "cloudstream/events/FaceRecog.h"
#include "cloudstream/events/HeatMapDetect.h"
#include "cloudstream/events/MixedThirdFace.h"
#include "cloudstream/events/FacePackets.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

constexpr int64_t kFaceWall = 1700000000000LL;

FaceRecogInfo FaceInput(const char* person, const std::vector<uint8_t>& jpeg, int status) {
    FaceRecogInfo in{};
    std::snprintf(in.faceId, sizeof in.faceId, "face-%s", person);
    std::snprintf(in.person, sizeof in.person, "%s", person);
    in.jpeg = jpeg.empty() ? nullptr : jpeg.data();
    in.jpegLength = static_cast<int32_t>(jpeg.size());
    in.status = status;
    return in;
}

TEST(FaceRecog, KeepsTheNewestTwentyAndRefusesPicturelessResultsButStatusFour) {
    Board::Clock::ManualScope clock(1000000000LL, kFaceWall * 1000);
    FaceRecog queue;
    const std::vector<uint8_t> jpeg = {0xff, 0xd8, 1, 2, 0xff, 0xd9};
    const std::vector<uint8_t> none;
    struct Row {
        const char* name;
        FaceRecogInfo in;
        bool null;
        bool queued;
        const char* logged;
    } rows[] = {
        {"no input", {}, true, false, "invalid input param"},
        {"status 3 without picture", FaceInput("ann", none, 3), false, false, "invalid jpg param"},
        {"status 3 with a null picture of a length", FaceInput("ann", none, 3), false, false, "invalid jpg param"},
        {"status 4 without picture", FaceInput("bob", none, 4), false, true, "receive person:bob, face:face-bob"},
        {"status 3 with picture", FaceInput("cid", jpeg, 3), false, true, "size:6, status:3"},
    };
    rows[2].in.jpegLength = 6;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        queue.Clear();
        std::string log = CaptureLog([&] { EXPECT_EQ(0, queue.OnFaceRecogEvent(r.null ? nullptr : &r.in, 0)); });
        EXPECT_TRUE(Has(log, r.logged)) << log;
        EXPECT_EQ(!r.queued, queue.IsEmpty());
        FaceRecogEvent out;
        if (!r.queued) continue;
        ASSERT_EQ(0, queue.PopEvent(&out));
        EXPECT_EQ(kFaceWall, out.time);  // stamped with the wall clock
        EXPECT_EQ(r.in.status, out.status);
        EXPECT_EQ(std::string(r.in.person), out.person);
        EXPECT_EQ(r.in.jpeg ? jpeg : none, out.jpeg);
        FaceRecog::FreeEventPicture(&out);
        EXPECT_TRUE(out.jpeg.empty());
    }

    // The 21st drops the oldest.
    std::string log = CaptureLog([&] {
        for (int i = 1; i <= 21; ++i) {
            FaceRecogInfo in = FaceInput(std::to_string(i).c_str(), jpeg, 1);
            queue.OnFaceRecogEvent(&in, i);
        }
    });
    EXPECT_TRUE(Has(log, "face recog event queue full(21)!!!")) << log;
    std::vector<int64_t> times;
    FaceRecogEvent out;
    while (queue.PopEvent(&out) == 0) times.push_back(out.time);
    ASSERT_EQ(20u, times.size());
    EXPECT_EQ(2, times.front());
    EXPECT_EQ(21, times.back());
    EXPECT_EQ(-1, queue.PopEvent(&out));
}

// A decoded face packet: the message, its first info's properties, and the
// raw packet for its data bytes.
struct FacePacket {
    uint32_t cmd = 0, infoType = 0, dataSize = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string bytes;
    std::string Property(const std::string& key) const {
        for (const auto& p : properties) {
            if (p.first == key) return p.second;
        }
        return "<none>";
    }
};

FacePacket FaceDecode(const std::vector<uint8_t>& packet) {
    FacePacket out;
    out.bytes.assign(packet.begin(), packet.end());
    RelayMessage m{};
    size_t used = 0;
    EXPECT_EQ(kRelayPacketOk, DecodeRelayPacket(packet.data(), packet.size(), &m, nullptr, &used));
    EXPECT_EQ(packet.size(), used);
    out.cmd = m.msg_cmd.cmd;
    if (m.msg_cmd.infos_count == 1) {
        const MsgInfo& info = m.msg_cmd.infos[0];
        out.infoType = info.type;
        out.dataSize = info.has_data_size ? info.data_size : 0;
        for (pb_size_t i = 0; i < info.properties_count; ++i) {
            out.properties.emplace_back(info.properties[i].key, info.properties[i].value);
        }
    }
    ReleaseRelayMessage(&m);
    return out;
}

uint32_t FaceBig32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}
uint32_t FaceBig16(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}

// A partner result: a background of 500 bytes, a face of 200 bytes with
// a face-information attribute and a face without bytes.
struct FaceScene {
    std::vector<uint8_t> bg = std::vector<uint8_t>(500, 0xb0);
    std::vector<uint8_t> crop = std::vector<uint8_t>(200, 0xc1);
    ThirdFacePicture background{bg.data(), 500, 7, 1920, 1080};
    ThirdFace faces[2] = {
        {crop.data(), 200, 9, 64, 80, {10, 20, 74, 100}, R"({"faceInfo":{"age":31},"other":1})"},
        {nullptr, 0, 0, 0, 0, {1, 2, 3, 4}, nullptr},
    };
    ThirdFaceInfo info{&background, 2, faces, 0};
};

TEST(MixedThirdFace, TheUploadModeChoosesThePicturesAndSizesTheBuffer) {
    FaceScene scene;
    struct Row {
        int mode;
        int buffer;  // 1024 + 100 and the bytes of each picture sent, + the attribute
        bool background, faces;
    } rows[] = {
        {0, 1024 + 600 + 300 + 33 + 100, true, true},
        {1, 1024 + 600, true, false},
        {2, 1024 + 300 + 33 + 100, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        MixedThirdFace queue;
        std::string log = CaptureLog([&] { EXPECT_EQ(0, queue.OnThirdFaceEvent(&scene.info, 1234, "local", r.mode)); });
        EXPECT_TRUE(Has(log, "buffersize " + std::to_string(r.buffer) + "->")) << log;
        MixedThirdFaceRecord record;
        ASSERT_EQ(0, queue.PopEvent(&record));
        EXPECT_EQ(1234, record.time);
        FacePacket p = FaceDecode(record.packet);
        EXPECT_EQ(8u, p.cmd);
        EXPECT_EQ(6u, p.infoType);  // not marked recognised
        EXPECT_EQ("1234", p.Property("ipcamTime"));
        EXPECT_EQ(std::to_string(r.mode), p.Property("upMode"));
        EXPECT_EQ("local", p.Property("frMode"));
        Internal::Json::Value d;
        ASSERT_TRUE(JsonParseText(p.Property("faceidinfo"), &d));
        EXPECT_TRUE(Has(p.Property("faceidinfo"), "\n"));  // styled
        const uint32_t all = static_cast<uint32_t>(8 + (r.background ? 18 + 500 : 0) + (r.faces ? 26 * 2 + 200 : 0));
        EXPECT_EQ(all, d["all_size"].asUInt());
        EXPECT_EQ(all, p.dataSize);
        EXPECT_EQ(1234, d["face_time"].asInt64());
        EXPECT_EQ(r.background, d.isMember("bg_size"));
        EXPECT_EQ(r.faces, d.isMember("face_list"));
        // The blob inside the packet.
        const std::string head = std::string("\0\0\0\1", 4) + std::string(1, '\0') + std::string(1, '\0') +
                                 std::string(1, static_cast<char>((all - 8) >> 8)) +
                                 std::string(1, static_cast<char>((all - 8) & 0xff));
        const size_t blob = p.bytes.find(head);
        ASSERT_NE(std::string::npos, blob);
        size_t at = blob + 8;
        if (r.background) {
            EXPECT_EQ(16, d["bg_offset"].asInt());
            EXPECT_EQ(1u, FaceBig32(p.bytes, at));
            EXPECT_EQ(500u, FaceBig32(p.bytes, at + 4));
            EXPECT_EQ(6u, FaceBig32(p.bytes, at + 508));
            EXPECT_EQ(1u, FaceBig16(p.bytes, at + 512));
            EXPECT_EQ(1920u, FaceBig16(p.bytes, at + 514));
            EXPECT_EQ(1080u, FaceBig16(p.bytes, at + 516));
            at += 518;
        }
        if (r.faces) {
            const Internal::Json::Value& face = d["face_list"][0];
            EXPECT_EQ(at - blob + 8, face["face_offset"].asUInt());
            EXPECT_EQ(200, face["face_size"].asInt());
            EXPECT_EQ(74, face["face_right"].asInt());
            EXPECT_EQ(31, face["face_info"]["age"].asInt());
            EXPECT_FALSE(d["face_list"][1].isMember("face_info"));
            EXPECT_EQ(2u, FaceBig32(p.bytes, at));
            EXPECT_EQ(200u, FaceBig32(p.bytes, at + 4));
            EXPECT_EQ(14u, FaceBig32(p.bytes, at + 208));
            const uint32_t words[] = {1, 10, 20, 74, 100, 64, 80};
            for (size_t k = 0; k < 7; ++k) EXPECT_EQ(words[k], FaceBig16(p.bytes, at + 212 + 2 * k)) << k;
        }
    }
}

TEST(MixedThirdFace, PerFacePacketsAndTheBufferMaximum) {
    FaceScene scene;
    scene.info.perFacePackets = 1;
    MixedThirdFace queue;
    CaptureLog([&] { EXPECT_EQ(0, queue.OnThirdFaceEvent(&scene.info, 55, "", 0)); });
    MixedThirdFaceRecord record;
    ASSERT_EQ(0, queue.PopEvent(&record));
    FacePacket p = FaceDecode(record.packet);
    EXPECT_EQ(8u, p.cmd);
    EXPECT_EQ(14u, p.infoType);
    EXPECT_EQ(std::string(scene.faces[0].attribute), p.Property("extendInfo"));
    EXPECT_EQ(200u, p.dataSize);
    EXPECT_NE(std::string::npos, p.bytes.find(std::string(200, '\xc1')));
    ASSERT_EQ(0, queue.PopEvent(&record));
    p = FaceDecode(record.packet);
    EXPECT_EQ("", p.Property("extendInfo"));
    EXPECT_EQ(0u, p.dataSize);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(MixedThirdFace::kErrNoInput, queue.OnThirdFaceEvent(nullptr, 0, "", 0));

    // Lowered below the count: dropped down to one below it, then appended.
    scene.info.perFacePackets = 0;
    CaptureLog([&] {
        for (int i = 1; i <= 8; ++i) ASSERT_EQ(0, queue.OnThirdFaceEvent(&scene.info, i, "", 1));
    });
    queue.SetBufferMax(3);
    std::string log = CaptureLog([&] { EXPECT_EQ(0, queue.OnThirdFaceEvent(&scene.info, 9, "", 1)); });
    EXPECT_TRUE(Has(log, "face recog event queue full(8)!!!")) << log;
    EXPECT_TRUE(Has(log, "face recog event queue full(3)!!!")) << log;
    std::vector<int64_t> times;
    while (queue.PopEvent(&record) == 0) times.push_back(record.time);
    EXPECT_EQ((std::vector<int64_t>{7, 8, 9}), times);

    EXPECT_EQ(MixedThirdFace::kDefaultMaxSends, queue.GetMaxDataNum());
    queue.SetMaxDataNum(4);
    EXPECT_EQ(4, queue.GetMaxDataNum());
}

TEST(HeatMapDetect, RecordsAreGroupedByWindowsOnceTheDelayHasPassed) {
    Board::Clock::ManualScope clock(1000000000LL, kFaceWall * 1000);
    HeatMapDetect heat;
    std::string out;
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, 30, &out));
    const char* texts[] = {"a", "b", "c", "d"};
    const int64_t at[] = {0, 10000, 40000, 95000};
    CaptureLog([&] {
        for (int i = 0; i < 4; ++i) {
            HeatMapResult r{texts[i], 1};
            heat.OnHeatMapEvent(&r, kFaceWall + at[i]);
        }
    });
    // Refused without a window.
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(0, 30, &out));
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, -1, &out));
    // First seen now: 60 s to wait.
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, 30, &out));
    Board::Clock::Advance(59999 * 1000LL);
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, 30, &out));
    Board::Clock::Advance(1000);
    ASSERT_EQ(0, heat.PopCombinedHeatMap(60, 30, &out));
    EXPECT_TRUE(Has(out, "\n"));
    Internal::Json::Value all;
    ASSERT_TRUE(JsonParseText(out, &all)) << out;
    EXPECT_EQ(kFaceWall, all["starttime"].asInt64());
    EXPECT_EQ(kFaceWall + 95000, all["endtime"].asInt64());
    ASSERT_EQ(3u, all["data"].size());
    EXPECT_EQ(R"({"combindata":["a","b"],"endtime":1700000010000,"starttime":1700000000000})", JsonToString(all["data"][0]));
    EXPECT_EQ(R"({"combindata":["c"],"endtime":1700000040000,"starttime":1700000040000})", JsonToString(all["data"][1]));
    EXPECT_EQ(R"({"combindata":["d"],"endtime":1700000095000,"starttime":1700000095000})", JsonToString(all["data"][2]));

    // Drained; the next record is sent at once (the first-seen time stays)
    // until a poll finds the queue empty.
    HeatMapResult e{"e", 1};
    CaptureLog([&] { heat.OnHeatMapEvent(&e, 0); });
    EXPECT_EQ(0, heat.PopCombinedHeatMap(60, 30, &out));
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, 30, &out));  // empty: forgets
    CaptureLog([&] { heat.OnHeatMapEvent(&e, 0); });
    EXPECT_EQ(-1, heat.PopCombinedHeatMap(60, 30, &out));
    Board::Clock::Advance(60000 * 1000LL);
    EXPECT_EQ(0, heat.PopCombinedHeatMap(60, 30, &out));

    // A full queue drops its oldest.
    CaptureLog([&] {
        for (int i = 0; i <= HeatMapDetect::kMaxRecords; ++i) {
            std::string text = std::to_string(i);
            HeatMapResult r{text.c_str(), static_cast<int32_t>(text.size())};
            heat.OnHeatMapEvent(&r, kFaceWall + i);
        }
    });
    Board::Clock::Advance(60000 * 1000LL);
    ASSERT_EQ(0, heat.PopCombinedHeatMap(60, 60, &out));
    ASSERT_TRUE(JsonParseText(out, &all));
    EXPECT_EQ(kFaceWall + 1, all["starttime"].asInt64());
    EXPECT_EQ(1000u, all["data"][0]["combindata"].size());
}

// --- face boxes as SEI units ------------------------------------------

const uint8_t kFaceUuid[16] = {0xC2, 0xE6, 0xEB, 0xF1, 0x08, 0xB6, 0x68, 0xBC,
                               0xF0, 0xA1, 0x76, 0x7B, 0x46, 0x36, 0xAA, 0x20};

std::vector<uint8_t> FaceUnit(MixedThirdFace& faces, uint32_t pts, int8_t codec, int capacity, int* result) {
    std::vector<uint8_t> out(static_cast<size_t>(capacity > 0 ? capacity : 1));
    int length = capacity;
    CaptureLog([&] { *result = faces.GetFrameFacePacketBuffer(out.data(), &length, pts, codec); });
    if (*result != 0) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

// The unit without its emulation prevention, from the box bytes on.
std::vector<uint8_t> FaceUnescape(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : bytes) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

TEST(FrameFaces, TheBoxesBecomeOneSeiUnit) {
    Board::Clock::ManualScope clock;
    std::vector<FrameFaceBox> boxes(300);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const int32_t v = static_cast<int32_t>(i);
        boxes[i] = {0x10000 + 100 + v, 200 + v, 150 + 2 * v, 260 + v};  // x1's high bits are dropped
    }
    struct Row {
        const char* name;
        int count;
        int8_t codec;
        std::vector<uint8_t> head;  // start code to the payload size
        int size;                   // S + F + 8 or 9
    } rows[] = {
        {"one face, H.264", 1, 1, {0, 0, 0, 1, 0x06, 0x05, 0x25}, 45},
        {"one face, H.265", 1, 8, {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0x25}, 46},
        {"twelve faces", 12, 1, {0, 0, 0, 1, 0x06, 0x05, 0xFF, 0x02}, 257 + 1 + 8},
        {"300 reported: 255 written", 300, 8, {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 17},
         16 + 1 + 20 * 255 + 20 + 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MixedThirdFace faces;
        FrameFacePacket packet{r.count, boxes.data()};
        CaptureLog([&] { ASSERT_EQ(0, faces.OnFrameFacePacket(&packet, 1000)); });
        int result = 0;
        // One byte short of 3/2 of the unit: refused, and kept.
        std::string log = CaptureLog([&] {
            std::vector<uint8_t> tight(static_cast<size_t>(r.size * 3 / 2 - 1));
            int length = static_cast<int>(tight.size());
            EXPECT_EQ(-1, faces.GetFrameFacePacketBuffer(tight.data(), &length, 1000, r.codec));
        });
        EXPECT_TRUE(Has(log, "face packet required size " + std::to_string(r.size) + " is larger than")) << log;
        std::vector<uint8_t> unit = FaceUnit(faces, 1000, r.codec, r.size * 3 / 2, &result);
        ASSERT_EQ(0, result);
        ASSERT_GE(unit.size(), r.head.size() + 18);
        EXPECT_EQ(r.head, std::vector<uint8_t>(unit.begin(), unit.begin() + static_cast<long>(r.head.size())));
        EXPECT_EQ(0, std::memcmp(unit.data() + r.head.size(), kFaceUuid, 16));
        const int written = r.count > 255 ? 255 : r.count;
        EXPECT_EQ(written, unit[r.head.size() + 16]);
        EXPECT_EQ(0x80, unit.back());
        std::vector<uint8_t> body = FaceUnescape(
            std::vector<uint8_t>(unit.begin() + static_cast<long>(r.head.size()) + 17, unit.end() - 1));
        ASSERT_EQ(static_cast<size_t>(written) * 20, body.size());
        EXPECT_EQ(static_cast<size_t>(r.size), r.head.size() + 17 + body.size() + 1);
        for (int i = 0; i < written; i += 127) {
            const uint8_t* e = &body[static_cast<size_t>(i) * 20];
            EXPECT_EQ(100 + i, e[0] | e[1] << 8) << i;
            EXPECT_EQ(200 + i, e[2] | e[3] << 8) << i;
            EXPECT_EQ(50 + i, e[4] | e[5] << 8) << i;
            EXPECT_EQ(60, e[6] | e[7] << 8) << i;
            EXPECT_EQ(std::vector<uint8_t>(12, 0), std::vector<uint8_t>(e + 8, e + 20)) << i;
        }
        // Used once.
        FaceUnit(faces, 1000, r.codec, 10240, &result);
        EXPECT_EQ(-1, result);
    }
}

TEST(FrameFaces, EmulationPreventionAndTheTimeRules) {
    Board::Clock::ManualScope clock;
    MixedThirdFace faces;
    int result = 0;
    // x 0, y 1: box bytes 00 00 01 00 ...: written 00 00 03 01.
    FrameFaceBox box{0, 1, 0x30, 0x31};
    FrameFacePacket packet{1, &box};
    CaptureLog([&] { ASSERT_EQ(0, faces.OnFrameFacePacket(&packet, 100)); });
    std::vector<uint8_t> unit = FaceUnit(faces, 100, 1, 10240, &result);
    ASSERT_EQ(0, result);
    const std::vector<uint8_t> boxBytes(unit.begin() + 24, unit.end() - 1);
    const std::vector<uint8_t> expect = {0, 0, 3, 1, 0, 0x30, 0, 0x30, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0};
    EXPECT_EQ(expect, boxBytes);

    struct Row {
        const char* name;
        int32_t facePts;
        uint32_t videoPts;
        int64_t laterMs;  // after storing
        int8_t codec;
        int capacity;
        int result;
    } rows[] = {
        {"pts + 500", 1000, 1500, 0, 1, 10240, 0},
        {"pts + 501", 1000, 1501, 0, 1, 10240, -1},
        {"an earlier frame", 1000, 10, 0, 1, 10240, 0},
        {"1000 ms on", 1000, 1000, 1000, 1, 10240, 0},
        {"1001 ms on: expired", 1000, 1000, 1001, 1, 10240, -1},
        {"another codec", 1000, 1000, 0, 2, 10240, -1},
        {"no room", 1000, 1000, 0, 1, 0, -1},
        {"pts near the top wraps", -100, 300, 0, 8, 10240, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CaptureLog([&] { ASSERT_EQ(0, faces.OnFrameFacePacket(&packet, r.facePts)); });
        Board::Clock::Advance(r.laterMs * 1000);
        FaceUnit(faces, r.videoPts, r.codec, r.capacity, &result);
        EXPECT_EQ(r.result, result);
    }
    // A late frame leaves the boxes for the next one until they expire.
    CaptureLog([&] { ASSERT_EQ(0, faces.OnFrameFacePacket(&packet, 1000)); });
    FaceUnit(faces, 1501, 1, 10240, &result);
    EXPECT_EQ(-1, result);
    FaceUnit(faces, 1200, 1, 10240, &result);
    EXPECT_EQ(0, result);
    CaptureLog([&] { ASSERT_EQ(0, faces.OnFrameFacePacket(&packet, 1000)); });
    FaceUnit(faces, 1501, 1, 10240, &result);
    Board::Clock::Advance(1001 * 1000);
    std::string log = CaptureLog([&] {
        std::vector<uint8_t> out(10240);
        int length = 10240;
        EXPECT_EQ(-1, faces.GetFrameFacePacketBuffer(out.data(), &length, 1000, 1));
    });
    EXPECT_TRUE(Has(log, "release face more than 1s ago")) << log;

    // Refused input.
    FrameFacePacket empty{0, &box};
    CaptureLog([&] {
        EXPECT_EQ(-1, faces.OnFrameFacePacket(nullptr, 0));
        EXPECT_EQ(-1, faces.OnFrameFacePacket(&empty, 0));
        FrameFacePacket noFaces{3, nullptr};
        EXPECT_EQ(-1, faces.OnFrameFacePacket(&noFaces, 0));
    });
}

}  // namespace

// Relay packet framing, encoder failures, the decode entry and the
// work-log packet scanner. The fields of every builder are read by an
// independent decoder in test_builder_packets.py.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using CloudTest::Hex;
using CloudTest::PacketLengths;

std::vector<uint8_t> Encode(const RelayMessage& message, int capacity = 256) {
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int length = capacity;
    if (!SerializeProtobuf(&message, out.data(), &length)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

TEST(RelayFraming, PingAndPongOnTheWire) {
    RelayMessage ping{};
    ping.type = RELAY_MSG_PING;
    ping.has_ping = true;
    std::vector<uint8_t> p = Encode(ping);
    EXPECT_EQ("00 00 00 06 08 05 32 02 08 00", Hex(p.data(), p.size()));

    RelayMessage pong{};
    pong.type = RELAY_MSG_PONG;
    pong.has_pong = true;
    p = Encode(pong);
    EXPECT_EQ("00 00 00 06 08 06 3a 02 08 00", Hex(p.data(), p.size()));
}

TEST(RelayFraming, OptionalTextPresentButEmptyIsWrittenAbsentIsNot) {
    struct Row {
        const char* message;
        const char* deviceid;
        const char* body;
    };
    const Row rows[] = {
        {nullptr, nullptr, "08 0a 5a 02 08 0e"},
        {"", nullptr, "08 0a 5a 04 08 0e 12 00"},
        {"", "", "08 0a 5a 06 08 0e 12 00 1a 00"},
        {"ab", nullptr, "08 0a 5a 06 08 0e 12 02 61 62"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.body);
        RelayMessage m{};
        m.type = RELAY_MSG_IPCAM_CMD;
        m.has_ipcam_cmd = true;
        m.ipcam_cmd.type = 14;
        m.ipcam_cmd.message = const_cast<char*>(r.message);
        m.ipcam_cmd.deviceid = const_cast<char*>(r.deviceid);
        std::vector<uint8_t> p = Encode(m);
        ASSERT_GE(p.size(), 4u);
        EXPECT_EQ(r.body, Hex(p.data() + 4, p.size() - 4));
    }
}

// Each builder with a fixed input, at a given capacity: (result, length).
struct BuilderCase {
    const char* name;
    int failure;  // the builder's failure result
    std::function<int(uint8_t*, int*)> build;
};

std::vector<BuilderCase> BuilderCases() {
    static const uint8_t frame[100] = {1, 2, 3};
    static MsgInfo info = [] {
        MsgInfo i{};
        i.type = 3;
        return i;
    }();
    static StreamVideoConfig video = [] {
        StreamVideoConfig v{};
        v.paramLen = 24;
        v.codec = 0x32363420;
        return v;
    }();
    static StreamAudioConfig audio = [] {
        StreamAudioConfig a{};
        a.configLen = 2;
        a.codec = 0x61616320;
        return a;
    }();
    static RawFileInfo file = [] {
        RawFileInfo f{};
        std::snprintf(f.span, sizeof(f.span), "60000");
        return f;
    }();
    static RawUploadResult upload{};
    return {
        {"SetMediaPackageCmd", -1,
         [](uint8_t* o, int* n) {
             return SetMediaPackageCmd(frame, 100, o, n, 2, 0, 1, 33, 1000, 7, "", 1700000000000,
                                       nullptr, 1);
         }},
        {"ConstructAVCfgProtobuf", 0,
         [](uint8_t* o, int* n) {
             return ConstructAVCfgProtobuf(&audio, &video, 1000, 1700000000000, 0, true, o, n);
         }},
        {"SerializeProtobuf(info)", 0,
         [](uint8_t* o, int* n) { return SerializeProtobuf(8, &info, o, n); }},
        {"SerializeProtobuf(file)", -1,
         [](uint8_t* o, int* n) { return SerializeProtobuf(&file, nullptr, 0, 0, o, n); }},
        {"GetMessageCmdProtobuf", 0,
         [](uint8_t* o, int* n) {
             return GetMessageCmdProtobuf(11, 2, {{"res", "ok"}}, o, n);
         }},
        {"SerializeXmppMsg", 0,
         [](uint8_t* o, int* n) {
             return SerializeXmppMsg(true, "{}", "peer", 3, true, "", 1, o, n);
         }},
        {"SerializeStorageInfoCmd", -1,
         [](uint8_t* o, int* n) { return SerializeStorageInfoCmd(true, true, o, n); }},
        {"SerializeStorageIndex", -1,
         [](uint8_t* o, int* n) { return SerializeStorageIndex(&upload, &file, 0, o, n); }},
        {"SerializeRelayTokenQuery", -1,
         [](uint8_t* o, int* n) { return SerializeRelayTokenQuery(o, n); }},
        {"SerializeTimeZoneCmd", -1,
         [](uint8_t* o, int* n) { return SerializeTimeZoneCmd("UTC", o, n); }},
        {"SerializeThirdEventAuth", 0,
         [](uint8_t* o, int* n) { return SerializeThirdEventAuth("auth", "", o, n); }},
        {"SerializeRejectPlaybackCmd", -1,
         [](uint8_t* o, int* n) { return SerializeRejectPlaybackCmd("viewer", o, n); }},
    };
}

TEST(RelayEncoder, ABufferOneByteShortFailsWithoutAPacket) {
    for (const BuilderCase& c : BuilderCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(1024, 0xEE);
        int length = 1024;
        int ok = c.build(out.data(), &length);
        ASSERT_NE(c.failure, ok);
        ASSERT_GT(length, 4);
        EXPECT_FALSE(PacketLengths(out.data(), static_cast<size_t>(length)).empty());

        int exact = length;
        std::vector<uint8_t> fits(static_cast<size_t>(exact), 0xEE);
        EXPECT_NE(c.failure, c.build(fits.data(), &exact));
        EXPECT_EQ(length, exact);
        EXPECT_TRUE(std::equal(fits.begin(), fits.end(), out.begin()))
            << "same bytes at any capacity";

        std::vector<uint8_t> shortBuf(static_cast<size_t>(length - 1), 0xEE);
        int shortLength = length - 1;
        std::string log =
            CaptureLog([&] { EXPECT_EQ(c.failure, c.build(shortBuf.data(), &shortLength)); });
        EXPECT_EQ(0, shortLength);
        EXPECT_TRUE(Has(log, "Encoding failed: ")) << log;
        // Two packets back to back: the first may be in the buffer, unreported.
        if (std::string(c.name) != "ConstructAVCfgProtobuf") {
            EXPECT_EQ("ee ee ee ee", Hex(shortBuf.data(), 4)) << "no length word written";
        }
    }
}

TEST(RelayEncoder, AMissingRequiredTextFailsTheEncoding) {
    uint8_t out[256];
    int length = sizeof(out);
    std::string log = CaptureLog([&] {
        EXPECT_EQ(
            0, SerializeXmppMsg(true, "{}", nullptr, 1, false, "cam", kXmppKindP2P, out, &length));
    });
    EXPECT_EQ(0, length);
    EXPECT_TRUE(Has(log, "SerializeXmppMsg]Encoding failed: missing required field")) << log;

    RelayMessage m{};
    m.type = RELAY_MSG_P2P_MSG;
    m.has_p2p_msg = true;
    m.p2p_msg.to = const_cast<char*>("viewer");
    m.p2p_msg.from = const_cast<char*>("cam");
    length = sizeof(out);
    EXPECT_EQ(0, SerializeProtobuf(&m, out, &length)) << "message missing";
    m.p2p_msg.message = const_cast<char*>("");
    length = sizeof(out);
    EXPECT_EQ(1, SerializeProtobuf(&m, out, &length)) << "an empty text is present";

    // Bad arguments are refused the same way, without a crash.
    length = sizeof(out);
    EXPECT_EQ(0, SerializeXmppMsg(true, nullptr, "p", 1, false, "c", 1, out, &length));
    length = 0;
    EXPECT_EQ(0, SerializeXmppMsg(true, "{}", "p", 1, false, "c", 1, out, &length));
    length = 3;
    EXPECT_EQ(0, SerializeProtobuf(&m, out, &length));
    EXPECT_EQ(
        -1, SetMediaPackageCmd(nullptr, 0, nullptr, &length, 1, 0, 0, 0, 0, 0, "", 0, nullptr, 0));
    EXPECT_EQ(-1, SerializeStorageIndex(nullptr, nullptr, 0, out, &length));
    RawFileInfo file{};
    RawUploadResult upload{};
    length = sizeof(out);
    EXPECT_EQ(-1, SerializeStorageIndex(&upload, &file, 2, out, &length));
}

std::vector<uint8_t> MediaPacket(size_t dataSize) {
    std::vector<uint8_t> data(dataSize + 1, 0x5A);  // never a null pointer: empty data is present
    std::vector<uint8_t> out(dataSize + 64);
    int length = static_cast<int>(out.size());
    EXPECT_EQ(0, SetMediaPackageCmd(data.data(), static_cast<int>(dataSize), out.data(), &length, 2,
                                    0, 1, 33, 10, 11, "", 1700000000000, nullptr, 1));
    out.resize(static_cast<size_t>(length));
    return out;
}

TEST(RelayDecoder, BulkDataGoesIntoTheFrameBufferOrFailsTheWholePacket) {
    std::vector<uint8_t> frame(kDefaultMaxFrameLen);
    struct Row {
        size_t dataSize;
        bool ok;
    };
    for (Row r : {Row{0, true}, Row{1000, true}, Row{kDefaultMaxFrameLen, true},
                  Row{kDefaultMaxFrameLen + 1, false}}) {
        SCOPED_TRACE(r.dataSize);
        std::vector<uint8_t> packet = MediaPacket(r.dataSize);
        RelayFrameBuffer buffer{frame.data(), static_cast<uint32_t>(frame.size()), 999};
        RelayMessage m;
        size_t consumed = 0;
        int result = 0;
        std::string log = CaptureLog([&] {
            result = DecodeRelayPacket(packet.data(), packet.size(), &m, &buffer, &consumed);
        });
        if (!r.ok) {
            EXPECT_EQ(kRelayPacketBad, result);
            EXPECT_TRUE(Has(log, "Decoding failed: bulk data larger than the frame buffer")) << log;
            EXPECT_FALSE(m.has_media_package);
            continue;
        }
        ASSERT_EQ(kRelayPacketOk, result) << log;
        EXPECT_EQ(packet.size(), consumed);
        EXPECT_EQ(RELAY_MSG_MEDIA_PACKAGE, m.type);
        EXPECT_EQ(r.dataSize, m.media_package.size);
        EXPECT_EQ(r.dataSize, buffer.length);
        if (r.dataSize) {
            EXPECT_EQ(0x5A, frame[r.dataSize - 1]);
        }
        EXPECT_EQ(1700000000000u, m.media_package.ipcamtime);
        ASSERT_NE(nullptr, m.media_package.audiotalkid);
        EXPECT_STREQ("", m.media_package.audiotalkid);
        ReleaseRelayMessage(&m);
    }

    // Without a frame buffer the bulk bytes are skipped.
    std::vector<uint8_t> packet = MediaPacket(5000);
    RelayMessage m;
    ASSERT_EQ(kRelayPacketOk,
              DecodeRelayPacket(packet.data(), packet.size(), &m, nullptr, nullptr));
    EXPECT_EQ(5000u, m.media_package.size);
    ReleaseRelayMessage(&m);
}

TEST(RelayDecoder, BadOrPartialInputIsAClearErrorAndUnknownTagsAreSkipped) {
    // server command: client_count 1, type 33, content "{}"; then unknown
    // tags 99 (varint) and 100 (bytes).
    const std::vector<uint8_t> body = {0x08, 0x07, 0x42, 0x08, 0x08, 0x01, 0x10, 0x21, 0x32, 0x02,
                                       0x7b, 0x7d, 0x98, 0x06, 0x05, 0xa2, 0x06, 0x02, 0xff, 0xff};
    RelayMessage m;
    ASSERT_TRUE(DecodeRelayMessage(body.data(), body.size(), &m, nullptr));
    EXPECT_EQ(7u, m.type);
    ASSERT_TRUE(m.has_server_cmd);
    EXPECT_EQ(33u, m.server_cmd.type);
    EXPECT_STREQ("{}", m.server_cmd.content);
    ReleaseRelayMessage(&m);
    EXPECT_EQ(nullptr, m.server_cmd.content);

    std::vector<uint8_t> packet(4);
    WriteRelayLength(packet.data(), static_cast<uint32_t>(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
    struct Row {
        std::vector<uint8_t> data;
        int result;
    };
    std::vector<uint8_t> cut(packet.begin(), packet.end() - 1);
    std::vector<uint8_t> liar = packet;
    WriteRelayLength(liar.data(), 0xFFFFFFF0u);
    const Row rows[] = {
        {{}, kRelayPacketShort},
        {{0, 0, 0}, kRelayPacketShort},
        {cut, kRelayPacketShort},
        {liar, kRelayPacketShort},
        {{0, 0, 0, 0}, kRelayPacketBad},                          // no type
        {{0, 0, 0, 2, 0x08, 0xff}, kRelayPacketBad},              // truncated varint
        {{0, 0, 0, 2, 0x0a, 0x00}, kRelayPacketBad},              // type with a wrong wire type
        {{0, 0, 0, 4, 0x08, 0x07, 0x42, 0x05}, kRelayPacketBad},  // body longer than the packet
        {{0, 0, 0, 4, 0x08, 0x07, 0x42, 0x00},
         kRelayPacketBad},  // server command without client_count
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.data.data(), r.data.size()));
        RelayMessage d;
        std::string log = CaptureLog([&] {
            EXPECT_EQ(r.result,
                      DecodeRelayPacket(r.data.data(), r.data.size(), &d, nullptr, nullptr));
        });
        if (r.result == kRelayPacketBad) {
            EXPECT_TRUE(Has(log, "Decoding failed: ")) << log;
        }
        if (r.result == kRelayPacketOk) ReleaseRelayMessage(&d);
    }
    // A failure after texts were allocated leaves nothing behind (LeakSanitizer).
    std::vector<uint8_t> late = {0x08, 0x07, 0x42, 0x06, 0x32, 0x02, 0x7b, 0x7d, 0x10, 0xff};
    EXPECT_FALSE(DecodeRelayMessage(late.data(), late.size(), &m, nullptr));
    EXPECT_EQ(nullptr, m.server_cmd.content);
}

class WorkLogScan : public ::testing::Test {
   protected:
    void SetUp() override {
        ConfigData::Instance()->SetConfig(kCfgDeviceId, "DEV0001");
        ConfigData::Instance()->SetConfig(kCfgModuleId, "");
    }
};

TEST_F(WorkLogScan, BadItemsAreSkippedWithTheirLineAndGoodOnesKept) {
    const std::string good =
        "DEV00011700000000000001,1700000000000@srel,12|talk,2024-03-01_08:15:42|act,1|src,v";
    struct Row {
        std::string text;
        size_t packets;
        const char* line;
    };
    const Row rows[] = {
        {good, 1, nullptr},
        {good + ";", 1, nullptr},
        {good + ";" + good, 2, nullptr},
        {good + ";abc1700000000000@srel,12|talk,t|a,b", 1,
         "premsg format exception abc1700000000000!"},
        {"no at sign;" + good, 1, "ignore no at sign!"},
        {"r,1@;" + good, 1, "ignore r,1@!"},
        {",1@srel,12|talk,t", 0, "premsg format exception ,1!"},
        {"r,@srel,12|talk,t", 0, "premsg format exception r,!"},
        {"r,12x@srel,12|talk,t", 0, "premsg format exception r,12x!"},
        {"r,1@srel,17|talk,t", 0, "invalid action type 17"},
        {"r,1@srel,6|talk,t", 0, "invalid action type 6"},
        {"r,1@srel,7|talk,t", 1, nullptr},
        {"r,1@srel,16|talk,t|", 1, nullptr},
        {"r,1@srel,12", 0, "no key value items"},
        {"r,1@srel,12|", 0, "no key value items but has |"},
        {"r,1@srel|talk,t", 0, "key_val format exception srel|talk,t!"},
        {"r,1@srel,12|talk", 0, "key_val format exception talk!"},
        {"r,1@srel,12|talk,t|,v", 0, "key_val format exception talk,t|,v!"},
        {"r,1@srel,12|talk,t|k,", 0, "key_val format exception talk,t|k,!"},
        {"r,1@srel,12|talk,t|" + std::string(250, 'x'), 0, "log too long!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<uint8_t> out(4096);
        int length = static_cast<int>(out.size());
        std::string log =
            CaptureLog([&] { EXPECT_EQ(1, ScanWorkLog(r.text.c_str(), out.data(), &length)); });
        EXPECT_EQ(r.packets, PacketLengths(out.data(), static_cast<size_t>(length)).size());
        if (r.line) {
            EXPECT_TRUE(Has(log, r.line)) << log;
            EXPECT_TRUE(Has(log, "parse item exception!")) << log;
        }
    }
}

TEST_F(WorkLogScan, ItemsThatDoNotFitAreLeftOutWhole) {
    const std::string item = "r,1@srel,12|talk,t|k,v";
    std::vector<uint8_t> out(4096);
    int one = static_cast<int>(out.size());
    ASSERT_EQ(1, ScanWorkLog(item.c_str(), out.data(), &one));
    ASSERT_GT(one, 0);
    int length = one * 2 - 1;
    std::string text = item + ";" + item;
    std::string log =
        CaptureLog([&] { EXPECT_EQ(1, ScanWorkLog(text.c_str(), out.data(), &length)); });
    EXPECT_EQ(one, length);
    EXPECT_TRUE(Has(log, "Encoding failed: ")) << log;
    length = 100;
    EXPECT_EQ(0, ScanWorkLog(nullptr, out.data(), &length));
    EXPECT_EQ(0, length);
}

}  // namespace

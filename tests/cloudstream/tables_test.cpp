// Code tables and conversions, and the small helpers of the cloud library.
#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/ByteHelpers.h"
#include "cloudstream/connection/JsonAccess.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "tests/cloudstream/cloudstream_test_util.h"
#include "tests/support/md5_vectors.h"
#include "tests/support/test_board.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;
using CloudTest::Hex;

TEST(EventTables, EveryRowConvertsBothWays) {
    struct Row {
        int local;
        uint32_t start, stop;
        int partner, server;
        const char* name;
    };
    const Row rows[] = {
        {0, 10000, 10001, 1, 1, "motion"},
        {1, 10002, 10003, 2, 2, "sound"},
        {23, 10004, 10005, 4, 4, "people"},
        {15, 10006, 10007, 73, 13, "pir"},
        {16, 10008, 10009, 73, 16, "ring"},
        {24, 10010, 10011, 36, 36, "payment"},
        {25, 10014, 10015, 37, 37, "offduty"},
        {4, 10016, 10017, 73, 56, "tamper"},
        {29, 10018, 10019, 73, 57, "cry"},
        {2, 10020, 10021, 3, 65535, "face"},
        {31, 10026, 10027, 3, 3, "3rdface"},
        {32, 10028, 10029, 31, 62, "regionhack"},
        {5, 10024, 10025, 73, 65535, "livepreview"},
        {33, 10030, 10031, 73, 64, "fallobject"},
        {102, 10032, 10033, 30, 65535, "licenseplate"},
        {103, 65535, 65535, 60, 65535, "snapshot"},
        {34, 10034, 10035, 32, 67, "motorvehicle"},
        {35, 10036, 10037, 33, 65, "ebike"},
        {107, 65535, 65535, 34, 65535, "transmessage"},
        {36, 10038, 10039, 73, 65535, "callevent"},
        {37, 10040, 10041, 71, 65535, "no_mask"},
        {38, 10042, 10043, 73, 65535, "no_hat"},
        {39, 10044, 10045, 73, 65535, "no_working_clothes"},
        {108, 10054, 10055, 72, 65535, "people_flow"},
        {40, 10056, 10057, 73, 65535, "button"},
        {41, 10058, 10059, 73, 65535, "ai_alarm"},
        {42, 10060, 10061, 73, 65535, "audioplay"},
    };
    EXPECT_EQ(27u, sizeof(rows) / sizeof(rows[0]));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.start, GetEventStartStopCode(r.local, true));
        EXPECT_EQ(r.stop, GetEventStartStopCode(r.local, false));
        EXPECT_EQ(r.partner, ConvertLocalEventToThirdEventType(r.local));
        EXPECT_EQ(r.server, ConvertLocalEventToServerAllEventType(r.local));
        if (r.start != 65535) {
            EXPECT_EQ(r.local, ConvertEventCodeToLocalEvent(r.start));
            EXPECT_EQ(r.local, ConvertEventCodeToLocalEvent(r.stop));
            EXPECT_EQ(r.partner, ConvertEventCodeToThirdEventType(r.start));
        }
        if (r.server != 65535 && r.local != 31) {
            EXPECT_EQ(r.local, ConvertServerAllEventTypeToLocalEvent(r.server));
        }
    }
}

TEST(EventTables, UnknownValuesAndFirstRowWins) {
    struct Row {
        const char* what;
        int got, expected;
    };
    std::string log = CaptureLog([] {});
    const Row rows[] = {
        {"code 10001 (motion stop)", ConvertEventCodeToLocalEvent(10001), 0},
        {"code 10000 (motion start)", ConvertEventCodeToLocalEvent(10000), 0},
        {"code 99", ConvertEventCodeToLocalEvent(99), 50},
        {"code 10012 (a gap in the table)", ConvertEventCodeToLocalEvent(10012), 50},
        {"snapshot start", static_cast<int>(GetEventStartStopCode(103, true)), 65535},
        {"type 77 start", static_cast<int>(GetEventStartStopCode(77, true)), 0},
        {"server 56", ConvertServerAllEventTypeToLocalEvent(56), 4},
        {"server 65535: first row without a server type",
         ConvertServerAllEventTypeToLocalEvent(65535), 2},
        {"server 3: first row of type 3", ConvertServerAllEventTypeToLocalEvent(3), 31},
        {"server 999", ConvertServerAllEventTypeToLocalEvent(999), 1001},
        {"local 77 to server", ConvertLocalEventToServerAllEventType(77), 65535},
        {"local 77 to partner", ConvertLocalEventToThirdEventType(77), 73},
        {"code 12345 to partner", ConvertEventCodeToThirdEventType(12345), 73},
    };
    for (const Row& r : rows) EXPECT_EQ(r.expected, r.got) << r.what;
    log = CaptureLog([] { ConvertServerAllEventTypeToLocalEvent(56); });
    EXPECT_TRUE(Has(log, "remote event:56, local event:4")) << log;

    EXPECT_STREQ("motion", GetThirdEventName(1));
    EXPECT_STREQ("face", GetThirdEventName(3)) << "first row of partner type 3";
    EXPECT_STREQ("pir", GetThirdEventName(73));
    EXPECT_EQ(nullptr, GetThirdEventName(99));
}

TEST(EventTables, OlderCodes) {
    struct Row {
        int local;
        uint32_t start, stop;
    };
    const Row rows[] = {
        {0, 6, 7},    {1, 8, 9},          {2, 116, 117},    {4, 112, 113},      {15, 26, 27},
        {16, 32, 33}, {18, 4002, 4003},   {19, 4004, 4005}, {20, 4006, 4007},   {21, 34, 35},
        {23, 16, 17}, {24, 72, 73},       {25, 74, 0},      {26, 76, 0},        {27, 78, 79},
        {28, 80, 81}, {29, 114, 115},     {30, 118, 119},   {32, 10028, 10029}, {33, 10030, 10031},
        {36, 507, 0}, {42, 10060, 10061}, {3, 0, 0},        {41, 0, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.local);
        EXPECT_EQ(r.start, ConvertLocalEventToPbEvent(r.local, true));
        EXPECT_EQ(r.stop, ConvertLocalEventToPbEvent(r.local, false));
    }
}

TEST(CodecTags, WordsSpellTheTagMostSignificantFirst) {
    struct Row {
        int codec;
        uint32_t word;
        const char* tag;
    };
    const Row rows[] = {{1, 842413088u, "264 "}, {4, 1633772320u, "aac "},
                        {5, 926037536u, "726 "}, {6, 925970785u, "711a"},
                        {7, 925970805u, "711u"}, {8, 1751479907u, "hevc"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        EXPECT_EQ(r.word, EncodeFormatToMV2(r.codec));
        EXPECT_EQ(r.codec, DecodeFormat(r.word));
        char spelled[5] = {static_cast<char>(r.word >> 24), static_cast<char>(r.word >> 16),
                           static_cast<char>(r.word >> 8), static_cast<char>(r.word), 0};
        EXPECT_STREQ(r.tag, spelled);
    }
    for (int codec : {0, 2, 3, 9}) {
        std::string log = CaptureLog([&] { EXPECT_EQ(0u, EncodeFormatToMV2(codec)); });
        EXPECT_TRUE(Has(log, "invalid encode format:" + std::to_string(codec) + ".")) << log;
    }
    std::string log = CaptureLog([] { EXPECT_EQ(0, DecodeFormat(0x20343632)); });
    EXPECT_TRUE(Has(log, "invalid encode format:540292658.")) << log;
}

TEST(StreamNames, ByConnectionType) {
    const char* names[] = {"720p", "qvga", "720p_sdup", "sd_playback", "log", "mp4", "file_sdup"};
    for (int type = -1; type <= 7; ++type) {
        SCOPED_TRACE(type);
        bool main = true;
        const char* name = GetChannelName(type, &main);
        if (type < 0 || type > 6) {
            EXPECT_EQ(nullptr, name);
        } else {
            EXPECT_STREQ(names[type], name);
        }
        EXPECT_EQ(type == 0 || type == 2, main);
    }
    EXPECT_STREQ("log", GetChannelName(4, nullptr));
}

// The store's maximum frame length; another store keeps its own.
TEST(StreamHelpers, MaximumFrameLength) {
    RelayIpMgr cache;
    ConfigData config(cache, nullptr);
    ConfigData other(cache, nullptr);
    EXPECT_EQ(327680, config.MaxFrameLen());
    struct Row {
        int value;
        int after;
        const char* line;  // null: silent
    };
    const Row rows[] = {{819200, 819200, "set max frame len:819200"},
                        {1, 1, "set max frame len:1"},
                        {819201, 1, "invalid max_len:819201"},
                        {-5, 1, "invalid max_len:-5"},
                        {0, 1, nullptr},
                        {327680, 327680, "set max frame len:327680"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        std::string log = CaptureLog([&] { config.SetMaxFrameLen(r.value); });
        EXPECT_EQ(r.after, config.MaxFrameLen());
        if (r.line) {
            EXPECT_TRUE(Has(log, r.line)) << log;
        } else {
            EXPECT_EQ("", log);
        }
    }
    CaptureLog([&] { config.SetMaxFrameLen(4096); });
    EXPECT_EQ(327680, other.MaxFrameLen());
}

TEST(StreamHelpers, CloudIniReaderCutsHostNamesAtTheirDomain) {
    struct Row {
        const char* content;
        const char* key;
        int found;
        const char* value;
    };
    const Row rows[] = {
        {"relay_server_domain_name=relay.pelux-sim.com\n", "relay_server_domain_name", 1,
         "relay.pelux-sim.com"},
        {"a=1\nrelay_server_domain_name =   relay.example.cn/x\n", "relay_server_domain_name", 1,
         "relay.example.cn"},
        {"k=abc.com.cn.net\n", "k", 1, "abc.com.cn"},  // "cn" wins even after a "com"
        {"k=comcn\n", "k", 1, "comcn"},
        {"k=plain-value\n", "k", 1, "plain-value\n"},  // neither: the line end stays
        {"k value without equals\nk=second.com\n", "k", 1, "second.com"},
        {"other=1\n", "k", 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content);
        TestSupport::WriteBoardFile("/etc/conf/cloud_test.ini", r.content);
        char value[kCloudIniValueSize] = "junk";
        std::string log = CaptureLog([&] {
            EXPECT_EQ(r.found, ParseCloudIniFile("/etc/conf/cloud_test.ini", r.key, value));
        });
        EXPECT_STREQ(r.value, value);
        if (r.found) {
            EXPECT_TRUE(Has(log, std::string("read inifile, ") + r.key + " = ")) << log;
        }
    }
    char value[kCloudIniValueSize];
    std::string log =
        CaptureLog([&] { EXPECT_EQ(0, ParseCloudIniFile("/etc/conf/none.ini", "k", value)); });
    EXPECT_TRUE(Has(log, "can not open cloud ini file:/etc/conf/none.ini.")) << log;
}

TEST(StreamHelpers, TimeTextInLocalTime) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ("", FormatTimeMs(1458214674000LL));
    EXPECT_EQ("2016-03-17 11:37:54", FormatTimeMs(1458214674001LL));
    EXPECT_EQ("2024-03-01 08:15:42", FormatTimeMs(1709280942999LL));
    EXPECT_EQ("", FormatTimeMs(0));
    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    EXPECT_EQ("2024-03-01 09:15:42", FormatTimeMs(1709280942999LL));
    if (old) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(StreamHelpers, Md5OfTheReferenceVectors) {
    for (const auto& v : TestVectors::kMd5Rfc1321) {
        char out[33];
        Md5HexString(v.text, out);
        EXPECT_STREQ(v.hex, out) << v.text;
    }
}

void CountingWorker(cg_thread*, void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); }

TEST(StreamHelpers, WorkerThreadsRunAndAreJoined) {
    std::atomic<int> runs{0};
    cg_thread* a = rtsp_thread_create(CountingWorker, &runs, "worker_a", 0);
    cg_thread* b = rtsp_thread_create(CountingWorker, &runs, "worker_b", 65536);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    rtsp_thread_destroy(a);
    rtsp_thread_destroy(b);
    EXPECT_EQ(2, runs.load());
    EXPECT_EQ(nullptr, rtsp_thread_create(nullptr, &runs, "none", 0));
    rtsp_thread_destroy(nullptr);
}

TEST(ByteHelpers, AppendsStopAtTheCapacity) {
    uint8_t buf[10];
    std::memset(buf, 0xEE, sizeof(buf));
    size_t at = 0;
    EXPECT_TRUE(AppendUint32BE(buf, 8, &at, 0x01020304));
    EXPECT_TRUE(AppendToBuffer(buf, 8, &at, "ab", 2));
    EXPECT_FALSE(AppendUint32BE(buf, 8, &at, 0x05060708)) << "4 bytes into 2 left";
    EXPECT_FALSE(AppendToBuffer(buf, 8, &at, "xyz", 3));
    EXPECT_EQ(6u, at);
    EXPECT_TRUE(AppendToBuffer(buf, 8, &at, "yz", 2));
    EXPECT_FALSE(AppendToBuffer(buf, 8, &at, "!", 1));
    EXPECT_TRUE(AppendToBuffer(buf, 8, &at, nullptr, 0));
    EXPECT_EQ(8u, at);
    EXPECT_EQ("01 02 03 04 61 62 79 7a ee ee", Hex(buf, sizeof(buf)));
    size_t beyond = 9;
    EXPECT_FALSE(AppendToBuffer(buf, 8, &beyond, "", 0));
    EXPECT_FALSE(AppendToBuffer(nullptr, 8, &at, "a", 1));
}

TEST(ByteHelpers, PathsPairsAndTimes) {
    struct Row {
        const char* path;
        const char* name;
    };
    for (Row r : {Row{"/mnt/sd/a.mp4", "a.mp4"}, Row{"a.mp4", nullptr}, Row{"/mnt/sd/", nullptr},
                  Row{"/x", "x"}, Row{nullptr, nullptr}}) {
        const char* got = GetFileNameFromPath(r.path);
        if (r.name) {
            EXPECT_STREQ(r.name, got);
        } else {
            EXPECT_EQ(nullptr, got) << (r.path ? r.path : "null");
        }
    }

    KeyValue pairs[2];
    int count = 0;
    AddKeyValue(pairs, &count, "k1", "v1");
    AddKeyValue(pairs, &count, "k2", "v2");
    EXPECT_EQ(2, count);
    EXPECT_STREQ("k2", pairs[1].key);
    EXPECT_STREQ("v1", pairs[0].value);

    Board::Clock::ManualScope clock(1000000000LL, 1700000000123LL * 1000);
    EXPECT_FALSE(IsTimeInFuture(0));
    EXPECT_FALSE(IsTimeInFuture(1000000));
    EXPECT_TRUE(IsTimeInFuture(1000001));
    EXPECT_EQ(100 + 1700000000123LL % 50, TimeRandomInRange(100, 150));
    EXPECT_EQ(7, TimeRandomInRange(7, 7)) << "an empty range gives its low end";
    EXPECT_EQ(7, TimeRandomInRange(7, 3));
}

TEST(ByteHelpers, EventThumbnailPacket) {
    const uint8_t picture[] = {0xFF, 0xD8, 0xFF};
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(1,
              ConstructEventThumbnail(-5953, 0x0102030405060708LL, picture, 3, &packet, &length));
    ASSERT_EQ(23u, length);
    EXPECT_EQ("00 00 00 68 ff ff e8 bf 01 02 03 04 05 06 07 08 00 00 00 03 ff d8 ff",
              Hex(packet, length));
    cg_free(packet);
    ASSERT_EQ(1, ConstructEventThumbnail(7, 1700000000000LL, nullptr, 100, &packet, &length));
    EXPECT_EQ(20u, length);
    EXPECT_EQ("00 00 00 00", Hex(packet + 16, 4)) << "no picture, length 0";
    cg_free(packet);
}

TEST(JsonAccess, MembersAsNumbersWithTheLibraryDefault) {
    Json::Value v(Json::objectValue);
    v["n"] = 42;
    v["t"] = "17";
    v["big"] = Json::Int64(1700000000000LL);
    v["bigt"] = "1700000000001";
    v["o"] = Json::Value(Json::objectValue);
    EXPECT_EQ(42, BrookStream::GetJsonInt(v, "n"));
    EXPECT_EQ(17, BrookStream::GetJsonInt(v, "t"));
    EXPECT_EQ(-1, BrookStream::GetJsonInt(v, "missing"));
    EXPECT_EQ(-1, BrookStream::GetJsonInt(v, "o"));
    EXPECT_EQ(-1, BrookStream::GetJsonInt(Json::Value("x"), "n"));
    EXPECT_EQ(1700000000000LL, BrookStream::GetJsonInt64(v, "big"));
    EXPECT_EQ(1700000000001LL, BrookStream::GetJsonInt64(v, "bigt"));
    EXPECT_EQ(-1, BrookStream::GetJsonInt64(v, "missing"));
    Json::Value small(Json::objectValue);
    small["a"] = 1;
    small["b"] = "x";
    EXPECT_EQ("{\"a\":1,\"b\":\"x\"}", BrookStream::JsonToString(small));
    EXPECT_EQ("mixed case 1", StringToLower("MiXeD CASE 1"));
    EXPECT_EQ("-1700000000000", IntToString(-1700000000000LL));
}

}  // namespace

// The camera core's flat interface: what cc_api_init checks, stores and
// clamps, the CA file it hands to the HTTP client, the device description,
// the frame copy and its road (cloud session, then the recording decision),
// the forwarders of the application table and the core's clock.
//
// The core's own table, the bridge and the SD-card control are the test's
// recording tables, handed to the Cores the cases make as the application
// table's links.
#include "sdk/api/cc_api.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/Registration.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/setup/Register.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_time_source.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

// What the core's tables were asked, in order.
std::mutex g_storyMutex;
std::vector<std::string> g_story;
int g_initResult = 0;
// The running case's cloud session, which the recording decision below reads.
TestSupport::CRecordingCloudSession* g_caseCloud = nullptr;
int g_suspendResult = 0;

int Told(const std::string& what, int result = 0) {
    std::lock_guard<std::mutex> lock(g_storyMutex);
    g_story.push_back(what);
    return result;
}

std::vector<std::string> Story() {
    std::lock_guard<std::mutex> lock(g_storyMutex);
    return g_story;
}

void ClearStory() {
    std::lock_guard<std::mutex> lock(g_storyMutex);
    g_story.clear();
}

// --- recording tables in place of the core's table, the bridge and the SD card ---

const OrvikCoreOps* StoryCore() {
    static const OrvikCoreOps ops = {
        [] { return Told("core Init", g_initResult); },
        [] { return Told("core Uninit", 7); },
        [] { return Told("core Start"); },
        [] { return Told("core Stop"); },
        [] { return Told("core Reset", 1); },
        [] { return Told("core ReapplyProfile"); },
        [](int, const void*, int) { return Told("core ExternalMessageHandle"); },
        [](int mode) { return Told("core StartRegister " + std::to_string(mode), 5); },
        [](cc_direct_register_info info) {
            return Told(std::string("core DirectRegister ") + info.user + "/" + info.locale, 6);
        },
        [](const char* text) { return Told(std::string("core QrcodeDirectRegister ") + text, 0); },
        [] { return Told("core StopRegister", 8); },
        [] { return Told("core DoSleepServer", 1); },
        core_check_local_account,
        [](void*) { return Told("core Suspend", g_suspendResult); },
        [](void*, int value) { return Told("core Restore " + std::to_string(value), 9); },
        [] { return Told("core ResetAllFiles"); },
        [](int, int, int) { return Told("core SDCardEvent"); },
    };
    return &ops;
}

const StreamProcessOps* StoryStream() {
    static const StreamProcessOps ops = {
        [] { return Told("stream Start"); },
        [] { return Told("stream Stop"); },
        [] { return Told("stream StopSendStream"); },
        [] { return Told("stream StartSendStream"); },
        [] { return Told("stream Login", 1); },
        [] { return Told("stream Logout", 1); },
        [] { return Told("stream StartProxy", 1); },
        [](void*) { return Told("stream Suspend"); },
        [](void*, int) { return Told("stream Restore"); },
        [] { return Told("stream GetLiveCount"); },
        [](int* online, int* service) {
            *online = 0;
            *service = 0;
        },
        [] { return Told("stream StopStream", 11); },
        [](int flag) { return Told("stream SetLoginStatus " + std::to_string(flag), 1); },
        [](int value) { return Told("stream SetConnectStatus " + std::to_string(value), 12); },
        [] { return Told("stream DisConnectServer", 13); },
        [] { return Told("stream GetRelayRtt"); },
    };
    return &ops;
}

// The recording decision notes how many frames the cloud session had then.
int StorySDCardRecordData(int channel, const MediaFrameHeader*, int mode) {
    const size_t streamed = g_caseCloud ? g_caseCloud->Frames().size() : 0;
    return Told("SDCardRecordData ch" + std::to_string(channel) + " mode" + std::to_string(mode) +
                " after " + std::to_string(streamed) + " streamed");
}

CCameraApp::Links StoryLinks() {
    CCameraApp::Links links;
    links.core = StoryCore;
    links.stream = StoryStream;
    links.setSDCardEventStatus = [](uint64_t, int, int) { return Told("SetSDCardEventStatus"); };
    links.sdCardStartRecordData = [](int) { return Told("SDCardStartRecordData"); };
    links.sdCardRecordData = StorySDCardRecordData;
    links.sdCardStopRecordData = [] { return Told("SDCardStopRecordData"); };
    links.isSDCardRecording = [] { return Told("IsSDCardRecording"); };
    links.unplugSDcard = [] { return Told("UnplugSDcard"); };
    links.writeSDCardStream = [](int, const MediaFrameHeader*) { return Told("WriteSDCardStream"); };
    return links;
}


using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::ProductTableDouble;

constexpr int kInvalid = static_cast<int>(0xCC008802u);
constexpr int kEmptyPath = static_cast<int>(0xCC008803u);

class CcApiTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        TestSupport::WriteBoardFile("/etc/conf/ca.pem", "inside\n");
        ClearStory();
        cloud.Reset();
        g_caseCloud = &cloud.Lib();
        g_initResult = 0;
        g_suspendResult = 0;
    }
    // The product's Core over the case's cloud session, its application
    // table reaching the recording tables.
    Core::Links CaseCoreLinks() const {
        Core::Links links = Core::ProductLinks();
        links.cloud = cloud.Face();
        links.app = StoryLinks();
        return links;
    }
    // Each case starts without the flat face's Core.
    void TearDown() override {
        CoreDrop();
        g_caseCloud = nullptr;
    }

    // A record that passes every check; the CA file lies in the folder.
    cc_init_param Param() {
        cc_init_param p{};
        p.config_path = "/etc/conf";
        p.ca_file_path = "/etc/conf/ca.pem";
        p.buffer_size = 1 << 20;
        p.max_frame_len = 400000;
        p.record_time = 30;
        p.memory_size = 0;
        p.max_buffer_duration = 20;
        return p;
    }

    // Init over the flat face's Core made first with the case's cloud
    // session: init keeps it, uninit drops it.
    int Init(cc_init_param p) {
        CoreMake(CaseCoreLinks());
        int ret = 0;
        lastLog = LogOf([&] { ret = cc_api_init(&p); });
        lastParam = p;
        return ret;
    }

    size_t InitCalls() {
        size_t n = 0;
        for (const std::string& s : Story()) n += s == "core Init";
        return n;
    }

    std::string lastLog;
    cc_init_param lastParam{};
};

TEST_F(CcApiTest, InitRefusesMissingPathsAndSizesBeforeTheCoreIsInitialised) {
    struct Row {
        const char* name;
        std::function<void(cc_init_param&)> change;
        int expected;
        const char* logged;
    };
    const std::vector<Row> rows = {
        {"empty config dir", [](cc_init_param& p) { p.config_path = ""; }, kEmptyPath, "NormalizedErrCode: ret = cc008803"},
        {"no config dir", [](cc_init_param& p) { p.config_path = nullptr; }, kEmptyPath, "NormalizedErrCode"},
        {"empty CA", [](cc_init_param& p) { p.ca_file_path = ""; }, kEmptyPath,
         "please check you ca config file, NormalizedErrCode: ret = cc008803"},
        {"buffer size 0", [](cc_init_param& p) { p.buffer_size = 0; }, kInvalid, "NormalizedErrCode: ret = cc008802"},
        {"frame length 0", [](cc_init_param& p) { p.max_frame_len = 0; }, kInvalid, "NormalizedErrCode: ret = cc008802"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearStory();
        cc_init_param p = Param();
        row.change(p);
        EXPECT_EQ(row.expected, Init(p));
        EXPECT_EQ(0u, InitCalls());
        EXPECT_NE(std::string::npos, lastLog.find(row.logged)) << lastLog;
    }
    int ret = 0;
    CoreMake(CaseCoreLinks());
    std::string log = LogOf([&] { ret = cc_api_init(nullptr); });
    EXPECT_EQ(kInvalid, ret);
    EXPECT_EQ(0u, InitCalls());

    // A good record reaches Init once, after the thread key was made; Init's
    // failure is the result and is logged.
    cloud.Reset();
    g_initResult = -7;
    EXPECT_EQ(-7, Init(Param()));
    EXPECT_EQ(1u, InitCalls());
    EXPECT_NE(std::string::npos, lastLog.find("NormalizedErrCode: ret = fffffff9")) << lastLog;
    EXPECT_EQ(1u, cloud.Lib().CallsOf("base_thread_key_create").size());
    g_initResult = 0;
    EXPECT_EQ(0, Init(Param()));
    EXPECT_NE(std::string::npos, lastLog.find("###########init sdk, version :2.1.4200.a3f139e")) << lastLog;
}

TEST_F(CcApiTest, InitClampsTheLimitsItStores) {
    struct Row {
        int recordTime, memory, duration;
        int expectRecordTime, expectMemory, expectDuration;
    };
    const std::vector<Row> rows = {
        {15, 4194304, 3, 20, 4194304, 10},   {120, 4194305, 10, 20, 4194305, 10},
        {16, 0, 11, 16, 4194305, 11},         {119, 8 << 20, 9, 119, 8 << 20, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.recordTime);
        cc_init_param p = Param();
        p.record_time = row.recordTime;
        p.memory_size = row.memory;
        p.max_buffer_duration = row.duration;
        ASSERT_EQ(0, Init(p));
        EXPECT_EQ(row.expectRecordTime, lastParam.record_time);  // written back
        EXPECT_EQ(row.expectRecordTime, info_get_default_record_duration());
        EXPECT_EQ(row.expectMemory, info_get_raw_data_space());  // small values leave the last one
        EXPECT_EQ(row.expectDuration, info_get_max_buffer_duration());
    }
    cc_init_param p = Param();
    p.max_frame_len = 500001;
    p.osd_path = "/opt/osd";
    p.running_config_path = "/tmp/raw";
    p.resolutions = 0x6;
    ASSERT_EQ(0, Init(p));
    EXPECT_EQ(500001, info_get_max_frame_len());
    EXPECT_STREQ("/opt/osd", info_get_resource_path());
    EXPECT_STREQ("/tmp/raw", info_get_raw_data_folder());
    EXPECT_EQ(1, info_check_osd_ability(0x4));
    EXPECT_EQ(1 << 20, info_get_buffer_size());
}

// The line limit is seen where it acts: the log file is full after that
// many lines (counted between two "full" moments of the logger). 0 keeps
// the logger's own limit, 6000 after it opens the core log.
std::atomic<int> g_logFull{0};
void CountFull() { ++g_logFull; }

int LinesPerFile() {
    sdk_log_set_level(1);
    g_logFull = 0;
    sdk_log_set_full_callback(CountFull);
    int guard = 0;
    while (g_logFull.load() == 0 && ++guard < 30000) SDK_LOG(3, "filler\n");
    int lines = 0;
    while (g_logFull.load() == 1 && lines < 30000) {
        SDK_LOG(3, "filler\n");
        ++lines;
    }
    sdk_log_set_full_callback(nullptr);
    return lines;
}

TEST_F(CcApiTest, InitClampsTheLogLineLimit) {
    TestSupport::WriteBoardFile("/var/corelog/.keep", "");
    CoreMake(CaseCoreLinks());
    struct Row {
        int given, expected;
    };
    for (const Row& row : std::vector<Row>{{0, 6000}, {500, 1000}, {20000, 10000}, {4000, 4000}}) {
        SCOPED_TRACE(row.given);
        cc_init_param p = Param();
        p.log_path = "/var/corelog";
        p.max_log_lines = row.given;
        ASSERT_EQ(0, cc_api_init(&p));
        EXPECT_EQ(row.expected, LinesPerFile());
    }
    EXPECT_EQ(0, access(Board::Path("/var/corelog/camerasdk.log").c_str(), F_OK));
    sdk_log_init(nullptr, nullptr);
}

TEST_F(CcApiTest, CaFileOutsideTheFolderIsCopiedWholeAndBecomesTheHttpDefault) {
    TestSupport::WriteBoardFile("/opt/certs/ca.pem", "first bundle\n");
    cc_init_param p = Param();
    p.ca_file_path = "/opt/certs/ca.pem";
    ASSERT_EQ(0, Init(p));
    EXPECT_EQ("first bundle\n", TestSupport::ReadBoardFile("/etc/conf/cert.ini"));
    EXPECT_NE(std::string::npos, lastLog.find("new_ca_file_path:/etc/conf/cert.ini")) << lastLog;
    EXPECT_STREQ("/etc/conf/cert.ini", info_get_ca_file_path());
    char ca[512] = {};
    ASSERT_NE(nullptr, httpc_get_default_ca_file(ca, sizeof ca));
    EXPECT_STREQ("/etc/conf/cert.ini", ca);

    // Later starts keep a sound copy and make again one that a cut copy,
    // a full flash or a new bundle left different from the source.
    struct Start {
        const char* what;
        const char* copyBefore;  // null: left as the start before left it
        const char* source;
        const char* copyAfter;
    };
    const Start starts[] = {
        {"sound copy", nullptr, "first bundle\n", "first bundle\n"},
        {"empty copy", "", "first bundle\n", "first bundle\n"},
        {"cut copy", "first bu", "first bundle\n", "first bundle\n"},
        {"new bundle", nullptr, "second bundle\n", "second bundle\n"},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        TestSupport::WriteBoardFile("/opt/certs/ca.pem", start.source);
        if (start.copyBefore) TestSupport::WriteBoardFile("/etc/conf/cert.ini", start.copyBefore);
        ASSERT_EQ(0, Init(p));
        EXPECT_EQ(start.copyAfter, TestSupport::ReadBoardFile("/etc/conf/cert.ini"));
        EXPECT_STREQ("/etc/conf/cert.ini", info_get_ca_file_path());
    }

    // A copy that cannot be made whole leaves neither a cut copy nor its
    // temporary file, and the caller's file is used.
    TestSupport::WriteBoardFile("/etc/conf/cert.ini", "");
    ASSERT_EQ(0, ::mkdir(Board::Path("/etc/conf/cert.ini$$$$").c_str(), 0755));
    ASSERT_EQ(0, Init(p));
    EXPECT_STREQ("/opt/certs/ca.pem", info_get_ca_file_path());
    EXPECT_NE(std::string::npos, lastLog.find("copy ca file to /etc/conf/cert.ini failed")) << lastLog;
    ASSERT_EQ(0, ::rmdir(Board::Path("/etc/conf/cert.ini$$$$").c_str()));
    ASSERT_EQ(0, Init(p));
    EXPECT_EQ("second bundle\n", TestSupport::ReadBoardFile("/etc/conf/cert.ini"));

    // Inside the folder the file is used where it is.
    ASSERT_EQ(0, Init(Param()));
    EXPECT_STREQ("/etc/conf/ca.pem", info_get_ca_file_path());
}

cc_device_info Device() {
    cc_device_info d{};
    std::strcpy(d.dev_type, "IPCam");
    std::strcpy(d.chip_info, "simchip");
    std::strcpy(d.app_ver, "1.2.3");
    std::strcpy(d.fw_ver, "4.5.6");
    std::strcpy(d.mac, "AA:BB:CC:00:11:22");
    std::strcpy(d.sn, "SN0001");
    d.channel_count = 2;
    std::strcpy(d.mcu_version, "mcu7");
    std::strcpy(d.dev_key, "k3y-very-secret");
    return d;
}

TEST_F(CcApiTest, DeviceInfoStoresEveryFieldAndOrsTheResults) {
    Core core{CaseCoreLinks()};
    cc_module_info m{};
    std::strcpy(m.module_id, "MOD1");
    std::strcpy(m.hardware_id, "HW9");
    cc_device_info d = Device();
    int ret = 0;
    std::string log = LogOf([&] { ret = cc_api_set_device_info(&d, &m); });
    EXPECT_EQ(0, ret);
    EXPECT_STREQ("xxxxS_aabbcc001122", info_get_device_id());
    EXPECT_STREQ("SN0001", info_get_serial_number());
    EXPECT_STREQ("MOD1", info_get_model_id());
    EXPECT_STREQ("HW9", info_get_hardware_version());
    EXPECT_STREQ("simchip", info_get_chip_info());
    EXPECT_EQ(2, info_get_stream_count());
    EXPECT_STREQ("k3y-very-secret", info_get_device_key());
    EXPECT_EQ(std::string::npos, log.find("k3y-very-secret")) << log;
    EXPECT_NE(std::string::npos, log.find("mcu_version:mcu7, dev_key:***")) << log;

    // An empty serial number fails alone: the other fields are still stored.
    d = Device();
    d.sn[0] = '\0';
    std::strcpy(d.app_ver, "9.9.9");
    d.channel_count = 3;
    std::memset(d.dev_type, 'T', sizeof d.dev_type);  // no terminator in its width
    log = LogOf([&] { ret = cc_api_set_device_info(&d, &m); });
    EXPECT_EQ(kInvalid, ret);
    EXPECT_NE(std::string::npos, log.find("NormalizedErrCode: ret = cc008802")) << log;
    EXPECT_STREQ("9.9.9", info_get_app_version());
    EXPECT_STREQ("SN0001", info_get_serial_number());
    EXPECT_EQ(2, info_get_stream_count());
    EXPECT_EQ(std::string(39, 'T'), info_get_device_type());
    EXPECT_EQ(std::string::npos, log.find("k3y-very-secret")) << log;

    EXPECT_EQ(kInvalid, cc_api_set_device_info(nullptr, &m));
    EXPECT_EQ(kInvalid, cc_api_set_device_info(&d, nullptr));
}

TEST_F(CcApiTest, FeatureAndDefineListsHaveTheirLimits) {
    Core core{CaseCoreLinks()};
    std::vector<int> ids(257);
    for (int i = 0; i < 257; ++i) ids[i] = 1000 + i;
    EXPECT_EQ(0, cc_api_set_device_feature(256, ids.data()));
    EXPECT_EQ(1, info_check_device_feature(1255));
    EXPECT_EQ(kInvalid, cc_api_set_device_feature(257, ids.data()));
    EXPECT_EQ(kInvalid, cc_api_set_device_feature(1, nullptr));
    EXPECT_EQ(0, cc_api_set_product_define(ids.data(), 128));
    EXPECT_EQ(1, info_check_product_define(1127));
    int ret = 0;
    std::string log = LogOf([&] { ret = cc_api_set_product_define(ids.data(), 129); });
    EXPECT_EQ(kInvalid, ret);
    EXPECT_NE(std::string::npos, log.find("invalid params, count=129")) << log;
}

cc_media_frame Frame(uint64_t timeMs, uint8_t mediaType, const void* data, uint32_t length) {
    cc_media_frame f{};
    f.channel = 0;
    f.stream = 1;
    f.time = timeMs;
    f.time_stamp = 90000;
    f.packet_value = 0xDEADBEEF;
    f.media_type = mediaType;
    f.flags = 0xFF;
    f.marker = 0xFF;
    f.data = data;
    f.length = length;
    f.extra = 77;
    f.codec = 8;
    f.frame_type = 'I';
    f.codec_param1 = 1920;
    f.codec_param2 = 1080;
    return f;
}

TEST_F(CcApiTest, FramesAreCopiedThenStreamedThenOfferedToTheRecorder) {
    Core core{CaseCoreLinks()};
    const std::string payload = "0123456789";
    const cc_media_frame early = Frame(1602402474ULL, 2, payload.data(), 10);
    EXPECT_EQ(-1, cc_api_send_frame(&early, 0));
    EXPECT_TRUE(cloud.Lib().Frames().empty());
    EXPECT_TRUE(Story().empty());

    struct Row {
        uint8_t mediaType;
        bool codecCopied;
    };
    for (const Row& row : std::vector<Row>{{1, true}, {2, true}, {4, false}, {3, false}}) {
        SCOPED_TRACE(static_cast<int>(row.mediaType));
        cloud.Reset();
        ClearStory();
        const cc_media_frame frame = Frame(1602402475ULL, row.mediaType, payload.data(), 10);
        ASSERT_EQ(0, cc_api_send_frame(&frame, 0));
        const auto frames = cloud.Lib().Frames();
        ASSERT_EQ(1u, frames.size());
        const MediaFrameHeader& h = frames[0].header;
        EXPECT_EQ(1602402475ULL, h.timeMs);
        EXPECT_EQ(1, h.stream);
        EXPECT_EQ(90000u, h.timeStamp);
        EXPECT_EQ(0xDEADBEEFu, h.packetValue);
        EXPECT_EQ(0x07, h.flags);
        EXPECT_EQ(0x01, h.marker);
        EXPECT_EQ(77u, h.extra);
        EXPECT_EQ(0u, h.paddingLength);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(payload.data()), h.data);  // no payload copy
        EXPECT_EQ(row.codecCopied ? 8 : 0, h.codec);
        EXPECT_EQ(row.codecCopied ? 'I' : 0, h.frameType);
        EXPECT_EQ(row.codecCopied ? 1920u : 0u, h.codecParam1);
        EXPECT_EQ(row.codecCopied ? 1080u : 0u, h.codecParam2);
        EXPECT_EQ(payload, frames[0].payload);
        EXPECT_EQ(std::vector<std::string>{"SDCardRecordData ch0 mode0 after 1 streamed"}, Story());
    }

    // The gather layout goes through untouched; channel 2 is offered too
    // (the cloud refuses it) and still reaches the recording decision.
    cloud.Reset();
    ClearStory();
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {4, 5};
    const uint8_t* pieces[] = {a, b};
    const uint32_t lengths[] = {3, 2};
    MediaFramePieces list{pieces, lengths, 2};
    cc_media_frame gathered = Frame(1700000000000ULL, 2, &list, 5);
    ASSERT_EQ(0, cc_api_send_frame(&gathered, 1));
    cc_media_frame third = Frame(1700000000001ULL, 1, payload.data(), 4);
    third.channel = 2;
    third.codec = 3;
    ASSERT_EQ(0, cc_api_send_frame(&third, 0));
    const auto frames = cloud.Lib().Frames();
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&list), frames[0].header.data);
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05", 5), cloud.Lib().Payload(0, 8));
    EXPECT_EQ("0123", cloud.Lib().Payload(2, 3));
    EXPECT_EQ((std::vector<std::string>{"SDCardRecordData ch0 mode1 after 1 streamed",
                                        "SDCardRecordData ch2 mode0 after 2 streamed"}),
              Story());
    EXPECT_EQ(kInvalid, cc_api_send_frame(nullptr, 0));
}

TEST_F(CcApiTest, ForwardersReachTheirTables) {
    ASSERT_EQ(0, Init(Param()));  // the SIM record lives in the defaults block init makes
    ClearStory();
    CoreTest::MemorySettings settings;
    settings.params = {{CONFIG_USERNAME, "alice"}, {CONFIG_NEWPRODUCTKEY, "pk"}, {CONFIG_NEWSECRET, "sec"}};
    cc_direct_register_info direct{};
    std::strcpy(direct.user, "bob");
    std::strcpy(direct.locale, "en");
    cc_simcard_info sim{};
    std::strcpy(sim.iccid, "8986001234567890");
    int status = -1;
    int flag = 1;
    struct Row {
        const char* name;
        std::function<int()> call;
        int expected;
        std::vector<std::string> story;
    };
    const std::vector<Row> rows = {
        {"start register", [] { return cc_api_start_register(4); }, 5, {"core StartRegister 4"}},
        {"direct register", [&] { return cc_api_direct_register(direct); }, 6, {"core DirectRegister bob/en"}},
        {"qr register", [] { return cc_api_qrcode_direct_register("QR"); }, 0, {"core QrcodeDirectRegister QR"}},
        {"stop register", [] { return cc_api_stop_register(); }, 8, {"core StopRegister"}},
        {"restore", [] { return cc_api_restore(nullptr, 3); }, 9, {"core Restore 3"}},
        {"start stream", [] { return cc_api_start_stream(); }, 1, {"stream Start", "stream StartProxy"}},
        {"stop stream", [] { return cc_api_stop_stream(); }, 11, {"stream StopStream", "SDCardStopRecordData"}},
        {"disconnect", [] { return cc_api_disconnect_server(); }, 13, {"stream DisConnectServer"}},
        {"login on", [&] { return cc_api_set_login_status(&flag); }, 1, {"stream SetLoginStatus 1"}},
        {"login off", [] { return cc_api_set_login_status(nullptr); }, 1, {"stream SetLoginStatus 0"}},
        {"connect status", [] { return cc_api_set_connect_status(); }, 12, {"stream SetConnectStatus 0"}},
        {"device status", [&] { return cc_api_get_device_status(&status); }, 0, {}},
        {"reset config, registered", [] { return cc_api_reset_config(); }, 0,
         {"stream StopStream", "SDCardStopRecordData", "core ResetAllFiles"}},
        {"sim", [&] { return cc_api_set_simcard_info(&sim); }, 0, {}},
        {"dst", [] { return cc_api_get_dst_info(); }, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearStory();
        EXPECT_EQ(row.expected, row.call());
        EXPECT_EQ(row.story, Story());
    }
    EXPECT_EQ(1, status);
    CoreSimInfo stored{};
    ASSERT_EQ(1, info_get_simcard_info(&stored));
    EXPECT_STREQ("8986001234567890", stored.iccid);

    // Without an account the reset goes straight to the files.
    settings.params.erase(CONFIG_NEWSECRET);
    ClearStory();
    EXPECT_EQ(0, cc_api_reset_config());
    EXPECT_EQ(std::vector<std::string>{"core ResetAllFiles"}, Story());

    // Uninit comes last: it drops the Core and the record with it.
    ClearStory();
    EXPECT_EQ(7, cc_api_uninit());
    EXPECT_EQ(std::vector<std::string>{"core Uninit"}, Story());
    EXPECT_EQ(0, info_get_simcard_info(&stored));
}

// A stream start asked while the core is stopped (a phone's setup notice
// during the program's stop) or while no core lives starts nothing: no stop
// would follow to end the library's threads before the teardown.
TEST_F(CcApiTest, StreamStartLeavesTheCloudLibraryAloneWhileTheCoreIsStoppedOrGone) {
    const std::vector<std::string> started = {"stream Start", "stream StartProxy"};
    EXPECT_EQ(-1, cc_api_start_stream());
    EXPECT_EQ(std::vector<std::string>{}, Story());
    ASSERT_EQ(0, Init(Param()));
    struct Step {
        const char* name;
        std::function<void()> before;
        int expected;
        std::vector<std::string> story;
    };
    const std::vector<Step> steps = {
        {"initialised", [] {}, 1, started},
        {"stopped", [] { cc_api_stop(); }, -1, {}},
        {"started again", [] { cc_api_start(); }, 1, started},
        {"stopped and gone", [] { cc_api_stop(); cc_api_uninit(); }, -1, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        LogOf(step.before);
        ClearStory();
        int ret = 0;
        LogOf([&] { ret = cc_api_start_stream(); });
        EXPECT_EQ(step.expected, ret);
        EXPECT_EQ(step.story, Story());
    }
}

TEST_F(CcApiTest, SmallCallsAndTheirFailures) {
    Core core{CaseCoreLinks()};
    int ret = 0;
    std::string log = LogOf([&] { ret = cc_api_set_static_status(3); });
    EXPECT_EQ(kInvalid, ret);
    EXPECT_NE(std::string::npos, log.find("NormalizedErrCode: ret = cc008802")) << log;
    EXPECT_EQ(kInvalid, cc_api_set_static_status(-1));
    EXPECT_EQ(0, cc_api_set_static_status(2));
    const auto statics = cloud.Lib().CallsOf("Brook_Stream_SetStaticStatus");
    ASSERT_EQ(1u, statics.size());
    EXPECT_EQ((std::vector<std::string>{"2", "0"}), statics[0].args);

    g_suspendResult = -5;
    log = LogOf([&] { ret = cc_api_suspend(nullptr); });
    EXPECT_EQ(kInvalid, ret);
    EXPECT_NE(std::string::npos, log.find("NormalizedErrCode: ret = cc008802")) << log;
    g_suspendResult = 0;
    EXPECT_EQ(0, cc_api_suspend(nullptr));

    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0, cc_api_get_version(buffer, 16));
    EXPECT_EQ(std::string(32, '#'), std::string(buffer, 32));
    EXPECT_EQ(0, cc_api_get_version(buffer, 17));
    EXPECT_STREQ("2.1.4200.a3f139e", buffer);

    EXPECT_EQ(kInvalid, cc_api_set_callback(nullptr));
    EXPECT_EQ(kInvalid, cc_api_set_iot_doorlock_callback(nullptr));
    EXPECT_EQ(0, cc_api_set_ipv6_first(1));
    EXPECT_EQ(1, httpc_get_ipv6_first());
    cc_api_set_ipv6_first(0);
    EXPECT_EQ(0, cc_api_set_log_level(4));
    EXPECT_EQ(4, sdk_log_get_level());
    EXPECT_EQ(0, cc_api_set_thumbnail(0, "jpg", 3));
    EXPECT_EQ(0, cc_api_upload_event_picture(2, 1700000000000LL, "p", 1, 3, 4, "t"));
    EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_SetThumbnail").size());
    EXPECT_EQ((std::vector<std::string>{"2", "1700000000000", "1", "3", "4", "t"}),
              cloud.Lib().CallsOf("Brook_Stream_UploadEventPicture").at(0).args);
}

// The cloud calls of the flat face reach the living Core's session; with no
// Core they reach a session that is not there, also while a Core is being
// dropped on another thread.
TEST_F(CcApiTest, CloudCallsReachTheLivingCoresSessionOrNone) {
    const std::string payload = "0123";
    const cc_media_frame frame = Frame(1700000000000ULL, 2, payload.data(), 4);
    EXPECT_EQ(0, cc_api_send_frame(&frame, 0));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, cc_api_set_thumbnail(0, "jpg", 3));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, cc_api_upload_event_picture(2, 1700000000000LL, "p", 1, 3, 4, "t"));
    EXPECT_EQ(0, cc_api_set_static_status(1));
    EXPECT_TRUE(cloud.Lib().Calls().empty());
    {
        Core core{CaseCoreLinks()};
        EXPECT_EQ(0, cc_api_set_thumbnail(0, "jpg", 3));
        EXPECT_EQ(0, cc_api_send_frame(&frame, 0));
        EXPECT_EQ(1u, cloud.Lib().Frames().size());
    }
    EXPECT_EQ(0, cc_api_send_frame(&frame, 0));
    EXPECT_EQ(1u, cloud.Lib().Frames().size());

    // Frames on another thread while Cores come and go: each reaches the
    // case's session or none.
    cloud.Reset();
    constexpr int kSent = 2000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < kSent; ++i) EXPECT_EQ(0, cc_api_send_frame(&frame, 0));
        done = true;
    });
    while (!done.load()) Core core{CaseCoreLinks()};
    sender.join();
    EXPECT_LE(cloud.Lib().Frames().size(), static_cast<size_t>(kSent));
}

// The core's clock: the seam's wall clock until a product table answers
// device operation 64, and again once the Core is gone.
TEST_F(CcApiTest, CoreClockIsTheProductsOnceItKeepsOne) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000123456LL);
    ASSERT_EQ(0, Init(Param()));
    struct timeval tv {};
    system_time_gettimeofday(&tv, nullptr);
    EXPECT_EQ(1700000000, tv.tv_sec);
    EXPECT_EQ(123456, tv.tv_usec);

    ProductTableDouble product;
    ASSERT_EQ(0, cc_api_set_callback(&product.table));
    system_time_gettimeofday(&tv, nullptr);  // the product answers -1
    EXPECT_EQ(1700000000, tv.tv_sec);
    product.SetDeviceTimeMs(1800000000250LL);
    system_time_gettimeofday(&tv, nullptr);
    EXPECT_EQ(1800000000, tv.tv_sec);
    EXPECT_EQ(250000, tv.tv_usec);
    cc_api_uninit();
    system_time_gettimeofday(&tv, nullptr);  // the product still keeps its time
    EXPECT_EQ(1700000000, tv.tv_sec);
    EXPECT_EQ(123456, tv.tv_usec);
    cc_product_callbacks none{};
    cc_set_device(&none);
}

// The core's state lives from init to uninit: what a module kept is gone
// with the Core, and a Core the caller made (with its own collaborators)
// is used by init and left to its maker by uninit.
std::atomic<int> g_apiRenewals{0};
int ApiTestRenew() { return ++g_apiRenewals; }
int ApiTestNoName(const char*, const char*, const struct addrinfo*, struct addrinfo**) { return EAI_NONAME; }
void ApiTestRelease(struct addrinfo*) {}

TEST_F(CcApiTest, TheCoreLivesFromInitToUninit) {
    ASSERT_EQ(nullptr, Core::Live());
    cc_init_param first = Param();
    ASSERT_EQ(0, cc_api_init(&first));  // none lives: init makes the product's
    ASSERT_NE(nullptr, Core::Live());
    EXPECT_TRUE(cloud.Lib().CallsOf("base_thread_key_create").empty());
    SetRegisterStage(Core::Live()->Registration().StageRecord().get(), kStageRegistFail);
    EXPECT_EQ(kStageRegistFail, registration_stage());
    ASSERT_EQ(0, Init(Param()));  // a second init keeps the Core and its state
    EXPECT_EQ(kStageRegistFail, registration_stage());
    cc_api_uninit();
    EXPECT_EQ(nullptr, Core::Live());
    EXPECT_EQ(kStageStartBind, registration_stage());

    Core::Links links;
    links.renewIp = ApiTestRenew;
    links.resolve = ApiTestNoName;
    links.release = ApiTestRelease;
    links.wallMs = [] { return int64_t{2000000000250}; };
    links.app = StoryLinks();
    {
        Core own(links);
        struct timeval tv {};
        system_time_gettimeofday(&tv, nullptr);
        EXPECT_NE(2000000000, tv.tv_sec) << "the Core's clock counts from init on";
        ASSERT_EQ(0, Init(Param()));
        EXPECT_EQ(&own, Core::Live());
        system_time_gettimeofday(&tv, nullptr);
        EXPECT_EQ(2000000000, tv.tv_sec);
        EXPECT_EQ(250000, tv.tv_usec);
        char out[64];
        g_apiRenewals = 0;
        EXPECT_EQ(0, own.HostLookup().GetIpByHostName("nowhere.invalid", out, sizeof out));
        EXPECT_EQ(1, g_apiRenewals.load());
        cc_api_uninit();
        EXPECT_EQ(&own, Core::Live());
    }
    EXPECT_EQ(nullptr, Core::Live());
    struct timeval tv {};
    system_time_gettimeofday(&tv, nullptr);
    EXPECT_NE(2000000000, tv.tv_sec) << "gone with its Core";
}

// A flat call's hold keeps the Core it found: a drop on another thread lets
// no new hold find the Core and waits for the holds under way; holds nest,
// and a drop from inside a hold on the dropping thread does not wait for it.
TEST_F(CcApiTest, ACoresDropWaitsForTheHoldsUnderWayOnOtherThreads) {
    auto core = std::make_unique<Core>(Core::Links{});
    Core* const made = core.get();
    std::promise<void> held;
    std::atomic<bool> dropped{false};
    std::thread caller([&] {
        const Core::Hold outer;
        const Core::Hold inner;
        EXPECT_EQ(made, outer.get());
        EXPECT_EQ(made, inner.get());
        held.set_value();
        for (;;) {  // the drop has begun once a new hold finds no Core
            const Core::Hold later;
            if (!later) break;
            std::this_thread::yield();
        }
        EXPECT_FALSE(dropped.load()) << "dropped under a hold";
        EXPECT_EQ(&outer->Cloud(), &made->Cloud());
    });
    held.get_future().wait();
    std::thread dropper([&] {
        core.reset();
        dropped = true;
    });
    caller.join();
    dropper.join();
    EXPECT_FALSE(Core::Hold());

    auto again = std::make_unique<Core>(Core::Links{});
    const Core::Hold own;
    ASSERT_EQ(again.get(), own.get());
    again.reset();  // its own thread's hold is not waited for
    EXPECT_FALSE(Core::Hold());
}

}  // namespace

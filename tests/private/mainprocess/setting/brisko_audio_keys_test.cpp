// The customer configuration's audio, service and device keys over the
// recording product, the cloud session and SD recorder doubles and the real
// parameter store; alarm sounds made by sox and ffmpeg come from python3's
// http.server. The service keys (priorities, RTMP buffer, update check,
// running parameters) are tested on instances of their own with recording
// links, on the manual clock.
#include "private/mainprocess/setting/BriskoAudioServiceKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::kSlotAudio;
using TestSupport::kSlotDevice;
using TestSupport::kSlotFeatureDefault;
using TestSupport::kSlotNetwork;
using TestSupport::kSlotVideo;
using Ops = std::vector<std::pair<int, int64_t>>;
using Pairs = std::vector<std::pair<int, std::string>>;

int ParamInt(int index) {
    int value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
void SetParamInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }
int64_t ParamInt64(int index) {
    int64_t value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
void SetParamInt64(int index, int64_t value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }
std::string ParamText(int index) {
    char text[256] = {};
    if (ConfigFileGetOps()->GetParamEx(index, text, sizeof text) != 0) return "?";
    return text;
}

std::string Join(const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t w : words) text += (text.empty() ? "" : ",") + std::to_string(w);
    return text;
}

// A pushed message of one attribute.
std::string Push(int key, const std::string& value) {
    Json::Value item(Json::objectValue);
    item["key"] = key;
    item["value"] = value;
    Json::Value root(Json::objectValue);
    root["cookie"] = "app";
    root["attributes"].append(item);
    return JsonToString(root);
}

Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(JsonParseText(text, &value)) << text;
    return value;
}

cc_net_entry NetEntry(const std::string& ip4, const std::string& ip6, const std::string& iface, int type) {
    cc_net_entry entry{};
    std::snprintf(entry.ip4, sizeof entry.ip4, "%s", ip4.c_str());
    std::snprintf(entry.ip6, sizeof entry.ip6, "%s", ip6.c_str());
    std::snprintf(entry.iface, sizeof entry.iface, "%s", iface.c_str());
    entry.type = type;
    return entry;
}

cc_net_list NetList(const std::vector<cc_net_entry>& entries) {
    cc_net_list list{};
    for (size_t i = 0; i < entries.size() && i < CC_NET_LIST_MAX; ++i) list.entries[i] = entries[i];
    list.count = static_cast<int32_t>(entries.size());
    return list;
}

cc_net_list StoredNetList() {
    cc_net_list list{};
    info_get_net_info(&list);
    return list;
}
bool StoredIs(const cc_net_list& expected) {
    const cc_net_list stored = StoredNetList();
    return std::memcmp(&expected, &stored, sizeof stored) == 0;
}

class BriskoAudioKeysTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
        ConfigFileGetOps()->Reset();
        cc_set_device(&product.table);
        cloud.Reset();
        recorder.Reset();
        Features({520, 579, 567, 639});
        info_init_defaults();
        const cc_net_list none{};
        info_set_net_info(&none);
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        info_free_defaults();
        ConfigFileGetOps()->Uninit();
    }

    static void Features(const std::vector<int>& features) { CoreTest::SetFeatures(features); }

    // An entity holding the device's own description (so the pull neither
    // saves defaults nor corrects the description) and the given values.
    static std::string Entity(const std::map<int, std::string>& values) {
        std::string text = "{\"501\":{\"value\":{\"desc\":[" + Join(BriskoLocalAbilityWords()) + "]}}";
        for (const auto& v : values) text += ",\"" + std::to_string(v.first) + "\":{\"value\":" + v.second + "}";
        return text + "}";
    }
    int Pull(const std::map<int, std::string>& values) {
        cloud.Lib().SetDeviceEntity(Entity(values), 1000);
        return customer.Load();
    }
    void Notify(int key, const std::string& value) { customer.Notify(Push(key, value).c_str()); }

    std::vector<std::pair<int, long long>> Running() {
        std::vector<std::pair<int, long long>> out;
        for (const auto& s : cloud.RunningSettings()) out.emplace_back(s.type, s.value);
        return out;
    }
    // The texts of a product slot's operation, in order.
    std::vector<std::string> Records(int slot, int op) {
        std::vector<std::string> out;
        for (const auto& c : product.Calls()) {
            if (c.slot == slot && c.op == op) out.push_back(c.record);
        }
        return out;
    }
    std::vector<std::string> Uploads1155() {
        std::vector<std::string> out;
        for (const auto& upload : cloud.Lib().EntityUploads()) {
            for (const auto& pair : upload) {
                if (pair.first == 1155) out.push_back(pair.second);
            }
        }
        return out;
    }

    // The recorder the keys reach, made first and dropped last.
    TestSupport::CRecordingRecorder recorder;
    const SDCardRecorderFace recorderFace{recorder.Face()};
    TestSupport::ProductTableDouble product;
    CDeviceInfo info;
    // What the customer configuration keeps between pulls, reaching the
    // test's cloud session and recorder; the restarts of the update check
    // it was handed.
    std::atomic<int> updateCheckStarts{0};
    // The priorities and RTMP buffers the configuration's service keys set.
    std::vector<std::pair<int, int>> priorities;
    std::vector<int> rtmpBuffers;
    CCustomerConfig customer{ConfigLinks()};

    CCustomerConfig::Links ConfigLinks() {
        CCustomerConfig::Links links;
        links.cloud = &cloud.Face();
        links.recorder = &recorderFace;
        links.startUpdateCheck = [this] { ++updateCheckStarts; };
        links.setAudioPriority = [this](int type, int priority) { priorities.emplace_back(type, priority); };
        links.setRtmpBufferMs = [this](int ms) { rtmpBuffers.push_back(ms); };
        return links;
    }
};

// --- volumes --------------------------------------------------------------------

TEST_F(BriskoAudioKeysTest, VolumesReachTheirAudioOperation) {
    const struct {
        const char* name;
        std::vector<int> features;
        int key;
        std::string value;
        int param;
        int stored;  // -1: left at the store's default
        Ops audio;
    } kCases[] = {
        {"speaker", {520}, 1017, "{\"vol\":60}", 65, 60, {{4, 60}}},
        {"doorbell", {579}, 1021, "{\"vol\":35}", 78, 35, {{7, 35}}},
        {"speaker without its feature", {579}, 1017, "{\"vol\":60}", 65, -1, {}},
        {"volume as a string", {520}, 1017, "{\"vol\":\"60\"}", 65, -1, {}},
        {"volume as a real", {520}, 1017, "{\"vol\":60.5}", 65, -1, {}},
        {"no volume", {520}, 1017, "{}", 65, -1, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConfigFileGetOps()->Reset();
        Features(c.features);
        product.Clear();
        Notify(c.key, c.value);
        EXPECT_EQ(c.stored, ParamInt(c.param));
        EXPECT_EQ(c.audio, product.Ops(kSlotAudio));
    }
}

TEST_F(BriskoAudioKeysTest, VolumeLoadStoresAndApplyHandsTheKeptValueOn) {
    Features({520, 579});
    Pull({{1017, "{\"vol\":40}"}, {1021, "{\"vol\":\"x\"}"}});
    EXPECT_EQ(40, ParamInt(65));
    EXPECT_EQ(-1, ParamInt(78));
    // The pull's Apply pass: the kept speaker volume; the doorbell's -1 is
    // not applied.
    EXPECT_EQ((Ops{{4, 40}}), product.Ops(kSlotAudio));
    product.Clear();
    SetParamInt(65, -1);
    customer.Apply();
    EXPECT_TRUE(product.Ops(kSlotAudio).empty());
}

TEST_F(BriskoAudioKeysTest, VolumeDefaultsComeFromTheProduct) {
    const struct {
        int key;
        int defaultId;
        std::string text;
        int ret;
        std::string value;
    } kCases[] = {
        {1017, 11, "75", 0, "{\n\t\"vol\" : 75\n}\n"},
        {1021, 65, "30", 0, "{\n\t\"vol\" : 30\n}\n"},
        {1017, 11, "", -1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + c.text);
        product.SetFeatureTexts(kSlotFeatureDefault, {{c.defaultId, c.text}});
        const int row = BriskoFindRow(c.key);
        ASSERT_GE(row, 0);
        int key = 0;
        std::string value;
        EXPECT_EQ(c.ret, BriskoKeyTable()[row].defaultValueCb(ConfigLinks(), &key, &value, row));
        EXPECT_EQ(c.value, value);
        if (c.ret == 0) { EXPECT_EQ(c.key, key); }
    }
}

// --- silent period, car environment, device parameters, notices ---------------

TEST_F(BriskoAudioKeysTest, ProductRecordsOfTheDeviceKeys) {
    const struct {
        const char* name;
        std::vector<int> features;
        int key;
        std::string value;
        int slot;
        int op;
        std::vector<std::string> records;
    } kCases[] = {
        {"silent period", {567}, 1012, "{\"starttime\":100,\"endtime\":200}", kSlotDevice, 60, {"100,200"}},
        {"silent period without its end", {567}, 1012, "{\"starttime\":100}", kSlotDevice, 60, {}},
        {"silent period without its feature", {}, 1012, "{\"starttime\":100,\"endtime\":200}", kSlotDevice, 60, {}},
        {"car environment", {}, 1114, "{\"status\":1,\"position\":2}", kSlotDevice, 130, {"1,2"}},
        {"car environment, mistyped", {}, 1114, "{\"status\":\"1\"}", kSlotDevice, 130, {"-1,-1"}},
        {"device parameter", {}, 1035, "{\"a\":1}", kSlotDevice, 67, {"{\n\t\"a\" : 1\n}\n"}},
        {"common parameter 1049", {}, 1049, "[1,2]", kSlotVideo, 53, {"[\n\t1,\n\t2\n]\n"}},
        {"common parameter 1051", {}, 1051, "\"x\"", kSlotVideo, 55, {"\"x\"\n"}},
        {"common parameter that does not parse", {}, 1050, "{", kSlotVideo, 54, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        product.Clear();
        Notify(c.key, c.value);
        EXPECT_EQ(c.records, Records(c.slot, c.op));
    }
    // The silent period was kept and is applied again.
    Features({567});
    product.Clear();
    customer.Apply();
    EXPECT_EQ(std::vector<std::string>{"100,200"}, Records(kSlotDevice, 60));
    EXPECT_EQ(100, ParamInt(59));
    EXPECT_EQ(200, ParamInt(60));
}

TEST_F(BriskoAudioKeysTest, DeviceParameterTextsNamingSecretsAreNotLogged) {
    const std::string log = LogOf([this] { Notify(1035, "{\"wifiPassword\":\"hunter2hunter\"}"); });
    ASSERT_EQ(1u, Records(kSlotDevice, 67).size());
    EXPECT_NE(std::string::npos, Records(kSlotDevice, 67)[0].find("hunter2hunter"));
    EXPECT_EQ(std::string::npos, log.find("hunter2hunter"));
    // Control characters are escaped in the log line.
    const std::string escaped = LogOf([this] { Notify(1035, "{\"a\":\"x\\u001b[2Jy\"}"); });
    EXPECT_EQ(std::string::npos, escaped.find('\x1b'));
}

TEST_F(BriskoAudioKeysTest, KeyParameterIsStoredAndNeverLogged) {
    std::string log = LogOf([this] { Notify(1044, "{\"key\":\"secretkey1\"}"); });
    EXPECT_EQ("secretkey1", ParamText(103));
    // A pushed key is cut to 31 characters; a pulled one is stored whole.
    const std::string longKey = "secretkey2" + std::string(30, 'k');
    log += LogOf([&] { Notify(1044, "{\"key\":\"" + longKey + "\"}"); });
    EXPECT_EQ(longKey.substr(0, 31), ParamText(103));
    log += LogOf([&] { Pull({{1044, "{\"key\":\"secretkey3\"}"}}); });
    EXPECT_EQ("secretkey3", ParamText(103));
    log += LogOf([this] { Notify(1044, "{\"key\":5}"); });
    EXPECT_EQ("secretkey3", ParamText(103));
    for (const char* secret : {"secretkey1", "secretkey2", "secretkey3"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
}

TEST_F(BriskoAudioKeysTest, DirectStorageAndThirdEventNotice) {
    const struct {
        const char* name;
        int key;
        std::string value;
        std::vector<std::pair<int, long long>> running;
        int relayToken;  // parameter 120 afterwards
    } kCases[] = {
        {"status 1", 1066, "{\"status\":1}", {{40, 1}}, 1},
        {"status 2", 1066, "{\"status\":2}", {{40, 0}}, 2},
        {"status -1", 1066, "{\"status\":-1}", {}, -1},
        {"status as a string", 1066, "{\"status\":\"1\"}", {}, -1},
        {"chkFile 0", 1066, "{\"chkFile\":0}", {{48, 0}}, -1},
        {"chkFile 1", 1066, "{\"chkFile\":1}", {{48, 1}}, -1},
        {"uploadSpeed -1", 1066, "{\"uploadSpeed\":-1}", {}, -1},
        {"uploadSpeed 64", 1066, "{\"uploadSpeed\":64}", {{49, 64}}, -1},
        {"third event notice", 1065, "{}", {{37, 0}}, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetParamInt(120, -1);
        cloud.Reset();
        Notify(c.key, c.value);
        EXPECT_EQ(c.running, Running());
        EXPECT_EQ(c.relayToken, ParamInt(120));
    }
    // The notice carries no value; settings go to channel -1.
    cloud.Reset();
    Notify(1065, "{}");
    ASSERT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig").size());
    EXPECT_EQ("null", cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig")[0].args[1]);
    EXPECT_EQ(-1, cloud.RunningSettings()[0].channel);
}

TEST_F(BriskoAudioKeysTest, MicroSdRecordParametersInTheRecordersOrder) {
    const struct {
        const char* name;
        std::string value;
        std::string call;
        int format;
    } kCases[] = {
        {"all members", "{\"mp4Dur\":60,\"rawDur\":30,\"deleteCount\":5,\"sizeToDelete\":200,\"fmt\":1}",
         "SDCardSetRecordParams 60 30 200 5", 1},
        {"fmt 0 is not stored", "{\"mp4Dur\":10,\"rawDur\":20,\"deleteCount\":3,\"sizeToDelete\":4,\"fmt\":0}",
         "SDCardSetRecordParams 10 20 4 3", 2},
        {"missing and mistyped members", "{\"mp4Dur\":\"60\",\"fmt\":\"1\"}", "SDCardSetRecordParams -1 -1 -1 -1", 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetParamInt(124, 2);
        recorder.Reset();
        Notify(1095, c.value);
        EXPECT_EQ(std::vector<std::string>{c.call}, recorder.Calls());
        EXPECT_EQ(c.format, ParamInt(124));
    }
}

// --- service keys ---------------------------------------------------------------

struct ServiceRecorder {
    std::mutex mutex;
    std::vector<std::pair<int, int>> priorities;
    std::vector<int> rtmpBuffers;
    int updateChecks = 0;
    std::atomic<int> appLogUploads{0};
    int fullLogRegistrations = 0;

    // The links recording here, with the running parameters going to the
    // cloud session given (none: the absent one).
    BriskoServiceLinks Links(const CloudSessionFace* cloud = nullptr) {
        BriskoServiceLinks links;
        links.cloud = cloud;
        links.setAudioPriority = [this](int type, int priority) {
            std::lock_guard<std::mutex> lock(mutex);
            priorities.emplace_back(type, priority);
        };
        links.setRtmpBufferMs = [this](int ms) { rtmpBuffers.push_back(ms); };
        links.startCheckUpdate = [this] { ++updateChecks; };
        links.uploadAppLog = [this] { ++appLogUploads; };
        links.registerFullLog = [this] { ++fullLogRegistrations; };
        return links;
    }
};

TEST_F(BriskoAudioKeysTest, PrioritiesAboveZeroReachTheirAudioType) {
    const struct {
        std::string value;
        std::vector<std::pair<int, int>> priorities;
    } kCases[] = {
        {"{\"talk\":3,\"alarm\":0}", {{1, 3}}},
        {"{\"talk\":1,\"alarm\":2,\"iot\":3,\"broadcast\":4,\"appease\":5,\"schedule\":6}",
         {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}}},
        {"{\"schedule\":2,\"iot\":-1,\"alarm\":\"4\"}", {{6, 2}}},
        {"[]", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        ServiceRecorder rec;
        CBriskoServiceKeys keys(rec.Links());
        keys.AudioPlayPriority(Parse(c.value));
        EXPECT_EQ(c.priorities, rec.priorities);
    }
}

TEST_F(BriskoAudioKeysTest, RtmpBufferIsAtLeastOneHundredMilliseconds) {
    const struct {
        const char* name;
        bool feature;
        std::string value;
        std::vector<int> buffers;
    } kCases[] = {
        {"50 raised", true, "{\"buffer\":50}", {100}},
        {"300 kept", true, "{\"buffer\":300}", {300}},
        {"0 ignored", true, "{\"buffer\":0}", {}},
        {"a string", true, "{\"buffer\":\"300\"}", {}},
        {"without feature 605", false, "{\"buffer\":300}", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Features(c.feature ? std::vector<int>{605} : std::vector<int>{520});
        ServiceRecorder rec;
        CBriskoServiceKeys keys(rec.Links());
        keys.RtmpAudioParams(Parse(c.value));
        EXPECT_EQ(c.buffers, rec.rtmpBuffers);
    }
}

TEST_F(BriskoAudioKeysTest, UpdateCheckStoresBothAndRestartsOnce) {
    const struct {
        std::string value;
        int interval, wait, restarts;
    } kCases[] = {
        {"{\"interval\":5,\"wait\":2}", 5, 2, 1},
        {"{\"interval\":5}", -1, 0, 0},
        {"{\"interval\":\"5\",\"wait\":2}", -1, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        ConfigFileGetOps()->Reset();
        ServiceRecorder rec;
        CBriskoServiceKeys keys(rec.Links());
        keys.UpdateCheck(Parse(c.value));
        EXPECT_EQ(c.interval, ParamInt(96));
        EXPECT_EQ(c.wait, ParamInt(97));
        EXPECT_EQ(c.restarts, rec.updateChecks);
    }
}

// The living configuration's service keys restart the check, set the
// priorities and the RTMP buffer through the links it was handed.
TEST_F(BriskoAudioKeysTest, PushedServiceKeysReachTheConfigurationsLinks) {
    ConfigFileGetOps()->Reset();
    Notify(1040, "{\"interval\":30,\"wait\":5}");
    EXPECT_EQ(30, ParamInt(96));
    EXPECT_EQ(5, ParamInt(97));
    EXPECT_EQ(1, updateCheckStarts.load());
    Notify(1040, "{\"interval\":30}");
    EXPECT_EQ(1, updateCheckStarts.load()) << "no wait: not restarted";
    Notify(1163, "{\"talk\":3,\"schedule\":9}");
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 3}, {6, 9}}), priorities);
    Features({605});
    Notify(1092, "{\"buffer\":40}");
    EXPECT_EQ(std::vector<int>{100}, rtmpBuffers);
}

TEST_F(BriskoAudioKeysTest, RunningParametersMaxFrameLength) {
    const struct {
        const char* name;
        int stored;
        std::string value;
        int after;
        std::vector<std::pair<int, long long>> running;
    } kCases[] = {
        {"0 resets a set value", 500, "{\"maxFrameLen\":0}", -1, {}},
        {"1048576 resets", 500, "{\"maxFrameLen\":1048576}", -1, {}},
        {"1048575 accepted", 500, "{\"maxFrameLen\":1048575}", 1048575, {{35, 1048575}}},
        {"same value again", 1048575, "{\"maxFrameLen\":1048575}", 1048575, {}},
        {"missing, unset stays", -1, "{}", -1, {}},
        {"intervals", -1, "{\"qosInterval\":30,\"excepInterval\":0,\"streamInterval\":60}", -1, {{31, 30}, {33, 60}}},
        {"mistyped interval", -1, "{\"qosInterval\":\"x\"}", -1, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        SetParamInt(116, c.stored);
        cloud.Reset();
        ServiceRecorder rec;
        CBriskoServiceKeys keys(rec.Links(&cloud.Face()));
        keys.OnRunningParam(c.value.c_str());
        EXPECT_EQ(c.after, ParamInt(116));
        EXPECT_EQ(c.running, Running());
        for (const auto& s : cloud.RunningSettings()) EXPECT_EQ(-1, s.channel);
    }
    // Text that does not parse changes nothing.
    SetParamInt(116, 500);
    ServiceRecorder rec;
    CBriskoServiceKeys keys(rec.Links());
    keys.OnRunningParam("{\"maxFrameLen\":");
    keys.OnRunningParam(nullptr);
    EXPECT_EQ(500, ParamInt(116));
}

TEST_F(BriskoAudioKeysTest, RunningParametersLogLevelAndFullLogCallback) {
    ServiceRecorder rec;
    CBriskoServiceKeys keys(rec.Links());
    sdk_log_set_level(3);
    keys.OnRunningParam("{\"upLoadLogStatus\":0}");
    EXPECT_EQ(0, ParamInt(118));
    EXPECT_EQ(3, sdk_log_get_level());
    EXPECT_EQ(0, rec.fullLogRegistrations);
    keys.OnRunningParam("{\"upLoadLogStatus\":1,\"upLoadLogUtcTime\":1700000500}");
    EXPECT_EQ(1, ParamInt(118));
    EXPECT_EQ(1700000500, ParamInt(121));
    EXPECT_EQ(1, sdk_log_get_level());
    EXPECT_EQ(1, rec.fullLogRegistrations);
}

TEST_F(BriskoAudioKeysTest, ApplicationLogUploadStartsOnceBeforeItsTime) {
    Board::Clock::ManualScope clock(1000000000LL, 1700000000LL * 1000000LL);
    const std::string before = "{\"uploadLogApp\":1,\"upLoadLogUtcTime\":1700000100}";
    const std::string after = "{\"uploadLogApp\":1,\"upLoadLogUtcTime\":1699999999}";

    // Past its time: none.
    ServiceRecorder late;
    CBriskoServiceKeys lateKeys(late.Links());
    lateKeys.OnRunningParam(after.c_str());
    lateKeys.OnRunningParam("{\"uploadLogApp\":1}");
    EXPECT_EQ(0, late.appLogUploads);

    // Pull and push at once: one upload between them; later ones none.
    ServiceRecorder rec;
    CBriskoServiceKeys keys(rec.Links());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            keys.OnRunningParam(before.c_str());
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, rec.appLogUploads);
    keys.OnRunningParam(before.c_str());
    EXPECT_EQ(1, rec.appLogUploads);
}

// --- alarm sound ----------------------------------------------------------------

class BriskoAlarmSoundTest : public BriskoAudioKeysTest {
protected:
    void SetUp() override {
        BriskoAudioKeysTest::SetUp();
        dir = HttpcPeers::MakeTempDir("alarmsound");
        port = HttpcPeers::FreePort();
        ASSERT_TRUE(server.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                  "127.0.0.1", "--directory", dir},
                                 dir + "/server.log"));
        ASSERT_TRUE(HttpcPeers::WaitForPort("127.0.0.1", port));
    }
    void TearDown() override {
        server.Stop();
        HttpcPeers::RemoveTree(dir);
        BriskoAudioKeysTest::TearDown();
    }
    std::string Url(const std::string& name) {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name + "?sig=querysecret";
    }
    void Run(const std::vector<std::string>& argv) {
        ASSERT_EQ(0, HttpcPeers::RunProgram(argv, dir + "/run.log")) << HttpcPeers::ReadFile(dir + "/run.log");
    }
    // ffmpeg's decode of a file to raw A-law: the samples after the header.
    std::string Alaw(const std::string& name) {
        Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", dir + "/" + name, "-f", "alaw", dir + "/" + name + ".ref"});
        return HttpcPeers::ReadFile(dir + "/" + name + ".ref");
    }
    int Gets(const std::string& name) { return static_cast<int>(Count(server.Log(), "\"GET /" + name)); }
    static std::string Sound(int64_t time, const std::string& url) {
        return "{\"updatetime\":" + std::to_string(time) + ",\"url\":\"" + url + "\"}";
    }

    std::string dir;
    int port = 0;
    HttpcPeers::Child server;
};

TEST_F(BriskoAlarmSoundTest, NewerSoundReachesTheProductAsItsSamples) {
    Run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=800:duration=0.4", "-ar",
         "8000", "-ac", "1", "-c:a", "pcm_alaw", dir + "/ffmpeg.wav"});
    Run({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", dir + "/sox.wav", "synth", "0.4", "sine",
         "400"});
    // ffmpeg writes a LIST chunk before the samples, sox does not.
    ASSERT_NE(std::string::npos, HttpcPeers::ReadFile(dir + "/ffmpeg.wav").find("LIST"));
    ASSERT_EQ(std::string::npos, HttpcPeers::ReadFile(dir + "/sox.wav").find("LIST"));
    const struct {
        const char* file;
        int64_t time;
    } kCases[] = {{"ffmpeg.wav", 2000}, {"sox.wav", 1700000000123LL}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string samples = Alaw(c.file);
        ASSERT_GT(samples.size(), 1000u);
        product.Clear();
        const std::string log = LogOf([&] { Notify(1007, Sound(c.time, Url(c.file))); });
        EXPECT_EQ(std::vector<std::string>{samples}, Records(kSlotDevice, 120));
        EXPECT_EQ(c.time, ParamInt64(126));
        EXPECT_EQ(1u, Count(log, "audio alarm data callback success"));
        EXPECT_EQ(std::string::npos, log.find("querysecret"));
    }
    // The same time again: nothing is downloaded.
    product.Clear();
    Notify(1007, Sound(1700000000123LL, Url("sox.wav")));
    EXPECT_EQ(1, Gets("sox.wav"));
    EXPECT_TRUE(Records(kSlotDevice, 120).empty());
}

TEST_F(BriskoAlarmSoundTest, RefusedOrFailedSoundsAreTriedAgain) {
    Run({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", dir + "/sox.wav", "synth", "0.2", "sine",
         "400"});
    HttpcPeers::WriteFile(dir + "/big.wav", std::string(3 * 1024 * 1024, 'w'));
    SetParamInt64(126, 1000);

    // The product refuses: the time stays, and the next pull tries again.
    product.SetResult(kSlotDevice, 120, -1);
    Notify(1007, Sound(2000, Url("sox.wav")));
    EXPECT_EQ(1u, Records(kSlotDevice, 120).size());
    EXPECT_EQ(1000, ParamInt64(126));
    product.SetResult(kSlotDevice, 120, 0);
    Pull({{1007, Sound(2000, Url("sox.wav"))}});
    EXPECT_EQ(2u, Records(kSlotDevice, 120).size());
    EXPECT_EQ(2000, ParamInt64(126));
    EXPECT_EQ(2, Gets("sox.wav"));

    // Over 2 MiB, missing, no URL, mistyped time: nothing reaches the product.
    product.Clear();
    for (const std::string& value : {Sound(3000, Url("big.wav")), Sound(3000, Url("missing.wav")), Sound(3000, ""),
                                     std::string("{\"updatetime\":\"3000\",\"url\":\"" + Url("sox.wav") + "\"}")}) {
        SCOPED_TRACE(value);
        Notify(1007, value);
        EXPECT_TRUE(Records(kSlotDevice, 120).empty());
        EXPECT_EQ(2000, ParamInt64(126));
    }
    EXPECT_EQ(2, Gets("sox.wav"));
}

// --- IP address report ------------------------------------------------------------

TEST_F(BriskoAudioKeysTest, IpReportUploadsOnlyAChangedList) {
    const cc_net_list wired = NetList({NetEntry("192.168.1.5", "", "eth0", 1)});
    product.SetNetList(wired);

    // Without feature 639: not reported.
    Features({520});
    EXPECT_EQ(-1, CheckReportIpaddrInfo(ConfigLinks()));
    EXPECT_TRUE(Uploads1155().empty());
    EXPECT_TRUE(product.Ops(kSlotNetwork).empty());

    // A new address: reported without empty members, then kept.
    Features({639});
    EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks()));
    EXPECT_EQ(std::vector<std::string>{"{\"netinfo\":[{\"interface\":\"eth0\",\"ip4\":\"192.168.1.5\",\"type\":1}]}"},
              Uploads1155());
    EXPECT_TRUE(StoredIs(wired));
    const std::string same = LogOf([this] { EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks())); });
    EXPECT_EQ(1u, Count(same, "ip info same as server"));
    EXPECT_EQ(1u, Uploads1155().size());

    // A failed upload keeps the old list: the next report tries again.
    const cc_net_list both = NetList({NetEntry("192.168.1.5", "", "eth0", 1), NetEntry("", "fe80::1", "wlan0", 2)});
    product.SetNetList(both);
    cloud.Lib().ScriptResults("Brook_Stream_SetDeviceEntity", {-1});
    EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks()));
    EXPECT_EQ(2u, Uploads1155().size());
    EXPECT_TRUE(StoredIs(wired));
    EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks()));
    ASSERT_EQ(3u, Uploads1155().size());
    EXPECT_EQ(
        "{\"netinfo\":[{\"interface\":\"eth0\",\"ip4\":\"192.168.1.5\",\"type\":1},"
        "{\"interface\":\"wlan0\",\"ip6\":\"fe80::1\",\"type\":2}]}",
        Uploads1155()[2]);
    EXPECT_TRUE(StoredIs(both));

    // No address at all: nothing to report, the list is kept.
    const cc_net_list bare = NetList({NetEntry("", "", "eth0", 1)});
    product.SetNetList(bare);
    EXPECT_EQ(1u, Count(LogOf([this] { CheckReportIpaddrInfo(ConfigLinks()); }), "no need report"));
    EXPECT_EQ(3u, Uploads1155().size());
    EXPECT_TRUE(StoredIs(bare));

    // The product fails or has no list: nothing changes.
    product.SetResult(kSlotNetwork, 12, -1);
    EXPECT_EQ(1u, Count(LogOf([this] { EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks())); }), "get net list err"));
    product.SetResult(kSlotNetwork, 12, 0);
    product.SetNetList(cc_net_list{});
    EXPECT_EQ(0, CheckReportIpaddrInfo(ConfigLinks()));
    EXPECT_EQ(3u, Uploads1155().size());
    EXPECT_TRUE(StoredIs(bare));
}

TEST_F(BriskoAudioKeysTest, IpReportRunsAfterEachSuccessfulPull) {
    const cc_net_list wired = NetList({NetEntry("10.0.0.2", "", "eth0", 1)});
    product.SetNetList(wired);
    // The cloud already holds the list: no upload.
    Pull({{1155, "{\"netinfo\":[{\"ip4\":\"10.0.0.2\",\"interface\":\"eth0\",\"type\":1}]}"}});
    EXPECT_TRUE(Uploads1155().empty());
    // It holds an older one: the pull reports the current list.
    Pull({{1155, "{\"netinfo\":[{\"ip4\":\"10.0.0.1\",\"interface\":\"eth0\",\"type\":1}]}"}});
    EXPECT_EQ(1u, Uploads1155().size());
    // A failed pull reports nothing.
    product.SetNetList(NetList({NetEntry("10.0.0.3", "", "eth0", 1)}));
    cloud.Lib().ScriptResults("Brook_Stream_GetDeviceEntity", {-5978});
    customer.Load();
    EXPECT_EQ(1u, Uploads1155().size());
}

TEST_F(BriskoAudioKeysTest, IpListFromTheCloudIsCutToItsRecord) {
    std::string entries;
    for (int i = 0; i < 11; ++i) {
        entries += std::string(i ? "," : "") + "{\"ip4\":\"10.0.0." + std::to_string(i) + "\",\"type\":" +
                   std::to_string(i) + "}";
    }
    const std::string longText(100, 'a');
    const struct {
        const char* name;
        std::string value;
        int count;
        cc_net_entry first;
        cc_net_entry last;
    } kCases[] = {
        {"11 entries", "{\"netinfo\":[" + entries + "]}", 10, NetEntry("10.0.0.0", "", "", 0),
         NetEntry("10.0.0.9", "", "", 9)},
        {"long texts",
         "{\"netinfo\":[{\"ip4\":\"" + longText + "\",\"ip6\":\"" + longText + "\",\"interface\":\"" + longText +
             "\"}]}",
         1, NetEntry(std::string(31, 'a'), std::string(63, 'a'), std::string(31, 'a'), -1),
         NetEntry(std::string(31, 'a'), std::string(63, 'a'), std::string(31, 'a'), -1)},
        {"mistyped members", "{\"netinfo\":[{\"ip4\":5,\"type\":\"1\"},7]}", 2, NetEntry("", "", "", -1),
         NetEntry("", "", "", -1)},
    };
    const int row = BriskoFindRow(1155);
    ASSERT_GE(row, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Json::Value entity;
        ASSERT_TRUE(JsonParseText(Entity({{1155, c.value}}), &entity));
        EXPECT_EQ(0, BriskoKeyTable()[row].load(ConfigLinks(), entity, row));
        const cc_net_list stored = StoredNetList();
        EXPECT_EQ(c.count, stored.count);
        EXPECT_EQ(0, std::memcmp(&c.first, &stored.entries[0], sizeof c.first));
        EXPECT_EQ(0, std::memcmp(&c.last, &stored.entries[c.count - 1], sizeof c.last));
    }
}

}  // namespace

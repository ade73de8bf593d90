// The picture and overlay keys of the customer configuration over the
// recording product, the recording cloud session and the real parameter store;
// pictures come from python's http.server (its log counts the requests),
// text overlay lists are encoded by python's zlib and base64. The logo's
// retry waits on the manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "private/mainprocess/setting/BriskoImageKeys.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/faces/DynamicLogo.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/test_board.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::kSlotDevice;
using TestSupport::kSlotVideo;

constexpr char kResources[] = "/etc/conf/res";
constexpr int kParamNameTime = 43;
constexpr int kParamLogoTime = 66;
constexpr int64_t kSecondUs = 1000000;

int ParamInt(int index) {
    int value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
int64_t ParamInt64(int index) {
    int64_t value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
void SetParamInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }
void SetParamInt64(int index, int64_t value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }

Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(JsonParseText(text, &value)) << text;
    return value;
}

int Row(int key) {
    const int row = BriskoFindRow(key);
    EXPECT_GE(row, 0) << key;
    return row;
}

// python3's own encoding of a text: base64 of zlib data, optionally cut
// to `keep` bytes of compressed data first.
std::string PythonPack(const std::string& text, int keep = -1) {
    const std::string dir = HttpcPeers::MakeTempDir("osdpack");
    HttpcPeers::WriteFile(dir + "/in", text);
    const std::string code =
        "import base64,sys,zlib\n"
        "d=zlib.compress(open(sys.argv[1],'rb').read())\n"
        "k=int(sys.argv[2])\n"
        "sys.stdout.write(base64.b64encode(d if k<0 else d[:k]).decode())\n";
    const int rc = HttpcPeers::RunProgram({"/usr/bin/python3", "-c", code, dir + "/in", std::to_string(keep)},
                                          dir + "/out");
    std::string out = HttpcPeers::ReadFile(dir + "/out");
    HttpcPeers::RemoveTree(dir);
    EXPECT_EQ(0, rc) << out;
    return out;
}

std::string B64(const std::string& bytes) {
    std::string out(bytes.size() * 2 + 8, '\0');
    int length = static_cast<int>(out.size());
    EXPECT_EQ(0, Crypto::Base64_Encode(bytes.data(), static_cast<int>(bytes.size()), &out[0], &length));
    out.resize(static_cast<size_t>(length));
    return out;
}

class BriskoImageKeysTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    static void SetUpTestSuite() {
        dir = new std::string(HttpcPeers::MakeTempDir("imagekeys"));
        port = HttpcPeers::FreePort();
        server = new HttpcPeers::Child;
        ASSERT_TRUE(server->Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind",
                                   "127.0.0.1", "--directory", *dir},
                                  *dir + "/server.log"));
        ASSERT_TRUE(HttpcPeers::WaitForPort("127.0.0.1", port));
    }
    static void TearDownTestSuite() {
        server->Stop();
        delete server;
        HttpcPeers::RemoveTree(*dir);
        delete dir;
    }

    void SetUp() override {
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
        ConfigFileGetOps()->Reset();
        cc_set_device(&product.table);
        cloud.Reset();
        Features({550, 569, 603, 557, 559});
        ::mkdir(TestSupport::BoardFile("/etc/conf").c_str(), 0755);
        ::mkdir(TestSupport::BoardFile(kResources).c_str(), 0755);
        info_set_resource_path(kResources);
        // 360P and 720P.
        info_set_osd_ability(1 | 2);
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        ConfigFileGetOps()->Uninit();
    }

    static void Features(const std::vector<int>& features) { CoreTest::SetFeatures(features); }

    // A picture served at /<name>.
    static void Serve(const std::string& name, const std::string& bytes) { HttpcPeers::WriteFile(*dir + "/" + name, bytes); }
    static void Unserve(const std::string& name) { std::remove((*dir + "/" + name).c_str()); }
    static std::string Url(const std::string& name) {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + name + "?sig=secretsig";
    }
    // Requests of a method for /<name> in the server's log.
    static int Requests(const std::string& method, const std::string& name) {
        return static_cast<int>(Count(server->Log(), "\"" + method + " /" + name + "?"));
    }
    static std::string Md5(const std::string& bytes) {
        char hex[33] = "";
        Crypto::Md5Hex(bytes.data(), bytes.size(), hex);
        return hex;
    }
    static std::string Local(const std::string& file) { return TestSupport::ReadBoardFile(std::string(kResources) + "/" + file); }
    static bool LocalExists(const std::string& file) {
        struct stat st {};
        return ::stat(TestSupport::BoardFile(std::string(kResources) + "/" + file).c_str(), &st) == 0;
    }

    std::vector<std::string> Records(int slot, int op) {
        std::vector<std::string> out;
        for (const auto& call : product.Calls()) {
            if (call.slot == slot && call.op == op) out.push_back(call.record);
        }
        return out;
    }
    std::vector<TestSupport::ProductCall> CallsOf(int slot) {
        std::vector<TestSupport::ProductCall> out;
        for (const auto& call : product.Calls()) {
            if (call.slot == slot) out.push_back(call);
        }
        return out;
    }

    // Runs fn in a thread, moving the manual clock a second on each time the
    // logo's retry wait has begun (after onWait); the number of waits.
    int RunMovingRetries(const std::function<void()>& fn, const std::function<void()>& onWait = nullptr) {
        const CCustomerConfig::State& state = customer.GetState();
        const int before = BriskoLogoRetryWaits(state);
        int moved = 0;
        auto done = std::async(std::launch::async, fn);
        while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (BriskoLogoRetryWaits(state) > before + moved) {
                if (onWait) onWait();
                Board::Clock::Advance(kSecondUs);
                ++moved;
            }
        }
        done.get();
        return BriskoLogoRetryWaits(state) - before;
    }

    Board::Clock::ManualScope clock;
    TestSupport::ProductTableDouble product;
    CDeviceInfo info;
    // What the customer configuration keeps between pulls, reaching the
    // test's cloud session; the handlers called here get its links, its
    // state in them.
    CCustomerConfig customer{CCustomerConfig::Links{&cloud.Face()}};
    const CCustomerConfig::Links& links = customer.GetState().links;
    static std::string* dir;
    static int port;
    static HttpcPeers::Child* server;
};

std::string* BriskoImageKeysTest::dir = nullptr;
int BriskoImageKeysTest::port = 0;
HttpcPeers::Child* BriskoImageKeysTest::server = nullptr;

// --- positions ------------------------------------------------------------------

TEST_F(BriskoImageKeysTest, Positions) {
    const struct {
        const char* name;
        int key;
        bool load;
        std::vector<int> features;
        std::string value;
        std::vector<std::string> records;  // of the key's operation
    } kCases[] = {
        {"push, anchor only", 993, false, {550}, "{\"imageanchor\":[1,2]}", {}},
        {"push, both", 993, false, {550}, "{\"imageanchor\":[1,2],\"location\":[3,4]}", {"1,2,3,4"}},
        {"push, location only", 993, false, {550}, "{\"location\":[3,4]}", {"-1,-1,3,4"}},
        {"push, location of strings", 993, false, {550}, "{\"imageanchor\":[1,2],\"location\":[\"3\",4]}", {}},
        {"push, location of three", 993, false, {550}, "{\"imageanchor\":[1,2],\"location\":[3,4,5]}", {}},
        {"push, anchor mistyped", 993, false, {550}, "{\"imageanchor\":{\"x\":1},\"location\":[3,4]}", {"-1,-1,3,4"}},
        {"push, no feature", 993, false, {569}, "{\"imageanchor\":[1,2],\"location\":[3,4]}", {}},
        {"load, anchor only", 993, true, {550}, "{\"imageanchor\":[5,6]}", {"5,6,-1,-1"}},
        {"load, nothing usable", 993, true, {550}, "{\"imageanchor\":[5],\"location\":\"x\"}", {}},
        {"load, no feature", 993, true, {}, "{\"imageanchor\":[5,6]}", {}},
        {"logo push, anchor only", 1018, false, {569}, "{\"imageanchor\":[1,2]}", {}},
        {"logo push, both", 1018, false, {569}, "{\"imageanchor\":[7,8],\"location\":[9,10]}", {"7,8,9,10"}},
        {"logo load, anchor only", 1018, true, {569}, "{\"imageanchor\":[5,6]}", {"5,6,-1,-1"}},
        {"logo push, no feature", 1018, false, {550}, "{\"imageanchor\":[1,2],\"location\":[3,4]}", {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        Features(c.features);
        const int row = Row(c.key);
        const BriskoKeyEntry& entry = BriskoKeyTable()[static_cast<size_t>(row)];
        if (c.load) {
            entry.load(links, Parse("{\"" + std::to_string(c.key) + "\":{\"value\":" + c.value + "}}"), row);
        } else {
            entry.notify(links, Parse(c.value), row);
        }
        EXPECT_EQ(c.records, Records(kSlotVideo, c.key == 993 ? 32 : 37));
        EXPECT_EQ(c.records.size(), CallsOf(kSlotVideo).size());
    }
}

// --- camera-name pictures -----------------------------------------------------------

TEST_F(BriskoImageKeysTest, NamePicturesOncePerStartAndTime) {
    const std::string small = "BM small name";
    const std::string large = "BM larger name picture";
    Serve("n360.bmp", small);
    Serve("n720.bmp", large);
    Serve("n500.bmp", "never");
    SetParamInt64(kParamNameTime, 4242);
    auto value = [&](int64_t time) {
        return "{\"imagetype\":\"bmp\",\"updatetime\":" + std::to_string(time) + ",\"360P\":{\"url\":\"" +
               Url("n360.bmp") + "\"},\"720P\":{\"url\":\"" + Url("n720.bmp") + "\"},\"500W\":{\"url\":\"" +
               Url("n500.bmp") + "\"}}";
    };
    const int row = Row(998);

    // First pull with a time: each supported resolution the value names.
    std::string log =
        LogOf([&] { LoadBriskoCameraNameOsdCb(links, Parse("{\"998\":{\"value\":" + value(1700) + "}}"), row); });
    EXPECT_EQ(small, Local("osdname_360P"));
    EXPECT_EQ(large, Local("osdname_720P"));
    EXPECT_EQ((std::vector<std::string>{"1,/etc/conf/res/osdname_360P,2", "2,/etc/conf/res/osdname_720P,2"}),
              Records(kSlotVideo, 19));
    EXPECT_EQ(1, Requests("GET", "n360.bmp"));
    EXPECT_EQ(1, Requests("GET", "n720.bmp"));
    EXPECT_EQ(0, Requests("HEAD", "n500.bmp") + Requests("GET", "n500.bmp"));
    EXPECT_EQ(0u, Count(log, "secretsig"));
    EXPECT_EQ(1u, Count(log, "imagetypestr :bmp  imagetype:2"));

    // The same time with every file in place: one redraw, nothing fetched.
    product.Clear();
    NotifyBriskoCameraNameOsdCb(links, Parse(value(1700)), row);
    EXPECT_EQ((std::vector<std::string>{"0,,0"}), Records(kSlotVideo, 19));
    EXPECT_EQ(1, Requests("GET", "n360.bmp"));

    // One file gone: every supported resolution again.
    product.Clear();
    std::remove(TestSupport::BoardFile(std::string(kResources) + "/osdname_720P").c_str());
    NotifyBriskoCameraNameOsdCb(links, Parse(value(1700)), row);
    EXPECT_EQ(2u, Records(kSlotVideo, 19).size());
    EXPECT_EQ(2, Requests("GET", "n360.bmp"));
    EXPECT_EQ(2, Requests("GET", "n720.bmp"));
    EXPECT_EQ(large, Local("osdname_720P"));

    // A new time fetches; a failed fetch keeps the old picture and the next
    // push with that time tries again.
    product.Clear();
    Unserve("n720.bmp");
    log = LogOf([&] { NotifyBriskoCameraNameOsdCb(links, Parse(value(1800)), row); });
    EXPECT_EQ(1u, Count(log, "update dynamic logo failed. url:http://127.0.0.1:" + std::to_string(port) + "/n720.bmp\n"));
    EXPECT_EQ(large, Local("osdname_720P"));
    product.Clear();
    NotifyBriskoCameraNameOsdCb(links, Parse(value(1800)), row);
    EXPECT_EQ((std::vector<std::string>{"1,/etc/conf/res/osdname_360P,2"}), Records(kSlotVideo, 19));

    // The firmware's update time is never touched.
    EXPECT_EQ(4242, ParamInt64(kParamNameTime));
}

TEST_F(BriskoImageKeysTest, NamePictureWithoutFeatureOrFolder) {
    Serve("f360.bmp", "x");
    const std::string value = "{\"updatetime\":5,\"360P\":{\"url\":\"" + Url("f360.bmp") + "\"}}";
    Features({569});
    NotifyBriskoCameraNameOsdCb(links, Parse(value), Row(998));
    EXPECT_TRUE(product.Calls().empty());
    EXPECT_EQ(0, Requests("HEAD", "f360.bmp"));
    Features({550});
    info_set_resource_path("/etc/conf/none");
    const std::string log = LogOf([&] { NotifyBriskoCameraNameOsdCb(links, Parse(value), Row(998)); });
    EXPECT_EQ(1u, Count(log, "invalid logo path:/etc/conf/none, stop download logo"));
    EXPECT_TRUE(product.Calls().empty());
}

// --- the downloader ---------------------------------------------------------------

TEST_F(BriskoImageKeysTest, DownloaderNeedsAFolderAndHandsThePictureOn) {
    Serve("d.jpg", "JPEG bytes");
    const std::string url = Url("d.jpg");
    info_set_resource_path("");
    std::string log = LogOf([&] {
        EXPECT_EQ(-1, check_updata_dynamic_logo(url.c_str(), "", kDynamicLogoKindLogo, 3, 16, "400W"));
    });
    EXPECT_EQ(1u, Count(log, "invalid logo path:"));
    EXPECT_TRUE(product.Calls().empty());

    info_set_resource_path(kResources);
    product.SetResult(kSlotVideo, 36, 5);
    EXPECT_EQ(5, check_updata_dynamic_logo(url.c_str(), nullptr, kDynamicLogoKindLogo, 3, 16, "400W"));
    EXPECT_EQ((std::vector<std::string>{"16,/etc/conf/res/logo_400W,3"}), Records(kSlotVideo, 36));
    EXPECT_EQ("JPEG bytes", Local("logo_400W"));
    // A member name cannot leave the folder; other kinds do nothing.
    EXPECT_EQ(-1, check_updata_dynamic_logo(url.c_str(), nullptr, kDynamicLogoKindLogo, 3, 16, "../x"));
    EXPECT_EQ(0, check_updata_dynamic_logo(url.c_str(), nullptr, 7, 3, 16, "400W"));
    EXPECT_EQ(1, Requests("GET", "d.jpg"));
}

// --- logo pictures ----------------------------------------------------------------

TEST_F(BriskoImageKeysTest, LogoSkipsEqualPicturesAndRetriesOnce) {
    const std::string have = "BM logo one";
    const std::string fresh = "BM logo two, newer";
    const int row = Row(1019);
    auto value = [&](int64_t time, const std::string& md5) {
        return "{\"imagetype\":\"zl\",\"updatetime\":" + std::to_string(time) + ",\"360P\":{\"url\":\"" +
               Url("l360.bmp") + "\",\"md5\":\"" + md5 + "\"}}";
    };

    // Equal MD5: nothing fetched, the time stored.
    TestSupport::WriteBoardFile(std::string(kResources) + "/logo_360P", have);
    Serve("l360.bmp", fresh);
    NotifyBriskoDynamicLogoCb(links, Parse(value(100, Md5(have))), row);
    EXPECT_EQ(0, Requests("HEAD", "l360.bmp") + Requests("GET", "l360.bmp"));
    EXPECT_TRUE(product.Calls().empty());
    EXPECT_EQ(100, ParamInt64(kParamLogoTime));

    // Another MD5: fetched and handed on at once.
    NotifyBriskoDynamicLogoCb(links, Parse(value(200, Md5(fresh))), row);
    EXPECT_EQ(fresh, Local("logo_360P"));
    EXPECT_EQ((std::vector<std::string>{"1,/etc/conf/res/logo_360P,1"}), Records(kSlotVideo, 36));
    EXPECT_EQ(200, ParamInt64(kParamLogoTime));

    // The first attempt fails; the second comes a second of seam time later.
    product.Clear();
    Unserve("l360.bmp");
    const int64_t start = Board::Clock::MonotonicUs();
    const std::string newer = "BM logo three";
    EXPECT_EQ(1, RunMovingRetries([&] { NotifyBriskoDynamicLogoCb(links, Parse(value(300, Md5(newer))), row); },
                                  [&] { Serve("l360.bmp", newer); }));
    const auto calls = CallsOf(kSlotVideo);
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(start + kSecondUs, calls[0].atUs);
    EXPECT_EQ(newer, Local("logo_360P"));
    EXPECT_EQ(2, Requests("GET", "l360.bmp"));
    EXPECT_EQ(300, ParamInt64(kParamLogoTime));
}

TEST_F(BriskoImageKeysTest, FailedLogoKeepsTheOldPictureAndStoresTheTime) {
    const std::string old = "BM the logo in place";
    const int row = Row(1019);
    Serve("big.bmp", std::string(3u << 20, 'b'));
    Serve("swapped.bmp", "BM a picture someone swapped");
    const struct {
        const char* name;
        std::string value;
        int waits;
    } kCases[] = {
        {"no resolution members", "{\"imagetype\":\"jpg\",\"updatetime\":11}", 0},
        {"resolution not supported", "{\"updatetime\":12,\"1080P\":{\"url\":\"" + Url("big.bmp") + "\"}}", 0},
        {"missing picture", "{\"updatetime\":13,\"360P\":{\"url\":\"" + Url("gone.bmp") + "\",\"md5\":\"00\"}}", 1},
        {"3 MiB picture", "{\"updatetime\":14,\"360P\":{\"url\":\"" + Url("big.bmp") + "\",\"md5\":\"00\"}}", 1},
        {"bytes not those of the MD5",
         "{\"updatetime\":17,\"360P\":{\"url\":\"" + Url("swapped.bmp") + "\",\"md5\":\"" + Md5("BM the logo") + "\"}}",
         1},
        {"no url", "{\"updatetime\":15,\"360P\":{\"md5\":7}}", 1},
        {"time of another type", "{\"updatetime\":\"16\"}", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        TestSupport::WriteBoardFile(std::string(kResources) + "/logo_360P", old);
        SetParamInt64(kParamLogoTime, 1);
        EXPECT_EQ(c.waits, RunMovingRetries([&] { NotifyBriskoDynamicLogoCb(links, Parse(c.value), row); }));
        EXPECT_EQ(old, Local("logo_360P"));
        EXPECT_TRUE(product.Calls().empty());
        const Json::Value parsed = Parse(c.value);
        EXPECT_EQ(parsed["updatetime"].isInt() ? parsed["updatetime"].asInt64() : 0, ParamInt64(kParamLogoTime));
    }
    EXPECT_EQ(0, Requests("GET", "big.bmp"));
    // Fetched, found not to be the picture named, and left out: twice.
    EXPECT_EQ(2, Requests("GET", "swapped.bmp"));
    // A logo key that is not in the entity still runs, and without the
    // feature nothing does.
    SetParamInt64(kParamLogoTime, 9);
    LoadBriskoDynamicLogoCb(links, Parse("{}"), row);
    EXPECT_EQ(0, ParamInt64(kParamLogoTime));
    Features({550});
    SetParamInt64(kParamLogoTime, 9);
    NotifyBriskoDynamicLogoCb(links, Parse("{\"updatetime\":20}"), row);
    EXPECT_EQ(9, ParamInt64(kParamLogoTime));
}

// --- text overlay list ---------------------------------------------------------------

TEST_F(BriskoImageKeysTest, OverlayList) {
    const std::string two =
        "{\"osd\":[{\"id\":7,\"name\":\"" + B64("Front door") +
        "\",\"status\":1,\"pos\":{\"imageanchor\":[1,2],\"location\":[30,40]},\"color\":[255,0,0]},"
        "{\"id\":8,\"name\":\"" + B64("Yard") +
        "\",\"fontsize\":24,\"pos\":{\"imageanchor\":[0,0],\"location\":[5,6]}}]}";
    const std::string longName = std::string(250, 'n');
    const std::string longList = "{\"osd\":[{\"name\":\"" + B64(longName) +
                                 "\",\"pos\":{\"imageanchor\":[0,0],\"location\":[0,0]}}]}";
    const std::string zeros = ",0,0,0,0,0,0,0,0,0,0";
    auto packed = [](const std::string& text, int size, int keep = -1) {
        Json::Value v(Json::objectValue);
        v["encode"] = 1;
        v["size"] = size;
        v["value"] = PythonPack(text, keep);
        return JsonToString(v);
    };
    auto plain = [](const std::string& text, const char* encode) {
        Json::Value v(Json::objectValue);
        v["value"] = text;
        std::string out = JsonToString(v);
        if (encode) out.insert(1, std::string("\"encode\":") + encode + ",");
        return out;
    };
    const int size = static_cast<int>(two.size());
    const struct {
        const char* name;
        std::string value;
        std::string record;  // of video operation 57
        int64_t count;
    } kCases[] = {
        {"two labels", packed(two, size), "Front door,-1,1,2,30,40,255,0,0,1,7;Yard,24,0,0,5,6,0,0,0,-1,8", 2},
        {"long name", packed(longList, static_cast<int>(longList.size())), std::string(199, 'n') + ",-1,0,0,0,0,0,0,0,-1,-1", 1},
        {"plain text", plain(two, "0"), "Front door,-1,1,2,30,40,255,0,0,1,7;Yard,24,0,0,5,6,0,0,0,-1,8", 2},
        {"plain text, no encode", plain(longList, nullptr), std::string(199, 'n') + ",-1,0,0,0,0,0,0,0,-1,-1", 1},
        {"label without position", plain("{\"osd\":[{\"name\":\"eA==\"},3]}", "0"), zeros + ";" + zeros, 2},
        {"size 0", packed(two, 0), "null", 0},
        {"size 10 MB", packed(two, 10 << 20), "null", 0},
        {"size too small", packed(two, size - 150), "null", 0},
        {"cut zlib", packed(two, size, 20), "null", 0},
        {"bad base64", "{\"encode\":1,\"size\":50,\"value\":\"!!notbase64\"}", "null", 0},
        {"encode 2", plain(two, "2"), "null", 0},
        {"value not a string", "{\"encode\":0,\"value\":{\"osd\":[]}}", "null", 0},
        {"text not json", plain("{\"osd\":", "0"), "null", 0},
        {"empty list", plain("{\"osd\":[]}", "0"), "null", 0},
    };
    const int row = Row(1063);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        const std::string log = LogOf([&] { NotifyBriskoOsdNameList(links, Parse(c.value), row); });
        const auto calls = CallsOf(kSlotVideo);
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(57, calls[0].op);
        EXPECT_EQ(c.record, calls[0].record);
        EXPECT_EQ(c.count, calls[0].value);
        EXPECT_EQ(1u, Count(log, "parse osd list ok, count:" + std::to_string(c.count)));
    }
    // Loaded from the entity; nothing without the feature or the key.
    product.Clear();
    LoadBriskoOsdNameList(links, Parse("{\"1063\":{\"value\":" + plain(two, "0") + "}}"), row);
    EXPECT_EQ(2, CallsOf(kSlotVideo).at(0).value);
    product.Clear();
    LoadBriskoOsdNameList(links, Parse("{}"), row);
    Features({550});
    NotifyBriskoOsdNameList(links, Parse(plain(two, "0")), row);
    EXPECT_TRUE(product.Calls().empty());
}

// --- encoder limits and session settings -------------------------------------------

TEST_F(BriskoImageKeysTest, QualityAndSessionSettings) {
    const int quality = Row(997);
    const struct {
        const char* name;
        std::string value;
        std::vector<int> stored;  // parameters 40 to 42
        std::vector<std::string> sent;
    } kCases[] = {
        {"all three", "{\"bitrate\":800,\"maxqp\":40,\"minqp\":20}", {800, 40, 20}, {"800,40,20"}},
        {"one -1", "{\"bitrate\":-1,\"maxqp\":41,\"minqp\":21}", {-1, 41, 21}, {}},
        {"member missing", "{\"bitrate\":900,\"maxqp\":42}", {5, 5, 5}, {}},
        {"member a string", "{\"bitrate\":900,\"maxqp\":42,\"minqp\":\"1\"}", {5, 5, 5}, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        for (int p : {40, 41, 42}) SetParamInt(p, 5);
        NotifyBriskoTransferQualityCb(links, Parse(c.value), quality);
        EXPECT_EQ(c.stored, (std::vector<int>{ParamInt(40), ParamInt(41), ParamInt(42)}));
        EXPECT_EQ(c.sent, Records(kSlotVideo, 29));
    }
    // Load stores without sending; Apply sends what is kept, unless a -1.
    product.Clear();
    LoadBriskoTransferQualityCb(links, Parse("{\"997\":{\"value\":{\"bitrate\":1,\"maxqp\":2,\"minqp\":3}}}"), quality);
    EXPECT_TRUE(product.Calls().empty());
    ApplyBriskoTransferQualityCb(links, quality);
    EXPECT_EQ((std::vector<std::string>{"1,2,3"}), Records(kSlotVideo, 29));
    SetParamInt(42, -1);
    ApplyBriskoTransferQualityCb(links, quality);
    EXPECT_EQ(1u, Records(kSlotVideo, 29).size());

    // Static frame: stored, and the session told on or off.
    const int frame = Row(1001);
    NotifyBriskoStaticFrameCb(links, Parse("{\"status\":5}"), frame);
    EXPECT_EQ(5, ParamInt(44));
    NotifyBriskoStaticFrameCb(links, Parse("{\"status\":\"0\"}"), frame);
    SetParamInt(44, 0);
    ApplyBriskoStaticFrameCb(links, frame);
    SetParamInt(44, -1);
    ApplyBriskoStaticFrameCb(links, frame);
    // Bitrate limit: always, channel -1, missing or mistyped members 0.
    const int limit = Row(1000);
    LoadBriskoBitRateLimitCb(links, Parse("{\"1000\":{\"value\":{\"static\":100,\"dynamic\":200,\"duration\":30}}}"),
                             limit);
    LoadBriskoBitRateLimitCb(links, Parse("{\"1000\":{\"value\":{\"static\":100,\"dynamic\":\"x\"}}}"), limit);
    LoadBriskoBitRateLimitCb(links, Parse("{\"1000\":{\"value\":null}}"), limit);
    LoadBriskoBitRateLimitCb(links, Parse("{}"), limit);
    std::vector<std::vector<std::string>> settings;
    for (const auto& call : cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig")) settings.push_back(call.args);
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"10", "1", "0"},
                                                     {"10", "0", "0"},
                                                     {"9", "100,200,30", "-1"},
                                                     {"9", "100,0,0", "-1"}}),
              settings);
}

// --- two lenses -----------------------------------------------------------------

TEST_F(BriskoImageKeysTest, TwoLensValues) {
    const int row = Row(1098);
    const struct {
        const char* name;
        std::string value;
        std::vector<std::string> sent;
    } kCases[] = {
        {"both", "{\"short\":1.5,\"long\":4}", {"1.5,4"}},
        {"short 0", "{\"short\":0,\"long\":4}", {}},
        {"short a string", "{\"short\":\"a\",\"long\":4}", {}},
        {"long missing", "{\"short\":2}", {}},
    };
    Features({});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        NotifyBinoCamValueCb(links, Parse(c.value), row);
        EXPECT_EQ(c.sent, Records(kSlotDevice, 104));
    }
    // A full pull without the key gives the built-in pair when the feature is
    // there; a later pull does not.
    Features({580});
    auto pull = [&](const std::string& entity) {
        product.Clear();
        cloud.Lib().SetDeviceEntity(entity, 1000);
        customer.Load();
        return Records(kSlotDevice, 104);
    };
    std::string words;
    for (uint32_t w : BriskoLocalAbilityWords()) words += (words.empty() ? "" : ",") + std::to_string(w);
    const std::string desc = "\"501\":{\"value\":{\"desc\":[" + words + "]}}";
    customer.ResetLoadTime();
    EXPECT_EQ((std::vector<std::string>{"1,5"}), pull("{" + desc + "}"));
    EXPECT_TRUE(pull("{" + desc + "}").empty());
    customer.ResetLoadTime();
    EXPECT_EQ((std::vector<std::string>{"3,6"}),
              pull("{" + desc + ",\"1098\":{\"value\":{\"short\":3,\"long\":6}}}"));
    Features({});
    customer.ResetLoadTime();
    EXPECT_TRUE(pull("{" + desc + "}").empty());
}

}  // namespace

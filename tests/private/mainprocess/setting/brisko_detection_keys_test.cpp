// The detection keys of the customer configuration, pushed and pulled through
// the flows' entry points, over the recording product (which walks every
// record it gets), the recording cloud session and the real parameter store and
// event filter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/setting/BriskoDetectionKeys.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::kSlotDevice;
using TestSupport::kSlotVideo;

int ParamInt(int index) {
    int value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
void SetParamInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }
std::string ParamText(int index) {
    char text[kConfigStringMax + 1] = {};
    if (ConfigFileGetOps()->GetParamEx(index, text, sizeof text) != 0) return "!";
    return text;
}

// One pushed attribute: {"attributes":[{"key":K,"value":"<text>"}]}.
std::string Push(int key, const std::string& value) {
    Json::Value root(Json::objectValue);
    root["cookie"] = "app";
    Json::Value item(Json::objectValue);
    item["key"] = key;
    item["value"] = value;
    root["attributes"].append(item);
    return JsonToString(root);
}

// (op, value, decoded record) of the slot's calls.
struct Call {
    int op;
    int64_t value;
    std::string record;
    bool operator==(const Call& o) const { return op == o.op && value == o.value && record == o.record; }
};
std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << "{" << c.op << ", " << c.value << ", \"" << c.record << "\"}";
}

class BriskoDetectionKeysTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
        ConfigFileGetOps()->Reset();
        cc_set_device(&product.table);
        cloud.Reset();
        Features({});
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        ConfigFileGetOps()->Uninit();
    }

    static void Features(const std::vector<int>& features) { CoreTest::SetFeatures(features); }

    std::vector<Call> CallsOf(int slot) {
        std::vector<Call> out;
        for (const auto& c : product.Calls()) {
            if (c.slot == slot) out.push_back({c.op, c.value, c.record});
        }
        return out;
    }

    void Notify(int key, const std::string& value) { customer.Notify(Push(key, value).c_str()); }

    // A pull of an entity of (key, value text) members plus the device's own
    // description, so that no defaults are uploaded.
    int Pull(const std::map<int, std::string>& values, int64_t time = 1000) {
        std::string text = "{\"501\":{\"value\":{\"desc\":[";
        const std::vector<uint32_t> words = BriskoLocalAbilityWords();
        for (size_t k = 0; k < words.size(); ++k) text += (k ? "," : "") + std::to_string(words[k]);
        text += "]}}";
        for (const auto& v : values) text += ",\"" + std::to_string(v.first) + "\":{\"value\":" + v.second + "}";
        cloud.Lib().SetDeviceEntity(text + "}", time);
        return customer.Load();
    }

    // Running settings of the given types as (type, value text).
    std::vector<std::pair<int, std::string>> Running(const std::vector<int>& types) {
        std::vector<std::pair<int, std::string>> out;
        for (const auto& c : cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig")) {
            const int type = std::atoi(c.args[0].c_str());
            for (int t : types) {
                if (t == type) out.emplace_back(type, c.args.size() > 3 ? c.args[1] + "|" + c.args[3] : c.args[1]);
            }
        }
        return out;
    }

    TestSupport::ProductTableDouble product;
    CDeviceInfo info;
    // The filter the microSD event mask goes to, as the Core makes it.
    InternalEventFilter filter;
    // What the customer configuration keeps between pulls, reaching the
    // test's cloud session and the filter above; the handlers called here
    // get its links, its state in them.
    CCustomerConfig customer{ConfigLinks()};
    const CCustomerConfig::Links& links = customer.GetState().links;

    CCustomerConfig::Links ConfigLinks() {
        CCustomerConfig::Links out;
        out.cloud = &cloud.Face();
        out.setCardEventMask = [this](uint64_t mask) { filter.SetSDCardSupportedEventMask(mask); };
        return out;
    }
};

// --- rectangles ---------------------------------------------------------------

TEST_F(BriskoDetectionKeysTest, DetectionRectangles) {
    const std::string two =
        R"({"status":1,"regionList":[{"x":"0","y":"100","width":"5000","height":"10000"},)"
        R"({"x":"5000","y":"0","width":"5000","height":"2500"}]})";
    const struct {
        const char* name;
        std::vector<int> features;
        int key;
        std::string value;
        std::vector<Call> video;
    } kCases[] = {
        {"status 0 switches off whatever the list", {573}, 1023,
         R"({"status":0,"regionList":[{"x":"1","y":"1","width":"1","height":"1"}]})", {{41, 0, ""}}},
        {"no status switches off", {573}, 1023, R"({"regionList":[]})", {{41, 0, ""}}},
        {"two rectangles with their index", {573}, 1023, two,
         {{41, 2, "0,0,100,5000,10000;1,5000,0,5000,2500"}}},
        {"second set", {582}, 1034, two, {{35, 2, "0,0,100,5000,10000;1,5000,0,5000,2500"}}},
        {"status 1 and an empty list", {573}, 1023, R"({"status":1,"regionList":[]})", {}},
        {"feature absent", {582}, 1023, two, {}},
        {"mistyped coordinates count as 0", {573}, 1023,
         R"({"status":1,"regionList":[{"x":{},"y":[1],"width":"12abc","height":true}, 7]})",
         {{41, 2, "0,0,0,12,0;1,0,0,0,0"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Features(c.features);
        product.Clear();
        Notify(c.key, c.value);
        EXPECT_EQ(c.video, CallsOf(kSlotVideo));
    }

    // A pull hands the stored value to the same logic.
    Features({573});
    product.Clear();
    Pull({{1023, two}});
    EXPECT_EQ((std::vector<Call>{{41, 2, "0,0,100,5000,10000;1,5000,0,5000,2500"}}), CallsOf(kSlotVideo));
}

TEST_F(BriskoDetectionKeysTest, RectangleDefaultIsTheFullPicture) {
    for (int key : {1023, 1034}) {
        SCOPED_TRACE(key);
        const int row = BriskoFindRow(key);
        ASSERT_GE(row, 0);
        ASSERT_EQ(DetectRegionDefaultValueCb, BriskoKeyTable()[row].defaultValueCb);
        int out = 0;
        std::string text;
        EXPECT_EQ(0, DetectRegionDefaultValueCb(links, &out, &text, row));
        EXPECT_EQ(key, out);
        EXPECT_EQ(
            "{\n\t\"regionList\" : \n\t[\n\t\t{\n\t\t\t\"height\" : \"10000\",\n\t\t\t\"width\" : \"10000\",\n"
            "\t\t\t\"x\" : \"0\",\n\t\t\t\"y\" : \"0\"\n\t\t}\n\t],\n\t\"status\" : 1\n}\n",
            text);
    }
    // The defaults upload carries it for a device with the feature.
    Features({573});
    customer.Save();
    const auto uploads = cloud.Lib().EntityUploads();
    ASSERT_EQ(1u, uploads.size());
    bool found = false;
    for (const auto& pair : uploads[0]) found = found || pair.first == 1023;
    EXPECT_TRUE(found);
}

// --- intrusion points -----------------------------------------------------------

TEST_F(BriskoDetectionKeysTest, IntrusionPoints) {
    Features({596});
    const struct {
        const char* name;
        std::string value;
        std::vector<Call> device;
    } kCases[] = {
        {"three points", R"({"regionList":[{"id":0,"x":1,"y":2},{"id":1,"x":3,"y":4},{"id":2,"x":5,"y":6}]})",
         {{79, 3, "0,1,2;1,3,4;2,5,6"}}},
        {"missing list", R"({})", {{79, 0, ""}}},
        {"empty list", R"({"regionList":[]})", {{79, 0, ""}}},
        {"-1 for missing or mistyped integers", R"({"regionList":[{"x":"3"},{"id":4,"y":[1]}]})",
         {{79, 2, "-1,-1,-1;4,-1,-1"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        Notify(1060, c.value);
        EXPECT_EQ(c.device, CallsOf(kSlotDevice));
    }
    Features({});
    product.Clear();
    Notify(1060, kCases[0].value);
    EXPECT_TRUE(CallsOf(kSlotDevice).empty());
}

// --- region lists with a line ---------------------------------------------------

TEST_F(BriskoDetectionKeysTest, RegionListsWithLine) {
    const std::string region0 = R"({"id":7,"dir":2,"region":[{"p":[1,2]},{"p":[3,4]}]})";
    const std::string region1 = R"({"region":[{"p":[5,6]}]})";
    const struct {
        const char* name;
        std::string value;
        std::string record;
        int detect;
    } kCases[] = {
        {"two regions with a line",
         R"({"detectList":[)" + region0 + "," + region1 + R"(],"detectLine":{"left":[10,11],"right":[20,21]}})",
         "detect=7,2:0,1,2 1,3,4;1,0:0,5,6|ignore=|line=0,10,11,1,20,21", 2},
        {"second region without points fails the list",
         R"({"detectList":[)" + region0 + R"(,{"id":1}],"ignoreList":[)" + region1 + "]}",
         "detect=|ignore=0,0:0,5,6|line=0,0,0,0,0,0", 0},
        {"a point without p fails the list", R"({"detectList":[{"region":[{"p":[1,2]},{"q":[3,4]}]}]})",
         "detect=|ignore=|line=0,0,0,0,0,0", 0},
        {"a region without points fails the list", R"({"detectList":[{"region":[]}]})",
         "detect=|ignore=|line=0,0,0,0,0,0", 0},
        {"mistyped coordinates and sides are no exception",
         R"({"detectList":[{"id":"x","dir":{},"region":[{"p":["a",2]},{"p":[]}]}],)"
         R"("detectLine":{"left":[{},2],"right":"r"}})",
         "detect=0,0:0,0,2 1,0,0|ignore=|line=0,0,2,0,0,0", 1},
        {"a line with the right side only", R"({"detectLine":{"right":[3,4]}})",
         "detect=|ignore=|line=0,0,0,1,3,4", 0},
        {"lists that are not arrays", R"({"detectList":{"region":[]},"ignoreList":7})",
         "detect=|ignore=|line=0,0,0,0,0,0", 0},
    };
    Features({608});
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        Notify(1068, c.value);
        EXPECT_EQ((std::vector<Call>{{90, c.detect, c.record}}), CallsOf(kSlotDevice));
    }

    // Each key reaches its own operation, only with its feature.
    const struct {
        int key, feature, op;
    } kKeys[] = {{1068, 608, 90}, {1075, 626, 99},  {1107, 649, 126}, {1120, 650, 131},
                 {1139, 654, 134}, {1142, 633, 110}, {1175, 636, 117}};
    const std::string one = R"({"detectList":[{"region":[{"p":[1,2]}]}]})";
    for (const auto& k : kKeys) {
        SCOPED_TRACE(k.key);
        Features({k.feature});
        product.Clear();
        Notify(k.key, one);
        EXPECT_EQ((std::vector<Call>{{k.op, 1, "detect=0,0:0,1,2|ignore=|line=0,0,0,0,0,0"}}), CallsOf(kSlotDevice));
        Features({});
        product.Clear();
        Notify(k.key, one);
        EXPECT_TRUE(CallsOf(kSlotDevice).empty());
    }

    // A pull hands the stored value to the same logic.
    Features({633});
    product.Clear();
    Pull({{1142, R"({"detectList":[{"region":[{"p":[9,8]},{"p":[7,6]}]}]})"}});
    EXPECT_EQ((std::vector<Call>{{110, 1, "detect=0,0:0,9,8 1,7,6|ignore=|line=0,0,0,0,0,0"}}), CallsOf(kSlotDevice));
}

TEST(BriskoRegionParse, ListIsWholeOrEmpty) {
    const struct {
        const char* name;
        std::string list;
        int ret;
        std::vector<std::pair<int, int>> idDir;
    } kCases[] = {
        {"id and dir given", R"([{"id":4,"dir":1,"region":[{"p":[1,1]}]}])", 0, {{4, 1}}},
        {"id from the index, dir 0", R"([{"region":[{"p":[1,1]}]},{"region":[{"p":[2,2]}]}])", 0, {{0, 0}, {1, 0}}},
        {"empty array", "[]", -1, {}},
        {"element without region", R"([{"region":[{"p":[1,1]}]},{}])", -1, {}},
        {"region that is no array", R"([{"region":{"p":[1,1]}}])", -1, {}},
        {"point that is no object", R"([{"region":[[1,1]]}])", -1, {}},
        {"no array", R"({"region":[]})", -1, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Json::Value list;
        ASSERT_TRUE(JsonParseText(c.list, &list));
        DetectRegionList out;
        EXPECT_EQ(c.ret, ParseRegionList(list, &out));
        ASSERT_EQ(c.idDir.size(), static_cast<size_t>(out.Count()));
        EXPECT_EQ(out.Count() == 0, out.Data() == nullptr);
        for (size_t k = 0; k < c.idDir.size(); ++k) {
            EXPECT_EQ(c.idDir[k].first, out.regions[k].id);
            EXPECT_EQ(c.idDir[k].second, out.regions[k].dir);
            ASSERT_EQ(1, out.regions[k].count);
            EXPECT_EQ(out.points[k].data(), out.regions[k].points);
        }
    }
}

// --- faces --------------------------------------------------------------------

TEST_F(BriskoDetectionKeysTest, FaceRecognition) {
    Features({578});
    Notify(1030, R"({"similarThre":80,"scoreThre":"9","maxRecogNum":5})");
    EXPECT_EQ((std::vector<Call>{{45, 80, "80,-1,-1,-1,5"}}), CallsOf(kSlotVideo));
    EXPECT_EQ(80, ParamInt(86));
    EXPECT_EQ(-1, ParamInt(87));
    EXPECT_EQ(5, ParamInt(91));

    // Load stores only; the Apply pass hands the kept values on.
    product.Clear();
    Pull({{1030, R"({"scoreThre":60,"maxPersonId":3})"}});
    EXPECT_EQ(60, ParamInt(87));
    EXPECT_EQ(3, ParamInt(89));
    EXPECT_EQ((std::vector<Call>{{45, 80, "80,60,3,-1,5"}}), CallsOf(kSlotVideo));

    Features({});
    product.Clear();
    Notify(1030, R"({"similarThre":1})");
    customer.Apply();
    EXPECT_TRUE(CallsOf(kSlotVideo).empty());
    EXPECT_EQ(80, ParamInt(86));
}

TEST_F(BriskoDetectionKeysTest, FaceDetection) {
    Features({592});
    Notify(1045, R"({"sensitivity":4,"minWidth":20,"maxHeight":"300"})");
    EXPECT_EQ((std::vector<Call>{{52, 4, "4,20,-1,-1,-1"}}), CallsOf(kSlotVideo));
    EXPECT_EQ(4, ParamInt(106));

    // A read that fails gives 3 for the sensitivity and -1 for the rest.
    product.Clear();
    ConfigFileGetOps()->Uninit();
    customer.Apply();
    EXPECT_EQ((std::vector<Call>{{52, 3, "3,-1,-1,-1,-1"}}), CallsOf(kSlotVideo));
    ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
}

TEST_F(BriskoDetectionKeysTest, FaceControl) {
    const std::string mode(300, 'm');
    Notify(1039, R"({"frMode":")" + mode + R"(","upMode":1,"upInterval":30,"maxFaceBuffer":6})");
    EXPECT_EQ(std::string(255, 'm'), ParamText(99));
    EXPECT_EQ(1, ParamInt(100));
    EXPECT_EQ(30, ParamInt(101));
    EXPECT_EQ(6, ParamInt(102));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {25, std::string(255, 'm')}, {26, "1"}, {27, "30"}, {28, "6"}}),
              Running({25, 26, 27, 28}));

    // Mistyped members are left out, of the store and of the session.
    cloud.Reset();
    Notify(1039, R"({"frMode":7,"upMode":"2","upInterval":1.5,"maxFaceBuffer":"5"})");
    EXPECT_EQ(std::string(255, 'm'), ParamText(99));
    EXPECT_EQ(1, ParamInt(100));
    EXPECT_EQ(6, ParamInt(102));
    EXPECT_TRUE(Running({25, 26, 27, 28}).empty());

    // The pre-apply gives the mode even when it is empty, and only the
    // numbers that are set.
    cloud.Reset();
    ConfigFileGetOps()->Reset();
    SetParamInt(102, 8);
    EXPECT_EQ(0, customer.PreApply());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{25, ""}, {28, "8"}}), Running({25, 26, 27, 28}));

    // A pull stores without telling the session; its Apply pass does.
    cloud.Reset();
    const std::string log =
        LogOf([&] { Pull({{1039, R"({"frMode":"fr1","upMode":2,"upInterval":[],"maxFaceBuffer":4})"}}); });
    // Logged by the Load and by the Apply.
    EXPECT_EQ(2u, Count(log, "face recog mode: fr1"));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{25, "fr1"}, {26, "2"}, {28, "4"}}),
              Running({25, 26, 27, 28}));
}

// --- status and mode ------------------------------------------------------------

TEST_F(BriskoDetectionKeysTest, DirectionalDataAndEventMode) {
    const struct {
        std::string value;
        int stored;
        std::vector<std::pair<int, std::string>> running;
    } kDirectional[] = {
        {R"({"status":1})", 1, {{23, "1"}}},
        {R"({"status":2})", 2, {{23, "0"}}},
        {R"({"status":-1})", -1, {}},
        {R"({"status":"1"})", -1, {}},
        {R"("{\"status\":1}")", -1, {}},
    };
    for (const auto& c : kDirectional) {
        SCOPED_TRACE(c.value);
        cloud.Reset();
        SetParamInt(92, -1);
        Notify(1036, c.value);
        EXPECT_EQ(c.stored, ParamInt(92));
        EXPECT_EQ(c.running, Running({23}));
    }
    cloud.Reset();
    SetParamInt(92, 1);
    customer.Apply();
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{23, "1"}}), Running({23}));

    const struct {
        std::string value;
        int mode;
        bool logged;
    } kModes[] = {
        {R"({"desc":"3abc"})", 3, false},
        {R"({"desc":""})", 0, false},
        {R"({"desc":"x9"})", 0, false},
        {R"({"desc":5})", 7, true},
        {R"({})", 7, true},
    };
    for (const auto& c : kModes) {
        SCOPED_TRACE(c.value);
        SetParamInt(119, 7);
        const std::string log = LogOf([&] { Notify(499, c.value); });
        EXPECT_EQ(c.mode, ParamInt(119));
        EXPECT_EQ(c.logged ? 1u : 0u, Count(log, "no ability mode"));
    }
    const int row = BriskoFindRow(499);
    EXPECT_EQ(-1, BriskoKeyTable()[row].notify(links, Json::Value(Json::objectValue), row));
}

// --- uploads of the device's algorithms -------------------------------------------

TEST_F(BriskoDetectionKeysTest, AlgorithmsUploadOnlyWhenTheCloudDiffers) {
    const struct {
        const char* name;
        int algo;
        std::vector<int> dependency;
        std::map<int, std::string> entity;
        std::vector<std::pair<int, std::string>> uploads;
        bool noAttri;
    } kCases[] = {
        {"algorithm 0 and no list", 0, {}, {{1077, R"({"value":4})"}}, {}, false},
        {"same algorithm", 5, {}, {{1077, R"({"value":5})"}}, {}, false},
        {"other algorithm", 5, {}, {{1077, R"({"value":4})"}}, {{1077, R"({"value":5})"}}, false},
        {"algorithm missing in the cloud", 5, {}, {}, {{1077, R"({"value":5})"}}, false},
        {"same list", 0, {1, 2}, {{1078, R"({"algo":[1,2]})"}}, {}, false},
        {"other list", 0, {1, 2}, {{1078, R"({"algo":[1,3]})"}}, {{1078, R"({"algo":[1,2]})"}}, false},
        {"longer list", 0, {1, 2}, {{1078, R"({"algo":[1,2,3]})"}}, {{1078, R"({"algo":[1,2]})"}}, false},
        {"mistyped element", 0, {1, 2}, {{1078, R"({"algo":[1,"2"]})"}}, {{1078, R"({"algo":[1,2]})"}}, false},
        {"no algo array", 0, {1, 2}, {{1078, R"({"algo":7})"}}, {}, false},
        {"no 1078", 0, {1, 2}, {}, {{1078, R"({"algo":[1,2]})"}}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        cloud.Reset();
        ASSERT_EQ(0, info_set_region_hack_algorithm(c.algo));
        const int none[1] = {0};
        ASSERT_EQ(0, info_set_algorithm_dependency(c.dependency.empty() ? none : c.dependency.data(),
                                                   static_cast<int>(c.dependency.size())));
        const std::string log = LogOf([&] { Pull(c.entity); });
        std::vector<std::pair<int, std::string>> uploads;
        for (const auto& upload : cloud.Lib().EntityUploads()) {
            ASSERT_EQ(1u, upload.size());
            Json::Value parsed;
            ASSERT_TRUE(JsonParseText(upload[0].second, &parsed));
            uploads.emplace_back(upload[0].first, JsonToString(parsed));
        }
        EXPECT_EQ(c.uploads, uploads);
        EXPECT_EQ(c.noAttri ? 1u : 0u, Count(log, "no attri"));
    }
    const int tooMany[kInfoMaxAlgorithmDependency + 1] = {};
    EXPECT_EQ(kCoreErrInvalidParam, info_set_algorithm_dependency(tooMany, kInfoMaxAlgorithmDependency + 1));
}

// --- motion sensor ----------------------------------------------------------------

TEST_F(BriskoDetectionKeysTest, MotionSensorDurationsAndSchedule) {
    Features({637, 635});
    Notify(1176,
           R"({"status":1,"recordDuration":[{"type":10000,"dur":20,"interval":5},{"type":3,"dur":9},)"
           R"({"type":10000,"dur":30,"interval":"x"}]})");
    EXPECT_EQ((std::vector<Call>{{66, 20, "20,5"}, {66, 30, "30,-1"}}), CallsOf(kSlotVideo));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{50, "3|10000,20,5;3,9,-1;10000,30,-1"}}), Running({50}));

    // Order: both video calls come before the running setting.
    std::vector<std::string> story;
    product.onCall = [&](const TestSupport::ProductCall& call) {
        const size_t settings = cloud.Lib().CallsOf("Brook_Stream_SetRunningConfig").size();
        story.push_back("video " + std::to_string(call.op) + " after " + std::to_string(settings));
    };
    product.Clear();
    cloud.Reset();
    Notify(1176, R"({"status":1,"recordDuration":[{"type":10000,"dur":1,"interval":2},{"type":10000}]})");
    product.onCall = nullptr;
    EXPECT_EQ((std::vector<std::string>{"video 66 after 0", "video 66 after 0"}), story);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{50, "2|10000,1,2;10000,-1,-1"}}), Running({50}));

    const std::string offs[] = {R"({"status":0,"recordDuration":[{"type":10000}]})",
                                R"({"status":1,"recordDuration":{}})", R"({"recordDuration":[]})"};
    for (const std::string& off : offs) {
        SCOPED_TRACE(off);
        product.Clear();
        cloud.Reset();
        Notify(1176, off);
        EXPECT_TRUE(CallsOf(kSlotVideo).empty());
        EXPECT_TRUE(Running({50}).empty());
    }

    product.Clear();
    Notify(1174, R"({"sta":1,"sch":[{"sta":1,"rpt":2,"wk":127,"start":5000000000,"end":5000003600},)"
                 R"({"rpt":"1","start":"9","end":1.5}]})");
    EXPECT_EQ((std::vector<Call>{{116, 2, "sta=1|1,2,5000000000,5000003600,127;-1,-1,0,0,-1"}}),
              CallsOf(kSlotDevice));
    product.Clear();
    Notify(1174, R"({"sta":0,"sch":[]})");
    Notify(1174, R"({"sta":0})");
    EXPECT_EQ((std::vector<Call>{{116, 0, "sta=0|"}}), CallsOf(kSlotDevice));

    Features({});
    product.Clear();
    cloud.Reset();
    Notify(1174, R"({"sta":1,"sch":[]})");
    Notify(1176, R"({"status":1,"recordDuration":[{"type":10000}]})");
    EXPECT_TRUE(product.Calls().empty());
    EXPECT_TRUE(Running({50}).empty());
}

// --- microSD mask and record time -------------------------------------------------

TEST_F(BriskoDetectionKeysTest, SdCardEventMask) {
    const struct {
        std::string value;
        const char* mask;
    } kCases[] = {
        {R"({"value":4096})", "1000"},
        {R"({"value":18446744073709551615})", "ffffffffffffffff"},
        {R"({"value":4096.0})", "1000"},
        {R"({"value":"x"})", "0"},
        {R"({"value":1e300})", "0"},
        {R"({"value":2.5})", "0"},
        {R"({"value":-1e30})", "0"},
        {R"({})", "0"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        const std::string log = LogOf([&] { Notify(1111, c.value); });
        EXPECT_EQ(1u, Count(log, std::string("reset sdcard event mask to ") + c.mask + "\n"));
    }

    // A full pull without the key clears the mask on a device with the
    // feature; a later pull does not.
    Features({631});
    customer.ResetLoadTime();
    std::string log = LogOf([&] { Pull({}); });
    EXPECT_EQ(1u, Count(log, "reset sdcard event mask to 0\n"));
    log = LogOf([&] { Pull({}); });
    EXPECT_EQ(0u, Count(log, "reset sdcard event mask"));
    log = LogOf([&] { Pull({{1111, R"({"value":3})"}}); });
    EXPECT_EQ(1u, Count(log, "reset sdcard event mask to 3\n"));
    Features({});
    customer.ResetLoadTime();
    log = LogOf([&] { Pull({}); });
    EXPECT_EQ(0u, Count(log, "reset sdcard event mask"));
}

TEST_F(BriskoDetectionKeysTest, RecordTime) {
    Pull({{1022, R"({"recordtime":30})"}});
    EXPECT_EQ(30, ParamInt(80));
    Pull({{1022, R"({"recordtime":"45"})"}});
    EXPECT_EQ(30, ParamInt(80));
    // Pushed, it is not read.
    Notify(1022, R"({"recordtime":50})");
    EXPECT_EQ(30, ParamInt(80));
}

}  // namespace

// The customer configuration over the recording cloud session (the entity it
// answers, the pairs uploaded, the running settings) and the recording
// product (appliers and feature defaults), with the real parameter store.
//
// Defaults upload once per run and the description's reload request once
// per run: those stories live in one test each, and every other pull
// carries the device's own description so that it takes neither path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/setting/BriskoConfig.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using CoreTest::Count;
using CoreTest::LogOf;
using TestSupport::kSlotAudio;
using TestSupport::kSlotDevice;
using TestSupport::kSlotFeatureDefault;
using TestSupport::kSlotVideo;
using Ops = std::vector<std::pair<int, int64_t>>;

constexpr int kParamSoundtrack = 47;
constexpr int kParamFd = 55;
constexpr int kParamAlarmVolume = 93;
constexpr int kParamUpMode = 100;
constexpr int kParamRelayStrategy = 111;
constexpr int kCombineDefine = 13;

int ParamInt(int index) {
    int value = -7;
    if (ConfigFileGetOps()->GetParamEx(index, &value, sizeof value) != 0) return -7;
    return value;
}
void SetParamInt(int index, int value) { ConfigFileGetOps()->SetParam(index, &value, sizeof value); }

std::string Join(const std::vector<uint32_t>& words) {
    std::string text;
    for (uint32_t w : words) text += (text.empty() ? "" : ",") + std::to_string(w);
    return text;
}

// A pushed message: cookie (none when null) and (key, value text) pairs.
std::string Push(const char* cookie, const std::vector<std::pair<int, std::string>>& attributes,
                 const std::string& desc = "") {
    Json::Value root(Json::objectValue);
    if (cookie) root["cookie"] = cookie;
    Json::Value& list = root["attributes"];
    list = Json::Value(Json::arrayValue);
    for (const auto& a : attributes) {
        Json::Value item(Json::objectValue);
        item["key"] = a.first;
        item["value"] = a.second;
        if (!desc.empty()) item["desc"] = desc;
        list.append(item);
    }
    return JsonToString(root);
}

class BriskoConfigTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        sdk_log_set_level(1);
        ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/brisko"));
        ConfigFileGetOps()->Reset();
        cc_set_device(&product.table);
        cloud.Reset();
        Features({541, 561, 570, 539, 584, 647});
        const int combine[] = {kCombineDefine};
        info_set_device_product_define(combine, 1);
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        ConfigFileGetOps()->Uninit();
    }

    static void Features(const std::vector<int>& features) { CoreTest::SetFeatures(features); }

    // An entity of (key, value object text) members, with the device's own
    // description unless told otherwise.
    static std::string Entity(const std::map<int, std::string>& values, bool withDesc = true) {
        std::string text = "{";
        if (withDesc) text += "\"501\":{\"value\":{\"desc\":[" + Join(BriskoLocalAbilityWords()) + "]}}";
        for (const auto& v : values) {
            if (text.size() > 1) text += ",";
            text += "\"" + std::to_string(v.first) + "\":{\"value\":" + v.second + "}";
        }
        return text + "}";
    }

    // A pull of the entity; full unless the last one set a time.
    int Pull(const std::string& entity, int64_t time = 1000) {
        cloud.Lib().SetDeviceEntity(entity, time);
        return customer.Load();
    }

    std::vector<std::vector<std::pair<int, std::string>>> Uploads() {
        return cloud.Lib().EntityUploads();
    }
    std::vector<std::pair<int, long long>> Running() {
        std::vector<std::pair<int, long long>> out;
        for (const auto& s : cloud.RunningSettings()) out.emplace_back(s.type, s.value);
        return out;
    }

    TestSupport::ProductTableDouble product;
    CDeviceInfo info;
    // The pulls the configuration asked the core's worker for.
    int pullRequests = 0;
    // The filter the combine span goes to, as the Core makes it.
    InternalEventFilter filter;
    // What the customer configuration keeps between pulls, reaching the
    // test's cloud session and the filter above; its requests for another
    // pull counted.
    CCustomerConfig customer{ConfigLinks()};

    CCustomerConfig::Links ConfigLinks() {
        CCustomerConfig::Links links;
        links.cloud = &cloud.Face();
        links.requestPull = [this] { ++pullRequests; };
        links.setCombineSpan = [this](int seconds) { filter.SetCombineSpan(seconds); };
        return links;
    }
};

// --- the table ----------------------------------------------------------------

TEST_F(BriskoConfigTest, TableHoldsEachKeyOnceInTheCloudsOrder) {
    const std::vector<BriskoKeyEntry>& table = BriskoKeyTable();
    ASSERT_EQ(160u, table.size());
    std::map<int, int> seen;
    int abilityOnly = 0;
    std::vector<int> always;
    for (const BriskoKeyEntry& row : table) {
        if (row.keyId == kBriskoAbilityOnly) {
            ++abilityOnly;
            EXPECT_FALSE(row.load || row.notify || row.apply || row.defaultValueCb);
            continue;
        }
        EXPECT_EQ(1, ++seen[row.keyId]) << row.keyId;
        if (row.abilityFlag == 0) always.push_back(row.keyId);
        if (row.abilityFlag == 1) {
            EXPECT_LT(row.abilityGroup, 6) << row.keyId;
            EXPECT_EQ(1, __builtin_popcount(row.abilityMask)) << row.keyId;
        }
    }
    EXPECT_EQ(41, abilityOnly);
    EXPECT_EQ(119u, seen.size());
    EXPECT_EQ(501, table.front().keyId);
    EXPECT_EQ(1177, table[118].keyId);
    EXPECT_EQ((std::vector<int>{501, 1000, 1022, 1035, 1033, 1036, 1039, 1041, 1044, 1049, 1050, 1051, 1052, 1108,
                                499, 1065, 1066}),
              always);
}

// Words worked out by hand from the word:bit columns. Every listed device
// gets the bits of feature 658: 0:24, 1:13, 1:17, 1:19, 1:24, 2:21, 4:13.
TEST_F(BriskoConfigTest, AbilityWordsFollowTheFeatureList) {
    const struct {
        std::vector<int> features;
        std::string desc;
    } kCases[] = {
        {{}, "{\"desc\":[0,0,0,0,0,0]}"},
        // 1002 0:9, 1003 0:11, 1004 0:12.
        {{541, 561}, "{\"desc\":[16783872,17440768,2097152,0,8192,0]}"},
        // 995 0:0, bits 2:6 and 3:30, 1165 4:26.
        {{558}, "{\"desc\":[16777217,17440768,2097216,1073741824,67117056,0]}"},
        // The heat-map keys share 1:5; 5:21 alone in the last word.
        {{570, 641}, "{\"desc\":[16777216,17440800,2097152,0,8192,2097152]}"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.desc);
        Features(c.features);
        int key = 0;
        std::string value;
        ASSERT_EQ(0, AbilityDescDefaultValueCb(ConfigLinks(), &key, &value, 0));
        EXPECT_EQ(501, key);
        EXPECT_EQ(c.desc, value);
        char* registration = nullptr;
        ASSERT_EQ(0, GetAbilityDesc(&registration));
        Json::Value list;
        ASSERT_TRUE(JsonParseText(registration, &list));
        EXPECT_EQ(501, list[0]["id"].asInt());
        EXPECT_EQ(c.desc, list[0]["value"].asString());
        std::free(registration);
    }
    EXPECT_EQ(-1, GetAbilityDesc(nullptr));
}

TEST_F(BriskoConfigTest, PullAsksForKeysInThreePasses) {
    Features({561, 541, 570});
    Pull(Entity({}));
    const auto calls = cloud.Lib().CallsOf("Brook_Stream_GetDeviceEntity");
    ASSERT_EQ(1u, calls.size());
    // Rows outside the description; then feature by feature in the list's
    // order; then the described rows of 658.
    EXPECT_EQ("501,1000,1022,1035,1033,1036,1039,1041,1044,1049,1050,1051,1052,1108,499,1066,1003,1004,1002,1024,1025,1026,1028,1040,1076", calls[0].args[2]);
    EXPECT_EQ("-1", calls[0].args[1]);
}

TEST_F(BriskoConfigTest, EmptyFeatureListLeavesDescribedRowsAlone) {
    Features({});
    SetParamInt(kParamSoundtrack, 1);
    customer.ResetLoadTime();
    Pull(Entity({{1003, "{\"status\":1}"}, {1002, "{\"status\":1}"}}));
    EXPECT_EQ("501,1000,1022,1035,1033,1036,1039,1041,1044,1049,1050,1051,1052,1108,499,1066",
              cloud.Lib().CallsOf("Brook_Stream_GetDeviceEntity")[0].args[2]);
    EXPECT_TRUE(product.Ops(kSlotDevice).empty());
    EXPECT_TRUE(product.Ops(kSlotVideo).empty());
    // Only the description, all zero, is ever uploaded.
    product.SetFeatureTexts(kSlotFeatureDefault, {{29, "1"}, {49, "1"}});
    EXPECT_EQ(0, customer.Save());
    ASSERT_EQ(1u, Uploads().size());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{501, "{\"desc\":[0,0,0,0,0,0]}"}}), Uploads()[0]);
}

// --- pull ---------------------------------------------------------------------

TEST_F(BriskoConfigTest, FirstPullGivesDefaultsOfMissingKeysLaterPullsDoNot) {
    SetParamInt(kParamSoundtrack, 1);
    customer.ResetLoadTime();
    const std::string log = LogOf([&] { EXPECT_EQ(0, Pull(Entity({}))); });
    EXPECT_EQ(1u, Count(log, "full load 1"));
    // The default goes to the product, not to the store; then the kept
    // value is applied.
    const Ops device = product.Ops(kSlotDevice);
    EXPECT_EQ(1, std::count(device.begin(), device.end(), std::make_pair(53, int64_t{0})));
    EXPECT_EQ(1, std::count(device.begin(), device.end(), std::make_pair(53, int64_t{1})));
    EXPECT_EQ(1, ParamInt(kParamSoundtrack));
    EXPECT_EQ(1, customer.IsLoaded());

    product.Clear();
    const std::string later = LogOf([&] { Pull(Entity({})); });
    EXPECT_EQ(1u, Count(later, "full load 0"));
    EXPECT_EQ("1000", cloud.Lib().CallsOf("Brook_Stream_GetDeviceEntity").back().args[4]);
    const Ops again = product.Ops(kSlotDevice);
    EXPECT_EQ(0, std::count(again.begin(), again.end(), std::make_pair(53, int64_t{0})));
    EXPECT_EQ(1, std::count(again.begin(), again.end(), std::make_pair(53, int64_t{1})));
    EXPECT_EQ(0, cloud.Lib().OpenEntities());
}

TEST_F(BriskoConfigTest, FailedPullAppliesKeptValuesAndReturnsTheCode) {
    Features({561});
    SetParamInt(kParamSoundtrack, 1);
    customer.ResetLoadTime();
    cloud.Lib().SetDeviceEntity(Entity({}), 1000);
    cloud.Lib().ScriptResults("Brook_Stream_GetDeviceEntity", {-5978});
    int ret = 0;
    const std::string log = LogOf([&] { ret = customer.Load(); });
    EXPECT_EQ(-5978, ret);
    EXPECT_EQ((Ops{{53, 1}, {54, 3}}), product.Ops(kSlotDevice));
    EXPECT_EQ(0u, Count(log, "not support report ip"));
    EXPECT_TRUE(Uploads().empty());
    // The time was not advanced: the next pull is full again.
    product.Clear();
    EXPECT_EQ(1u, Count(LogOf([&] { Pull(Entity({})); }), "full load 1"));
    EXPECT_EQ(1u, Count(LogOf([&] { Pull(Entity({})); }), "full load 0"));
}

TEST_F(BriskoConfigTest, PullResetsAnUnsetFaceUploadMode) {
    SetParamInt(kParamUpMode, -1);
    Pull(Entity({}));
    EXPECT_EQ(0, ParamInt(kParamUpMode));
    SetParamInt(kParamUpMode, 2);
    Pull(Entity({}));
    EXPECT_EQ(2, ParamInt(kParamUpMode));
}

// --- push ---------------------------------------------------------------------

TEST_F(BriskoConfigTest, PushAppliesAttributesOfOtherOrigins) {
    const struct {
        const char* name;
        std::string message;
        Ops video;
    } kCases[] = {
        {"camera's own echo", Push("camera", {{1002, "{\"status\":1}"}}), {}},
        {"app", Push("app", {{1002, "{\"status\":1}"}}), {{31, 1}}},
        {"no cookie", Push(nullptr, {{1002, "{\"status\":0}"}}), {{31, 0}}},
        {"value from desc", Push("app", {{1002, "996xyz"}}, "{\"status\":1}"), {{31, 1}}},
        {"996 later in value", Push("app", {{1002, "{\"status\":0, \"x\":996}"}}, "{\"status\":1}"), {{31, 0}}},
        {"text that does not parse", Push("app", {{1002, "{\"status\":"}}), {}},
        {"string status", Push("app", {{1002, "{\"status\":\"1\"}"}}), {}},
        {"real status", Push("app", {{1002, "{\"status\":1.5}"}}), {}},
        {"key without Notify", Push("app", {{1015, "{\"status\":1}"}, {4242, "{\"status\":1}"}}), {}},
        {"mistyped key", "{\"attributes\":[{\"key\":\"1002\",\"value\":\"{\\\"status\\\":1}\"}]}", {}},
        {"mistyped value", "{\"attributes\":[{\"key\":1002,\"value\":{\"status\":1}}]}", {}},
        {"attributes not a list", "{\"attributes\":{\"key\":1002}}", {}},
        {"name position alone", Push("app", {{993, "{}"}}), {{19, 0}}},
        {"name position and picture", Push("app", {{993, "{}"}, {998, "{}"}}), {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        product.Clear();
        customer.Notify(c.message.c_str());
        EXPECT_EQ(c.video, product.Ops(kSlotVideo));
    }
    customer.Notify(nullptr);
    customer.Notify("not json");
}

TEST_F(BriskoConfigTest, PushedSecretsAreNotLogged) {
    const std::string message = Push("app", {{1044, "{\"key\":\"secretkey1\"}"}}, "{\"key\":\"secretkey1\"}");
    const std::string log = LogOf([&] { customer.Notify(message.c_str()); });
    EXPECT_NE(std::string::npos, log.find("msg:"));
    EXPECT_EQ(std::string::npos, log.find("secretkey1"));
}

// --- status keys --------------------------------------------------------------

TEST_F(BriskoConfigTest, StatusKeys) {
    Features({564, 539, 541});
    // 1020 reaches the product with the table's operation.
    customer.Notify(Push("app", {{1020, "{\"status\":1}"}}).c_str());
    EXPECT_EQ((Ops{{65535, 1}}), product.Ops(kSlotDevice));
    EXPECT_EQ(1, ParamInt(68));

    // The face hook sees the status the applier left: -1 skips it.
    product.Clear();
    product.SetWriteBack(kSlotVideo, 33, -1);
    customer.Notify(Push("app", {{1014, "{\"status\":1}"}}).c_str());
    EXPECT_EQ((Ops{{33, 1}}), product.Ops(kSlotVideo));
    EXPECT_EQ(1, ParamInt(kParamFd));

    // ... and with 0 the hook switches face detection off.
    product.Clear();
    product.SetWriteBack(kSlotVideo, 33, 0);
    const std::string log = LogOf([&] { customer.Notify(Push("app", {{1014, "{\"status\":1}"}}).c_str()); });
    EXPECT_EQ(1u, Count(log, "face detect:"));
    EXPECT_EQ((Ops{{33, 1}, {33, 0}}), product.Ops(kSlotVideo));

    // Apply skips a kept -1; a kept value is applied.
    product.Clear();
    SetParamInt(kParamFd, -1);
    SetParamInt(45, 1);
    customer.Apply();
    EXPECT_EQ((Ops{{31, 1}}), product.Ops(kSlotVideo));
}

TEST_F(BriskoConfigTest, StatusLoadStoresAndAppliesAfterwards) {
    Features({541, 623});
    SetParamInt(45, 0);
    Pull(Entity({{1002, "{\"status\":1}"}, {1073, "{\"status\":1}"}}));
    // 1002 is kept and applied by the Apply pass; 1073 has no parameter and
    // is applied by the Load.
    EXPECT_EQ(1, ParamInt(45));
    EXPECT_EQ((Ops{{61, 1}, {31, 1}}), product.Ops(kSlotVideo));
}

// --- value keys ---------------------------------------------------------------

TEST_F(BriskoConfigTest, ValueKeys) {
    // -1 is stored and not applied; the Apply pass skips it.
    SetParamInt(kParamAlarmVolume, 50);
    customer.Notify(Push("app", {{1037, "{\"value\":-1}"}}).c_str());
    EXPECT_EQ(-1, ParamInt(kParamAlarmVolume));
    EXPECT_TRUE(product.Ops(kSlotAudio).empty());
    customer.Apply();
    EXPECT_TRUE(product.Ops(kSlotAudio).empty());

    // A key without a parameter is applied on push only.
    product.Clear();
    customer.Notify(Push("app", {{1105, "{\"value\":20}"}}).c_str());
    EXPECT_EQ((Ops{{124, 20}}), product.Ops(kSlotDevice));
    product.Clear();
    customer.Apply();
    for (const auto& op : product.Ops(kSlotDevice)) EXPECT_NE(124, op.first);

    // 1033 goes to the session on push and apply; a string is ignored.
    cloud.Reset();
    customer.Notify(Push("app", {{1033, "{\"value\":\"7\"}"}}).c_str());
    EXPECT_TRUE(Running().empty());
    customer.Notify(Push("app", {{1033, "{\"value\":7}"}}).c_str());
    EXPECT_EQ(7, ParamInt(57));
    customer.Apply();
    auto faceData = Running();
    faceData.erase(std::remove_if(faceData.begin(), faceData.end(), [](const auto& s) { return s.first != 22; }),
                   faceData.end());
    EXPECT_EQ((std::vector<std::pair<int, long long>>{{22, 7}, {22, 7}}), faceData);

    // 1041 changes the combine span at once and is never re-applied (in the
    // filter the configuration is handed).
    const std::string span = LogOf([&] { customer.Notify(Push("app", {{1041, "{\"value\":9}"}}).c_str()); });
    EXPECT_EQ(1u, Count(span, "event combine change to :9"));
    EXPECT_EQ(0u, Count(LogOf([this] { customer.Apply(); }), "event combine change to"));
}

TEST_F(BriskoConfigTest, RelayStrategyChangesOnlyWhenNew) {
    const struct {
        const char* name;
        bool pull;
        int value;
        int stored;
        bool reconnect;
    } kCases[] = {
        {"push, same", false, 0, 0, false},
        {"push, new", false, 2, 2, true},
        {"pull, same", true, 2, 2, false},
        {"pull, zero", true, 0, 2, false},
        {"pull, new", true, 3, 3, true},
        {"push, zero", false, 0, 0, true},
    };
    SetParamInt(kParamRelayStrategy, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        cloud.Reset();
        const std::string value = "{\"value\":" + std::to_string(c.value) + "}";
        if (c.pull) {
            Pull(Entity({{1108, value}}));
        } else {
            customer.Notify(Push("app", {{1108, value}}).c_str());
        }
        EXPECT_EQ(c.stored, ParamInt(kParamRelayStrategy));
        const auto running = Running();
        EXPECT_EQ(c.reconnect ? 1 : 0, std::count(running.begin(), running.end(), std::make_pair(30, 1LL)));
    }
}

// A handler reaches the cloud session of the links it is called with, not
// the living configuration's.
TEST_F(BriskoConfigTest, HandlersReachTheSessionOfTheLinksTheyAreCalledWith) {
    TestSupport::CRecordingCloudSession other;
    const CloudSessionFace otherFace = other.Face();
    SetParamInt(kParamRelayStrategy, 0);
    const int row = BriskoFindRow(1108);
    ASSERT_GE(row, 0);
    Json::Value value(Json::objectValue);
    value["value"] = 4;
    CCustomerConfig::Links otherLinks;
    otherLinks.cloud = &otherFace;
    EXPECT_EQ(0, BriskoKeyTable()[row].notify(otherLinks, value, row));
    EXPECT_EQ(4, ParamInt(kParamRelayStrategy));
    EXPECT_EQ(1u, other.CallsOf("Brook_Stream_SetRunningConfig").size());
    EXPECT_TRUE(Running().empty());
}

// --- defaults -----------------------------------------------------------------

TEST_F(BriskoConfigTest, StatusDefaultFromTheProduct) {
    const int row = BriskoFindRow(1016);
    ASSERT_GE(row, 0);
    const struct {
        std::string text;
        int ret;
        std::string value;
    } kCases[] = {
        {"1", 0, "{\n\t\"status\" : 1\n}\n"},
        {"0x", 0, "{\n\t\"status\" : 0\n}\n"},
        {"", -1, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        product.SetFeatureTexts(kSlotFeatureDefault, {{34, c.text}});
        int key = 0;
        std::string value;
        EXPECT_EQ(c.ret, BriskoStatusDefaultValueCb(ConfigLinks(), &key, &value, row));
        if (c.ret == 0) { EXPECT_EQ(1016, key); }
        EXPECT_EQ(c.value, value);
    }
    // The upload leaves out a key without a default.
    Features({543});
    EXPECT_EQ(0, customer.Save());
    const auto uploads = Uploads();
    ASSERT_FALSE(uploads.empty());
    for (const auto& pair : uploads.back()) EXPECT_NE(1016, pair.first);
}

// --- once per run -------------------------------------------------------------

TEST_F(BriskoConfigTest, DefaultsAndDescriptionUploadOncePerRun) {
    Features({543, 541});
    SetParamInt(45, 1);
    product.SetFeatureTexts(kSlotFeatureDefault, {{34, "1"}});
    const std::string desc = BriskoAbilityDescText();

    // A full pull without a description uploads the defaults and pulls again,
    // without applying.
    customer.ResetLoadTime();
    std::string log = LogOf([&] { Pull(Entity({}, false)); });
    EXPECT_EQ(1u, Count(log, "no ability desc"));
    EXPECT_EQ(1, pullRequests);
    ASSERT_EQ(1u, Uploads().size());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{501, desc}, {1016, "{\n\t\"status\" : 1\n}\n"}}),
              Uploads()[0]);
    // The missing key's default only: the kept 1 is not applied.
    EXPECT_EQ((Ops{{31, 0}}), product.Ops(kSlotVideo));

    // Once saved, such pulls apply the kept values instead of doing nothing.
    product.Clear();
    customer.ResetLoadTime();
    log = LogOf([&] { Pull(Entity({}, false)); });
    EXPECT_EQ(1, pullRequests);
    EXPECT_EQ(1u, Uploads().size());
    EXPECT_EQ((Ops{{31, 0}, {31, 1}}), product.Ops(kSlotVideo));

    // The cloud lacks the bit of 1016 (0:26): its default and the new
    // description go up, and the first correction pulls again.
    std::vector<uint32_t> words = BriskoLocalAbilityWords();
    words[0] &= ~(1u << 26);
    const std::string lacking = "{\"501\":{\"value\":{\"desc\":[" + Join(words) + "]}}}";
    log = LogOf([&] { Pull(lacking); });
    EXPECT_EQ(1u, Count(log, "update keyid(1016) default config value"));
    EXPECT_EQ(2, pullRequests);
    ASSERT_EQ(2u, Uploads().size());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1016, "{\n\t\"status\" : 1\n}\n"}, {501, desc}}),
              Uploads()[1]);
    log = LogOf([&] { Pull(lacking); });
    EXPECT_EQ(2, pullRequests);
    EXPECT_EQ(3u, Uploads().size());

    // A server description longer than ours is corrected without defaults;
    // an equal one is left alone.
    log = LogOf([&] { Pull("{\"501\":{\"value\":{\"desc\":[" + Join(BriskoLocalAbilityWords()) + ",0]}}}"); });
    ASSERT_EQ(4u, Uploads().size());
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{501, desc}}), Uploads()[3]);
    Pull(Entity({}));
    EXPECT_EQ(4u, Uploads().size());
}

}  // namespace

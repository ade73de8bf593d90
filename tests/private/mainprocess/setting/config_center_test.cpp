// The configuration centre: the cloud's profile taken in (or refused), the
// support update sent and written back, the default items reported, and
// credentials kept out of the log.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "private/mainprocess/setting/ConfigCenter.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "src/cg/board/product_settings.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

using namespace ProfileTest;
using CoreTest::Count;
using CoreTest::LogOf;

constexpr const char* kToken = "tok-9f8e7d6c5b";
constexpr const char* kAccountKey = "pk-account-51x";

// The local profile before each load: the sound sensitivity is not
// supported yet.
const char* const kLocalProfile = "<profile><general><devicename>old</devicename></general></profile>";

class ConfigCenterTest : public ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        ASSERT_EQ(0, xml_module_reload(kLocalProfile));
        cc_set_device(&product.table);
        cloud.Reset();
        info_init_defaults();
        settings.params[CONFIG_CLOUDTOKEN] = kToken;
        settings.params[CONFIG_NEWPRODUCTKEY] = kAccountKey;
        ASSERT_EQ(0, info_set_device_id("AA:BB:CC:00:11:22"));
        ASSERT_EQ(0, info_set_device_type("IPCamera"));
        const int features[] = {517, 518};
        ASSERT_EQ(0, info_set_device_features(features, 2));
        product.SetFeatureTexts(TestSupport::kSlotFeatureDefault, {{9, "1"}, {10, "85"}});
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        xml_module_uninit();
        info_free_defaults();
    }

    int Load() {
        int result = -1;
        log = LogOf([&] {
            result = config_center_load_profile(cloud.Face(), [this] {
                ++recoveries;
                return 0;
            });
        });
        EXPECT_EQ(0, cloud.Lib().OpenCurrentSettings()) << "the cloud's text is released";
        return result;
    }
    std::vector<TestSupport::CloudCall> Saves() {
        return cloud.Lib().CallsOf("Brook_Stream_SaveSettingAttrByPaths");
    }

    TestSupport::ProductTableDouble product;
    CoreTest::MemorySettings settings;
    std::string log;
    // Calls of the off-status recovery the load was handed.
    int recoveries = 0;
};

TEST_F(ConfigCenterTest, NoAnswerKeepsTheLocalProfile) {
    const std::string before = FileText();
    cloud.Lib().ClearCurrentSetting();
    EXPECT_EQ(0, Load());
    EXPECT_EQ(1u, Count(log, "end__ res = 0\n"));
    EXPECT_EQ(before, FileText());
    EXPECT_TRUE(Saves().empty());
    // Asked with the account's key and the device's id twice, type 1, channel -1.
    const auto asks = cloud.Lib().CallsOf("Brook_Stream_GetCurrentSetting");
    ASSERT_EQ(1u, asks.size());
    const std::string id = info_get_device_id();
    EXPECT_EQ((std::vector<std::string>{kAccountKey, Board::ProductSetting("product_secret"), id, id, kToken, "1",
                                        "-1"}),
              asks[0].args);
}

TEST_F(ConfigCenterTest, UnparsableProfileIsRefused) {
    const std::string before = FileText();
    cloud.Lib().SetCurrentSetting("<profile><general><soundDetection>");
    EXPECT_EQ(0, Load());
    EXPECT_EQ(before, FileText()) << "byte for byte";
    EXPECT_TRUE(Saves().empty());
    EXPECT_EQ(1u, cloud.Lib().CallsOf("Brook_Stream_FreeCurrentSetting").size());
}

TEST_F(ConfigCenterTest, ChangesAreSentAndWrittenBack) {
    cloud.Lib().SetCurrentSetting(
        CloudText("<soundDetection>On</soundDetection><soundSensitivity>80</soundSensitivity>"));
    EXPECT_EQ(1, Load());
    // The local profile is the cloud's now.
    EXPECT_EQ(std::string::npos, FileText().find("<devicename>"));
    const auto saves = Saves();
    ASSERT_EQ(1u, saves.size());
    const auto& args = saves[0].args;
    EXPECT_EQ(kAccountKey, args[0]);
    EXPECT_EQ(kToken, args[2]);
    EXPECT_EQ(info_get_device_id(), args[3]);
    EXPECT_EQ("-1", args[5]);
    json_object* paths = json_tokener_parse(args[4].c_str());
    ASSERT_NE(nullptr, paths) << args[4];
    ASSERT_TRUE(json_object_is_type(paths, json_type_array));
    std::vector<std::string> names;
    // The profile the service keeps once it took the update.
    std::string kept;
    for (size_t i = 0; i < json_object_array_length(paths); ++i) {
        json_object* entry = json_object_array_get_idx(paths, i);
        json_object *path = nullptr, *support = nullptr, *key = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(entry, "path", &path));
        ASSERT_TRUE(json_object_object_get_ex(entry, "support", &support));
        ASSERT_TRUE(json_object_object_get_ex(entry, "supportKey", &key));
        names.push_back(json_object_get_string(path));
        kept += "<" + names.back().substr(16) + " support=\"" + json_object_get_string(support) +
                "\" supportKey=\"" + json_object_get_string(key) + "\"/>";
    }
    json_object_put(paths);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "profile/general/soundSensitivity"));
    // Written back: the items the service took are supported now.
    EXPECT_EQ(1, xml_module_is_supported(15)) << FileText();
    EXPECT_EQ(1, xml_module_is_supported(14));
    EXPECT_EQ(1u, Count(log, "[soundSensitivity]=1,"));
    // The defaults of the newly granted features were reported.
    EXPECT_FALSE(cloud.Lib().CallsOf("Brook_Stream_SaveSettingByPaths").empty());
    EXPECT_EQ(1u, Count(log, "end__ res = 1(0)\n"));
    EXPECT_EQ(1u, Count(log, "end__ res = 1\n"));
    EXPECT_EQ(0u, Count(log, "no change\n"));

    // The same profile again, as the service now keeps it: nothing to send.
    cloud.Reset();
    cloud.Lib().SetCurrentSetting(CloudText(kept));
    EXPECT_EQ(1, Load());
    EXPECT_EQ(1u, Count(log, "no change\n"));
    EXPECT_TRUE(Saves().empty());
}

TEST_F(ConfigCenterTest, RefusedSaveLeavesSupportAlone) {
    cloud.Lib().SetCurrentSetting(CloudText("<soundDetection>On</soundDetection><soundSensitivity>80"
                                                    "</soundSensitivity>"));
    cloud.Lib().ScriptResults("Brook_Stream_SaveSettingAttrByPaths", {-5001});
    EXPECT_EQ(0, Load());
    EXPECT_EQ(1u, Saves().size());
    EXPECT_EQ(0, xml_module_is_supported(15));
    EXPECT_EQ(0, xml_module_is_supported(14));
    EXPECT_EQ(0u, Count(log, "[sound")) << "nothing written back";
    EXPECT_EQ(1u, Count(log, "end__ res = 0(-5001)\n"));
    EXPECT_EQ(1u, Count(log, "end__ res = 0\n"));
}

// The camera is brought back from an unexpected off state once the cloud's
// profile is taken, whether or not the support update is then saved.
TEST_F(ConfigCenterTest, TakenProfileRecoversTheCameraStatus) {
    const struct {
        const char* name;
        std::function<void(TestSupport::CRecordingCloudSession&)> script;
        int recoveries;
    } kCases[] = {
        {"no answer", [](TestSupport::CRecordingCloudSession& lib) { lib.ClearCurrentSetting(); }, 0},
        {"unparsable", [](TestSupport::CRecordingCloudSession& lib) { lib.SetCurrentSetting("<profile><general>"); },
         0},
        {"taken",
         [](TestSupport::CRecordingCloudSession& lib) {
             lib.SetCurrentSetting(CloudText("<soundSensitivity>80</soundSensitivity>"));
         },
         1},
        {"taken, save refused",
         [](TestSupport::CRecordingCloudSession& lib) {
             lib.SetCurrentSetting(CloudText("<soundSensitivity>80</soundSensitivity>"));
             lib.ScriptResults("Brook_Stream_SaveSettingAttrByPaths", {-5001});
         },
         1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        cloud.Reset();
        recoveries = 0;
        c.script(cloud.Lib());
        Load();
        EXPECT_EQ(c.recoveries, recoveries);
    }
}

TEST_F(ConfigCenterTest, CredentialsNeverLogged) {
    cloud.Lib().SetCurrentSetting(CloudText("<soundSensitivity>80</soundSensitivity>"));
    Load();
    ASSERT_FALSE(Saves().empty());
    EXPECT_EQ(0u, Count(log, kToken));
    EXPECT_EQ(0u, Count(log, kAccountKey));
    EXPECT_EQ(0u, Count(log, Board::ProductSetting("product_secret")));
    // The array carries "supportKey", so only its length is shown.
    EXPECT_EQ(0u, Count(log, "[{")) << log;
    EXPECT_EQ(1u, Count(log, "bytes to save\n"));
}

}  // namespace

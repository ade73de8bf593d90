// The product's settings port over the real device profile and parameter
// store: the camera status sequence reads the profile's items and stores
// the status there; credentials and the access-point status use the store.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "tests/private/mainprocess/profile_test_support.h"
#include "src/cg/board/product_settings.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"

namespace {

using namespace ProfileTest;
using TestSupport::kSlotDevice;
using TestSupport::kSlotPtz;
using TestSupport::kSlotVideo;
using Ops = std::vector<std::pair<int, int64_t>>;

class DeviceProfilePortTest : public ProfileFixture {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    void SetUp() override {
        ProfileFixture::SetUp();
        ASSERT_EQ(0, xml_module_init(kPath));
        cc_set_device(&product.table);
    }
    void TearDown() override { xml_module_uninit(); }

    TestSupport::ProductTableDouble product;
};

TEST_F(DeviceProfilePortTest, CameraStatusReadsAndWritesTheProfile) {
    // Behaviours with no core modules to reach: the product and the profile only.
    CDeviceBehaviour behaviour{CDeviceBehaviour::Links()};
    // The default profile: light on, night vision automatic, tracking off, no cruise items.
    EXPECT_EQ(1, behaviour.ApplyCameraStatus(1, 0));
    EXPECT_EQ((Ops{{32, 1}, {0, 1}, {19, 0}, {37, 1}}), product.Ops(kSlotDevice));
    EXPECT_EQ((Ops{{0, 2}}), product.Ops(kSlotVideo));
    EXPECT_TRUE(product.Ops(kSlotPtz).empty());

    // Cruise items arrive from the cloud; an off state is stored by its name.
    ASSERT_EQ(0, xml_module_reload(CloudText("<status>On</status><statusLight>Off</statusLight>"
                                             "<autoCruise>On</autoCruise><cruiseSpeed>4</cruiseSpeed>")
                                       .c_str()));
    product.Clear();
    EXPECT_EQ(1, behaviour.ApplyCameraStatus(3, 0));
    EXPECT_EQ((Ops{{0, 0}, {32, 0}, {37, 0}}), product.Ops(kSlotDevice));
    EXPECT_EQ((Ops{{6, 0}}), product.Ops(kSlotPtz));
    EXPECT_NE(std::string::npos, FileText().find(">OffBySchedule</status>"));

    product.Clear();
    EXPECT_EQ(1, behaviour.ApplyCameraStatus(1, 1));
    EXPECT_EQ((Ops{{6, 1}, {8, 4}}), product.Ops(kSlotPtz));
    // From the store: the profile keeps what it had.
    EXPECT_NE(std::string::npos, FileText().find(">OffBySchedule</status>"));

    // Items the port does not know cannot be read.
    int value = 0;
    EXPECT_EQ(-1, core_settings().getItemInt("HDVideo", &value));
    EXPECT_EQ(-1, core_settings().setItemInt(nullptr, 1));
}

TEST_F(DeviceProfilePortTest, CredentialsAndTheAccessPointStatusUseTheStore) {
    const ConfigFileOps* store = ConfigFileGetOps();
    ASSERT_EQ(0, store->Init("/etc/conf"));
    info_init_defaults();
    char text[128];
    // A fresh store holds no account key: the built-in default answers.
    ASSERT_EQ(0, info_get_product_key(text, sizeof text));
    EXPECT_EQ(Board::ProductSetting("product_key_id"), text);
    ASSERT_EQ(0, store->SetParam(CONFIG_NEWPRODUCTKEY, "pk-account", 0));
    ASSERT_EQ(0, info_get_product_key(text, sizeof text));
    EXPECT_STREQ("pk-account", text);

    update_ap_mode_status(1);
    int32_t lanPlay = -1;
    ASSERT_EQ(0, store->GetParamEx(CONFIG_LANPLAYSTATUS, &lanPlay, sizeof lanPlay));
    EXPECT_EQ(1, lanPlay);
    EXPECT_EQ((Ops{{48, 1}}), product.Ops(kSlotDevice));
    info_free_defaults();
    store->Uninit();
}

TEST_F(DeviceProfilePortTest, KeysReadAsTextWhateverTheirType) {
    const ConfigFileOps* store = ConfigFileGetOps();
    ASSERT_EQ(0, store->Init("/etc/conf"));
    const int32_t before = 3;
    const int32_t negative = -1;
    const int64_t resetTime = 1700000000123;
    ASSERT_EQ(0, store->SetParam(CONFIG_UPDATEPRESTATUS, &before, sizeof before));
    ASSERT_EQ(0, store->SetParam(CONFIG_FR, &negative, sizeof negative));
    ASSERT_EQ(0, store->SetParam(CONFIG_RESETTIME, &resetTime, sizeof resetTime));
    ASSERT_EQ(0, store->SetParam(CONFIG_CLOUDTOKEN, "tok-1", 0));
    struct Row {
        int key;
        const char* text;
    };
    const Row rows[] = {{CONFIG_UPDATEPRESTATUS, "3"},
                        {CONFIG_FR, "-1"},
                        {CONFIG_RESETTIME, "1700000000123"},
                        {CONFIG_CLOUDTOKEN, "tok-1"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        char text[64] = {};
        ASSERT_EQ(0, core_settings().getParamText(row.key, text, sizeof text));
        EXPECT_STREQ(row.text, text);
    }
    // Cut to the caller's room like any text.
    char small[3] = {};
    ASSERT_EQ(0, core_settings().getParamText(CONFIG_RESETTIME, small, sizeof small));
    EXPECT_STREQ("17", small);
    store->Uninit();
}

}  // namespace

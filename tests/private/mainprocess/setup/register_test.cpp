// Registration's mode control: which modes a start runs and in what order,
// the pause after each capture start on the manual clock, the stop, the
// wired record the cloud hands over, and the code the product is told.
#include "private/mainprocess/setup/Register.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

// The camera add as the direct call hands it over, with a scripted result.
struct AddSeen {
    int calls = 0;
    RegisterRecord record{};
    int quiet = -1;
    int authorisation = -1;
    int registerFlag = -1;
    int result = 0;
};
AddSeen g_add;

int SeenAddCamera(RegisterRecord* record, int quiet, const char*, int useAuthorisation) {
    ++g_add.calls;
    g_add.record = *record;
    g_add.quiet = quiet;
    g_add.authorisation = useAuthorisation;
    g_add.registerFlag = info_get_register_flag();
    return g_add.result;
}

using CoreTest::Count;
using CoreTest::LogOf;

constexpr int kInvalidParam = static_cast<int>(0xCC008802u);

class RegisterTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    CoreTest::CCoreCloud cloud;
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        cloud.Reset();
        cc_set_device(&product.table);
        CRegistration::Links links;
        links.addCamera = SeenAddCamera;
        links.cloud = &cloud.Face();
        registration.reset(new CRegistration(links));
        registration->Init();
    }
    void TearDown() override {
        registration->Stop();
        registration.reset();
        cc_product_callbacks none{};
        cc_set_device(&none);
    }
    std::unique_ptr<CRegistration> registration;
    // Values of device operation 63 in order.
    std::vector<int64_t> StatusOps() {
        std::vector<int64_t> out;
        for (const auto& c : product.Calls())
            if (c.slot == TestSupport::kSlotDevice && c.op == 63) out.push_back(c.value);
        return out;
    }
    TestSupport::ProductTableDouble product;
};

TEST_F(RegisterTest, MaskWithoutModesStartsNothing) {
    SetRegisterStage(registration->StageRecord().get(), kStageRegistFail);
    int ret = 0;
    std::string log = LogOf([&] { ret = registration->Start(0x20); });
    EXPECT_EQ(kInvalidParam, ret);
    EXPECT_EQ(std::vector<int64_t>{1}, StatusOps());
    EXPECT_EQ(kStageStartBind, registration->Stage());
    EXPECT_EQ(std::string::npos, log.find("startRegister"));
    EXPECT_EQ(std::string::npos, log.find("not built"));
    EXPECT_NE(std::string::npos, log.find("start regist end"));
    for (int mode : {kRegisterQr, kRegisterCable, kRegisterSmartLink, kRegisterAp, kRegisterWps})
        EXPECT_EQ(0, registration->ModeRunning(mode));
}

TEST_F(RegisterTest, ModesStartInFixedOrder) {
    std::string log = LogOf([&] {
        EXPECT_EQ(0,
                  registration->Start(kRegisterAp | kRegisterQr | kRegisterCable));
        registration->Stop();
    });
    size_t qr = log.find("startRegisterQRMode.");
    size_t cable = log.find("startRegistCableMode.");
    size_t ap = log.find("startRegisterAPMode.");
    ASSERT_NE(std::string::npos, qr);
    ASSERT_NE(std::string::npos, cable);
    ASSERT_NE(std::string::npos, ap);
    EXPECT_LT(qr, cable);
    EXPECT_LT(cable, ap);
    EXPECT_EQ(std::string::npos, log.find("startRegisterSmartLinkMode"));
}

// After the smart-link and the WPS capture start, the start waits 4 s each
// on the clock seam before going on.
TEST_F(RegisterTest, CaptureStartsPauseOnTheClock) {
    Board::Clock::ManualScope clock;
    int64_t began = Board::Clock::MonotonicUs();
    std::atomic<bool> done{false};
    std::atomic<int64_t> endedAt{0};
    std::string log;
    std::thread starter([&] {
        log = LogOf([&] {
            registration->Start(kRegisterSmartLink | kRegisterWps | kRegisterQr);
        });
        endedAt = Board::Clock::MonotonicUs();
        done = true;
    });
    while (!done) {
        Board::Clock::Advance(500000);
        std::this_thread::yield();
    }
    starter.join();
    EXPECT_GE(endedAt - began, 8 * 1000000LL);
    size_t smartLink = log.find("startRegisterSmartLinkMode.");
    size_t qr = log.find("startRegisterQRMode.");
    ASSERT_NE(std::string::npos, smartLink);
    ASSERT_NE(std::string::npos, qr);
    EXPECT_LT(smartLink, qr);
}

TEST_F(RegisterTest, StopEndsEveryModeAndForgetsTheUser) {
    registration->Start(kRegisterAllModes & ~(kRegisterSmartLink | kRegisterWps));
    registration->SetUserInfoReceived(1);
    std::string log = LogOf([&] { EXPECT_EQ(0, registration->Stop()); });
    EXPECT_NE(std::string::npos, log.find("stopRegister begin"));
    bool stopQuery = false;
    for (const auto& s : cloud.RunningSettings())
        if (s.type == 12 && s.channel == -1) stopQuery = true;
    EXPECT_TRUE(stopQuery);
    EXPECT_EQ(0, registration->UserInfoReceived());
    EXPECT_EQ(0, registration->CableModeRunning());
    EXPECT_EQ(0, registration->StopAllRequested());
    for (int mode : {kRegisterQr, kRegisterCable, kRegisterSmartLink, kRegisterAp, kRegisterWps})
        EXPECT_EQ(0, registration->ModeRunning(mode));
}

// The cloud's record may fill a field to its last byte; the copy is kept
// terminated and the token stays out of the log.
TEST_F(RegisterTest, WiredRecordIsKeptTerminatedAndCleared) {
    RegisterWiredInfo info{};
    std::memset(info.user, 'u', sizeof info.user);
    std::strcpy(info.token, "binding-token-77");
    std::strcpy(info.locale, "en_US");
    std::memcpy(info.shortProductKey, "ABCDEFGHIJKL", sizeof info.shortProductKey);
    std::string log = LogOf([&] { EXPECT_EQ(0, registration->UpdateWiredInfo(&info)); });
    RegisterWiredInfo kept = registration->WiredInfo();
    EXPECT_EQ(std::string(63, 'u'), kept.user);
    EXPECT_STREQ("binding-token-77", kept.token);
    EXPECT_NE(std::string::npos, log.find("pk:ABCDEFGHIJKL,locale:en_US"));
    EXPECT_EQ(std::string::npos, log.find("binding-token-77"));
    EXPECT_EQ(-1, registration->UpdateWiredInfo(nullptr));

    log = LogOf([&] { registration->ClearWiredInfo(); });
    EXPECT_NE(std::string::npos, log.find("cable: clear wire info"));
    kept = registration->WiredInfo();
    EXPECT_EQ('\0', kept.user[0]);
    EXPECT_EQ('\0', kept.token[0]);
}

TEST_F(RegisterTest, StatusWithoutDeviceCallbackIsOnlyLogged) {
    cc_product_callbacks none{};
    cc_set_device(&none);
    std::string log = LogOf([] { OnRegInfoStatus(1); });
    EXPECT_NE(std::string::npos, log.find("cb_device is NULL"));
    EXPECT_TRUE(product.Calls().empty());
}

// The product's record: fields filled to their last byte are cut, the
// locale fixed and stored, the binding code kept out of the log, and the
// add runs quietly with the registration flag up.
TEST_F(RegisterTest, DirectRecordRegistersQuietly) {
    ASSERT_EQ(0, ConfigFileGetOps()->Init("/etc/conf/register_direct"));
    struct Row {
        const char* locale;
        const char* fixed;
        const char* zone;
        int result;
    };
    const Row rows[] = {{"zh_CN", "0zh_CN", "Asia/Shanghai", 0},
                        {"en_US", "en_US", "", static_cast<int>(0xCC008805u)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.locale);
        g_add = AddSeen{};
        g_add.result = row.result;
        registration->SetUserInfoReceived(0);
        cc_direct_register_info info{};
        std::strcpy(info.user, "owner@example.net");
        std::strcpy(info.binding_code, "BIND-SECRET-9");
        std::memcpy(info.short_product_key, "QKEY5", sizeof info.short_product_key);
        std::strcpy(info.locale, row.locale);
        int ret = 0;
        std::string log = LogOf([&] { ret = registration->Direct(info); });
        EXPECT_EQ(row.result, ret);
        ASSERT_EQ(1, g_add.calls);
        EXPECT_STREQ("owner@example.net", g_add.record.user);
        EXPECT_STREQ("BIND-SECRET-9", g_add.record.code);
        EXPECT_STREQ("QKEY5", g_add.record.shortProductKey);
        EXPECT_STREQ(row.fixed, g_add.record.locale);
        EXPECT_STREQ(row.zone, g_add.record.timeZone);
        EXPECT_EQ(1, g_add.quiet);
        EXPECT_EQ(0, g_add.authorisation);
        EXPECT_EQ(1, g_add.registerFlag);
        EXPECT_EQ(0, info_get_register_flag());
        EXPECT_EQ(1, registration->UserInfoReceived());
        char stored[64] = {};
        ASSERT_EQ(0, ConfigFileGetOps()->GetParamEx(CONFIG_LOCALE, stored, sizeof stored));
        EXPECT_STREQ(row.fixed, stored);
        EXPECT_EQ(std::string::npos, log.find("BIND-SECRET-9"));
        EXPECT_NE(std::string::npos, log.find("end direct register,ret=" + std::to_string(ret)));
        bool relayCleared = false;
        for (const auto& s : cloud.RunningSettings())
            if (s.type == 30 && s.value == 1) relayCleared = true;
        EXPECT_TRUE(relayCleared);
        int locales = 0;
        for (const auto& c : product.Calls())
            if (c.slot == TestSupport::kSlotDevice && c.op == 35) ++locales;
        EXPECT_EQ(1, locales);
        product.Clear();
        cloud.Reset();
    }
    ConfigFileGetOps()->Uninit();
}

// The state belongs to its owner: a registration made after another starts
// from nothing; a share of the stage taken before its registration went
// still reads and takes a set (a relay lookup asking while the core goes);
// with no record the stage reads its first one and a set goes nowhere.
TEST_F(RegisterTest, StateEndsWithItsOwner) {
    RegisterWiredInfo info{};
    std::strcpy(info.user, "owner-one");
    ASSERT_EQ(0, registration->UpdateWiredInfo(&info));
    SetRegisterStage(registration->StageRecord().get(), kStageRegistFail);
    EXPECT_EQ(kStageRegistFail, registration->Stage());
    registration->SetUserInfoReceived(1);
    registration->SetUserKey("key-one");
    const std::shared_ptr<RegisterStageRecord> share = registration->StageRecord();
    registration.reset();

    EXPECT_EQ(kStageRegistFail, GetRegisterStage(share.get()));
    SetRegisterStage(share.get(), kStageGetServerIp);
    EXPECT_EQ(kStageGetServerIp, GetRegisterStage(share.get()));
    SetRegisterStage(nullptr, kStageRegistSucc);
    EXPECT_EQ(kStageStartBind, GetRegisterStage(nullptr));

    registration.reset(new CRegistration(CRegistration::Links{}));
    EXPECT_EQ(kStageStartBind, registration->Stage());
    EXPECT_EQ(0, registration->UserInfoReceived());
    EXPECT_STREQ("", registration->WiredInfo().user);
    char key[16] = "x";
    registration->GetUserKey(key, sizeof key);
    EXPECT_STREQ("", key);
}

TEST(RegisterCodeTest, AddResultsMapToProductCodes) {
    CDeviceInfo deviceInfo;
    struct Row {
        int result;
        unsigned code;
    };
    const Row rows[] = {{1601, 0xCC008805u},  {1602, 0xCC008808u},  {2015, 0xCC008815u},
                        {10005, 0xCC008816u}, {-5987, 0xCC008B03u}, {7, 0xFFFFFFFFu},
                        {0, 0xFFFFFFFFu},     {1500, 0xFFFFFFFFu}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.result);
        EXPECT_EQ(static_cast<int>(row.code), RegisterReportCode(row.result));
    }
}

}  // namespace

// Starts and stops of registration's modes from several threads at once:
// the stop flags, handles and user flag are shared without races.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterStage.h"
#include "tests/support/cloud_session_double/cloud_session_double.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

TEST(RegisterThreadTest, StartAndStopRace) {
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    CRegistration registration(CRegistration::Links{});
    GetRegisterOps()->Init();
    const int modes = kRegisterQr | kRegisterCable | kRegisterAp;
    std::thread starter([&] {
        for (int i = 0; i < 20; ++i) GetRegisterOps()->startRegistDevice(modes);
    });
    std::thread stopper([&] {
        for (int i = 0; i < 20; ++i) {
            stopRegisterByMode(kRegisterQr | kRegisterCable);
            GetRegisterOps()->stopRegister();
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            GetRegisterOps()->IsCableModeRunning();
            GetRegisterOps()->IsUserInfoReceived();
        }
    });
    starter.join();
    stopper.join();
    reader.join();
    GetRegisterOps()->stopRegister();
    for (int mode : {kRegisterQr, kRegisterCable, kRegisterAp})
        EXPECT_EQ(0, RegisterModeRunning(mode));
    GetRegisterOps()->Uninit();
    cc_product_callbacks none{};
    cc_set_device(&none);
}

// Other modules ask the registration from threads of their own (the cloud's
// messages, the server lookup, stream requests) while the core makes and
// drops its registration: a call never reaches a registration being
// destroyed, and every new one starts from its first stage.
TEST(RegisterThreadTest, OwnersComeAndGoWhileOtherModulesAsk) {
    std::atomic<bool> done{false};
    std::thread other([&] {
        RegisterWiredInfo wired{};
        std::strcpy(wired.user, "someone");
        while (!done) {
            GetRegisterStage();
            GetRegisterOps()->IsUserInfoReceived();
            GetRegisterOps()->IsCableModeRunning();
            GetRegisterOps()->UpdateWiredInfo(&wired);
        }
    });
    for (int i = 0; i < 200; ++i) {
        CRegistration registration(CRegistration::Links{});
        EXPECT_EQ(kStageStartBind, GetRegisterStage());
        SetRegisterStage(kStageRegistSucc);
    }
    done = true;
    other.join();
    EXPECT_EQ(kStageStartBind, GetRegisterStage());
}

}  // namespace

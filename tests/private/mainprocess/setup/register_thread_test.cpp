// Starts and stops of registration's modes from several threads at once:
// the stop flags, handles and user flag are shared without races.
#include <gtest/gtest.h>

#include <thread>

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/Register.h"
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

}  // namespace

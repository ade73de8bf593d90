// Starts and stops of registration's modes from several threads at once:
// the stop flags, handles and user flag are shared without races.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/Register.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/product_table_double/product_table_double.h"

namespace {

TEST(RegisterThreadTest, StartAndStopRace) {
    // The cloud session the registration reaches, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    const CloudSessionFace cloudFace = cloud.Face();
    CRegistration::Links links;
    links.cloud = &cloudFace;
    TestSupport::ProductTableDouble product;
    cc_set_device(&product.table);
    CRegistration registration(links);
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
    // The cloud session the registration reaches, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    const CloudSessionFace cloudFace = cloud.Face();
    CRegistration::Links links;
    links.cloud = &cloudFace;
    std::atomic<bool> done{false};
    // Relaxed on purpose: the count orders nothing, so only the module's own
    // synchronisation stands between a call and the registration's end.
    std::atomic<long> rounds{0};
    std::thread other([&] {
        RegisterWiredInfo wired{};
        std::strcpy(wired.user, "someone");
        while (!done) {
            GetRegisterStage();
            GetRegisterOps()->IsUserInfoReceived();
            GetRegisterOps()->IsCableModeRunning();
            GetRegisterOps()->UpdateWiredInfo(&wired);
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 50; ++i) {
        CRegistration registration(links);
        EXPECT_EQ(kStageStartBind, GetRegisterStage());
        SetRegisterStage(kStageRegistSucc);
        // A whole round of calls falls inside this registration's life.
        const long seen = rounds.load(std::memory_order_relaxed);
        while (rounds.load(std::memory_order_relaxed) < seen + 2) std::this_thread::yield();
    }
    done = true;
    other.join();
    EXPECT_EQ(kStageStartBind, GetRegisterStage());
}

}  // namespace

// Starts and stops of registration's modes from several threads at once:
// the stop flags, handles and user flag are shared without races; the flat
// faces other modules call race the Core's drop safely.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "private/mainprocess/Core.h"
#include "private/mainprocess/Registration.h"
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
    registration.Init();
    const int modes = kRegisterQr | kRegisterCable | kRegisterAp;
    std::thread starter([&] {
        for (int i = 0; i < 20; ++i) registration.Start(modes);
    });
    std::thread stopper([&] {
        for (int i = 0; i < 20; ++i) {
            registration.StopByMode(kRegisterQr | kRegisterCable);
            registration.Stop();
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 200; ++i) {
            registration.CableModeRunning();
            registration.UserInfoReceived();
        }
    });
    starter.join();
    stopper.join();
    reader.join();
    registration.Stop();
    for (int mode : {kRegisterQr, kRegisterCable, kRegisterAp})
        EXPECT_EQ(0, registration.ModeRunning(mode));
    registration.Uninit();
    cc_product_callbacks none{};
    cc_set_device(&none);
}

// Other modules ask the registration from threads of their own (the cloud's
// messages, the server lookup, stream requests) through its flat faces
// while Cores are made and dropped: a call never reaches a registration
// being destroyed, without a Core it answers as none, and every new one
// starts from its first stage.
TEST(RegisterThreadTest, CoresComeAndGoWhileOtherModulesAsk) {
    // The cloud session the Cores reach, made first and dropped last.
    TestSupport::CRecordingCloudSession cloud;
    Core::Links links;
    links.cloud = cloud.Face();
    links.recorder = Core::LiveRecorderFace();
    std::atomic<bool> done{false};
    // Relaxed on purpose: the count orders nothing, so only the Core's hold
    // stands between a call and the registration's end.
    std::atomic<long> rounds{0};
    std::atomic<int> startsWithoutCore{0};
    std::thread other([&] {
        RegisterWiredInfo wired{};
        std::strcpy(wired.user, "someone");
        while (!done) {
            registration_stage();
            registration_wired_bind_waiting();
            registration_ap_waiting();
            registration_update_wired(&wired);
            bool ran = false;
            const bool started = registration_start_cloud([&ran] {
                ran = true;
                return 0;
            });
            // No Core: the start is refused without running.
            if (!started && ran) startsWithoutCore.fetch_add(1);
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 50; ++i) {
        {
            Core core(links);
            EXPECT_EQ(kStageStartBind, registration_stage());
            SetRegisterStage(core.Registration().StageRecord().get(), kStageRegistSucc);
            EXPECT_EQ(kStageRegistSucc, registration_stage());
            // A whole round of calls falls inside this Core's life.
            const long seen = rounds.load(std::memory_order_relaxed);
            while (rounds.load(std::memory_order_relaxed) < seen + 2) std::this_thread::yield();
        }
        // And one while none lives.
        const long seen = rounds.load(std::memory_order_relaxed);
        while (rounds.load(std::memory_order_relaxed) < seen + 2) std::this_thread::yield();
    }
    done = true;
    other.join();
    EXPECT_EQ(kStageStartBind, registration_stage());
    EXPECT_EQ(0, startsWithoutCore.load());
    // Without a Core the flat faces answer as no registration.
    RegisterWiredInfo wired{};
    EXPECT_EQ(-1, registration_update_wired(&wired));
    EXPECT_EQ(0, registration_wired_bind_waiting());
    EXPECT_EQ(0, registration_ap_waiting());
    EXPECT_EQ(-1, registration_init());
    EXPECT_EQ(static_cast<int>(0xCC008802u), registration_start(kRegisterQr));
    EXPECT_EQ(0, registration_stop());
}

}  // namespace

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "src/common/src/audioalert/SoundDetect.h"

namespace {

// The capture thread detects while the settings thread changes the
// sensitivity, without a lock.
TEST(SoundDetectThreads, SensitivityChangesDuringDetection) {
    Utils::CSoundDetect detect;
    std::vector<int16_t> quiet(640, 0), loud(640, 26000);  // level 79
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 0; !done.load(); ++i) detect.SetSensitivity(i % 2 ? 40 : 5);
    });
    int hits = 0;
    for (int i = 0; i < 400; ++i) {
        detect.Detect(quiet.data(), 1280);
        hits += detect.Detect(loud.data(), 1280);
    }
    done = true;
    settings.join();
    EXPECT_LE(hits, 400);
    EXPECT_EQ(1, detect.SetSensitivity(40));
    detect.Detect(quiet.data(), 1280);
    EXPECT_EQ(1, detect.Detect(loud.data(), 1280));
}

}  // namespace

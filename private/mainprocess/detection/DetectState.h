// The detection thread's state shared by its request entry points (an
// object of their own: modules that only wake the thread do not pull in the
// thread and its uploads) and the thread itself. Internal to Detect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "private/mainprocess/detection/Detect.h"

namespace DetectDetail {

constexpr int kDetectFirstDelay = 4;

// The registration result record's fields.
struct DetectRegisterRecord {
    int32_t error;
    char user[256];
    char message[256];
    char userKey[132];
};
static_assert(sizeof(DetectRegisterRecord) == kDetectRegisterRecordSize, "registration record is 648 bytes");

struct DetectState {
    std::atomic<bool> running{false};
    std::atomic<bool> checkRequested{false};
    std::atomic<bool> simPending{false};
    std::atomic<int> sdStatus{0};
    std::atomic<bool> uploadPending{false};
    std::atomic<int64_t> abnormalMs{0};
    std::atomic<int> delay{kDetectFirstDelay};
    // A recording whose card writes failed: reported abnormal, restarted at
    // the monotonic ms cardRetryMs (0: none due) after cardRetryDelayMs.
    std::atomic<bool> cardFailed{false};
    std::atomic<int64_t> cardRetryMs{0};
    std::atomic<int64_t> cardRetryDelayMs{0};
    // The wake event (auto-reset) and the deadline of the wait in progress.
    std::mutex wakeLock;
    std::condition_variable wakeCond;
    bool woken = false;
    int64_t waitDeadlineUs = 0;
    std::mutex registerLock;
    bool registerPending = false;
    int registerCode = 0;
    DetectRegisterRecord record{};
    std::mutex simLock;
    int simFailures = 0;
    int64_t simLastFailureMs = 0;
};

DetectState& Detect();
// Sets the wake event.
void DetectWake();

}  // namespace DetectDetail

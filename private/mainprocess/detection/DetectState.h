// The detection's links, its thread and the state they share with its
// request entry points (DetectRequests.cpp). Internal to Detect.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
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

class CDetectThread;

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

// Sets the wake event.
void DetectWake(DetectState& d);

}  // namespace DetectDetail

struct CDetect::State {
    // Made and dropped where the thread's class is whole (Detect.cpp).
    explicit State(const Links& given);
    ~State();

    const Links links;
    DetectDetail::DetectState d;
    // The running thread, under threadLock (start, stop and the drop).
    std::mutex threadLock;
    std::unique_ptr<DetectDetail::CDetectThread> thread;
};

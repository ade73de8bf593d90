#include "cloudstream/relay/StreamFaultInjector.h"

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/ByteHelpers.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"

namespace {

const int kFaultFirstBit = 16;
const int kFaultLogLevel = 2;

struct FaultRange {
    int low;
    int high;
};
// Re-arm intervals in seconds, per bit.
const FaultRange kFaultIntervalS[StreamFaultInjector::kFaults] = {
    {15, 90}, {15, 90}, {7200, 43200}, {7200, 43200}, {120, 600}};
// What a firing fault returns, in ms (bit 4 has its own outputs).
const FaultRange kFaultAmountMs[4] = {{2000, 4000}, {2000, 4000}, {20000, 70000}, {20000, 90000}};

}  // namespace

StreamFaultInjector& StreamFaultInjector::Instance() {
    static StreamFaultInjector* injector = new StreamFaultInjector(ProductAllows());
    return *injector;
}

bool StreamFaultInjector::ProductAllows() {
    return Board::ProductSetting("cloud_fault_injection", "0") == "1";
}

StreamFaultInjector::StreamFaultInjector(bool flagsAllowed) : flagsAllowed_(flagsAllowed) {}

void StreamFaultInjector::SetFlags(uint32_t flags) {
    const uint32_t bits = (flags >> kFaultFirstBit) & ((1u << kFaults) - 1);
    if (!flagsAllowed_) {
        if (bits) SDK_LOG(kFaultLogLevel, "fault injection 0x%x ignored: switched off\n", bits);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    enabled_ = bits;
    for (int bit = 0; bit < kFaults; ++bit) {
        if ((bits & (1u << bit)) && intervalS_[bit] == 0) {
            intervalS_[bit] = TimeRandomInRange(kFaultIntervalS[bit].low, kFaultIntervalS[bit].high);
        }
    }
}

uint32_t StreamFaultInjector::EnabledBits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

bool StreamFaultInjector::Fires(int bit, int64_t elapsedS) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(enabled_ & (1u << bit)) || intervalS_[bit] == 0 || elapsedS <= intervalS_[bit]) {
        return false;
    }
    const int64_t now = Board::Clock::WallMs();
    if (now <= deadlineMs_[bit]) return false;
    intervalS_[bit] = TimeRandomInRange(kFaultIntervalS[bit].low, kFaultIntervalS[bit].high);
    deadlineMs_[bit] = now + static_cast<int64_t>(intervalS_[bit]) * 1000;
    return true;
}

int StreamFaultInjector::KeyFrameDelay(int64_t elapsedS) {
    return Fires(0, elapsedS) ? TimeRandomInRange(kFaultAmountMs[0].low, kFaultAmountMs[0].high) : 0;
}

int StreamFaultInjector::TalkDelay(int64_t elapsedS) {
    return Fires(1, elapsedS) ? TimeRandomInRange(kFaultAmountMs[1].low, kFaultAmountMs[1].high) : 0;
}

int StreamFaultInjector::SendGap(int64_t elapsedS) {
    return Fires(2, elapsedS) ? TimeRandomInRange(kFaultAmountMs[2].low, kFaultAmountMs[2].high) : 0;
}

int StreamFaultInjector::SdGap(int64_t elapsedS) {
    return Fires(3, elapsedS) ? TimeRandomInRange(kFaultAmountMs[3].low, kFaultAmountMs[3].high) : 0;
}

void StreamFaultInjector::StreamPause(int64_t elapsedS, int* first, int* last) {
    if (!Fires(4, elapsedS)) return;
    const int from = TimeRandomInRange(3, 8);
    if (first) *first = from;
    if (last) *last = from + TimeRandomInRange(2, 5);
}

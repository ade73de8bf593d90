// The living registration: its slot, the holds of other modules' calls
// and the split QR code it keeps.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/RegisterState.h"

namespace {

std::atomic<CRegistration::State*> g_registerLive{nullptr};
// Shared by the holds of other modules' calls, taken alone to unbind.
std::shared_mutex g_registerLiveMutex;

}  // namespace

CRegistration::State* RegisterLive() { return g_registerLive.load(std::memory_order_acquire); }

bool RegisterBind(CRegistration::State* expected, CRegistration::State* now) {
    std::unique_lock<std::shared_mutex> hold(g_registerLiveMutex);
    return g_registerLive.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
}

CRegisterHold::CRegisterHold() : state((g_registerLiveMutex.lock_shared(), RegisterLive())) {}

CRegisterHold::~CRegisterHold() { g_registerLiveMutex.unlock_shared(); }

// The split QR code belongs to the living registration; scans run only in
// one (the QR mode's thread, or a test's).
RegisterQrParts& RegisterQrPartsOf() {
    CRegistration::State* state = RegisterLive();
    if (!state) {
        SDK_LOG(8, "QR code scanned without a registration\n");
        std::abort();
    }
    return state->qrParts;
}

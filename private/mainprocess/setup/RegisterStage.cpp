#include "private/mainprocess/setup/RegisterStage.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/RegisterState.h"

namespace {

std::atomic<CRegistration::State*> g_registerLive{nullptr};
// Shared by the holds of other modules' calls, taken alone to unbind.
std::shared_mutex g_registerLiveMutex;

const char* const kRegisterStageNames[] = {
    "start_bind",     "get_user_info", "invalid_user_info",  "start_conn_wifi", "conn_wifi_succ",
    "conn_wifi_fail", "get_server_ip", "get_server_ip_fail", "regist_fail",     "regist_succ",
};

}  // namespace

CRegistration::State* RegisterLive() { return g_registerLive.load(std::memory_order_acquire); }

bool RegisterBind(CRegistration::State* expected, CRegistration::State* now) {
    std::unique_lock<std::shared_mutex> hold(g_registerLiveMutex);
    return g_registerLive.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
}

CRegisterHold::CRegisterHold() : state((g_registerLiveMutex.lock_shared(), RegisterLive())) {}

CRegisterHold::~CRegisterHold() { g_registerLiveMutex.unlock_shared(); }

// The web requests of other modules set and read the stage with or without
// a registration living; without one the stage stays at its start.
void SetRegisterStage(int32_t stage) {
    CRegisterHold hold;
    if (hold.state) hold.state->stage.store(stage);
}

int32_t GetRegisterStage() {
    CRegisterHold hold;
    return hold.state ? hold.state->stage.load() : kStageStartBind;
}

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

const char* GetRegisterStageName(int32_t stage) {
    if (stage < 0 ||
        stage >= static_cast<int32_t>(sizeof kRegisterStageNames / sizeof *kRegisterStageNames))
        return "unknown";
    return kRegisterStageNames[stage];
}

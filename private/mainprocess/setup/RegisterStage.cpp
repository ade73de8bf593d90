#include "private/mainprocess/setup/RegisterStage.h"

#include <cstdlib>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/setup/RegisterState.h"

namespace {

std::atomic<CRegistration::State*> g_registerLive{nullptr};

const char* const kRegisterStageNames[] = {
    "start_bind",     "get_user_info", "invalid_user_info",  "start_conn_wifi", "conn_wifi_succ",
    "conn_wifi_fail", "get_server_ip", "get_server_ip_fail", "regist_fail",     "regist_succ",
};

}  // namespace

CRegistration::State* RegisterLive() { return g_registerLive.load(std::memory_order_acquire); }

bool RegisterBind(CRegistration::State* expected, CRegistration::State* now) {
    return g_registerLive.compare_exchange_strong(expected, now, std::memory_order_acq_rel);
}

// The web requests of other modules set and read the stage with or without
// a registration living; without one the stage stays at its start.
void SetRegisterStage(int32_t stage) {
    if (CRegistration::State* state = RegisterLive()) state->stage.store(stage);
}

int32_t GetRegisterStage() {
    CRegistration::State* state = RegisterLive();
    return state ? state->stage.load() : kStageStartBind;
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

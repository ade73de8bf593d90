#include "private/mainprocess/basics/RegisterStage.h"

#include <mutex>
#include <shared_mutex>

namespace {

RegisterStageRecord* g_stageBound = nullptr;
// Shared by the sets and reads, taken alone to bind or unbind.
std::shared_mutex g_stageMutex;

const char* const kRegisterStageNames[] = {
    "start_bind",     "get_user_info", "invalid_user_info",  "start_conn_wifi", "conn_wifi_succ",
    "conn_wifi_fail", "get_server_ip", "get_server_ip_fail", "regist_fail",     "regist_succ",
};

}  // namespace

bool RegisterStageBind(RegisterStageRecord* expected, RegisterStageRecord* now) {
    std::unique_lock<std::shared_mutex> hold(g_stageMutex);
    if (g_stageBound != expected) return false;
    g_stageBound = now;
    return true;
}

// The web requests of other modules set and read the stage with or without
// a registration living; without one the stage stays at its start.
void SetRegisterStage(int32_t stage) {
    std::shared_lock<std::shared_mutex> hold(g_stageMutex);
    if (g_stageBound) g_stageBound->stage.store(stage);
}

int32_t GetRegisterStage() {
    std::shared_lock<std::shared_mutex> hold(g_stageMutex);
    return g_stageBound ? g_stageBound->stage.load() : kStageStartBind;
}

const char* GetRegisterStageName(int32_t stage) {
    if (stage < 0 ||
        stage >= static_cast<int32_t>(sizeof kRegisterStageNames / sizeof *kRegisterStageNames))
        return "unknown";
    return kRegisterStageNames[stage];
}

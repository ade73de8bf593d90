#include "private/mainprocess/setup/RegisterStage.h"

#include <atomic>

namespace {

std::atomic<int32_t> g_registerStage{kStageStartBind};

const char* const kRegisterStageNames[] = {
    "start_bind",     "get_user_info", "invalid_user_info",  "start_conn_wifi", "conn_wifi_succ",
    "conn_wifi_fail", "get_server_ip", "get_server_ip_fail", "regist_fail",     "regist_succ",
};

}  // namespace

void SetRegisterStage(int32_t stage) { g_registerStage.store(stage); }

int32_t GetRegisterStage() { return g_registerStage.load(); }

const char* GetRegisterStageName(int32_t stage) {
    if (stage < 0 ||
        stage >= static_cast<int32_t>(sizeof kRegisterStageNames / sizeof *kRegisterStageNames))
        return "unknown";
    return kRegisterStageNames[stage];
}

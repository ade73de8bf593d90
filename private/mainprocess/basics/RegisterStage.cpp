#include "private/mainprocess/basics/RegisterStage.h"

namespace {

const char* const kRegisterStageNames[] = {
    "start_bind",     "get_user_info", "invalid_user_info",  "start_conn_wifi", "conn_wifi_succ",
    "conn_wifi_fail", "get_server_ip", "get_server_ip_fail", "regist_fail",     "regist_succ",
};

}  // namespace

void SetRegisterStage(RegisterStageRecord* record, int32_t stage) {
    if (record) record->stage.store(stage);
}

int32_t GetRegisterStage(const RegisterStageRecord* record) {
    return record ? record->stage.load() : kStageStartBind;
}

const char* GetRegisterStageName(int32_t stage) {
    if (stage < 0 ||
        stage >= static_cast<int32_t>(sizeof kRegisterStageNames / sizeof *kRegisterStageNames))
        return "unknown";
    return kRegisterStageNames[stage];
}

// The registration stage: how far the current binding of the camera to an
// account got. Registration moves it; the web requests it makes set the
// server-address and failure stages. Its names go into the work log.
#pragma once

#include <cstdint>

enum RegisterStage : int32_t {
    kStageStartBind = 0,
    kStageGetUserInfo = 1,
    kStageInvalidUserInfo = 2,
    kStageStartConnWifi = 3,
    kStageConnWifiSucc = 4,
    kStageConnWifiFail = 5,
    kStageGetServerIp = 6,
    kStageGetServerIpFail = 7,
    kStageRegistFail = 8,
    kStageRegistSucc = 9,
};

// The living registration's (CRegistration); any int32 is kept, and threads
// read and write it without a lock (atomic). Without a registration a set
// is dropped and the stage reads kStageStartBind.
void SetRegisterStage(int32_t stage);
int32_t GetRegisterStage();
// "start_bind" ... "regist_succ"; "unknown" for a value outside 0..9.
const char* GetRegisterStageName(int32_t stage);

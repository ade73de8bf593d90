// The registration stage: how far the current binding of the camera to an
// account got. Registration moves it; the web requests it makes set the
// server-address and failure stages. Its names go into the work log.
//
// The stage is a record of its registration (CRegistration), which hands
// it to its modes and to the web requests it makes; the cloud library's
// relay-address callback hands the living registration's. It lies below
// both the registration and the web requests, which set it from threads of
// their own.
#pragma once

#include <atomic>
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

// One registration's stage: any int32 is kept, and threads read and write
// it without a lock (atomic).
struct RegisterStageRecord {
    std::atomic<int32_t> stage{kStageStartBind};
};

// The record's stage; a set on no record (null: nobody to tell) is
// dropped, and no record reads kStageStartBind.
void SetRegisterStage(RegisterStageRecord* record, int32_t stage);
int32_t GetRegisterStage(const RegisterStageRecord* record);
// "start_bind" ... "regist_succ"; "unknown" for a value outside 0..9.
const char* GetRegisterStageName(int32_t stage);

// The registration stage: how far the current binding of the camera to an
// account got. Registration moves it; the web requests it makes set the
// server-address and failure stages. Its names go into the work log.
//
// The stage is a record of the living registration (CRegistration), which
// binds it here for its life; the functions below work on the bound one.
// It lies below both the registration and the web requests, which set it
// from threads of their own.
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

// Binds `now` in place of `expected` (null: none bound); false, nothing
// changed, when `expected` is not the bound one. An unbinding waits for a
// set or read under way, so the record may go once it returned.
bool RegisterStageBind(RegisterStageRecord* expected, RegisterStageRecord* now);

// The bound record's stage; without one a set is dropped and the stage
// reads kStageStartBind.
void SetRegisterStage(int32_t stage);
int32_t GetRegisterStage();
// "start_bind" ... "regist_succ"; "unknown" for a value outside 0..9.
const char* GetRegisterStageName(int32_t stage);

// The flat faces over the living Core's registration.
#include "private/mainprocess/Registration.h"

#include "private/mainprocess/Core.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/setup/Register.h"

int registration_init() {
    const Core::Hold core;
    return core ? core->Registration().Init() : -1;
}

void registration_uninit() {
    if (const Core::Hold core{}) core->Registration().Uninit();
}

int registration_start(int mode) {
    // The product's code for a start with no registration to run it.
    constexpr int kInvalidParam = static_cast<int>(0xCC008802u);
    const Core::Hold core;
    return core ? core->Registration().Start(mode) : kInvalidParam;
}

int registration_direct(cc_direct_register_info info) {
    const Core::Hold core;
    return core ? core->Registration().Direct(info) : -1;
}

int registration_qrcode(const char* text) {
    const Core::Hold core;
    return core ? core->Registration().DirectQrcode(text) : -1;
}

int registration_stop() {
    const Core::Hold core;
    return core ? core->Registration().Stop() : 0;
}

int registration_update_wired(const RegisterWiredInfo* info) {
    const Core::Hold core;
    return core ? core->Registration().UpdateWiredInfo(info) : -1;
}

int registration_wired_bind_waiting() {
    const Core::Hold core;
    return core ? core->Registration().WiredBindWaiting() : 0;
}

int32_t registration_stage() {
    const Core::Hold core;
    return core ? core->Registration().Stage() : kStageStartBind;
}

int registration_ap_waiting() {
    const Core::Hold core;
    return core ? core->Registration().ApModeWaiting() : 0;
}

void registration_set_core_stopped(int stopped) {
    if (const Core::Hold core{}) core->Registration().SetCoreStopped(stopped);
}

bool registration_start_cloud(const std::function<int()>& start, int* result) {
    // Product threads ask with or without a Core living; a start under way
    // keeps the Core (and the core's stop that waits for it) from going on.
    const Core::Hold core;
    return core && core->Registration().StartCloud(start, result);
}

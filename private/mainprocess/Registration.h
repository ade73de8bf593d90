// Registration of the device with an account (QR code, cable, access
// point, smart-link and WPS modes): the flat faces over the living Core's
// registration, each call under a hold on the Core.
#pragma once

#include <cstdint>
#include <functional>

#include "sdk/api/cc_api.h"

struct RegisterWiredInfo;

// The lifecycle and modes: 0 or a negative code (without a Core: init and
// the direct calls -1, start the invalid-parameter code, uninit and stop
// nothing to do).
int registration_init();
void registration_uninit();
int registration_start(int mode);
int registration_direct(cc_direct_register_info info);
int registration_qrcode(const char* text);
int registration_stop();
// The wired binding the cloud's message hands over (-1 without a Core).
int registration_update_wired(const RegisterWiredInfo* info);
// 1 while the cable mode waits for its user; 1 while the access-point
// exchange waits for the phone (0 without a Core).
int registration_wired_bind_waiting();
int registration_ap_waiting();
// How far the living registration's binding got (basics/RegisterStage.h;
// kStageStartBind without a Core).
int32_t registration_stage();
// The core stopped (1) or started (0): while stopped, no registration
// starts the cloud library (nothing without a Core).
void registration_set_core_stopped(int stopped);
// Runs `start` (the cloud library's start or its proxy's) through the
// registration's guard: false when it did not run (the core is stopped or
// no Core lives), else true with start's answer in *result (when given).
bool registration_start_cloud(const std::function<int()>& start, int* result = nullptr);

// Registration's state, shared by the module's files: the mode slots, the
// locks and flags, the wired record, the user key, the stage and the split
// QR code. Only the registration module includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/setup/QrcodeParse.h"
#include "private/mainprocess/setup/Register.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "src/cg/unix/cg_thread.h"

// One setup mode: its thread and its stop flag (1: not running or asked to
// stop), polled by the thread from another.
struct RegisterModeSlot {
    int bit;
    const char* threadName;
    const char* startLine;  // null: no start line
    const char* failLine;
    void (*body)(CRegistration& reg);
    CRegistration* owner = nullptr;  // handed to the body
    std::atomic<int> stop{1};
    cg_thread* thread = nullptr;
    bool joinable = false;  // a handle nobody has taken to join yet
    bool alive = false;     // a thread exists until its join returned
};

// Registration's state. Locks: startLock before the others; wakeLock is
// taken last and alone; cloudLock is held only around a start of the cloud
// library and the core's stopped flag, with nothing of this module taken
// under it.
struct CRegistration::State {
    explicit State(const Links& given);

    const Links links;
    // The session the links name, or a library that is not there: what the
    // calls and the mode threads talk to for this registration's life (the
    // Core's is made before and dropped after it).
    const CloudSessionFace& cloud;
    RegisterModeSlot modes[5] = {
        {kRegisterSmartLink, "SMARTLINK_MODE_T", "startRegisterSmartLinkMode.\n",
         "failed to create smartlink mode thread.\n", RunSmartLinkMode},
        {kRegisterWps, "SMARTLINK_MODE_FOR_WPS_T", nullptr,
         "failed to create smartlink for wps mode thread.\n", RunWpsMode},
        {kRegisterQr, "QR_MODE_T", "startRegisterQRMode.\n", "failed to create QR mode thread.\n",
         RunQrMode},
        {kRegisterCable, "CABLE_MODE_T", "startRegistCableMode.\n",
         "failed to create cable mode thread.\n", RunCableMode},
        {kRegisterAp, "AP_MODE_T", "startRegisterAPMode.\n", "failed to create AP mode thread.\n",
         RunApMode},
    };
    std::mutex lock;  // the wired record and the user key
    // The start sequence. Apart from lock: a start may join a mode that was
    // stopped meanwhile, and that mode may still take lock on its way out.
    std::mutex startLock;
    std::mutex threadLock;  // thread handles (start and join may race)
    std::condition_variable threadGone;  // a handle freed or made
    std::atomic<int> stopAll{0};
    std::atomic<int> coreStopped{0};
    // A start of the cloud library and a change of coreStopped exclude each
    // other: a start under way ends before the core's stop goes on.
    std::mutex cloudLock;
    std::atomic<int> userInfo{0};
    // Set by the first mode that obtained the user's information since the
    // start; a second one gives way instead of stopping (and joining) the
    // first while the first joins it.
    std::atomic<int> claimedBy{0};
    RegisterWiredInfo wired{};
    char userKey[129] = {};  // under lock
    // Wakes modes waiting on the clock when a stop flag is set.
    std::mutex wakeLock;
    std::condition_variable wake;
    // Handed to the modes and the web requests; shared with a relay-address
    // callback that may still ask while the registration goes.
    const std::shared_ptr<RegisterStageRecord> stage = std::make_shared<RegisterStageRecord>();
    QrcodeParts qrParts;
    // 1 while the access-point exchange waits for the phone.
    std::atomic<int> apWaiting{0};
};

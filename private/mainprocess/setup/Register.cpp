#include "private/mainprocess/setup/Register.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/RegisterStage.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kInvalidParam = static_cast<int>(0xCC008802u);
constexpr int kDeviceOpRegisterStatus = 63;
constexpr int kRunningStopProxyQuery = 12;
constexpr int kAllChannels = -1;
constexpr size_t kModeStackBytes = 128 * 1024;
constexpr int64_t kAfterCaptureStartUs = 4 * 1000000LL;

// One setup mode: its thread and its stop flag (1: not running or asked to
// stop), polled by the thread from another.
struct Mode {
    int bit;
    const char* threadName;
    const char* startLine;  // null: no start line
    const char* failLine;
    void (*body)();
    std::atomic<int> stop{1};
    cg_thread* thread = nullptr;
    bool joinable = false;  // a handle nobody has taken to join yet
    bool alive = false;     // a thread exists until its join returned
};

Mode g_modes[] = {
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

std::mutex g_lock;        // the wired record and the user key
// The start sequence. Apart from g_lock: a start may join a mode that was
// stopped meanwhile, and that mode may still take g_lock on its way out.
std::mutex g_startLock;
std::mutex g_threadLock;  // thread handles (start and join may race)
std::condition_variable g_threadGone;  // a handle freed or made
std::atomic<int> g_stopAll{0};
std::atomic<int> g_coreStopped{0};
std::atomic<int> g_userInfo{0};
// Set by the first mode that obtained the user's information since the
// start; a second one gives way instead of stopping (and joining) the first
// while the first joins it.
std::atomic<int> g_claimedBy{0};
RegisterWiredInfo g_wired{};
char g_userKey[129] = {};  // under g_lock
// Wakes modes waiting on the clock when a stop flag is set.
std::mutex g_wakeLock;
std::condition_variable g_wake;

void WakeModes() {
    std::lock_guard<std::mutex> hold(g_wakeLock);
    g_wake.notify_all();
}

Mode* ModeOf(int bit) {
    for (Mode& m : g_modes)
        if (m.bit == bit) return &m;
    return nullptr;
}

void ModeMain(cg_thread*, void* arg) { static_cast<Mode*>(arg)->body(); }

// Stops the mode's thread and returns once it is gone; when another caller is joining it,
// waits for that join, so a new thread never runs beside the old one.
void Join(Mode* mode) {
    cg_thread* thread = nullptr;
    {
        std::unique_lock<std::mutex> hold(g_threadLock);
        g_threadGone.wait(hold, [mode] { return mode->joinable || !mode->alive; });
        if (!mode->joinable) return;
        thread = mode->thread;
        mode->thread = nullptr;
        mode->joinable = false;
        // A start may have run a new thread since the caller's stop: the one
        // joined here is asked to stop too.
        mode->stop = 1;
    }
    WakeModes();
    cg_thread_join(thread);
    cg_thread_destroy(thread);
    std::lock_guard<std::mutex> hold(g_threadLock);
    mode->alive = false;
    g_threadGone.notify_all();
}

// Starts the mode's thread when it is not running; false when the thread
// could not be created.
bool StartMode(Mode* mode) {
    if (mode->stop.load() != 1) return true;
    Join(mode);  // only when a stop raced the join before the lock
    mode->stop = 0;
    if (mode->startLine) SDK_LOG(3, "%s", mode->startLine);
    std::lock_guard<std::mutex> hold(g_threadLock);
    if (cg_thread_create(&mode->thread, kModeStackBytes, ModeMain, mode, mode->threadName) != CG_OK) {
        mode->thread = nullptr;
        mode->stop = 1;
        SDK_LOG(8, "%s", mode->failLine);
        return false;
    }
    mode->joinable = true;
    mode->alive = true;
    g_threadGone.notify_all();
    return true;
}

int Init() {
    for (Mode& m : g_modes) m.stop = 1;
    return 0;
}

// Threads still running are joined: none may outlive the module's users.
int Uninit() {
    for (Mode& m : g_modes) m.stop = 1;
    WakeModes();
    StopSmartLinkCapture();
    StopWpsCapture();
    for (Mode& m : g_modes) Join(&m);
    return 0;
}

int StopRegister() {
    SDK_LOG(3, "stopRegister begin\n");
    Brook_Stream_SetRunningConfig(kRunningStopProxyQuery, nullptr, kAllChannels);
    g_stopAll = 1;
    WakeModes();
    for (int bit : {kRegisterAp, kRegisterCable, kRegisterQr}) {
        Mode* mode = ModeOf(bit);
        mode->stop = 1;
        WakeModes();
        Join(mode);
    }
    ModeOf(kRegisterSmartLink)->stop = 1;
    StopSmartLinkCapture();
    ModeOf(kRegisterWps)->stop = 1;
    StopWpsCapture();
    Join(ModeOf(kRegisterSmartLink));
    Join(ModeOf(kRegisterWps));
    g_userInfo = 0;
    g_claimedBy = 0;
    g_stopAll = 0;
    SDK_LOG(3, "end.\n");
    return 0;
}

int StartRegistDevice(int mask) {
    SDK_LOG(3, "start regist, mode=%d.\n", mask);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        std::memset(g_userKey, 0, sizeof g_userKey);
    }
    g_userInfo = 0;
    g_claimedBy = 0;
    g_stopAll = 0;
    SetRegisterStage(kStageStartBind);
    OnRegInfoStatus(1);
    // Threads of requested modes that ended by themselves are joined first.
    for (Mode& m : g_modes)
        if ((mask & m.bit) && m.stop.load() == 1) Join(&m);
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(g_startLock);
        if ((mask & kRegisterAllModes) == 0) {
            result = kInvalidParam;
        } else {
            for (Mode& m : g_modes) {
                if (!(mask & m.bit) || m.stop.load() != 1) continue;
                bool started = StartMode(&m);
                // The capture needs the radio to itself for a while.
                if (started && (m.bit == kRegisterSmartLink || m.bit == kRegisterWps))
                    Board::Clock::SleepUs(kAfterCaptureStartUs);
            }
        }
    }
    SDK_LOG(3, "start regist end\n");
    return result;
}

int DirectRegisterDevice(cc_direct_register_info info) { return RegisterDirect(info); }

int DirectQrcodeRegisterDevice(const char* text) { return RegisterDirectQrcode(text); }

int UpdateWiredInfo(const RegisterWiredInfo* info) {
    if (!info) return -1;
    std::lock_guard<std::mutex> hold(g_lock);
    g_wired = *info;
    // Fields of the cloud's record need not be terminated.
    g_wired.user[sizeof g_wired.user - 1] = '\0';
    g_wired.token[sizeof g_wired.token - 1] = '\0';
    g_wired.locale[sizeof g_wired.locale - 1] = '\0';
    char pk[sizeof g_wired.shortProductKey + 1] = {};
    std::memcpy(pk, g_wired.shortProductKey, sizeof g_wired.shortProductKey);
    SDK_LOG(3, "cable: user:%s, pk:%s,locale:%s\n", g_wired.user, pk, g_wired.locale);
    return 0;
}

RegisterOps g_ops = {Init,
                     Uninit,
                     StopRegister,
                     StartRegistDevice,
                     DirectRegisterDevice,
                     DirectQrcodeRegisterDevice,
                     UpdateWiredInfo,
                     IsCableModeRunning,
                     IsUserInfoReceived};

}  // namespace

RegisterOps* GetRegisterOps() { return &g_ops; }

void stopRegisterByMode(int mask) {
    SDK_LOG(3, "mode=0x%x\n", mask);
    if (mask & kRegisterAp) {
        ModeOf(kRegisterAp)->stop = 1;
        WakeModes();
        Join(ModeOf(kRegisterAp));
    }
    if (mask & kRegisterCable) {
        Mode* cable = ModeOf(kRegisterCable);
        cable->stop = 1;
        WakeModes();
        bool exists;
        {
            std::lock_guard<std::mutex> hold(g_threadLock);
            exists = cable->joinable;
        }
        if (exists) {
            Brook_Stream_SetRunningConfig(kRunningStopProxyQuery, nullptr, kAllChannels);
            Join(cable);
        }
    }
    if (mask & kRegisterQr) {
        ModeOf(kRegisterQr)->stop = 1;
        WakeModes();
        Join(ModeOf(kRegisterQr));
    }
    if (mask & kRegisterSmartLink) {
        ModeOf(kRegisterSmartLink)->stop = 1;
        StopSmartLinkCapture();
    }
    if (mask & kRegisterWps) {
        ModeOf(kRegisterWps)->stop = 1;
        StopWpsCapture();
    }
}

void ClearWiredInfo() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_wired = RegisterWiredInfo{};
    SDK_LOG(3, "cable: clear wire info\n");
}

RegisterWiredInfo GetWiredInfo() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_wired;
}

void OnRegInfoStatus(int value) {
    cc_product_callbacks table{};
    cc_get_device(&table);
    if (!table.cc_product_device_cb) {
        SDK_LOG(3, "cb_device is NULL\n");
        return;
    }
    device_callback_call(kDeviceOpRegisterStatus, &value);
}

int RegisterReportCode(int addResult) {
    switch (addResult) {
        case 1601:
            return static_cast<int>(0xCC008805u);
        case 1602:
            return static_cast<int>(0xCC008808u);
        case 2015:
            return static_cast<int>(0xCC008815u);
        case 10005:
            return static_cast<int>(0xCC008816u);
        case -5987:
            return static_cast<int>(0xCC008B03u);
        default:
            return -1;
    }
}

int RegisterModeRunning(int mode) {
    Mode* m = ModeOf(mode);
    return m && m->stop.load() == 0 ? 1 : 0;
}

void RegisterModeEnded(int mode) {
    if (Mode* m = ModeOf(mode)) m->stop = 1;
}

const std::atomic<int>* RegisterModeStopFlag(int mode) {
    Mode* m = ModeOf(mode);
    return m ? &m->stop : nullptr;
}

bool RegisterModeWait(int mode, int64_t us) {
    Mode* m = ModeOf(mode);
    if (!m) return false;
    std::unique_lock<std::mutex> hold(g_wakeLock);
    Board::Clock::WaitFor(g_wake, hold, us, [m] { return m->stop.load() == 1; });
    return m->stop.load() == 0;
}

bool RegisterClaimUserInfo(int mode) {
    int expected = 0;
    return g_claimedBy.compare_exchange_strong(expected, mode) || expected == mode;
}

void RegisterSetUserKey(const char* key) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::snprintf(g_userKey, sizeof g_userKey, "%s", key ? key : "");
}

void RegisterGetUserKey(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> hold(g_lock);
    std::snprintf(out, size, "%s", g_userKey);
}

int RegisterStopAllRequested() { return g_stopAll.load() || g_coreStopped.load(); }

void RegisterSetCoreStopped(int stopped) {
    g_coreStopped = stopped ? 1 : 0;
    WakeModes();
}

namespace {
std::atomic<int (*)()> g_reapplyProfile{nullptr};
}  // namespace

void RegisterSetReapplyHook(int (*reapply)()) { g_reapplyProfile = reapply; }

void RegisterReapplyProfile() {
    if (int (*reapply)() = g_reapplyProfile.load()) reapply();
}

bool RegisterStopAllWait(int64_t us) {
    std::unique_lock<std::mutex> hold(g_wakeLock);
    return Board::Clock::WaitFor(g_wake, hold, us, [] { return RegisterStopAllRequested() != 0; });
}

void SetUserInfoReceived(int value) { g_userInfo = value; }

int IsCableModeRunning() { return RegisterModeRunning(kRegisterCable); }

int IsUserInfoReceived() { return g_userInfo.load(); }

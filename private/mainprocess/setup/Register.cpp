#include "private/mainprocess/setup/Register.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/setup/RegisterState.h"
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

}  // namespace

CRegistration::State::State(const Links& given) : links(given), cloud(CloudSessionOr(given.cloud)) {}

namespace {

// A cloud-library call the links leave out: nothing to do.
int NoCloudCall() { return 0; }

CRegistration::State* Live() { return RegisterLive(); }

// The mode threads and the starts and stops run only while an owner lives:
// the core makes its registration before anything can start one.
CRegistration::State& Reg() {
    CRegistration::State* state = Live();
    if (!state) {
        SDK_LOG(8, "registration used without an owner\n");
        std::abort();
    }
    return *state;
}

void WakeModes() {
    std::lock_guard<std::mutex> hold(Reg().wakeLock);
    Reg().wake.notify_all();
}

RegisterModeSlot* ModeOf(int bit) {
    for (RegisterModeSlot& m : Reg().modes)
        if (m.bit == bit) return &m;
    return nullptr;
}

// A mode's thread runs only while its registration lives, so the body is
// handed that registration's session.
void ModeMain(cg_thread*, void* arg) { static_cast<RegisterModeSlot*>(arg)->body(Reg().cloud); }

// Stops the mode's thread and returns once it is gone; when another caller is joining it,
// waits for that join, so a new thread never runs beside the old one.
void Join(RegisterModeSlot* mode) {
    cg_thread* thread = nullptr;
    {
        std::unique_lock<std::mutex> hold(Reg().threadLock);
        Reg().threadGone.wait(hold, [mode] { return mode->joinable || !mode->alive; });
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
    std::lock_guard<std::mutex> hold(Reg().threadLock);
    mode->alive = false;
    Reg().threadGone.notify_all();
}

// Starts the mode's thread when it is not running; false when the thread
// could not be created.
bool StartMode(RegisterModeSlot* mode) {
    if (mode->stop.load() != 1) return true;
    Join(mode);  // only when a stop raced the join before the lock
    mode->stop = 0;
    if (mode->startLine) SDK_LOG(3, "%s", mode->startLine);
    std::lock_guard<std::mutex> hold(Reg().threadLock);
    if (cg_thread_create(&mode->thread, kModeStackBytes, ModeMain, mode, mode->threadName) != CG_OK) {
        mode->thread = nullptr;
        mode->stop = 1;
        SDK_LOG(8, "%s", mode->failLine);
        return false;
    }
    mode->joinable = true;
    mode->alive = true;
    Reg().threadGone.notify_all();
    return true;
}

int Init() {
    if (!Live()) return -1;
    for (RegisterModeSlot& m : Reg().modes) m.stop = 1;
    return 0;
}

// Threads still running are joined: none may outlive the module's users.
int Uninit() {
    if (!Live()) return 0;
    for (RegisterModeSlot& m : Reg().modes) m.stop = 1;
    WakeModes();
    StopSmartLinkCapture();
    StopWpsCapture();
    for (RegisterModeSlot& m : Reg().modes) Join(&m);
    return 0;
}

int StopRegister() {
    if (!Live()) return 0;
    SDK_LOG(3, "stopRegister begin\n");
    Reg().cloud.set_running_config(kRunningStopProxyQuery, nullptr, kAllChannels);
    Reg().stopAll = 1;
    WakeModes();
    for (int bit : {kRegisterAp, kRegisterCable, kRegisterQr}) {
        RegisterModeSlot* mode = ModeOf(bit);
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
    Reg().userInfo = 0;
    Reg().claimedBy = 0;
    Reg().stopAll = 0;
    SDK_LOG(3, "end.\n");
    return 0;
}

int StartRegistDevice(int mask) {
    if (!Live()) return kInvalidParam;
    SDK_LOG(3, "start regist, mode=%d.\n", mask);
    {
        std::lock_guard<std::mutex> hold(Reg().lock);
        std::memset(Reg().userKey, 0, sizeof Reg().userKey);
    }
    Reg().userInfo = 0;
    Reg().claimedBy = 0;
    Reg().stopAll = 0;
    SetRegisterStage(kStageStartBind);
    OnRegInfoStatus(1);
    // Threads of requested modes that ended by themselves are joined first.
    for (RegisterModeSlot& m : Reg().modes)
        if ((mask & m.bit) && m.stop.load() == 1) Join(&m);
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(Reg().startLock);
        if ((mask & kRegisterAllModes) == 0) {
            result = kInvalidParam;
        } else {
            for (RegisterModeSlot& m : Reg().modes) {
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

// The direct calls come from the product's threads: the living
// registration's session, or a library that is not there.
const CloudSessionFace& LiveCloud() {
    CRegistration::State* state = Live();
    return state ? state->cloud : CloudSessionAbsent();
}

int DirectRegisterDevice(cc_direct_register_info info) { return RegisterDirect(LiveCloud(), info); }

int DirectQrcodeRegisterDevice(const char* text) { return RegisterDirectQrcode(LiveCloud(), text); }

int UpdateWiredInfo(const RegisterWiredInfo* info) {
    if (!info) return -1;
    // The cloud's messages arrive on a thread of their own.
    CRegisterHold live;
    if (!live.state) return -1;
    std::lock_guard<std::mutex> hold(Reg().lock);
    Reg().wired = *info;
    // Fields of the cloud's record need not be terminated.
    Reg().wired.user[sizeof Reg().wired.user - 1] = '\0';
    Reg().wired.token[sizeof Reg().wired.token - 1] = '\0';
    Reg().wired.locale[sizeof Reg().wired.locale - 1] = '\0';
    char pk[sizeof Reg().wired.shortProductKey + 1] = {};
    std::memcpy(pk, Reg().wired.shortProductKey, sizeof Reg().wired.shortProductKey);
    SDK_LOG(3, "cable: user:%s, pk:%s,locale:%s\n", Reg().wired.user, pk, Reg().wired.locale);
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
    if (!Live()) return;
    SDK_LOG(3, "mode=0x%x\n", mask);
    if (mask & kRegisterAp) {
        ModeOf(kRegisterAp)->stop = 1;
        WakeModes();
        Join(ModeOf(kRegisterAp));
    }
    if (mask & kRegisterCable) {
        RegisterModeSlot* cable = ModeOf(kRegisterCable);
        cable->stop = 1;
        WakeModes();
        bool exists;
        {
            std::lock_guard<std::mutex> hold(Reg().threadLock);
            exists = cable->joinable;
        }
        if (exists) {
            Reg().cloud.set_running_config(kRunningStopProxyQuery, nullptr, kAllChannels);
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
    std::lock_guard<std::mutex> hold(Reg().lock);
    Reg().wired = RegisterWiredInfo{};
    SDK_LOG(3, "cable: clear wire info\n");
}

RegisterWiredInfo GetWiredInfo() {
    std::lock_guard<std::mutex> hold(Reg().lock);
    return Reg().wired;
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
    CRegisterHold live;
    if (!live.state) return 0;
    RegisterModeSlot* m = ModeOf(mode);
    return m && m->stop.load() == 0 ? 1 : 0;
}

void RegisterModeEnded(int mode) {
    if (RegisterModeSlot* m = ModeOf(mode)) m->stop = 1;
}

const std::atomic<int>* RegisterModeStopFlag(int mode) {
    RegisterModeSlot* m = ModeOf(mode);
    return m ? &m->stop : nullptr;
}

bool RegisterModeWait(int mode, int64_t us) {
    RegisterModeSlot* m = ModeOf(mode);
    if (!m) return false;
    std::unique_lock<std::mutex> hold(Reg().wakeLock);
    Board::Clock::WaitFor(Reg().wake, hold, us, [m] { return m->stop.load() == 1; });
    return m->stop.load() == 0;
}

bool RegisterClaimUserInfo(int mode) {
    int expected = 0;
    return Reg().claimedBy.compare_exchange_strong(expected, mode) || expected == mode;
}

void RegisterSetUserKey(const char* key) {
    std::lock_guard<std::mutex> hold(Reg().lock);
    std::snprintf(Reg().userKey, sizeof Reg().userKey, "%s", key ? key : "");
}

void RegisterGetUserKey(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> hold(Reg().lock);
    std::snprintf(out, size, "%s", Reg().userKey);
}

int RegisterStopAllRequested() { return Reg().stopAll.load() || Reg().coreStopped.load(); }

void RegisterSetCoreStopped(int stopped) {
    CRegisterHold live;
    if (!live.state) return;
    {
        std::lock_guard<std::mutex> cloud(live.state->cloudLock);
        live.state->coreStopped = stopped ? 1 : 0;
    }
    WakeModes();
}

bool RegisterStartCloud(const std::function<int()>& start, int* result) {
    // The application's stream start comes from product threads, with or
    // without a core living.
    CRegisterHold live;
    if (!live.state) return false;
    std::lock_guard<std::mutex> cloud(live.state->cloudLock);
    if (live.state->coreStopped.load()) return false;
    const int ret = start ? start() : 0;
    if (result) *result = ret;
    return true;
}

int RegisterAddCamera(const CloudSessionFace& cloud, RegisterRecord* record, int quiet, const char* actionId,
                      int useAuthorisation) {
    if (auto add = Reg().links.addCamera) return add(record, quiet, actionId, useAuthorisation);
    return RegisterCamera(cloud, record, quiet, actionId, useAuthorisation);
}

RegisterCloudCalls RegisterCloud() {
    RegisterCloudCalls calls{};
    {
        CRegisterHold live;
        if (live.state) {
            const CRegistration::Links& links = live.state->links;
            calls = {links.startCloud, links.startCloudProxy, links.stopCloud};
        }
    }
    if (!calls.start) calls.start = NoCloudCall;
    if (!calls.startProxy) calls.startProxy = NoCloudCall;
    if (!calls.stop) calls.stop = NoCloudCall;
    return calls;
}

void RegisterDeliverResult(int status, const RegisterReport& report) {
    std::function<void(int, const RegisterReport*)> deliver;
    {
        CRegisterHold live;
        if (live.state) deliver = live.state->links.deliverResult;
    }
    if (deliver) deliver(status, &report);
}

void RegisterResetCustomerPull() {
    std::function<void()> reset;
    {
        CRegisterHold live;
        if (live.state) reset = live.state->links.resetCustomerPull;
    }
    if (reset) reset();
}

int RegisterAccountStored() {
    int (*check)() = nullptr;
    {
        CRegisterHold live;
        if (live.state) check = live.state->links.accountCheck;
    }
    return check ? check() : 0;
}

namespace {

CDeviceBehaviour* RegisterBehaviour() {
    CRegisterHold live;
    return live.state ? live.state->links.behaviour : nullptr;
}

}  // namespace

int RegisterJoinWifi(const CoreWifiInfo* wifi, const char* actionId, int quiet) {
    if (CDeviceBehaviour* behaviour = RegisterBehaviour()) return behaviour->ConnectWifi(wifi, actionId, quiet);
    return CDeviceBehaviour(CDeviceBehaviour::Links()).ConnectWifi(wifi, actionId, quiet);
}

LookupRequests RegisterLookupRequests() {
    LookupRequests requests;
    if (CDeviceBehaviour* behaviour = RegisterBehaviour()) {
        requests.serverTime = [behaviour](int64_t utcMs) { behaviour->CheckSyncSystime(utcMs); };
    }
    return requests;
}

bool RegisterTimeSynced() {
    const CDeviceBehaviour* behaviour = RegisterBehaviour();
    return behaviour && behaviour->TimeSynced();
}

void RegisterReapplyProfile() {
    if (int (*reapply)() = Reg().links.reapplyProfile) reapply();
}

CRegistration::CRegistration(const Links& links) : m_state(new State(links)) {
    if (!RegisterBind(nullptr, m_state.get())) {
        SDK_LOG(8, "a second registration while one lives\n");
        std::abort();
    }
    RegisterStageBind(nullptr, &m_state->stage);
}

CRegistration::~CRegistration() {
    // No mode thread outlives its state.
    bool alive = false;
    {
        std::lock_guard<std::mutex> hold(m_state->threadLock);
        for (const RegisterModeSlot& m : m_state->modes) alive = alive || m.alive;
    }
    if (alive) Uninit();
    RegisterStageBind(&m_state->stage, nullptr);
    RegisterBind(m_state.get(), nullptr);
}

bool RegisterStopAllWait(int64_t us) {
    std::unique_lock<std::mutex> hold(Reg().wakeLock);
    return Board::Clock::WaitFor(Reg().wake, hold, us, [] { return RegisterStopAllRequested() != 0; });
}

void SetUserInfoReceived(int value) { Reg().userInfo = value; }

int IsCableModeRunning() { return RegisterModeRunning(kRegisterCable); }

int IsWiredBindWaiting() { return IsCableModeRunning() && !IsUserInfoReceived() ? 1 : 0; }

int IsUserInfoReceived() {
    CRegisterHold live;
    return live.state ? live.state->userInfo.load() : 0;
}

#include "private/mainprocess/setup/Register.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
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

using State = CRegistration::State;

// A cloud-library call the links leave out: nothing to do.
int NoCloudCall() { return 0; }

void WakeModes(State& reg) {
    std::lock_guard<std::mutex> hold(reg.wakeLock);
    reg.wake.notify_all();
}

RegisterModeSlot* ModeOf(State& reg, int bit) {
    for (RegisterModeSlot& m : reg.modes)
        if (m.bit == bit) return &m;
    return nullptr;
}

// A mode's thread runs only while its registration lives (the registration
// joins it before it goes), so the body is handed that registration.
void ModeMain(cg_thread*, void* arg) {
    RegisterModeSlot* mode = static_cast<RegisterModeSlot*>(arg);
    mode->body(*mode->owner);
}

// Stops the mode's thread and returns once it is gone; when another caller is joining it,
// waits for that join, so a new thread never runs beside the old one.
void Join(State& reg, RegisterModeSlot* mode) {
    cg_thread* thread = nullptr;
    {
        std::unique_lock<std::mutex> hold(reg.threadLock);
        reg.threadGone.wait(hold, [mode] { return mode->joinable || !mode->alive; });
        if (!mode->joinable) return;
        thread = mode->thread;
        mode->thread = nullptr;
        mode->joinable = false;
        // A start may have run a new thread since the caller's stop: the one
        // joined here is asked to stop too.
        mode->stop = 1;
    }
    WakeModes(reg);
    cg_thread_join(thread);
    cg_thread_destroy(thread);
    std::lock_guard<std::mutex> hold(reg.threadLock);
    mode->alive = false;
    reg.threadGone.notify_all();
}

// Starts the mode's thread when it is not running; false when the thread
// could not be created.
bool StartMode(State& reg, RegisterModeSlot* mode) {
    if (mode->stop.load() != 1) return true;
    Join(reg, mode);  // only when a stop raced the join before the lock
    mode->stop = 0;
    if (mode->startLine) SDK_LOG(3, "%s", mode->startLine);
    std::lock_guard<std::mutex> hold(reg.threadLock);
    if (cg_thread_create(&mode->thread, kModeStackBytes, ModeMain, mode, mode->threadName) != CG_OK) {
        mode->thread = nullptr;
        mode->stop = 1;
        SDK_LOG(8, "%s", mode->failLine);
        return false;
    }
    mode->joinable = true;
    mode->alive = true;
    reg.threadGone.notify_all();
    return true;
}

}  // namespace

int CRegistration::Init() {
    for (RegisterModeSlot& m : m_state->modes) m.stop = 1;
    return 0;
}

int CRegistration::Uninit() {
    State& reg = *m_state;
    for (RegisterModeSlot& m : reg.modes) m.stop = 1;
    WakeModes(reg);
    StopSmartLinkCapture();
    StopWpsCapture();
    for (RegisterModeSlot& m : reg.modes) Join(reg, &m);
    return 0;
}

int CRegistration::Stop() {
    State& reg = *m_state;
    SDK_LOG(3, "stopRegister begin\n");
    reg.cloud.set_running_config(kRunningStopProxyQuery, nullptr, kAllChannels);
    reg.stopAll = 1;
    WakeModes(reg);
    for (int bit : {kRegisterAp, kRegisterCable, kRegisterQr}) {
        RegisterModeSlot* mode = ModeOf(reg, bit);
        mode->stop = 1;
        WakeModes(reg);
        Join(reg, mode);
    }
    ModeOf(reg, kRegisterSmartLink)->stop = 1;
    StopSmartLinkCapture();
    ModeOf(reg, kRegisterWps)->stop = 1;
    StopWpsCapture();
    Join(reg, ModeOf(reg, kRegisterSmartLink));
    Join(reg, ModeOf(reg, kRegisterWps));
    reg.userInfo = 0;
    reg.claimedBy = 0;
    reg.stopAll = 0;
    SDK_LOG(3, "end.\n");
    return 0;
}

int CRegistration::Start(int mask) {
    State& reg = *m_state;
    SDK_LOG(3, "start regist, mode=%d.\n", mask);
    {
        std::lock_guard<std::mutex> hold(reg.lock);
        std::memset(reg.userKey, 0, sizeof reg.userKey);
    }
    reg.userInfo = 0;
    reg.claimedBy = 0;
    reg.stopAll = 0;
    SetRegisterStage(reg.stage.get(), kStageStartBind);
    OnRegInfoStatus(1);
    // Threads of requested modes that ended by themselves are joined first.
    for (RegisterModeSlot& m : reg.modes)
        if ((mask & m.bit) && m.stop.load() == 1) Join(reg, &m);
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(reg.startLock);
        if ((mask & kRegisterAllModes) == 0) {
            result = kInvalidParam;
        } else {
            for (RegisterModeSlot& m : reg.modes) {
                if (!(mask & m.bit) || m.stop.load() != 1) continue;
                bool started = StartMode(reg, &m);
                // The capture needs the radio to itself for a while.
                if (started && (m.bit == kRegisterSmartLink || m.bit == kRegisterWps))
                    Board::Clock::SleepUs(kAfterCaptureStartUs);
            }
        }
    }
    SDK_LOG(3, "start regist end\n");
    return result;
}

int CRegistration::Direct(const cc_direct_register_info& info) { return RegisterDirect(*this, info); }

int CRegistration::DirectQrcode(const char* text) { return RegisterDirectQrcode(*this, text); }

int CRegistration::UpdateWiredInfo(const RegisterWiredInfo* info) {
    if (!info) return -1;
    State& reg = *m_state;
    std::lock_guard<std::mutex> hold(reg.lock);
    reg.wired = *info;
    // Fields of the cloud's record need not be terminated.
    reg.wired.user[sizeof reg.wired.user - 1] = '\0';
    reg.wired.token[sizeof reg.wired.token - 1] = '\0';
    reg.wired.locale[sizeof reg.wired.locale - 1] = '\0';
    char pk[sizeof reg.wired.shortProductKey + 1] = {};
    std::memcpy(pk, reg.wired.shortProductKey, sizeof reg.wired.shortProductKey);
    SDK_LOG(3, "cable: user:%s, pk:%s,locale:%s\n", reg.wired.user, pk, reg.wired.locale);
    return 0;
}

void CRegistration::StopByMode(int mask) {
    State& reg = *m_state;
    SDK_LOG(3, "mode=0x%x\n", mask);
    if (mask & kRegisterAp) {
        ModeOf(reg, kRegisterAp)->stop = 1;
        WakeModes(reg);
        Join(reg, ModeOf(reg, kRegisterAp));
    }
    if (mask & kRegisterCable) {
        RegisterModeSlot* cable = ModeOf(reg, kRegisterCable);
        cable->stop = 1;
        WakeModes(reg);
        bool exists;
        {
            std::lock_guard<std::mutex> hold(reg.threadLock);
            exists = cable->joinable;
        }
        if (exists) {
            reg.cloud.set_running_config(kRunningStopProxyQuery, nullptr, kAllChannels);
            Join(reg, cable);
        }
    }
    if (mask & kRegisterQr) {
        ModeOf(reg, kRegisterQr)->stop = 1;
        WakeModes(reg);
        Join(reg, ModeOf(reg, kRegisterQr));
    }
    if (mask & kRegisterSmartLink) {
        ModeOf(reg, kRegisterSmartLink)->stop = 1;
        StopSmartLinkCapture();
    }
    if (mask & kRegisterWps) {
        ModeOf(reg, kRegisterWps)->stop = 1;
        StopWpsCapture();
    }
}

void CRegistration::ClearWiredInfo() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->wired = RegisterWiredInfo{};
    SDK_LOG(3, "cable: clear wire info\n");
}

RegisterWiredInfo CRegistration::WiredInfo() {
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->wired;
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

int CRegistration::ModeRunning(int mode) {
    RegisterModeSlot* m = ModeOf(*m_state, mode);
    return m && m->stop.load() == 0 ? 1 : 0;
}

void CRegistration::ModeEnded(int mode) {
    if (RegisterModeSlot* m = ModeOf(*m_state, mode)) m->stop = 1;
}

const std::atomic<int>* CRegistration::ModeStopFlag(int mode) {
    RegisterModeSlot* m = ModeOf(*m_state, mode);
    return m ? &m->stop : nullptr;
}

bool CRegistration::ModeWait(int mode, int64_t us) {
    RegisterModeSlot* m = ModeOf(*m_state, mode);
    if (!m) return false;
    std::unique_lock<std::mutex> hold(m_state->wakeLock);
    Board::Clock::WaitFor(m_state->wake, hold, us, [m] { return m->stop.load() == 1; });
    return m->stop.load() == 0;
}

bool CRegistration::ClaimUserInfo(int mode) {
    int expected = 0;
    return m_state->claimedBy.compare_exchange_strong(expected, mode) || expected == mode;
}

void CRegistration::SetUserKey(const char* key) {
    std::lock_guard<std::mutex> hold(m_state->lock);
    std::snprintf(m_state->userKey, sizeof m_state->userKey, "%s", key ? key : "");
}

void CRegistration::GetUserKey(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> hold(m_state->lock);
    std::snprintf(out, size, "%s", m_state->userKey);
}

QrcodeParts& CRegistration::QrParts() { return m_state->qrParts; }

int CRegistration::StopAllRequested() { return m_state->stopAll.load() || m_state->coreStopped.load(); }

bool CRegistration::StopAllWait(int64_t us) {
    std::unique_lock<std::mutex> hold(m_state->wakeLock);
    return Board::Clock::WaitFor(m_state->wake, hold, us, [this] { return StopAllRequested() != 0; });
}

void CRegistration::SetCoreStopped(int stopped) {
    {
        std::lock_guard<std::mutex> cloud(m_state->cloudLock);
        m_state->coreStopped = stopped ? 1 : 0;
    }
    WakeModes(*m_state);
}

bool CRegistration::StartCloud(const std::function<int()>& start, int* result) {
    std::lock_guard<std::mutex> cloud(m_state->cloudLock);
    if (m_state->coreStopped.load()) return false;
    const int ret = start ? start() : 0;
    if (result) *result = ret;
    return true;
}

CRegistration::CloudCalls CRegistration::Calls() const {
    const Links& links = m_state->links;
    CloudCalls calls{links.startCloud, links.startCloudProxy, links.stopCloud};
    if (!calls.start) calls.start = NoCloudCall;
    if (!calls.startProxy) calls.startProxy = NoCloudCall;
    if (!calls.stop) calls.stop = NoCloudCall;
    return calls;
}

int CRegistration::ApModeWaiting() const { return m_state->apWaiting.load(); }

std::atomic<int>& CRegistration::ApWaitingFlag() { return m_state->apWaiting; }

const CloudSessionFace& CRegistration::Cloud() const { return m_state->cloud; }

int CRegistration::AddCamera(RegisterRecord* record, int quiet, const char* actionId, int useAuthorisation) {
    if (auto add = m_state->links.addCamera) return add(record, quiet, actionId, useAuthorisation);
    return RegisterCamera(*this, record, quiet, actionId, useAuthorisation);
}

void CRegistration::DeliverResult(int status, const RegisterReport& report) {
    if (m_state->links.deliverResult) m_state->links.deliverResult(status, &report);
}

void CRegistration::ResetCustomerPull() {
    if (m_state->links.resetCustomerPull) m_state->links.resetCustomerPull();
}

int CRegistration::AccountStored() {
    int (*check)() = m_state->links.accountCheck;
    return check ? check() : 0;
}

void CRegistration::ReapplyProfile() {
    if (int (*reapply)() = m_state->links.reapplyProfile) reapply();
}

int CRegistration::JoinWifi(const CoreWifiInfo* wifi, const char* actionId, int quiet) {
    if (CDeviceBehaviour* behaviour = m_state->links.behaviour) return behaviour->ConnectWifi(wifi, actionId, quiet);
    return CDeviceBehaviour(CDeviceBehaviour::Links()).ConnectWifi(wifi, actionId, quiet);
}

LookupRequests CRegistration::TimeRequests() {
    LookupRequests requests;
    if (CDeviceBehaviour* behaviour = m_state->links.behaviour) {
        requests.serverTime = [behaviour](int64_t utcMs) { behaviour->CheckSyncSystime(utcMs); };
    }
    return requests;
}

int32_t CRegistration::Stage() const { return GetRegisterStage(m_state->stage.get()); }

std::shared_ptr<RegisterStageRecord> CRegistration::StageRecord() const { return m_state->stage; }

bool CRegistration::TimeSynced() {
    const CDeviceBehaviour* behaviour = m_state->links.behaviour;
    return behaviour && behaviour->TimeSynced();
}

void CRegistration::SetUserInfoReceived(int value) { m_state->userInfo = value; }

int CRegistration::CableModeRunning() { return ModeRunning(kRegisterCable); }

int CRegistration::UserInfoReceived() { return m_state->userInfo.load(); }

int CRegistration::WiredBindWaiting() { return CableModeRunning() && !UserInfoReceived() ? 1 : 0; }

CRegistration::CRegistration(const Links& links) : m_state(new State(links)) {
    for (RegisterModeSlot& m : m_state->modes) m.owner = this;
}

CRegistration::~CRegistration() {
    // No mode thread outlives its state.
    bool alive = false;
    {
        std::lock_guard<std::mutex> hold(m_state->threadLock);
        for (const RegisterModeSlot& m : m_state->modes) alive = alive || m.alive;
    }
    if (alive) Uninit();
}

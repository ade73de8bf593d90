#include "private/mainprocess/OrvikCore.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bases/common/cost_timer.h"
#include "bases/common/log_escape.h"
#include "bases/common/msgqueue_thread.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "private/mainprocess/setting/ApplySetting.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/setting/ConfigCenter.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/detection/Detect.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceNotify.h"
#include "private/mainprocess/device/DeviceStatus.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "private/mainprocess/upgrade/FirmwareUpdate.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/Registration.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/jwttoken/ServerLookup.h"
#include "private/mainprocess/message/FullrelayMsg.h"
#include "private/mainprocess/message/ServerMsgProcess.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kCoreMsgCheckAccount = 5;
constexpr int kCoreMsgLogin = 6;
constexpr int kCoreMsgOnlineCheck = 7;
constexpr int kCoreMsgClearAccount = 9;
constexpr int kCoreMsgRelogin = 10;
constexpr int kCoreMsgSleepServer = 12;
constexpr int kCoreMsgLoadCustomer = 15;
constexpr int kCoreMsgFaceSync = 16;
constexpr int kCoreMsgBattery = 19;
constexpr int kCoreMsgDeviceInfo = 20;
constexpr int kCoreMsgSaveWifi = 21;
constexpr int kCoreMsgReboot = 0x7F00;
constexpr int kCoreRetryLater = -5978;
constexpr size_t kCoreWifiRecordSize = 404;
constexpr size_t kCoreWifiSsidOffset = 128;
constexpr size_t kCoreWifiSsidSize = 128;
constexpr int64_t kCoreResyncUs = 28800000LL * 1000;
constexpr int64_t kCoreSecondUs = 1000000;
constexpr int kCoreKeyUploadLog = 118;
constexpr int kCoreKeyResetTime = 117;

static_assert(sizeof(CoreWifiInfo) == kCoreWifiRecordSize, "the Wi-Fi record is 404 bytes");

struct CoreState {
    std::mutex mutex;  // start and stop
    std::atomic<int> started{0};
    std::atomic<int> intake{1};
    std::atomic<int> sleepSeconds{0};
    std::atomic<int> sleepPending{0};
    std::atomic<int> rebootCause{-1};
    std::mutex wifiMutex;
    CoreWifiInfo pendingWifi{};
    std::atomic<int> wifiSwitchPending{0};
    std::atomic<int> wifiSwitchResult{-1};
    std::atomic<int> lastSdSeen{-1};
    std::atomic<int> lastSdReported{-1};
    int backoff = -1;  // worker only
    CostTimer timers[2]{};
    std::atomic<int> batteryReported{0};
    std::atomic<int> firstLoginPrepared{0};
    // The time-sync thread: started by a start or a restore, joined by the
    // next start of one or by the stop. The mutex guards the record and
    // whether the thread syncs at once (a restore), set before it starts.
    std::mutex timeSyncMutex;
    cg_thread* timeSync = nullptr;
    bool timeSyncRestore = false;
    std::atomic<int> timeSyncRunning{0};
    MsgQueueThread queue{};
    bool queueReady = false;
    // Every pause of the worker and the time-sync thread ends early when the
    // core stops, so a stop never waits out a back-off or a server's sleep.
    std::mutex waitMutex;
    std::condition_variable waitCv;
    bool stopping = false;
    std::atomic<int> pauseSeconds{0};
    std::atomic<int> pauseCount{0};
    // Set by the run's end (under mutex), cleared by a start: a second end
    // has nothing left to end.
    bool ended = false;
};

}  // namespace

struct COrvikCore::State {
    explicit State(const Links& links) : links(links) {}
    const Links links;
    CoreState core;
};

namespace {

using Run = COrvikCore::State;

// The run's cloud session, or a library that is not there.
const CloudSessionFace& RunCloud(const Run& run) { return CloudSessionOr(run.links.cloud); }

// The run's library table, or one that is not there.
const StreamProcessOps& RunStream(const Run& run) {
    return run.links.stream ? *run.links.stream : *StreamProcessAbsent();
}

// A connection state to the run's device status, or only logged and told
// to the product without one.
void CoreReportStatus(Run& run, int status) {
    if (CDeviceStatus* device = run.links.status) {
        device->Report(status, 0);
    } else {
        device_status_report(status, 0);
    }
}

// Waits up to `seconds` of seam time; false when the core stops meanwhile.
bool CorePause(Run& run, int seconds, bool counted) {
    CoreState& core = run.core;
    std::unique_lock<std::mutex> lock(core.waitMutex);
    const int64_t deadline = Board::Clock::MonotonicUs() + static_cast<int64_t>(seconds) * kCoreSecondUs;
    if (counted) {
        core.pauseSeconds.store(seconds);
        core.pauseCount.fetch_add(1);
    }
    Board::Clock::WaitUntil(core.waitCv, lock, deadline, [&] { return core.stopping; });
    if (counted) core.pauseSeconds.store(0);
    return !core.stopping;
}

int CoreNextBackoff(Run& run) {
    CoreState& core = run.core;
    if (core.backoff > 3) core.backoff = -1;
    const int delay = 1 << (core.backoff + 1);
    ++core.backoff;
    return delay;
}

bool CoreKeyText(int key, char* out, int size) {
    char text[kConfigStringMax + 1] = {};
    if (ConfigFileGetOps()->GetParamEx(key, text, sizeof text) != 0) return false;
    std::snprintf(out, static_cast<size_t>(size), "%s", text);
    return true;
}

// Emptying the queue while the core stops must not swallow the quit message.
void CoreEmptyQueue(Run& run) {
    CoreState& core = run.core;
    MsgQueueThread_RemoveAllMessageInQueue(&core.queue);
    std::lock_guard<std::mutex> lock(core.waitMutex);
    if (core.stopping) MsgQueueThread_SetMsgToQueue(&core.queue, MSG_LOOP_QUIT, 0, 0);
}

void CoreReportBattery(Run& run) {
    int status = 0;
    int percent = 0;
    const int ret = device_callback_call(9, &status);
    if (ret == 0) device_callback_call(10, &percent);
    SDK_LOG(3, "report battery, ret=%d, percent=%d\n", ret, percent);
    if (ret == 0 && percent > 0) {
        OnDeviceBattery(RunCloud(run), ResponseServerMessage, status, percent);
        run.core.batteryReported.store(1);
    }
}

void CoreSetWorkLogPaths(Run& run) {
    RunCloud(run).set_work_log_path(0, info_get_config_path(), info_get_device_id(), nullptr);
    RunCloud(run).set_work_log_path(1, nullptr, info_get_device_id(), nullptr);
}

// --- time synchronisation ------------------------------------------------------

// One time request through the run's pacing: 0 once the clock was synced.
int CoreSyncTime(Run& run) {
    CLookupPacing* lookup = run.links.lookup;
    return lookup ? lookup->SyncTime() : -1;
}

// The time-sync thread, handed its run.
void CoreTimeSync(cg_thread*, void* arg) {
    Run& run = *static_cast<Run*>(arg);
    CoreState& core = run.core;
    const bool restore = core.timeSyncRestore;
    SDK_LOG(3, "invoke DnsGetRelayServerIpAndPort restore:%d\n", restore ? 1 : 0);
    if (restore) {
        for (int attempt = 0; attempt < 5 && core.started.load(); ++attempt) {
            if (CoreSyncTime(run) == 0) break;
            if (!CorePause(run, 2, false)) break;
        }
    }
    int64_t next = Board::Clock::MonotonicUs() + kCoreResyncUs;
    while (core.started.load()) {
        if (!CorePause(run, 2, false)) break;
        if (Board::Clock::MonotonicUs() >= next) {
            CoreSyncTime(run);
            next = Board::Clock::MonotonicUs() + kCoreResyncUs;
        }
    }
    core.timeSyncRunning.store(0);
}

// Joins a time-sync thread that ended or was told to; timeSyncMutex held.
void CoreJoinTimeSyncLocked(CoreState& core) {
    if (!core.timeSync) return;
    cg_thread_join(core.timeSync);
    cg_thread_destroy(core.timeSync);
    core.timeSync = nullptr;
}

void CoreStartTimeSync(Run& run, int restore) {
    CoreState& core = run.core;
    std::lock_guard<std::mutex> lock(core.timeSyncMutex);
    if (core.timeSyncRunning.load()) return;
    CoreJoinTimeSyncLocked(core);
    core.timeSyncRunning.store(1);
    core.timeSyncRestore = restore != 0;
    if (cg_thread_create(&core.timeSync, 0, CoreTimeSync, &run, "CoreTimeSync") != CG_OK) {
        core.timeSync = nullptr;
        core.timeSyncRunning.store(0);
    }
}

// After started is cleared and the pauses are woken: the thread ends.
void CoreStopTimeSync(Run& run) {
    CoreState& core = run.core;
    std::lock_guard<std::mutex> lock(core.timeSyncMutex);
    CoreJoinTimeSyncLocked(core);
}

// --- the state machine -----------------------------------------------------------

bool CoreCheckAccount(Run& run, bool* keepGoing) {
    char name[kConfigStringMax + 1] = {};
    char key[kConfigStringMax + 1] = {};
    char secret[kConfigStringMax + 1] = {};
    const bool ok = CoreKeyText(CONFIG_USERNAME, name, sizeof name) && name[0] &&
                    CoreKeyText(CONFIG_NEWPRODUCTKEY, key, sizeof key) && key[0] &&
                    CoreKeyText(CONFIG_NEWSECRET, secret, sizeof secret) && secret[0];
    std::memset(secret, 0, sizeof secret);
    if (ok) {
        SDK_LOG(3, "end___ OK..\n");
        CostTimer_Reset(&run.core.timers[0]);
        CostTimer_Reset(&run.core.timers[1]);
        return true;
    }
    *keepGoing = false;
    CoreReportStatus(run, STATUS_NOACCOUNT);
    SDK_LOG(3, "end___ no account..\n");
    return false;
}

// The stored settings applied on the run's cloud session, through the
// links of the Core's customer configuration (none: the media and the
// record mode are left alone).
void CoreApplySettings(Run& run) {
    const CCustomerConfig* customer = run.links.customer;
    CCustomerConfig::Links links = customer ? customer->GetLinks() : CCustomerConfig::Links{};
    links.cloud = &RunCloud(run);
    ApplyDeviceSettings(links);
}

void CorePrepareFirstLogin(Run& run) {
    int expected = 0;
    if (!run.core.firstLoginPrepared.compare_exchange_strong(expected, 1)) return;
    CoreApplySettings(run);
    if (CCustomerConfig* customer = run.links.customer) customer->PreApply();
}

bool CoreLogin(Run& run) {
    const StreamProcessOps& stream = RunStream(run);
    int ret = 0;
    if (info_is_low_power_device()) {
        ret = stream.Login();
        CorePrepareFirstLogin(run);
    } else {
        CorePrepareFirstLogin(run);
        ret = stream.Login();
    }
    // A fresh registration marks the first start; the first login ends it.
    if (info_get_account_state() != 0) info_set_account_state(0);
    if (ret == 0) return false;
    CoreState& core = run.core;
    if (core.wifiSwitchPending.load()) {
        run.links.wifiSwitchStatus(RunCloud(run), core.wifiSwitchResult.load());
        core.wifiSwitchPending.store(0);
        core.wifiSwitchResult.store(-1);
    }
    return true;
}

void CoreReportSDCard(Run& run, int status);

bool CoreOnlineCheck(Run& run, bool* keepGoing, bool* shortRetry) {
    CoreState& core = run.core;
    int online = 0;
    int service = 0;
    RunStream(run).GetLoginStatus(&online, &service);
    if (!online) {
        SDK_LOG(3, "status offline now\n");
        *shortRetry = true;
        return false;
    }
    if (info_is_low_power_device() && !core.batteryReported.load()) CoreReportBattery(run);
    CostTimer_Start(&core.timers[1]);
    const COrvikCore::Links& links = run.links;
    if (!links.loadProfile || links.loadProfile(RunCloud(run)) == 0) return false;
    if (links.firmwareStart) links.firmwareStart();
    CostTimer_Stop(&core.timers[1]);
    CloudSessionWriteWorkLog(RunCloud(run), 1, 8, "dfsm", "prf", "cst,%lld|try,%d",
                             static_cast<long long>(CostTimer_GetCost(&core.timers[1])),
                             CostTimer_GetTries(&core.timers[1]));
    CostTimer_Reset(&core.timers[1]);
    CoreApplySettings(run);
    if (links.schedules) links.schedules->CheckAll();
    RunCloud(run).after_apply_setting();
    const int seen = core.lastSdSeen.load();
    if (seen > 0 && seen != core.lastSdReported.load()) CoreReportSDCard(run, seen);
    *keepGoing = false;
    return true;
}

int CoreQueueMessage(Run& run, int type);
void CoreInsert(Run& run, int type) { CoreQueueMessage(run, type); }

void CoreStateMachine(Run& run, int type) {
    CoreState& core = run.core;
    bool keepGoing = true;
    bool shortRetry = false;
    bool ok = false;
    if (type == kCoreMsgCheckAccount) {
        ok = CoreCheckAccount(run, &keepGoing);
    } else if (type == kCoreMsgLogin) {
        ok = CoreLogin(run);
    } else {
        ok = CoreOnlineCheck(run, &keepGoing, &shortRetry);
    }
    SDK_LOG(3, "msg type(%d): %s, excute task: %s!\n", type, keepGoing ? "yes" : "no", ok ? "success" : "fail");
    if (!keepGoing || core.sleepPending.load()) {
        core.backoff = -1;
        core.sleepPending.store(0);
        return;
    }
    if (ok) {
        CoreInsert(run, type + 1);
        return;
    }
    if (!CorePause(run, shortRetry ? 1 : CoreNextBackoff(run), true)) return;
    CoreInsert(run, type);
}

// --- general jobs ----------------------------------------------------------------

const char* CoreRebootName(int cause) {
    switch (cause) {
        case 0: return "reboot_by_update";
        case 1: return "reboot_by_esd_server";
        case 2: return "reboot_by_client_cmd";
        default: return "unknown";
    }
}

void CoreClearAccount(Run& run) {
    ConfigFileGetOps()->Reset();
    int64_t now = Board::Clock::WallMs();
    ConfigFileGetOps()->SetParam(kCoreKeyResetTime, &now, sizeof now);
    if (const auto reset = run.links.detectReset) reset();
    RunStream(run).StopStream();
    if (CCustomerConfig* customer = run.links.customer) customer->StopSchedules();
    RunCloud(run).reset_work_log(0);
    device_server_status(kServerStatusRemoved);
    CoreInsert(run, kCoreMsgCheckAccount);
}

void CoreRelogin(Run& run) {
    CoreState& core = run.core;
    CoreEmptyQueue(run);
    CoreWifiInfo wifi{};
    {
        std::lock_guard<std::mutex> lock(core.wifiMutex);
        wifi = core.pendingWifi;
        std::memset(reinterpret_cast<uint8_t*>(&core.pendingWifi) + kCoreWifiSsidOffset, 0, kCoreWifiSsidSize);
    }
    const char* ssid = reinterpret_cast<const char*>(&wifi) + kCoreWifiSsidOffset;
    if (ssid[0]) {
        int signal = 0;
        const int ret = device_network_switch_wifi(&wifi, &signal, 1);
        if (ret != 0) SDK_LOG(3, "relogin switch wifi failed.\n");
        if (core.wifiSwitchPending.load()) core.wifiSwitchResult.store(ret);
    }
    std::memset(&wifi, 0, sizeof wifi);
    CoreInsert(run, kCoreMsgCheckAccount);
}

// A job that answers -5978 runs again after the next back-off delay.
void CoreRetryJob(Run& run, int type, int ret, const char* what) {
    if (ret != kCoreRetryLater) return;
    const int delay = CoreNextBackoff(run);
    SDK_LOG(3, "%s failed, sleep %d s, try it again!\n", what, delay);
    if (CorePause(run, delay, true)) CoreInsert(run, type);
}

void CoreGeneral(Run& run, int type) {
    CoreState& core = run.core;
    SDK_LOG(3, "Begin___, type(%d)!!\n", type);
    switch (type) {
        case kCoreMsgClearAccount: CoreClearAccount(run); break;
        case kCoreMsgRelogin: CoreRelogin(run); break;
        case kCoreMsgSleepServer:
            CoreEmptyQueue(run);
            SDK_LOG(3, "sleepserver:%d(s)\n", core.sleepSeconds.load());
            if (!CorePause(run, core.sleepSeconds.load(), true)) break;
            core.sleepPending.store(0);
            CoreInsert(run, kCoreMsgCheckAccount);
            break;
        case kCoreMsgLoadCustomer: {
            CCustomerConfig* customer = run.links.customer;
            CoreRetryJob(run, type, customer ? customer->Load() : 0, "load brisko msg");
            break;
        }
        case kCoreMsgFaceSync:
            if (CFaceSync* faces = run.links.faces) faces->Sync();
            break;
        case kCoreMsgBattery: CoreReportBattery(run); break;
        case kCoreMsgDeviceInfo: {
            const COrvikCore::Links& links = run.links;
            if (links.firmwareDeviceInfo) links.firmwareDeviceInfo();
            break;
        }
        case kCoreMsgSaveWifi: {
            CDeviceStatus* status = run.links.status;
            CoreRetryJob(run, type, status ? status->SaveWifi() : 0, "save wifi");
            break;
        }
        case kCoreMsgReboot:
            SDK_LOG(3, "reboot for MSG_OP_REBOOT, cause(%d)(%s)\n", core.rebootCause.load(),
                    CoreRebootName(core.rebootCause.load()));
            break;
        default: break;
    }
    SDK_LOG(3, "End___\n");
}

// The worker, handed its run.
void CoreWorker(cg_thread*, void* arg) {
    SDK_LOG(3, "Begin_____\n");
    Run& run = *static_cast<Run*>(arg);
    CoreState& core = run.core;
    for (;;) {
        MsgQueueMessage message{};
        const cg_result ret = MsgQueueThread_GetMsgFromQueue(&core.queue, &message, sizeof message);
        if (ret == 2) {
            SDK_LOG(2, "try to get message in queue immediately!\n");
            continue;
        }
        if (ret != 0) {
            // The runtime answers a failure too when a message arrived while
            // it looked: take that one at once. A stopping core ends the
            // pause at once; the quit message follows.
            MsgQueueMessage waiting{};
            if (cg_msgqueue_peek(core.queue.queue, &waiting, sizeof waiting) != CG_OK) CorePause(run, 3, false);
            continue;
        }
        if (message.type == MSG_LOOP_QUIT) {
            SDK_LOG(3, "stop queue thread\n");
            SDK_LOG(3, "End___\n");
            return;
        }
        if (message.type >= kCoreMsgCheckAccount && message.type <= kCoreMsgOnlineCheck) {
            CoreStateMachine(run, message.type);
        } else {
            CoreGeneral(run, message.type);
        }
    }
}

int CoreQueueMessage(Run& run, int type) {
    SDK_LOG(3, "insert message type:%d\n", type);
    CoreState& core = run.core;
    if (!core.intake.load() && type != MSG_LOOP_QUIT) {
        SDK_LOG(3, "ignored message %d\n", type);
        return -1;
    }
    return MsgQueueThread_SetMsgToQueue(&core.queue, type, 0, 0) == 0 ? 0 : -1;
}

// --- the table -------------------------------------------------------------------

int CoreInit(Run& run) {
    CoreState& core = run.core;
    core.started.store(0);
    core.sleepSeconds.store(0);
    core.intake.store(1);
    core.sleepPending.store(0);
    core.rebootCause.store(-1);
    {
        std::lock_guard<std::mutex> lock(core.wifiMutex);
        core.pendingWifi = CoreWifiInfo{};
    }
    info_init_defaults();
    if (!core.queueReady) {
        MsgQueueThread_Init(&core.queue, "QuillCore");
        core.queueReady = true;
    }
    char profile[512];
    std::snprintf(profile, sizeof profile, "%s/%s", info_get_config_path(), "config.xml");
    xml_module_init(profile);
    const int ret = ConfigFileGetOps()->Init(info_get_config_path());
    if (ret != 0) return ret;
    int32_t upload = 0;
    if (ConfigFileGetOps()->GetParamEx(kCoreKeyUploadLog, &upload, sizeof upload) == 0 && upload == 1) {
        sdk_log_set_level(1);
        LogUploadRegisterFullCallback(RunCloud(run));
    }
    return registration_init();
}

int CoreUninit(Run&) {
    // No upload outlives the core (the session it sends to goes with it).
    LogUploadEnd();
    xml_module_uninit();
    registration_uninit();
    ConfigFileGetOps()->Uninit();
    return 0;
}

int CoreStart(Run& run) {
    CoreState& core = run.core;
    SDK_LOG(3, "Begin___\n");
    std::lock_guard<std::mutex> running(core.mutex);
    if (core.started.load()) {
        SDK_LOG(3, "End___, have init!\n");
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(core.waitMutex);
        core.stopping = false;
    }
    if (!core.queueReady) {
        MsgQueueThread_Init(&core.queue, "QuillCore");
        core.queueReady = true;
    }
    // A sleep cut short by the last stop must not hold the new run.
    core.sleepPending.store(0);
    core.ended = false;
    core.started.store(1);
    CoreStartTimeSync(run, 0);
    CoreSetWorkLogPaths(run);
    uint8_t iface[64] = {};
    if (device_network_call(7, iface) >= 0) {
        SDK_LOG(3, "get wireless iface success.\n");
    } else {
        SDK_LOG(3, "get wireless iface failed.\n");
    }
    const COrvikCore::Links& links = run.links;
    if (links.messagesStart) links.messagesStart(RunCloud(run));
    RunStream(run).Start();
    if (links.schedules) links.schedules->Start();
    // A quit message left from the last stop would end the new worker at once.
    MsgQueueThread_RemoveAllMessageInQueue(&core.queue);
    MsgQueueThread_Start(&core.queue, CoreWorker, &run);
    CoreInsert(run, kCoreMsgCheckAccount);
    if (links.detectStart) links.detectStart();
    return 1;
}

int CoreStop(Run& run) {
    CoreState& core = run.core;
    std::lock_guard<std::mutex> running(core.mutex);
    const COrvikCore::Links& links = run.links;
    if (links.detectStop) links.detectStop();
    if (links.status) links.status->StopWifiCheck();
    if (!core.started.load()) {
        // A restore while stopped starts a thread that ends at once.
        CoreStopTimeSync(run);
        SDK_LOG(3, "End___, have uninit!\n");
        return 1;
    }
    core.started.store(0);
    {
        std::lock_guard<std::mutex> lock(core.waitMutex);
        core.stopping = true;
    }
    core.waitCv.notify_all();
    CoreStopTimeSync(run);
    RunStream(run).Stop();
    if (links.firmwareStop) links.firmwareStop();
    MsgQueueThread_Stop(&core.queue);
    links.detectStopTimeTimer();
    links.messagesStop();
    if (links.schedules) links.schedules->Stop();
    httpc_ssl_write_lock_destroy();
    if (links.lookup) links.lookup->Forget();
    core.backoff = -1;
    return 1;
}

int CoreReset(Run& run) {
    CoreState& core = run.core;
    int expected = 1;
    if (core.intake.compare_exchange_strong(expected, 0)) CoreEmptyQueue(run);
    return 1;
}

int CoreReapplyProfile(Run& run) {
    run.core.intake.store(1);
    CoreInsert(run, kCoreMsgRelogin);
    return 1;
}

void CoreForgetReportedSd(Run& run) { run.core.lastSdReported.store(-1); }

int CoreStartRegister(Run& run, int mode) {
    CoreForgetReportedSd(run);
    return registration_start(mode);
}

int CoreDirectRegister(Run& run, cc_direct_register_info info) {
    CoreForgetReportedSd(run);
    return registration_direct(info);
}

int CoreQrcodeRegister(Run& run, const char* text) {
    CoreForgetReportedSd(run);
    return registration_qrcode(text);
}

int CoreStopRegister() { return registration_stop(); }

int CoreDoSleepServer(Run& run) {
    CoreEmptyQueue(run);
    return 1;
}

int CoreSuspend(Run& run, void* keepAlive) {
    return RunStream(run).Suspend(keepAlive);
}

int CoreRestore(Run& run, void* restore, int value) {
    CoreSetWorkLogPaths(run);
    CoreStartTimeSync(run, 1);
    return RunStream(run).Restore(restore, value);
}

int CoreResetAllFiles(Run& run) {
    const char* dir = info_get_config_path();
    if (dir && dir[0]) {
        ConfigFileGetOps()->ResetAllFiles();
        RunCloud(run).reset_work_log(1);
    }
    return 0;
}

void CoreReportSDCard(Run& run, int status) {
    CoreState& core = run.core;
    if (status != core.lastSdReported.load()) {
        core.lastSdReported.store(status);
        SDK_LOG(3, "report sdcard status:%d\n", status);
        int32_t value = status;
        ConfigFileGetOps()->SetParam(CONFIG_SDCARDSTATUS, &value, sizeof value);
        if (const auto card = run.links.detectCardStatus) card(status, 1);
    }
    core.lastSdSeen.store(status);
}

int CoreSDCardEvent(Run& run, int status, int, int) {
    CoreReportSDCard(run, status);
    return 0;
}

int CoreIntValue(const void* data, int length) {
    int32_t value = 0;
    if (data && length >= static_cast<int>(sizeof value)) std::memcpy(&value, data, sizeof value);
    return value;
}

int CoreExternalMessage(Run& run, int subtype, const void* data, int length) {
    CoreState& core = run.core;
    SDK_LOG(3, "Begin___, subtype: %d, data:%p, len:%d\n", subtype, data, length);
    switch (subtype) {
        case 1: CoreInsert(run, kCoreMsgOnlineCheck); break;
        case 3: CoreInsert(run, kCoreMsgRelogin); break;
        case 4:
            if (data && length == static_cast<int>(kCoreWifiRecordSize)) {
                char ssid[kCoreWifiSsidSize + 1] = {};
                std::memcpy(ssid, static_cast<const uint8_t*>(data) + kCoreWifiSsidOffset, kCoreWifiSsidSize);
                SDK_LOG(3, "SERVER_MSG_SET_WIFI:%s\n", LogEscaped(ssid).c_str());
                {
                    std::lock_guard<std::mutex> lock(core.wifiMutex);
                    std::memcpy(&core.pendingWifi, data, kCoreWifiRecordSize);
                }
                core.wifiSwitchPending.store(1);
                CoreInsert(run, kCoreMsgRelogin);
            }
            break;
        case 5: {
            const std::string action = data && length > 0
                                           ? std::string(static_cast<const char*>(data), static_cast<size_t>(length))
                                           : std::string();
            if (action == "delete") {
                SDK_LOG(3, "device status[removed] callback.\n");
                CoreInsert(run, kCoreMsgClearAccount);
            } else if (action == "pay") {
                SDK_LOG(3, "device status[pay] callback.\n");
                device_server_status(kServerStatusPay);
            } else if (action == "no_service") {
                SDK_LOG(3, "device status[no_service] callback.\n");
                device_server_status(kServerStatusNoService);
            }
            break;
        }
        case 6: {
            const int status = CoreIntValue(data, length);
            SDK_LOG(3, "status: %d\n", status);
            if (CDeviceStatus* device = run.links.status) device->SetOnline(status == 1 ? 1 : 0);
            CoreReportStatus(run, status == 1 ? STATUS_LOGGED : STATUS_LOGOUTTED);
            break;
        }
        case 7: {
            int on = CoreIntValue(data, length) == 0 ? 1 : 0;
            device_audio_call(1, &on);
            break;
        }
        case 9:
            core.rebootCause.store(CoreIntValue(data, length));
            CoreInsert(run, kCoreMsgReboot);
            break;
        case 14:
            core.sleepSeconds.store(CoreIntValue(data, length));
            core.sleepPending.store(1);
            SDK_LOG(3, "NOTICE_MSG_SLEEPSERVER sleepserver:%d\n", core.sleepSeconds.load());
            CoreInsert(run, kCoreMsgSleepServer);
            break;
        case 15: CoreInsert(run, kCoreMsgLoadCustomer); break;
        case 16: CoreInsert(run, kCoreMsgFaceSync); break;
        case 20: CoreInsert(run, kCoreMsgBattery); break;
        case 21: CoreInsert(run, kCoreMsgDeviceInfo); break;
        case 22: CoreInsert(run, kCoreMsgSaveWifi); break;
        default: break;
    }
    SDK_LOG(3, "End___\n");
    return 0;
}

// The run the table works on: the living Core's, under a hold for the
// call (the Core's drop waits for the calls under way on other threads),
// or the process's own. The process's own stays for calls while no Core
// lives: the other modules' threads and the library's callbacks reach the
// table before cc_api_init makes the Core and after the Core is dropped at
// the process's exit, and tests of those modules run without one; it
// drives the product's modules.
template <typename Call>
auto OnRun(Call call) {
    const Core::Hold core;
    if (core) return call(core->Run().Own());
    static Run* const own = new Run(COrvikCore::ProductLinks());
    return call(*own);
}

int TableInit() { return OnRun(CoreInit); }
int TableUninit() { return OnRun(CoreUninit); }
int TableStart() { return OnRun(CoreStart); }
int TableStop() { return OnRun(CoreStop); }
int TableReset() { return OnRun(CoreReset); }
int TableReapplyProfile() { return OnRun(CoreReapplyProfile); }
int TableExternalMessage(int subtype, const void* data, int length) {
    return OnRun([&](Run& run) { return CoreExternalMessage(run, subtype, data, length); });
}
int TableStartRegister(int mode) {
    return OnRun([&](Run& run) { return CoreStartRegister(run, mode); });
}
int TableDirectRegister(cc_direct_register_info info) {
    return OnRun([&](Run& run) { return CoreDirectRegister(run, info); });
}
int TableQrcodeRegister(const char* text) {
    return OnRun([&](Run& run) { return CoreQrcodeRegister(run, text); });
}
int TableDoSleepServer() { return OnRun(CoreDoSleepServer); }
int TableSuspend(void* keepAlive) {
    return OnRun([&](Run& run) { return CoreSuspend(run, keepAlive); });
}
int TableRestore(void* restore, int value) {
    return OnRun([&](Run& run) { return CoreRestore(run, restore, value); });
}
int TableResetAllFiles() { return OnRun(CoreResetAllFiles); }
int TableSDCardEvent(int status, int value, int ignored) {
    return OnRun([&](Run& run) { return CoreSDCardEvent(run, status, value, ignored); });
}

const OrvikCoreOps kCoreOps = {
    TableInit,           TableUninit,         TableStart,           TableStop,
    TableReset,          TableReapplyProfile, TableExternalMessage, TableStartRegister,
    TableDirectRegister, TableQrcodeRegister, CoreStopRegister,     TableDoSleepServer,
    core_check_local_account, TableSuspend,   TableRestore,         TableResetAllFiles,
    TableSDCardEvent};

}  // namespace

int InsertMessage2Queue(int type) {
    return OnRun([&](Run& run) { return CoreQueueMessage(run, type); });
}

void OrvikCorePauseInfo(int* seconds, int* count) {
    OnRun([&](Run& run) {
        if (seconds) *seconds = run.core.pauseSeconds.load();
        if (count) *count = run.core.pauseCount.load();
        return 0;
    });
}

const OrvikCoreOps* OrvikCoreGetOps() { return &kCoreOps; }

COrvikCore::COrvikCore(const Links& links) : m_state(new State(links)) {}

COrvikCore::~COrvikCore() {
    End();
    CoreState& core = m_state->core;
    if (core.queueReady) MsgQueueThread_Uninit(&core.queue);
}

void COrvikCore::End() {
    CoreState& core = m_state->core;
    std::lock_guard<std::mutex> running(core.mutex);
    core.started.store(0);
    {
        std::lock_guard<std::mutex> lock(core.waitMutex);
        core.stopping = true;
    }
    core.waitCv.notify_all();
    {
        std::lock_guard<std::mutex> lock(core.timeSyncMutex);
        CoreJoinTimeSyncLocked(core);
    }
    if (core.queueReady && !core.ended) MsgQueueThread_Stop(&core.queue);
    core.ended = true;
}

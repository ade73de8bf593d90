#include "private/mainprocess/device/DeviceStatus.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/store/CoreErrors.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr const char* kStatusNames[] = {
    "STATUS_NOACCOUNT", "STATUS_SETTING", "STATUS_TRYCONNECT", "STATUS_LOGINING",
    "STATUS_LOGGED",    "STATUS_LOGOUTING", "STATUS_LOGOUTTED", "STATUS_WAKEUP",
    "STATUS_REST",      "STATUS_DELETE", "STATUS_ZIGBEE_PERMIT_JOIN", "STATUS_ZIGBEE_FORBIT_JOIN"};

constexpr int kStatusWifiAttempts = 6;
constexpr int64_t kStatusWifiRetryUs = 5 * 1000 * 1000;

}  // namespace

// Locks: onlineLock and wifiLock are each taken alone.
struct CDeviceStatus::State {
    explicit State(const Links& given) : links(given) {}

    const Links links;
    std::atomic<int> last{0};
    std::mutex onlineLock;
    int online = 0;  // under onlineLock
    // Attempt number of the running Wi-Fi check chain, 1 when none failed.
    std::atomic<int> wifiTry{1};
    std::atomic<bool> wifiRunning{false};
    // The check's thread and its stop flag; the thread waits on the
    // condition between attempts.
    std::mutex wifiLock;
    std::condition_variable wifiWake;
    cg_thread* wifiThread = nullptr;
    bool wifiStop = false;
};

namespace {

using StatusState = CDeviceStatus::State;

// The connected network's name and the saved one (both NUL-terminated).
void StatusReadWifiNames(char* connected, char* saved, size_t size) {
    CoreWifiInfo current{};
    device_network_get_current_wifi(&current);
    std::snprintf(connected, size, "%.*s", static_cast<int>(sizeof current.ssid - 1), current.ssid);
    Crypto::Core::SecureZero(current.password, sizeof current.password);
    saved[0] = '\0';
    if (xml_module_get_wifiNetWork(saved, size) != 0) saved[0] = '\0';
}

// Reports the name when it changed and saves it once the report succeeded:
// a failed report leaves the saved name, so the next attempt reports again.
// *changed false and 0 when there was nothing to report.
int StatusReportWifi(const StatusState& state, char* connected, char* saved, size_t size, bool* changed) {
    StatusReadWifiNames(connected, saved, size);
    *changed = connected[0] != '\0' && std::strcmp(connected, saved) != 0;
    // Without a report link nothing is reported, so nothing is saved.
    if (!*changed || !state.links.saveWifi) return 0;
    int ret = state.links.saveWifi(connected);
    if (ret == 0) xml_module_set_wifiNetWork(connected);
    return ret;
}

// One report attempt of the check; true when it is done (taken, nothing to
// report, or the last attempt failed).
bool StatusWifiAttempt(const StatusState& state, int attempt) {
    SDK_LOG(3, "Begin___\n");
    char connected[128];
    char saved[128];
    bool changed = false;
    const bool failed = StatusReportWifi(state, connected, saved, sizeof connected, &changed) != 0;
    if (changed) SDK_LOG(3, "update wifi ssid, ret=%d\n", failed ? 1 : 0);
    SDK_LOG(3, "End___ res(%d), try(%d),connect(%s), saved(%s).\n", failed ? 1 : 0, attempt,
            connected, saved);
    return !failed || attempt + 1 > kStatusWifiAttempts;
}

// The attempts of one check, 5 s apart, on one thread; a stop ends the wait.
void StatusWifiCheckThread(cg_thread*, void* arg) {
    StatusState& state = *static_cast<StatusState*>(arg);
    cg_thread_set_name(nullptr, "CheckOrvikWifi");
    for (;;) {
        const int attempt = state.wifiTry.load();
        if (StatusWifiAttempt(state, attempt)) break;
        state.wifiTry.store(attempt + 1);
        std::unique_lock<std::mutex> lock(state.wifiLock);
        if (Board::Clock::WaitFor(state.wifiWake, lock, kStatusWifiRetryUs, [&state] { return state.wifiStop; }))
            break;
    }
    state.wifiTry.store(1);
    state.wifiRunning.store(false);
}

// Joins the thread of a check that has ended (it cleared the running flag
// after its last wait, so it never takes the mutex again); wifiLock held.
void StatusJoinWifiThreadLocked(StatusState& state) {
    if (!state.wifiThread) return;
    cg_thread_join(state.wifiThread);
    cg_thread_destroy(state.wifiThread);
    state.wifiThread = nullptr;
}

// Ends a running check (its wait at once) and joins its thread.
void StatusStopWifiCheck(StatusState& state) {
    cg_thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.wifiLock);
        state.wifiStop = true;
        state.wifiWake.notify_all();
        thread = state.wifiThread;
        state.wifiThread = nullptr;
    }
    // Joined without the mutex: the thread takes it for its next wait.
    if (!thread) return;
    cg_thread_join(thread);
    cg_thread_destroy(thread);
}

}  // namespace

CDeviceStatus::CDeviceStatus(const Links& links) : m_state(new State(links)) {}

CDeviceStatus::~CDeviceStatus() { StatusStopWifiCheck(*m_state); }

void CDeviceStatus::SetOnline(int flag) {
    std::lock_guard<std::mutex> lock(m_state->onlineLock);
    m_state->online = flag;
}

int CDeviceStatus::GetOnline() const {
    std::lock_guard<std::mutex> lock(m_state->onlineLock);
    return m_state->online;
}

int CDeviceStatus::CheckWifi() {
    StatusState& state = *m_state;
    bool idle = false;
    if (!state.wifiRunning.compare_exchange_strong(idle, true)) return 0;  // one check at a time
    std::lock_guard<std::mutex> lock(state.wifiLock);
    StatusJoinWifiThreadLocked(state);
    state.wifiStop = false;
    cg_result ret = cg_thread_create(&state.wifiThread, CG_THREAD_MIN_STACK, StatusWifiCheckThread, &state,
                                     "CHECK_WIFI");
    if (ret != 0) {
        SDK_LOG(8, "create CHECK_WIFI failed, ret = %x.\n", static_cast<unsigned>(ret));
        state.wifiThread = nullptr;
        state.wifiTry.store(1);
        state.wifiRunning.store(false);
    }
    return static_cast<int>(ret);
}

int CDeviceStatus::SaveWifi() {
    SDK_LOG(3, "Begin___\n");
    char connected[128];
    char saved[128];
    bool changed = false;
    int ret = StatusReportWifi(*m_state, connected, saved, sizeof connected, &changed);
    if (changed) SDK_LOG(3, "update wifi ssid, ret=%d\n", ret);
    SDK_LOG(3, "End___ res(%d), connect(%s), saved(%s).\n", ret, connected, saved);
    return ret;
}

void CDeviceStatus::Report(int status, int value) {
    device_status_report(status, value);
    m_state->last.store(status);
}

int CDeviceStatus::Last() const { return m_state->last.load(); }

bool CDeviceStatus::WifiCheckRunning() const { return m_state->wifiRunning.load(); }

void CDeviceStatus::StopWifiCheck() { StatusStopWifiCheck(*m_state); }

void device_status_report(int status, int value) {
    const char* name = device_status_name(status);
    if (name) {
        SDK_LOG(3, "status 0x%04x: %s, data: %d\n", status, name, value);
    } else {
        SDK_LOG(3, "status: 0x%04x, data: %d\n", status, value);
    }
    if (status == STATUS_LOGGED) device_server_status(kServerStatusOnline);
    if (status == STATUS_LOGOUTTED) device_server_status(kServerStatusOffline);
    SDK_LOG(2, "end s_device_status.\n");
}

int device_status_registration(int* out) {
    if (!out) {
        SDK_LOG(8, "NormalizedErrCode: ret = %x.\n", static_cast<unsigned>(kCoreErrInvalidParam));
        return kCoreErrInvalidParam;
    }
    *out = core_check_local_account() ? 1 : 0;
    SDK_LOG(3, "regist_status=%d\n", *out);
    return 0;
}

const char* device_status_name(int status) {
    if (status < STATUS_NOACCOUNT || status > STATUS_ZIGBEE_FORBIT_JOIN) return nullptr;
    return kStatusNames[status - STATUS_NOACCOUNT];
}

int core_check_local_account() {
    char value[256];
    bool present = true;
    for (int key : {CONFIG_USERNAME, CONFIG_NEWPRODUCTKEY, CONFIG_NEWSECRET}) {
        value[0] = '\0';
        if (core_settings().getParamText(key, value, sizeof value) != 0 || value[0] == '\0')
            present = false;
    }
    Crypto::Core::SecureZero(value, sizeof value);
    if (present) {
        SDK_LOG(3, "end___ OK..\n");
        return 1;
    }
    device_status_report(STATUS_NOACCOUNT, 0);
    SDK_LOG(3, "end___ no account..\n");
    return 0;
}

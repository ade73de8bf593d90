// The detection thread and what it runs. Its request entry points live in
// DetectRequests.cpp.
#include "private/mainprocess/detection/Detect.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/detection/DetectState.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/basics/QuillLoopThread.h"
#include "private/mainprocess/http/WebInterface.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

using DetectDetail::CDetectThread;
using DetectDetail::DetectRegisterRecord;
using DetectDetail::DetectState;
using DetectDetail::DetectWake;
using DetectDetail::kDetectFirstDelay;

namespace {

constexpr int64_t kDetectClockMinUs = 1602402475000999LL;
constexpr int64_t kDetectClockMaxUs = 4756002474999999LL;
constexpr int64_t kDetectCheckEveryMs = 60000;
constexpr int kDetectMaxDelay = 64;
constexpr uint64_t kDetectMinFreeSize = 20;
constexpr int kDetectSimMaxFailures = 10;
constexpr int64_t kDetectSimSpacingMs = 60000;
constexpr int kDetectOpUserKey = 3;
constexpr int kDetectOpRebootCause = 135;
constexpr int kDetectStack = 131072;
constexpr int64_t kDetectCardRetryFirstMs = 10000;

// The card recorder of the links, or one that has no card to record on.
const SDCardRecorderFace& DetectRecorder(const CDetect::Links& links) {
    static const SDCardRecorderFace* const none = new SDCardRecorderFace();
    return links.recorder ? *links.recorder : *none;
}

int DetectIsRecording(const CDetect::Links& links) { return links.isRecording ? links.isRecording() : 0; }

void DetectStartRecording(const CDetect::Links& links, int format) {
    if (links.startRecording) links.startRecording(format);
}

void DetectStopRecording(const CDetect::Links& links) {
    if (links.stopRecording) links.stopRecording();
}

// Tells a running thread to end its wait and its loop (under the wake
// lock, so a wait about to begin sees it).
void DetectEndRun(DetectState& d) {
    std::lock_guard<std::mutex> hold(d.wakeLock);
    d.running = false;
    d.wakeCond.notify_all();
}

}  // namespace

namespace DetectDetail {

// The thread of a CDetect, over its owner (which joins it before its state goes).
class CDetectThread : public QuillBase::CLoopThread {
public:
    explicit CDetectThread(CDetect& owner, CDetect::State& state)
        : QuillBase::CLoopThread("DETECTTHREAD", kDetectStack), m_owner(owner), m_state(state) {}
    ~CDetectThread() override { StopThread(); }

protected:
    void ThreadProc() override;

private:
    CDetect& m_owner;
    CDetect::State& m_state;
};

}  // namespace DetectDetail

namespace {

int64_t DetectNowMs() { return Board::Clock::MonotonicMs(); }

const char* DetectFormatName(int format) { return format == 1 ? "mp4" : "raw"; }

// Waits the retry delay of seam time, or until woken or stopped. The
// deadline is fixed before the wait, so a clock moved meanwhile counts.
void DetectWait(DetectState& d) {
    std::unique_lock<std::mutex> lock(d.wakeLock);
    int64_t deadline = Board::Clock::MonotonicUs() + int64_t{d.delay} * 1000000;
    const int64_t retryMs = d.cardRetryMs;
    if (retryMs != 0 && retryMs * 1000 < deadline) deadline = retryMs * 1000;
    d.waitDeadlineUs = deadline;
    Board::Clock::WaitUntil(d.wakeCond, lock, deadline, [&d] { return d.woken || !d.running; });
    d.woken = false;
    d.waitDeadlineUs = 0;
}

void DetectLoginStatus(const CDetect::Links& links, int* online, int* service) {
    *online = 0;
    *service = 0;
    if (links.loginStatus) links.loginStatus(online, service);
}

void DetectRebootCause(const CDetect::Links& links) {
    int32_t cause = 0;
    if (device_callback_call(kDetectOpRebootCause, &cause) != 0) return;
    if (links.cloud) CloudSessionWriteWorkLog(*links.cloud, 1, 11, "dsts", "reboot", "RebootCause,%d", cause);
}

void DetectDeliverPending(DetectState& d) {
    DetectRegisterRecord record{};
    int code = 0;
    {
        std::lock_guard<std::mutex> hold(d.registerLock);
        if (!d.registerPending) return;
        record = d.record;
        code = d.registerCode;
        d.registerPending = false;
    }
    // The texts come from outside: never read past their fields.
    record.user[sizeof record.user - 1] = '\0';
    record.message[sizeof record.message - 1] = '\0';
    record.userKey[sizeof record.userKey - 1] = '\0';
    SDK_LOG(3, "generate register status %d, error code %d, user:%s, error_str:%s\n", code, record.error,
            record.user, record.message);
    device_server_status(code);
    if (record.error == 0 && record.userKey[0]) {
        // {"cmd":1,"value":{"userKey":...}}, the key escaped: it came from a scanned code.
        Internal::Json::Value message(Internal::Json::objectValue);
        message["cmd"] = 1;
        message["value"]["userKey"] = record.userKey;
        std::string text = JsonToString(message);
        device_callback_call(kDetectOpUserKey, &text[0]);
    }
}

void DetectUploadStatus(const CDetect::Links& links, DetectState& d) {
    if (!d.uploadPending) return;
    int online = 0, service = 0;
    DetectLoginStatus(links, &online, &service);
    if (!online) {
        d.delay = kDetectFirstDelay;
        return;
    }
    const int status = d.sdStatus;
    const int saved = links.saveCardStatus ? links.saveCardStatus(status) : -1;
    if (saved == 0) {
        SDK_LOG(3, "update sdcard status[%d] success\n", status);
        if (status == d.sdStatus) d.uploadPending = false;
        d.delay = kDetectFirstDelay;
    } else {
        const int next = d.delay * 2;
        d.delay = next > kDetectMaxDelay ? kDetectFirstDelay : next;
        SDK_LOG(7, "update sdcard status[%d] failed,sleep %d seconds to try again\n", status, d.delay.load());
    }
}

}  // namespace

void CDetectThread::ThreadProc() {
    DetectState& d = m_state.d;
    SDK_LOG(3, "Begin___\n");
    DetectRebootCause(m_state.links);
    // A low-power device checks at once: it may sleep again soon.
    int64_t lastCheck = info_is_low_power_device() ? 0 : DetectNowMs();
    while (d.running) {
        if (DetectNowMs() - lastCheck > kDetectCheckEveryMs) d.checkRequested = true;
        const int64_t retryMs = d.cardRetryMs;
        if (retryMs != 0 && DetectNowMs() >= retryMs) d.checkRequested = true;
        if (d.checkRequested.exchange(false)) {
            m_owner.CheckSDCardRecording();
            lastCheck = DetectNowMs();
        }
        DetectDeliverPending(d);
        DetectUploadStatus(m_state.links, d);
        if (d.simPending && m_owner.CheckReportSimcardInfo() == 1) d.simPending = false;
        if (!d.running) break;
        DetectWait(d);
    }
    SDK_LOG(3, "End___\n");
}

CDetect::State::State(const Links& given) : links(given) {}

CDetect::State::~State() = default;

CDetect::CDetect(const Links& links) : m_state(new State(links)) {}

// A thread still running ends while the links it reads are still there.
CDetect::~CDetect() { Stop(); }

bool DetectClockValid(int64_t wallUs) { return wallUs > kDetectClockMinUs && wallUs <= kDetectClockMaxUs; }

int64_t CDetect::WaitDeadlineUs() const {
    DetectState& d = m_state->d;
    std::lock_guard<std::mutex> hold(d.wakeLock);
    return d.waitDeadlineUs;
}

int CDetect::Start() {
    State& state = *m_state;
    DetectState& d = state.d;
    std::lock_guard<std::mutex> hold(state.threadLock);
    if (state.thread) return 0;
    CoreSimInfo sim{};
    if (info_get_simcard_info(&sim)) d.simPending = true;
    {
        // Requests made before the start are read by the first round.
        std::lock_guard<std::mutex> wake(d.wakeLock);
        d.woken = false;
        d.running = true;
    }
    d.delay = kDetectFirstDelay;
    auto thread = std::make_unique<CDetectThread>(*this, state);
    if (!thread->StartThread()) {
        d.running = false;
        return -1;
    }
    state.thread = std::move(thread);
    return 0;
}

void CDetect::Stop() {
    std::unique_ptr<CDetectThread> thread;
    {
        std::lock_guard<std::mutex> hold(m_state->threadLock);
        thread = std::move(m_state->thread);
    }
    DetectState& d = m_state->d;
    DetectEndRun(d);
    if (thread) thread->StopThread();
    // A restart still due is the next run's first check (a failed
    // recording is started again at once then).
    d.cardRetryMs = 0;
    d.cardRetryDelayMs = 0;
    // The SIM report's tries belong to the run that made them: the next
    // start may try again.
    std::lock_guard<std::mutex> hold(d.simLock);
    d.simFailures = 0;
    d.simLastFailureMs = 0;
}

void CDetect::UpdateSDCardStatus(int status, int flag) {
    DetectState& d = m_state->d;
    if (status == 2 && d.sdStatus == 1 && flag) {
        SDK_LOG(8, "sdcard not exist, ignore abnormal status\n");
        return;
    }
    if (status == 2) d.abnormalMs = cg_time_now_us() / 1000;
    if (status == 1 && m_state->links.unplugCard) m_state->links.unplugCard();
    d.sdStatus = status;
    d.uploadPending = true;
    RequestSDCheck();
}

void CDetect::CardWriteFailed() {
    DetectState& d = m_state->d;
    const int64_t last = d.cardRetryDelayMs;
    const int64_t delay = last == 0 ? kDetectCardRetryFirstMs : std::min(last * 2, kDetectCheckEveryMs);
    d.cardRetryDelayMs = delay;
    d.cardRetryMs = DetectNowMs() + delay;
    SDK_LOG(8, "sdcard write failed, record again in %lld s\n", static_cast<long long>(delay / 1000));
    if (!d.cardFailed.exchange(true)) {
        UpdateSDCardStatus(2, 1);
    } else {
        DetectWake(d);
    }
}

void CDetect::CardWriteRecovered() {
    DetectState& d = m_state->d;
    d.cardRetryDelayMs = 0;
    if (!d.cardFailed.exchange(false)) return;
    SDK_LOG(3, "sdcard written again\n");
    if (d.sdStatus == 2) UpdateSDCardStatus(3, 1);
}

void CDetect::CheckSDCardRecording() {
    SDK_LOG(3, "start check...\n");
    char path[512] = {0};
    const char* card = info_get_sdcard_path(path, sizeof path);
    const bool hasCard = card && card[0];
    const CDetect::Links& links = m_state->links;
    const SDCardRecorderFace& recorder = DetectRecorder(links);
    const uint64_t freeSize = recorder.get_free_size();
    const bool lowPower = info_is_low_power_device() != 0;
    const int current = recorder.get_record_format();
    int wanted = 2;
    if (!lowPower) {
        int online = 0, service = 0;
        DetectLoginStatus(links, &online, &service);
        if (service != 1 && service != 2) {
            SDK_LOG(3, "can not get record mode now\n");
            if (DetectIsRecording(links)) DetectStopRecording(links);
            return;
        }
        char text[32] = {0};
        const int stored = core_settings().getParamText(CONFIG_SDRECORDFORMAT, text, sizeof text) == 0
                               ? std::atoi(text)
                               : 2;
        SDK_LOG(3, "format=%d\n", stored);
        wanted = stored == 1 ? 1 : stored == 3 ? (service == 2 ? 1 : 2) : 2;
    }
    bool recording = DetectIsRecording(links) != 0;
    if (current != wanted && recording) {
        SDK_LOG(3, "stop record[format=%s]\n", DetectFormatName(current));
        DetectStopRecording(links);
        recording = false;
    }
    int camera = 1;  // an unreadable status counts as On
    if (core_settings().getItemInt("status", &camera) != 0) camera = 1;
    const bool allowed = hasCard && !lowPower && DetectClockValid(cg_time_now_us()) &&
                         freeSize >= kDetectMinFreeSize && camera == 1 &&
                         links.checkAccount && links.checkAccount() == 1;
    SDK_LOG(3, "hassdcard:%d, can record:%d, freesize:%d\n", hasCard ? 1 : 0, allowed ? 1 : 0,
            static_cast<int>(freeSize));
    // A recording whose card writes failed holds its buffer but writes
    // nothing: it is started again once its delay is over.
    const bool failed = recording && recorder.get_status() == kSDCardFailed;
    if (recording && !allowed) {
        SDK_LOG(3, "stop record[format=%s]\n", DetectFormatName(current));
        DetectStopRecording(links);
    } else if (failed) {
        DetectState& d = m_state->d;
        const int64_t retryMs = d.cardRetryMs;
        if (retryMs == 0 || DetectNowMs() >= retryMs) {
            d.cardRetryMs = 0;
            SDK_LOG(3, "restart record[format=%s] after failed writes\n", DetectFormatName(wanted));
            DetectStopRecording(links);
            DetectStartRecording(links, wanted);
        }
    } else if (!recording && allowed) {
        SDK_LOG(3, "start record[format=%s]\n", DetectFormatName(wanted));
        DetectStartRecording(links, wanted);
    }
    if (hasCard) recorder.check_remove_oldest_data();
}

int CDetect::CheckReportSimcardInfo() {
    int online = 0, service = 0;
    DetectLoginStatus(m_state->links, &online, &service);
    if (!online) return -1;
    DetectState& d = m_state->d;
    const int64_t now = DetectNowMs();
    {
        std::lock_guard<std::mutex> hold(d.simLock);
        if (d.simFailures >= kDetectSimMaxFailures) return -1;
        if (d.simFailures > 0 && now - d.simLastFailureMs < kDetectSimSpacingMs) return -1;
    }
    char user[256] = {0};
    if (core_settings().getParamText(CONFIG_USERNAME, user, sizeof user) != 0) user[0] = '\0';
    CoreSimInfo sim{};
    info_get_simcard_info(&sim);
    sim.iccid[sizeof sim.iccid - 1] = '\0';
    const char* serial = info_get_serial_number();
    const int result = ThirdBfReportInfo(sim.iccid, serial ? serial : "", user);
    std::lock_guard<std::mutex> hold(d.simLock);
    if (result == 0) {
        // Only the SIM id's tail is logged, as when it was set.
        const size_t length = std::strlen(sim.iccid);
        SDK_LOG(3, "report simcard info[%s] success\n", sim.iccid + (length > 4 ? length - 4 : 0));
        d.simFailures = 0;
        d.simLastFailureMs = 0;
        return 1;
    }
    ++d.simFailures;
    d.simLastFailureMs = now;
    SDK_LOG(8, "report simcard info fail, try count=%d\n", d.simFailures);
    return 0;
}

int DetectCheckSystemTime(int force) {
    const int64_t now = cg_time_now_us();
    if (!force && DetectClockValid(now)) {
        SDK_LOG(3, "no need to sync system time!\n");
        return 1;
    }
    SDK_LOG(3, "res(%d), server time(%lld)\n", -1, static_cast<long long>(now / 1000));
    return 0;
}

void DetectStopSystemTimeTimer() {}

#include "cloudstream/session/UploadState.h"

#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"

UploadState::UploadState(BrookStream::IWorkLogManager* workLog)
    : m_workLog(workLog ? workLog : BrookStream::GetWorkLogManager(1)) {}

void UploadState::SetNeedQuery(bool need) {
    if (need == m_needToken) return;
    m_needToken = need;
    if (need) {
        SDK_LOG(2, "need to query token\n");
    } else {
        SDK_LOG(2, "no need to query token\n");
    }
}

void UploadState::Switch(int path, const UploadStatus& s) {
    if (m_workLog) {
        m_workLog->WriteWorkLog(
            BrookStream::kWorkLogLevelSession, "srel", "rawfile",
            "onlyrecord,%d|notify,%d|status,%d|support,%d|writable,%d|directdata,%d",
            s.onlyRecord, s.notify, s.status, s.support, s.writable, s.directData);
    }
    m_path = path;
    m_relayTick = path == kUploadPathRelay ? sdk_get_monotonic_ms() : 0;
    {
        std::lock_guard<std::mutex> lock(m_statsLock);
        ++m_switchCount;
    }
    SDK_LOG(2, "raw data upload mode switched to %d, at %lld.\n", path,
            static_cast<long long>(sdk_get_time_ms()));
}

int UploadState::UpdateUploadMode(bool log, const UploadStatus& s, int minRelaySeconds,
                                  bool mayReturnToRelay) {
    if (log && m_logCount++ % 10 == 0) {
        SDK_LOG(2,
                "rawfile: onlyrecord,%d notify,%d status,%d support,%d writable,%d, "
                "directdata,%d\n",
                s.onlyRecord, s.notify, s.status, s.support, s.writable, s.directData);
    }
    if (m_path == kUploadPathRelay) {
        const int64_t now = sdk_get_monotonic_ms();
        if (m_relayTick == 0) m_relayTick = now;
        if (now - m_relayTick <= static_cast<int64_t>(minRelaySeconds) * 1000) return 0;
    }
    const bool direct =
        s.onlyRecord && s.notify && s.status && s.support && s.writable && !s.directData;
    if (direct) {
        SetNeedQuery(false);
        if (m_path == kUploadPathDirect) return 0;
        Switch(kUploadPathDirect, s);
        return kUploadSwitchedDirect;
    }
    if (m_path == kUploadPathRelay) return 0;
    SetNeedQuery(true);
    if (!mayReturnToRelay) return 0;
    Switch(kUploadPathRelay, s);
    return kUploadSwitchedRelay;
}

void UploadState::UpdateDirectWriting(bool writing) {
    const int64_t now = sdk_get_monotonic_ms();
    std::lock_guard<std::mutex> lock(m_statsLock);
    if (m_path == kUploadPathDirect && writing) {
        if (m_directStart == 0) m_directStart = now;
        return;
    }
    if (m_directStart != 0) {
        m_directTotal += now - m_directStart;
        m_directStart = 0;
    }
}

int64_t UploadState::TakeDirectTick() {
    const int64_t now = sdk_get_monotonic_ms();
    std::lock_guard<std::mutex> lock(m_statsLock);
    int64_t total = m_directTotal;
    m_directTotal = 0;
    // Still writing: the next period counts from now.
    if (m_directStart != 0) {
        total += now - m_directStart;
        m_directStart = now;
    }
    return total;
}

int UploadState::TakeSwitchCount() {
    std::lock_guard<std::mutex> lock(m_statsLock);
    int n = m_switchCount;
    m_switchCount = 0;
    return n;
}

bool UploadState::TakeTagRequest(UploadTag* out) {
    if (m_tagState != 0 || m_tagTime == 0) return false;
    m_tagState = 2;
    if (out) *out = {m_tagTime, m_tagValue, kUploadPathDirect};
    return true;
}

bool UploadState::UpdateTag(const StreamFrameDesc& desc, int64_t cameraTime, UploadTag* out) {
    if (desc.isKey) {
        m_tagTime = cameraTime;
        m_tagValue = static_cast<int>(desc.startTime);
        if (m_path == kUploadPathDirect) {
            m_tagState = 0;
            return false;
        }
        m_tagState = 1;
        if (out) *out = {m_tagTime, m_tagValue, kUploadPathRelay};
        return true;
    }
    if (m_tagState == 0 && m_path == kUploadPathRelay && m_tagTime != 0) {
        m_tagState = 1;
        if (out) *out = {m_tagTime, m_tagValue, kUploadPathRelay};
        return true;
    }
    return false;
}

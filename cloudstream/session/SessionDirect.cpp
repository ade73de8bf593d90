#include "cloudstream/session/SessionDirect.h"

#include <mutex>

#include "cloudstream/sdcard/HistroyMediaUpload.h"

SessionDirect::~SessionDirect() {
    std::lock_guard<RankedMutex> lock(m_lock);
    DestroyUploader();
    if (m_history) m_history->Stop();
    m_history.reset();
}

void SessionDirect::DestroyUploader() {
    RawDataUploadDestroy(m_uploader);
    m_uploader = nullptr;
}

void SessionDirect::Choose(int type) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (type == m_type) return;
    m_type = type;
    DestroyUploader();
    m_uploader = RawDataUploadCreateWith(m_config, m_workLog, type, m_callback, m_user);
}

int SessionDirect::Type() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_type;
}

void SessionDirect::Drop() {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_type = kNoProvider;
    DestroyUploader();
}

void SessionDirect::SetParam(int entryType, const char* key, const char* value, const char* certPath) {
    std::lock_guard<RankedMutex> lock(m_lock);
    RawDataUploadSetParam(m_uploader, entryType, key, value, 1, certPath);
}

void SessionDirect::SetDvrDays(int days) {
    std::lock_guard<RankedMutex> lock(m_lock);
    RawDataUploadSetDvrDays(m_uploader, days);
}

void SessionDirect::OnFile(const RawFileRecord* file) {
    std::lock_guard<RankedMutex> lock(m_lock);
    RawDataUploadOnFile(m_uploader, file, 0);
}

void SessionDirect::State(int* status, int* app0Valid) const {
    std::lock_guard<RankedMutex> lock(m_lock);
    *status = RawDataUploadGetStatus(m_uploader);
    *app0Valid = RawDataUploadIsUseApp0Valid(m_uploader);
}

int64_t SessionDirect::LastTime() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return RawDataUploadLastTime(m_uploader);
}

RawDataUploader* SessionDirect::Uploader() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_uploader;
}

bool SessionDirect::StartHistory(int channel, int days, ConfigData& config) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_history) return false;
    m_history.reset(new HistroyMediaUpload(channel, days, config));
    m_history->Start();
    return true;
}

bool SessionDirect::HasHistory() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_history != nullptr;
}

void SessionDirect::StopHistoryBefore(int64_t cameraTimeMs) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_history) m_history->StopUploadingByTime(cameraTimeMs);
}

void SessionDirect::StopHistory() {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_history) m_history->Stop();
    m_history.reset();
}

const HistroyMediaUpload* SessionDirect::History() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_history.get();
}

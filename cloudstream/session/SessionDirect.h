// The session's direct storage and card uploads: the direct uploader the
// server's commands choose (with its provider type) and the card's history
// upload the service notice starts. Owner: the write thread
// ("REAL_WRITPROC"), which makes, changes and drops them; the intake
// thread asks the uploader's state for each frame, the saver's thread hands
// it closed files, and the host lets both go on release. Every call into
// the uploader or the history upload runs under the lock, so neither goes
// while another thread uses it. Their own threads answer through the
// session's raw-data callback, which never takes this lock; a stop that
// joins such a thread under it is therefore safe.
#pragma once

#include <cstdint>
#include <memory>

#include "cloudstream/session/EventsSide.h"
#include "cloudstream/session/SessionLock.h"

class ConfigData;
class HistroyMediaUpload;
namespace BrookStream {
class IWorkLogManager;
}

class SessionDirect {
   public:
    enum { kNoProvider = 7 };
    // callback and user: what a new uploader reports its results to; config
    // and workLog: the store and work log it reads and writes.
    SessionDirect(RawDataCallback callback, void* user, ConfigData& config, BrookStream::IWorkLogManager* workLog)
        : m_callback(callback), m_user(user), m_config(config), m_workLog(workLog) {}
    ~SessionDirect();
    SessionDirect(const SessionDirect&) = delete;
    SessionDirect& operator=(const SessionDirect&) = delete;

    // A provider type the server named: a new uploader when it differs from
    // the type in use.
    void Choose(int type);
    int Type() const;
    // Lets the uploader go; the provider type returns to none.
    void Drop();
    // One object-storage parameter for the uploader in use.
    void SetParam(int entryType, const char* key, const char* value, const char* certPath);
    void SetDvrDays(int days);
    void OnFile(const RawFileRecord* file);
    // The uploader's status (0 ready) and whether its first target is valid.
    void State(int* status, int* app0Valid) const;
    // Wall ms of its last upload; 0 none.
    int64_t LastTime() const;
    // The uploader in use, for tests that look at it; null without one.
    RawDataUploader* Uploader() const;

    // Starts the history upload once (false when one runs already).
    bool StartHistory(int channel, int days, ConfigData& config);
    bool HasHistory() const;
    void StopHistoryBefore(int64_t cameraTimeMs);
    // Stops and lets the history upload go.
    void StopHistory();
    // The running history upload, for tests that look at it once the write
    // thread is idle; null without one.
    const HistroyMediaUpload* History() const;

   private:
    void DestroyUploader();  // caller holds m_lock

    mutable RankedMutex m_lock{SessionLockRank::kDirect, "direct"};
    const RawDataCallback m_callback;
    void* const m_user;
    ConfigData& m_config;
    BrookStream::IWorkLogManager* const m_workLog;
    RawDataUploader* m_uploader = nullptr;
    int m_type = kNoProvider;
    std::unique_ptr<HistroyMediaUpload> m_history;
};

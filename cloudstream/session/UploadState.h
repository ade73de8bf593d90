// The upload path of a session's GOPs: path 1 sends them over the relay,
// path 2 uploads them directly to storage. The state machine switches on
// the raw-data saver's six status bytes, keeps whether a relay token must
// be queried, measures direct-writing time and tags GOPs with their path.
// Used by the frame-intake thread; the event thread ("CHECK_EVENT") takes
// the switch count and direct-writing time, under m_statsLock (a leaf).
#pragma once

#include <cstdint>
#include <mutex>

#include "cloudstream/buffers/StreamBufMgr.h"

namespace BrookStream {
class IWorkLogManager;
}

enum {
    kUploadPathRelay = 1,
    kUploadPathDirect = 2,
    kUploadSwitchedDirect = 1,  // UpdateUploadMode results
    kUploadSwitchedRelay = 2,
};

// The raw-data saver's status bytes, in this order.
struct UploadStatus {
    uint8_t onlyRecord;
    uint8_t notify;
    uint8_t status;
    uint8_t support;
    uint8_t writable;
    uint8_t directData;
};

// A GOP tag asked for: the key frame's camera time and start time, and the
// path mark to attach.
struct UploadTag {
    int64_t time;
    int value;
    int path;
};

class UploadState {
   public:
    // Work-log lines go to `workLog` (null: the library's log 1).
    explicit UploadState(BrookStream::IWorkLogManager* workLog = nullptr);

    // 0 nothing changed, 1 switched to path 2, 2 switched to path 1.
    int UpdateUploadMode(bool log, const UploadStatus& status, int minRelaySeconds,
                         bool mayReturnToRelay);
    void SetNeedQuery(bool need);
    void UpdateDirectWriting(bool writing);
    // Direct-writing time since the last call, ms.
    int64_t TakeDirectTick();
    int TakeSwitchCount();
    bool TakeTagRequest(UploadTag* out);
    bool UpdateTag(const StreamFrameDesc& desc, int64_t cameraTime, UploadTag* out);

    int Path() const { return m_path; }
    bool NeedToken() const { return m_needToken; }

   private:
    void Switch(int path, const UploadStatus& s);

    int m_tagState = 0;  // 0 none, 1 relay tag, 2 direct tag
    int m_tagValue = 0;
    int64_t m_tagTime = 0;
    int m_path = kUploadPathRelay;
    int64_t m_relayTick = 0;  // monotonic ms path 1 began; 0: from the next call
    std::mutex m_statsLock;  // the three below
    int m_switchCount = 0;
    int64_t m_directStart = 0;
    int64_t m_directTotal = 0;
    int m_logCount = 0;
    bool m_needToken = true;
    BrookStream::IWorkLogManager* m_workLog;
};

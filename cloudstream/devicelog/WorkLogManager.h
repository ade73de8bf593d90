// The work logs behind IWorkLogManager: file mode keeps the lines in a
// work file ("work.log", the header "WorkLog_2.0\n" then one line each)
// with an index file ("idx.log", three byte offsets: the committed send
// position first), so that unsent lines survive connection losses and
// restarts; memory mode keeps up to 128 lines that a fetch hands out once.
//
// A fetch marks its lines pending under a read id (wall-clock ms); the
// commit with that id moves the send position past them, or gives them
// back. Request ids ("<device id of log 0><13-digit ms><4-digit counter>")
// tie the lines of one host operation together; the counter is shared by
// both logs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "cloudstream/devicelog/IWorkLogManager.h"

namespace BrookStream {
namespace BrookStreamInternal {

// Where request ids come from: the device id of log 0 and one counter
// 1..9999 that wraps to 1, shared by every log of the process.
class RequestIdSource {
   public:
    void SetDeviceId(const std::string& id);
    std::string DeviceId();
    // The counter's next value (the first is 1, after 9999 it is 1 again).
    int NextCounter();
    // "%s%013lld%04d" into out, cut to its size.
    void Generate(char* out, size_t size);

   private:
    std::mutex mutex_;
    std::string deviceId_;
    std::atomic<int> counter_{1};
};

// The lines of a log in memory mode.
class LogMemoryManager {
   public:
    enum { kMaxLines = 128, kMaxLine = 255 };
    void Init();
    void Destroy();
    int ResetBuffer();
    // 1 stored; 0 for a line longer than 255 characters.
    int WriteWorkLog(const char* line);
    // The oldest lines, each followed by ";", while more than 256 bytes of
    // the buffer remain; the lines taken are gone. Bytes written.
    int GetWorkLog(char* buffer, int size);
    int Commit() { return 1; }

   private:
    bool initialised_ = false;
    std::deque<std::string> lines_;
};

class WorkLogManager : public IWorkLogManager {
   public:
    enum {
        kLineMax = 254,          // characters of one line
        kTruncateLimit = 8192,   // a larger work file is cut ...
        kTruncateKeep = 4096,    // ... to the lines of its last 4096 bytes
        kFetchStartLimit = 65536,
        kPendingMs = 30000,      // a fetch not committed by then is handed out again
        kMaxDeviceId = 63,
    };

    explicit WorkLogManager(RequestIdSource& ids);
    ~WorkLogManager() override = default;

    int SetWorkLogPath(const char* directory, int index, const char* deviceId,
                       WorkLogLineCallback callback) override;
    int WriteWorkLog(int level, const char* module, const char* action, const char* format,
                     ...) override;
    int GetWorkLog(char* out, int size, int64_t* readId) override;
    int CommitWorkLog(int reserved, int64_t readId, bool sent) override;
    int ClearWorkLog() override;
    void GenerateRequestId(char* out, size_t size) override;
    void MakeActionId(const char* requestId, const char* action, char* out, size_t size) override;
    int PrepareWorkLog(char* out, int size, int level, const char* module, const char* action,
                       const char* message) override;

    // For tests and diagnostics: the device paths of the two files.
    std::string WorkFilePath();
    std::string IndexFilePath();

   private:
    struct Positions {
        int send = 0;
        int second = 0;
        int third = 0;
        bool operator!=(const Positions& o) const {
            return send != o.send || second != o.second || third != o.third;
        }
    };

    // The module name and request id of a module text ("name" or "name:id").
    void ParseActExt(const char* moduleText, std::string* module, std::string* requestId);
    // One whole line (prefix and message), cut to 254 characters.
    std::string BuildLine(int level, const char* moduleText, const char* action,
                          const char* message);
    int StoreLocked(const std::string& line);

    int InternalSetWorkLogPath(const char* directory);
    bool ReadIndexFile(int dataLength, Positions* out);
    int ResetWorkLog();
    bool WriteIndexFile(const Positions& p);
    bool TruncateLog();
    int InternalWriteWorkLog(const std::string& line);
    int InternalGetWorkLog(char* buffer, int size);
    int64_t WorkFileSize();

    RequestIdSource& ids_;
    std::mutex mutex_;
    std::string workPath_;
    std::string indexPath_;
    int dataLength_ = 0;
    Positions committed_;
    Positions pending_;
    bool set_ = false;
    int64_t pendingReadId_ = 0;
    std::string deviceId_;
    bool memoryMode_ = false;
    LogMemoryManager memory_;
    WorkLogLineCallback callback_ = nullptr;
    int index_ = 0;
};

}  // namespace BrookStreamInternal
}  // namespace BrookStream

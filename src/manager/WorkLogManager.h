// The work logs: two small persistent logs of notable device events
// (instances 0 and 1), read out in batches for upload.
//
// Once a directory is set, items go to "work.log" (a version line, then one
// line per item) and the uploaded part is tracked in "idx.log". The product
// never sets a directory, so there every write answers false and logs the
// dropped item at level 7.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

namespace Manager {

class IWorkLogManager {
public:
    // Instance 0 or 1; null for any other index.
    static IWorkLogManager* Instance(int index);

    virtual ~IWorkLogManager() = default;
    // Places "work.log" and "idx.log" in the directory; false when it
    // cannot be used.
    virtual bool SetWorkLogPath(const char* directory) = 0;
    // Appends one item "module,level|action,time|text"; false when no
    // directory is set or the item is refused.
    virtual bool WriteWorkLog(int level, const char* module, const char* action,
                              const char* format, ...) __attribute__((format(printf, 5, 6))) = 0;
    // Copies unsent items into buffer (at least 256 bytes) and names the
    // upload with *id; the number of bytes copied, 0 when none.
    virtual int GetWorkLog(char* buffer, int capacity, uint64_t* id) = 0;
    // Confirms (success) or abandons the upload named by id.
    virtual bool WorkLogSended(uint64_t id, bool success) = 0;
    // Empties the log.
    virtual bool ResetWorkLog() = 0;
};

namespace Internal {

class WorkLogManager : public IWorkLogManager {
public:
    static constexpr char kVersion[] = "WorkLog_1.2\n";
    static constexpr int kVersionSize = 12;
    static constexpr long kTruncateAbove = 32768;
    static constexpr long kKeepTail = 4096;
    static constexpr int64_t kAbandonMs = 30000;

    explicit WorkLogManager(int index) : m_index(index) {}

    bool SetWorkLogPath(const char* directory) override;
    bool WriteWorkLog(int level, const char* module, const char* action, const char* format,
                      ...) override __attribute__((format(printf, 5, 6)));
    int GetWorkLog(char* buffer, int capacity, uint64_t* id) override;
    bool WorkLogSended(uint64_t id, bool success) override;
    bool ResetWorkLog() override;

private:
    bool Reset();  // m_mutex held
    bool ReadIndex(long fileSize);
    bool WriteIndex(const int values[3]);
    bool TruncateLog();
    bool WriteItem(const std::string& line);

    const int m_index;
    std::mutex m_mutex;
    std::string m_workPath;
    std::string m_idxPath;
    int m_items = 0;  // bytes after the version line
    int m_committed[3] = {};
    int m_pending[3] = {};
    std::atomic<bool> m_pathSet{false};
    std::atomic<uint64_t> m_pendingId{0};
};

}  // namespace Internal
}  // namespace Manager

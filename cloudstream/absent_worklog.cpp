// Stand-in for the work logs until they are built: both logs stay never set
// up, so every write is ignored as a log that is not set up ignores it, and
// nothing is ever pending. Each operation says once that it is not built.
#include <atomic>
#include <cstdio>

#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"

namespace BrookStream {
namespace {

// One "not built yet" line per operation and process.
void AbsentWorkLogOnce(std::atomic<bool>& logged, const char* name) {
    if (!logged.exchange(true)) SDK_LOG(3, "%s: not built yet\n", name);
}

class AbsentWorkLog : public IWorkLogManager {
   public:
    int SetWorkLogPath(const char*, int, const char*, WorkLogLineCallback) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "SetWorkLogPath");  // PELUX_NOT_BUILT
        return 0;
    }
    int WriteWorkLog(int, const char*, const char*, const char*, ...) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "WriteWorkLog");  // PELUX_NOT_BUILT
        return 0;
    }
    int GetWorkLog(char* out, int size, int64_t* readId) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "GetWorkLog");  // PELUX_NOT_BUILT
        if (out && size > 0) out[0] = '\0';
        if (readId) *readId = 0;
        return 0;
    }
    int CommitWorkLog(int, int64_t, bool) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "CommitWorkLog");  // PELUX_NOT_BUILT
        return 0;
    }
    int ClearWorkLog() override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "ClearWorkLog");  // PELUX_NOT_BUILT
        return 0;
    }
    void GenerateRequestId(char* out, size_t size) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "GenerateRequestId");  // PELUX_NOT_BUILT
        if (out && size > 0) out[0] = '\0';
    }
    void MakeActionId(const char* requestId, const char* action, char* out, size_t size) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "MakeActionId");  // PELUX_NOT_BUILT
        if (!out || size == 0) return;
        std::snprintf(out, size, "%s:%s", action ? action : "", requestId ? requestId : "");
    }
    int PrepareWorkLog(char* out, int size, int, const char*, const char*, const char*) override {
        static std::atomic<bool> once{false};
        AbsentWorkLogOnce(once, "PrepareWorkLog");  // PELUX_NOT_BUILT
        if (out && size > 0) out[0] = '\0';
        return -5997;  // not set up
    }
};

}  // namespace

IWorkLogManager* GetWorkLogManager(int index) {
    static AbsentWorkLog* logs = new AbsentWorkLog[2];  // never destroyed: used until exit
    if (index < 0 || index > 1) return nullptr;
    return &logs[index];
}

}  // namespace BrookStream

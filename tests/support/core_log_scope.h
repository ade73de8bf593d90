// The core log's settings for one test: the minimum level, the file switch
// and a log file the test opens are put back as they were when the scope
// ends, so the next suite of the same program finds the log it would find
// in a process of its own.
#pragma once

#include "bases/common/sdk_log.h"
#include "src/cg/unix/cg_log.h"

namespace TestSupport {

class CCoreLogScope {
public:
    CCoreLogScope()
        : m_level(sdk_log_get_level()),
          m_backLevel(cg_log_min_level.load()),
          m_toFile(SdkLogDetail::toFile.load()) {}
    ~CCoreLogScope() {
        if (m_record.file) cg_log_close(&m_record);
        // Setting the level may switch the file output: the switch comes last.
        sdk_log_set_level(m_level);
        cg_log_set_level(m_backLevel);
        sdk_log_set_file_output(m_toFile);
    }
    CCoreLogScope(const CCoreLogScope&) = delete;
    CCoreLogScope& operator=(const CCoreLogScope&) = delete;

    // Writes the core's lines of every level to directory/name (device
    // path) until the scope ends. False when the file cannot be opened.
    bool OpenFile(const char* directory, const char* name) {
        sdk_log_set_level(0);
        cg_log_configure(&m_record, directory, name, 0, kMaxLines);
        if (cg_log_open(&m_record) != 0) return false;
        sdk_log_set_file_output(true);
        return true;
    }

private:
    static constexpr int kMaxLines = 6000;  // the core's own limit

    int m_level;
    int m_backLevel;
    bool m_toFile;
    cg_log_config m_record{};
};

}  // namespace TestSupport

// The core log's settings for one test: the minimum level and the file
// switch are put back as they were when the scope ends, so the next suite
// of the same program finds the log it would find in a process of its own.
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
        // Setting the level may switch the file output: the switch comes last.
        sdk_log_set_level(m_level);
        cg_log_set_level(m_backLevel);
        sdk_log_set_file_output(m_toFile);
    }
    CCoreLogScope(const CCoreLogScope&) = delete;
    CCoreLogScope& operator=(const CCoreLogScope&) = delete;

private:
    int m_level;
    int m_backLevel;
    bool m_toFile;
};

}  // namespace TestSupport

#include "src/main/GetVer.h"

#include <cstdio>

#include "src/base/src/Execute.h"
#include "src/base/src/Log.h"
#include "src/cg/board/command_runner.h"

bool pipe_getver(const char* dir, const char* key, std::string* out) {
    if (!dir || !key || !out) return false;
    // The directory is the product's own; the key is quoted all the same.
    char cmdline[256];
    int n = std::snprintf(cmdline, sizeof cmdline, "%s/getver.sh %s", dir,
                          Board::ShellQuote(key).c_str());
    if (n < 0 || n >= static_cast<int>(sizeof cmdline)) return false;
    BASE_LOG(2, "cmdline(%s)\n", cmdline);
    char line[257] = {};
    if (!Base::Execute(cmdline, line, sizeof line)) return false;
    *out = line;
    return true;
}

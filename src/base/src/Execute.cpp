#include "src/base/src/Execute.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/base/src/Log.h"
#include "src/cg/board/command_runner.h"

namespace Base {

bool Execute(const char* command, char* buf, int size) {
    BASE_LOG(2, "cmdline(%s)\n", command ? command : "");
    if (!command) return false;
    errno = 0;
    Board::CommandPipe pipe;
    if (!pipe.OpenShell(command, "r")) {
        BASE_LOG(2, "failed(%s)!\n", std::strerror(errno ? errno : ENOEXEC));
        return false;
    }
    bool got = buf && size > 0 && std::fgets(buf, size, pipe.Stream()) != nullptr;
    if (!got) BASE_LOG(2, "error or when end of file!\n");
    pipe.Close();
    if (got) {
        buf[std::strcspn(buf, "\r")] = '\0';
        buf[std::strcspn(buf, "\n")] = '\0';
        BASE_LOG(2, "buf(%s)\n", buf);
    }
    return true;
}

}  // namespace Base

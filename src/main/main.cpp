// Entry point of the camera's main program.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "src/cg/board/board_root.h"

namespace {

int Usage(const char* program) {
    std::printf("usage: %s [OPTIONS] ACTION\n", program);
    return 255;
}

int Start() {
#if PELUX_SIM_BOARD
    if (!Board::IsSimulated()) {
        std::fprintf(stderr, "pelux: PELUX_ROOT is not set: the simulated board needs a board root\n");
        return 255;
    }
#endif
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::printf("pelux started on board %s\n", Board::Root().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    std::printf("pelux stopped by signal %d\n", sig);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(argv[0]);
    const char* action = argv[1];
    if (std::strcmp(action, "start") == 0) return Start();
    if (std::strcmp(action, "ver") == 0 || std::strcmp(action, "version") == 0) {
        std::printf("2.3.0.12247\n");
        return 0;
    }
    return Usage(argv[0]);
}

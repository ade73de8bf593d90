// A small program on the runtime for the process-level tests: the
// application loop with its signal handlers and pid file, record locks
// against another process, and ini saves.
//
//   runtime_probe loop FLAGS            run cg_app_loop; prints every message
//   runtime_probe crash                 app with pid file and handlers, then SIGSEGV
//   runtime_probe crash-log DIR SIGNAL  the same with the log in DIR/probe.log,
//                                       ending by the signal's number
//   runtime_probe check NAME            pid-file test of /var/run/NAME.pid
//   runtime_probe send NAME KIND        cg_app_send_signal
//   runtime_probe lock PATH FLAGS       cg_file_lock on PATH opened "r+"
//   runtime_probe ini-set PATH SECTION KEY VALUE [SECTION KEY VALUE ...]
//                                       load, set, save
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/cg/unix/cg_app.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_ini.h"
#include "src/cg/unix/cg_log.h"

namespace {

const char kIdentity[] = "cg_runtime_probe";

void OnMessage(uint32_t message, void*) {
    std::printf("msg %u\n", message);
    std::fflush(stdout);
}

int RunLoop(uint32_t flags) {
    cg_app_settings settings = {};
    settings.flags = flags;
    cg_result rc = cg_app_create(kIdentity, &settings);
    if (rc != CG_OK) {
        std::printf("create failed 0x%08x\n", rc);
        return 3;
    }
    cg_app_msg_chain(OnMessage, nullptr);
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    rc = cg_app_loop();
    std::printf("loop returned 0x%08x\n", rc);
    cg_app_destroy();
    std::printf("destroyed\n");
    return 0;
}

int Crash() {
    cg_app_settings settings = {};
    settings.flags = CG_APP_FLAG_PIDFILE | CG_APP_FLAG_SIGNALS;
    if (cg_app_create(kIdentity, &settings) != CG_OK) return 3;
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    ::raise(SIGSEGV);
    return 4;
}

// The log goes to a file of the folder (a device path); the fatal line
// must reach it, not only standard error.
int CrashLogged(const char* folder, int sig) {
    static cg_log_config record;
    cg_log_configure(&record, folder, "probe.log", CG_LOG_LEVEL_DEBUG, 0);
    if (cg_log_open(&record) != 0) return 5;
    cg_log_error("[probe]", "before the signal\n");
    cg_app_settings settings = {};
    settings.flags = CG_APP_FLAG_PIDFILE | CG_APP_FLAG_SIGNALS;
    if (cg_app_create(kIdentity, &settings) != CG_OK) return 3;
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    ::raise(sig);
    return 4;
}

int Ini(int argc, char** argv) {
    cg_ini* ini = nullptr;
    if (cg_ini_create(&ini, argv[0]) != CG_OK) return 3;
    cg_ini_load(ini);
    for (int i = 1; i + 2 < argc; i += 3) {
        if (!cg_ini_set_string(ini, argv[i], argv[i + 1], argv[i + 2])) {
            cg_ini_destroy(ini);
            return 4;
        }
    }
    std::printf("saving\n");
    std::fflush(stdout);
    cg_result rc = cg_ini_save(ini);
    std::printf("saved 0x%08x\n", rc);
    cg_ini_destroy(ini);
    return rc == CG_OK ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    // Output goes to a file the test reads while the probe runs.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string cmd = argv[1];
    if (cmd == "loop" && argc == 3) return RunLoop(static_cast<uint32_t>(std::atoi(argv[2])));
    if (cmd == "crash") return Crash();
    if (cmd == "crash-log" && argc == 4) return CrashLogged(argv[2], std::atoi(argv[3]));
    if (cmd == "check" && argc == 3) {
        pid_t pid = 0;
        int rc = cg_app_check_pidfile(argv[2], &pid);
        std::printf("check %d pid %d\n", rc, static_cast<int>(pid));
        return 0;
    }
    if (cmd == "send" && argc == 4) {
        std::printf("send 0x%08x\n", cg_app_send_signal(argv[2], std::atoi(argv[3])));
        return 0;
    }
    if (cmd == "lock" && argc == 4) {
        cg_file* f = nullptr;
        cg_result rc = cg_file_open(&f, argv[2], CG_FILE_MODE_READ_WRITE);
        if (rc != CG_OK) {
            std::printf("open 0x%08x\n", rc);
            return 3;
        }
        std::printf("lock 0x%08x\n", cg_file_lock(f, std::atoi(argv[3])));
        cg_file_close(f);
        return 0;
    }
    if (cmd == "ini-set" && argc >= 3 && (argc - 3) % 3 == 0) return Ini(argc - 2, argv + 2);
    return 2;
}

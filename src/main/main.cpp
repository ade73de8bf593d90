// pelux, the camera's main program.
//
//   pelux [OPTIONS] ACTION
//     start                     run until SIGINT or SIGTERM
//     stop                      send SIGINT to the running instance
//     version | ver             print the version
//     unpack <input> <outdir>   decrypt and unpack a firmware package
//
// The exit status is main's result: -1 ends with 255.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cloudstream/include/brook_stream.h"
#include "device/audio/DevicePending.h"
#include "src/SetupApp/CameraApp.h"
#include "src/adaptor/CameraAppConfig.h"
#include "src/adaptor/SDKAdaptor.h"
#include "src/adaptor/storage/StorageCallbacks.h"
#include "src/adaptor/upgrade/UpgradeStream.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/host_calls.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_app.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/crypto_core.h"
#include "src/main/GetVer.h"
#include "src/main/PackageDecrypt.h"
#include "src/main/secret/ProductSecret.h"

#ifndef PELUX_VERSION_MAJOR
#error "the build passes the version numbers"
#endif

namespace {

constexpr int kVersionMajor = PELUX_VERSION_MAJOR;
constexpr int kVersionMinor = PELUX_VERSION_MINOR;
constexpr int kVersionPatch = PELUX_VERSION_PATCH;
constexpr int kVersionBuild = PELUX_VERSION_BUILD;
constexpr char kBuildDate[] = PELUX_BUILD_DATE;
constexpr char kBuildUser[] = PELUX_BUILD_USER;
constexpr char kBuildHost[] = PELUX_BUILD_HOST;
constexpr char kBuildDomain[] = "";
constexpr char kBuildModule[] = "pelux";
constexpr char kBuildScheme[] = "Normal ";
constexpr char kBuildRelease[] = "";

constexpr char kProductDir[] = "/opt/pelux";
constexpr char kKeyIdSetting[] = "product_key_id";
constexpr char kSecretSetting[] = "product_secret";

// The core's microSD words of the product table.
void FillStorageWords(cc_product_callbacks& table) {
    table.cc_product_storage_partition_info_cb = &cc_product_storage_partition_info_cb;
    table.cc_product_storage_format_cb = &cc_product_storage_format_cb;
}

// The core's firmware upgrade word.
void FillUpgradeWord(cc_product_callbacks& table) {
    table.cc_product_upgrade_cb = &cc_product_upgrade_cb;
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int Usage(const char* program) {
    std::printf("usage: %s [OPTIONS] ACTION\n", program);
    return -1;
}

// Overwrites a secret held in a string before it is released.
void WipeString(std::string* text) {
    Crypto::Core::SecureZero(&(*text)[0], text->size());
    text->clear();
}

// --- signals ------------------------------------------------------------------
// SIGINT, SIGTERM and SIGUSR2 are blocked before any thread exists, so every
// thread inherits the mask and one thread takes them with sigwait, outside
// signal context.

std::atomic<bool> g_signalThreadStop{false};

void AppSignalSet(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGUSR2);
}

}  // namespace

void signal_handler(int sig) {
    switch (sig) {
        case SIGINT:
        case SIGTERM:
            Quennaris::CCameraApp::Instance().LoopExit();
            break;
        case SIGUSR2:
            BASE_LOG(3, "handle SIGUSR2! to change led.\n");
            Quennaris::CCameraApp::Instance().LedChangeByInsertSim();
            break;
        default:
            break;
    }
}

namespace {

void SignalThreadProc(cg_thread* /*self*/, void* /*arg*/) {
    sigset_t set;
    AppSignalSet(&set);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (g_signalThreadStop.load()) break;
        signal_handler(sig);
    }
}

// The device services' work-log entries go to the cloud session's work
// log 0 (kept in the configuration folder).
void MainWorkLog(int level, const char* tag, const char* subTag, const char* text) {
    Brook_Stream_WriteWorkLog(0, level, tag, subTag, "%s", text);
}

int ActionStart(const char* program) {
#if PELUX_SIM_BOARD
    // This host build acts only on a simulated board.
    if (!Board::IsSimulated()) {
        std::fprintf(stderr, "%s: PELUX_ROOT is not set: the simulated board needs a board root\n",
                     program);
        return -1;
    }
#endif
    sigset_t set;
    AppSignalSet(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // A second instance leaves the running one's log alone: it only says
    // so on its own standard error.
    pid_t running = 0;
    if (cg_app_check_pidfile(program, &running) == 0) {
        std::fprintf(stderr, "%s is already running!\n", program);
        return -1;
    }
    Base::LogInit(nullptr, nullptr);
    BASE_LOG(3, "%s starting ...\n", program);
    // The pid file lets "stop" and a second "start" find this instance.
    if (cg_app_singleton_on(program) != CG_OK) {
        if (cg_app_check_pidfile(program, &running) == 0) {
            BASE_LOG(8, "%s is already running!\n", program);
            std::fprintf(stderr, "%s is already running!\n", program);
            return -1;
        }
        BASE_LOG(7, "pid file of %s not written\n", program);
    }

    Base::InitFactoryManager();
    Device::DeviceSetWorkLogWriter(MainWorkLog);

    char version[80];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", kVersionMajor, kVersionMinor,
                  kVersionPatch, kVersionBuild);

    std::string keyId = Board::ProductSetting(kKeyIdSetting);
    std::string secret = Board::ProductSetting(kSecretSetting);
    if (secret.empty()) {
        BASE_LOG(8, "product secret missing from the product settings\n");
    } else {
        switch (secret_file_reconcile(secret.c_str())) {
            case kSecretFileKept:
                BASE_LOG(2, "secret file kept\n");
                break;
            case kSecretFileWritten:
                BASE_LOG(3, "secret file written\n");
                break;
            default:
                BASE_LOG(7, "secret file not written\n");
                break;
        }
    }

    std::string moduleId;
    if (!pipe_getver(kProductDir, "moduleid", &moduleId) || moduleId == "UNKNOWN") {
        moduleId.clear();
    }

    CameraAppConfig config = {"Camera", version, keyId.c_str(), secret.c_str(),
                              moduleId.c_str()};
    SDKAdaptor::AddTableFiller(&FillStorageWords);
    SDKAdaptor::AddTableFiller(&FillUpgradeWord);
    Quennaris::CCameraApp& app = Quennaris::CCameraApp::Instance();
    app.Config(config);
    WipeString(&secret);
    config.secret = nullptr;

    cg_thread* signalThread = nullptr;
    if (cg_thread_create(&signalThread, 0, SignalThreadProc, nullptr, "SignalWait") != CG_OK) {
        signalThread = nullptr;
        BASE_LOG(8, "signal thread not started\n");
    }

    app.LoopRun();

    if (signalThread) {
        g_signalThreadStop.store(true);
        pthread_kill(signalThread->handle, SIGTERM);
        cg_thread_join(signalThread);
        cg_thread_destroy(signalThread);
    }
    cg_app_singleton_off(program);
    BASE_LOG(3, "%s stopped\n", program);
    return 0;
}

int ActionStop(const char* program) {
    std::printf("%s stopping ...\n", program);
    pid_t pid = 0;
    int rc = cg_app_check_pidfile(program, &pid);
    if (rc != 0) {
        std::printf("%s is not running! ret(%d)\n", program, rc);
        return -1;
    }
    if (Board::SendSignal(pid, SIGINT) != 0) {
        std::printf("%s: SIGINT to %d failed! errno(%d)\n", program, static_cast<int>(pid), errno);
        return -1;
    }
    return 0;
}

int ActionVersion(const char* program) {
    std::printf("%s version: %d.%d.%d.%d (%s %s@%s.%s)\n\tmodule: %s\n\tscheme: %s\n\trelease: %s\n",
                program, kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild, kBuildDate,
                kBuildUser, kBuildHost, kBuildDomain, kBuildModule, kBuildScheme, kBuildRelease);
    return 0;
}

int ActionVer() {
    std::printf("%d.%d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild);
    return 0;
}

int ActionUnpack(const char* program, int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <input file> <output dir>\n", program);
        return -1;
    }
    std::printf("unpack %s...\n", argv[0]);
    std::fflush(stdout);
    std::string secret = Board::ProductSetting(kSecretSetting);
    int rc = decrypt_file("decrypt", secret.c_str(), argv[0], argv[1]);
    WipeString(&secret);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = BaseName(argc > 0 && argv[0] ? argv[0] : "pelux");
    opterr = 0;
    // Options come before the action; any option at all means usage.
    if (getopt(argc, argv, "+h") != -1) return Usage(program);
    if (optind >= argc) return Usage(program);
    const char* action = argv[optind];
    int rest = argc - optind - 1;
    char** args = argv + optind + 1;

    if (std::strcmp(action, "start") == 0) return ActionStart(program);
    if (std::strcmp(action, "stop") == 0) return ActionStop(program);
    if (std::strcmp(action, "version") == 0) return ActionVersion(program);
    if (std::strcmp(action, "ver") == 0) return ActionVer();
    if (std::strcmp(action, "unpack") == 0) return ActionUnpack(program, rest, args);
    return Usage(program);
}

#include "src/cg/unix/cg_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/host_calls.h"
#include "src/cg/unix/cg_rt_log.h"
#include "src/cg/unix/cg_thread.h"

// Programming errors (a second application, a missing argument) stop the
// process with the failed condition, as assert does, in every build.
#define CG_APP_ASSERT(cond, text)                                               \
    do {                                                                        \
        if (!(cond)) {                                                          \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, \
                         __LINE__, __func__, text);                             \
            std::abort();                                                       \
        }                                                                       \
    } while (0)

// --- poll set -------------------------------------------------------------------

struct cg_pollset {
    int capacity;
    int count;
    struct pollfd* fds;
    cg_poll_entry** entries;
    uint8_t* removed;
    cg_mutex* mutex;
    bool changed;
};

namespace {

short AppPollEvents(uint16_t requested) {
    short ev = 0;
    if (requested & CG_POLL_IN) ev |= POLLIN;
    if (requested & CG_POLL_PRI) ev |= POLLPRI;
    if (requested & CG_POLL_OUT) ev |= POLLOUT;
    return ev;
}

uint16_t AppReturnedEvents(short got) {
    uint16_t ev = 0;
    if (got & POLLIN) ev |= CG_POLL_IN;
    if (got & POLLPRI) ev |= CG_POLL_PRI;
    if (got & POLLOUT) ev |= CG_POLL_OUT;
    if (got & POLLERR) ev |= CG_POLL_ERR;
    if (got & POLLHUP) ev |= CG_POLL_HUP;
    if (got & POLLNVAL) ev |= CG_POLL_NVAL;
    return ev;
}

// Drops removed slots (keeping the order) and refreshes every descriptor.
// Caller holds the set's mutex.
void AppPollRebuild(cg_pollset* set) {
    int kept = 0;
    for (int i = 0; i < set->count; ++i) {
        if (set->removed[i]) continue;
        cg_poll_entry* e = set->entries[i];
        set->entries[kept] = e;
        set->removed[kept] = 0;
        set->fds[kept].fd = cg_poll_entry_fd(e);
        set->fds[kept].events = AppPollEvents(e->events);
        set->fds[kept].revents = 0;
        ++kept;
    }
    set->count = kept;
    set->changed = false;
}

}  // namespace

int cg_poll_entry_fd(const cg_poll_entry* entry) {
    if (!entry) return -1;
    switch (entry->type) {
        case CG_POLL_ENTRY_FILE: return cg_file_fd(entry->handle.file);
        case CG_POLL_ENTRY_FD_PTR: return entry->handle.fd_ptr ? *entry->handle.fd_ptr : -1;
        case CG_POLL_ENTRY_FD: return entry->handle.fd;
        default: return -1;
    }
}

cg_result cg_pollset_create(cg_pollset** out, int size) {
    CG_APP_ASSERT(out != nullptr && 0 < size, "((void *)0) != pollset && 0 < size");
    auto* set = static_cast<cg_pollset*>(cg_calloc(sizeof(cg_pollset)));
    if (!set) return CG_ERR_NO_MEMORY;
    set->capacity = size;
    set->fds = static_cast<struct pollfd*>(cg_calloc(sizeof(struct pollfd) * size));
    set->entries = static_cast<cg_poll_entry**>(cg_calloc(sizeof(cg_poll_entry*) * size));
    set->removed = static_cast<uint8_t*>(cg_calloc(size));
    // cg_pollset_destroy frees a half-made set too (a missing mutex is skipped).
    if (!set->fds || !set->entries || !set->removed) {
        cg_pollset_destroy(set);
        return CG_ERR_NO_MEMORY;
    }
    if (cg_mutex_create(&set->mutex) != CG_OK) {
        cg_pollset_destroy(set);
        return CG_ERR_FAIL;
    }
    *out = set;
    return CG_OK;
}

cg_result cg_pollset_destroy(cg_pollset* set) {
    CG_APP_ASSERT(set != nullptr, "((void *)0) != pollset");
    cg_mutex_destroy(set->mutex);
    cg_free(set->fds);
    cg_free(set->entries);
    cg_free(set->removed);
    cg_free(set);
    return CG_OK;
}

cg_result cg_pollset_add(cg_pollset* set, cg_poll_entry* entry) {
    CG_APP_ASSERT(set != nullptr && entry != nullptr,
                  "((void *)0) != pollset && ((void *)0) != entry");
    cg_mutex_lock(set->mutex);
    cg_result rc = CG_ERR_NO_MEMORY;
    if (set->count < set->capacity) {
        int i = set->count++;
        set->entries[i] = entry;
        set->removed[i] = 0;
        set->fds[i].fd = cg_poll_entry_fd(entry);
        set->fds[i].events = AppPollEvents(entry->events);
        set->fds[i].revents = 0;
        set->changed = true;
        rc = CG_OK;
    }
    cg_mutex_unlock(set->mutex);
    return rc;
}

cg_result cg_pollset_remove(cg_pollset* set, cg_poll_entry* entry) {
    CG_APP_ASSERT(set != nullptr && entry != nullptr,
                  "((void *)0) != pollset && ((void *)0) != entry");
    cg_mutex_lock(set->mutex);
    for (int i = 0; i < set->count; ++i) {
        if (set->entries[i] == entry) {
            set->removed[i] = 1;
            set->changed = true;
        }
    }
    cg_mutex_unlock(set->mutex);
    return CG_OK;
}

cg_result cg_pollset_wait(cg_pollset* set, int64_t timeout_us) {
    CG_APP_ASSERT(set != nullptr, "((void *)0) != pollset");
    cg_mutex_lock(set->mutex);
    if (set->changed) AppPollRebuild(set);
    const int n = set->count;
    cg_mutex_unlock(set->mutex);

    if (n == 0) {
        if (timeout_us <= 0) return CG_OK;
        Board::Clock::SleepUs(timeout_us);
        return CG_ERR_TIMEOUT;
    }
    // Only this (the waiting) thread rearranges the slots; other threads
    // append behind n or set removal marks, which are read under the mutex.
    int ready = cg_fd_poll(set->fds, static_cast<size_t>(n), timeout_us, false);
    if (ready < 0) return cg_errno_code();
    if (ready == 0) return CG_ERR_TIMEOUT;
    for (int i = 0; i < n; ++i) {
        if (set->fds[i].revents == 0) continue;
        cg_mutex_lock(set->mutex);
        bool removed = set->removed[i] != 0;
        cg_poll_entry* e = set->entries[i];
        cg_mutex_unlock(set->mutex);
        if (removed) continue;
        e->revents = AppReturnedEvents(set->fds[i].revents);
        if (e->callback) e->callback(e, e->context);
    }
    return CG_OK;
}

// --- application ----------------------------------------------------------------

namespace {

struct AppLink {
    AppLink* next;
    void* fn;
    void* context;
};

struct AppRecord {
    char identity[CG_APP_IDENTITY_MAX + 1];
    cg_app_settings settings;
    int pipeRead;
    int pipeWrite;
    cg_pollset* pollset;
    cg_poll_entry pipeEntry;
    AppLink* msgChain;
    AppLink* signalChain;
    std::atomic<int> state;
};

AppRecord* g_app = nullptr;

// What the signal handlers may touch: plain values set before the
// handlers are installed, and lock-free atomics.
std::atomic<int> g_appPipeWrite{-1};
std::atomic<bool> g_appSigpipe{false};
volatile sig_atomic_t g_appFatalRemovePid = 0;
char g_appPidHostPath[4096];
char g_appCoreHostDir[4096];
// Pre-formatted log lines of the fatal handler, which must not format or
// allocate (it may interrupt the allocator or the logger).
char g_appFatalLine[160];
size_t g_appFatalLineLen = 0;
char g_appChdirLine[160];
size_t g_appChdirLineLen = 0;

const int kAppFatalSignals[] = {SIGQUIT, SIGILL, SIGABRT, SIGFPE, SIGBUS,
                                SIGSEGV, SIGXCPU, SIGXFSZ, SIGSYS};

std::string AppPidPath(const char* identity) {
    return std::string("/var/run/") + identity + ".pid";
}

void AppSignalPost(uint32_t value) {
    int fd = g_appPipeWrite.load();
    if (fd < 0) return;
    ssize_t n = ::write(fd, &value, sizeof value);
    (void)n;
}

void AppSignalHandler(int sig) {
    int savedErrno = errno;
    switch (sig) {
        case SIGINT:
        case SIGTERM: AppSignalPost(CG_APP_MSG_STOP); break;
        case SIGHUP: AppSignalPost(CG_APP_MSG_HUP); break;
        case SIGPIPE:
            // Logged by the loop: the logger takes locks.
            g_appSigpipe.store(true);
            AppSignalPost(CG_APP_MSG_WAKE);
            break;
        default: break;
    }
    errno = savedErrno;
}

// A line of the fatal handler: to standard error and, when the log takes
// error lines, to the log file through the descriptor the log made for it.
void AppFatalWrite(const char* line, size_t len) {
    Board::WriteAll(2, line, len);
    const int logFd = cg_log_signal_fd();
    if (logFd >= 0 && cg_log_enabled(CG_LOG_LEVEL_ERROR)) Board::WriteAll(logFd, line, len);
}

// Async-signal-safe only: write, unlink, chdir, getrlimit/setrlimit,
// sigaction, raise, atomic loads.
void AppFatalHandler(int sig) {
    if (g_appCoreHostDir[0]) {
        struct rlimit lim;
        if (::getrlimit(RLIMIT_CORE, &lim) == 0 && lim.rlim_cur == 0) {
            if (lim.rlim_max == 0) {
                lim.rlim_cur = lim.rlim_max = RLIM_INFINITY;
            } else {
                lim.rlim_cur = lim.rlim_max;
            }
            ::setrlimit(RLIMIT_CORE, &lim);
        }
        if (::chdir(g_appCoreHostDir) != 0) AppFatalWrite(g_appChdirLine, g_appChdirLineLen);
    }
    if (g_appFatalRemovePid) ::unlink(g_appPidHostPath);
    // "...: NN.\n" with the signal number in place of NN.
    char line[sizeof g_appFatalLine + 8];
    std::memcpy(line, g_appFatalLine, g_appFatalLineLen);
    size_t len = g_appFatalLineLen;
    char digits[8];
    int nd = 0;
    int v = sig;
    do {
        digits[nd++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && nd < 7);
    while (nd > 0) line[len++] = digits[--nd];
    line[len++] = '.';
    line[len++] = '\n';
    AppFatalWrite(line, len);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void AppInstallHandlers() {
    g_appFatalLineLen = static_cast<size_t>(std::snprintf(
        g_appFatalLine, sizeof g_appFatalLine,
        "[cg_app(%u) _cg_app_fatal_signal_handler]Error: Fatal signal catched: ", __LINE__));
    g_appChdirLineLen = static_cast<size_t>(std::snprintf(
        g_appChdirLine, sizeof g_appChdirLine, "[cg_app(%u) cg_app_fatal_signal]Error: chdir error!\n",
        __LINE__));
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = AppSignalHandler;
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &sa, nullptr);
    sa.sa_handler = AppFatalHandler;
    sa.sa_flags = 0;
    for (int sig : kAppFatalSignals) ::sigaction(sig, &sa, nullptr);
}

void AppRestoreHandlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &sa, nullptr);
    for (int sig : kAppFatalSignals) ::sigaction(sig, &sa, nullptr);
}

void AppFreeChain(AppLink*& head) {
    while (head) {
        AppLink* next = head->next;
        cg_free(head);
        head = next;
    }
}

cg_result AppChain(AppLink*& head, void* fn, void* context) {
    auto* link = static_cast<AppLink*>(cg_malloc(sizeof(AppLink)));
    if (!link) return CG_ERR_NO_MEMORY;
    link->fn = fn;
    link->context = context;
    link->next = head;
    head = link;
    return CG_OK;
}

// Callback of the pipe entry.
void AppOnPipe(cg_poll_entry*, void*) {
    AppRecord* app = g_app;
    if (g_appSigpipe.exchange(false)) {
        CG_RT_LOG(CG_LOG_LEVEL_ERROR, "cg_app", "_cg_app_signal_handler",
                  "SIGPIPE signal catched.\n");
    }
    for (;;) {
        uint32_t value;
        ssize_t n = ::read(app->pipeRead, &value, sizeof value);
        if (n != static_cast<ssize_t>(sizeof value)) break;
        if (value == CG_APP_MSG_WAKE) break;
        for (AppLink* l = app->msgChain; l; l = l->next) {
            reinterpret_cast<cg_app_msg_fn>(l->fn)(value, l->context);
        }
        if (value == CG_APP_MSG_STOP) {
            app->state.store(2);
            break;
        }
    }
}

void AppTeardown(AppRecord* app) {
    if (app->settings.flags & CG_APP_FLAG_SIGNALS) AppRestoreHandlers();
    g_appPipeWrite.store(-1);
    g_appFatalRemovePid = 0;
    if (app->pollset) cg_pollset_destroy(app->pollset);
    AppFreeChain(app->msgChain);
    AppFreeChain(app->signalChain);
    if (app->pipeRead >= 0) ::close(app->pipeRead);
    if (app->pipeWrite >= 0) ::close(app->pipeWrite);
    app->~AppRecord();
    cg_free(app);
}

std::string AppBaseName(const std::string& path) {
    std::string p = path;
    // A program replaced on disk (an upgrade) still is the same program.
    static const char kDeleted[] = " (deleted)";
    const size_t dl = sizeof kDeleted - 1;
    if (p.size() > dl && p.compare(p.size() - dl, dl, kDeleted) == 0) p.resize(p.size() - dl);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool AppReadLink(const char* link, std::string* out) {
    char buf[4096];
    ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n < 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
}

}  // namespace

cg_result cg_app_create(const char* identity, const cg_app_settings* settings) {
    CG_APP_ASSERT(g_app == nullptr, "((void *)0) == g_app");
    CG_APP_ASSERT(identity != nullptr && settings != nullptr,
                  "((void *)0) != identity && ((void *)0) != setting");
    auto* app = static_cast<AppRecord*>(cg_calloc(sizeof(AppRecord)));
    if (!app) return CG_ERR_NO_MEMORY;
    new (&app->state) std::atomic<int>(0);
    app->pipeRead = app->pipeWrite = -1;
    app->settings = *settings;
    app->settings.core_dir[CG_APP_CORE_DIR_MAX] = '\0';
    std::snprintf(app->identity, sizeof app->identity, "%s", identity);
    if (app->settings.pollset_size <= 0) app->settings.pollset_size = 1024;

    // What the fatal handler needs is resolved now: it may not allocate.
    std::snprintf(g_appPidHostPath, sizeof g_appPidHostPath, "%s",
                  Board::Path(AppPidPath(app->identity)).c_str());
    g_appCoreHostDir[0] = '\0';
    if (app->settings.core_dir[0]) {
        std::snprintf(g_appCoreHostDir, sizeof g_appCoreHostDir, "%s",
                      Board::Path(app->settings.core_dir).c_str());
    }
    if (app->settings.flags & CG_APP_FLAG_SIGNALS) AppInstallHandlers();

    cg_result rc = cg_pollset_create(&app->pollset, app->settings.pollset_size);
    if (rc != CG_OK) {
        app->pollset = nullptr;
        AppTeardown(app);
        return rc;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        rc = cg_errno_code();
        AppTeardown(app);
        return rc;
    }
    app->pipeRead = fds[0];
    app->pipeWrite = fds[1];
    g_appPipeWrite.store(app->pipeWrite);
    if (app->settings.flags & CG_APP_FLAG_PIDFILE) {
        if (cg_app_singleton_on(app->identity) != CG_OK) {
            AppTeardown(app);
            return CG_ERR_FAIL;
        }
        g_appFatalRemovePid = 1;
    }
    app->pipeEntry.type = CG_POLL_ENTRY_FD;
    app->pipeEntry.handle.fd = app->pipeRead;
    app->pipeEntry.events = CG_POLL_IN;
    app->pipeEntry.callback = AppOnPipe;
    rc = cg_pollset_add(app->pollset, &app->pipeEntry);
    if (rc != CG_OK) {
        if (app->settings.flags & CG_APP_FLAG_PIDFILE) cg_app_singleton_off(app->identity);
        AppTeardown(app);
        return rc;
    }
    app->state.store(1);
    g_app = app;
    return CG_OK;
}

cg_result cg_app_destroy(void) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    AppRecord* app = g_app;
    g_app = nullptr;
    if (app->settings.flags & CG_APP_FLAG_PIDFILE) cg_app_singleton_off(app->identity);
    AppTeardown(app);
    return CG_OK;
}

cg_result cg_app_msg_chain(cg_app_msg_fn fn, void* context) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    return AppChain(g_app->msgChain, reinterpret_cast<void*>(fn), context);
}

cg_result cg_app_signal_chain(cg_app_signal_fn fn, void* context) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    return AppChain(g_app->signalChain, reinterpret_cast<void*>(fn), context);
}

cg_result cg_app_poll_chain(cg_poll_entry* entry) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    cg_result rc = cg_pollset_add(g_app->pollset, entry);
    cg_app_post(CG_APP_MSG_WAKE);
    return rc;
}

cg_result cg_app_poll_unchain(cg_poll_entry* entry) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    cg_result rc = cg_pollset_remove(g_app->pollset, entry);
    cg_app_post(CG_APP_MSG_WAKE);
    return rc;
}

cg_result cg_app_post(uint32_t message) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    ssize_t n = ::write(g_app->pipeWrite, &message, sizeof message);
    return n == static_cast<ssize_t>(sizeof message) ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_app_loop(void) {
    CG_APP_ASSERT(g_app != nullptr, "((void *)0) != g_app");
    cg_result rc = CG_OK;
    while (g_app->state.load() != 2) rc = cg_pollset_wait(g_app->pollset, -1);
    return rc;
}

// --- pid file -------------------------------------------------------------------

int cg_app_pidfile_check(const char* path, pid_t* pid) {
    if (!path || !*path) return -9;
    const std::string host = Board::Path(path);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return -9;
    // A link is no pid file of ours: it would lead outside the board.
    int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* f = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0) ::close(fd);
        return -10;
    }
    int value = 0;
    if (std::fscanf(f, "%d", &value) != 1) value = 0;
    std::fclose(f);
    if (pid) *pid = static_cast<pid_t>(value);
    // Our own pid in the file is a leftover (pids repeat from boot to boot):
    // reading it as "running" would block every start.
    char exe[64];
    std::snprintf(exe, sizeof exe, "/proc/%d/exe", value);
    if (value <= 0 || value == static_cast<int>(::getpid()) || ::lstat(exe, &st) != 0) {
        ::unlink(host.c_str());
        return -11;
    }
    std::string self, other;
    if (!AppReadLink("/proc/self/exe", &self)) return 0;  // nothing to compare with
    // A process without a readable program (a kernel thread, a zombie) is
    // no running instance of ours.
    if (AppReadLink(exe, &other) && AppBaseName(self) == AppBaseName(other)) return 0;
    ::unlink(host.c_str());
    return -12;
}

int cg_app_check_pidfile(const char* name, pid_t* pid) {
    if (!name || !*name) return -9;
    return cg_app_pidfile_check(AppPidPath(name).c_str(), pid);
}

cg_result cg_app_is_running(const char* name) {
    return cg_app_check_pidfile(name, nullptr) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_app_send_signal(const char* name, int kind) {
    int sig;
    if (kind == 1) {
        sig = SIGINT;
    } else if (kind == 2) {
        sig = SIGHUP;
    } else {
        return CG_ERR_FAIL;
    }
    pid_t pid = 0;
    if (cg_app_check_pidfile(name, &pid) != 0) return CG_ERR_FAIL;
    return Board::SendSignal(pid, sig) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_app_singleton_on(const char* identity) {
    if (!identity) identity = g_app ? g_app->identity : nullptr;
    if (!identity || !*identity) return CG_ERR_BAD_ARG;
    const std::string path = AppPidPath(identity);
    if (cg_app_pidfile_check(path.c_str(), nullptr) == 0) return CG_ERR_FAIL;
    // What is there is stale (or a link): remove it and create the file
    // anew, exclusively, so that nothing is ever written through a link and
    // an instance starting at the same moment makes this one fail.
    const std::string host = Board::Path(path);
    ::unlink(host.c_str());
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return CG_ERR_FAIL;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return CG_ERR_FAIL;
    }
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    bool ok = ::write(fd, text, static_cast<size_t>(n)) == n && ::fsync(fd) == 0;
    ::flock(fd, LOCK_UN);
    if (::close(fd) != 0) ok = false;
    return ok ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_app_singleton_off(const char* identity) {
    if (!identity) identity = g_app ? g_app->identity : nullptr;
    if (!identity || !*identity) return CG_ERR_BAD_ARG;
    return cg_file_remove(AppPidPath(identity).c_str());
}

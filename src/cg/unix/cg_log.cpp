#include "src/cg/unix/cg_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <type_traits>

#include "src/cg/board/board_root.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread_id.h"
#include "src/cg/unix/cg_time_source.h"

// ---------------------------------------------------------------------------
// Stream helpers over the runtime's file layer, which resolves device paths
// ("/tmp/camera.log") under the board root.
namespace {

cg_file* cglog_stream_open(const char* devicePath, bool append) {
    cg_file* file = nullptr;
    if (cg_file_open(&file, devicePath,
                     append ? CG_FILE_MODE_APPEND_READ : CG_FILE_MODE_WRITE_READ) != CG_OK) {
        return nullptr;
    }
    cg_file_set_line_buffered(file);
    return file;
}

void cglog_stream_close(cg_file* file) { cg_file_close(file); }

int64_t cglog_stream_size(cg_file* file) {
    std::fflush(file->stream);  // what is still buffered counts too
    return cg_file_size(file);
}

// Seeks to the start (which writes out anything buffered) and empties the
// file. Errors are ignored: logging never fails its caller.
void cglog_stream_empty(cg_file* file) {
    cg_file_seek(file, 0, CG_SEEK_START);
    cg_file_truncate(file, 0);
}

}  // namespace

// Before any file is open only "Error: " and level-7 lines pass.
std::atomic<int> cg_log_min_level{6};

// ---------------------------------------------------------------------------
// Process-wide state. Everything here is constant-initialised and trivially
// destructible, so lines logged from destructors at exit find it intact.
namespace {

const char* const kCgLogWords[8] = {
    " ", "Debug: ", "Trace: ", "Info: ", "Warn: ", "Critical: ", "Error: ", " "};
const char* const kCgLogColours[8] = {"\033[00m", "\033[36m", "\033[35m", "\033[34m",
                                      "\033[33m", "\033[32m", "\033[31m", "\033[30m"};

// Files the back end opened and has not closed yet (at most one per
// record). The exit handler closes these without touching the records.
constexpr int kCgLogMaxOpen = 8;
constexpr int kCgLogSizeCheckLines = 101;
constexpr long kCgLogMaxNumber = 65535;

struct CgLogState {
    cg_file* current = nullptr;  // null: standard output
    cg_log_config* numberedOwner = nullptr;
    int lineLimit = 10000;
    int maxFiles = 1;
    int64_t sizeLimit = 0;
    int lineCounter = 0;
    bool terminal = false;
    bool terminalKnown = false;  // false: look at the current output first
    bool scrambled = false;
    bool modeKnown = false;
    bool modeScrambled = false;
    bool modeSizeRule = false;
    bool inFullCallback = false;
    bool atexitRegistered = false;
    void (*fullCallback)(void) = nullptr;
    char numberedDir[CG_LOG_DIR_MAX + CG_LOG_NAME_MAX + 2] = {};
    char tag[CG_LOG_TAG_MAX + 1] = {};
    cg_file* open[kCgLogMaxOpen] = {};
};

pthread_mutex_t g_cgLogLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
CgLogState g_cgLog;
// The descriptor fatal-signal handlers write to (cg_log_signal_fd). Its
// number never changes once made, so a handler that read it writes to a
// log file, never to a descriptor reused for something else.
std::atomic<int> g_cgLogSignalFd{-1};
int g_cgLogSignalSlot = -1;  // under the lock
static_assert(std::atomic<int>::is_always_lock_free, "read by signal handlers");
static_assert(std::is_trivially_destructible<CgLogState>::value, "used after exit");

class CgLogLock {
public:
    CgLogLock() { pthread_mutex_lock(&g_cgLogLock); }
    ~CgLogLock() { pthread_mutex_unlock(&g_cgLogLock); }
    CgLogLock(const CgLogLock&) = delete;
    CgLogLock& operator=(const CgLogLock&) = delete;
};

void cglog_copy_text(char* out, size_t size, const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

bool cglog_size_rule() { return g_cgLog.sizeLimit > 0; }

cg_file* cglog_output() { return g_cgLog.current ? g_cgLog.current : cg_stdout(); }

// Points the signal handlers' descriptor at the current plain log file;
// under the lock.
void cglog_follow_for_signals() {
    const int fd = g_cgLog.current && !g_cgLog.scrambled ? cg_file_fd(g_cgLog.current) : -1;
    if (fd < 0) {
        g_cgLogSignalFd.store(-1);
        return;
    }
    if (g_cgLogSignalSlot < 0) {
        g_cgLogSignalSlot = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    } else if (::dup3(fd, g_cgLogSignalSlot, O_CLOEXEC) < 0) {
        g_cgLogSignalFd.store(-1);
        return;
    }
    g_cgLogSignalFd.store(g_cgLogSignalSlot);
}

// Standard output becomes current; whether it is a terminal is looked at
// by the next line.
void cglog_make_stdout_current() {
    g_cgLog.current = nullptr;
    g_cgLog.terminalKnown = false;
    cglog_follow_for_signals();
}

// Keeps a newly opened file in the table; closes it and returns false when
// the table is full (more records open at once than the process has).
bool cglog_remember_open(cg_file* file) {
    for (cg_file*& slot : g_cgLog.open) {
        if (!slot) {
            slot = file;
            return true;
        }
    }
    cglog_stream_close(file);
    return false;
}

// Closes `file` when the back end opened it and still holds it open.
void cglog_close_known(cg_file* file) {
    if (!file) return;
    for (cg_file*& slot : g_cgLog.open) {
        if (slot == file) {
            if (g_cgLog.current == file) cglog_make_stdout_current();
            slot = nullptr;
            cglog_stream_close(file);
            return;
        }
    }
}

void cglog_make_current(cg_file* file) {
    g_cgLog.current = file;
    cglog_follow_for_signals();
    g_cgLog.terminal = cg_file_is_tty(file);
    g_cgLog.terminalKnown = true;
    g_cgLog.lineCounter = 0;
    if (!cglog_size_rule() || cglog_stream_size(file) > g_cgLog.sizeLimit) {
        cglog_stream_empty(file);
    }
}

void cglog_close_all_at_exit() {
    CgLogLock lock;
    cglog_make_stdout_current();
    for (cg_file*& slot : g_cgLog.open) {
        if (slot) {
            cg_file* f = slot;
            slot = nullptr;
            cglog_stream_close(f);
        }
    }
    g_cgLog.numberedOwner = nullptr;
}

// A numbered log file is named as decimal digits followed by ".log";
// returns its number, or -1 for any other entry (which is left alone).
long cglog_numbered_entry(const char* name) {
    const char* p = name;
    long value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 9) return -1;
        value = value * 10 + (*p - '0');
        ++p;
    }
    if (digits == 0 || std::strcmp(p, ".log") != 0) return -1;
    return value;
}

struct CgLogScan {
    int count = 0;
    long largest = 0;
    long smallest = -1;  // smallest number below 65535, -1 when none
};

CgLogScan cglog_scan_numbered(const char* devicePath) {
    CgLogScan scan;
    DIR* dir = ::opendir(Board::Path(devicePath).c_str());
    if (!dir) return scan;
    while (struct dirent* entry = ::readdir(dir)) {
        long number = cglog_numbered_entry(entry->d_name);
        if (number < 0) continue;
        ++scan.count;
        if (number > scan.largest) scan.largest = number;
        if (number < kCgLogMaxNumber && (scan.smallest < 0 || number < scan.smallest)) {
            scan.smallest = number;
        }
    }
    ::closedir(dir);
    return scan;
}

void cglog_remove_numbered(long number) {
    char path[sizeof(g_cgLog.numberedDir) + 32];
    std::snprintf(path, sizeof(path), "%s/%ld.log", g_cgLog.numberedDir, number);
    cg_file_remove(path);
}

// Moves the owner's output to the next numbered file, deleting the oldest
// files so that no more than the maximum exist. The new file is opened
// before the old one is closed: when it cannot be opened the old file stays
// current and writable.
void cglog_next_numbered(cg_log_config* owner) {
    CgLogScan scan = cglog_scan_numbered(g_cgLog.numberedDir);
    int count = scan.count;
    while (count >= g_cgLog.maxFiles && scan.smallest >= 0) {
        cglog_remove_numbered(scan.smallest);
        scan = cglog_scan_numbered(g_cgLog.numberedDir);
        count = scan.count;
    }
    char path[sizeof(g_cgLog.numberedDir) + 32];
    std::snprintf(path, sizeof(path), "%s/%ld.log", g_cgLog.numberedDir, scan.largest + 1);
    cg_file* next = cglog_stream_open(path, cglog_size_rule());
    if (!next || !cglog_remember_open(next)) return;
    cg_file* old = owner ? owner->file : nullptr;
    if (old) cglog_close_known(old);
    if (owner) owner->file = next;
    cglog_make_current(next);
}

// "2024-03-01 08:15:42.123456 ", formatted in full once per second per
// thread; empty when the time cannot be read.
const char* cglog_time_text() {
    static thread_local time_t cachedSecond = -1;
    static thread_local char text[48];
    static thread_local size_t secondLength = 0;
    struct timeval tv;
    if (system_time_gettimeofday(&tv, nullptr) != 0) return "";
    if (tv.tv_sec != cachedSecond) {
        struct tm tm;
        time_t seconds = tv.tv_sec;
        if (!localtime_r(&seconds, &tm)) return "";
        secondLength = std::strftime(text, sizeof(text) - 16, "%Y-%m-%d %H:%M:%S", &tm);
        if (secondLength == 0) return "";
        cachedSecond = tv.tv_sec;
    }
    std::snprintf(text + secondLength, sizeof(text) - secondLength, ".%06lld ",
                  static_cast<long long>(tv.tv_usec));
    return text;
}

__attribute__((format(printf, 6, 0))) void cglog_write_scrambled(cg_file* out, const char* when,
                                                                 int tid, int level,
                                                                 const char* prefix,
                                                                 const char* format, va_list args) {
    char text[CG_LOG_SCRAMBLE_MAX + 1];
    int head =
        std::snprintf(text, sizeof(text), "%s[%d] %s%s", when, tid, prefix, kCgLogWords[level]);
    if (head < 0) return;
    size_t used =
        static_cast<size_t>(head) < sizeof(text) ? static_cast<size_t>(head) : sizeof(text) - 1;
    int body = std::vsnprintf(text + used, sizeof(text) - used, format, args);
    if (body > 0) used += static_cast<size_t>(body);
    if (used > CG_LOG_SCRAMBLE_MAX) used = CG_LOG_SCRAMBLE_MAX;
    int n = static_cast<int>(used);
    int k = 1 + n % 93;
    for (size_t i = 0; i < used; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 33 && c <= 126) text[i] = static_cast<char>(33 + (c - 33 + k) % 94);
    }
    cg_file_printf(out, "AAAA%4d", n);
    cg_file_write(out, text, used);
}

void cglog_count_line(cg_file* out) {
    ++g_cgLog.lineCounter;
    if (cglog_size_rule()) {
        if (g_cgLog.lineCounter < kCgLogSizeCheckLines) return;
        g_cgLog.lineCounter = 0;
        if (g_cgLog.current && cglog_stream_size(out) > g_cgLog.sizeLimit) cglog_stream_empty(out);
        return;
    }
    if (g_cgLog.lineLimit == 0 || g_cgLog.lineCounter < g_cgLog.lineLimit) return;
    if (g_cgLog.inFullCallback) return;  // lines of the callback itself wrap afterwards
    g_cgLog.lineCounter = 0;
    // Standard output is never emptied: it may be a file the supervisor keeps.
    if (!g_cgLog.current) return;
    if (g_cgLog.fullCallback) {
        std::fflush(out->stream);
        g_cgLog.inFullCallback = true;
        g_cgLog.fullCallback();
        g_cgLog.inFullCallback = false;
    }
    if (!g_cgLog.current) return;  // the callback closed the log
    if (g_cgLog.maxFiles > 1 && g_cgLog.numberedOwner &&
        g_cgLog.numberedOwner->file == g_cgLog.current) {
        cglog_next_numbered(g_cgLog.numberedOwner);
    } else {
        cglog_stream_empty(g_cgLog.current);
    }
    // Lines the callback wrote went with the old content: count afresh.
    g_cgLog.lineCounter = 0;
}

}  // namespace

// ---------------------------------------------------------------------------

void cg_log_configure(cg_log_config* record, const char* directory, const char* name, int level,
                      int max_lines) {
    if (!record) return;
    {
        // A file the record still holds would stay open for good once the
        // record forgets it: close it (only when the back end opened it).
        CgLogLock lock;
        if (record->file) {
            if (g_cgLog.numberedOwner == record) g_cgLog.numberedOwner = nullptr;
            cglog_close_known(record->file);
        }
    }
    std::memset(record, 0, sizeof(*record));
    cglog_copy_text(record->directory, sizeof(record->directory), directory);
    cglog_copy_text(record->name, sizeof(record->name), name);
    record->level = level;
    record->max_lines = max_lines;
}

int cg_log_open(cg_log_config* record) {
    if (!record) return -1;
    CgLogLock lock;
    if (!g_cgLog.atexitRegistered) {
        g_cgLog.atexitRegistered = true;
        std::atexit(cglog_close_all_at_exit);
    }
    cg_log_min_level.store(record->level, std::memory_order_relaxed);
    g_cgLog.lineLimit = record->max_lines < 0 ? 0 : record->max_lines;
    if (g_cgLog.maxFiles > 1) g_cgLog.lineLimit /= g_cgLog.maxFiles;
    if (record->file) {
        cglog_make_stdout_current();
        cglog_close_known(record->file);
        g_cgLog.scrambled = false;
        record->file = nullptr;
    }
    if (g_cgLog.numberedOwner == record) g_cgLog.numberedOwner = nullptr;
    if (record->directory[0] == '\0' || !cg_dir_exists(record->directory)) return -1;

    if (g_cgLog.maxFiles <= 1) {
        char path[sizeof(record->directory) + sizeof(record->name) + 1];
        std::snprintf(path, sizeof(path), "%s/%s", record->directory, record->name);
        cg_file* file = cglog_stream_open(path, cglog_size_rule());
        if (!file || !cglog_remember_open(file)) return -1;
        record->file = file;
        cglog_make_current(file);
    } else {
        std::snprintf(g_cgLog.numberedDir, sizeof(g_cgLog.numberedDir), "%s/%s", record->directory,
                      record->name);
        if (!cg_dir_exists(g_cgLog.numberedDir)) {
            cg_dir_create(g_cgLog.numberedDir, 0775);
        }
        cglog_next_numbered(record);
        if (!record->file) return -1;
        g_cgLog.numberedOwner = record;
    }
    g_cgLog.scrambled = false;
    cglog_follow_for_signals();
    return 0;
}

void cg_log_close(cg_log_config* record) {
    if (!record) return;
    CgLogLock lock;
    cglog_make_stdout_current();
    cglog_close_known(record->file);
    record->file = nullptr;
    if (g_cgLog.numberedOwner == record) g_cgLog.numberedOwner = nullptr;
    g_cgLog.scrambled = false;
}

void cg_log_print(int level, const char* prefix, const char* format, va_list args) {
    if (!format) return;
    if (!prefix) prefix = "";
    if (level < 0 || level > 7) level = level < 0 ? 0 : 7;
    // A dropped line changes nothing a later line would not change first.
    if (level < cg_log_min_level.load(std::memory_order_relaxed)) return;
    // Both are per thread: taken before the lock, which then only covers
    // the writing.
    const char* when = cglog_time_text();
    int tid = cg_thread_self_id();
    CgLogLock lock;
    cg_file* out = cglog_output();
    if (!g_cgLog.terminalKnown) {
        g_cgLog.terminal = cg_file_is_tty(out);
        g_cgLog.terminalKnown = true;
    }
    bool sizeRule = cglog_size_rule();
    if (!g_cgLog.modeKnown) {
        g_cgLog.modeKnown = true;
        g_cgLog.modeScrambled = g_cgLog.scrambled;
        g_cgLog.modeSizeRule = sizeRule;
    } else if (g_cgLog.modeScrambled != g_cgLog.scrambled || g_cgLog.modeSizeRule != sizeRule) {
        // A file never mixes plain and scrambled records or the two rules.
        g_cgLog.lineCounter = 0;
        if (g_cgLog.current) {
            cglog_stream_empty(out);
            cg_file_sync(out);
        }
        g_cgLog.modeScrambled = g_cgLog.scrambled;
        g_cgLog.modeSizeRule = sizeRule;
    }
    if (level < cg_log_min_level.load(std::memory_order_relaxed)) return;
    if (g_cgLog.scrambled) {
        cglog_write_scrambled(out, when, tid, level, prefix, format, args);
    } else {
        const char* colour = g_cgLog.terminal ? kCgLogColours[level] : "";
        cg_file_printf(out, "%s%s[%d] %s%s", colour, when, tid, prefix, kCgLogWords[level]);
        cg_file_vprintf(out, format, args);
        if (*colour) cg_file_puts(out, colour);
    }
    cglog_count_line(out);
}

#define CG_LOG_FIXED(name, level)                            \
    void name(const char* prefix, const char* format, ...) { \
        va_list args;                                        \
        va_start(args, format);                              \
        cg_log_print((level), prefix, format, args);         \
        va_end(args);                                        \
    }

CG_LOG_FIXED(cg_log_info, CG_LOG_LEVEL_INFO)
CG_LOG_FIXED(cg_log_trace, CG_LOG_LEVEL_TRACE)
CG_LOG_FIXED(cg_log_debug, CG_LOG_LEVEL_DEBUG)
CG_LOG_FIXED(cg_log_warn, CG_LOG_LEVEL_WARN)
CG_LOG_FIXED(cg_log_critical, CG_LOG_LEVEL_CRITICAL)
CG_LOG_FIXED(cg_log_error, CG_LOG_LEVEL_ERROR)
#undef CG_LOG_FIXED

void cg_log_set_level(int level) { cg_log_min_level.store(level, std::memory_order_relaxed); }

void cg_log_set_max_lines(int count) {
    CgLogLock lock;
    g_cgLog.lineLimit = count < 0 ? 0 : count;
}

void cg_log_set_max_bytes(int64_t bytes) {
    CgLogLock lock;
    g_cgLog.sizeLimit = bytes;
}

void cg_log_set_max_files(int count) {
    CgLogLock lock;
    g_cgLog.maxFiles = count > CG_LOG_MAX_FILES ? CG_LOG_MAX_FILES : (count < 1 ? 1 : count);
}

void cg_log_set_scramble(bool on) {
    CgLogLock lock;
    g_cgLog.scrambled = on;
    cglog_follow_for_signals();
}

int cg_log_signal_fd(void) { return g_cgLogSignalFd.load(); }

void cg_log_set_full_callback(void (*callback)(void)) {
    CgLogLock lock;
    g_cgLog.fullCallback = callback;
}

void cg_log_set_tag(const char* tag) {
    CgLogLock lock;
    cglog_copy_text(g_cgLog.tag, sizeof(g_cgLog.tag), tag);
}

cg_file* cg_log_current_file(void) {
    CgLogLock lock;
    return cglog_output();
}

void cg_log_unscramble(char* text, size_t length, int record_length) {
    if (!text || record_length < 0) return;
    int k = 1 + record_length % 93;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 33 && c <= 126) text[i] = static_cast<char>(33 + (c - 33 - k + 94) % 94);
    }
}

char* cg_log_make_prefix(char* out, size_t size, const char* file, int line, const char* function) {
    if (!out || size == 0) return out;
    if (!file) file = "";
    const char* slash = std::strrchr(file, '/');
    std::snprintf(out, size, "[%s(%d) %s]", slash ? slash + 1 : file, line,
                  function ? function : "");
    return out;
}

namespace {

// Erases every occurrence of `part`.
void CgLogEraseAll(std::string& text, const char* part) {
    const size_t length = std::strlen(part);
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, length);
    }
}

std::string CgLogQualifiedName(std::string text) {
    size_t with = text.find(" [with ");
    if (with != std::string::npos) text.erase(with);
    // The parameters (and qualifiers after them): the last bracketed group.
    size_t close = text.rfind(')');
    if (close != std::string::npos) {
        int depth = 0;
        for (size_t i = close + 1; i-- > 0;) {
            if (text[i] == ')') {
                ++depth;
            } else if (text[i] == '(' && --depth == 0) {
                text.erase(i);
                break;
            }
        }
    }
    // The return type: everything up to the last blank outside brackets.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if ((c == '>' || c == ')' || c == ']') && depth > 0) {
            --depth;
        } else if (c == ' ' && depth == 0) {
            start = i + 1;
        }
    }
    text.erase(0, start);
    CgLogEraseAll(text, "{anonymous}::");
    CgLogEraseAll(text, "(anonymous namespace)::");
    return text;
}

}  // namespace

char* cg_log_function_name(char* out, size_t size, const char* signature, const char* fallback) {
    if (!out || size == 0) return out;
    std::string name = CgLogQualifiedName(signature ? signature : "");
    if (name.empty()) name = fallback ? fallback : "";
    std::snprintf(out, size, "%s", name.c_str());
    return out;
}

const char* cg_log_env_text(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

int cg_log_env_number(const char* name, int fallback) {
    const char* text = cg_log_env_text(name);
    if (!text) return fallback;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value < INT_MIN || value > INT_MAX) return fallback;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (*end != '\0') return fallback;
    return static_cast<int>(value);
}

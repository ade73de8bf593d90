// The rotating log: the one output back end of the whole process.
//
// Both front ends (the component logger and the core logger) and the
// runtime's own modules hand it a finished prefix, a level and a printf-style
// message. It filters by level, stamps the line with the local time and the
// thread id, writes it to the current log file (standard output until a file
// is open), counts lines and, at the limit, calls the owner's log-full
// callback and then starts the file over or moves to the next numbered file.
//
// The state is process-wide: whichever front end opened a file last decides
// where every line goes, and its level and line limit apply to all. Every
// record is written, counted and wrapped under one lock, so lines of
// concurrent threads are whole.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The runtime's file handle (cg_file_* functions).
struct cg_file;

// Back-end levels and the word each writes.
enum {
    CG_LOG_LEVEL_NONE = 0,      // " "
    CG_LOG_LEVEL_DEBUG = 1,     // "Debug: "
    CG_LOG_LEVEL_TRACE = 2,     // "Trace: "
    CG_LOG_LEVEL_INFO = 3,      // "Info: "
    CG_LOG_LEVEL_WARN = 4,      // "Warn: "
    CG_LOG_LEVEL_CRITICAL = 5,  // "Critical: "
    CG_LOG_LEVEL_ERROR = 6,     // "Error: "
    CG_LOG_LEVEL_ALWAYS = 7,    // " "
};

enum {
    CG_LOG_DIR_MAX = 1024,   // characters of a log directory
    CG_LOG_NAME_MAX = 1026,  // characters of a log file name
    CG_LOG_TAG_MAX = 260,
    CG_LOG_MAX_FILES = 5,
    CG_LOG_SCRAMBLE_MAX = 6143,  // line text bytes of one scrambled record
};

// One front end's configuration. `name` is the file name, or in numbered
// mode the name of the sub-directory that holds "1.log", "2.log" ...
struct cg_log_config {
    cg_file* file;  // the file this record opened, or null
    int32_t level;
    int32_t max_lines;
    char directory[CG_LOG_DIR_MAX + 1];
    char name[CG_LOG_NAME_MAX + 1];
};

// Zero-fills the record and stores the four values (texts are cut to fit).
void cg_log_configure(cg_log_config* record, const char* directory, const char* name, int level,
                      int max_lines);

// Takes the record's level and line limit and opens its file (or the next
// numbered file) as the current output. 0, or -1 when the directory is
// empty or cannot be examined; a file that cannot be opened leaves the
// previous output current.
int cg_log_open(cg_log_config* record);

// Makes standard output current and closes the record's file.
void cg_log_close(cg_log_config* record);

// Writes one record at back-end level 0 to 7. No newline is added.
void cg_log_print(int level, const char* prefix, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

void cg_log_info(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cg_log_trace(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void cg_log_debug(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void cg_log_warn(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cg_log_critical(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void cg_log_error(const char* prefix, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The minimum level; lines below it are dropped. Read it through
// cg_log_enabled, inline, so a dropped line costs one comparison.
extern std::atomic<int> cg_log_min_level;

// True when a line of this level would be written (level >= minimum).
inline bool cg_log_enabled(int level) {
    return level >= cg_log_min_level.load(std::memory_order_relaxed);
}

void cg_log_set_level(int level);

// The front ends' environment settings: the variable's text (null when unset
// or empty), and a decimal variable (the fallback when unset or not a number).
const char* cg_log_env_text(const char* name);
int cg_log_env_number(const char* name, int fallback);
void cg_log_set_max_lines(int count);      // 0 disables the line rule
void cg_log_set_max_bytes(int64_t bytes);  // > 0 selects the size rule
void cg_log_set_max_files(int count);      // 1 to 5; above 1 numbered mode
void cg_log_set_scramble(bool on);
void cg_log_set_full_callback(void (*callback)(void));
void cg_log_set_tag(const char* tag);

// The current output: the open log file, or the runtime's stdout handle.
cg_file* cg_log_current_file(void);

// For fatal-signal handlers, which may neither lock nor allocate: a
// descriptor of the current log file that write(2) can use. It is made
// when the first file is opened, before any signal, and then follows the
// current file under the same number; -1 while the log goes to standard
// output or writes scrambled records. Async-signal-safe.
int cg_log_signal_fd(void);

// Reverses the scrambled record text in place. `record_length` is the
// number in the record's four-character length field.
void cg_log_unscramble(char* text, size_t length, int record_length);

// Shared by both front ends: their levels 0 to 9 on the back end's levels
// (0->2, 1->1, 2->2, 3->3, 4..6->2, 7->4, 8->6, 9->5, anything else ->2).
inline int cg_log_front_level(int level) {
    constexpr int kMap[10] = {2, 1, 2, 3, 2, 2, 2, 4, 6, 5};
    return level >= 0 && level <= 9 ? kMap[level] : CG_LOG_LEVEL_TRACE;
}

// Builds "[base(line) function]" into out (at most size - 1 characters),
// with the part of `file` after its last '/'. Returns out.
char* cg_log_make_prefix(char* out, size_t size, const char* file, int line, const char* function);
enum { CG_LOG_PREFIX_MAX = 126 };

// The qualified name in a compiler's signature text (__PRETTY_FUNCTION__)
// without return type, parameters, qualifiers and anonymous namespaces:
// "virtual bool {anonymous}::CStandIn::Start(int) const" gives
// "CStandIn::Start"; `fallback` when nothing is left. Into out (at most
// size - 1 characters); returns out.
char* cg_log_function_name(char* out, size_t size, const char* signature, const char* fallback);

// The body of both front ends' stand-in marker PELUX_NOT_BUILT: `wanted`
// tells whether the front end would write a level-3 line now, `write(file,
// line, function, signature)` writes "<function>: not built yet". One line
// per place of use, the first time it would be written.
#define CG_LOG_NOT_BUILT(wanted, write)                                                \
    do {                                                                               \
        static std::atomic<bool> cgLogNotBuiltWritten{false};                          \
        if ((wanted) && !cgLogNotBuiltWritten.exchange(true, std::memory_order_relaxed)) \
            write(__FILE__, __LINE__, __FUNCTION__, __PRETTY_FUNCTION__);              \
    } while (0)

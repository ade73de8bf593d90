// The application frame of a single-process daemon: a poll set, a
// self-pipe through which signal handlers and other threads post 32-bit
// messages to the loop, message callbacks, a pid file under "/var/run"
// that keeps a second instance from running, and handlers that turn
// SIGINT, SIGTERM and SIGHUP into messages and crash signals into an
// orderly core dump.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_file.h"

// --- poll set -------------------------------------------------------------------

enum {
    CG_POLL_ENTRY_FILE = 0,    // handle.file: a runtime file handle
    CG_POLL_ENTRY_FD_PTR = 1,  // handle.fd_ptr: a pointer to a descriptor
    CG_POLL_ENTRY_FD = 2,      // handle.fd: the descriptor itself
};

enum {
    CG_POLL_IN = 1,
    CG_POLL_PRI = 2,
    CG_POLL_OUT = 4,
    CG_POLL_ERR = 16,   // returned only
    CG_POLL_HUP = 32,   // returned only
    CG_POLL_NVAL = 64,  // returned only
};

struct cg_poll_entry;
typedef void (*cg_poll_fn)(cg_poll_entry* entry, void* context);

// Owned by the caller; the poll set keeps its address.
struct cg_poll_entry {
    int type;
    union {
        cg_file* file;
        int* fd_ptr;
        int fd;
    } handle;
    uint16_t events;    // requested: CG_POLL_IN, CG_POLL_PRI, CG_POLL_OUT
    uint16_t revents;   // set by the wait
    cg_poll_fn callback;
    void* context;
};

struct cg_pollset;

cg_result cg_pollset_create(cg_pollset** out, int size);
cg_result cg_pollset_destroy(cg_pollset* set);
// 0xC0000003 when every slot is in use.
cg_result cg_pollset_add(cg_pollset* set, cg_poll_entry* entry);
// Marks every slot of the entry removed; it leaves at the next wait. 0
// also when the entry is absent.
cg_result cg_pollset_remove(cg_pollset* set, cg_poll_entry* entry);
// Waits for the entries' descriptors: time-out in microseconds of the
// clock seam, 0 polls once, negative waits without limit. Calls the
// callback of every ready entry (without the set's lock, so callbacks may
// add or remove entries) and returns 0; 0xC0000005 when nothing became
// ready; the system error when poll fails. An empty set returns 0 at once
// for a time-out of 0 or less and otherwise sleeps it and returns
// 0xC0000005.
cg_result cg_pollset_wait(cg_pollset* set, int64_t timeout_us);
int cg_poll_entry_fd(const cg_poll_entry* entry);

// --- application ----------------------------------------------------------------

enum {
    CG_APP_FLAG_PIDFILE = 1,  // keep "/var/run/<identity>.pid"
    CG_APP_FLAG_SIGNALS = 2,  // install the signal handlers
};

enum : uint32_t {
    CG_APP_MSG_STOP = 1,       // leave the loop
    CG_APP_MSG_HUP = 2,        // posted by SIGHUP
    CG_APP_MSG_WAKE = 0xFFFF,  // wakes the loop; never passed on
};

enum { CG_APP_IDENTITY_MAX = 1023, CG_APP_CORE_DIR_MAX = 1024 };

struct cg_app_settings {
    uint32_t flags;
    int pollset_size;                        // 0 means 1024
    char core_dir[CG_APP_CORE_DIR_MAX + 1];  // empty: keep the working directory
};

typedef void (*cg_app_msg_fn)(uint32_t message, void* context);
typedef void (*cg_app_signal_fn)(int signal, void* context);

// One application per process. 0; 0xC0000003 when memory is short;
// 0xC0000001 when another instance holds the pid file; another failure
// code of the step that failed (everything made is undone).
cg_result cg_app_create(const char* identity, const cg_app_settings* settings);
cg_result cg_app_destroy(void);
// Newest first.
cg_result cg_app_msg_chain(cg_app_msg_fn fn, void* context);
cg_result cg_app_signal_chain(cg_app_signal_fn fn, void* context);
cg_result cg_app_poll_chain(cg_poll_entry* entry);
cg_result cg_app_poll_unchain(cg_poll_entry* entry);
// Posts a message to the loop (from any thread); 0xC0000001 when the pipe
// did not take all 4 bytes.
cg_result cg_app_post(uint32_t message);
// Runs until message 1 arrives; the last wait's result.
cg_result cg_app_loop(void);

// Pid file "/var/run/<identity>.pid" (null: the application's identity).
// On: 0xC0000001 when a running instance holds it, or when it cannot be
// written; otherwise removes what is there and creates the file anew with
// this process id (exclusively, never through a link). Off: removes it.
cg_result cg_app_singleton_on(const char* identity);
cg_result cg_app_singleton_off(const char* identity);

// The pid-file test. 0: the named process runs the same program; -9 no
// file; -10 the file cannot be opened (a link is never followed); -11 the
// process is gone, or the pid is the caller's own (a leftover of an
// earlier boot); -12 another program, or a process without a readable
// program (a kernel thread, a zombie), runs under that pid. For -11 and
// -12 the stale file is removed. *pid receives the number read.
int cg_app_pidfile_check(const char* path, pid_t* pid);
// The same test on "/var/run/<name>.pid".
int cg_app_check_pidfile(const char* name, pid_t* pid);
// 0 when the test finds a running instance, else 0xC0000001.
cg_result cg_app_is_running(const char* name);
// Kind 1 sends SIGINT, kind 2 SIGHUP to the running instance;
// 0xC0000001 when none runs or for another kind.
cg_result cg_app_send_signal(const char* name, int kind);

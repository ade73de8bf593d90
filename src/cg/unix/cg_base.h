// The runtime library's common ground: result codes, the process-wide error
// callback and the heap wrappers that report exhaustion to it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Result of every runtime function that returns a status.
typedef uint32_t cg_result;

enum : uint32_t {
    CG_OK = 0,
    CG_ERR_FAIL = 0xC0000001u,
    CG_ERR_BAD_ARG = 0xC0000002u,   // null or empty pointer, selector out of range
    CG_ERR_NO_MEMORY = 0xC0000003u,
    CG_ERR_TIMEOUT = 0xC0000005u,
    CG_ERR_SYSTEM = 0x80000000u,    // + errno of the failed system call
};

// Codes passed to the error callback.
enum {
    CG_REPORT_LOCK_STALL = 0,   // the lock watchdog saw no progress for 4800 s
    CG_REPORT_NO_MEMORY = 2,    // an allocation failed
    CG_REPORT_TIMER_FAILED = 4, // a timer could not be created
};

// 0x80000000 + the given errno value.
inline cg_result cg_errno_value(int err) { return CG_ERR_SYSTEM + static_cast<uint32_t>(err); }
// 0x80000000 + the current errno.
cg_result cg_errno_code(void);

// The error callback receives (code, detail); detail is null for every
// code the runtime reports today.
typedef void (*cg_error_fn)(int code, void* detail);

// Installs the address of a caller-owned cell holding the callback. The
// runtime reads the cell at every report, so the owner may change the
// function later; nothing is called while the address or the cell is null.
void cg_set_error_callback(cg_error_fn* cell);
cg_error_fn* cg_get_error_callback(void);
// Calls the installed callback, if any.
void cg_report_error(int code, void* detail);

// Heap wrappers. The three allocating ones report a failure to the error
// callback with code 2 and a null detail.
void* cg_malloc(size_t size);
void* cg_calloc(size_t size);
void* cg_realloc(void* pointer, size_t size);
void cg_free(void* pointer);
char* cg_strdup(const char* text);
// The runtime keeps no accounting: always 0.
size_t cg_mem_used(void);

// Copies one 32-bit value; 0xC0000002 when either pointer is null.
cg_result cg_copy_u32(const uint32_t* source, uint32_t* target);

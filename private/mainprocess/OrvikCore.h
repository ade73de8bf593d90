// The camera core's own table: its lifecycle, the connection state machine
// and the jobs of its worker thread, reached by the application table.
#pragma once

#include "sdk/api/cc_api.h"

struct OrvikCoreOps {
    int (*Init)();
    int (*Uninit)();
    int (*Start)();
    int (*Stop)();
    int (*Reset)();
    int (*ReapplyProfile)();
    int (*ExternalMessageHandle)(int subtype, const void* data, int length);
    int (*StartRegister)(int mode);
    int (*DirectRegister)(cc_direct_register_info info);
    int (*QrcodeDirectRegister)(const char* text);
    int (*StopRegister)();
    int (*DoSleepServer)();
    // 1 when user name, product key and secret are stored, else 0 (and
    // STATUS_NOACCOUNT is reported).
    int (*CheckLocalAccount)();
    int (*Suspend)(void* keepAlive);
    int (*Restore)(void* restore, int value);
    int (*ResetAllFiles)();
    int (*SDCardEvent)(int status, int value, int ignored);
};

// The process-wide table, filled on the first call.
const OrvikCoreOps* OrvikCoreGetOps();

// Appends a message of the type to the core queue: 0, or -1 when intake is
// off (every type but 1 is then logged and dropped) or the worker is not
// running.
int InsertMessage2Queue(int type);

// The pause the core's worker is in (seconds, 0 when none) and how many
// pauses it began: back-off, offline re-checks, a server's sleep.
void OrvikCorePauseInfo(int* seconds, int* count);

// The camera core's road into the cloud streaming library: the operation
// table through which the core starts, stops, logs in, suspends and
// restores the library and switches media sending on and off.
#pragma once

struct StreamProcessOps {
    int (*Start)();
    int (*Stop)();
    int (*StopSendStream)();   // media sending off; 0
    int (*StartSendStream)();  // media sending on; 0
    int (*Login)();
    int (*Logout)();
    int (*StartProxy)();
    int (*Suspend)(void* keepAlive);
    int (*Restore)(void* restore, int value);
    int (*GetLiveCount)();
    void (*GetLoginStatus)(int* online, int* service);
    int (*StopStream)();
    int (*SetLoginStatus)(int flag);
    int (*SetConnectStatus)(int value);
    int (*DisConnectServer)();
    int (*GetRelayRtt)();
};

// The process-wide table, filled on the first call.
const StreamProcessOps* StreamProcessGetOps();

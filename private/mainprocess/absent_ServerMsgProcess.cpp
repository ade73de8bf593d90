// The server-message entry until the server-message queue is built:
// messages are refused, no partitions known.
#include "private/mainprocess/ServerMsgProcess.h"

#include "bases/common/sdk_log.h"

int ProcessMessageEvent(const char*, const char*, int, int) {
    PELUX_NOT_BUILT();
    return -1;
}
int GetStoragePartitionInfo(void*, int) {
    PELUX_NOT_BUILT();
    return -1;
}
int ServerMsgQueueStart() {
    PELUX_NOT_BUILT();
    return -1;
}
void ServerMsgQueueStop() { PELUX_NOT_BUILT(); }
int SendSwitchWifiStatus(int) {
    PELUX_NOT_BUILT();
    return -1;
}

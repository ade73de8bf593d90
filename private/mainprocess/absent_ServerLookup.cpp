// The relay lookup until it is built: no address.
#include "private/mainprocess/ServerLookup.h"

#include "bases/common/sdk_log.h"

int DnsGetRelayServerIpAndPort(const char*, const char*, const char*, int, const char*,
                               const char*, RelayAssignResult*) {
    PELUX_NOT_BUILT();
    return -1;
}
int CheckSyncTimeWithServer() {
    PELUX_NOT_BUILT();
    return -1;
}
void RelayAddressCacheFree() { PELUX_NOT_BUILT(); }

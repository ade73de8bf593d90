// Server address lookup: where the cloud library's relay connections go.
#pragma once

#include "cloudstream/include/brook_stream.h"

// The cloud library's relay-address callback: 0 with the record filled, or
// a negative code. Only the strategy text is read of the first six.
int DnsGetRelayServerIpAndPort(const char* cloudtoken, const char* deviceId,
                               const char* streamName, int channel, const char* region,
                               const char* strategy, RelayAssignResult* result);

// Sets the device clock from the server's time: 0 or a negative code.
int CheckSyncTimeWithServer();
// Forgets the relay addresses kept from earlier lookups.
void RelayAddressCacheFree();

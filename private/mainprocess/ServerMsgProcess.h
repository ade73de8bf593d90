// Server messages: the entry of device commands from the cloud and the one
// road of the core's answers and messages of its own back to it.
#pragma once

// Sends a message to `source` through the cloud session (request flag 0 for
// an answer); the two values are not read. Returns the session's result.
int ResponseServerMessage(const char* source, const char* text, int request, int unused1,
                          int unused2, int reply, int type);

// The entry of server messages (source, text, type, response flag 0 or 1):
// filtered and queued for the server-message worker; 0 or -1.
int ProcessMessageEvent(const char* source, const char* text, int type, int isResponse);
// The product's storage partitions (records or null, count): 0, or -1 when
// the product has no answer.
int GetStoragePartitionInfo(void* list, int count);
// The server-message queue's worker: 0 or -1.
int ServerMsgQueueStart();
void ServerMsgQueueStop();
// Tells the server the result of a Wi-Fi switch it ordered: 0 or -1.
int SendSwitchWifiStatus(int result);

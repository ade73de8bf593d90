// Server messages: the entry of device commands from the cloud and the one
// road of the core's answers and messages of its own back to it.
#pragma once

// Sends a message to `source` through the cloud session (request flag 0 for
// an answer); the two values are not read. Returns the session's result.
int ResponseServerMessage(const char* source, const char* text, int request, int unused1,
                          int unused2, int reply, int type);

// Server messages: the entry of device commands from the cloud and the one
// road of the core's answers and messages of its own back to it.
#pragma once

#include <functional>

class CMsgRequest;
class CMsgResponse;
struct CloudSessionFace;

// Sends a message to `source` through the cloud session (request flag 0 for
// an answer); the two values are not read. Returns the session's result.
int ResponseServerMessage(const CloudSessionFace& cloud, const char* source, const char* text, int request,
                          int unused1, int unused2, int reply, int type);

// The entry of server messages (source, text, type, response flag 0 or 1):
// types 5 and 7 are queued as they are, others only when their category is
// "camera" (any case). 1 when queued, else 0.
int ProcessMessageEvent(const char* source, const char* text, int type, int isResponse);
// Joins the worker; messages still queued are dropped with the queue.
void ServerMsgQueueStop();
// Tells the server the result of a Wi-Fi switch it ordered, through the
// cloud session: the send's result, -1 when no message could be made.
int SendSwitchWifiStatus(const CloudSessionFace& cloud, int result);

// Adds the answer's own fields to a response about to be sent.
using ServerMsgFill = std::function<void(CMsgResponse&)>;
// Answers the request with the code (and what fill adds) to its source, on
// the message type it came by, through the cloud session; "generate response
// failed" when no answer can be made.
void ServerMsgAnswer(const CloudSessionFace& cloud, const CMsgRequest& request, int type, int code,
                     const ServerMsgFill& fill = {});

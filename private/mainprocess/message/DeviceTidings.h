// The device and network command handlers: the get and set requests of the
// device configuration (0x700/0x800, 0x701/0x801). Each answers the request
// itself through ResponseServerMessage.
#pragma once

class CMsgRequest;

// (request, message type, work-log action id): the answer's code.
int GetDeviceConfiguration(CMsgRequest* request, int type, const char* actionId);
int OnSetDeviceConfiguration(CMsgRequest* request, int type, const char* actionId);

// The cloud library's lifecycle calls and the records the bridge exchanges
// with them, as the bridge calls them. The library's public header does not
// carry these yet; once it does, this file goes and the bridge includes that
// header alone.
#pragma once

#include <cstdint>

#include "cloudstream/StreamParam.h"
#include "cloudstream/include/brook_stream.h"

// What Brook_Stream_Suspend fills: the keep-alive spans in seconds.
struct BrookSuspendInfo {
    int32_t tcpKeepAlive;
    int32_t udpKeepAlive;
};

// Running setting 41: a relayed device message and the bridge's answer.
struct BrookRelayedAck {
    char session[128];
    char response[513];
};

extern "C" {
int Brook_Stream_Init(int streamCount, int channelCount);
int Brook_Stream_Start(void);
int Brook_Stream_Stop(void);
int Brook_Stream_Stop_Stream(void);
int Brook_Stream_DisConnectServer(void);
int Brook_Stream_StartRelay(StreamAppConfig* login);
int Brook_Stream_StartProxy(StreamAppConfig* login);
int Brook_Stream_StartSendStreamData(int mode, int channel);
void Brook_Stream_SetRefreshFlags(void);
int Brook_Stream_GetStreamParam(StreamParam* param, int channel);
int Brook_Stream_SetStreamParam(StreamParam* param, int channel);
int Brook_Stream_Suspend(BrookSuspendInfo* info);
int Brook_Stream_Restore(void* wakeType, int reason, StreamAppConfig* login, int notify);
int Brook_Stream_SetWorkLogPath(int workLog, const char* directory, const char* deviceId,
                                void* callback);
int Brook_Stream_AfterApplySetting(void);
}

// The P2P library's flat C interface: one client per handle slot, its STUN
// and TURN servers, the signalling texts in and out, channels to peers and
// reliable, optionally enciphered sessions on them, and the callbacks that
// carry everything back. Results: 0 or -1 (sendSessionData: the bytes
// taken, -1 not connected or closed, -2 direct-only on a relayed path, -3
// not established). Every call may come from any application thread;
// callbacks run on the client's main thread, where destroyP2PClient must
// not be called.
#pragma once

#include <stdint.h>

#include "libjingle/log/p2p_log.h"

extern "C" {

// The caller's slot; createP2PClient fills it. Its address is the handle
// every call takes and every callback gets back as its first argument.
typedef void* RIVU2DClient;
typedef char P2PChannelId[17];

// A session's key: object and id together name it; a gone session is only
// ever looked up by id, never reached through the object.
typedef struct {
    void* session;
    uint32_t sessionId;
} P2PSessionId;

typedef struct {
    int32_t value;
    char text[64];
} P2PChannelOptions;

typedef struct {
    char channelId[17];
    char localId[64];
    char remoteId[64];
    char localNatType[32];
    char peerNatType[32];
    char connectionText[128];
    // The last connection report's round-trip time in ms; -1 before one.
    int32_t connectionType;
} P2PChannelInfo;

typedef struct {
    char channelId[17];
    char localKey[9];
    char remoteId[64];
} P2PSessionInfo;

typedef struct {
    const char* text;
    int32_t length;
} P2PSignalMessage;

typedef int (*P2PSignalMsgCallback)(void* user, int kind, const char* from, const char* to,
                                    const P2PSignalMessage* message, int32_t reserved);
typedef void (*P2PChannelStatusCallback)(void* user, const char* channelId, int32_t status, int32_t path,
                                         void* client);
typedef void (*P2PSessionStatusCallback)(void* user, const char* channelId, P2PSessionId session,
                                         int32_t status);
typedef void (*P2PSessionDataCallback)(void* user, const char* channelId, P2PSessionId session,
                                       const uint8_t* data, int32_t length, void* sessionObject);
typedef void (*P2PChannelReportCallback)(void* user, const char* channelId, int32_t connectionType);

int createP2PClient(RIVU2DClient* client, int32_t maxChannels, int32_t reserved);
int initP2PClient(RIVU2DClient* client, const char* stunHost, int32_t stunPort, const char* turnHost,
                  int32_t turnPort);
int setP2PSignalMsgCallback(RIVU2DClient* client, P2PSignalMsgCallback cb);
int setP2PChannelStatusCallback(RIVU2DClient* client, P2PChannelStatusCallback cb);
int setP2PSessionStatusCallback(RIVU2DClient* client, P2PSessionStatusCallback cb);
int setP2PSessionDataCallback(RIVU2DClient* client, P2PSessionDataCallback cb);
int setP2PChannelReportCallback(RIVU2DClient* client, P2PChannelReportCallback cb);
int startP2PClient(RIVU2DClient* client);
int handleP2PSignalMsg(RIVU2DClient* client, int32_t kind, const char* text, int32_t length);
int createP2PChannel(RIVU2DClient* client, const char* localId, const char* peerId,
                     const P2PChannelOptions* options, int32_t timeoutMs, P2PChannelId channelId);
int getChannelInfo(RIVU2DClient* client, const char* channelId, P2PChannelInfo* info);
int setP2PChanMaxSession(RIVU2DClient* client, const char* channelId, int32_t max);
int getP2PChanInfo(RIVU2DClient* client, const char* channelId, void* info);
int destroyP2PChannel(RIVU2DClient* client, const char* channelId);
int createP2PSession(RIVU2DClient* client, const char* channelId, int32_t reserved, int32_t pathPolicy,
                     P2PSessionId* session);
int getP2PSessionInfo(RIVU2DClient* client, const P2PSessionId* session, P2PSessionInfo* info);
int sendSessionData(RIVU2DClient* client, const P2PSessionId* session, const uint8_t* data, int32_t length,
                    uint8_t encrypt, int32_t timeoutMs);
int destroyP2PSession(RIVU2DClient* client, P2PSessionId* session);
int stopP2PClient(RIVU2DClient* client, int32_t releaseChannels);
void destroyP2PClient(RIVU2DClient* client);

}

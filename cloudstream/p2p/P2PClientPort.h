// The P2P client as the camera's channel manager sees it: the flat C
// interface of libjingle/p2p_client.h behind a small class, so that the
// manager can be driven by a scripted client in tests. The product's one
// (`P2PClientPort::Library`) forwards every call to the library and its
// callbacks to the events object given at install time.
//
// Results: the library's (0 or -1; SendSessionData the bytes taken).
#pragma once

#include <cstdint>

#include "libjingle/p2p_client.h"

// What the client reports, on its own threads.
class IP2PClientEvents {
   public:
    virtual ~IP2PClientEvents() = default;
    virtual int OnClientSignal(int kind, const char* from, const char* to, const char* text, int length) = 0;
    virtual void OnClientChannelStatus(const char* channelId, int status) = 0;
    virtual void OnClientSessionStatus(const char* channelId, P2PSessionId session, int status) = 0;
    virtual void OnClientSessionData(const char* channelId, P2PSessionId session, const uint8_t* data,
                                     int length) = 0;
    virtual void OnClientLog(int level, const char* text) = 0;
};

class P2PClientPort {
   public:
    virtual ~P2PClientPort() = default;

    // createP2PClient with the channel limit and the log set up at info level.
    virtual int Create(int maxChannels) = 0;
    virtual int Init(const char* stunHost, int stunPort, const char* turnHost, int turnPort) = 0;
    // The four callbacks, reporting to events until Destroy.
    virtual int InstallCallbacks(IP2PClientEvents* events) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual void Destroy() = 0;
    virtual int HandleSignal(int kind, const char* text, int length) = 0;
    virtual int CreateChannel(const char* localId, const char* peerId, int timeoutMs, P2PChannelId out) = 0;
    virtual int GetChannelInfo(const char* channelId, P2PChannelInfo* info) = 0;
    virtual int DestroyChannel(const char* channelId) = 0;
    virtual int CreateSession(const char* channelId, P2PSessionId* out) = 0;
    virtual int SendSessionData(const P2PSessionId& session, const uint8_t* data, int length, int timeoutMs) = 0;
    virtual int DestroySession(P2PSessionId* session) = 0;

    // A port over the library's flat interface, one client per port.
    static P2PClientPort* NewLibrary();
};

// The session's command state: the message-command packets queued for the
// next server round (partner messages, the call message), the profile
// commands' websocket flag and command ids, the query fields the server's
// and host's commands leave for the round (the daylight-saving zone asked
// for, the event URL given), the web-interface request ids, the host's
// device record the login message names, and the relay the last restore
// named. Owner: the write thread ("REAL_WRITPROC"), which writes the
// packets, the queries and the login message; the host's threads queue,
// ask, send web-interface requests, set the device record and restore.
// The lock is a leaf: it is held over these fields only, never over a
// write to the relay.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/session/SessionLock.h"

class SessionShared;

class SessionCommands {
   public:
    // shared: what the process's sessions share (the request counter).
    explicit SessionCommands(SessionShared& shared) : m_shared(shared) {}

    // Appends a packet when the queue then holds at most limit bytes; false
    // (nothing queued) for no packet or no room.
    bool Queue(const uint8_t* packet, int length, size_t limit);
    size_t PendingBytes() const;
    // A copy of the queued packets; Written drops the first bytes of the
    // queue once they went out (packets queued meanwhile stay).
    std::vector<uint8_t> Pending() const;
    void Written(size_t bytes);

    // The host applied its profile: a new command id with the websocket
    // flag (logged with the ids).
    void ProfileApplied(int websocketFlag);
    int WebsocketFlag() const;
    int CommandId() const;
    int ReceivedId() const;
    // The server handled a command id (logged).
    void SetReceivedId(int id, unsigned self);
    // The websocket command to send in this round: true with its id and
    // flag when the server has not handled the newest id and no reply went
    // out in the last gapMs; Replied marks the send of that id.
    bool ReplyDue(int64_t tickMs, int64_t gapMs, int* commandId, int* flag) const;
    void Replied(int commandId, int64_t tickMs);

    // The host's daylight-saving question, asked once in a round.
    void AskDst(const char* zone);
    bool DstPending() const { return m_dstPending != 0; }
    std::string DstZone() const;
    void EndDstQuery() { m_dstPending = 0; }
    // The server's event URL (signed: never logged whole).
    void SetPutEventUrl(const std::string& url);
    std::string PutEventUrl() const;
    bool UrlInfo() const { return m_urlInfo != 0; }

    // A new web-interface request id into out (kProxyRequestIdSize bytes);
    // ids are made one at a time, their counter shared with the process's
    // other sessions.
    void NewRequestId(char* out, size_t size);
    // The host's device record, set and copied whole.
    void SetDevice(const StreamDeviceInfo& device);
    StreamDeviceInfo Device() const;
    // The relay the last restore named (zeros: none).
    void SetRestoreRelay(const RelayIpEntry& relay);
    RelayIpEntry RestoreRelay() const;

   private:
    SessionShared& m_shared;
    mutable RankedMutex m_lock{SessionLockRank::kCommands, "commands"};
    std::vector<uint8_t> m_packets;
    int m_wsFlag = 0;
    int m_wsCmdId = 0;
    int m_wsRecvCmdId = 0;
    int64_t m_wsReplyTick = 0;  // monotonic; 0 none
    std::string m_dstZone;
    std::atomic<uint8_t> m_dstPending{0};
    std::string m_putEventUrl;
    std::atomic<uint8_t> m_urlInfo{0};
    StreamDeviceInfo m_device{};
    RelayIpEntry m_restoreRelay{};
};

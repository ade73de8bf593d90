// The session's lists of outgoing messages that are not media: XMPP-style
// client messages and P2P signalling (MsgListManager), and pre-built
// buffer messages whose delivery or keyed reply a caller waits for
// (MsgBufListManager). Callers on any thread queue a record and poll it;
// the write thread picks one record of each list per round, writes it and
// reports the outcome. A record lives until its last reference goes: the
// waiting sender holds one, each pick one until its after-send call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "cloudstream/buffers/PtrList.h"

enum { kXmppKindClient = 1 };  // kind 2 (P2P) is kXmppKindP2P of RelayBuilders.h

struct XmppMsgRecord {
    std::string text;
    uint8_t request;
    uint8_t hasCommandId;
    int sent;
    int commandId;
    int kind;
    char destination[60];
    char source[60];
    int refs;
    int64_t created;  // wall ms
};

// A pick of the write thread: the record and its packet (owned by the pick).
struct XmppMsgPick {
    XmppMsgRecord* record;
    uint8_t* packet;
    int length;
};

struct BufMsgRecord {
    uint8_t* packet;
    int length;
    int sent;
    int refs;
    // The waiting caller's buffer, where a keyed reply goes; null once the
    // caller let go, so a late reply never reaches memory it gave back.
    char* reply;
    int replyCapacity;
    char key[32];
};

struct BufMsgPick {
    BufMsgRecord* record;
    uint8_t* packet;
    int length;
};

class MsgListManager {
   public:
    MsgListManager() = default;
    // Drops the records nobody holds and waits until the others are released.
    ~MsgListManager();
    MsgListManager(const MsgListManager&) = delete;
    MsgListManager& operator=(const MsgListManager&) = delete;

    // Queues a record (kind 1 with the caller's reference, kind 2 without);
    // null when it cannot be had.
    XmppMsgRecord* BeforeCallSendXmppMsg(const char* destination, const char* text, bool request,
                                         bool hasCommandId, int commandId, int kind,
                                         const char* source);
    // 1 a record was picked and serialised, 0 none, -1 serialising failed.
    int BeforeSendXmppMsg(XmppMsgPick* out);
    // Frees the pick's packet, marks the record sent when sent, drops the
    // pick's reference; 1 when the record was freed.
    int AfterSendXmppMsg(XmppMsgPick* pick, bool sent);
    bool IsXmppMsgSent(XmppMsgRecord* record);
    // Drops one reference; 1 when the record was freed.
    int ReleaseXmppMsg(XmppMsgRecord* record);
    int Count();

   private:
    // Caller holds mutex_.
    void DropRecord(PtrListPos pos, XmppMsgRecord* record);
    int ReleaseLocked(XmppMsgRecord* record);

    std::recursive_mutex mutex_;
    std::condition_variable_any released_;
    CMPtrList list_;
};

class MsgBufListManager {
   public:
    MsgBufListManager() = default;
    // Waits until every record is released (each waiting sender's time-out
    // bounds that wait).
    ~MsgBufListManager();
    MsgBufListManager(const MsgBufListManager&) = delete;
    MsgBufListManager& operator=(const MsgBufListManager&) = delete;

    // Copies the packet; the caller's buffer (replyCapacity bytes) then
    // takes the keyed reply and its first byte is set to 0. Null when the
    // record cannot be had.
    BufMsgRecord* AddBufferMsg(char* packet, int length, const char* key, int replyCapacity);
    // 1 the first unsent record was copied, 0 none, -1 no memory.
    int BeforeSendBufMsg(BufMsgPick* out);
    int AfterSendBufMsg(BufMsgPick* pick, bool sent);
    bool IsBufMsgSent(BufMsgRecord* record);
    bool HasBufResponse(BufMsgRecord* record);
    int ReleaseBufMsg(BufMsgRecord* record);
    // The reply of the first record with this key, when it fits (with its
    // NUL) into 20480 bytes and the record's buffer; else nothing.
    void ReceiveBufferResponse(const char* key, const char* text);
    int Count();

    enum { kMaxReply = 20480 };

   private:
    int ReleaseLocked(BufMsgRecord* record);

    std::recursive_mutex mutex_;
    std::condition_variable_any released_;
    CMPtrList list_;
};

#include "cloudstream/buffers/MsgLists.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kMsgListMaxQueued = 50;
constexpr int64_t kMsgListP2pAgeMs = 10000;
constexpr int64_t kMsgListWaitStepUs = 500000;
// Room around the text for the packet's fields; the ids are added apart,
// so a long destination or source never makes a packet unbuildable.
constexpr int kMsgListPacketExtra = 100;

void MsgListCopyId(char* out, size_t size, const char* id) {
    std::memset(out, 0, size);
    if (id) std::strncpy(out, id, size - 1);
}

// The end of a pick, for both lists: the packet freed, the record marked
// sent when it was, the pick's reference dropped (the list's lock taken
// here); 1 when that freed the record.
template <class Pick, class Release>
int MsgListAfterSend(std::recursive_mutex& mutex, std::condition_variable_any& released, Pick* pick, bool sent,
                     Release release) {
    if (!pick || !pick->record) return 0;
    std::free(pick->packet);
    pick->packet = nullptr;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (sent) pick->record->sent = 1;
    const int freed = release(pick->record);
    pick->record = nullptr;
    released.notify_all();
    return freed;
}

// Drops one reference; at 0 the record leaves the list and is freed.
template <class Record, class Free>
int MsgListReleaseLocked(CMPtrList& list, Record* record, Free free) {
    if (--record->refs > 0) return 0;
    PtrListPos pos = list.Find(record);
    if (pos) list.RemoveAt(pos);
    free(record);
    return 1;
}

}  // namespace

// --- XMPP messages --------------------------------------------------------------

MsgListManager::~MsgListManager() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    for (PtrListPos pos = list_.GetHeadPosition(); pos;) {
        PtrListPos here = pos;
        XmppMsgRecord* r = static_cast<XmppMsgRecord*>(list_.GetNext(pos));
        if (r->refs > 0) continue;  // a waiting sender or a pick still holds it
        SDK_LOG(2, "will drop msg[%lld]\n", static_cast<long long>(r->created));
        list_.RemoveAt(here);
        delete r;
    }
    while (!list_.IsEmpty()) {
        SDK_LOG(2, "%p: xmpp task num is %d...\n", static_cast<void*>(this), list_.GetCount());
        Board::Clock::WaitFor(released_, lock, kMsgListWaitStepUs, [this] { return list_.IsEmpty(); });
    }
    SDK_LOG(2, "%p: xmpp task num is %d!\n", static_cast<void*>(this), list_.GetCount());
}

XmppMsgRecord* MsgListManager::BeforeCallSendXmppMsg(const char* destination, const char* text, bool request,
                                                     bool hasCommandId, int commandId, int kind,
                                                     const char* source) {
    XmppMsgRecord* r = new (std::nothrow) XmppMsgRecord{};
    if (!r) return nullptr;
    r->text = text ? text : "";
    r->request = request ? 1 : 0;
    r->hasCommandId = hasCommandId ? 1 : 0;
    r->commandId = commandId;
    r->kind = kind;
    r->created = Board::Clock::WallMs();
    MsgListCopyId(r->destination, sizeof r->destination, destination);
    MsgListCopyId(r->source, sizeof r->source, source);
    r->refs = kind == kXmppKindP2P ? 0 : 1;

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!list_.AddTail(r)) {
        delete r;
        return nullptr;
    }
    if (list_.GetCount() > kMsgListMaxQueued) {
        const int64_t now = Board::Clock::WallMs();
        for (PtrListPos pos = list_.GetHeadPosition(); pos;) {
            PtrListPos here = pos;
            XmppMsgRecord* old = static_cast<XmppMsgRecord*>(list_.GetNext(pos));
            if (old->sent || old->kind != kXmppKindP2P || old->refs >= 1 || now - old->created <= kMsgListP2pAgeMs) {
                continue;
            }
            SDK_LOG(2, "new msg[%lld]   old msg[%lld], drop it since exceed max num\n", static_cast<long long>(now),
                    static_cast<long long>(old->created));
            DropRecord(here, old);
        }
        SDK_LOG(2, "left count is %d.\n", list_.GetCount());
    }
    return r;
}

void MsgListManager::DropRecord(PtrListPos pos, XmppMsgRecord* record) {
    list_.RemoveAt(pos);
    delete record;
    SDK_LOG(2, "release ok.\n");
    released_.notify_all();
}

int MsgListManager::BeforeSendXmppMsg(XmppMsgPick* out) {
    if (!out) return -1;
    *out = XmppMsgPick{nullptr, nullptr, 0};
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int64_t now = Board::Clock::WallMs();
    for (PtrListPos pos = list_.GetHeadPosition(); pos;) {
        PtrListPos here = pos;
        XmppMsgRecord* r = static_cast<XmppMsgRecord*>(list_.GetNext(pos));
        if (r->sent) continue;
        if (r->kind == kXmppKindP2P && now - r->created > kMsgListP2pAgeMs) {
            SDK_LOG(2, "new msg[%lld]   old msg[%lld], drop it\n", static_cast<long long>(now),
                    static_cast<long long>(r->created));
            if (r->refs <= 0) DropRecord(here, r);
            continue;
        }
        int length = static_cast<int>(r->text.size()) + kMsgListPacketExtra + static_cast<int>(sizeof r->destination) +
                     static_cast<int>(sizeof r->source);
        uint8_t* packet = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (!packet) return -1;
        if (!SerializeXmppMsg(r->request != 0, r->text.c_str(), r->destination, static_cast<uint32_t>(r->commandId),
                              r->hasCommandId != 0, r->source, r->kind, packet, &length) ||
            length < 1) {
            std::free(packet);
            return -1;
        }
        ++r->refs;
        *out = XmppMsgPick{r, packet, length};
        return 1;
    }
    return 0;
}

int MsgListManager::AfterSendXmppMsg(XmppMsgPick* pick, bool sent) {
    return MsgListAfterSend(mutex_, released_, pick, sent, [this](XmppMsgRecord* r) { return ReleaseLocked(r); });
}

bool MsgListManager::IsXmppMsgSent(XmppMsgRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return record && record->sent != 0;
}

int MsgListManager::ReleaseXmppMsg(XmppMsgRecord* record) {
    if (!record) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int freed = ReleaseLocked(record);
    released_.notify_all();
    return freed;
}

int MsgListManager::ReleaseLocked(XmppMsgRecord* record) {
    return MsgListReleaseLocked(list_, record, [](XmppMsgRecord* r) { delete r; });
}

int MsgListManager::Count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return list_.GetCount();
}

// --- buffer messages ------------------------------------------------------------

MsgBufListManager::~MsgBufListManager() {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    while (!list_.IsEmpty()) {
        SDK_LOG(2, "%x: xmpp task num is %d...\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                list_.GetCount());
        Board::Clock::WaitFor(released_, lock, kMsgListWaitStepUs, [this] { return list_.IsEmpty(); });
    }
}

BufMsgRecord* MsgBufListManager::AddBufferMsg(char* packet, int length, const char* key, int replyCapacity) {
    if (!packet || length <= 0) return nullptr;
    BufMsgRecord* r = new (std::nothrow) BufMsgRecord{};
    if (!r) return nullptr;
    r->packet = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!r->packet) {
        delete r;
        return nullptr;
    }
    std::memcpy(r->packet, packet, static_cast<size_t>(length));
    r->length = length;
    r->refs = 1;
    r->reply = packet;
    r->replyCapacity = replyCapacity;
    if (key && key[0]) std::strncpy(r->key, key, sizeof r->key - 1);

    std::lock_guard<std::recursive_mutex> lock(mutex_);
    packet[0] = '\0';
    if (!list_.AddTail(r)) {
        std::free(r->packet);
        delete r;
        return nullptr;
    }
    return r;
}

int MsgBufListManager::BeforeSendBufMsg(BufMsgPick* out) {
    if (!out) return -1;
    *out = BufMsgPick{nullptr, nullptr, 0};
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (PtrListPos pos = list_.GetHeadPosition(); pos;) {
        BufMsgRecord* r = static_cast<BufMsgRecord*>(list_.GetNext(pos));
        if (r->sent) continue;
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(r->length)));
        if (!copy) return -1;
        std::memcpy(copy, r->packet, static_cast<size_t>(r->length));
        ++r->refs;
        *out = BufMsgPick{r, copy, r->length};
        return 1;
    }
    return 0;
}

int MsgBufListManager::AfterSendBufMsg(BufMsgPick* pick, bool sent) {
    return MsgListAfterSend(mutex_, released_, pick, sent, [this](BufMsgRecord* r) { return ReleaseLocked(r); });
}

bool MsgBufListManager::IsBufMsgSent(BufMsgRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return record && record->sent != 0;
}

bool MsgBufListManager::HasBufResponse(BufMsgRecord* record) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return record && record->reply && record->reply[0] != '\0';
}

int MsgBufListManager::ReleaseBufMsg(BufMsgRecord* record) {
    if (!record) return 0;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The waiting caller lets go of its buffer with its reference.
    record->reply = nullptr;
    record->replyCapacity = 0;
    const int freed = ReleaseLocked(record);
    released_.notify_all();
    return freed;
}

int MsgBufListManager::ReleaseLocked(BufMsgRecord* record) {
    return MsgListReleaseLocked(list_, record, [](BufMsgRecord* r) {
        std::free(r->packet);
        delete r;
    });
}

void MsgBufListManager::ReceiveBufferResponse(const char* key, const char* text) {
    if (!key || !key[0] || !text || !text[0]) return;
    const size_t needed = std::strlen(text) + 1;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (PtrListPos pos = list_.GetHeadPosition(); pos;) {
        BufMsgRecord* r = static_cast<BufMsgRecord*>(list_.GetNext(pos));
        if (std::strncmp(r->key, key, sizeof r->key) != 0) continue;
        if (r->reply && needed <= static_cast<size_t>(kMaxReply) && needed <= static_cast<size_t>(r->replyCapacity)) {
            std::memcpy(r->reply, text, needed);
            SDK_LOG(2, "proxy response added\n");
        }
        return;
    }
}

int MsgBufListManager::Count() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return list_.GetCount();
}

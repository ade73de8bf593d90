#include "cloudstream/avpacket/av_packet.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/avpacket/av_list.h"
#include "cloudstream/avpacket/av_ring.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/unix/cg_thread.h"

// The record sits at the first suitably aligned address of its slot, the
// ring's mark word behind it.
static_assert(sizeof(MediaFrameHeader) <= kAvSlotSize, "a record fits its slot");
static_assert(alignof(MediaFrameHeader) <= 8, "slots are 4-aligned: at most 4 bytes of shift");
static_assert(sizeof(MediaFrameHeader) + 4 <= kAvSlotMarkOffset, "shifted record before the mark");

// The fields are grouped by the threads that write them, a cache line
// apart: what the queue's thread changes for every packet it hands on (the
// consumers' lock, the count in hand) does not take the line of the ring's
// lock and state from the put, nor the put's own lock from either.
constexpr size_t kAvCacheLine = 64;

struct AvPacketQueue {
    // The queue's thread.
    std::atomic<uint8_t> running{1};
    uint8_t alignment = 4;
    cg_thread* thread = nullptr;
    std::recursive_mutex consumerMutex;  // held while callbacks run
    AvList* consumers = nullptr;
    // While the thread hands on a run of packets taken from the ring: 2
    // when more of the run follow the one in the consumers' hands, 1 for
    // the run's last; 0 between runs.
    std::atomic<uint32_t> handing{0};
    std::atomic<std::thread::id> threadId{};  // the thread's, once it runs
    // Lock order: putMutex before bufferMutex. A put holds bufferMutex only
    // to book and to publish its bytes, not while it copies the payload, so
    // the thread never waits for a copy. Holders take no lock: a record's
    // count of holders is an atomic word, and the last holder only marks
    // the packet's bytes given back in the ring; the next put (or a look at
    // the ring's use) moves the ring's head over them under bufferMutex.
    alignas(kAvCacheLine) std::mutex putMutex;  // one put at a time: its copy runs outside bufferMutex
    // The ring, shared by the put and the thread.
    alignas(kAvCacheLine) std::mutex bufferMutex;
    AvRing ring{};
    // Under bufferMutex: the thread sleeps on the condition with nothing
    // unread. The put that finds it set clears it and is the one that
    // signals; later puts find the thread already woken.
    bool threadWaiting = false;
    // Under bufferMutex: the thread hands on a run it took.
    bool threadBusy = false;
    // Under bufferMutex: puts hand their packet on themselves when they
    // find the queue idle (av_packet_set_inline), and one is doing so. The
    // thread takes no packet while one is: packets put meanwhile wait for
    // it, and the put wakes the thread for them once it is done.
    bool inlineOn = false;
    bool inlineBusy = false;
    alignas(kAvCacheLine) std::condition_variable cond;
    // The thread of the put handing its packet on, while it does.
    std::atomic<std::thread::id> inlineId{};
};

namespace {

constexpr uint32_t kAvThreadStack = 122880;

// A packet was put that the thread has not handed on yet.
bool AvUnread(AvPacketQueue* q) { return !q->ring.empty; }

MediaFrameHeader* AvRecordOf(uint8_t* slot) {
    uintptr_t at = reinterpret_cast<uintptr_t>(slot);
    at = (at + alignof(MediaFrameHeader) - 1) & ~static_cast<uintptr_t>(alignof(MediaFrameHeader) - 1);
    return reinterpret_cast<MediaFrameHeader*>(at);
}

uint8_t* AvSlotOf(const MediaFrameHeader* record) { return record->data - kAvSlotSize; }

uint32_t AvPacketSize(const MediaFrameHeader* record) {
    return kAvSlotSize + record->length + record->paddingLength;
}

void AvConsumerFree(void* value) { std::free(value); }

int AvConsumerMatch(void* value, const void* key) {
    const char* name = static_cast<const char*>(key);
    return std::strncmp(static_cast<AvConsumer*>(value)->name, name, std::strlen(name)) == 0;
}

// Bytes the gather list gives: each piece only while it still fits.
uint64_t AvPiecesLength(const MediaFramePieces* list, uint32_t limit) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->pieces[i] && sum + list->lengths[i] <= limit) sum += list->lengths[i];
    }
    return sum;
}

void AvDeliver(AvPacketQueue* q, MediaFrameHeader* record) {
    av_packet_ref(q, record);
    {
        std::lock_guard<std::recursive_mutex> lock(q->consumerMutex);
        AvListIter iter;
        av_list_rewind(q->consumers, &iter, kAvListFromHead);
        while (AvListNode* node = av_list_next(&iter)) {
            const AvConsumer* c = static_cast<const AvConsumer*>(node->value);
            if (c->callback) c->callback(c->user, record);
        }
    }
    av_packet_unref(q, record);
}

// Hands on a run read from the ring, in order. A published record does not
// change, and no packet of the run can be given back before it is handed
// on: the run is walked by the records' lengths, each read before its
// packet leaves the hand. The thread tells av_packet_more where it is.
void AvHandRun(AvPacketQueue* q, uint32_t at, uint32_t end, uint32_t lapEnd, bool thread) {
    uint8_t* const data = q->ring.data;
    uint32_t stop = lapEnd != kAvNoLap ? lapEnd : end;
    for (;;) {
        if (at == stop) {
            if (stop == end) break;
            at = 0;  // over the lap's end
            stop = end;
            if (at == stop) break;
        }
        MediaFrameHeader* record = AvRecordOf(data + at);
        at += AvPacketSize(record);
        const bool last = at == end || (at == lapEnd && end == 0);
        if (thread) q->handing.store(last ? 1 : 2);
        AvDeliver(q, record);
    }
    if (thread) q->handing.store(0);
}

void AvThread(cg_thread*, void* arg) {
    AvPacketQueue* q = static_cast<AvPacketQueue*>(arg);
    q->threadId.store(std::this_thread::get_id());
    while (q->running) {
        uint32_t at = 0;
        uint32_t end = 0;
        uint32_t lapEnd = kAvNoLap;
        {
            // Only a put makes a packet unread, and the put that finds the
            // thread asleep signals (or hands its packet on itself): the
            // thread sleeps until then, however many read packets are
            // still held, with no timed look in between. Awake, it takes
            // every unread packet the ring holds as one run, without
            // reading their records under the lock: the put waits for the
            // lock no longer than for a few words.
            std::unique_lock<std::mutex> lock(q->bufferMutex);
            q->threadBusy = false;
            while (q->running && (!AvUnread(q) || q->inlineBusy)) {
                q->threadWaiting = true;
                q->cond.wait(lock);
            }
            q->threadWaiting = false;
            if (!q->running) break;
            av_ring_read_run(&q->ring, &at, &end, &lapEnd);
            q->threadBusy = true;
        }
        AvHandRun(q, at, end, lapEnd, true);
    }
}

void AvDestroy(AvPacketQueue* q) {
    av_list_destroy(q->consumers);
    av_ring_close(&q->ring);
    delete q;
}

}  // namespace

int av_packet_start(AvPacketQueue** out, uint32_t size) {
    if (!out) return -1;
    *out = nullptr;
    AvPacketQueue* q = new (std::nothrow) AvPacketQueue;
    if (!q) return -1;
    q->consumers = av_list_create();
    if (!q->consumers || !av_ring_open(&q->ring, size)) {
        SDK_LOG(8, "no memory for a packet queue of %u bytes\n", size);
        AvDestroy(q);
        return -1;
    }
    q->consumers->free = AvConsumerFree;
    q->consumers->match = AvConsumerMatch;
    if (cg_thread_create(&q->thread, kAvThreadStack, AvThread, q, "av_packet_process") != 0) {
        SDK_LOG(8, "av_packet_process cannot start\n");
        AvDestroy(q);
        return -1;
    }
    *out = q;
    return 0;
}

int av_packet_stop(AvPacketQueue* queue) {
    if (!queue) return -1;
    {
        std::lock_guard<std::mutex> lock(queue->bufferMutex);
        queue->running = 0;
        queue->threadWaiting = false;
    }
    queue->cond.notify_all();
    cg_thread_join(queue->thread);
    cg_thread_destroy(queue->thread);
    AvDestroy(queue);
    return 0;
}

int av_packet_attach(AvPacketQueue* queue, const AvConsumer* consumer) {
    if (!queue || !consumer) return -1;
    AvConsumer* copy = static_cast<AvConsumer*>(std::malloc(sizeof(AvConsumer)));
    if (!copy) return -1;
    *copy = *consumer;
    copy->name[sizeof copy->name - 1] = '\0';
    std::lock_guard<std::recursive_mutex> lock(queue->consumerMutex);
    if (!av_list_push_tail(queue->consumers, copy)) {
        std::free(copy);
        return -1;
    }
    return 0;
}

int av_packet_detach(AvPacketQueue* queue, const char* name) {
    if (!queue || !name) return -1;
    std::lock_guard<std::recursive_mutex> lock(queue->consumerMutex);
    AvListNode* node = av_list_search(queue->consumers, name);
    if (!node) return -1;
    av_list_delete(queue->consumers, node);
    return 0;
}

int av_packet_put(AvPacketQueue* queue, const MediaFrameHeader* frame, int pieces,
                  const AvExtraBlock* extra) {
    if (!queue) return kAvPacketNoQueue;
    if (!frame) return kAvPacketNoHeader;
    if (!frame->data) return kAvPacketNoData;
    if (frame->length == 0) return kAvPacketZeroLength;
    const MediaFramePieces* list =
        pieces ? reinterpret_cast<const MediaFramePieces*>(frame->data) : nullptr;
    const uint64_t payload = list ? AvPiecesLength(list, frame->length) : frame->length;
    if (payload == 0) return kAvPacketZeroLength;
    const uint32_t extraLength = extra && extra->data ? extra->length : 0;
    const uint64_t total = kAvSlotSize + payload + extraLength;
    const uint32_t pad = static_cast<uint32_t>((4 - total % 4) % 4);

    std::unique_lock<std::mutex> put(queue->putMutex);
    uint8_t* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(queue->bufferMutex);
        if (total + pad > queue->ring.size) return kAvPacketNoSpace;
        av_ring_collect(&queue->ring);
        slot = av_ring_reserve(&queue->ring, static_cast<uint32_t>(total + pad));
        if (!slot) return kAvPacketNoSpace;
        // The slot, with the ring's mark word clear, is written while the
        // ring is booked: the head may reach the packet before it is
        // published.
        uint8_t head[kAvSlotSize] = {};
        MediaFrameHeader* record = AvRecordOf(slot);
        MediaFrameHeader copy = *frame;
        copy.data = slot + kAvSlotSize;
        copy.length = static_cast<uint32_t>(payload) + extraLength;
        copy.paddingLength = pad;
        copy.extra = 0;  // holders
        std::memcpy(head + (reinterpret_cast<uint8_t*>(record) - slot), &copy, sizeof copy);
        std::memcpy(slot, head, kAvSlotSize);
    }
    // The booked bytes are this put's alone until it publishes them.
    uint8_t* at = slot + kAvSlotSize;
    if (extraLength) {
        std::memcpy(at, extra->data, extraLength);
        at += extraLength;
    }
    if (list) {
        uint64_t copied = 0;
        for (uint32_t i = 0; i < list->count; ++i) {
            if (!list->pieces[i] || copied + list->lengths[i] > frame->length) continue;
            std::memcpy(at, list->pieces[i], list->lengths[i]);
            at += list->lengths[i];
            copied += list->lengths[i];
        }
    } else {
        std::memcpy(at, frame->data, frame->length);
        at += frame->length;
    }
    if (pad) std::memset(at, 0, pad);
    std::unique_lock<std::mutex> lock(queue->bufferMutex);
    // Idle: nothing unread before this packet and nothing in the thread's
    // or another put's hands. With inline hand-on the put then hands this
    // packet on itself, here, and the thread is not woken for it.
    const bool idle = !AvUnread(queue) && !queue->threadBusy && !queue->inlineBusy;
    av_ring_publish(&queue->ring);
    if (queue->inlineOn && idle) {
        queue->inlineBusy = true;
        uint32_t first = 0;
        uint32_t end = 0;
        uint32_t lapEnd = kAvNoLap;
        av_ring_read_run(&queue->ring, &first, &end, &lapEnd);
        lock.unlock();
        // Other puts go on meanwhile; their packets wait for the thread.
        put.unlock();
        queue->inlineId.store(std::this_thread::get_id());
        AvHandRun(queue, first, end, lapEnd, false);
        queue->inlineId.store(std::thread::id());
        lock.lock();
        queue->inlineBusy = false;
    }
    // A thread that is awake takes this packet with the ones before it; an
    // asleep one is woken once, after the lock is left, so that it does not
    // wake only to wait for the lock.
    const bool wake = queue->threadWaiting && !queue->inlineBusy && AvUnread(queue);
    if (wake) queue->threadWaiting = false;
    lock.unlock();
    if (wake) queue->cond.notify_one();
    return 0;
}

int av_packet_set_inline(AvPacketQueue* queue, int on) {
    if (!queue) return -1;
    std::lock_guard<std::mutex> lock(queue->bufferMutex);
    queue->inlineOn = on != 0;
    return 0;
}

int av_packet_more(AvPacketQueue* queue) {
    if (!queue) return 0;
    const std::thread::id self = std::this_thread::get_id();
    if (queue->threadId.load() == self) {
        if (queue->handing.load() > 1) return 1;
    } else if (queue->inlineId.load() != self) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(queue->bufferMutex);
    return AvUnread(queue) ? 1 : 0;
}

int av_packet_ref(AvPacketQueue* queue, MediaFrameHeader* packet) {
    if (!queue || !packet) return -1;
    __atomic_fetch_add(&packet->extra, 1u, __ATOMIC_RELAXED);
    return 0;
}

int av_packet_unref(AvPacketQueue* queue, MediaFrameHeader* packet) {
    if (!queue || !packet) return -1;
    uint32_t holders = __atomic_load_n(&packet->extra, __ATOMIC_RELAXED);
    do {
        if (holders == 0) return 0;  // not held: already given back
    } while (!__atomic_compare_exchange_n(&packet->extra, &holders, holders - 1, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_RELAXED));
    if (holders == 1) av_ring_give_back(&queue->ring, AvSlotOf(packet), AvPacketSize(packet));
    return 0;
}

uint32_t av_packet_used(AvPacketQueue* queue) {
    if (!queue) return 0;
    std::lock_guard<std::mutex> lock(queue->bufferMutex);
    av_ring_collect(&queue->ring);
    return queue->ring.used;
}

uint32_t av_packet_capacity(AvPacketQueue* queue) { return queue ? queue->ring.size : 0; }

uint32_t av_packet_codec_fourcc(int codec) { return CodecTagWord(codec); }

namespace {
std::mutex g_avKeyMutex;
pthread_key_t g_avKey;
bool g_avKeyMade = false;
}  // namespace

int base_thread_key_create() {
    std::lock_guard<std::mutex> lock(g_avKeyMutex);
    if (g_avKeyMade) return 0;
    if (pthread_key_create(&g_avKey, nullptr) != 0) return -1;
    g_avKeyMade = true;
    return 0;
}

int base_thread_key_delete() {
    std::lock_guard<std::mutex> lock(g_avKeyMutex);
    if (!g_avKeyMade) return -1;
    pthread_key_delete(g_avKey);
    g_avKeyMade = false;
    return 0;
}

int base_thread_key_set(void* value) {
    std::lock_guard<std::mutex> lock(g_avKeyMutex);
    if (!g_avKeyMade) return -1;
    return pthread_setspecific(g_avKey, value) == 0 ? 0 : -1;
}

void* base_thread_key_get() {
    std::lock_guard<std::mutex> lock(g_avKeyMutex);
    return g_avKeyMade ? pthread_getspecific(g_avKey) : nullptr;
}

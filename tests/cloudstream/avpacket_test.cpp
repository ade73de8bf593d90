// The AV packet queue: argument codes, packet sizes in the ring, a full
// ring, the wrap before the head, gathered payloads, consumers by name,
// packets put while a consumer runs, a put that hands on itself (inline),
// codec tags, the generic list and the thread key; the ring against a plain
// in-order ring, a large ring resident from the start; and holders that
// give packets back in any order while a producer keeps the ring full.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloudstream/avpacket/av_list.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/avpacket/av_ring.h"
#include "cloudstream/include/brook_stream.h"
#include "tests/support/eventually.h"

namespace {

using TestSupport::Eventually;

// A queue for one test.
class QueueScope {
   public:
    explicit QueueScope(uint32_t size) { EXPECT_EQ(0, av_packet_start(&q_, size)); }
    ~QueueScope() { av_packet_stop(q_); }
    AvPacketQueue* get() const { return q_; }

   private:
    AvPacketQueue* q_ = nullptr;
};

// A consumer that keeps a reference to every packet it is given, with a
// copy of the bytes as they were delivered.
struct Keeper {
    AvPacketQueue* queue = nullptr;
    std::mutex mutex;
    std::vector<MediaFrameHeader*> packets;
    std::vector<std::string> bytes;

    static int Take(void* user, MediaFrameHeader* packet) {
        Keeper* k = static_cast<Keeper*>(user);
        av_packet_ref(k->queue, packet);
        std::lock_guard<std::mutex> lock(k->mutex);
        k->packets.push_back(packet);
        k->bytes.emplace_back(reinterpret_cast<const char*>(packet->data), packet->length);
        return 0;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.size();
    }
    MediaFrameHeader* At(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return packets.at(i);
    }
    std::string BytesAt(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.at(i);
    }
    void Attach(AvPacketQueue* q, const char* name = "0-0L") {
        queue = q;
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "%s", name);
        c.user = this;
        c.callback = Take;
        ASSERT_EQ(0, av_packet_attach(q, &c));
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (MediaFrameHeader* p : packets) av_packet_unref(queue, p);
        packets.clear();
    }
};

MediaFrameHeader Frame(const std::string& payload, uint32_t seq = 0) {
    MediaFrameHeader f{};
    f.mediaType = kMediaFrameVideo;
    f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(payload.data()));
    f.length = static_cast<uint32_t>(payload.size());
    f.packetValue = seq;
    return f;
}

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 131 + i * 7) & 0xFF);
    return s;
}

TEST(AvPacketQueue, RefusesBadFramesWithTheirCodes) {
    QueueScope q(1024);
    std::string payload(16, 'x');
    MediaFrameHeader good = Frame(payload);
    MediaFrameHeader noData = good;
    noData.data = nullptr;
    MediaFrameHeader empty = good;
    empty.length = 0;
    std::string big(1024, 'b');
    MediaFrameHeader tooBig = Frame(big);
    struct Row {
        const char* name;
        AvPacketQueue* queue;
        const MediaFrameHeader* frame;
        int want;
    };
    const Row rows[] = {
        {"null queue", nullptr, &good, kAvPacketNoQueue},
        {"null header", q.get(), nullptr, kAvPacketNoHeader},
        {"null data", q.get(), &noData, kAvPacketNoData},
        {"length 0", q.get(), &empty, kAvPacketZeroLength},
        {"larger than the ring", q.get(), &tooBig, kAvPacketNoSpace},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.want, av_packet_put(r.queue, r.frame, 0, nullptr));
    }
    EXPECT_EQ(-1, av_packet_ref(nullptr, &good));
    EXPECT_EQ(-1, av_packet_unref(nullptr, &good));
    EXPECT_EQ(-1, av_packet_stop(nullptr));
    EXPECT_EQ(-1, av_packet_attach(nullptr, nullptr));
    EXPECT_EQ(0u, av_packet_used(q.get()));
}

TEST(AvPacketQueue, PacketsTakeRecordSlotPayloadAndPadding) {
    struct Row {
        uint32_t payload;
        uint32_t extra;
        uint32_t used;
        uint32_t pad;
    };
    const Row rows[] = {
        {81, 0, 164, 3}, {400, 0, 480, 0}, {1, 0, 84, 3}, {4, 0, 84, 0}, {81, 3, 164, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("payload " + std::to_string(r.payload) + " extra " + std::to_string(r.extra));
        QueueScope q(1024);
        Keeper keep;
        keep.Attach(q.get());
        const std::string payload = Pattern(r.payload, 1);
        const std::string extra = Pattern(r.extra, 2);
        MediaFrameHeader f = Frame(payload, 7);
        f.extra = 99;  // the caller's value; the stored copy counts holders there
        AvExtraBlock block{reinterpret_cast<const uint8_t*>(extra.data()), r.extra};
        ASSERT_EQ(0, av_packet_put(q.get(), &f, 0, r.extra ? &block : nullptr));
        ASSERT_TRUE(Eventually([&] { return keep.Count() == 1; }));
        EXPECT_EQ(r.used, av_packet_used(q.get()));
        MediaFrameHeader* stored = keep.At(0);
        EXPECT_EQ(r.payload + r.extra, stored->length);
        EXPECT_EQ(r.pad, stored->paddingLength);
        EXPECT_EQ(7u, stored->packetValue);
        EXPECT_EQ(extra + payload, keep.BytesAt(0));
        // The caller's record is left as it was.
        EXPECT_EQ(99u, f.extra);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(payload.data()), f.data);
        keep.ReleaseAll();
        // The queue's thread gives back its own hold once it has handed the
        // packet out, which may come after the holder has seen it.
        EXPECT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }));
    }
}

TEST(AvPacketQueue, FullRingRefusesUntilTheOldestGoesAndThenWrapsBeforeTheHead) {
    QueueScope q(1024);
    Keeper keep;
    keep.Attach(q.get());
    const std::string a = Pattern(400, 1), b = Pattern(400, 2), c = Pattern(400, 3);
    MediaFrameHeader fa = Frame(a, 1), fb = Frame(b, 2), fc = Frame(c, 3);
    ASSERT_EQ(0, av_packet_put(q.get(), &fa, 0, nullptr));
    ASSERT_EQ(0, av_packet_put(q.get(), &fb, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return keep.Count() == 2; }));
    EXPECT_EQ(960u, av_packet_used(q.get()));
    EXPECT_EQ(kAvPacketNoSpace, av_packet_put(q.get(), &fc, 0, nullptr));

    // The oldest given back: 64 bytes behind the tail are too few, the
    // first 480 before the head are enough.
    MediaFrameHeader* first = keep.At(0);
    uint8_t* ringStart = first->data - kAvSlotSize;
    av_packet_unref(q.get(), first);
    EXPECT_EQ(480u, av_packet_used(q.get()));
    ASSERT_EQ(0, av_packet_put(q.get(), &fc, 0, nullptr));
    // The reader finishes the old lap before it takes the wrapped packet.
    ASSERT_TRUE(Eventually([&] { return keep.Count() == 3; }));
    MediaFrameHeader* third = keep.At(2);
    EXPECT_EQ(ringStart, third->data - kAvSlotSize);
    EXPECT_EQ(3u, third->packetValue);
    EXPECT_EQ(c, keep.BytesAt(2));
    EXPECT_EQ(b, std::string(reinterpret_cast<char*>(keep.At(1)->data), 400));
    EXPECT_EQ(960u, av_packet_used(q.get()));

    av_packet_unref(q.get(), keep.At(1));
    av_packet_unref(q.get(), third);
    // The queue thread's own hold may go just after.
    EXPECT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }));
}

TEST(AvPacketQueue, GatheredPiecesThatDoNotFitAreSkipped) {
    struct Row {
        uint32_t length;
        std::vector<std::string> pieces;
        int result;
        std::string stored;
    };
    const std::vector<Row> rows = {
        {10, {"abcd", "efghijkl", "xyz"}, 0, "abcdxyz"},
        {12, {"abcd", "efghijkl"}, 0, "abcdefghijkl"},
        {100, {"12345", "6789"}, 0, "123456789"},
        {3, {"abcd"}, kAvPacketZeroLength, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " -> " + r.stored);
        QueueScope q(1024);
        Keeper keep;
        keep.Attach(q.get());
        std::vector<const uint8_t*> pointers;
        std::vector<uint32_t> lengths;
        for (const std::string& p : r.pieces) {
            pointers.push_back(reinterpret_cast<const uint8_t*>(p.data()));
            lengths.push_back(static_cast<uint32_t>(p.size()));
        }
        MediaFramePieces list{pointers.data(), lengths.data(), static_cast<uint32_t>(r.pieces.size())};
        MediaFrameHeader f{};
        f.data = reinterpret_cast<uint8_t*>(&list);
        f.length = r.length;
        ASSERT_EQ(r.result, av_packet_put(q.get(), &f, 1, nullptr));
        if (r.result != 0) continue;
        ASSERT_TRUE(Eventually([&] { return keep.Count() == 1; }));
        EXPECT_EQ(r.stored, keep.BytesAt(0));
        keep.ReleaseAll();
        // The queue's thread gives back its own hold once it has handed the
        // packet out, which may come after the holder has seen it.
        EXPECT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }));
    }
}

TEST(AvPacketQueue, ConsumersAreDetachedByNamePrefix) {
    QueueScope q(4096);
    Keeper session00, session10;
    session00.Attach(q.get(), "0-0L");
    session10.Attach(q.get(), "1-0L");
    AvConsumer silent{};
    std::snprintf(silent.name, sizeof silent.name, "quiet");
    ASSERT_EQ(0, av_packet_attach(q.get(), &silent));  // no callback: skipped

    const std::string payload = Pattern(32, 5);
    MediaFrameHeader f = Frame(payload);
    ASSERT_EQ(0, av_packet_put(q.get(), &f, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return session00.Count() == 1 && session10.Count() == 1; }));

    EXPECT_EQ(0, av_packet_detach(q.get(), "0-0"));
    EXPECT_EQ(-1, av_packet_detach(q.get(), "0-0"));
    EXPECT_EQ(-1, av_packet_detach(q.get(), nullptr));
    ASSERT_EQ(0, av_packet_put(q.get(), &f, 0, nullptr));
    ASSERT_TRUE(Eventually([&] { return session10.Count() == 2; }));
    EXPECT_EQ(1u, session00.Count());
    session00.ReleaseAll();
    session10.ReleaseAll();
    // The queue thread's own hold may go just after.
    EXPECT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }));
}

TEST(AvPacketQueue, APacketNoConsumerKeepsIsGivenBackAtOnce) {
    QueueScope q(1024);
    const std::string payload = Pattern(600, 9);
    MediaFrameHeader f = Frame(payload);
    for (int i = 0; i < 20; ++i) {
        // Each fits only once the one before is gone.
        ASSERT_TRUE(Eventually([&] { return av_packet_put(q.get(), &f, 0, nullptr) == 0; })) << i;
    }
    EXPECT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }));
}

// A consumer that holds the queue's thread in its callback until opened:
// the first packet only, or every packet. It keeps each packet's sequence
// number, the thread it came on and whether more were said to follow.
struct ConsumerGate {
    AvPacketQueue* queue = nullptr;
    bool holdEvery = true;
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::vector<uint32_t> seqs;
    std::vector<std::thread::id> threads;
    std::vector<int> more;

    void Attach(AvPacketQueue* q) {
        queue = q;
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "0-0L");
        c.user = this;
        c.callback = [](void* user, MediaFrameHeader* packet) {
            ConsumerGate* g = static_cast<ConsumerGate*>(user);
            std::unique_lock<std::mutex> lock(g->mutex);
            if (g->holdEvery || packet->packetValue == 1) {
                g->entered = true;
                g->cv.notify_all();
                g->cv.wait(lock, [g] { return g->open; });
            }
            g->seqs.push_back(packet->packetValue);
            g->threads.push_back(std::this_thread::get_id());
            g->more.push_back(av_packet_more(g->queue));
            return 0;
        };
        ASSERT_EQ(0, av_packet_attach(q, &c));
    }
    void WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    bool WaitFor(size_t count) {
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seqs.size() == count;
        });
    }
};

// A consumer held inside its first callback while more packets are put:
// every packet still comes, in order, each telling whether more follow it.
TEST(AvPacketQueue, PacketsPutWhileAConsumerRunsFollowInOrderAndTellWhetherMoreCome) {
    QueueScope q(8192);
    ConsumerGate gate;
    gate.Attach(q.get());

    const std::string payload = Pattern(100, 3);
    MediaFrameHeader first = Frame(payload, 1);
    ASSERT_EQ(0, av_packet_put(q.get(), &first, 0, nullptr));
    gate.WaitEntered();
    for (uint32_t seq = 2; seq <= 4; ++seq) {
        MediaFrameHeader f = Frame(payload, seq);
        ASSERT_EQ(0, av_packet_put(q.get(), &f, 0, nullptr));
    }
    // Only the queue's own thread is told: another thread's look answers 0.
    EXPECT_EQ(0, av_packet_more(q.get()));
    gate.Open();
    ASSERT_TRUE(gate.WaitFor(4));
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), gate.seqs);
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), gate.more);
    EXPECT_EQ(0, av_packet_more(nullptr));
}

// Inline hand-on: a put that finds the queue idle hands its packet on in
// its own thread before it returns. Packets put by another thread while it
// does wait for it, and then follow in order from the queue's thread; the
// putting thread is told they come.
TEST(AvPacketQueue, AnIdleQueuesPutHandsOnItselfAndPacketsPutMeanwhileFollowFromTheThread) {
    QueueScope q(8192);
    ConsumerGate gate;
    gate.holdEvery = false;
    gate.Attach(q.get());
    ASSERT_EQ(0, av_packet_set_inline(q.get(), 1));
    EXPECT_EQ(-1, av_packet_set_inline(nullptr, 1));

    const std::string payload = Pattern(100, 5);
    std::thread::id putter;
    std::thread first([&] {
        putter = std::this_thread::get_id();
        MediaFrameHeader f = Frame(payload, 1);
        EXPECT_EQ(0, av_packet_put(q.get(), &f, 0, nullptr));
        // Handed on before the put returned (the thread may have begun on
        // the others since).
        std::lock_guard<std::mutex> lock(gate.mutex);
        ASSERT_FALSE(gate.seqs.empty());
        EXPECT_EQ(1u, gate.seqs[0]);
    });
    gate.WaitEntered();
    // These return at once: the first put's hand-on holds only its own.
    for (uint32_t seq = 2; seq <= 4; ++seq) {
        MediaFrameHeader f = Frame(payload, seq);
        ASSERT_EQ(0, av_packet_put(q.get(), &f, 0, nullptr));
    }
    gate.Open();
    first.join();
    ASSERT_TRUE(gate.WaitFor(4));
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), gate.seqs);
    EXPECT_EQ(putter, gate.threads[0]);
    for (size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(putter, gate.threads[i]);
        EXPECT_NE(std::this_thread::get_id(), gate.threads[i]);
        EXPECT_EQ(gate.threads[1], gate.threads[i]);
    }
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), gate.more);
}

TEST(AvPacketQueue, CodecTags) {
    struct Row {
        int codec;
        const char* text;  // null: no tag
    };
    const Row rows[] = {{1, "264 "}, {4, "aac "}, {5, "726 "}, {6, "711a"}, {7, "711u"},
                        {8, "hevc"}, {2, nullptr}, {3, nullptr}, {0, nullptr}, {99, nullptr}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.codec);
        uint32_t want = 0;
        if (r.text) {
            for (int i = 0; i < 4; ++i) want = want << 8 | static_cast<uint8_t>(r.text[i]);
        }
        EXPECT_EQ(want, av_packet_codec_fourcc(r.codec));
    }
}

TEST(AvPacketQueue, ThreadKeyHoldsOneValuePerThread) {
    EXPECT_EQ(-1, base_thread_key_set(this));
    ASSERT_EQ(0, base_thread_key_create());
    int mine = 1, theirs = 2;
    ASSERT_EQ(0, base_thread_key_set(&mine));
    void* seen = this;
    std::thread other([&] {
        void* before = base_thread_key_get();
        base_thread_key_set(&theirs);
        seen = before == nullptr ? base_thread_key_get() : nullptr;
    });
    other.join();
    EXPECT_EQ(&theirs, seen);
    EXPECT_EQ(&mine, base_thread_key_get());
    EXPECT_EQ(0, base_thread_key_delete());
    EXPECT_EQ(nullptr, base_thread_key_get());
}

// --- the generic list -------------------------------------------------------

std::vector<long> Values(AvList* list, int direction = kAvListFromHead) {
    std::vector<long> out;
    AvListIter it;
    av_list_rewind(list, &it, direction);
    while (AvListNode* n = av_list_next(&it)) out.push_back(reinterpret_cast<long>(n->value));
    return out;
}

void* V(long v) { return reinterpret_cast<void*>(v); }

TEST(AvList, IndexRotateInsertAndSearch) {
    AvList* list = av_list_create();
    ASSERT_NE(nullptr, list);
    av_list_push_tail(list, V(1));
    EXPECT_EQ(V(1), av_list_index(list, -1)->value);
    av_list_rotate(list);  // one node: nothing changes
    EXPECT_EQ(std::vector<long>({1}), Values(list));

    av_list_push_tail(list, V(2));
    av_list_push_tail(list, V(3));
    av_list_push_head(list, V(0));
    EXPECT_EQ(V(3), av_list_index(list, -1)->value);
    EXPECT_EQ(V(2), av_list_index(list, -2)->value);
    EXPECT_EQ(V(0), av_list_index(list, 0)->value);
    EXPECT_EQ(nullptr, av_list_index(list, 4));
    EXPECT_EQ(nullptr, av_list_index(list, -5));

    av_list_rotate(list);
    EXPECT_EQ(std::vector<long>({3, 0, 1, 2}), Values(list));
    EXPECT_EQ(std::vector<long>({2, 1, 0, 3}), Values(list, kAvListFromTail));

    AvListNode* one = av_list_search(list, V(1));
    ASSERT_NE(nullptr, one);
    av_list_insert(list, one, V(7), 0);
    av_list_insert(list, av_list_index(list, -1), V(8), 1);
    EXPECT_EQ(std::vector<long>({3, 0, 7, 1, 2, 8}), Values(list));
    av_list_delete(list, av_list_index(list, 0));
    av_list_delete(list, av_list_index(list, -1));
    EXPECT_EQ(std::vector<long>({0, 7, 1, 2}), Values(list));
    EXPECT_EQ(std::vector<long>({2, 1, 7, 0}), Values(list, kAvListFromTail));
    EXPECT_EQ(4u, list->count);
    av_list_destroy(list);
}

TEST(AvList, DuplicateCopiesValuesAndAFailedCopyLeavesNothing) {
    AvList* list = av_list_create();
    list->dup = [](void* v) -> void* {
        if (std::strcmp(static_cast<char*>(v), "bad") == 0) return nullptr;
        return strdup(static_cast<char*>(v));
    };
    list->free = std::free;
    list->match = [](void* v, const void* key) {
        return std::strcmp(static_cast<char*>(v), static_cast<const char*>(key)) == 0 ? 1 : 0;
    };
    av_list_push_tail(list, strdup("a"));
    av_list_push_tail(list, strdup("b"));
    AvList* copy = av_list_dup(list);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(2u, copy->count);
    EXPECT_NE(list->head->value, copy->head->value);  // copied, not shared
    ASSERT_NE(nullptr, av_list_search(copy, "b"));
    EXPECT_EQ(nullptr, av_list_search(copy, "c"));
    av_list_destroy(copy);

    av_list_push_tail(list, strdup("bad"));
    EXPECT_EQ(nullptr, av_list_dup(list));  // LeakSanitizer sees what it left
    av_list_destroy(list);
}

// --- the ring against the plain in-order ring --------------------------------

// The plain ring the queue had: frees from the head in put order only.
// Behind a wrap its tail stays short of the head.
struct PlainRing {
    uint32_t head = 0, read = 0, tail = 0, used = 0, size;
    bool empty = true;
    explicit PlainRing(uint32_t s) : size(s) {}
    long Malloc(uint32_t n) {
        if (size - used < n) return -1;
        if (tail < head) return head - tail > n ? static_cast<long>(tail) : -1;
        if (tail == head && used != 0) return -1;
        if (size - tail >= n) return tail;
        if (head >= n) return 0;
        return -1;
    }
    void Write(uint32_t at, uint32_t n) {
        tail = at + n;
        used += n;
        empty = false;
    }
    long Read() {
        if (empty) return -1;
        if (head >= tail && used - tail == read - head) read = 0;
        return read;
    }
    void ReadDone(uint32_t n) {
        read += n;
        if (read == tail) empty = true;
    }
    void Free(uint32_t n) {
        if (n == 0 || n > used) return;
        if (head < tail || used - tail >= n) {
            head += n;
        } else {
            head = n;
            if (read > tail && used == tail) read = 0;
        }
        used -= n;
        if (used == 0) head = read = tail = 0;
    }
};

TEST(AvRing, InOrderReleaseBehavesAsThePlainRing) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const uint32_t size = 2048 + 4 * (seed % 3) * 100;
        AvRing ring;
        ASSERT_TRUE(av_ring_open(&ring, size));
        PlainRing plain(size);
        std::vector<uint8_t> zeros(size, 0);
        std::deque<std::pair<uint32_t, uint32_t>> written;  // offset, size
        size_t readCount = 0;
        int wraps = 0;
        for (int step = 0; step < 4000; ++step) {
            const int op = static_cast<int>(rng() % 3);
            if (op == 0) {
                const uint32_t n = kAvSlotSize + 4 * (rng() % 200);
                const long want = plain.Malloc(n);
                uint8_t* got = av_ring_malloc(&ring, n);
                ASSERT_EQ(want, got ? got - ring.data : -1) << "step " << step;
                if (!got) continue;
                if (want == 0 && plain.tail != 0) ++wraps;
                plain.Write(static_cast<uint32_t>(want), n);
                ASSERT_EQ(0, av_ring_write(&ring, got, zeros.data(), n));
                written.emplace_back(static_cast<uint32_t>(want), n);
            } else if (op == 1) {
                const long want = plain.Read();
                uint8_t* got = nullptr;
                ASSERT_EQ(want < 0 ? -1 : 0, av_ring_read(&ring, &got)) << "step " << step;
                if (want < 0) continue;
                ASSERT_EQ(want, got - ring.data) << "step " << step;
                ASSERT_LT(readCount, written.size());
                const uint32_t n = written[readCount].second;
                plain.ReadDone(n);
                av_ring_read_done(&ring, n);
                ++readCount;
            } else if (readCount > 0) {
                const auto oldest = written.front();
                plain.Free(oldest.second);
                av_ring_free(&ring, ring.data + oldest.first, oldest.second);
                written.pop_front();
                --readCount;
            }
            ASSERT_EQ(plain.used, ring.used) << "step " << step;
            ASSERT_EQ(plain.head, ring.head) << "step " << step;
            ASSERT_EQ(plain.tail, ring.tail) << "step " << step;
        }
        EXPECT_GT(wraps, 50);
        av_ring_close(&ring);
    }
}

// A packet of the random ring tests: where it lies, its length, the byte
// it was filled with and whether the reader has taken it.
struct Held {
    uint32_t at, n;
    uint8_t fill;
    bool read;
};

// How a holder gives a packet back: at once, or only marking it (as the
// queue's holders do, without its lock) for the next collect to take.
enum class RingGiveBack { kFree, kMarkOnly };

// Gives back one of the packets already read, at random, after checking
// that its bytes are still its own.
void RingGiveBackARead(AvRing& ring, std::vector<Held>& held, std::mt19937& rng, int step,
                       RingGiveBack how = RingGiveBack::kFree) {
    std::vector<size_t> done;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].read) done.push_back(i);
    }
    if (done.empty()) return;
    const Held h = held[done[rng() % done.size()]];
    for (uint32_t k = 0; k < kAvSlotMarkOffset; ++k) ASSERT_EQ(h.fill, ring.data[h.at + k]) << "step " << step;
    held.erase(std::find_if(held.begin(), held.end(), [&](const Held& x) { return x.at == h.at; }));
    if (how == RingGiveBack::kFree) {
        av_ring_free(&ring, ring.data + h.at, h.n);
        return;
    }
    const uint32_t used = ring.used;
    av_ring_give_back(&ring, ring.data + h.at, h.n);
    ASSERT_EQ(used, ring.used) << "step " << step << ": a mark alone moves nothing";
}

// Packets put, read and given back in random order: the reader is handed
// each packet once, in put order, and a packet's bytes stay its own until
// it is given back. (A tail that filled the new lap up to the old lap's
// end once sent the reader back over packets already read and freed.)
// Given back only as marks, the bytes return at the collect in front of
// each write, and once every packet is back the ring is empty.
TEST(AvRing, RandomHoldersNeverSeeTheirBytesReusedNorAPacketTwice) {
    for (RingGiveBack how : {RingGiveBack::kFree, RingGiveBack::kMarkOnly})
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (how == RingGiveBack::kFree ? ", freed" : ", marked"));
        std::mt19937 rng(seed);
        AvRing ring;
        ASSERT_TRUE(av_ring_open(&ring, 4 * (100 + rng() % 400)));
        std::vector<Held> held;  // in put order
        uint8_t fill = 1;
        for (int step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(rng() % 3);
            if (op == 0) {
                const uint32_t n = 4 * (20 + rng() % 60);
                if (how == RingGiveBack::kMarkOnly) av_ring_collect(&ring);
                uint8_t* got = av_ring_malloc(&ring, n);
                if (!got) continue;
                const uint32_t at = static_cast<uint32_t>(got - ring.data);
                for (const Held& h : held) ASSERT_TRUE(at + n <= h.at || h.at + h.n <= at) << "step " << step;
                std::vector<uint8_t> bytes(n, fill);
                std::memset(bytes.data() + kAvSlotMarkOffset, 0, 4);
                ASSERT_EQ(0, av_ring_write(&ring, got, bytes.data(), n));
                held.push_back({at, n, fill, false});
                fill = static_cast<uint8_t>(fill % 250 + 1);
            } else if (op == 1) {
                auto next = std::find_if(held.begin(), held.end(), [](const Held& h) { return !h.read; });
                uint8_t* got = nullptr;
                ASSERT_EQ(next == held.end() ? -1 : 0, av_ring_read(&ring, &got)) << "step " << step;
                if (next == held.end()) continue;
                ASSERT_EQ(next->at, static_cast<uint32_t>(got - ring.data)) << "step " << step;
                next->read = true;
                av_ring_read_done(&ring, next->n);
            } else {
                ASSERT_NO_FATAL_FAILURE(RingGiveBackARead(ring, held, rng, step, how));
            }
        }
        for (Held& h : held) {
            if (h.read) continue;
            uint8_t* got = nullptr;
            ASSERT_EQ(0, av_ring_read(&ring, &got));
            ASSERT_EQ(h.at, static_cast<uint32_t>(got - ring.data));
            av_ring_read_done(&ring, h.n);
            h.read = true;
        }
        while (!held.empty()) ASSERT_NO_FATAL_FAILURE(RingGiveBackARead(ring, held, rng, -1, how));
        av_ring_collect(&ring);
        EXPECT_EQ(0u, ring.used);
        av_ring_close(&ring);
    }
}

// A put books its bytes and fills them later: while booked they are no
// other packet's, the reader stops in front of them (across a lap's end
// too), and once published they are read in put order like any packet,
// one at a time or every published one in one run.
TEST(AvRing, AReservedPacketIsReadOnlyOncePublished) {
    int wrappedReservations = 0;
    int runsAcrossALap = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        AvRing ring;
        ASSERT_TRUE(av_ring_open(&ring, 4 * (100 + rng() % 400)));
        std::vector<Held> held;  // in put order; the last one may be booked
        bool booked = false;
        uint8_t fill = 1;
        for (int step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(rng() % 4);
            if (op == 0 && !booked) {
                const uint32_t n = 4 * (20 + rng() % 60);
                const uint32_t tailBefore = ring.tail;
                uint8_t* got = av_ring_reserve(&ring, n);
                if (!got) continue;
                const uint32_t at = static_cast<uint32_t>(got - ring.data);
                if (at == 0 && tailBefore != 0) ++wrappedReservations;
                for (const Held& h : held) ASSERT_TRUE(at + n <= h.at || h.at + h.n <= at) << "step " << step;
                ASSERT_EQ(nullptr, av_ring_reserve(&ring, 4 * 20)) << "one booking at a time";
                std::memset(got, fill, n);
                std::memset(got + kAvSlotMarkOffset, 0, 4);
                held.push_back({at, n, fill, false});
                fill = static_cast<uint8_t>(fill % 250 + 1);
                booked = true;
            } else if (op == 1 && rng() % 2 == 0) {
                auto next = std::find_if(held.begin(), held.end(), [](const Held& h) { return !h.read; });
                const bool readable = next != held.end() && !(booked && next + 1 == held.end());
                uint8_t* got = nullptr;
                ASSERT_EQ(readable ? 0 : -1, av_ring_read(&ring, &got)) << "step " << step;
                if (!readable) continue;
                ASSERT_EQ(next->at, static_cast<uint32_t>(got - ring.data)) << "step " << step;
                next->read = true;
                av_ring_read_done(&ring, next->n);
            } else if (op == 1) {
                // Every published packet at once: walked by their lengths
                // (kept here in the mark words' stead) from the run's first,
                // they are the unread ones in put order.
                std::vector<Held*> unread;
                for (Held& h : held) {
                    if (!h.read && !(booked && &h == &held.back())) unread.push_back(&h);
                }
                uint32_t at = 0, end = 0, lapEnd = kAvNoLap;
                ASSERT_EQ(unread.empty() ? -1 : 0, av_ring_read_run(&ring, &at, &end, &lapEnd)) << "step " << step;
                if (unread.empty()) continue;
                uint32_t stop = lapEnd != kAvNoLap ? lapEnd : end;
                for (Held* h : unread) {
                    if (at == stop && stop != end) at = 0, stop = end;
                    ASSERT_EQ(h->at, at) << "step " << step;
                    at += h->n;
                    h->read = true;
                }
                if (at == stop && stop != end) at = 0, stop = end;
                ASSERT_EQ(end, at) << "step " << step << ": the run ends behind its last packet";
                uint8_t* got = nullptr;
                ASSERT_EQ(-1, av_ring_read(&ring, &got)) << "step " << step;
                if (lapEnd != kAvNoLap) ++runsAcrossALap;
            } else if (op == 2) {
                ASSERT_NO_FATAL_FAILURE(RingGiveBackARead(ring, held, rng, step));
            } else if (op == 3 && booked) {
                av_ring_publish(&ring);
                booked = false;
            }
        }
        av_ring_close(&ring);
    }
    EXPECT_GT(wrappedReservations, 100);
    EXPECT_GT(runsAcrossALap, 20);
}

TEST(AvRing, ANewerPacketGivenBackFirstLeavesTheOlderIntact) {
    AvRing ring;
    ASSERT_TRUE(av_ring_open(&ring, 1024));
    std::vector<uint8_t> a(240, 0xAA), b(240, 0xBB), c(240, 0xCC);
    for (auto* v : {&a, &b, &c}) std::memset(v->data() + kAvSlotMarkOffset, 0, 4);
    uint8_t* pa = av_ring_malloc(&ring, 240);
    av_ring_write(&ring, pa, a.data(), 240);
    uint8_t* pb = av_ring_malloc(&ring, 240);
    av_ring_write(&ring, pb, b.data(), 240);
    uint8_t* pc = av_ring_malloc(&ring, 240);
    av_ring_write(&ring, pc, c.data(), 240);
    for (int i = 0; i < 3; ++i) {
        uint8_t* p = nullptr;
        ASSERT_EQ(0, av_ring_read(&ring, &p));
        av_ring_read_done(&ring, 240);
    }
    av_ring_free(&ring, pc, 240);
    av_ring_free(&ring, pb, 240);
    EXPECT_EQ(720u, ring.used);  // nothing before the held packet moves
    EXPECT_EQ(0u, ring.head);
    // What is free is only the 304 bytes behind the tail.
    EXPECT_EQ(nullptr, av_ring_malloc(&ring, 320));
    uint8_t* pd = av_ring_malloc(&ring, 304);
    ASSERT_EQ(ring.data + 720, pd);
    std::vector<uint8_t> d(304, 0xDD);
    std::memset(d.data() + kAvSlotMarkOffset, 0, 4);
    av_ring_write(&ring, pd, d.data(), 304);
    EXPECT_EQ(0xAA, pa[0]);
    EXPECT_EQ(0xAA, pa[239]);
    av_ring_free(&ring, pa, 240);
    EXPECT_EQ(304u, ring.used);  // a, b and c together
    EXPECT_EQ(720u, ring.head);
    av_ring_free(&ring, pd, 304);
    EXPECT_EQ(0u, ring.used);
    EXPECT_EQ(0u, ring.head);
    EXPECT_EQ(0u, ring.tail);
    av_ring_close(&ring);
}

// A ring far larger than the allocator's small blocks (it gets pages of
// its own, never touched) is resident and zero from the start: the host's
// first lap takes no page faults. It starts on a large-page boundary, so
// that large pages can back all of it.
TEST(AvRing, ALargeRingIsResidentAndZeroBeforeTheFirstWrite) {
    const uint32_t size = 4u << 20;
    AvRing ring;
    ASSERT_TRUE(av_ring_open(&ring, size));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(ring.data) % kAvRingLargePage);
    const long page = ::sysconf(_SC_PAGESIZE);
    const uintptr_t first = reinterpret_cast<uintptr_t>(ring.data) & ~static_cast<uintptr_t>(page - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(ring.data) + size;
    std::vector<unsigned char> resident((end - first + page - 1) / page);
    ASSERT_EQ(0, ::mincore(reinterpret_cast<void*>(first), end - first, resident.data()));
    const size_t absent = static_cast<size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char v) { return (v & 1) == 0; }));
    EXPECT_EQ(0u, absent) << "of " << resident.size() << " pages";
    EXPECT_TRUE(std::all_of(ring.data, ring.data + size, [](uint8_t b) { return b == 0; }));
    av_ring_close(&ring);
}

// --- holders that give packets back in any order -----------------------------

constexpr int kReleaseHolders = 4;
constexpr int kReleaseFrames = 3000;
constexpr int kReleaseRounds = 6;  // quiet points at which every holder lets go

uint8_t ReleaseByte(uint32_t seq, size_t i) { return static_cast<uint8_t>(seq * 97 + i * 13); }
uint32_t ReleaseLength(uint32_t seq) { return 1 + (seq * 7919u) % 1800u; }

// A thread that keeps packets handed to it and gives them back at random,
// each one checked just before.
class Holder {
   public:
    Holder(AvPacketQueue* q, uint32_t seed) : q_(q), rng_(seed), thread_([this] { Run(); }) {}
    ~Holder() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Give(MediaFrameHeader* p) {
        {
            std::lock_guard<std::mutex> lock(m_);
            inbox_.push_back(p);
        }
        cv_.notify_all();
    }
    void LetGoOfAll() {
        std::lock_guard<std::mutex> lock(m_);
        letGo_ = true;
        cv_.notify_all();
    }
    size_t Holding() {
        std::lock_guard<std::mutex> lock(m_);
        return held_.size() + inbox_.size();
    }
    static std::atomic<int> held;
    static std::atomic<int> corrupt;

   private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait_for(lock, std::chrono::milliseconds(1));
            for (MediaFrameHeader* p : inbox_) held_.push_back(p);
            inbox_.clear();
            const bool all = letGo_ || stop_;
            const size_t keep = all ? 0 : rng_() % 8;
            while (held_.size() > keep) {
                const size_t i = rng_() % held_.size();
                Release(held_[i]);
                held_.erase(held_.begin() + static_cast<long>(i));
            }
            if (all) letGo_ = false;
            if (stop_) return;
        }
    }
    void Release(MediaFrameHeader* p) {
        const uint32_t seq = p->packetValue;
        bool ok = p->length == ReleaseLength(seq);
        for (size_t i = 0; ok && i < p->length; ++i) ok = p->data[i] == ReleaseByte(seq, i);
        if (!ok) ++corrupt;
        av_packet_unref(q_, p);
        --held;
    }

    AvPacketQueue* q_;
    std::mt19937 rng_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<MediaFrameHeader*> inbox_, held_;
    bool letGo_ = false, stop_ = false;
    std::thread thread_;
};
std::atomic<int> Holder::held{0};
std::atomic<int> Holder::corrupt{0};

struct Dispatcher {
    AvPacketQueue* q;
    std::vector<Holder*> holders;
    std::atomic<int> delivered{0};
    std::mt19937 rng{77};
    static int Take(void* user, MediaFrameHeader* p) {
        Dispatcher* d = static_cast<Dispatcher*>(user);
        av_packet_ref(d->q, p);
        ++Holder::held;
        d->holders[d->rng() % d->holders.size()]->Give(p);
        ++d->delivered;
        return 0;
    }
};

TEST(AvPacketRelease, HoldersGiveBackInAnyOrderAndEveryPayloadStaysIntact) {
    QueueScope q(16384);
    Dispatcher d;
    d.q = q.get();
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < kReleaseHolders; ++i) {
        holders.emplace_back(new Holder(q.get(), 1000 + static_cast<uint32_t>(i)));
        d.holders.push_back(holders.back().get());
    }
    AvConsumer c{};
    std::snprintf(c.name, sizeof c.name, "0-0L");
    c.user = &d;
    c.callback = Dispatcher::Take;
    ASSERT_EQ(0, av_packet_attach(q.get(), &c));

    std::vector<uint8_t> payload(2048);
    int refused = 0;
    int put = 0;
    for (int round = 0; round < kReleaseRounds; ++round) {
        for (int n = 0; n < kReleaseFrames / kReleaseRounds; ++n) {
            const uint32_t seq = static_cast<uint32_t>(put);
            const uint32_t length = ReleaseLength(seq);
            for (uint32_t i = 0; i < length; ++i) payload[i] = ReleaseByte(seq, i);
            MediaFrameHeader f{};
            f.data = payload.data();
            f.length = length;
            f.packetValue = seq;
            int r;
            while ((r = av_packet_put(q.get(), &f, 0, nullptr)) == kAvPacketNoSpace) {
                ++refused;
                std::this_thread::yield();
            }
            ASSERT_EQ(0, r);
            ++put;
        }
        // A quiet point: once every holder lets go, no byte stays held.
        ASSERT_TRUE(Eventually([&] { return d.delivered.load() == put; }));
        for (Holder* h : d.holders) h->LetGoOfAll();
        ASSERT_TRUE(Eventually([&] { return Holder::held.load() == 0; })) << "round " << round;
        ASSERT_TRUE(Eventually([&] { return av_packet_used(q.get()) == 0; }))
            << "round " << round << ": " << av_packet_used(q.get()) << " bytes stay held";
    }
    EXPECT_EQ(0, av_packet_detach(q.get(), "0-0"));
    holders.clear();
    EXPECT_GT(refused, 0);  // the ring was really full at times
    EXPECT_EQ(0, Holder::corrupt.load());
}

}  // namespace

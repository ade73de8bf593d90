// Blocks and packet handles: layout arithmetic, data ranges, lent payloads, reference
// counting, and the release callback running once on the last dropper.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "src/base/src/Packet.h"

namespace {

// A heap allocator that records its calls and hands out dirty memory, so a
// header that is not zero-filled shows.
struct AllocLog {
    int calls = 0;
    int total = 0;
    int payload = 0;
    int slack = 0;  // extra bytes the allocator grants
    bool fail = false;
    int releases = 0;
    void* releasedMem = nullptr;
    int releasedSize = 0;
};
AllocLog g_log;

void* LoggingAlloc(int total, int* allocated, int payload) {
    ++g_log.calls;
    g_log.total = total;
    g_log.payload = payload;
    if (g_log.fail) return nullptr;
    void* mem = std::aligned_alloc(16, static_cast<size_t>(total + g_log.slack));
    std::memset(mem, 0xAB, static_cast<size_t>(total + g_log.slack));
    *allocated = total + g_log.slack;
    return mem;
}

void LoggingRelease(void* mem, int allocated) {
    ++g_log.releases;
    g_log.releasedMem = mem;
    g_log.releasedSize = allocated;
    std::free(mem);
}

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = AllocLog(); }
};

TEST_F(PacketTest, LayoutArithmeticAndZeroedHeader) {
    g_log.slack = 64;
    Base::CPacket p = Base::CreatePacket(1, 72, LoggingAlloc, LoggingRelease);
    ASSERT_FALSE(p.Empty());
    EXPECT_EQ(g_log.total, 192);  // 96 + 80 + 16
    EXPECT_EQ(g_log.payload, 16);
    EXPECT_EQ(p.Capacity(), 192 + 64 - 176);

    auto* base = reinterpret_cast<uint8_t*>(p.Block());
    EXPECT_EQ(static_cast<uint8_t*>(p.Info()), base + 96);
    EXPECT_EQ(p.Data(), base + 176);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.Data()) % 16, 0u);
    EXPECT_EQ(p.InfoSize(), 72);  // as requested, not rounded
    EXPECT_EQ(p.Size(), 0);

    // The header is zero-filled past the private fields, whatever the
    // allocator left there.
    for (int i = 64; i < 96; ++i) EXPECT_EQ(base[i], 0) << "header byte " << i;
    int b = -1, e = -1;
    p.GetDataOffset(&b, &e);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(e, 0);
    p.GetDataOffset(nullptr, &e);  // either out pointer may be null
    p.GetDataOffset(&b, nullptr);

    p.Reset();
    EXPECT_EQ(g_log.releases, 1);
    EXPECT_EQ(g_log.releasedMem, base);
    EXPECT_EQ(g_log.releasedSize, 192 + 64);
}

TEST_F(PacketTest, SizesRoundToSixteen) {
    struct Case {
        int payload, info, total, roundedPayload;
    } cases[] = {
        {0, 0, 96, 0}, {16, 16, 128, 16}, {17, 1, 96 + 16 + 32, 32}, {1000, 72, 96 + 80 + 1008, 1008},
    };
    for (const Case& c : cases) {
        Base::CPacket p = Base::CreatePacket(c.payload, c.info, LoggingAlloc, LoggingRelease);
        ASSERT_FALSE(p.Empty());
        EXPECT_EQ(g_log.total, c.total) << c.payload << "/" << c.info;
        EXPECT_EQ(g_log.payload, c.roundedPayload) << c.payload << "/" << c.info;
        EXPECT_EQ(p.Capacity(), c.roundedPayload);
    }
}

TEST_F(PacketTest, DataRange) {
    Base::CPacket p = Base::CreatePacket(64, 72, LoggingAlloc, LoggingRelease);
    ASSERT_EQ(p.Capacity(), 64);
    struct Case {
        int begin, end, result, wantBegin, wantEnd;
    } cases[] = {
        {4, 8, 0, 4, 8},      // plain range
        {10, 5, -1, 4, 8},    // inverted: refused, unchanged
        {-1, 20, 0, 4, 20},   // negative begin keeps begin
        {6, -1, 0, 6, 20},    // negative end keeps end
        {0, 65, -1, 6, 20},   // beyond capacity
        {30, -1, -1, 6, 20},  // kept end below the new begin
        {64, 64, 0, 64, 64},  // empty range at the very end
        {0, 64, 0, 0, 64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.SetDataOffset(c.begin, c.end), c.result) << c.begin << "," << c.end;
        int b, e;
        p.GetDataOffset(&b, &e);
        EXPECT_EQ(b, c.wantBegin) << c.begin << "," << c.end;
        EXPECT_EQ(e, c.wantEnd) << c.begin << "," << c.end;
    }
    p.SetDataOffset(10, 30);
    EXPECT_EQ(p.Size(), 20);
    EXPECT_EQ(p.Data(), static_cast<uint8_t*>(p.Info()) + 80 + 10);
}

TEST_F(PacketTest, FailedOrRefusedAllocationGivesEmptyPacket) {
    g_log.fail = true;
    EXPECT_TRUE(Base::CreatePacket(100, 72, LoggingAlloc, LoggingRelease).Empty());
    EXPECT_EQ(g_log.calls, 1);

    g_log = AllocLog();
    // Sizes that cannot form a block never reach the allocator.
    EXPECT_TRUE(Base::CreatePacket(-1, 72, LoggingAlloc, LoggingRelease).Empty());
    EXPECT_TRUE(Base::CreatePacket(16, -16, LoggingAlloc, LoggingRelease).Empty());
    EXPECT_TRUE(Base::CreatePacket(0x7FFFFFF0, 72, LoggingAlloc, LoggingRelease).Empty());
    EXPECT_TRUE(Base::CreatePacket(16, 72, nullptr, LoggingRelease).Empty());
    EXPECT_EQ(g_log.calls, 0);

    // An allocator that grants less than asked gets its memory back.
    g_log.slack = -16;
    EXPECT_TRUE(Base::CreatePacket(32, 0, LoggingAlloc, LoggingRelease).Empty());
    EXPECT_EQ(g_log.releases, 1);

    Base::CPacket empty;
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.SetDataOffset(0, 0), -1);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Info(), nullptr);
    EXPECT_EQ(empty.Size(), 0);
    Base::CPacket out;
    EXPECT_FALSE(Base::CreatePacket(out, -5, 0, LoggingAlloc, LoggingRelease));
}

TEST_F(PacketTest, CopiesShareMovesTransfer) {
    Base::CPacket a = Base::CreatePacket(32, 72, LoggingAlloc, LoggingRelease);
    ASSERT_FALSE(a.Empty());
    Base::IMemoryBlock* block = a.Block();
    {
        Base::CPacket b(a);  // count 2
        Base::CPacket c;
        c = b;  // count 3
        EXPECT_EQ(c.Block(), block);
        Base::CPacket& alias = c;
        c = alias;  // self-assignment keeps the reference
        EXPECT_EQ(block->ops->addref(block), 4);
        EXPECT_EQ(block->ops->release(block), 3);
        Base::CPacket d(std::move(c));  // moves keep the count at 3
        EXPECT_TRUE(c.Empty());
        EXPECT_EQ(block->ops->addref(block), 4);
        EXPECT_EQ(block->ops->release(block), 3);
        Base::CPacket& dalias = d;
        d = std::move(dalias);
        EXPECT_EQ(d.Block(), block);
    }
    EXPECT_EQ(g_log.releases, 0);
    // Assigning over the last holder releases the old block.
    a = Base::CPacket();
    EXPECT_EQ(g_log.releases, 1);
}

TEST_F(PacketTest, ProceduralBlockWithOperationsTable) {
    Base::IMemoryBlock* blk =
        Base::Internal::FixedPoolBlock_create(LoggingAlloc, LoggingRelease, 40, 8);
    ASSERT_NE(blk, nullptr);
    const Base::IMemoryBlockOps* ops = blk->ops;
    EXPECT_EQ(ops->capacity(blk), 48);
    EXPECT_EQ(ops->info_size(blk), 8);
    EXPECT_EQ(ops->set_data_offset(blk, 2, 12), 0);
    EXPECT_EQ(ops->size(blk), 10);
    EXPECT_EQ(ops->data(blk), static_cast<uint8_t*>(ops->info(blk)) + 16 + 2);
    EXPECT_EQ(ops->addref(blk), 2);
    Base::CPacket held = Base::CPacket::Adopt(blk);  // takes one reference
    EXPECT_EQ(ops->release(blk), 1);
    EXPECT_EQ(g_log.releases, 0);
    Base::IMemoryBlock* back = held.Detach();
    EXPECT_TRUE(held.Empty());
    EXPECT_EQ(ops->release(back), 0);
    EXPECT_EQ(g_log.releases, 1);
}

// A lent payload: the owner's bytes themselves, given back once by the last
// holder and before the block's own memory goes; refused without a trace.
struct Owner {
    uint8_t bytes[40] = {};
    int returns = 0;
    int blockReleasesAtReturn = -1;
};

void OwnerGiveBack(void* owner) {
    Owner* o = static_cast<Owner*>(owner);
    ++o->returns;
    o->blockReleasesAtReturn = g_log.releases;
}

TEST_F(PacketTest, LentPayloadIsTheOwnersMemoryUntilTheLastHolderGoes) {
    Owner owner;
    std::memset(owner.bytes, 0x5A, sizeof owner.bytes);
    {
        Base::CPacket p = Base::CreateLentPacket(owner.bytes + 4, 30, OwnerGiveBack, &owner, 72, LoggingAlloc,
                                                 LoggingRelease);
        ASSERT_FALSE(p.Empty());
        EXPECT_EQ(g_log.total, 96 + 80) << "only header and info come from the allocator";
        EXPECT_EQ(p.Data(), owner.bytes + 4);
        EXPECT_EQ(p.Size(), 30);
        EXPECT_EQ(p.Capacity(), 30);
        EXPECT_EQ(p.InfoSize(), 72);
        EXPECT_EQ(p.SetDataOffset(0, 31), -1) << "no room beyond the lent bytes";
        EXPECT_EQ(p.SetDataOffset(2, 30), 0);
        EXPECT_EQ(p.Data(), owner.bytes + 6);
        Base::CPacket copy = p;
        p.Reset();
        EXPECT_EQ(owner.returns, 0) << "a copy still holds it";
        EXPECT_EQ(copy.Data()[0], 0x5A);
    }
    EXPECT_EQ(owner.returns, 1);
    EXPECT_EQ(owner.blockReleasesAtReturn, 0) << "the payload goes back before the block";
    EXPECT_EQ(g_log.releases, 1);

    struct Case {
        const char* what;
        uint8_t* data;
        int size;
        Base::PacketPayloadReturn hook;
        bool allocFails;
    } cases[] = {
        {"no data", nullptr, 8, OwnerGiveBack, false},
        {"negative size", owner.bytes, -1, OwnerGiveBack, false},
        {"no return hook", owner.bytes, 8, nullptr, false},
        {"no memory for the header", owner.bytes, 8, OwnerGiveBack, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_log = AllocLog();
        g_log.fail = c.allocFails;
        owner.returns = 0;
        EXPECT_TRUE(Base::CreateLentPacket(c.data, c.size, c.hook, &owner, 72, LoggingAlloc, LoggingRelease).Empty());
        EXPECT_EQ(owner.returns, 0);
        EXPECT_EQ(g_log.releases, 0);
    }
}

// Released from many threads, a block goes back exactly once, by the
// thread that dropped the last reference, after every other holder let go.
std::atomic<int> g_threadReleases{0};
std::atomic<int> g_threadDropped{0};
std::atomic<int> g_droppedSeenAtRelease{0};

void CountingRelease(void* mem, int) {
    g_droppedSeenAtRelease.store(g_threadDropped.load());
    g_threadReleases.fetch_add(1);
    std::free(mem);
}

std::atomic<int> g_threadReturns{0};
void CountingGiveBack(void*) {
    EXPECT_EQ(g_threadDropped.load(), 3) << "given back before every holder let go";
    g_threadReturns.fetch_add(1);
}

void* PlainAlloc(int total, int* allocated, int) {
    *allocated = total;
    return std::aligned_alloc(16, static_cast<size_t>(total));
}

TEST(PacketThreads, CopiesDroppedOnThreeThreadsReleaseOnceAfterTheLast) {
    static uint8_t lent[100];
    for (int round = 0; round < 200; ++round) {
        g_threadReleases = 0;
        g_threadReturns = 0;
        g_threadDropped = 0;
        g_droppedSeenAtRelease = -1;
        // Every other round a lent payload, whose owner is told exactly once too.
        const bool lending = round % 2 == 1;
        Base::CPacket p = lending ? Base::CreateLentPacket(lent, 100, CountingGiveBack, nullptr, 72, PlainAlloc,
                                                           CountingRelease)
                                  : Base::CreatePacket(100, 72, PlainAlloc, CountingRelease);
        ASSERT_FALSE(p.Empty());
        std::memset(p.Info(), round & 0xFF, 72);  // the producer fills it before sharing
        Base::CPacket copies[3] = {p, p, std::move(p)};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                Base::CPacket mine = std::move(copies[t]);
                while (!go.load()) {
                }
                EXPECT_EQ(static_cast<uint8_t*>(mine.Info())[71], round & 0xFF);
                g_threadDropped.fetch_add(1);
                mine.Reset();
            });
        }
        go = true;
        for (auto& th : threads) th.join();
        ASSERT_EQ(g_threadReleases.load(), 1) << "round " << round;
        ASSERT_EQ(g_threadReturns.load(), lending ? 1 : 0) << "round " << round;
        ASSERT_EQ(g_droppedSeenAtRelease.load(), 3) << "round " << round;
    }
}

}  // namespace

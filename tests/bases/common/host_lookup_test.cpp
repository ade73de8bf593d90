// Name lookup with fallback: the board's names, and the renewal asked at
// the first failure of every run of seven, from one thread and from many.
#include "bases/common/host_lookup.h"

#include <netdb.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/host_names.h"
#include "tests/support/test_board.h"

namespace {

std::atomic<int> g_renewals{0};
std::atomic<bool> g_failing{false};

int LookupTestRenew() {
    g_renewals.fetch_add(1);
    return 0;
}

int LookupTestFail(const char*, const char*, const struct addrinfo*, struct addrinfo**) {
    return EAI_NONAME;
}

void LookupTestRelease(struct addrinfo*) {}

// The board's names while g_failing is false.
int LookupTestSwitch(const char* host, const char* service, const struct addrinfo* hints,
                     struct addrinfo** found) {
    if (g_failing) return EAI_NONAME;
    return Board::ResolveHost(host, service, hints, found);
}

class HostLookup : public ::testing::Test {
protected:
    void SetUp() override {
        g_renewals = 0;
        g_failing = false;
    }
};

TEST_F(HostLookup, BoardNameResolvesAndResetsTheRun) {
    TestSupport::MakeFreshBoard();
    TestSupport::WriteBoardFile("/etc/hosts", "192.0.2.50 camera-cloud.example\n");
    CoreNet::CHostLookup lookup(LookupTestRenew);
    char out[16];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(lookup.GetIpByHostName("camera-cloud.example", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "192.0.2.50");
    char small[8];
    EXPECT_EQ(lookup.GetIpByHostName("camera-cloud.example", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "192.0.2");  // bounded and terminated
    EXPECT_EQ(g_renewals.load(), 0);
}

TEST_F(HostLookup, SevenFailuresAskForOneRenewalAtTheFirst) {
    CoreNet::CHostLookup lookup(LookupTestRenew, LookupTestFail, LookupTestRelease);
    char out[64] = "untouched";
    const int expected[] = {1, 1, 1, 1, 1, 1, 1, 2, 2};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(lookup.GetIpByHostName("nowhere.invalid", out, sizeof(out)), 0);
        EXPECT_EQ(g_renewals.load(), expected[i]);
    }
    EXPECT_STREQ(out, "untouched");
}

TEST_F(HostLookup, ASuccessStartsANewRun) {
    TestSupport::MakeFreshBoard();
    TestSupport::WriteBoardFile("/etc/hosts", "192.0.2.50 camera-cloud.example\n");
    CoreNet::CHostLookup lookup(LookupTestRenew, LookupTestSwitch, Board::FreeHostResult);
    char out[32];
    g_failing = true;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup.GetIpByHostName("camera-cloud.example", out, sizeof(out)), 0);
    EXPECT_EQ(g_renewals.load(), 1);
    g_failing = false;
    EXPECT_EQ(lookup.GetIpByHostName("camera-cloud.example", out, sizeof(out)), 1);
    g_failing = true;
    EXPECT_EQ(lookup.GetIpByHostName("camera-cloud.example", out, sizeof(out)), 0);
    EXPECT_EQ(g_renewals.load(), 2);  // the first failure of the new run
}

TEST_F(HostLookup, LookupsKeepTheirOwnRuns) {
    CoreNet::CHostLookup first(LookupTestRenew, LookupTestFail, LookupTestRelease);
    CoreNet::CHostLookup second(LookupTestRenew, LookupTestFail, LookupTestRelease);
    char out[64];
    first.GetIpByHostName("nowhere.invalid", out, sizeof(out));
    second.GetIpByHostName("nowhere.invalid", out, sizeof(out));
    EXPECT_EQ(g_renewals.load(), 2);
}

TEST_F(HostLookup, WithoutRenewalFailuresGoOn) {
    CoreNet::CHostLookup lookup(nullptr, LookupTestFail, LookupTestRelease);
    char out[64] = "";
    EXPECT_EQ(lookup.GetIpByHostName("nowhere.invalid", out, sizeof(out)), 0);
    EXPECT_EQ(lookup.GetIpByHostName("nowhere.invalid", out, sizeof(out)), 0);
}

TEST_F(HostLookup, FailuresOnManyThreadsRenewOncePerSeven) {
    CoreNet::CHostLookup lookup(LookupTestRenew, LookupTestFail, LookupTestRelease);
    constexpr int kThreads = 4;
    constexpr int kEach = 14;  // 56 failures: 8 runs of seven
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&lookup] {
            char out[64];
            for (int i = 0; i < kEach; ++i) lookup.GetIpByHostName("nowhere.invalid", out, sizeof(out));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_renewals.load(), kThreads * kEach / 7);
}

}  // namespace

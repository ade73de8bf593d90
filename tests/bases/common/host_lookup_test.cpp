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

#include "tests/support/test_board.h"

namespace {

std::atomic<int> g_renewals{0};

int LookupTestRenew() {
    g_renewals.fetch_add(1);
    return 0;
}

int LookupTestFail(const char*, const char*, const struct addrinfo*, struct addrinfo**) {
    return EAI_NONAME;
}

void LookupTestRelease(struct addrinfo*) {}

class HostLookup : public ::testing::Test {
protected:
    void SetUp() override {
        g_renewals = 0;
        CoreNet::SetRenewIpHook(LookupTestRenew);
    }
    void TearDown() override {
        CoreNet::SetResolver(nullptr, nullptr);
        CoreNet::SetRenewIpHook(nullptr);
    }
};

TEST_F(HostLookup, BoardNameResolvesAndResetsTheRun) {
    TestSupport::MakeFreshBoard();
    TestSupport::WriteBoardFile("/etc/hosts", "192.0.2.50 camera-cloud.example\n");
    char out[16];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(CoreNet::GetIpByHostName("camera-cloud.example", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "192.0.2.50");
    char small[8];
    EXPECT_EQ(CoreNet::GetIpByHostName("camera-cloud.example", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "192.0.2");  // bounded and terminated
    EXPECT_EQ(g_renewals.load(), 0);
}

TEST_F(HostLookup, SevenFailuresAskForOneRenewalAtTheFirst) {
    CoreNet::SetResolver(LookupTestFail, LookupTestRelease);
    char out[64] = "untouched";
    const int expected[] = {1, 1, 1, 1, 1, 1, 1, 2, 2};
    for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(CoreNet::GetIpByHostName("nowhere.invalid", out, sizeof(out)), 0);
        EXPECT_EQ(g_renewals.load(), expected[i]);
    }
    EXPECT_STREQ(out, "untouched");
}

TEST_F(HostLookup, WithoutHookFailuresGoOn) {
    CoreNet::SetRenewIpHook(nullptr);
    CoreNet::SetResolver(LookupTestFail, LookupTestRelease);
    char out[64] = "";
    EXPECT_EQ(CoreNet::GetIpByHostName("nowhere.invalid", out, sizeof(out)), 0);
}

TEST_F(HostLookup, FailuresOnManyThreadsRenewOncePerSeven) {
    CoreNet::SetResolver(LookupTestFail, LookupTestRelease);
    // Bring the run back to its start: a success resets it.
    TestSupport::MakeFreshBoard();
    TestSupport::WriteBoardFile("/etc/hosts", "192.0.2.50 camera-cloud.example\n");
    CoreNet::SetResolver(nullptr, nullptr);
    char first[32];
    ASSERT_EQ(CoreNet::GetIpByHostName("camera-cloud.example", first, sizeof(first)), 1);
    CoreNet::SetResolver(LookupTestFail, LookupTestRelease);
    constexpr int kThreads = 4;
    constexpr int kEach = 14;  // 56 failures: 8 runs of seven
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            char out[64];
            for (int i = 0; i < kEach; ++i) CoreNet::GetIpByHostName("nowhere.invalid", out, sizeof(out));
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(g_renewals.load(), kThreads * kEach / 7);
}

}  // namespace

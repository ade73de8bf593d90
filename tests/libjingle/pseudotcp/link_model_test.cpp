// The link model: repeatable runs, its rates of loss and duplication, exact
// delay and rate, the MTU and the bounded queue.
#include "sim/link/link_model.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using SimLink::LinkModel;
using SimLink::LinkParams;

std::vector<uint64_t> ArrivalTimes(const LinkParams& params, int packets) {
    LinkModel link(params);
    std::vector<uint64_t> times;
    const std::string payload(100, 'p');
    for (int i = 0; i < packets; ++i) {
        const uint64_t now = uint64_t(i) * 1000;
        link.Offer(now, payload.data(), payload.size());
        for (const auto& p : link.Due(now)) times.push_back(now + p.size());
    }
    while (!link.Idle()) {
        const uint64_t at = link.NextDueUs();
        for (const auto& p : link.Due(at)) times.push_back(at + p.size());
    }
    return times;
}

TEST(LinkModelTest, SeedRepeatsARun) {
    LinkParams p;
    p.delayUs = 5000;
    p.jitterUs = 3000;
    p.loss = 0.05;
    p.reorder = 0.1;
    p.reorderUs = 4000;
    p.duplicate = 0.05;
    p.seed = 42;
    const auto first = ArrivalTimes(p, 2000);
    EXPECT_EQ(first, ArrivalTimes(p, 2000));
    p.seed = 43;
    EXPECT_NE(first, ArrivalTimes(p, 2000));
}

TEST(LinkModelTest, LossAndDuplicationRatesFollowTheSettings) {
    struct Row {
        const char* name;
        double loss, duplicate, burstStart;
        uint32_t burstLength;
        double wantLoss;
    } rows[] = {
        {"1% loss", 0.01, 0.0, 0, 0, 0.01},
        {"3% loss, 2% duplicates", 0.03, 0.02, 0, 0, 0.03},
        {"bursts of 5 at 0.5%", 0.0, 0.0, 0.005, 5, 0.025},
    };
    const int packets = 100000;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LinkParams p;
        p.loss = r.loss;
        p.duplicate = r.duplicate;
        p.burstStart = r.burstStart;
        p.burstLength = r.burstLength;
        p.seed = 7;
        LinkModel link(p);
        const char byte = 'x';
        for (int i = 0; i < packets; ++i) link.Offer(uint64_t(i), &byte, 1);
        link.Due(UINT64_MAX);
        const auto& c = link.Counters();
        EXPECT_NEAR(double(c.lost) / packets, r.wantLoss, r.wantLoss * 0.1);
        if (r.duplicate > 0) EXPECT_NEAR(double(c.duplicated) / packets, r.duplicate, r.duplicate * 0.1);
        else EXPECT_EQ(c.duplicated, 0u);
        EXPECT_EQ(c.delivered, packets - c.lost + c.duplicated);
    }
}

TEST(LinkModelTest, DelayAndRateAreExact) {
    LinkParams p;
    p.delayUs = 20000;
    p.rateBitsPerSec = 8000000;  // 1 byte per microsecond
    LinkModel link(p);
    const std::string packet(1000, 'r');
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link.Offer(0, packet.data(), packet.size()), 0);
    // Each packet leaves the line 1000 us after the one before, then flies 20 ms.
    const uint64_t want[] = {21000, 22000, 23000};
    for (uint64_t at : want) {
        SCOPED_TRACE(at);
        EXPECT_EQ(link.NextDueUs(), at);
        EXPECT_TRUE(link.Due(at - 1).empty());
        EXPECT_EQ(link.Due(at).size(), 1u);
    }
    EXPECT_TRUE(link.Idle());
}

TEST(LinkModelTest, MtuAndFullQueueRefusePackets) {
    LinkParams p;
    p.mtu = 1400;
    p.rateBitsPerSec = 800000;  // 100 bytes per ms
    p.queueBytes = 3000;
    LinkModel link(p);
    const std::string big(1401, 'b'), fits(1400, 'f');
    EXPECT_EQ(link.Offer(0, big.data(), big.size()), EMSGSIZE);
    EXPECT_EQ(link.Offer(0, fits.data(), fits.size()), 0);
    EXPECT_EQ(link.Offer(0, fits.data(), fits.size()), 0);
    EXPECT_EQ(link.Offer(0, fits.data(), fits.size()), 0);  // 4200 > 3000: dropped
    EXPECT_EQ(link.Counters().tooLarge, 1u);
    EXPECT_EQ(link.Counters().queueDrops, 1u);
    // Once the first has left the line, there is room again.
    EXPECT_EQ(link.Offer(14000, fits.data(), fits.size()), 0);
    EXPECT_EQ(link.Counters().queueDrops, 1u);
    EXPECT_EQ(link.Due(UINT64_MAX).size(), 3u);
}

}  // namespace

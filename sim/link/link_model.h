// One direction of a simulated link. Packets are offered with the current
// time and come out of `due` at the time the model gives them; the caller
// owns the clock, so the same seed and the same offers repeat a run exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace SimLink {

struct LinkParams {
    uint32_t delayUs = 0;         // one-way delay
    uint32_t jitterUs = 0;        // extra delay drawn uniformly in [0, jitter]
    double loss = 0;              // chance a packet is lost alone
    double burstStart = 0;        // chance a burst of losses starts at a packet
    uint32_t burstLength = 0;     // packets lost in a row once a burst starts
    double reorder = 0;           // chance a packet is held back by reorderUs
    uint32_t reorderUs = 0;
    double duplicate = 0;         // chance a packet arrives twice
    uint64_t rateBitsPerSec = 0;  // 0: no rate limit
    size_t queueBytes = 0;        // bytes waiting for the rate limit; 0: no bound
    size_t mtu = 0;               // larger packets are refused with EMSGSIZE; 0: none
    uint64_t seed = 1;
};

struct LinkCounters {
    uint64_t offered = 0;
    uint64_t tooLarge = 0;
    uint64_t lost = 0;
    uint64_t queueDrops = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delivered = 0;
};

class LinkModel {
public:
    explicit LinkModel(const LinkParams& params);

    // 0 taken (it may still be lost), EMSGSIZE above the MTU.
    int Offer(uint64_t nowUs, const char* data, size_t size);
    // Packets due by now, in delivery order.
    std::vector<std::string> Due(uint64_t nowUs);
    // Time of the next delivery, or UINT64_MAX with nothing in flight.
    uint64_t NextDueUs() const;
    bool Idle() const { return m_flight.empty(); }

    const LinkCounters& Counters() const { return m_counters; }
    const LinkParams& Params() const { return m_params; }

private:
    struct Flight {
        uint64_t atUs;
        uint64_t order;
        std::string bytes;
        bool operator>(const Flight& o) const { return atUs != o.atUs ? atUs > o.atUs : order > o.order; }
    };
    bool Chance(double p);
    void Schedule(uint64_t atUs, std::string bytes);

    LinkParams m_params;
    std::mt19937_64 m_random;
    uint64_t m_order = 0;
    uint32_t m_burstLeft = 0;
    uint64_t m_lineFreeUs = 0;
    std::vector<std::pair<uint64_t, size_t>> m_queue;  // (departure, bytes) waiting on the rate
    std::priority_queue<Flight, std::vector<Flight>, std::greater<Flight>> m_flight;
    LinkCounters m_counters;
};

}  // namespace SimLink

#include "sim/link/link_model.h"

#include <cerrno>

#include <algorithm>
#include <limits>

namespace SimLink {

LinkModel::LinkModel(const LinkParams& params) : m_params(params), m_random(params.seed) {}

bool LinkModel::Chance(double p) {
    if (p <= 0) return false;
    if (p >= 1) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < p;
}

void LinkModel::Schedule(uint64_t atUs, std::string bytes) {
    m_flight.push(Flight{atUs, m_order++, std::move(bytes)});
}

int LinkModel::Offer(uint64_t nowUs, const char* data, size_t size) {
    ++m_counters.offered;
    if (m_params.mtu != 0 && size > m_params.mtu) {
        ++m_counters.tooLarge;
        return EMSGSIZE;
    }
    // Every draw is made for every packet, so settings do not shift the
    // sequence of the others.
    const bool alone = Chance(m_params.loss);
    const bool startBurst = Chance(m_params.burstStart);
    const bool late = Chance(m_params.reorder);
    const bool twice = Chance(m_params.duplicate);
    const uint32_t jitter =
        m_params.jitterUs ? std::uniform_int_distribution<uint32_t>(0, m_params.jitterUs)(m_random) : 0;

    uint64_t departUs = nowUs;
    if (m_params.rateBitsPerSec != 0) {
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [nowUs](const std::pair<uint64_t, size_t>& q) { return q.first <= nowUs; }),
                      m_queue.end());
        size_t waiting = 0;
        for (const auto& q : m_queue) waiting += q.second;
        if (m_params.queueBytes != 0 && waiting + size > m_params.queueBytes) {
            ++m_counters.queueDrops;
            return 0;
        }
        const uint64_t startUs = std::max(nowUs, m_lineFreeUs);
        const uint64_t serialUs = (uint64_t{size} * 8 * 1000000 + m_params.rateBitsPerSec - 1) / m_params.rateBitsPerSec;
        departUs = startUs + serialUs;
        m_lineFreeUs = departUs;
        m_queue.emplace_back(departUs, size);
    }
    if (m_burstLeft > 0) {
        --m_burstLeft;
        ++m_counters.lost;
        return 0;
    }
    if (startBurst && m_params.burstLength > 0) {
        m_burstLeft = m_params.burstLength - 1;
        ++m_counters.lost;
        return 0;
    }
    if (alone) {
        ++m_counters.lost;
        return 0;
    }
    uint64_t atUs = departUs + m_params.delayUs + jitter;
    if (late) {
        atUs += m_params.reorderUs;
        ++m_counters.reordered;
    }
    std::string bytes(data, size);
    if (twice) {
        ++m_counters.duplicated;
        Schedule(atUs, bytes);
    }
    Schedule(atUs, std::move(bytes));
    return 0;
}

std::vector<std::string> LinkModel::Due(uint64_t nowUs) {
    std::vector<std::string> out;
    while (!m_flight.empty() && m_flight.top().atUs <= nowUs) {
        out.push_back(std::move(const_cast<Flight&>(m_flight.top()).bytes));
        m_flight.pop();
        ++m_counters.delivered;
    }
    return out;
}

uint64_t LinkModel::NextDueUs() const {
    return m_flight.empty() ? std::numeric_limits<uint64_t>::max() : m_flight.top().atUs;
}

}  // namespace SimLink

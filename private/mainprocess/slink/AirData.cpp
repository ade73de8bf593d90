#include "private/mainprocess/slink/AirData.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "src/common/src/secure_zero.h"

namespace SmartLink {

namespace {

int AirTag(int symbol) { return (symbol & 0xFFF) >> 4; }
int AirValue(int symbol) { return symbol & 0xF; }

}  // namespace

uint16_t Crc16Gsm(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

bool AnalyticSequenceData(const std::vector<int>& symbols, std::string* text) {
    if (symbols.size() < 6) return false;
    for (int i = 0; i < 6; ++i) {
        if (AirTag(symbols[i]) != i + 2) return false;
    }
    int crc = AirValue(symbols[0]) + 16 * AirValue(symbols[1]) + 256 * AirValue(symbols[2]) +
              4096 * AirValue(symbols[3]);
    int length = AirValue(symbols[4]) + 16 * AirValue(symbols[5]);
    // The receiving buffer holds 31 bytes and its terminator.
    if (length > AirData::kMaxPayload) return false;
    if (symbols.size() < static_cast<size_t>(2 * length + 6)) return false;
    uint8_t bytes[AirData::kMaxPayload + 1] = {0};
    for (int k = 0; k < length; ++k) {
        bytes[k] = static_cast<uint8_t>(AirValue(symbols[6 + 2 * k]) +
                                        16 * AirValue(symbols[7 + 2 * k]));
    }
    int computed = Crc16Gsm(bytes, static_cast<size_t>(length));
    bool match = computed == crc;
    if (match) {
        // Sizes only: the bytes are the Wi-Fi password and SSID.
        SDK_LOG(3, "ccrc16(%d) = dcrc16(%d) size(%ld), len(%d)\n", computed, crc,
                static_cast<long>(symbols.size()), length);
        if (text != nullptr) text->assign(reinterpret_cast<const char*>(bytes), length);
    }
    Crypto::Core::SecureZero(bytes, sizeof bytes);
    return match;
}

AirData::AirData() = default;

AirData::~AirData() {
    if (!m_text.empty()) Crypto::Core::SecureZero(&m_text[0], m_text.size());
}

void AirData::AddLength(int length, const uint8_t* bssid) {
    if (m_done || length < 0 || length > kMaxFrameLength) return;
    if (m_lengths.count(length) != 0) return;
    if (m_lengths.size() >= kMaxLengths) {
        if (!m_fullLogged) {
            SDK_LOG(7, "length set full (%d), further lengths ignored\n",
                    static_cast<int>(kMaxLengths));
            m_fullLogged = true;
        }
        return;
    }
    if (!m_hasBssid && bssid != nullptr) {
        memcpy(m_bssid, bssid, sizeof m_bssid);
        m_hasBssid = true;
    }
    m_lengths.insert(length);
}

bool AirData::QueryIdentificationPackage() {
    size_t size = m_lengths.size();
    size_t limit = size < 26 ? (size > 4 ? size - 4 : 0) : 21;
    bool added = false;
    size_t index = 0;
    for (auto it = m_lengths.begin(); it != m_lengths.end() && index < limit; ++it, ++index) {
        int base = *it;
        bool known = false;
        for (int b : m_bases) known = known || b == base;
        if (known) continue;
        bool all = true;
        for (uint8_t offset : m_offsets) all = all && m_lengths.count(base + offset) != 0;
        if (!all) continue;
        m_bases.push_back(base);
        SDK_LOG(3, "find a magic num: %d \n", base);
        added = true;
    }
    if (added) m_preambleFound = true;
    return added;
}

bool AirData::Analyze(int base, const std::vector<int>& after) {
    m_lastCombinations = 0;
    std::vector<int> kept;
    int expected = 2;
    for (int length : after) {
        int symbol = length - base + 21;
        int tag = AirTag(symbol);
        if (tag == 0 || tag == 1) continue;
        if (tag != expected && tag != expected + 1) break;
        kept.push_back(symbol);
        if (tag == expected + 1) ++expected;
    }
    if (kept.size() < 6) {
        SDK_LOG(2, "hybrid.size(%d)\n", static_cast<int>(kept.size()));
        return false;
    }
    // Runs of equal tag: each run offers its symbols as alternatives.
    std::vector<std::vector<int>> runs;
    for (int symbol : kept) {
        if (runs.empty() || AirTag(runs.back().front()) != AirTag(symbol)) runs.emplace_back();
        runs.back().push_back(symbol);
    }
    std::vector<size_t> pick(runs.size(), 0);
    std::vector<int> sequence(runs.size());
    for (;;) {
        if (m_lastCombinations >= kMaxCombinations) {
            SDK_LOG(7, "base %d: %d combinations tried, left for the next analysis\n", base,
                    m_lastCombinations);
            return false;
        }
        ++m_lastCombinations;
        for (size_t r = 0; r < runs.size(); ++r) sequence[r] = runs[r][pick[r]];
        if (AnalyticSequenceData(sequence, &m_text)) return true;
        // Odometer, first run fastest.
        size_t r = 0;
        while (r < runs.size() && pick[r] + 1 >= runs[r].size()) ++r;
        if (r == runs.size()) return false;
        ++pick[r];
        for (size_t k = 0; k < r; ++k) pick[k] = 0;
    }
}

int AirData::QueryState() {
    if (m_done || m_lengths.size() == m_lastCount) return 0;
    m_lastCount = m_lengths.size();
    bool found = QueryIdentificationPackage();
    for (int base : m_bases) {
        auto it = m_lengths.find(base + 6);
        if (it == m_lengths.end()) continue;
        std::vector<int> after(++it, m_lengths.end());
        if (after.size() < 6) continue;
        if (Analyze(base, after)) {
            m_done = true;
            return 2;
        }
    }
    if (found) return 1;
    return m_lengths.size() >= 10 ? 3 : -1;
}

}  // namespace SmartLink

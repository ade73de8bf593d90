// The length-channel decoder: one per sender, it keeps the distinct
// lengths of the sender's broadcast frames, finds the four-length preamble
// and reads the tagged 4-bit symbols after it into a text checked by a
// CRC-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace SmartLink {

// CRC-16/GSM: polynomial 0x1021, initial value 0, not reflected, result
// inverted.
uint16_t Crc16Gsm(const uint8_t* data, size_t length);

// Decodes one symbol sequence (one symbol v per tag, v = L - M + 21): tags
// 2 to 7 carry the CRC and the payload length, the rest the payload bytes
// as low and high nibble. True with the text when the CRC matches.
bool AnalyticSequenceData(const std::vector<int>& symbols, std::string* text);

class AirData {
public:
    // Frames are at most 16-bit long; a larger value is no frame length.
    static constexpr int kMaxFrameLength = 65535;
    // Noise of many lengths must not grow the set or the search without end.
    static constexpr size_t kMaxLengths = 512;
    static constexpr int kMaxCombinations = 4096;
    static constexpr int kMaxPayload = 31;

    AirData();
    ~AirData();
    AirData(const AirData&) = delete;
    AirData& operator=(const AirData&) = delete;

    // Adds a frame length; the first BSSID seen is kept (may be null).
    void AddLength(int length, const uint8_t* bssid);
    // 0 nothing new or already done, 1 preamble found now, 2 text decoded,
    // 3 no text but ten or more distinct lengths, -1 fewer than ten.
    int QueryState();

    bool HasBssid() const { return m_hasBssid; }
    const uint8_t* Bssid() const { return m_bssid; }
    const std::string& Text() const { return m_text; }
    bool Done() const { return m_done; }
    size_t LengthCount() const { return m_lengths.size(); }
    // Combinations tried by the last analysis of one base.
    int LastCombinations() const { return m_lastCombinations; }

private:
    bool QueryIdentificationPackage();
    bool Analyze(int base, const std::vector<int>& after);

    bool m_done = false;
    bool m_preambleFound = false;
    size_t m_lastCount = 0;
    uint8_t m_offsets[4] = {0, 1, 4, 6};
    uint8_t m_bssid[6] = {0, 0, 0, 0, 0, 0};
    bool m_hasBssid = false;
    std::string m_text;
    std::set<int> m_lengths;
    std::vector<int> m_bases;
    int m_lastCombinations = 0;
    bool m_fullLogged = false;
};

}  // namespace SmartLink

// The length-channel decoder: preamble search, the tag walk over the
// sorted lengths, the trial of same-tag alternatives and its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/slink/AirData.h"
#include "private/mainprocess/slink/SenderMap.h"

namespace {

using SmartLink::AirData;

int AirLength(int base, int tag, int value) { return base - 21 + 16 * tag + value; }

// The symbols after the preamble: CRC nibbles, length nibbles, payload
// nibbles; crcFlip spoils the CRC.
std::vector<int> AirSymbols(int base, const std::string& text, int lengthField = -1,
                            uint16_t crcFlip = 0) {
    uint16_t crc = SmartLink::Crc16Gsm(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    crc ^= crcFlip;
    int length = lengthField < 0 ? static_cast<int>(text.size()) : lengthField;
    std::vector<int> nibbles = {crc & 0xF, (crc >> 4) & 0xF, (crc >> 8) & 0xF, crc >> 12,
                                length & 0xF, length >> 4};
    for (unsigned char b : text) {
        nibbles.push_back(b & 0xF);
        nibbles.push_back(b >> 4);
    }
    std::vector<int> lengths;
    for (size_t k = 0; k < nibbles.size(); ++k) {
        lengths.push_back(AirLength(base, static_cast<int>(k) + 2, nibbles[k]));
    }
    return lengths;
}

std::vector<int> AirTransmission(int base, const std::string& text) {
    std::vector<int> lengths = {base, base + 1, base + 4, base + 6};
    for (int l : AirSymbols(base, text)) lengths.push_back(l);
    return lengths;
}

const uint8_t kAirBssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

class AirDataTest : public ::testing::Test {
protected:
    void SetUp() override { sdk_log_init(nullptr, nullptr); }
};

TEST_F(AirDataTest, CrcAndTheWorkedSymbol) {
    const char* check = "123456789";
    EXPECT_EQ(0xCE3C, SmartLink::Crc16Gsm(reinterpret_cast<const uint8_t*>(check), 9));
    EXPECT_EQ(0xFFFF, SmartLink::Crc16Gsm(nullptr, 0));
    EXPECT_EQ(116, AirLength(100, 2, 5));
}

TEST_F(AirDataTest, StatesFromFirstLengthToDecoded) {
    const std::string text = "net\nsecret";
    std::vector<int> all = AirTransmission(100, text);
    AirData air;
    // Symbols first (no preamble yet), in descending order.
    std::vector<int> symbols(all.begin() + 4, all.end());
    for (size_t k = 0; k < 9; ++k) {
        air.AddLength(symbols[symbols.size() - 1 - k], kAirBssid);
        EXPECT_EQ(-1, air.QueryState()) << k;
    }
    air.AddLength(symbols[symbols.size() - 10], kAirBssid);
    EXPECT_EQ(3, air.QueryState());
    EXPECT_EQ(0, air.QueryState());  // nothing new
    for (int k = 0; k < 4; ++k) air.AddLength(all[k], nullptr);
    // Preamble found now, but symbols below the tenth from the top missing.
    EXPECT_EQ(1, air.QueryState());
    for (size_t k = 10; k < symbols.size(); ++k) air.AddLength(symbols[symbols.size() - 1 - k], nullptr);
    EXPECT_EQ(2, air.QueryState());
    EXPECT_EQ(text, air.Text());
    ASSERT_TRUE(air.HasBssid());
    EXPECT_EQ(0, memcmp(kAirBssid, air.Bssid(), 6));
    air.AddLength(5000, nullptr);
    EXPECT_EQ(0, air.QueryState());
    EXPECT_EQ(0, air.QueryState());
}

TEST_F(AirDataTest, SameTagAlternativesAndRefusals) {
    struct Case {
        const char* name;
        std::string text;
        int wrongStep;  // a second tag-3 length this far from the right one; 0: none
        bool decoded;
    } cases[] = {
        {"a wrong tag-3 length sorting first", "abc", -1, true},
        {"a wrong tag-3 length sorting last", "abc", +1, true},
        {"31 bytes, the most the channel carries", std::string(31, 'q'), 0, true},
        {"payload length 40 refused", std::string(40, 'x'), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AirData air;
        std::vector<int> lengths = AirTransmission(300, c.text);
        if (c.wrongStep != 0) {
            int right = lengths[4 + 1];
            int value = (right - AirLength(300, 3, 0));
            ASSERT_TRUE(value + c.wrongStep >= 0 && value + c.wrongStep < 16) << value;
            lengths.push_back(right + c.wrongStep);
        }
        for (int l : lengths) air.AddLength(l, nullptr);
        int state = air.QueryState();
        if (c.decoded) {
            EXPECT_EQ(2, state);
            EXPECT_EQ(c.text, air.Text());
            EXPECT_EQ(c.wrongStep < 0 ? 2 : 1, air.LastCombinations());
        } else {
            EXPECT_EQ(1, state);
            EXPECT_TRUE(air.Text().empty());
        }
    }
}

TEST_F(AirDataTest, NoiseFromTheSenderBoundsTheSearch) {
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        AirData air;
        for (int l : AirTransmission(200, "home\npassword1")) air.AddLength(l, nullptr);
        std::uniform_int_distribution<int> noise(200, 900);
        int most = 0;
        for (int k = 0; k < 2000; ++k) {
            air.AddLength(noise(rng), nullptr);
            if (k % 50 == 0) {
                air.QueryState();
                most = std::max(most, air.LastCombinations());
            }
        }
        EXPECT_LE(most, AirData::kMaxCombinations);
        EXPECT_LE(air.LengthCount(), AirData::kMaxLengths);
    }
}

TEST_F(AirDataTest, ManySendersOfManyLengthsStayBounded) {
    SmartLink::CSenderMap<AirData> map;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> noise(0, 2400);
    for (int sender = 0; sender < 1000; ++sender) {
        std::string key = std::to_string(sender);
        AirData* air = map.Find(key);
        if (air == nullptr) air = map.Insert(key, std::unique_ptr<AirData>(new AirData));
        for (int k = 0; k < 5000; ++k) air->AddLength(noise(rng), nullptr);
        ASSERT_LE(air->LengthCount(), AirData::kMaxLengths);
    }
    EXPECT_EQ(SmartLink::CSenderMap<AirData>::kDefaultRoom, map.Size());
    // Lengths beyond a frame's 16 bits are no frame lengths.
    AirData odd;
    for (int l : {-1, 65536, 0x7FFFFFFF}) odd.AddLength(l, nullptr);
    EXPECT_EQ(0u, odd.LengthCount());
}

}  // namespace

// The two decoders of the multicast-address channel: the block decoder
// (`CData`, the full registration text in two-byte blocks closed by an XOR
// check byte) and the route decoder (`MacRouteData`, the Wi-Fi password and
// SSID, block 0 holding checksum and length).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "private/mainprocess/slink/SlinkTypes.h"

namespace SmartLink {

class MacRouteData {
public:
    static constexpr int kBlocks = 64;
    static constexpr int kBytes = 128;
    // The payload sits after the checksum and length bytes.
    static constexpr int kMaxPayload = kBytes - 2;

    MacRouteData() { Reset(); }
    // Takes block n (0 to 63) with its two bytes. Non-zero when the payload
    // is complete and its checksum matches; text then holds the payload.
    int ParseData(int block, uint8_t x, uint8_t y, std::string* text);
    void Reset();

private:
    int m_received;
    int m_length;
    bool m_lengthKnown;
    std::bitset<kBlocks> m_seen;
    uint8_t m_data[kBytes];
};

class CData {
public:
    static constexpr int kBlocks = 40;
    static constexpr int kBytes = 80;

    CData(void* context, InfoCallback info, RouteCallback route);
    ~CData();
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;

    // A control frame (command, high and low byte of the block count): 1
    // when taken, 0 while a block count is known or when the counts cannot
    // describe a payload that fits. Blocks heard before it complete the
    // payload at once (see `Done`).
    int SetControlInfo(uint8_t command, uint8_t high, uint8_t low);
    // A data block; non-zero when a result was handed to a callback.
    int SetDataInfo(uint8_t command, uint8_t x, uint8_t y, const uint8_t* bssid);
    void Reset();

    bool Done() const { return m_done; }

private:
    bool AllBlocks() const;
    // Checks the payload and hands it on, or starts over.
    int Complete();

    int32_t m_totalBlock;
    bool m_pad;
    int m_width;
    bool m_done;
    int m_received;
    std::bitset<kBlocks> m_bitmap;
    uint8_t m_data[kBytes];
    void* m_context;
    InfoCallback m_info;
    RouteCallback m_route;
    MacRouteData m_routeData;
};

}  // namespace SmartLink

#include "private/mainprocess/slink/BlockData.h"

#include <cstdio>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "src/common/src/secure_zero.h"

namespace SmartLink {

std::string SenderKey(const uint8_t address[6]) {
    char text[13];
    snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", address[0], address[1], address[2],
             address[3], address[4], address[5]);
    return text;
}

std::string BssidText(const uint8_t* bssid) {
    if (bssid == nullptr) return std::string();
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2],
             bssid[3], bssid[4], bssid[5]);
    return text;
}

void MacRouteData::Reset() {
    m_received = 0;
    m_length = 0;
    m_lengthKnown = false;
    m_seen.reset();
    Crypto::Core::SecureZero(m_data, sizeof m_data);
}

int MacRouteData::ParseData(int block, uint8_t x, uint8_t y, std::string* text) {
    if (block < 0 || block >= kBlocks || m_seen.test(block)) return 0;
    m_seen.set(block);
    m_data[2 * block] = x;
    m_data[2 * block + 1] = y;
    m_received += 2;
    if (block == 0) {
        m_length = m_data[1];
        SDK_LOG(3, "get data len(%d)\n", m_length);
        // The length byte reaches 255 but the payload ends with the buffer.
        if (m_length > kMaxPayload) {
            SDK_LOG(7, "route data length %d refused, at most %d\n", m_length, kMaxPayload);
            Reset();
            return 0;
        }
        m_lengthKnown = true;
    }
    if (!m_lengthKnown || m_received < m_length + 2) return 0;
    SDK_LOG(3, "try to check data...\n");
    uint8_t sum = 0;
    for (int i = 2; i < m_length + 2; ++i) sum ^= m_data[i];
    if (sum != m_data[0]) {
        Reset();
        return 0;
    }
    if (text != nullptr) text->assign(reinterpret_cast<const char*>(m_data + 2), m_length);
    SDK_LOG(3, "len(%d) checksum(%d) success!\n", m_length, m_data[0]);
    return 1;
}

CData::CData(void* context, InfoCallback info, RouteCallback route)
    : m_context(context), m_info(info), m_route(route) {
    Reset();
}

CData::~CData() { Crypto::Core::SecureZero(m_data, sizeof m_data); }

void CData::Reset() {
    m_totalBlock = 0;
    m_pad = false;
    m_width = 1;
    m_done = false;
    m_received = 0;
    m_bitmap.reset();
    Crypto::Core::SecureZero(m_data, sizeof m_data);
}

int CData::SetControlInfo(uint8_t command, uint8_t high, uint8_t low) {
    if (m_totalBlock != 0) return 0;
    bool pad = (command & 0x20) != 0;
    int width = (command & 0x10) != 0 ? 2 : 1;
    int32_t total = ((high * 256) & 0x3FFF) | low;
    // The check byte must land inside the data buffer.
    int payload = total * width - (pad ? 1 : 0) - 1;
    if (total != 0 && (payload < 0 || payload >= kBytes || total > kBlocks)) {
        SDK_LOG(7, "control frame refused: blocks %d, width %d, pad %d give payload length %d\n",
                total, width, pad ? 1 : 0, payload);
        return 0;
    }
    m_pad = pad;
    m_width = width;
    m_totalBlock = total;
    SDK_LOG(3, "cmd: %02x, m_pad: %d, m_transmit_num: %d, m_total_block: %d\n", command,
            m_pad ? 1 : 0, m_width, m_totalBlock);
    if (m_totalBlock == 0) {
        if (m_info != nullptr) m_info(m_context, "", 0);
        SDK_LOG(3, "no data to transmit, check send...\n");
        return 1;
    }
    // Blocks heard before the control frame count too.
    if (AllBlocks()) Complete();
    return 1;
}

bool CData::AllBlocks() const {
    if (m_totalBlock <= 0) return false;
    for (int n = 0; n < m_totalBlock; ++n) {
        if (!m_bitmap.test(n)) return false;
    }
    return true;
}

int CData::Complete() {
    int payload = m_totalBlock * m_width - (m_pad ? 1 : 0) - 1;
    uint8_t sum = 0;
    for (int i = 0; i < payload; ++i) sum ^= m_data[i];
    if (sum != m_data[payload]) {
        Reset();
        SDK_LOG(8, "checksum error, start to recv data again!\n");
        return 0;
    }
    m_data[payload] = 0;
    m_done = true;
    if (m_info != nullptr) m_info(m_context, reinterpret_cast<const char*>(m_data), payload);
    return 1;
}

int CData::SetDataInfo(uint8_t command, uint8_t x, uint8_t y, const uint8_t* bssid) {
    if (m_route != nullptr && command <= 63) {
        std::string text;
        if (m_routeData.ParseData(command, x, y, &text) != 0) {
            SDK_LOG(3, "index: [%2d/%2d], count: %2d, route data complete\n", command,
                    MacRouteData::kBlocks, static_cast<int>(text.size()));
            std::string where = BssidText(bssid);
            m_route(m_context, where.c_str(), static_cast<int>(where.size()), text.data(),
                    static_cast<int>(text.size()));
            Crypto::Core::SecureZero(&text[0], text.size());
            m_done = true;
            return 1;
        }
    }
    if (m_done) return 0;
    int n = command & 0x3F;
    if (n >= kBlocks || m_bitmap.test(n)) return 0;
    m_bitmap.set(n);
    ++m_received;
    m_data[2 * n] = x;
    m_data[2 * n + 1] = y;
    // Block numbers and counts only: the bytes spell the password.
    SDK_LOG(3, "index: [%2d/%2d], count: %2d\n", n, m_totalBlock, m_received);
    // Complete once every announced block is in, whatever else was heard.
    if (!AllBlocks()) return 0;
    return Complete();
}

}  // namespace SmartLink

// The multicast-address channel: frames to 01:00:5E or FF:FF:FF
// destinations whose last three bytes carry a command byte and two data
// bytes. A start marker makes the source a sender with its own block
// decoder; control frames and data blocks go to that decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "private/mainprocess/slink/BlockData.h"
#include "private/mainprocess/slink/SenderMap.h"
#include "private/mainprocess/slink/SlinkTypes.h"

namespace SmartLink {

class CChannelSwitch;

// The start marker: command 0x7F with 89 5D or FF FF.
bool IsStartMarker(const uint8_t destination[6]);

class CMulticastChannel {
public:
    // The hopper may be null (no channel counting or fixing).
    CMulticastChannel(CChannelSwitch* hopper, void* context, InfoCallback info,
                      RouteCallback route, size_t room = CSenderMap<CData>::kDefaultRoom);

    // One frame from the source key (`SenderKey`); the BSSID may be null.
    // True when a decoder handed its result to a callback (the capture then
    // ends its loop).
    bool OnFrame(const std::string& source, const uint8_t destination[6], const uint8_t* bssid);
    void Clear() { m_senders.Clear(); }
    size_t Senders() const { return m_senders.Size(); }

private:
    CChannelSwitch* m_hopper;
    void* m_context;
    InfoCallback m_info;
    RouteCallback m_route;
    CSenderMap<CData> m_senders;
};

}  // namespace SmartLink

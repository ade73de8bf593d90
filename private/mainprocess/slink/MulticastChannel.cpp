#include "private/mainprocess/slink/MulticastChannel.h"

#include <memory>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/slink/ChannelSwitch.h"

namespace SmartLink {

bool IsStartMarker(const uint8_t destination[6]) {
    return destination[3] == 0x7F && ((destination[4] == 0x89 && destination[5] == 0x5D) ||
                                      (destination[4] == 0xFF && destination[5] == 0xFF));
}

CMulticastChannel::CMulticastChannel(CChannelSwitch* hopper, void* context, InfoCallback info,
                                     RouteCallback route, size_t room)
    : m_hopper(hopper), m_context(context), m_info(info), m_route(route), m_senders(room) {}

bool CMulticastChannel::OnFrame(const std::string& source, const uint8_t destination[6],
                                const uint8_t* bssid) {
    uint8_t command = destination[3];
    if (command < 0x41 && m_hopper != nullptr) m_hopper->IncreaseChannelQueryTime(destination, bssid);
    if (IsStartMarker(destination)) {
        if (m_senders.Find(source) == nullptr) {
            m_senders.Insert(source, std::unique_ptr<CData>(new CData(m_context, m_info, m_route)));
            SDK_LOG(3, "new message, src[%s], dst(%02x:%02x:%02x)\n", source.c_str(),
                    destination[3], destination[4], destination[5]);
        }
        if (m_hopper != nullptr) m_hopper->FixedChannel(bssid);
        return false;
    }
    CData* data = m_senders.Find(source);
    if (data == nullptr) return false;
    if ((command & 0x40) != 0) {
        bool before = data->Done();
        data->SetControlInfo(command, destination[4], destination[5]);
        return !before && data->Done();
    }
    return data->SetDataInfo(command, destination[4], destination[5], bssid) != 0;
}

}  // namespace SmartLink

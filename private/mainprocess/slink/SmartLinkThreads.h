// Registration from the air: the smart-link run (monitor mode, capture,
// then either the whole registration text or the Wi-Fi name and password,
// joined and followed by a LAN request to the phone) and the WPS run (the
// phone's WPS preamble, the product's WPS connect, an announcement of the
// camera's address on the LAN). The mode threads of registration call
// RunSmartLinkMode and RunWpsMode (setup/RegisterThreads.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "private/mainprocess/slink/ChannelSwitch.h"
#include "sdk/api/cc_product_records.h"

struct RegisterRecord;

struct CoreWifiInfo;

namespace SmartLink {

// What the capture's callbacks fill; one per run.
struct SmartLinkInfo {
    std::atomic<bool> waiting{false};
    uint8_t lockedChannel = 0;
    char bssid[128] = {};
    char ssid[128] = {};
    char password[128] = {};
    int32_t type = 0;  // 0 none, 1 registration text, 2 SSID and password, 3 WPS preamble seen
    char text[256] = {};
    ~SmartLinkInfo();
};

constexpr int kSmartLinkMaxChannels = 13;
constexpr int kSmartLinkDefaultDwellMs = 1800;
constexpr uint16_t kSmartLinkRequestPort = 20185;
constexpr uint16_t kSmartLinkAnnouncePort = 6101;
constexpr int kSmartLinkRequestAttempts = 30;
constexpr int kSmartLinkRequestsPerAttempt = 15;
constexpr int kSmartLinkAnnouncements = 80;
constexpr int64_t kSmartLinkSendGapUs = 50000;
constexpr int64_t kSmartLinkWpsLimitUs = 300LL * 1000000;

// The capture's callbacks (context: the SmartLinkInfo).
void SmartLinkInfoCallback(void* context, const char* text, int length);
// "password\nSSID"; 0, or -1 without a record, a BSSID or a newline.
int SmartLinkRouteCallback(void* context, const char* bssid, int bssidLength, const char* data,
                           int dataLength);
int SmartLinkSetChannel(void* context, int channel);
int SmartLinkGetChannel(void* context, const char* bssid, int* channel);
void SmartLinkWpsFound(void* context, const char* text, int length);

// The hopper's list from the product's record: at most 13 entries, or
// channels 1 to 13 at 1800 ms for an empty record. The entry count.
int SmartLinkChannelList(const cc_channel_info& record, ChannelInfo out[kSmartLinkMaxChannels]);

// Asks the phone on the interface's broadcast address for the registration
// text (UDP 20185) and takes the first reply from the host whose MAC is
// `sender` (null: from any host). The reply is cut to the buffer and
// terminated. 0, or -1 after 30 attempts, on a socket error or on stop.
int GetRegisterMessage(const char* ifname, char* out, size_t size, const uint8_t* sender,
                       const std::atomic<int>* stop);
// Announces the interface's IP and MAC address 80 times on UDP 6101. -1,
// as the product expects.
int GetRegisterMessageForWps(const char* ifname, const std::atomic<int>* stop);

// Joins the network the phone named (the registration's
// CRegistration::JoinWifi): 0 when joined.
using SmartLinkJoin = std::function<int(const CoreWifiInfo* wifi, const char* actionId, int quiet)>;

// 0 with the record filled when the user information arrived. `stop` is
// the mode's stop flag (1: stop), seen before the capture runs and by the
// LAN exchanges; the network is joined through `join`.
int smartlink_get_info(RegisterRecord* record, const char* actionId, const std::atomic<int>* stop,
                       const SmartLinkJoin& join);
// The WPS run: at most 300 s of capture, then, when the phone's preamble
// was seen, the product's WPS connect and the announcement. -1.
int smartlink_get_info_wps(const std::atomic<int>* stop);

// Camera off: ends the running smart-link capture and wakes its waiter.
void SmartLinkReleaseRun();

}  // namespace SmartLink

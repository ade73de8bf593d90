// Callbacks and small helpers shared by the smart-link decoders and the
// channel hoppers: the capture hands frames to the decoders, which report
// what they reassembled through the registration code's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SmartLink {

// The full registration text (text, its length).
typedef void (*InfoCallback)(void* context, const char* text, int length);
// The Wi-Fi password and SSID text with the BSSID ("%02X:..:%02X"); 0 when
// the callee accepted the data.
typedef int (*RouteCallback)(void* context, const char* bssid, int bssidLength, const char* data,
                             int dataLength);
// Tunes the radio to a channel of 1 to 13.
typedef int (*SetChannelCallback)(void* context, int channel);
// The channel of a BSSID ("%02X:..:%02X"); 0 on success.
typedef int (*GetChannelCallback)(void* context, const char* bssid, int* channel);

// A sender's address as 12 lower-case hexadecimal digits, the key of the
// decoder maps.
std::string SenderKey(const uint8_t address[6]);
// "%02X:%02X:%02X:%02X:%02X:%02X"; empty for no address.
std::string BssidText(const uint8_t* bssid);

}  // namespace SmartLink

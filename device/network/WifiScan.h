// The access-point record and the reader of scan lines: the cells iwlist
// prints (and iwconfig's quality line), read with bounds. Missing fields
// stay unset, texts are cut at 127 characters.
#pragma once

#include <cstdint>

namespace Device {

// One access point of a scan (or the current link).
struct WifiEntry {
    char bssid[128];
    char ssid[128];
    char password[128];
    int32_t signal;      // quality, scaled
    int32_t mode;        // -1 unknown, 0 open, 1 WPA, 2 WPA2, 3 WEP, 4 WPA and WPA2
    uint8_t connected;   // 1: the device's current network
    uint8_t hidden;      // 1: a hidden network (join)
    int32_t signalLevel; // dBm, only negative values are stored
    int32_t noiseLevel;  // dBm, only negative values are stored
};

// A cleared record for the next cell (mode -1).
void WifiClearEntry(WifiEntry& entry);

// One line into the entry; connected: the SSID in use, or null. realValue:
// the quality in percent, else on a scale of 0 to 5.
void WifiParseScanLine(const char* line, const char* connected, bool realValue, WifiEntry& entry);

}  // namespace Device

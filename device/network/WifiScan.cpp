#include "device/network/WifiScan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/base/src/Log.h"

namespace Device {

namespace {

constexpr size_t kWifiFieldMax = 127;

void WifiCopy(char* field, const std::string& text) {
    const size_t n = text.size() < kWifiFieldMax ? text.size() : kWifiFieldMax;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// The decimal number at text[at..at+width) (as atoi); false when the field
// is not all there.
bool WifiFieldNumber(const std::string& text, size_t at, size_t width, int* value) {
    if (at >= text.size() || text.size() - at < width) return false;
    *value = std::atoi(text.substr(at, width).c_str());
    return true;
}

}  // namespace

void WifiClearEntry(WifiEntry& entry) {
    std::memset(&entry, 0, sizeof entry);
    entry.mode = -1;
}

void WifiParseScanLine(const char* rawLine, const char* connected, bool realValue, WifiEntry& entry) {
    std::string line(rawLine ? rawLine : "");
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t at;
    if ((at = line.find("Address:")) != std::string::npos) {
        if (at + 9 <= line.size()) WifiCopy(entry.bssid, line.substr(at + 9));
    } else if ((at = line.find("ESSID:")) != std::string::npos) {
        if (at + 7 <= line.size()) {
            std::string ssid = line.substr(at + 7);
            if (!ssid.empty()) ssid.pop_back();  // the closing quote
            WifiCopy(entry.ssid, ssid);
            if (connected && std::strcmp(entry.ssid, connected) == 0) {
                entry.connected = 1;
                BASE_LOG(3, "find the connecte wifi %s\n", entry.ssid);
            }
        }
    } else if ((at = line.find("Quality=")) != std::string::npos) {
        const char* q = line.c_str() + at + 8;
        char* end = nullptr;
        // Bounded so that a garbled line cannot overflow the scaling.
        const long quality = std::max(-1000000L, std::min(1000000L, std::strtol(q, &end, 10)));
        if (end && *end == '/') {
            const char* m = end + 1;
            const long maximum = std::strtol(m, &end, 10);
            if (maximum >= 1 && end != m) {
                const long scale = realValue ? 100 : 5;
                entry.signal = static_cast<int32_t>(quality * scale / maximum);
                // The level fields stand at fixed places behind the maximum,
                // as iwlist prints a cell.
                const size_t field = static_cast<size_t>(end - line.c_str()) + 2;
                int level = 0;
                if (WifiFieldNumber(line, field + 13, 3, &level) && level < 0) {
                    entry.signalLevel = level;
                }
                if (WifiFieldNumber(line, field + 34, 4, &level) && level < 0) {
                    entry.noiseLevel = level;
                }
            }
        }
    } else if (line.find("IE:") == std::string::npos) {
        if ((at = line.find("Encryption key:")) != std::string::npos) {
            const std::string rest = line.substr(at + 15);
            if (rest.compare(0, 3, "off") == 0 && entry.mode == -1) entry.mode = 0;
            if (rest.compare(0, 2, "on") == 0 && entry.mode == -1) entry.mode = 3;
        }
        BASE_LOG(2, "\n\t\tbssid: %s\n\t\tssid: %s\n\t\tsignal: %d\n\t\tmode: %d\n\t\tconnected: %d\n",
                 entry.bssid, entry.ssid, entry.signal, entry.mode, entry.connected);
    } else if (line.find("WEP Version") != std::string::npos) {
        entry.mode = 3;
    } else if (line.find("WPA2 Version") != std::string::npos) {
        entry.mode = (entry.mode == 1 || entry.mode == 2) ? 4 : 2;
    } else if (line.find("WPA Version") != std::string::npos) {
        entry.mode = (entry.mode == 1 || entry.mode == 2) ? 4 : 1;
    }
}

}  // namespace Device

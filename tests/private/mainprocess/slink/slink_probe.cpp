// Feeds captured frames, one per line on standard input, to the smart-link
// decoders and prints what each delivers:
//
//   M SRC DST BSSID     a multicast-channel frame (addresses as 12 hex digits,
//                       BSSID "-" for none)
//   L SRC LENGTH BSSID  a length-channel frame
//   Q                   one analysis pass over the length-channel senders
//
// Results are lines starting "= ": "= info HEX", "= route BSSID HEX" and
// "= air SRC BSSID HEX" (texts as hexadecimal), "= state SRC N" for every
// state other than 0, and at the end "= senders N M" and "= combinations N"
// (the most one analysis tried). All other lines are the decoders' log,
// written at every level.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/slink/AirData.h"
#include "private/mainprocess/slink/MulticastChannel.h"

namespace {

std::string ProbeHex(const char* data, int length) {
    std::string out;
    char pair[3];
    for (int i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[i]));
        out += pair;
    }
    return out;
}

bool ProbeAddress(const std::string& text, uint8_t out[6]) {
    if (text.size() != 12) return false;
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        std::string pair = text.substr(2 * i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0') return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

void ProbeInfo(void* /*context*/, const char* text, int length) {
    printf("= info %s\n", ProbeHex(text, length).c_str());
    fflush(stdout);
}

int ProbeRoute(void* /*context*/, const char* bssid, int /*bssidLength*/, const char* data,
               int length) {
    printf("= route %s %s\n", bssid[0] != '\0' ? bssid : "-", ProbeHex(data, length).c_str());
    fflush(stdout);
    return 0;
}

int ProbeCombinations = 0;

void ProbeQuery(SmartLink::CSenderMap<SmartLink::AirData>* air) {
    air->ForEach([](const std::string& source, SmartLink::AirData& data) {
        int state = data.QueryState();
        if (data.LastCombinations() > ProbeCombinations) ProbeCombinations = data.LastCombinations();
        if (state == 0) return;
        printf("= state %s %d\n", source.c_str(), state);
        if (state == 2) {
            printf("= air %s %s %s\n", source.c_str(),
                   data.HasBssid() ? SmartLink::BssidText(data.Bssid()).c_str() : "-",
                   ProbeHex(data.Text().data(), static_cast<int>(data.Text().size())).c_str());
        }
        fflush(stdout);
    });
}

}  // namespace

int main() {
    sdk_log_init(nullptr, nullptr);
    sdk_log_set_level(0);
    SmartLink::CMulticastChannel multicast(nullptr, nullptr, ProbeInfo, ProbeRoute);
    SmartLink::CSenderMap<SmartLink::AirData> air;
    std::string line;
    int bad = 0;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string kind, source, value, bssidText;
        in >> kind >> source >> value >> bssidText;
        if (kind == "Q") {
            ProbeQuery(&air);
            continue;
        }
        uint8_t src[6];
        uint8_t bssid[6];
        bool hasBssid = ProbeAddress(bssidText, bssid);
        if (!ProbeAddress(source, src) || (kind != "M" && kind != "L")) {
            ++bad;
            continue;
        }
        std::string key = SmartLink::SenderKey(src);
        if (kind == "M") {
            uint8_t dst[6];
            if (!ProbeAddress(value, dst)) {
                ++bad;
                continue;
            }
            multicast.OnFrame(key, dst, hasBssid ? bssid : nullptr);
        } else {
            SmartLink::AirData* data = air.Find(key);
            if (data == nullptr) {
                data = air.Insert(key, std::unique_ptr<SmartLink::AirData>(new SmartLink::AirData));
            }
            data->AddLength(atoi(value.c_str()), hasBssid ? bssid : nullptr);
        }
    }
    ProbeQuery(&air);
    printf("= senders %zu %zu\n", multicast.Senders(), air.Size());
    printf("= combinations %d\n", ProbeCombinations);
    return bad == 0 ? 0 : 1;
}

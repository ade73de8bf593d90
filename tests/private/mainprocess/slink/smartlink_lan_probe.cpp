// The smart-link exchanges on a real interface, for the pytest peers:
//
//   capture IFNAME            live capture until a decoder delivers;
//                             "= info HEX" / "= route BSSID HEX", "= sender MAC"
//   request IFNAME MAC|- [SIZE]  the LAN request (replies only from MAC)
//                             into a buffer of SIZE bytes (256);
//                             "= ret N", "= text HEX"
//   announce IFNAME           the WPS announcement; "= ret N"
//
// The rest of standard output is the log.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "private/mainprocess/slink/Capture.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"

namespace {

std::string LanProbeHex(const char* data, size_t length) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[i]));
        out += pair;
    }
    return out;
}

void LanProbeInfo(void*, const char* text, int length) {
    std::printf("= info %s\n", LanProbeHex(text, static_cast<size_t>(length)).c_str());
}

int LanProbeRoute(void*, const char* bssid, int, const char* data, int length) {
    std::printf("= route %s %s\n", bssid[0] ? bssid : "-", LanProbeHex(data, static_cast<size_t>(length)).c_str());
    return 0;
}

bool LanProbeMac(const char* text, uint8_t out[6]) {
    unsigned v[6];
    if (std::sscanf(text, "%2x%2x%2x%2x%2x%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: smartlink_lan_probe capture|request|announce IFNAME [MAC|- [SIZE]]\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "capture") {
        SmartLink::Capture capture;
        SmartLink::CaptureStart start{};
        std::snprintf(start.device, sizeof start.device, "%s", argv[2]);
        start.info = LanProbeInfo;
        start.route = LanProbeRoute;
        if (capture.Start(start) != 1) return 1;
        std::printf("= looping\n");
        std::fflush(stdout);
        const int ret = capture.Loop();
        uint8_t sender[6];
        if (capture.AcceptedSender(sender)) std::printf("= sender %s\n", SmartLink::SenderKey(sender).c_str());
        capture.Stop();
        std::printf("= ret %d\n", ret);
        return 0;
    }
    if (command == "request") {
        uint8_t mac[6];
        const bool haveMac = argc > 3 && LanProbeMac(argv[3], mac);
        const size_t size = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 256;
        // A heap block of exactly the size, so a write past it shows under ASan.
        std::vector<char> text(size);
        const int ret =
            SmartLink::GetRegisterMessage(argv[2], text.data(), text.size(), haveMac ? mac : nullptr, nullptr);
        std::printf("= ret %d\n", ret);
        if (ret == 0) std::printf("= text %s\n", LanProbeHex(text.data(), strnlen(text.data(), size)).c_str());
        return 0;
    }
    if (command == "announce") {
        std::printf("= ret %d\n", SmartLink::GetRegisterMessageForWps(argv[2], nullptr));
        return 0;
    }
    return 2;
}

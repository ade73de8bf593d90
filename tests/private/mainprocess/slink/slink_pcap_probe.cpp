// Reads a saved capture through the smart-link capture's frame path and
// prints what the decoders deliver: "= info HEX", "= route BSSID HEX", and
// at the end "= senders MULTICAST LENGTH" and "= read N" (1 when the file
// was read). With "refuse" as second argument the route callback refuses.
#include <cstdio>
#include <cstring>
#include <string>

#include "private/mainprocess/slink/Capture.h"

namespace {

bool ProbeRefuse = false;

std::string PcapProbeHex(const char* data, int length) {
    std::string out;
    char pair[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(data[i]));
        out += pair;
    }
    return out;
}

void PcapProbeInfo(void*, const char* text, int length) {
    std::printf("= info %s\n", PcapProbeHex(text, length).c_str());
}

int PcapProbeRoute(void*, const char* bssid, int, const char* data, int length) {
    std::printf("= route %s %s\n", bssid[0] != '\0' ? bssid : "-", PcapProbeHex(data, length).c_str());
    return ProbeRefuse ? -1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: slink_pcap_probe FILE [refuse]\n");
        return 2;
    }
    ProbeRefuse = argc > 2 && std::strcmp(argv[2], "refuse") == 0;
    SmartLink::Capture capture;
    SmartLink::CaptureStart start{};
    start.info = PcapProbeInfo;
    start.route = PcapProbeRoute;
    capture.Attach(start);
    const int read = capture.ParsePcapFile(argv[1]);
    uint8_t sender[6];
    if (capture.AcceptedSender(sender))
        std::printf("= sender %s\n", SmartLink::SenderKey(sender).c_str());
    std::printf("= senders %zu %zu\n", capture.MulticastSenders(), capture.LengthSenders());
    std::printf("= read %d\n", read);
    return 0;
}

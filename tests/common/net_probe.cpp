// Drives the network queries and the ping for the python tests, one call
// per run, answering one JSON object on standard output:
//   net_probe mac [IFACE] | names | ipv4 IF | ipv6 IF | netmask IF | hwmac IF
//   net_probe gw | gwroute | arp ADDRESS | lookup HOST
//   net_probe ping HOST COUNT WAIT_MS | pinghost HOST COUNT | pinggw
// Log lines go to standard output before it; the answer is the last line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/base/src/Log.h"
#include "src/common/src/NetInterface.h"
#include "src/common/src/Ping.h"

namespace {

std::string NetProbeQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void NetProbeText(int res, const char* text) {
    std::printf("{\"res\": %d, \"text\": %s}\n", res, NetProbeQuote(text).c_str());
}

void NetProbePing(const Utils::PingResult& r, int res) {
    std::printf("{\"res\": %d, \"sent\": %d, \"received\": %d, \"address\": %s, \"error\": %s, "
                "\"payload\": %d, \"replies\": [",
                res, r.sent, r.received, NetProbeQuote(r.address).c_str(),
                NetProbeQuote(r.error).c_str(), r.payloadSize);
    for (size_t i = 0; i < r.replies.size(); ++i) {
        const Utils::PingReply& p = r.replies[i];
        std::printf("%s{\"seq\": %d, \"size\": %d, \"ttl\": %d, \"received\": %d, \"from\": %s}",
                    i ? ", " : "", p.sequence, p.size, p.ttl, p.received,
                    NetProbeQuote(p.from).c_str());
    }
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Base::LogSetFileOutput(false);
    const std::string cmd = argv[1];
    const char* arg = argc > 2 ? argv[2] : nullptr;
    // Sized to catch an unbounded write: every output is bounded by its size.
    char out[64];
    std::memset(out, 'x', sizeof(out));
    if (cmd == "mac") {
        out[0] = '\0';
        NetProbeText(Utils::GetMacAddress(out, arg), out);
    } else if (cmd == "names") {
        char* names = nullptr;
        const int n = Utils::GetInterfaceNames(&names);
        std::printf("{\"res\": %d, \"names\": [", n);
        for (int i = 0; i < n; ++i) {
            std::printf("%s%s", i ? ", " : "", NetProbeQuote(names + i * Utils::kInterfaceNameSlot).c_str());
        }
        std::printf("]}\n");
        std::free(names);
    } else if (cmd == "ipv4" && arg) {
        const int res = Utils::GetIpv4AddrByIfaceName(arg, out, sizeof(out));
        NetProbeText(res, res == 0 ? out : "");
    } else if (cmd == "ipv6" && arg) {
        const int res = Utils::GetIpv6AddrByIfaceName(arg, out, sizeof(out));
        NetProbeText(res, res == 0 ? out : "");
    } else if (cmd == "netmask" && arg) {
        NetProbeText(Utils::GetNetmaskByIfaceName(arg, out, sizeof(out)), out);
    } else if (cmd == "hwmac" && arg) {
        NetProbeText(Utils::GetMacByIfaceName(arg, out, sizeof(out)), out);
    } else if (cmd == "gw") {
        const int res = Utils::GetDefaultGateway(out, sizeof(out));
        NetProbeText(res, res == 1 ? out : "");
    } else if (cmd == "gwroute") {
        out[0] = '\0';
        NetProbeText(Utils::GetGatewayByIpRoute(out, sizeof(out)), out);
    } else if (cmd == "arp" && arg) {
        const int res = Utils::GetMacByArp(arg, out, sizeof(out));
        NetProbeText(res, res == 0 ? out : "");
    } else if (cmd == "lookup" && arg) {
        const int res = Utils::GetIpByHostName(arg, out, sizeof(out));
        NetProbeText(res, res == 1 ? out : "");
    } else if (cmd == "ping" && argc == 5) {
        Utils::CPing ping(std::atoi(argv[4]));
        Utils::PingResult result;
        const int res = ping.Ping(arg, std::atoi(argv[3]), &result);
        NetProbePing(result, res);
    } else if (cmd == "pinghost" && argc == 4) {
        std::printf("{\"res\": %d}\n", Utils::PingHost(arg, std::atoi(argv[3])) ? 1 : 0);
    } else if (cmd == "pinggw") {
        std::printf("{\"res\": %d}\n", Utils::PingGateway() ? 1 : 0);
    } else {
        std::fprintf(stderr, "net_probe: unknown call\n");
        return 2;
    }
    return 0;
}

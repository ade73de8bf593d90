// Runs the network-change monitor and prints every "NetworkManager" record
// as one JSON line on standard output, until standard input closes.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "src/base/src/Function.h"
#include "bases/bus/NetworkManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace {

std::mutex g_printMutex;

std::string JsonText(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int PrintRecord(const char*, const void* data, int size) {
    if (size != Manager::Notice::kNetworkChangeSize) return 0;
    Manager::NetworkChange r;
    std::memcpy(&r, data, sizeof r);
    std::string line = "{\"type\":" + std::to_string(r.type) + ",\"text\":[";
    for (int i = 0; i < 6; ++i) {
        r.text[i][Manager::NetworkChange::kTextSize - 1] = '\0';
        if (i) line += ",";
        line += JsonText(r.text[i]);
    }
    line += "],\"flags\":[" + std::to_string(r.text[2][0]) + "," + std::to_string(r.text[2][1]) +
            "," + std::to_string(r.text[2][2]) + "],\"priority\":" + std::to_string(r.priority) +
            "}\n";
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main() {
    Manager::Internal::CNoticeManager bus;
    int handle = 0;
    bus.Attach(Manager::Notice::NetworkManager, &PrintRecord, &handle);
    Manager::Internal::CNetworkManager monitor(&bus);
    // Printed before the monitor starts: its first records may come at once.
    std::puts("{\"started\":true}");
    std::fflush(stdout);
    monitor.Start();
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    monitor.Stop();
    std::puts("{\"stopped\":true}");
    return 0;
}

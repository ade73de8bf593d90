// What the device services read from the product image's scripts, the
// cloud and QR codes: the parts of one input (fuzz_support.h) are a Wi-Fi
// scan as the scan script prints it (read line by line, as iwconfig's
// quality line too), a dynamic-settings document (stored, then asked for
// names), a daylight-saving table and a factory QR command (test type,
// parameters, throughput server options).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "device/time/DstTable.h"
#include "device/factory/FactoryCommand.h"
#include "device/network/WifiScan.h"
#include "device/dynsetting/DevDynSetting.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void ScanCheckTerminated(const Device::WifiEntry& e) {
    if (!memchr(e.bssid, 0, sizeof e.bssid) || !memchr(e.ssid, 0, sizeof e.ssid)) {
        FuzzSupport::Fail("scan text not terminated inside its field");
    }
    if (e.signalLevel > 0 || e.noiseLevel > 0) FuzzSupport::Fail("positive level stored");
    if (e.mode < -1 || e.mode > 4) FuzzSupport::Fail("security mode out of range");
}

void FuzzScan(const std::string& text) {
    Device::WifiEntry entry;
    Device::WifiClearEntry(entry);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The scan reads lines of at most 1023 characters.
        for (size_t at = 0; at < line.size() || at == 0; at += 1023) {
            const std::string piece = line.substr(at, 1023);
            if (piece.find("Cell") != std::string::npos) Device::WifiClearEntry(entry);
            Device::WifiParseScanLine(piece.c_str(), "home", (line.size() & 1) != 0, entry);
            ScanCheckTerminated(entry);
            if (line.empty()) break;
        }
    }
}

int FuzzDynReceiver(DevDynSettingParams* params) {
    if (params->valid && (params->count < 1 || params->count > 10)) {
        FuzzSupport::Fail("valid record with a count outside 1 to 10");
    }
    if (!params->valid && params->count != 0) FuzzSupport::Fail("invalid record with values");
    return 1;
}

void FuzzDynSettings(const std::string& text) {
    DeinitDevDynSetting();
    for (const char* name : {"isp1", "em1", "v1", "abcdefgh"}) {
        RegisterDevDynSettingCallback(name, &FuzzDynReceiver);
    }
    SetDevDynSetting(text.c_str());
    for (const char* name : {"isp1", "em1", "es1", "x"}) {
        DevDynSettingParams params{};
        if (GetDevDynSettingParams(name, &params) == 1) FuzzDynReceiver(&params);
    }
    ClearDevDynSetting();
    DeinitDevDynSetting();
}

void FuzzDst(const std::string& text) {
    Json::Value root;
    if (!JsonParseText(text, &root) || !root.isObject()) return;
    Device::DstTable table;
    if (!Device::ReadDstTable(root, &table)) return;
    if (table.count < 0 || table.count > Device::DstTable::kMaxEntries || table.zone.size() > 120) {
        FuzzSupport::Fail("table outside its bounds");
    }
    for (int i = 1; i < table.count; ++i) {
        if (table.entries[i - 1].start > table.entries[i].start) FuzzSupport::Fail("table not sorted");
    }
    Device::DstSpanAt(table, 1700000000);
}

void FuzzFactory(const std::string& text) {
    int type = 0;
    std::string params;
    if (Device::ParseFactoryCommand(text, &type, &params) &&
        (type < 1 || type > 4 || params.size() >= Device::kFactoryMaxParams)) {
        FuzzSupport::Fail("accepted command outside its limits");
    }
    std::vector<std::string> words;
    if (Device::FactoryIperfWords(params.substr(0, params.find('\n')), &words)) {
        for (const std::string& w : words) {
            if (w.empty() || w.find_first_of(" \t\n;|&$`'\"<>") != std::string::npos) {
                FuzzSupport::Fail("server option word with shell or blank characters");
            }
            if (w.size() > 2 && w[0] == '-') FuzzSupport::Fail("long option accepted");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 4);
    if (parts.size() > 0) FuzzScan(parts[0]);
    if (parts.size() > 1) FuzzDynSettings(parts[1]);
    if (parts.size() > 2) FuzzDst(parts[2]);
    if (parts.size() > 3) FuzzFactory(parts[3]);
    return 0;
}

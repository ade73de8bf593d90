// Work-log packets: each fetched work-log line becomes one type-12 packet.
// A line is "<request id>,<ms>@<module>,<level>|<action>,<local time>|"
// followed by "key,value" pairs separated by '|'.
#include <pb_encode.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"

namespace {

const size_t kWorkLogPartMax = 255;  // each part of a line fits 256 bytes
const uint32_t kWorkLogLowestType = 7;
const uint32_t kWorkLogHighestType = 16;

struct WorkLogItem {
    std::string requestId;
    uint64_t timeMs = 0;
    uint32_t type = 0;
    std::vector<std::string> texts;  // key, value, key, value ...
};

bool WorkLogDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "name,value" with the comma neither first nor last.
bool WorkLogSplitPair(const std::string& pair, std::string* name, std::string* value) {
    size_t comma = pair.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == pair.size()) return false;
    *name = pair.substr(0, comma);
    *value = pair.substr(comma + 1);
    return true;
}

bool WorkLogParse(const std::string& item, const std::string& moduleId, WorkLogItem* out) {
    size_t at = item.find('@');
    if (at == std::string::npos || at + 1 == item.size()) {
        SDK_LOG(2, "ignore %s!\n", item.c_str());
        return false;
    }
    std::string pre = item.substr(0, at);
    size_t comma = pre.rfind(',');
    if (pre.size() > kWorkLogPartMax || comma == std::string::npos || comma == 0 ||
        comma + 1 == pre.size() || !WorkLogDigits(pre.substr(comma + 1))) {
        SDK_LOG(8, "premsg format exception %s!\n", pre.c_str());
        return false;
    }
    out->requestId = pre.substr(0, comma);
    out->timeMs = std::strtoull(pre.c_str() + comma + 1, nullptr, 10);

    std::string action = item.substr(at + 1);
    if (action.size() > kWorkLogPartMax) {
        SDK_LOG(8, "log too long!\n");
        return false;
    }
    size_t bar = action.find('|');
    if (bar == std::string::npos) {
        SDK_LOG(8, "no key value items\n");
        return false;
    }
    std::string module, level;
    if (!WorkLogSplitPair(action.substr(0, bar), &module, &level) || !WorkLogDigits(level)) {
        SDK_LOG(8, "key_val format exception %s!\n", action.c_str());
        return false;
    }
    long type = std::strtol(level.c_str(), nullptr, 10);
    if (type < static_cast<long>(kWorkLogLowestType) ||
        type > static_cast<long>(kWorkLogHighestType)) {
        SDK_LOG(8, "invalid action type %d\n", static_cast<int>(type > 99999 ? 99999 : type));
        return false;
    }
    out->type = static_cast<uint32_t>(type);
    std::string rest = action.substr(bar + 1);
    if (rest.empty()) {
        SDK_LOG(8, "no key value items but has |\n");
        return false;
    }
    // The module name is not sent.
    bool first = true;
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('|', start);
        if (end == std::string::npos) end = rest.size();
        std::string key, value;
        if (!WorkLogSplitPair(rest.substr(start, end - start), &key, &value)) {
            SDK_LOG(8, "key_val format exception %s!\n", rest.c_str());
            return false;
        }
        if (first) {
            out->texts.insert(out->texts.end(), {"LOGKEY", key});
            if (!moduleId.empty()) out->texts.insert(out->texts.end(), {"modelid", moduleId});
            out->texts.insert(out->texts.end(), {"time", value});
            first = false;
        } else {
            out->texts.insert(out->texts.end(), {key, value});
        }
        start = end + 1;  // a '|' closing the line leaves nothing behind it
    }
    return true;
}

bool WorkLogEncodeProperties(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* item = static_cast<const WorkLogItem*>(*arg);
    for (size_t i = 0; i + 1 < item->texts.size(); i += 2) {
        KeyValue pair{const_cast<char*>(item->texts[i].c_str()),
                      const_cast<char*>(item->texts[i + 1].c_str())};
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, KeyValue_fields, &pair)) {
            return false;
        }
    }
    return true;
}

bool WorkLogEncodeAction(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    AppAction action{};
    action.type = static_cast<const WorkLogItem*>(*arg)->type;
    action.properties.funcs.encode = WorkLogEncodeProperties;
    action.properties.arg = *arg;
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_submessage(stream, AppAction_fields, &action);
}

}  // namespace

int ScanWorkLog(const char* text, uint8_t* out, int* length) {
    if (!length) return 0;
    int capacity = *length;
    *length = 0;
    if (!text || !out) return 0;
    ConfigData* config = ConfigData::Instance();
    std::string deviceId = config->DeviceId();
    char moduleId[64] = {};
    config->GetConfig(kCfgModuleId, moduleId);
    int total = 0;
    const char* item = text;
    while (*item) {
        const char* end = std::strchr(item, ';');
        size_t n = end ? static_cast<size_t>(end - item) : std::strlen(item);
        std::string line(item, n);
        item += end ? n + 1 : n;
        if (line.empty()) continue;
        WorkLogItem parsed;
        if (!WorkLogParse(line, moduleId, &parsed)) {
            SDK_LOG(8, "parse item exception!\n");
            continue;
        }
        RelayMessage message{};
        message.type = RELAY_MSG_WORK_LOG;
        message.has_work_log = true;
        message.work_log.requestid = const_cast<char*>(parsed.requestId.c_str());
        message.work_log.deviceid = const_cast<char*>(deviceId.c_str());
        message.work_log.has_time = true;
        message.work_log.time = parsed.timeMs;
        message.work_log.actions.funcs.encode = WorkLogEncodeAction;
        message.work_log.actions.arg = &parsed;
        int packetLength = capacity - total;
        if (!EncodeRelayPacket(RelayMessage_fields, &message, out + total, &packetLength)) {
            continue;  // logged; a later, shorter item may still fit
        }
        total += packetLength;
    }
    *length = total;
    return 1;
}

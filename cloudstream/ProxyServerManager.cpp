#include "cloudstream/ProxyServerManager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/JsonAccess.h"
#include "cloudstream/StreamHelpers.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kProxyIdCounterMax = 9999;
std::atomic<int> g_proxyIdCounter{0};

// 1, 2, ... 9999, 1, ...: one step per id, from any thread.
int ProxyNextCounter() {
    int current = g_proxyIdCounter.load();
    int next;
    do {
        next = current >= kProxyIdCounterMax ? 1 : current + 1;
    } while (!g_proxyIdCounter.compare_exchange_weak(current, next));
    return next;
}

}  // namespace

void GenerateID(char* out, size_t size) {
    if (!out || size < kProxyRequestIdSize) return;
    const long long ms = static_cast<long long>(Board::Clock::WallMs()) % 10000000000000LL;
    std::snprintf(out, size, "ac1d15a5%013lld%04dp%04x", ms, ProxyNextCounter(), 1);
    SDK_LOG(2, "id:%s, len:%d\n", out, static_cast<int>(kProxyRequestIdSize - 1));
}

// --- texts and logging -------------------------------------------------------------

namespace {

bool ProxyUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~';
}

void ProxyRedact(Internal::Json::Value& value) {
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            if (IsSensitiveName(name)) {
                value[name] = "***";
            } else {
                ProxyRedact(value[name]);
            }
        }
    } else if (value.isArray()) {
        for (Internal::Json::Value& item : value) ProxyRedact(item);
    }
}

const char* ProxyText(const char* text) { return text ? text : ""; }

std::string ProxyChannelText(int channel) { return std::to_string(channel); }

void ProxyEnvelope(const char* action, const Internal::Json::Value& data, Internal::Json::Value* out) {
    *out = Internal::Json::Value(Internal::Json::objectValue);
    (*out)["action"] = action;
    (*out)["data"] = data;
}

// The reply as JSON with a "data" member; null when it is neither.
const Internal::Json::Value* ProxyReplyData(const char* reply, Internal::Json::Value* root) {
    if (!reply || !JsonParseText(reply, root) || !root->isObject()) return nullptr;
    return JsonFind(*root, "data");
}

// A member read as an integer: a number, or a text read as a decimal
// number; -1 when it is missing.
int ProxyInt(const Internal::Json::Value& object, const char* name) {
    return JsonFind(object, name) ? GetJsonInt(object, name, -1) : -1;
}

void ProxyLogFailure(const Internal::Json::Value& data) {
    char message[500] = {};
    CopyJsonString(JsonFind(data, "failmsg"), message, sizeof message);
    SDK_LOG(2, "failmsg:%s\n", message);
}

bool ProxyHasFailWords(const char* reply) {
    if (std::strstr(reply, "failflag") && std::strstr(reply, "failmsg")) return true;
    SDK_LOG(2, "data failflag or failmsg is error\n");
    return false;
}

}  // namespace

std::string UrlEncodeText(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (ProxyUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void UrlEncodeJsonMember(Internal::Json::Value& object, const char* name, const std::string& text) {
    if (!name) return;
    object[name] = UrlEncodeText(text);
}

int CopyJsonString(const Internal::Json::Value* value, char* out, size_t size) {
    if (!value || !out || size == 0 || !value->isString()) return 0;
    const std::string text = value->asString();
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return 1;
}

std::string LoggableProxyJson(const Internal::Json::Value& value, bool styled) {
    Internal::Json::Value copy = value;
    ProxyRedact(copy);
    return styled ? copy.toStyledString() : JsonToString(copy);
}

// --- bodies --------------------------------------------------------------------------

void GenerateDeviceListNewBody(const char* accessKey, const char* secret, const char* email,
                               const char* deviceId, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    if (email) data["useremail"] = email;
    data["apiVersion"] = "1.0";
    data["accessKey"] = ProxyText(accessKey);
    // Without an e-mail the signed text still names "useremail=".
    const std::string signedText = std::string(ProxyText(secret)) + "accessKey=" + ProxyText(accessKey) +
                                   "apiVersion=1.0deviceId=" + ProxyText(deviceId) + "useremail=" +
                                   ProxyText(email);
    char signature[33];
    Md5HexString(signedText.c_str(), signature);
    data["signature"] = signature;
    ProxyEnvelope("GDL", data, out);
    SDK_LOG(2, "%s\n", LoggableProxyJson(*out, true).c_str());
}

void GenerateGetNewCurrentSettingBody(const char* deviceId, int channel, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["device_id"] = ProxyText(deviceId);
    if (channel >= 0) data["channel_no"] = ProxyChannelText(channel);
    ProxyEnvelope("GDS", data, out);
    SDK_LOG(2, "%s\n", LoggableProxyJson(*out, true).c_str());
}

void GenerateSaveNewSettingByPathsBody(const char* deviceId, int channel, const char* settings,
                                       Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["device_id"] = ProxyText(deviceId);
    if (channel >= 0) data["channel_no"] = ProxyChannelText(channel);
    data["settings"] = ProxyText(settings);
    ProxyEnvelope("SDS", data, out);
    SDK_LOG(2, "%s\n", LoggableProxyJson(*out, true).c_str());
}

void GenerateGetWiredInfoBodyV2(const char* deviceId, const char* serial, const char* addToken,
                                Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    data["sn"] = ProxyText(serial);
    ProxyEnvelope("GWCIV2", data, out);
    (*out)["addToken"] = ProxyText(addToken);
    SDK_LOG(2, "cable:%s\n", LoggableProxyJson(*out, true).c_str());
}

void GenerateGetWiredInfoBodyV3(const char* deviceId, const char* imei, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    data["imei"] = ProxyText(imei);
    ProxyEnvelope("GWCIV3", data, out);
    SDK_LOG(2, "cable:%s\n", LoggableProxyJson(*out, true).c_str());
}

// --- replies -------------------------------------------------------------------------

int GetDeviceListNewResponse(const char* reply, int* count, DeviceListEntry** list) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data || !JsonFind(*data, "failflag")) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyInt(*data, "failflag");
    if (result != 0) {
        ProxyLogFailure(*data);
        return result;
    }
    const Internal::Json::Value* items = JsonFind(*data, "data");
    const int n = items && items->isArray() ? static_cast<int>(items->size()) : 0;
    if (count) *count = n;
    if (list) *list = nullptr;
    if (n > 0 && list) {
        DeviceListEntry* entries = static_cast<DeviceListEntry*>(std::calloc(static_cast<size_t>(n), sizeof *entries));
        if (entries) {
            for (int i = 0; i < n; ++i) {
                const Internal::Json::Value& item = (*items)[i];
                CopyJsonString(JsonFind(item, "deviceId"), entries[i].deviceId, sizeof entries[i].deviceId);
                entries[i].msgProtoType = ProxyInt(item, "msgProtoType");
            }
        }
        *list = entries;
    }
    return 0;
}

int GetGetCurrentNewSettingResponse(const char* reply, char** text) {
    Internal::Json::Value root;
    if (!reply || !JsonParseText(reply, &root) || !root.isObject() || !JsonFind(root, "code")) {
        return BROOK_ERR_REPLY_FORM;
    }
    char message[500] = {};
    CopyJsonString(JsonFind(root, "msg"), message, sizeof message);
    const int code = ProxyInt(root, "code");
    if (code == 200) {
        if (text) *text = strdup(reply);
        return 0;
    }
    SDK_LOG(2, "strmsg:%s\n", message);
    return code == 0 ? -1 : code;
}

int GetGeneralResponse(const char* reply) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data || !ProxyHasFailWords(reply)) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyInt(*data, "failflag");
    if (result != 0) ProxyLogFailure(*data);
    return result;
}

namespace {

void ProxyWiredFields(const Internal::Json::Value& bind, const char* tokenName, const char* shortName,
                      WiredBindInfo* info) {
    CopyJsonString(JsonFind(bind, "username"), info->userName, sizeof info->userName);
    CopyJsonString(JsonFind(bind, tokenName), info->token, sizeof info->token);
    CopyJsonString(JsonFind(bind, shortName), info->shortCode, sizeof info->shortCode);
    CopyJsonString(JsonFind(bind, "locale"), info->locale, sizeof info->locale);
    // The token is a secret: the user and the rest only.
    SDK_LOG(2, "user:%s,pass:%s,pk:%s,locale:%s\n", info->userName, "***", info->shortCode, info->locale);
}

}  // namespace

int GetWiredInfoResponseV2(const char* reply, WiredBindInfo* info) {
    if (!info) return BROOK_ERR_BAD_ARG;
    std::memset(info, 0, sizeof *info);
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) {
        SDK_LOG(8, "parse error\n");
        return BROOK_ERR_REPLY_FORM;
    }
    const int result = ProxyInt(*data, "failflag");
    if (result == 0 || result == 5025) info->serverType = ProxyInt(*data, "serverType");
    if (result != 0) {
        if (result != 5025) ProxyLogFailure(*data);
        return result;
    }
    const Internal::Json::Value* bind = JsonFind(*data, "bindWiredCameraInfo");
    if (bind && !bind->isNull()) ProxyWiredFields(*bind, "token", "appShortPK", info);
    return 0;
}

int GetWiredInfoResponseV3(const char* reply, WiredBindInfo* info) {
    if (!info) return BROOK_ERR_BAD_ARG;
    std::memset(info, 0, sizeof *info);
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) {
        SDK_LOG(8, "parse error\n");
        return BROOK_ERR_REPLY_FORM;
    }
    const Internal::Json::Value* code = JsonFind(*data, "code");
    if (!code || !code->isNumeric()) return BROOK_ERR_REPLY_FORM;
    const Internal::Json::Value* inner = JsonFind(*data, "data");
    if (code->asInt() == 200 && inner) {
        const Internal::Json::Value* bind = JsonFind(*inner, "bindWiredCameraInfo");
        if (bind && !bind->isNull()) ProxyWiredFields(*bind, "shortToken", "shortCode", info);
        return 0;
    }
    ProxyLogFailure(*data);
    return code->asInt();
}

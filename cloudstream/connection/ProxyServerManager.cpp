#include "cloudstream/connection/ProxyServerManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/connection/JsonAccess.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"

void GenerateID(char* out, size_t size, int counter) {
    if (!out || size < kProxyRequestIdSize) return;
    const long long ms = static_cast<long long>(Board::Clock::WallMs()) % 10000000000000LL;
    std::snprintf(out, size, "ac1d15a5%013lld%04dp%04x", ms, counter % 10000, 1);
    SDK_LOG(2, "id:%s, len:%d\n", out, static_cast<int>(kProxyRequestIdSize - 1));
}

// --- texts and logging -------------------------------------------------------------

namespace {

bool ProxyUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~';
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
    SDK_LOG(2, "%s\n", LoggableJson(*out, true).c_str());
}

void GenerateGetNewCurrentSettingBody(const char* deviceId, int channel, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["device_id"] = ProxyText(deviceId);
    if (channel >= 0) data["channel_no"] = ProxyChannelText(channel);
    ProxyEnvelope("GDS", data, out);
    SDK_LOG(2, "%s\n", LoggableJson(*out, true).c_str());
}

void GenerateSaveNewSettingByPathsBody(const char* deviceId, int channel, const char* settings,
                                       Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["device_id"] = ProxyText(deviceId);
    if (channel >= 0) data["channel_no"] = ProxyChannelText(channel);
    data["settings"] = ProxyText(settings);
    ProxyEnvelope("SDS", data, out);
    SDK_LOG(2, "%s\n", LoggableJson(*out, true).c_str());
}

void GenerateGetWiredInfoBodyV2(const char* deviceId, const char* serial, const char* addToken,
                                Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    data["sn"] = ProxyText(serial);
    ProxyEnvelope("GWCIV2", data, out);
    (*out)["addToken"] = ProxyText(addToken);
    SDK_LOG(2, "cable:%s\n", LoggableJson(*out, true).c_str());
}

void GenerateGetWiredInfoBodyV3(const char* deviceId, const char* imei, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    data["imei"] = ProxyText(imei);
    ProxyEnvelope("GWCIV3", data, out);
    SDK_LOG(2, "cable:%s\n", LoggableJson(*out, true).c_str());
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

// The wired replies' start: the record zeroed, the reply's "data".
const Internal::Json::Value* ProxyWiredData(const char* reply, Internal::Json::Value* root, WiredBindInfo* info) {
    std::memset(info, 0, sizeof *info);
    const Internal::Json::Value* data = ProxyReplyData(reply, root);
    if (!data) SDK_LOG(8, "parse error\n");
    return data;
}

}  // namespace

int GetWiredInfoResponseV2(const char* reply, WiredBindInfo* info) {
    if (!info) return BROOK_ERR_BAD_ARG;
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyWiredData(reply, &root, info);
    if (!data) return BROOK_ERR_REPLY_FORM;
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
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyWiredData(reply, &root, info);
    if (!data) return BROOK_ERR_REPLY_FORM;
    int code = 0;
    if (!JsonReadNumber(JsonMember(*data, "code"), &code, JsonReals::kTruncate)) return BROOK_ERR_REPLY_FORM;
    const Internal::Json::Value* inner = JsonFind(*data, "data");
    if (code == 200 && inner) {
        const Internal::Json::Value* bind = JsonFind(*inner, "bindWiredCameraInfo");
        if (bind && !bind->isNull()) ProxyWiredFields(*bind, "shortToken", "shortCode", info);
        return 0;
    }
    ProxyLogFailure(*data);
    return code;
}

// --- signed bodies -------------------------------------------------------------------

namespace {

std::string ProxyMd5(const std::string& text) {
    char digest[33];
    Md5HexString(text.c_str(), digest);
    return digest;
}

// The "jsonObject" form: the parameters as one text beside the access key,
// signed over the secret and the names in ascending order.
Internal::Json::Value ProxySignedObject(const char* accessKey, const char* secret, const std::string& jsonObject) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["accessKey"] = ProxyText(accessKey);
    data["_urlencode"] = "1";
    data["_urlencodeParams"] = "jsonObject";
    data["jsonObject"] = jsonObject;
    data["signature"] = ProxyMd5(std::string(ProxyText(secret)) + "_urlencode=1_urlencodeParams=jsonObjectaccessKey=" +
                                 ProxyText(accessKey) + "jsonObject=" + jsonObject);
    return data;
}

void ProxyFinish(const char* action, const Internal::Json::Value& data, Internal::Json::Value* out) {
    ProxyEnvelope(action, data, out);
    SDK_LOG(2, "%s\n", LoggableJson(*out, true).c_str());
}

void ProxyLogPaths(const char* parameters) {
    Internal::Json::Value parsed;
    if (!parameters || !JsonParseText(parameters, &parsed)) return;
    const Internal::Json::Value* paths = JsonFind(parsed, "paths");
    if (paths && !paths->isNull()) SDK_LOG(2, "cmd path:%s\n", JsonToString(*paths).c_str());
}

}  // namespace

void GenerateCameraAddV2Body(const char* accessKey, const char* secret, const char* parameters,
                             Internal::Json::Value* out) {
    ProxyFinish("DADD", ProxySignedObject(accessKey, secret, UrlEncodeText(ProxyText(parameters))), out);
}

void GenerateGetCurrentSettingBody(const char* accessKey, const char* secret, const char* deviceId,
                                   const char* did, const char* token, int type, int channel,
                                   Internal::Json::Value* out) {
    Internal::Json::Value inner(Internal::Json::objectValue);
    inner["did"] = ProxyText(did);
    inner["token"] = ProxyText(token);
    inner["deviceid"] = ProxyText(deviceId);
    inner["type"] = std::to_string(type);
    if (channel >= 0) inner["channelNo"] = std::to_string(channel);
    Internal::Json::Value data = ProxySignedObject(accessKey, secret, inner.toStyledString());
    // The signature stays out of the log like every other secret.
    SDK_LOG(2, "send cmd GCS to get current setting, key=%s, sig=%s\n", ProxyText(accessKey), "***");
    ProxyFinish("GCS", data, out);
}

void GenerateSaveSettingByPathsBody(const char* accessKey, const char* secret, const char* parameters,
                                    Internal::Json::Value* out) {
    SDK_LOG(2, "send SBP cmd to save setting\n");
    ProxyLogPaths(parameters);
    ProxyFinish("SBP", ProxySignedObject(accessKey, secret, UrlEncodeText(ProxyText(parameters))), out);
}

void GenerateSaveSettingAttrByPathsBody(const char* accessKey, const char* secret, const char* token,
                                        const char* deviceId, const char* paths, int channel,
                                        Internal::Json::Value* out) {
    Internal::Json::Value inner(Internal::Json::objectValue);
    inner["token"] = ProxyText(token);
    inner["deviceid"] = ProxyText(deviceId);
    Internal::Json::Value parsed;
    if (paths && paths[0] && JsonParseText(paths, &parsed)) {
        inner["paths"] = parsed;
        SDK_LOG(2, "profile:%s\n", JsonToString(parsed).c_str());
    }
    if (channel >= 0) inner["channelNo"] = std::to_string(channel);
    SDK_LOG(2, "send SABP cmd to save setting attribute\n");
    if (inner.isMember("paths")) SDK_LOG(2, "cmd path:%s\n", JsonToString(inner["paths"]).c_str());
    ProxyFinish("SABP", ProxySignedObject(accessKey, secret, UrlEncodeText(inner.toStyledString())), out);
}

void GenerateCheckMultiCameraV2Body(const char* language, int from, int count, const MultiCameraQuery* queries,
                                    Internal::Json::Value* out) {
    Internal::Json::Value inner(Internal::Json::objectValue);
    inner["cameras"] = Internal::Json::Value(Internal::Json::arrayValue);
    for (int i = 0; queries && i < count; ++i) {
        Internal::Json::Value camera(Internal::Json::objectValue);
        char id[sizeof queries[i].cameraId + 1] = {};
        std::memcpy(id, queries[i].cameraId, sizeof queries[i].cameraId);
        camera["cameraId"] = id;
        camera["includeDisabled"] = queries[i].includeDisabled ? "true" : "false";
        inner["cameras"].append(camera);
    }
    inner["from"] = from;
    if (language) inner["language"] = language;
    Internal::Json::Value data(Internal::Json::objectValue);
    data["jsonObject"] = inner.toStyledString();
    ProxyFinish("CMD", data, out);
}

void GenerateUpdateDeviceInfoBody(const char* productKey, const char* secret, const char* deviceId,
                                  const char* modelId, const char* const services[4], Internal::Json::Value* out) {
    Internal::Json::Value list;  // null until a service is given
    static const char* const kNames[4] = {"1", "2", "3", "4"};
    for (int i = 0; i < 4; ++i) {
        if (services && services[i] && services[i][0]) list[kNames[i]] = services[i];
    }
    std::string text = JsonToString(list);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    if (text.size() > 511) text.resize(511);
    Internal::Json::Value data(Internal::Json::objectValue);
    data["deviceId"] = ProxyText(deviceId);
    data["modelId"] = ProxyText(modelId);
    data["productKey"] = ProxyText(productKey);
    data["services"] = text;
    data["sig"] = ProxyMd5(std::string(ProxyText(secret)) + "&deviceId=" + ProxyText(deviceId) + "&modelId=" +
                           ProxyText(modelId) + "&productKey=" + ProxyText(productKey) + "&services=" + text);
    ProxyFinish("UDI", data, out);
}

void GenerateUpdateDeviceUpdateStatusBody(const char* productKey, const char* secret, const char* deviceId,
                                          int serviceType, int totalSize, int status, const char* updateId,
                                          const char* newVersion, const char* comment, Internal::Json::Value* out) {
    const bool withId = status != 1 && status != 5;
    Internal::Json::Value data(Internal::Json::objectValue);
    data["comment"] = ProxyText(comment);
    data["deviceId"] = ProxyText(deviceId);
    data["newServiceVersion"] = ProxyText(newVersion);
    data["productKey"] = ProxyText(productKey);
    data["serviceType"] = std::to_string(serviceType);
    data["status"] = std::to_string(status);
    data["totalSize"] = std::to_string(totalSize);
    std::string text = std::string(ProxyText(secret)) + "&comment=" + ProxyText(comment) + "&deviceId=" +
                       ProxyText(deviceId) + "&newServiceVersion=" + ProxyText(newVersion) + "&productKey=" +
                       ProxyText(productKey) + "&serviceType=" + std::to_string(serviceType) +
                       "&status=" + std::to_string(status) + "&totalSize=" + std::to_string(totalSize);
    if (withId) {
        data["updateId"] = ProxyText(updateId);
        text += std::string("&updateId=") + ProxyText(updateId);
    }
    data["sig"] = ProxyMd5(text);
    ProxyFinish("GDUS", data, out);
}

namespace {

std::string ProxyEntityId(const char* entityId) {
    std::string id = ProxyText(entityId);
    if (id.size() > 259) id.resize(259);
    return id;
}

}  // namespace

void GenerateGetDeviceEntityBody(const char* entityId, const StreamIdList* ids, const char* imei,
                                 uint64_t lastUpdate, Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["entity_type"] = 0;
    data["entity_id"] = ProxyEntityId(entityId);
    data["index_replace"] = true;
    data["attribute_list"] = Internal::Json::Value(Internal::Json::arrayValue);
    for (int i = 0; ids && ids->ids && i < ids->count; ++i) {
        data["attribute_list"].append(static_cast<Internal::Json::UInt>(ids->ids[i]));
    }
    Internal::Json::Value dimension(Internal::Json::objectValue);
    dimension["type"] = "imei";
    dimension["name"] = ProxyText(imei);
    data["dimension_list"].append(dimension);
    data["lastupdatetime"] = static_cast<Internal::Json::UInt64>(lastUpdate);
    ProxyFinish("GDEV2", data, out);
}

void GenerateSetDeviceEntityBody(const char* entityId, const StreamIdList* ids, const StreamTextList* values,
                                 Internal::Json::Value* out) {
    Internal::Json::Value data(Internal::Json::objectValue);
    data["entity_type"] = 0;
    data["entity_id"] = ProxyEntityId(entityId);
    data["cookie"] = "camera";
    data["attribute_list"] = Internal::Json::Value(Internal::Json::arrayValue);
    const int n = ids && values && ids->ids && values->texts ? std::min(ids->count, values->count) : 0;
    for (int i = 0; i < n; ++i) {
        Internal::Json::Value attribute(Internal::Json::objectValue);
        attribute["id"] = static_cast<Internal::Json::UInt>(ids->ids[i]);
        Internal::Json::Value parsed;
        std::string text = ProxyText(values->texts[i]);
        if (JsonParseText(text, &parsed)) text = JsonToString(parsed);
        const size_t lineBreak = text.find('\n');
        if (lineBreak != std::string::npos) text.erase(lineBreak, 1);
        attribute["value"] = text;
        data["attribute_list"].append(attribute);
    }
    ProxyEnvelope("SDE", data, out);
    SDK_LOG(2, ":%s\n", LoggableJson(*out, true).c_str());
}

void GenerateFaceDeviceSyncBody(const char* clientId, const char* secret, const char* token, const char* unifiedId,
                                const char* deviceId, int personLimit, int featureLimit, int64_t deadline,
                                Internal::Json::Value* out) {
    const bool limits = personLimit > 0 && featureLimit > 0;
    Internal::Json::Value data(Internal::Json::objectValue);
    data["token"] = ProxyText(token);
    data["deviceId"] = ProxyText(deviceId);
    data["unifiedId"] = ProxyText(unifiedId);
    data["client_id"] = ProxyText(clientId);
    if (limits) {
        data["personIdLimit"] = personLimit;
        data["featureIdLimit"] = featureLimit;
    }
    data["deadline"] = static_cast<Internal::Json::Int64>(deadline);
    std::string text = std::string(ProxyText(secret)) + "&client_id=" + ProxyText(clientId) + "&deadline=" +
                       std::to_string(deadline) + "&deviceId=" + ProxyText(deviceId);
    if (limits) {
        text += "&featureIdLimit=" + std::to_string(featureLimit) + "&personIdLimit=" + std::to_string(personLimit);
    }
    text += std::string("&token=") + ProxyText(token) + "&unifiedId=" + ProxyText(unifiedId);
    data["sign"] = ProxyMd5(text);
    ProxyFinish("FSYNC", data, out);
}

void GenerateFaceDeletePicBody(const char* clientId, const char* secret, const char* token, const char* deviceId,
                               const char* featureId, Internal::Json::Value* out) {
    const std::string timestamp = std::to_string(Board::Clock::WallMs());
    Internal::Json::Value data(Internal::Json::objectValue);
    data["token"] = ProxyText(token);
    data["device_id"] = ProxyText(deviceId);
    data["featureId"] = ProxyText(featureId);
    data["client_id"] = ProxyText(clientId);
    data["timestamp"] = timestamp;
    data["sign"] = ProxyMd5(std::string(ProxyText(secret)) + "&client_id=" + ProxyText(clientId) + "&device_id=" +
                            ProxyText(deviceId) + "&featureId=" + ProxyText(featureId) + "&timestamp=" + timestamp +
                            "&token=" + ProxyText(token));
    ProxyFinish("FPD", data, out);
}

// --- more replies ------------------------------------------------------------------------

namespace {

// An integer member as text or number; -1 when missing ("" counts as missing).
int ProxyTextInt(const Internal::Json::Value& object, const char* name) {
    const Internal::Json::Value* v = JsonFind(object, name);
    if (!v || v->isNull() || (v->isString() && v->asString().empty())) return -1;
    return GetJsonInt(object, name, -1);
}

int ProxyNumber(const Internal::Json::Value& object, const char* name) {
    int value = 0;
    return JsonReadNumber(JsonMember(object, name), &value, JsonReals::kTruncate) ? value : 0;
}

char* ProxyDup(const std::string& text) { return strdup(text.c_str()); }

int ProxyCode(const Internal::Json::Value& data) {
    const int code = ProxyInt(data, "code");
    if (code == 200) return 0;
    char message[500] = {};
    const Internal::Json::Value* msg = JsonFind(data, "msg");
    CopyJsonString(msg, message, sizeof message);
    SDK_LOG(2, "failmsg:%s\n", message);
    return code == 0 ? -1 : code;
}

}  // namespace

int GetCameraAddV2Response(const char* reply, const CameraAddOutputs& out) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) return BROOK_ERR_REPLY_FORM;
    CopyJsonString(JsonFind(*data, "token"), out.token, 101);
    CopyJsonString(JsonFind(*data, "did"), out.did, 101);
    CopyJsonString(JsonFind(*data, "devid"), out.devid, 101);
    if (out.status) *out.status = ProxyTextInt(*data, "status");
    CopyJsonString(JsonFind(*data, "unifiedId"), out.unifiedId, 251);
    CopyJsonString(JsonFind(*data, "newProductKey"), out.newProductKey, 101);
    CopyJsonString(JsonFind(*data, "newSecret"), out.newSecret, 101);
    CopyJsonString(JsonFind(*data, "lookupServer"), out.lookupServer, 101);
    CopyJsonString(JsonFind(*data, "region"), out.region, 101);
    const Internal::Json::Value* profile = JsonFind(*data, "profile");
    if (out.profile && profile && !profile->isNull()) {
        *out.profile = ProxyDup(profile->isString() ? profile->asString() : JsonToString(*profile));
    }
    char flag[20] = {};
    const Internal::Json::Value* failflag = JsonFind(*data, "failflag");
    if (failflag && !failflag->isString()) {
        std::snprintf(flag, sizeof flag, "%d", GetJsonInt(*data, "failflag", -1));
    } else {
        CopyJsonString(failflag, flag, sizeof flag);
    }
    const int result = failflag ? std::atoi(flag) : -1;
    if (result != 0) {
        char message[500] = {};
        CopyJsonString(JsonFind(*data, "failmsg"), message, sizeof message);
        SDK_LOG(2, "failmsg:%s\n", message);
        if (out.failMessage) std::snprintf(out.failMessage, 512, "%s", message);
    }
    return result;
}

int GetGetCurrentSettingResponse(const char* reply, char** content) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data || !ProxyHasFailWords(reply)) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyInt(*data, "failflag");
    if (result != 0) ProxyLogFailure(*data);
    const Internal::Json::Value* text = JsonFind(*data, "content");
    if (content && text && !text->isNull()) {
        *content = ProxyDup(text->isString() ? text->asString() : JsonToString(*text));
    }
    return result;
}

int GetGeneralResponseInt(const char* reply) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyInt(*data, "failflag");
    if (result != 0) {
        char message[500] = {};
        CopyJsonString(JsonFind(*data, "failmsg"), message, sizeof message);
        SDK_LOG(2, "failmsg:%s,%d\n", message, result);
    }
    return result;
}

int GetUpdateDeviceUpdateStatusResponse(const char* reply, char* updateId) {
    const int result = GetGeneralResponseInt(reply);
    if (result == BROOK_ERR_REPLY_FORM) return result;
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    const Internal::Json::Value* id = data ? JsonFind(*data, "updateId") : nullptr;
    if (updateId && id) {
        if (id->isString()) {
            CopyJsonString(id, updateId, 100);
        } else if (int64_t number = 0; JsonReadNumber(*id, &number)) {
            std::snprintf(updateId, 100, "%lld", static_cast<long long>(number));
        }
    }
    return result;
}

int GetCheckMultiCameraV2Response(const char* reply, int count, MultiCameraResult** results) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data || !(data->isArray() || data->isNull())) return BROOK_ERR_REPLY_FORM;
    if (!results) return 0;
    *results = nullptr;
    if (count <= 0) return 0;
    MultiCameraResult* out = static_cast<MultiCameraResult*>(std::calloc(static_cast<size_t>(count), sizeof *out));
    if (!out) return 0;
    for (int i = 0; i < count; ++i) {
        MultiCameraResult& r = out[i];
        const Internal::Json::Value item =
            data->isArray() && i < static_cast<int>(data->size()) ? (*data)[i] : Internal::Json::Value();
        r.failflag = ProxyInt(item, "failflag");
        if (r.failflag != 0) SDK_LOG(2, "failmsg:%d!\n", r.failflag);
        if (!item.isObject()) continue;
        r.callUpdateCameraStatus = ProxyNumber(item, "callupdatecamerastatus");
        CopyJsonString(JsonFind(item, "cameraappversionnotupdate"), r.cameraAppVersionNotUpdate,
                       sizeof r.cameraAppVersionNotUpdate);
        const Internal::Json::Value* update = JsonFind(item, "updateinfo");
        if (update && !update->isNull()) {
            r.updateType = ProxyNumber(*update, "updatetype");
            if (JsonFind(*update, "updatetype") && r.updateType != 0) {
                r.urlType = ProxyNumber(*update, "urltype");
                const Internal::Json::Value* url = JsonFind(*update, "url");
                if (url && url->isString()) r.url = ProxyDup(url->asString());
                CopyJsonString(JsonFind(*update, "checksum"), r.checksum, sizeof r.checksum);
            }
        }
        CopyJsonString(JsonFind(item, "currentfirmwareversion"), r.currentFirmwareVersion,
                       sizeof r.currentFirmwareVersion);
        CopyJsonString(JsonFind(item, "currentcameraappversion"), r.currentCameraAppVersion,
                       sizeof r.currentCameraAppVersion);
        CopyJsonString(JsonFind(item, "newestfirmwareversion"), r.newestFirmwareVersion,
                       sizeof r.newestFirmwareVersion);
        CopyJsonString(JsonFind(item, "newestcameraappversion"), r.newestCameraAppVersion,
                       sizeof r.newestCameraAppVersion);
        r.autoInstall = ProxyNumber(item, "autoinstall");
        const Internal::Json::Value* description = JsonFind(item, "newestcameradescription");
        if (description && description->isString()) r.newestCameraDescription = ProxyDup(description->asString());
        CopyJsonString(JsonFind(item, "failmsg"), r.failmsg, sizeof r.failmsg);
    }
    *results = out;
    return 0;
}

int GetGetDeviceEntityResponse(const char* reply, char** attributes, int64_t* lastUpdate) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyCode(*data);
    const Internal::Json::Value* inner = JsonFind(*data, "data");
    if (inner) {
        const Internal::Json::Value* list = JsonFind(*inner, "attributeList");
        if (attributes && list && list->isObject()) *attributes = ProxyDup(list->toStyledString());
        const Internal::Json::Value* time = JsonFind(*inner, "maxUpdateTimeValue");
        int64_t stamp = 0;
        if (lastUpdate && time && JsonReadNumber(*time, &stamp, JsonReals::kTruncate)) {
            *lastUpdate = stamp;
            SDK_LOG(2, "serverTimestamp:%lld\n", static_cast<long long>(*lastUpdate));
        }
    }
    return result;
}

int GetFaceDeviceSyncResponse(const char* reply, char** out) {
    Internal::Json::Value root;
    const Internal::Json::Value* data = ProxyReplyData(reply, &root);
    if (!data) return BROOK_ERR_REPLY_FORM;
    const int result = ProxyCode(*data);
    const Internal::Json::Value* inner = JsonFind(*data, "data");
    if (out && inner && inner->isObject()) *out = ProxyDup(inner->toStyledString());
    return result;
}

// The web-interface requests of server lookup and registration: the
// register and wired-bind addresses, the service list and server time, the
// relay assignment and the camera add in both versions.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/RegisterStage.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/http/WebInterface.h"
#include "private/mainprocess/http/WebRequest.h"
#include "src/common/src/secure_zero.h"

using Internal::Json::Value;
using namespace WebRequest;

namespace {

const char kWebPathRegisterAddress[] = "/camera/add/address";
const char kWebPathWiredBind[] = "/camera/wired/bind/address";
const char kWebPathServiceGet[] = "/camera/service/get";
const char kWebPathRelayAssign[] = "/lookup/camera/relay/assign";
const char kWebPathCameraAdd[] = "/camera/add";
const char kWebPathCameraAddV2[] = "/camera/bind/authorization";
constexpr int kWebCodeServerBusy = 51002;
constexpr int kWebCodeLookupBusy = 32005;
constexpr int kWebCodeRegionError = 32009;
constexpr int kWebUtcCaseCode = 9;
constexpr size_t kWebCredentialSize = 128;

Value WebServices(std::initializer_list<const char*> names) {
    Value list(Internal::Json::arrayValue);
    for (const char* name : names) list.append(name);
    return list;
}

// The "addresses" of data into a new zeroed buffer the caller frees; false
// when absent, null or empty.
bool WebHandOutAddresses(const Value& data, bool withNewline, char** out) {
    const Value* addresses = JsonFind(data, "addresses");
    if (!addresses || addresses->isNull() || addresses->empty()) return false;
    std::string text = JsonToString(*addresses);
    if (withNewline) text += '\n';
    SDK_LOG(3, "get address:%s\n", text.c_str());
    if (!out) return true;
    char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (!copy) return false;
    std::memcpy(copy, text.data(), text.size());
    *out = copy;
    return true;
}

// The fields of the server-address requests: who asks, for which services.
Value WebAddressBody(const char* modelId, const char* serial, const char* productKey, const char* deviceId,
                     Value services) {
    Value data(Internal::Json::objectValue);
    data["modelId"] = WebText(modelId);
    data["imei"] = WebText(serial);
    data["version"] = WebVersionText();
    data["services"] = std::move(services);
    data["productKey"] = WebText(productKey);
    data["deviceId"] = WebText(deviceId);
    return data;
}

// The register-address and wired-bind rule: the transport's failure, else
// timestamp, then addresses; the reply's "code" is not consulted.
int WebAddressReply(const WebExchange& ex, bool withNewline, char** addresses, int64_t* timestamp) {
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        return ex.transport;
    }
    if (!WebReplyParsed(ex)) return -1;
    const Value* data = JsonFind(ex.root, "data");
    if (!data || !data->isObject()) return -1;
    if (!WebHas(*data, "timestamp")) return -1;
    if (timestamp) *timestamp = GetJsonInt64(*data, "timestamp");
    return WebHandOutAddresses(*data, withNewline, addresses) ? 0 : -1;
}

// The common code rule of the service-get replies.
int WebServiceCode(const Value& root) {
    if (!WebHas(root, "code")) return 0;
    const int code = WebCode(root);
    if (code == kWebCodeOk) return 0;
    SDK_LOG(8, "code error:%d\n", code);
    return code == kWebCodeServerBusy ? kWebErrBusy : -1;
}

// The service-get rule: kWebErrTransport for a failed transport, -1 for a
// reply that does not parse, else the service code, with *data the reply's
// "data" on 0.
int WebServiceReply(const WebExchange& ex, const Value** data) {
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        return kWebErrTransport;
    }
    if (!WebReplyParsed(ex)) return -1;
    const int ret = WebServiceCode(ex.root);
    if (ret == 0) *data = &JsonMember(ex.root, "data");
    return ret;
}

void WebSetAddressStage(RegisterStageRecord* stage, int ret) {
    if (ret == 0) {
        SetRegisterStage(stage, kStageGetServerIp);
    } else if (ret < 0) {
        SetRegisterStage(stage, kStageGetServerIpFail);
    }
}

// The camera-add rule shared by both versions.
int WebCameraAddReply(const WebExchange& ex, char* message, size_t messageSize,
                      CameraAddResult* result) {
    if (!WebReplyParsed(ex)) return -1;
    const Value& root = ex.root;
    const Value* msg = JsonFind(root, "msg");
    if (msg && msg->isString()) WebCopy(message, messageSize, msg->asString());
    int code = 0;
    if (!JsonReadNumber(JsonMember(root, "code"), &code)) {
        SDK_LOG(2, "code is Null!\n");
        return -1;
    }
    if (code != kWebCodeOk) {
        SDK_LOG(8, "code error:%d\n", code);
        return -1;
    }
    const Value* data = JsonFind(root, "data");
    if (!data || data->isNull()) {
        SDK_LOG(8, "data is Null!\n");
        return -1;
    }
    const std::string token = GetJsonStringMember(*data, "token");
    const std::string unifiedId = GetJsonStringMember(*data, "unifiedId");
    const std::string newKey = GetJsonStringMember(*data, "newProductKey");
    std::string newSecret = GetJsonStringMember(*data, "newSecret");
    const bool complete =
        !token.empty() && !unifiedId.empty() && !newKey.empty() && !newSecret.empty();
    if (complete && result) {
        WebCopy(result->unifiedId, sizeof result->unifiedId, unifiedId);
        WebCopy(result->token, sizeof result->token, token);
        WebCopy(result->did, sizeof result->did,
                WebHas(*data, "did") ? Int64ToText(GetJsonInt64(*data, "did")) : "-1");
        WebCopy(result->newProductKey, sizeof result->newProductKey, newKey);
        WebCopy(result->newSecret, sizeof result->newSecret, newSecret);
        const std::string lookup = GetJsonStringMember(*data, "lookupServer");
        if (!lookup.empty()) WebCopy(result->lookupServer, sizeof result->lookupServer, lookup);
        const std::string region = GetJsonStringMember(*data, "region");
        if (!region.empty()) WebCopy(result->region, sizeof result->region, region);
    }
    Crypto::Core::SecureZero(&newSecret[0], newSecret.size());
    if (!complete) {
        SDK_LOG(8, "camera add fail\n");
        return -1;
    }
    return 0;
}

void WebAddAttributes(Value* data, const char* abilityText) {
    if (WebEmpty(abilityText)) return;
    Value attributes;
    if (JsonParseText(abilityText, std::strlen(abilityText), &attributes))
        (*data)["attributeList"] = attributes;
}

int WebCameraAddSend(const char* host, const char* path, const char* key, const char* secret,
                     const Value& data, char* message, size_t messageSize,
                     CameraAddResult* result, RegisterStageRecord* stage) {
    const WebExchange ex =
        WebSignedPost(host, path, key, secret, nullptr, data, CameraAddHeaderCB, nullptr, "soul");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        SetRegisterStage(stage, kStageRegistFail);
        ret = ex.transport;
    } else {
        ret = WebCameraAddReply(ex, message, messageSize, result);
    }
    SDK_LOG(3, "res:%d\n", ret);
    return ret;
}

}  // namespace

int GetRegisterAddressAndUTCTimeByHttpc(const char* host, const char* productKey,
                                        const char* secret, const char* deviceId,
                                        const char* serial, const char* modelId,
                                        int directFlowStatus, char** addresses, int64_t* timestamp,
                                        uint8_t* ipv6Used, RegisterStageRecord* stage) {
    if (WebEmpty(host)) return -1;
    Value data = WebAddressBody(modelId, serial, productKey, deviceId,
                                WebServices({"relay_server_ip", "doorbell_server_ip", "openapi_server_ip",
                                             "soul_server_ip", "cert_url"}));
    data["directFlowStatus"] = directFlowStatus;
    const WebExchange ex = WebSignedPost(host, kWebPathRegisterAddress, productKey, secret, nullptr,
                                         data, AddCustomHeaderCB, ipv6Used, "dns");
    const int ret = WebAddressReply(ex, true, addresses, timestamp);
    WebSetAddressStage(stage, ret);
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetWiredBindServerAddress(const char* host, const char* productKey, const char* secret,
                              const char* deviceId, const char* serial, const char* modelId,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used) {
    if (WebEmpty(host)) return -1;
    const Value data = WebAddressBody(modelId, serial, productKey, deviceId, WebServices({"relay_server_ip"}));
    const WebExchange ex = WebSignedPost(host, kWebPathWiredBind, productKey, secret, nullptr, data,
                                         AddCustomHeaderCB, ipv6Used, "server");
    const int ret = WebAddressReply(ex, false, addresses, timestamp);
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetServerAddressListByDns(const char* host, const char* productKey, const char* secret,
                              const char* deviceToken, const char* deviceId, const char* serial,
                              const char* modelId, int caseCode, const char* lastRegion,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used) {
    if (WebEmpty(host)) return -1;
    Value data = WebAddressBody(modelId, serial, productKey, deviceId,
                                WebServices({"lookup_server_ip", "doorbell_server_ip", "openapi_server_ip",
                                             "cert_url", "soul_server_ip"}));
    if (!WebEmpty(lastRegion)) data["lastTimeRegion"] = lastRegion;
    data["caseCode"] = caseCode;
    const WebExchange ex = WebSignedPost(host, kWebPathServiceGet, productKey, secret, deviceToken,
                                         data, AddCustomHeaderCB, ipv6Used, "dns");
    const Value* reply = nullptr;
    int ret = WebServiceReply(ex, &reply);
    if (ret == 0) {
        if (WebHas(*reply, "timestamp") && timestamp) *timestamp = GetJsonInt64(*reply, "timestamp");
        ret = WebHandOutAddresses(*reply, true, addresses) ? 0 : -1;
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetServerUTCTime(const char* host, const char* productKey, const char* secret,
                     const char* deviceToken, const char* deviceId, const char* serial,
                     const char* modelId, int64_t* timestamp, char** addresses) {
    if (WebEmpty(host)) return -1;
    Value data = WebAddressBody(modelId, serial, productKey, deviceId,
                                info_is_low_power_device() ? WebServices({"doorbell_server_ip"})
                                                           : WebServices({"soul_server_ip"}));
    data["caseCode"] = kWebUtcCaseCode;
    const WebExchange ex = WebSignedPost(host, kWebPathServiceGet, productKey, secret, deviceToken,
                                         data, AddCustomHeaderCB, nullptr, "dns");
    const Value* reply = nullptr;
    int ret = WebServiceReply(ex, &reply);
    if (ret == 0) {
        if (WebHas(*reply, "timestamp")) {
            if (timestamp) *timestamp = GetJsonInt64(*reply, "timestamp");
        } else {
            ret = -1;
        }
        if (addresses) WebHandOutAddresses(*reply, true, addresses);
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetRelayServerIpByLookup(const char* host, const char* productKey, const char* secret,
                             const char* deviceToken, const char* deviceId, const char* serial,
                             int relayStrategy, int directFlowStatus, RelayServerAnswer* answer,
                             uint8_t* ipv6Used) {
    if (WebEmpty(host) || !answer) return -1;
    Value data(Internal::Json::objectValue);
    data["deviceId"] = WebText(deviceId);
    data["imei"] = WebText(serial);
    data["productKey"] = WebText(productKey);
    data["relayStrategy"] = std::to_string(relayStrategy);
    data["directFlowStatus"] = directFlowStatus;
    data["version"] = WebVersionText();
    const WebExchange ex = WebSignedPost(host, kWebPathRelayAssign, productKey, secret, deviceToken,
                                         data, AddCustomHeaderCB, ipv6Used, "lookup");
    int ret = -1;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error, res=%d\n", ex.transport);
        ret = kWebErrTransport;
    } else if (WebReplyParsed(ex)) {
        const int code = WebHas(ex.root, "code") ? WebCode(ex.root) : kWebCodeOk;
        if (code == kWebCodeLookupBusy) {
            ret = kWebErrBusy;
        } else if (code == kWebCodeRegionError) {
            ret = kWebErrRegion;
        } else if (code != kWebCodeOk) {
            SDK_LOG(8, "code error:%d\n", code);
        } else if (WebHas(ex.root, "data")) {
            const Value& reply = ex.root["data"];
            const std::string ip = GetJsonStringMember(reply, "relayIp");
            const std::string ipv6 = GetJsonStringMember(reply, "relayIpv6");
            // A cut address would name another server: refuse the answer.
            if (ip.size() < sizeof answer->ip && ipv6.size() < sizeof answer->ipv6) {
                if (!ip.empty()) WebCopy(answer->ip, sizeof answer->ip, ip);
                if (!ipv6.empty()) WebCopy(answer->ipv6, sizeof answer->ipv6, ipv6);
                const int port = GetJsonInt(reply, "uploadPort", -1);
                answer->port = port;
                answer->ipv6Port = port;
                ret = 0;
            } else {
                SDK_LOG(8, "relay address too long\n");
            }
        }
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int CameraAddByHttpc(const char* host, const char* productKey, const char* secret,
                     const char* userName, const char* shortToken, const char* deviceId,
                     const char* modelId, const char* comment, const char* abilityText,
                     const char* locale, const char* fwVersion, const char* appVersion,
                     const char* serial, const char* shortProductKey, const char* addToken,
                     char* message, size_t messageSize, CameraAddResult* result,
                     RegisterStageRecord* stage) {
    SDK_LOG(3, "begin\n");
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["productKey"] = WebText(productKey);
    data["username"] = WebText(userName);
    data["shortToken"] = WebText(shortToken);
    data["deviceId"] = WebText(deviceId);
    data["modelId"] = WebText(modelId);
    data["comment"] = WebText(comment);
    WebAddAttributes(&data, abilityText);
    data["locale"] = WebText(locale);
    data["fwVersion"] = WebText(fwVersion);
    data["appVersion"] = WebText(appVersion);
    data["serialNumber"] = WebText(serial);
    data["shortPk"] = WebText(shortProductKey);
    data["version"] = WebVersionText();
    if (!WebEmpty(addToken)) data["addToken"] = addToken;
    return WebCameraAddSend(host, kWebPathCameraAdd, productKey, secret, data, message, messageSize,
                            result, stage);
}

int CameraAddByHttpcV2(const char* host, const char* authCode, const char* deviceId,
                       const char* modelId, const char* comment, const char* abilityText,
                       const char* fwVersion, const char* appVersion, const char* serial,
                       const char* addToken, char* message, size_t messageSize,
                       CameraAddResult* result, RegisterStageRecord* stage) {
    if (WebEmpty(host)) {
        SDK_LOG(8, "soulurl null\n");
        return -1;
    }
    Value data(Internal::Json::objectValue);
    data["authCode"] = WebText(authCode);
    data["deviceId"] = WebText(deviceId);
    data["modelId"] = WebText(modelId);
    data["comment"] = WebText(comment);
    WebAddAttributes(&data, abilityText);
    data["fwVersion"] = WebText(fwVersion);
    data["appVersion"] = WebText(appVersion);
    data["serialNumber"] = WebText(serial);
    data["version"] = WebVersionText();
    if (!WebEmpty(addToken)) data["addToken"] = addToken;
    char key[kWebCredentialSize] = {};
    char secret[kWebCredentialSize] = {};
    info_get_default_product_key(key, sizeof key);
    info_get_default_product_secret(secret, sizeof secret);
    const int ret = WebCameraAddSend(host, kWebPathCameraAddV2, key, secret, data, message,
                                     messageSize, result, stage);
    Crypto::Core::SecureZero(secret, sizeof secret);
    return ret;
}

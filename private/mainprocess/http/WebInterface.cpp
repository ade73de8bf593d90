#include "private/mainprocess/http/WebInterface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "bases/httpc/include/HttpcApi.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/setup/RegisterStage.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/secure_zero.h"

namespace {

using Internal::Json::Value;

const char kWebPathRegisterAddress[] = "/camera/add/address";
const char kWebPathWiredBind[] = "/camera/wired/bind/address";
const char kWebPathServiceGet[] = "/camera/service/get";
const char kWebPathRelayAssign[] = "/lookup/camera/relay/assign";
const char kWebPathCameraAdd[] = "/camera/add";
const char kWebPathCameraAddV2[] = "/camera/bind/authorization";
const char kWebPathDownloadUrl[] = "/zud/audio/getDownloadUrl";
const char kWebPathFaceList[] = "/face/depot/device/sync";
const char kWebPathFaceStatus[] = "/face/depot/device/modify";
const char kWebPathRelayData[] = "/third/device/relay/data";

constexpr int kWebCodeOk = 200;
constexpr int kWebCodeServerBusy = 51002;
constexpr int kWebCodeLookupBusy = 32005;
constexpr int kWebCodeRegionError = 32009;
constexpr int kWebUtcCaseCode = 9;
constexpr size_t kWebCredentialSize = 128;

const char* WebText(const char* text) { return text ? text : ""; }
bool WebEmpty(const char* text) { return !text || !*text; }

// Copies at most size - 1 characters and terminates.
void WebCopy(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string WebVersionText() { return std::to_string(info_get_sdk_version_new()); }

// Bodies holding account values (user, codes, tokens, keys) are logged by
// their length only; the path is always logged.
void WebLogRequest(const char* kind, const std::string& url, const std::string& body) {
    if (ContainsSensitiveName(body)) {
        SDK_LOG(3, "%s url:%s, body: %zu bytes\n", kind, url.c_str(), body.size());
    } else {
        SDK_LOG(3, "%s url:%s, body:%s\n", kind, url.c_str(), body.c_str());
    }
}

// The reply of one request, its transport result and parse.
struct WebExchange {
    int transport = 0;
    bool parsed = false;
    Value root;
};

WebExchange WebPost(const char* host, const char* path, const std::string& body,
                    HttpcHeaderCallback headers, WebSignature* sig, uint8_t* ipv6Used,
                    const char* logKind) {
    const std::string url = std::string("https://") + host + path;
    WebLogRequest(logKind, url, body);
    std::vector<char> reply(kWebReplyBufferSize, '\0');
    uint8_t localIpv6 = 0;
    WebExchange ex;
    ex.transport =
        http_inf_post_json(url.c_str(), body.data(), static_cast<uint32_t>(body.size()), headers,
                           sig, reply.data(), reply.size(), ipv6Used ? ipv6Used : &localIpv6);
    if (ex.transport == 0)
        ex.parsed = JsonParseText(reply.data(), std::strlen(reply.data()), &ex.root);
    return ex;
}

// Builds the body of data, signs it and posts it with the header callback.
WebExchange WebSignedPost(const char* host, const char* path, const char* key, const char* secret,
                          const char* token, const Value& data, HttpcHeaderCallback headers,
                          uint8_t* ipv6Used, const char* logKind) {
    Value root(Internal::Json::objectValue);
    root["data"] = data;
    const std::string body = JsonToString(root);
    WebSignature sig;
    SignWebRequest(key, secret, token, path, body, &sig);
    return WebPost(host, path, body, headers, &sig, ipv6Used, logKind);
}

bool WebReplyParsed(const WebExchange& ex) {
    if (!ex.parsed) SDK_LOG(8, "parse response to json failed\n");
    return ex.parsed;
}

bool WebHas(const Value& object, const char* name) {
    const Value* member = JsonFind(object, name);
    return member && !member->isNull();
}

// "code" as an integer, also from a numeric text.
int WebCode(const Value& root) { return GetJsonInt(root, "code", -1); }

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

// The register-address and wired-bind rule: timestamp, then addresses;
// the reply's "code" is not consulted.
int WebAddressReply(const WebExchange& ex, bool withNewline, char** addresses, int64_t* timestamp) {
    if (!WebReplyParsed(ex)) return -1;
    const Value* data = JsonFind(ex.root, "data");
    if (!data || !data->isObject()) return -1;
    if (!WebHas(*data, "timestamp")) return -1;
    if (timestamp) *timestamp = GetJsonInt64(*data, "timestamp");
    return WebHandOutAddresses(*data, withNewline, addresses) ? 0 : -1;
}

// 0 for code 200, the service's code otherwise; -1 for a reply without a
// code, kWebErrTransport when the request did not get through.
int WebCodeResult(const WebExchange& ex) {
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        return kWebErrTransport;
    }
    if (!WebReplyParsed(ex) || !WebHas(ex.root, "code")) return -1;
    const int code = WebCode(ex.root);
    if (code != kWebCodeOk) SDK_LOG(8, "code error:%d\n", code);
    return code == kWebCodeOk ? 0 : code;
}

// The common code rule of the service-get replies.
int WebServiceCode(const Value& root) {
    if (!WebHas(root, "code")) return 0;
    const int code = WebCode(root);
    if (code == kWebCodeOk) return 0;
    SDK_LOG(8, "code error:%d\n", code);
    return code == kWebCodeServerBusy ? kWebErrBusy : -1;
}

void WebSetAddressStage(int ret) {
    if (ret == 0) {
        SetRegisterStage(kStageGetServerIp);
    } else if (ret < 0) {
        SetRegisterStage(kStageGetServerIpFail);
    }
}

// The camera-add rule shared by both versions.
int WebCameraAddReply(const WebExchange& ex, char* message, size_t messageSize,
                      CameraAddResult* result) {
    if (!WebReplyParsed(ex)) return -1;
    const Value& root = ex.root;
    const Value* msg = JsonFind(root, "msg");
    if (msg && msg->isString()) WebCopy(message, messageSize, msg->asString());
    const Value* code = JsonFind(root, "code");
    if (!code || code->isNull() || !code->isInt()) {
        SDK_LOG(2, "code is Null!\n");
        return -1;
    }
    if (code->asInt() != kWebCodeOk) {
        SDK_LOG(8, "code error:%d\n", code->asInt());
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
                     CameraAddResult* result) {
    const WebExchange ex =
        WebSignedPost(host, path, key, secret, nullptr, data, CameraAddHeaderCB, nullptr, "soul");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        SetRegisterStage(kStageRegistFail);
        ret = ex.transport;
    } else {
        ret = WebCameraAddReply(ex, message, messageSize, result);
    }
    SDK_LOG(3, "res:%d\n", ret);
    return ret;
}

// What the requests to the web-interface address need; false when any is
// missing.
struct WebAccount {
    char host[256] = {};
    char key[kWebCredentialSize] = {};
    char secret[kWebCredentialSize] = {};
    char token[kConfigStringMax + 1] = {};
    ~WebAccount() { Crypto::Core::SecureZero(secret, sizeof secret); }
};

void WebLoadAccount(WebAccount* account) {
    info_get_web_address(account->host, sizeof account->host);
    info_get_product_key(account->key, sizeof account->key);
    info_get_product_secret(account->secret, sizeof account->secret);
    if (core_settings().getParamText(CONFIG_CLOUDTOKEN, account->token, sizeof account->token) != 0)
        account->token[0] = '\0';
}

int WebAddHeader(HttpcSession* session, const char* name, const std::string& value) {
    return http_add_header(session, 0, name, value.c_str()) < 0 ? -1 : 0;
}

}  // namespace

// --- signing and headers -------------------------------------------------------

int SignWebRequestAt(int64_t timeMs, const char* accessKey, const char* secret, const char* token,
                     const char* path, const std::string& body, WebSignature* sig) {
    sig->accessKey = WebText(accessKey);
    sig->time = Int64ToText(timeMs);
    if (token) sig->token = token;
    const std::string toSign = sig->accessKey + "|" + sig->time + "|" + WebText(path);
    const char* secretText = WebText(secret);
    uint8_t firstKey[32];
    Crypto::HmacSha256(secretText, static_cast<int>(std::strlen(secretText)), toSign.data(),
                       static_cast<int>(toSign.size()), firstKey);
    uint8_t digest[32];
    Crypto::Core::Sha256(body.data(), body.size(), digest);
    uint8_t signature[32];
    Crypto::HmacSha256(digest, sizeof digest, firstKey, sizeof firstKey, signature);
    char hex[65];
    Crypto::Core::HexLower(signature, sizeof signature, hex);
    sig->signature = hex;
    Crypto::Core::SecureZero(firstKey, sizeof firstKey);
    return 0;
}

int SignWebRequest(const char* accessKey, const char* secret, const char* token, const char* path,
                   const std::string& body, WebSignature* sig) {
    return SignWebRequestAt(cg_time_now_us() / 1000, accessKey, secret, token, path, body, sig);
}

int AddCustomHeaderCB(HttpcSession* session, void* context) {
    const WebSignature* sig = static_cast<const WebSignature*>(context);
    SDK_LOG(2, "Accept-Sign: %s\n", sig->signature.c_str());
    if (WebAddHeader(session, "Accept-AccessKey", sig->accessKey) != 0 ||
        WebAddHeader(session, "Accept-Time", sig->time) != 0 ||
        WebAddHeader(session, "Accept-Sign", sig->signature) != 0)
        return -1;
    if (!sig->token.empty() && WebAddHeader(session, "deviceToken", sig->token) != 0) return -1;
    return 0;
}

int CameraAddHeaderCB(HttpcSession* session, void* context) {
    const WebSignature* sig = static_cast<const WebSignature*>(context);
    SDK_LOG(2, "Accept-Sign: %s\n", sig->signature.c_str());
    if (WebAddHeader(session, "Accept-AccessKey", sig->accessKey) != 0 ||
        WebAddHeader(session, "Accept-Time", sig->time) != 0 ||
        WebAddHeader(session, "Request-Version", sig->requestVersion) != 0 ||
        WebAddHeader(session, "Accept-Sign", sig->signature) != 0)
        return -1;
    return 0;
}

int FaceRegHeaderCB(HttpcSession* session, void* context) {
    const WebSignature* sig = static_cast<const WebSignature*>(context);
    if (CameraAddHeaderCB(session, context) != 0) return -1;
    return WebAddHeader(session, "userToken", sig->token);
}

std::string Int64ToText(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

std::string GetJsonStringMember(const Internal::Json::Value& object, const char* name) {
    return GetJsonString(object, name);
}

// --- the requests ----------------------------------------------------------------

int GetRegisterAddressAndUTCTimeByHttpc(const char* host, const char* productKey,
                                        const char* secret, const char* deviceId,
                                        const char* serial, const char* modelId,
                                        int directFlowStatus, char** addresses, int64_t* timestamp,
                                        uint8_t* ipv6Used) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["modelId"] = WebText(modelId);
    data["directFlowStatus"] = directFlowStatus;
    data["imei"] = WebText(serial);
    data["version"] = WebVersionText();
    data["services"] = WebServices({"relay_server_ip", "doorbell_server_ip", "openapi_server_ip",
                                    "soul_server_ip", "cert_url"});
    data["productKey"] = WebText(productKey);
    data["deviceId"] = WebText(deviceId);
    const WebExchange ex = WebSignedPost(host, kWebPathRegisterAddress, productKey, secret, nullptr,
                                         data, AddCustomHeaderCB, ipv6Used, "dns");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        ret = ex.transport;
    } else {
        ret = WebAddressReply(ex, true, addresses, timestamp);
    }
    WebSetAddressStage(ret);
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetWiredBindServerAddress(const char* host, const char* productKey, const char* secret,
                              const char* deviceId, const char* serial, const char* modelId,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["modelId"] = WebText(modelId);
    data["imei"] = WebText(serial);
    data["version"] = WebVersionText();
    data["services"] = WebServices({"relay_server_ip"});
    data["productKey"] = WebText(productKey);
    data["deviceId"] = WebText(deviceId);
    const WebExchange ex = WebSignedPost(host, kWebPathWiredBind, productKey, secret, nullptr, data,
                                         AddCustomHeaderCB, ipv6Used, "server");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        ret = ex.transport;
    } else {
        ret = WebAddressReply(ex, false, addresses, timestamp);
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetServerAddressListByDns(const char* host, const char* productKey, const char* secret,
                              const char* deviceToken, const char* deviceId, const char* serial,
                              const char* modelId, int caseCode, const char* lastRegion,
                              char** addresses, int64_t* timestamp, uint8_t* ipv6Used) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["modelId"] = WebText(modelId);
    data["imei"] = WebText(serial);
    data["version"] = WebVersionText();
    data["services"] = WebServices({"lookup_server_ip", "doorbell_server_ip", "openapi_server_ip",
                                    "cert_url", "soul_server_ip"});
    data["productKey"] = WebText(productKey);
    data["deviceId"] = WebText(deviceId);
    if (!WebEmpty(lastRegion)) data["lastTimeRegion"] = lastRegion;
    data["caseCode"] = caseCode;
    const WebExchange ex = WebSignedPost(host, kWebPathServiceGet, productKey, secret, deviceToken,
                                         data, AddCustomHeaderCB, ipv6Used, "dns");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        ret = kWebErrTransport;
    } else if (!WebReplyParsed(ex)) {
        ret = -1;
    } else if ((ret = WebServiceCode(ex.root)) == 0) {
        const Value& data = JsonMember(ex.root, "data");
        if (WebHas(data, "timestamp") && timestamp) *timestamp = GetJsonInt64(data, "timestamp");
        ret = WebHandOutAddresses(data, true, addresses) ? 0 : -1;
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetServerUTCTime(const char* host, const char* productKey, const char* secret,
                     const char* deviceToken, const char* deviceId, const char* serial,
                     const char* modelId, int64_t* timestamp, char** addresses) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["modelId"] = WebText(modelId);
    data["imei"] = WebText(serial);
    data["version"] = WebVersionText();
    data["productKey"] = WebText(productKey);
    data["deviceId"] = WebText(deviceId);
    data["caseCode"] = kWebUtcCaseCode;
    data["services"] = info_is_low_power_device() ? WebServices({"doorbell_server_ip"})
                                                  : WebServices({"soul_server_ip"});
    const WebExchange ex = WebSignedPost(host, kWebPathServiceGet, productKey, secret, deviceToken,
                                         data, AddCustomHeaderCB, nullptr, "dns");
    int ret;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        ret = kWebErrTransport;
    } else if (!WebReplyParsed(ex)) {
        ret = -1;
    } else if ((ret = WebServiceCode(ex.root)) == 0) {
        const Value& data = JsonMember(ex.root, "data");
        if (WebHas(data, "timestamp")) {
            if (timestamp) *timestamp = GetJsonInt64(data, "timestamp");
        } else {
            ret = -1;
        }
        if (addresses) WebHandOutAddresses(data, true, addresses);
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
                     char* message, size_t messageSize, CameraAddResult* result) {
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
                            result);
}

int CameraAddByHttpcV2(const char* host, const char* authCode, const char* deviceId,
                       const char* modelId, const char* comment, const char* abilityText,
                       const char* fwVersion, const char* appVersion, const char* serial,
                       const char* addToken, char* message, size_t messageSize,
                       CameraAddResult* result) {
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
                                     messageSize, result);
    Crypto::Core::SecureZero(secret, sizeof secret);
    return ret;
}

int QueryDownloadUrl(const Internal::Json::Value& request, std::string* downloadUrl) {
    WebAccount account;
    WebLoadAccount(&account);
    if (!account.host[0] || !account.key[0] || !account.secret[0] || !account.token[0]) {
        SDK_LOG(8, "invalid params\n");
        return -1;
    }
    const WebExchange ex =
        WebSignedPost(account.host, kWebPathDownloadUrl, account.key, account.secret, account.token,
                      request, AddCustomHeaderCB, nullptr, "soul");
    int ret = -1;
    if (ex.transport != 0) {
        SDK_LOG(8, "GetServerInfoByHttpc error!\n");
        ret = kWebErrTransport;
    } else if (WebReplyParsed(ex) && WebHas(ex.root, "code")) {
        const int code = WebCode(ex.root);
        if (code != kWebCodeOk) {
            SDK_LOG(8, "report fail, code=%d\n", code);
            ret = code;
        } else if (WebHas(ex.root, "data")) {
            // No address is no answer: the caller would play nothing.
            const std::string url = GetJsonStringMember(ex.root["data"], "downloadUrl");
            if (downloadUrl) *downloadUrl = url;
            ret = url.empty() ? -1 : 0;
        }
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int GetFaceListByDns(const char* host, const char* productKey, const char* secret,
                     const char* userToken, const char* deviceId, char* list, size_t listSize) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["deviceId"] = WebText(deviceId);
    const WebExchange ex = WebSignedPost(host, kWebPathFaceList, productKey, secret, userToken,
                                         data, FaceRegHeaderCB, nullptr, "soul");
    if (ex.transport != 0) SDK_LOG(8, "GetServerInfoByHttpc error!\n");
    int ret = -1;
    if (WebReplyParsed(ex) && WebHas(ex.root, "code") && WebHas(ex.root, "data")) {
        const int code = WebCode(ex.root);
        if (code != kWebCodeOk) {
            SDK_LOG(8, "code error:%d\n", code);
            ret = code;
        } else {
            const std::string text = JsonToString(ex.root["data"]);
            if (list && text.size() < listSize) {
                std::memcpy(list, text.c_str(), text.size() + 1);
                ret = 0;
            } else {
                SDK_LOG(8, "face list too long: %zu bytes\n", text.size());
            }
        }
    }
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int ReportFaceRegStatusByDns(const char* host, const char* productKey, const char* secret,
                             const char* userToken, const char* deviceId, const char* personId,
                             int status) {
    if (WebEmpty(host)) return -1;
    Value data(Internal::Json::objectValue);
    data["deviceId"] = WebText(deviceId);
    data["personIds"].append(WebText(personId));
    data["status"] = status;
    const WebExchange ex = WebSignedPost(host, kWebPathFaceStatus, productKey, secret, userToken,
                                         data, FaceRegHeaderCB, nullptr, "soul");
    // Without a code the face is not known to be stored: no success.
    const int ret = WebCodeResult(ex);
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

int ThirdBfReportInfo(const char* simId, const char* macId, const char* userId) {
    WebAccount account;
    WebLoadAccount(&account);
    char userName[kConfigStringMax + 1] = {};
    if (core_settings().getParamText(CONFIG_USERNAME, userName, sizeof userName) != 0)
        userName[0] = '\0';
    if (!account.token[0] || !userName[0]) return -1;
    if (!account.host[0] || !account.key[0] || !account.secret[0]) {
        SDK_LOG(8, "invalid params\n");
        return -1;
    }
    Value content(Internal::Json::objectValue);
    content["macId"] = WebText(macId);
    content["userId"] = WebText(userId);
    content["simInfo"]["simId"] = WebText(simId);
    Value data(Internal::Json::objectValue);
    data["type"] = 1;
    data["content"] = JsonToString(content);
    const WebExchange ex =
        WebSignedPost(account.host, kWebPathRelayData, account.key, account.secret, account.token,
                      data, AddCustomHeaderCB, nullptr, "soul");
    const int ret = WebCodeResult(ex);
    SDK_LOG(3, "end__, res=%d\n", ret);
    return ret;
}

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
#include "private/mainprocess/http/WebRequest.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/secure_zero.h"

using Internal::Json::Value;

namespace WebRequest {

const char kWebPathDownloadUrl[] = "/zud/audio/getDownloadUrl";
const char kWebPathFaceList[] = "/face/depot/device/sync";
const char kWebPathFaceStatus[] = "/face/depot/device/modify";
const char kWebPathRelayData[] = "/third/device/relay/data";

constexpr size_t kWebCredentialSize = 128;

const char* WebText(const char* text) { return text ? text : ""; }
bool WebEmpty(const char* text) { return !text || !*text; }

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

int WebCode(const Value& root) { return GetJsonInt(root, "code", -1); }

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

}  // namespace WebRequest

using namespace WebRequest;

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

// The reporter's authorisation state, the support table and the signing of
// its requests.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/events/CommonThirdEvent.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/product_settings.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kThirdAuthTypeTransMessage = 34;
constexpr int kThirdAuthTypeSnapshot = 60;

bool ThirdAuthHasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string ThirdAuthHex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

// The answer as a log line may show it: the token masked.
std::string ThirdAuthLoggable(const Internal::Json::Value& answer) {
    Internal::Json::Value copy = answer;
    if (copy.isObject() && copy.isMember("authToken")) copy["authToken"] = "***";
    return JsonToString(copy);
}

}  // namespace

bool CommonThirdEvent::UrlAllowed(const std::string& url, const char* what) {
    if (ThirdAuthHasLineBreak(url)) {
        SDK_LOG(8, "%s refused: line break in it\n", what);
        return false;
    }
    if (strncasecmp(url.c_str(), "https://", 8) == 0) return true;
    if (strncasecmp(url.c_str(), "http://", 7) == 0 &&
        Board::ProductSetting("event_service_allow_http", "0") == "1") {
        return true;
    }
    char shown[256] = {0};
    httpc_url_for_log(url.c_str(), shown, sizeof shown);
    SDK_LOG(8, "%s refused: not https (%s)\n", what, shown);
    return false;
}

bool CommonThirdEvent::UpdateAuth(const char* answer) {
    if (!answer || !*answer) {
        SDK_LOG(2, "invalid param\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_canAuth) {
            SDK_LOG(2, "no need to auth\n");
            return false;
        }
    }
    Internal::Json::Value root;
    ThirdEventAuthInfo parsed;
    bool support = false;
    std::string eventList;
    if (JsonParseText(answer, strlen(answer), &root) && root.isObject()) {
        const Internal::Json::Value* s = JsonFind(root, "support");
        if (s && s->isBool()) {
            support = s->asBool();
            std::lock_guard<std::mutex> lock(m_lock);
            m_canAuth = support;
            SDK_LOG(2, "support is %d, can auth is %d\n", support, support);
        }
        parsed.authHost = GetJsonString(root, "authHost");
        parsed.authToken = GetJsonString(root, "authToken");
        JsonReadNumber(JsonMember(root, "expireIn"), &parsed.expireIn);
        parsed.eventUpload = GetJsonString(root, "eventUpload");
        parsed.authInfo = GetJsonString(root, "authInfo");
        const Internal::Json::Value* list = JsonFind(root, "eventList");
        if (list) eventList = JsonToString(*list);
        SDK_LOG(2, "authInfo %s\n", ThirdAuthLoggable(root).c_str());
    }
    CheckEventSupport(support, eventList);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_canAuth) {
            SDK_LOG(2, "cannot auth now\n");
            return false;
        }
    }
    if (parsed.authHost.empty() || parsed.authToken.empty() || parsed.eventUpload.empty() ||
        parsed.authInfo.empty() || parsed.expireIn <= 0) {
        SDK_LOG(2, "invalid param parsed\n");
        return false;
    }
    // The token travels in a header and the path is appended to the host:
    // neither may carry a line break, and the path must stay on that host.
    if (!UrlAllowed(parsed.authHost, "authHost") || ThirdAuthHasLineBreak(parsed.authToken) ||
        ThirdAuthHasLineBreak(parsed.eventUpload) || parsed.eventUpload[0] != '/') {
        SDK_LOG(8, "invalid param parsed\n");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_auth = parsed;
    const int64_t now = Board::Clock::MonotonicMs();
    m_expiryMs = now + int64_t{parsed.expireIn} * 1000;
    SDK_LOG(2, "expired at %lld, now %lld, expire %d\n", static_cast<long long>(m_expiryMs),
            static_cast<long long>(now), parsed.expireIn);
    return true;
}

bool CommonThirdEvent::NeedAuth() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_canAuth && (m_expiryMs == 0 || Board::Clock::MonotonicMs() >= m_expiryMs);
}

bool CommonThirdEvent::NeedRefreshAuth() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_canAuth && m_expiryMs != 0 &&
           Board::Clock::MonotonicMs() + int64_t{m_auth.expireIn} * 500 >= m_expiryMs;
}

void CommonThirdEvent::ClearAuth() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_auth = ThirdEventAuthInfo();
    m_expiryMs = 0;
}

void CommonThirdEvent::ResetCanAuth() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_canAuth = true;
    SDK_LOG(2, "can auth\n");
}

bool CommonThirdEvent::IsSupported(int thirdType) {
    if (thirdType < 0 || thirdType >= kThirdTypes) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_supported[thirdType];
}

void CommonThirdEvent::CheckEventSupport(bool support, const std::string& eventList) {
    bool flags[kThirdTypes] = {};
    Internal::Json::Value list;
    if (support && !eventList.empty() && JsonParseText(eventList, &list)) {
        const Internal::Json::Value* durations = JsonFind(list, "recordDur");
        if (durations && durations->isArray()) {
            for (const auto& item : *durations) {
                int type = 0;
                if (!JsonReadNumber(JsonMember(item, "type"), &type)) continue;
                const int third = ConvertEventCodeToThirdEventType(static_cast<uint32_t>(type));
                if (third >= 0 && third < kNotReported) flags[third] = true;
            }
        }
    }
    flags[kThirdAuthTypeTransMessage] = support;
    flags[kThirdAuthTypeSnapshot] = support;
    std::lock_guard<std::mutex> lock(m_lock);
    for (int type = 0; type < kThirdTypes; ++type) {
        m_supported[type] = flags[type];
        if (flags[type]) {
            const char* name = GetThirdEventName(type);
            SDK_LOG(2, "event %d[%s] supported\n", type, name ? name : "");
        } else {
            m_lastStart[type] = 0;
        }
    }
}

void CommonThirdEvent::MakeSign(const char* bid, const char* path, const std::string& body) {
    m_signBid = (bid && *bid) ? bid : "-1";
    m_acceptTime = std::to_string(Board::Clock::WallMs());
    StreamAppConfig login;
    memset(&login, 0, sizeof login);
    m_config.GetConfig(kCfgLoginRecord, &login);
    const size_t secretLen = strnlen(login.product_secret, sizeof login.product_secret);
    std::string key = std::string(login.product_secret, secretLen) + "|" + m_acceptTime + "|" + (path ? path : "");
    uint8_t k[32];
    uint8_t h[32];
    uint8_t sign[32];
    Crypto::HmacSha256(login.product_secret, static_cast<int>(secretLen), key.data(), static_cast<int>(key.size()), k);
    Crypto::Sha256Context sha;
    Crypto::Sha256_Init(&sha);
    Crypto::Sha256_Update(&sha, body.data(), body.size());
    Crypto::Sha256_Final(h, &sha);
    Crypto::HmacSha256(h, sizeof h, k, sizeof k, sign);
    m_acceptSign = ThirdAuthHex(sign, sizeof sign);
    Crypto::Core::SecureZero(&key[0], key.size());
    Crypto::Core::SecureZero(k, sizeof k);
    Crypto::Core::SecureZero(&login, sizeof login);
}

namespace {

// The signed header set in the order the in-house client sends it.
std::vector<std::pair<std::string, std::string>> ThirdAuthHeaders(ConfigData& config, const std::string& bid,
                                                                  const std::string& time,
                                                                  const std::string& sign,
                                                                  const std::string& token) {
    StreamAppConfig login;
    memset(&login, 0, sizeof login);
    config.GetConfig(kCfgLoginRecord, &login);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/json"},
        {"Accept-AccessKey", std::string(login.product_key, strnlen(login.product_key, sizeof login.product_key))},
        {"Accept-Time", time},
        {"Request-Version", "1"},
        {"userToken", std::string(login.cloudtoken, strnlen(login.cloudtoken, sizeof login.cloudtoken))},
        {"Accept-Sign", sign},
        {"userExtendInfo", "{\"bid\":" + bid + ",\"token\":\"" + token + "\"}"},
    };
    Crypto::Core::SecureZero(&login, sizeof login);
    return headers;
}

}  // namespace

int CommonThirdEvent::AddCommonThirdEventPicCustomHeaderCB(HttpcSession* session, void* reporter) {
    CommonThirdEvent* self = static_cast<CommonThirdEvent*>(reporter);
    if (!self) return -1;
    auto headers = ThirdAuthHeaders(self->m_config, self->m_signBid, self->m_acceptTime, self->m_acceptSign,
                                    self->m_signToken);
    for (const auto& header : headers) {
        if (ThirdAuthHasLineBreak(header.second)) {
            SDK_LOG(8, "header %s refused: line break in it\n", header.first.c_str());
            return -1;
        }
    }
    SDK_LOG(2, "AcceptSign:%s\n", self->m_acceptSign.c_str());
    SDK_LOG(2, "userExtendInfo:{\"bid\":%s,\"token\":\"***\"}\n", self->m_signBid.c_str());
    for (const auto& header : headers) {
        if (http_add_header(session, 0, header.first.c_str(), header.second.c_str()) < 0) return -1;
    }
    return 0;
}

void CommonThirdEvent::FillSignedHeaders(std::map<std::string, std::string>* headers) {
    if (!headers) return;
    for (auto& header : ThirdAuthHeaders(m_config, m_signBid, m_acceptTime, m_acceptSign, m_signToken)) {
        (*headers)[header.first] = header.second;
    }
}

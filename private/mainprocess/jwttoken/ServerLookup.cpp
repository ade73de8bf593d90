#include "private/mainprocess/jwttoken/ServerLookup.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/store/ConfigConvert.h"
#include "private/mainprocess/http/CaBundle.h"
#include "src/cg/board/clock.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kLookupTimeoutsBeforeDns = 3;
constexpr size_t kLookupHostSize = 256;
constexpr size_t kLookupCredentialSize = 128;
constexpr int64_t kLookupNever = -1;

int64_t LookupNowSeconds() { return Board::Clock::MonotonicUs() / 1000000; }

// "Never" counts as allowed; otherwise more seconds than the interval.
bool LookupAllowed(int64_t last, int interval, int64_t now) {
    return last == kLookupNever || now - last > interval;
}

void LookupCopy(char* out, size_t size, const std::string& text) {
    std::snprintf(out, size, "%s", text.c_str());
}

void LookupStoreText(int key, const std::string& value) {
    ConfigFileGetOps()->SetParam(key, value.c_str(), 0);
}

int LookupStoredInt(int key, int fallback) {
    int32_t value = 0;
    return ConfigFileGetOps()->GetParamEx(key, &value, sizeof value) == 0 ? value : fallback;
}

// Key, secret, token and identity of the requests signed with the current
// account.
struct LookupAccount {
    char key[kLookupCredentialSize] = {};
    char secret[kLookupCredentialSize] = {};
    char token[kConfigStringMax + 1] = {};
    LookupAccount() {
        info_get_product_key(key, sizeof key);
        info_get_product_secret(secret, sizeof secret);
        if (core_settings().getParamText(CONFIG_CLOUDTOKEN, token, sizeof token) != 0)
            token[0] = '\0';
    }
    ~LookupAccount() {
        Crypto::Core::SecureZero(secret, sizeof secret);
        Crypto::Core::SecureZero(token, sizeof token);
    }
};

bool LookupValidIpv6(const char* text) {
    in6_addr addr;
    return std::strchr(text, ':') && inet_pton(AF_INET6, text, &addr) == 1;
}

}  // namespace

CLookupPacing::CLookupPacing(LookupRequests requests)
    : m_requests(requests), m_lastDns(kLookupNever), m_lastLookup(kLookupNever) {}

void CLookupPacing::Forget() {
    m_lastDns = kLookupNever;
    m_lastLookup = kLookupNever;
    m_timeouts = 0;
}

int CLookupPacing::SyncTime() const { return CheckSyncTimeWithServer(m_requests); }

int GetDnsAddress(char* host, size_t hostSize) {
    if (!host || hostSize == 0) return 0;
    host[0] = '\0';
    char locale[kConfigStringMax + 1] = {};
    if (core_settings().getParamText(CONFIG_LOCALE, locale, sizeof locale) != 0 || !locale[0]) {
        SDK_LOG(8, "local is null\n");
        return 0;
    }
    const char variant[2] = {locale[0], '\0'};
    if (IniGetCloudDnsUrl(info_get_config_path(), host, hostSize, variant) == 1) return 1;
    return IniGetCloudDnsUrl(info_get_config_path(), host, hostSize, nullptr);
}

int ParseAddress(const char* text, RelayServerAnswer* answer, uint8_t ipv6Used) {
    Internal::Json::Value list;
    if (!text || !JsonParseText(text, std::strlen(text), &list) || !list.isArray()) return -1;
    for (Internal::Json::ArrayIndex i = 0; i < list.size(); ++i) {
        const std::string name = GetJsonString(list[i], "name");
        const std::string url = GetJsonString(list[i], "url");
        SDK_LOG(3, "\t[%d]=%s,%s\n", static_cast<int>(i), name.c_str(), url.c_str());
        const size_t first = url.find(':');
        const size_t last = url.rfind(':');
        if (name == "relay_server_ip") {
            if (first == std::string::npos) continue;
            if (answer) {
                LookupCopy(answer->ip, sizeof answer->ip, url.substr(0, first));
                answer->port = std::atoi(url.c_str() + first + 1);
            }
            if (ipv6Used == 0) LookupStoreText(CONFIG_LASTRELAYIPPORT, url);
        } else if (name == "relay_server_ipv6") {
            if (last == std::string::npos) continue;
            if (answer) {
                LookupCopy(answer->ipv6, sizeof answer->ipv6, url.substr(0, last));
                answer->ipv6Port = std::atoi(url.c_str() + last + 1);
            }
            if (ipv6Used == 1) LookupStoreText(CONFIG_LASTRELAYIPPORT, url);
        } else if (name == "doorbell_server_ip") {
            if (first != std::string::npos) LookupStoreText(CONFIG_KEEPLIVESERVER, url);
        } else if (name == "relay_server_udp_port") {
            if (first == std::string::npos) continue;
            const int32_t port = std::atoi(url.c_str() + first + 1);
            if (port >= 1) ConfigFileGetOps()->SetParam(CONFIG_RELAYUDPPORT, &port, sizeof port);
        } else if (name == "openapi_server_ip") {
            info_set_server_address(url.c_str());
        } else if (name == "soul_server_ip") {
            info_set_web_address(url.c_str());
        } else if (name == "cert_url") {
            CheckUpdateCAFile(url.c_str(), info_get_ca_file_path());
        } else if (name == "lookup_server_ip") {
            if (first == std::string::npos) continue;
            info_set_lookup_address(url.substr(0, first).c_str(), url.substr(first + 1).c_str());
        }
    }
    return 0;
}

int SelectRelayAddress(const RelayServerAnswer* answer, uint8_t ipv6Used, RelayAssignResult* out) {
    if (!out || !answer) return -1;
    if (ipv6Used && LookupValidIpv6(answer->ipv6)) {
        LookupCopy(out->ip1, sizeof out->ip1, answer->ipv6);
        out->port1 = answer->ipv6Port;
        LookupCopy(out->ip2, sizeof out->ip2, answer->ip);
        out->port2 = answer->port;
    } else {
        LookupCopy(out->ip1, sizeof out->ip1, answer->ip);
        out->port1 = answer->port;
    }
    return out->ip1[0] ? 0 : kLookupNoRelayAddress;
}

int GetRegistServerAndCheckTime(RelayAssignResult* out, bool wired, const LookupRequests& requests,
                                RegisterStageRecord* stage) {
    SDK_LOG(3, "start to get regist server address\n");
    char host[kLookupHostSize] = {};
    char key[kLookupCredentialSize] = {};
    char secret[kLookupCredentialSize] = {};
    const int found = wired ? IniGetCloudDnsUrl(info_get_config_path(), host, sizeof host, "2")
                            : GetDnsAddress(host, sizeof host);
    if (!found) {
        SDK_LOG(8, "can not get dns url\n");
        return kLookupNoDnsEndpoint;
    }
    info_get_default_product_key(key, sizeof key);
    info_get_default_product_secret(secret, sizeof secret);
    char* addresses = nullptr;
    int64_t timestamp = 0;
    uint8_t ipv6 = 0;
    int ret = wired ? requests.wiredBindAddress(host, key, secret, info_get_device_id(),
                                                info_get_serial_number(), info_get_model_id(),
                                                &addresses, &timestamp, &ipv6)
                    : requests.registerAddress(
                          host, key, secret, info_get_device_id(), info_get_serial_number(),
                          info_get_model_id(), 0, &addresses, &timestamp, &ipv6, stage);
    Crypto::Core::SecureZero(secret, sizeof secret);
    info_set_dns_status(ret);
    if (ret == 0 && addresses) {
        if (requests.serverTime) requests.serverTime(timestamp);
        RelayServerAnswer answer{};
        ParseAddress(addresses, &answer, ipv6);
        ret = SelectRelayAddress(&answer, ipv6, out);
    } else {
        ret = -1;
    }
    std::free(addresses);
    SDK_LOG(3, "end__, ret=%d\n", ret);
    return ret;
}

int GetServerListAndCheckTime(const LookupRequests& requests) {
    char host[kLookupHostSize] = {};
    if (!GetDnsAddress(host, sizeof host)) return kLookupNoDnsEndpoint;
    LookupAccount account;
    char region[kLookupHostSize] = {};
    info_get_lookup_region(region, sizeof region);
    char* addresses = nullptr;
    int64_t timestamp = 0;
    uint8_t ipv6 = 0;
    const int ret = requests.addressList(host, account.key, account.secret, account.token, info_get_device_id(),
                                         info_get_serial_number(), info_get_model_id(), info_get_lookup_state(),
                                         region, &addresses, &timestamp, &ipv6);
    info_set_dns_status(ret);
    if (ret == 0) {
        if (requests.serverTime) requests.serverTime(timestamp);
        ParseAddress(addresses, nullptr, ipv6);
    }
    std::free(addresses);
    return ret;
}

int CheckSyncTimeWithServer(const LookupRequests& requests) {
    char host[kLookupHostSize] = {};
    if (!GetDnsAddress(host, sizeof host)) return kLookupNoDnsEndpoint;
    LookupAccount account;
    char* addresses = nullptr;
    int64_t timestamp = 0;
    const int ret =
        requests.utcTime(host, account.key, account.secret, account.token, info_get_device_id(),
                         info_get_serial_number(), info_get_model_id(), &timestamp, &addresses);
    info_set_dns_status(ret);
    if (ret == 0) {
        if (requests.serverTime) requests.serverTime(timestamp);
        if (addresses) ParseAddress(addresses, nullptr, 0);
    }
    std::free(addresses);
    return ret;
}

int GetRelayServerIp(RelayAssignResult* out, const char* strategy, const LookupRequests& requests) {
    char lookup[kLookupHostSize] = {};
    if (!out || !info_get_lookup_address(lookup, sizeof lookup)) return -1;
    const int directFlow = LookupStoredInt(CONFIG_DIRECTIONALDATA, 0) == 1 ? 1 : 0;
    int relayStrategy = LookupStoredInt(CONFIG_RELAYSTRATEGY, 0);
    if (strategy && *strategy) {
        relayStrategy = std::atoi(strategy);
        SDK_LOG(3, "use relay strategy %d\n", relayStrategy);
    }
    LookupAccount account;
    RelayServerAnswer answer{};
    uint8_t ipv6 = 0;
    int ret = requests.relayLookup(lookup, account.key, account.secret, account.token, info_get_device_id(),
                                   info_get_serial_number(), relayStrategy, directFlow, &answer, &ipv6);
    if (ret == 0) {
        ret = SelectRelayAddress(&answer, ipv6, out);
        if (info_is_low_power_device() && out->ip1[0] && out->port1 > 0) {
            char text[96];
            std::snprintf(text, sizeof text, "%s:%d", out->ip1, out->port1);
            LookupStoreText(CONFIG_LASTRELAYIPPORT, text);
            SDK_LOG(3, "update relay ip port to config file:[%s]\n", text);
        }
    }
    out->strategy = relayStrategy;
    return ret;
}

int CLookupPacing::RelayAddress(const char* strategy, RelayAssignResult* result, const LookupLinks& links) {
    if (!result) return -1;
    if (info_get_register_flag()) {
        result->is_proxy = 1;
        return GetRegistServerAndCheckTime(result, links.wiredWaiting && links.wiredWaiting(), m_requests,
                                           links.stage);
    }
    if (!links.accountCheck || links.accountCheck() != 1) {
        SDK_LOG(8, "device not regist yet\n");
        return -1;
    }
    result->is_proxy = 0;
    int ret = -1;
    char lookup[kLookupHostSize] = {};
    const int64_t now = LookupNowSeconds();
    if (!info_get_lookup_address(lookup, sizeof lookup) ||
        m_timeouts >= kLookupTimeoutsBeforeDns) {
        SDK_LOG(3, "try to get lookup ip from dns now, lookup_timeout_count=%d\n",
                m_timeouts);
        const int interval = info_get_dns_access_interval();
        if (!LookupAllowed(m_lastDns, interval, now)) {
            SDK_LOG(3,
                    "can not access dns now, access interval:%d seconds, last access time:%lld\n",
                    interval, static_cast<long long>(m_lastDns));
        } else {
            m_lastDns = now;
            ret = GetServerListAndCheckTime(m_requests);
            if (ret == 0) {
                info_set_lookup_state(kLookupCaseGood);
            } else if (ret == kWebErrBusy) {
                SDK_LOG(3, "dns busy, increase dns access interval !!!!!!!!!\n");
                info_increase_dns_access_interval();
            }
        }
        m_timeouts = 0;
        if (!info_get_lookup_address(lookup, sizeof lookup)) {
            SDK_LOG(8, "can not get lookup address\n");
            return -1;
        }
    }
    const int interval = info_get_lookup_access_interval();
    if (!LookupAllowed(m_lastLookup, interval, now)) {
        SDK_LOG(3, "can not access lookup now, access interval:%d seconds, last access time:%lld\n",
                interval, static_cast<long long>(m_lastLookup));
    } else {
        m_lastLookup = now;
        ret = GetRelayServerIp(result, strategy, m_requests);
        if (ret < 0) {
            SDK_LOG(3, "get relay server ip failed, count=%d, ret=%d\n", m_timeouts, ret);
            if (ret == kWebErrRegion) {
                SDK_LOG(3,
                        "region error from lookup server, clear local lookup address, try to "
                        "access dns now\n");
                info_reset_dns_access_interval();
                info_set_lookup_address(nullptr, nullptr);
                info_set_lookup_state(kLookupCaseRegionError);
            } else if (ret == kWebErrBusy) {
                SDK_LOG(3, "lookup busy, increase lookup access interval !!!!!!!!!\n");
                info_increase_lookup_access_interval();
            } else if (ret == kWebErrTransport) {
                ++m_timeouts;
                info_set_lookup_state(kLookupCaseTimeout);
            }
        }
    }
    SDK_LOG(3, "DnsGetRelayServerIpAndPort end, ret=%d, ip1:%s:%d, ip2:%s:%d\n", ret, result->ip1,
            result->port1, result->ip2, result->port2);
    return ret;
}

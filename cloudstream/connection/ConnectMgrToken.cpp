// Relay tokens of a connection: the relay grants a token for a duration
// (queried again when a fifth of it is left) or refuses with a wait and,
// perhaps, a new address-assignment strategy; stopping the queries cancels
// a granted token.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

const int64_t kTokenRetryMs = 30000;
const int kTokenPacketBytes = 128;

enum {
    kTokenInfoQuery = 1,
    kTokenNoteStrategy = 74,
};

}  // namespace

void ConnectMgr::StartQueryToken(bool on) {
    if (!m_bTokenSupported) return;
    if ((m_bTokenQuery != 0) != on) {
        SDK_LOGLN(2, "switch to %d", on ? 1 : 0);
        m_bTokenResultLogged = 0;
    }
    m_bTokenQuery = on ? 1 : 0;
    if (!on) {
        m_tokenExpiry = 0;
        m_tokenDuration = 0;
        m_nextTokenQuery = 0;
        int64_t expiry = 0;
        Report(kCbTokenExpiry, &expiry);
        m_bTokenResultLogged = 0;
    }
}

bool ConnectMgr::IsRelayTokenValid() {
    if (!m_bTokenSupported) return true;
    if (m_tokenOnOff) return m_tokenExpiry > Board::Clock::MonotonicMs();
    return true;
}

int ConnectMgr::CheckRelayToken() {
    uint8_t packet[kTokenPacketBytes];
    int length = sizeof packet;
    if (!m_bTokenQuery) {
        if (m_bTokenGranted) {
            SDK_LOGLN(2, "to send cancel relay token message cmd");
            if (SerializeRelayTokenCancel(packet, &length) != 0 ||
                !NonBlockingSend(packet, length, kRelaySendLimitMs)) {
                return 0;
            }
            m_bTokenGranted = 0;
        }
        return 1;
    }
    const int64_t now = Board::Clock::MonotonicMs();
    const bool plenty = now + static_cast<int64_t>(m_tokenDuration) * 200 < m_tokenExpiry;
    if (plenty || now < m_nextTokenQuery) return 1;
    if (m_nextTokenQuery != 0 && (m_tokenExpiry == 0 || m_tokenExpiry <= now) &&
        !m_bTokenResultLogged) {
        WorkLog("token", "res,0");
        m_bTokenResultLogged = 1;
    }
    m_nextTokenQuery = now + kTokenRetryMs;
    SDK_LOGLN(2, "to send relay query token message cmd");
    if (SerializeRelayTokenQuery(packet, &length) != 0) return 0;
    return NonBlockingSend(packet, length, kRelaySendLimitMs);
}

void ConnectMgr::ParseRelayTokenInfo(const RelayMessage& message) {
    if (!m_bTokenSupported || !config_.GetTokenOnOff()) return;
    if (!message.has_msg_cmd) {
        SDK_LOGLN(7, "no msg cmd found");
        return;
    }
    const MsgCmd& cmd = message.msg_cmd;
    SDK_LOGLN(2, "msg cmd type: %d", static_cast<int>(cmd.cmd));
    const MsgInfo* query = nullptr;
    for (pb_size_t i = 0; i < cmd.infos_count && cmd.infos; ++i) {
        SDK_LOGLN(2, "msg info type %d, properties_count %d", static_cast<int>(cmd.infos[i].type),
                  static_cast<int>(cmd.infos[i].properties_count));
        if (cmd.infos[i].type == kTokenInfoQuery) {
            query = &cmd.infos[i];
            break;
        }
    }
    if (!query) {
        SDK_LOGLN(7, "not query info");
        return;
    }
    int token = 0;
    long long duration = 0;
    long long interval = 0;
    bool hasStrategy = false;
    std::string strategy;
    for (pb_size_t i = 0; i < query->properties_count && query->properties; ++i) {
        const KeyValue& kv = query->properties[i];
        const char* key = kv.key ? kv.key : "";
        const char* value = kv.value ? kv.value : "";
        SDK_LOGLN(2, "%s:%s", key, value);
        if (std::strcmp(key, "token") == 0) {
            token = std::atoi(value);
        } else if (std::strcmp(key, "duration") == 0) {
            duration = std::atoll(value);
        } else if (std::strcmp(key, "interval") == 0) {
            interval = std::atoll(value);
        } else if (std::strcmp(key, "assignStrategy") == 0) {
            hasStrategy = true;
            strategy = value;
        }
    }
    const int64_t now = Board::Clock::MonotonicMs();
    if (token == 1) {
        if (duration > 0 && m_bTokenQuery) {
            m_tokenExpiry = now + duration * 1000;
            m_tokenDuration = static_cast<uint32_t>(duration);
            Report(kCbTokenExpiry, &m_tokenExpiry);
        }
        m_bTokenGranted = 1;
        if (m_bTokenResultLogged) {
            m_bTokenResultLogged = 0;
            WorkLog("token", "res,1|dur,%lld", duration);
        }
        return;
    }
    if (interval > 0) m_nextTokenQuery = now + interval * 1000;
    if (hasStrategy && config_.SetRelayStrategy(strategy.c_str())) {
        // Addresses assigned under the old strategy are not to be used.
        cache_.Clear();
        config_.MarkRelayTokenTime();
        const StreamCallbackParam& host = config_.CallbackParam();
        if (host.pfSetConfigCB) host.pfSetConfigCB(kTokenNoteStrategy, nullptr);
    }
    if (!m_bTokenResultLogged) {
        if (hasStrategy) {
            WorkLog("token", "res,0|interval,%lld|strategy,%s", interval,
                    strategy.empty() ? "null" : strategy.c_str());
        } else {
            WorkLog("token", "res,0|interval,%lld", interval);
        }
        m_bTokenResultLogged = 1;
    }
}

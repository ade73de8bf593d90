// Low-power sleep of a session: the keep-alive spans the host keeps while
// asleep, and the restore after it, which reconnects to the last relay at
// once, sends the buffered media and tells the relay by a signed UDP
// datagram that the device woke up and why.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_socket.h"
#include "src/common/src/secure_zero.h"

namespace {

constexpr int kWakeupDefaultSpan = 30;
constexpr int kWakeupMessageType = 16;
constexpr int kWakeupSends = 3;
constexpr int kWakeupWorkLogLevel = 8;
constexpr size_t kWakeupSigningBytes = 1024;
// Device ids of the cloud carry this mark in front of the MAC part.
const char kWakeupIdMark[] = "xxxxS_";

unsigned WakeupId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A fixed-width field of the host's record as a terminated text.
template <size_t N>
std::string WakeupField(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The signing text with the key in front, for the log: the key hidden.
std::string WakeupLoggable(const std::string& signing, size_t keyLength) {
    return "***" + signing.substr(keyLength);
}

}  // namespace

int RealStream::Suspend(StreamSuspendInfo* info) {
    if (!info) {
        SDK_LOG(2, "invalid param!\n");
        return BROOK_ERR_BAD_ARG;
    }
    const int tcp = m_settings.TcpPingSpan();
    const int udp = m_settings.UdpPingSpan();
    info->tcpPingSpan = tcp < 1 ? kWakeupDefaultSpan : tcp;
    info->udpPingSpan = udp < 1 ? kWakeupDefaultSpan : udp;
    return BROOK_OK;
}

int RealStream::Restore(int type, int reason, const StreamAppConfig& app, int notify) {
    SDK_LOG(2, "%x: restore start external,type:%d,reason:%d,notify:%d\n", WakeupId(this), type, reason, notify);
    m_restoreTick = Board::Clock::WallMs();
    {
        RelayIpEntry relay{};
        const std::string last = WakeupField(app.last_relay_addr);
        const size_t colon = last.rfind(':');
        if (colon != std::string::npos) {
            std::snprintf(relay.ip, sizeof relay.ip, "%.*s", static_cast<int>(std::min(colon, sizeof relay.ip - 1)),
                          last.c_str());
            relay.port = std::atoi(last.c_str() + colon + 1);
            cache_.AddIpInfo(relay);
        }
        m_commands.SetRestoreRelay(relay);
        m_bInQuickUpload = 1;
        m_bRestored = 1;
        m_bSendBacklog = 1;
        m_bNetworkChanged = 1;
        WakeupNotify(type, reason, app, notify);
        if (type == 3 && m_bCanUseNewEvent) m_bWakeupByEvent = 1;
    }
    if (workLog_) workLog_->WriteWorkLog(kWakeupWorkLogLevel, "dfsm", "wakeup", "type,%d|reason,%d", type, reason);
    return BROOK_OK;
}

int RealStream::WakeupNotify(int type, int, const StreamAppConfig& app, int notify) {
    const std::string last = WakeupField(app.last_relay_addr);
    const std::string host = last.substr(0, last.find(':'));
    const int port = app.notify_port;
    SDK_LOG(2, "notify server %s:%d, wakeup type:%d\n", host.c_str(), port, type);
    in_addr literal{};
    // A port outside 1..65535 would name another port once cut to 16 bits.
    if (inet_pton(AF_INET, host.c_str(), &literal) != 1 || port < 1 || port > 65535) {
        SDK_LOG(2, "UDP address invalid.\n");
        return 0;
    }

    cg_socket* sock = nullptr;
    if (cg_socket_create(&sock, CG_AF_INET, SOCK_DGRAM, 0) == 0) {
        std::string id = config_.DeviceId();
        if (id.find(kWakeupIdMark) != std::string::npos) id = id.substr(std::min<size_t>(6, id.size()));
        // One sequence per second: two restores within a second draw the
        // same event id.
        std::minstd_rand draw(static_cast<unsigned>(Board::Clock::WallMs() / 1000));
        m_wakeupEventId = static_cast<int>(draw() % 1000) + 10000;
        const std::string mid = std::to_string(m_wakeupEventId.load());
        const std::string pk = WakeupField(app.product_key);
        const std::string uid = WakeupField(app.unifiedid);
        std::string key = WakeupField(app.product_secret);
        const char* typeText = type == 1 ? "1" : type == 2 ? "2" : "3";
        const bool withNotify = notify == 1 || notify == 2;

        Internal::Json::Value body(Internal::Json::objectValue);
        body["id"] = id;
        body["mid"] = mid;
        body["pk"] = pk;
        body["uid"] = uid;
        if (withNotify) {
            body["notify"] = notify == 1;
            body["messageType"] = kWakeupMessageType;
        }
        body["type"] = typeText;
        char signing[kWakeupSigningBytes];
        if (withNotify) {
            std::snprintf(signing, sizeof signing, "%s&id=%s&messageType=%d&mid=%s&notify=%d&pk=%s&type=%s&uid=%s",
                          key.c_str(), id.c_str(), kWakeupMessageType, mid.c_str(), notify == 1 ? 1 : 0,
                          pk.c_str(), typeText, uid.c_str());
        } else {
            std::snprintf(signing, sizeof signing, "%sid=%s&mid=%s&pk=%s&uid=%s&type=%s", key.c_str(), id.c_str(),
                          mid.c_str(), pk.c_str(), uid.c_str(), typeText);
        }
        char sig[33];
        Md5HexString(signing, sig);
        body["sig"] = sig;
        const std::string text = StyledJsonText(body);
        // The signing key is the device's secret: the log shows its length only.
        SDK_LOG(2, "send notify:%s  \n888%s9999 %d  md5buf == %s\n", text.c_str(), "***",
                static_cast<int>(key.size()),
                WakeupLoggable(signing, std::min(key.size(), std::strlen(signing))).c_str());
        Crypto::Core::SecureZero(signing, sizeof signing);
        if (!key.empty()) Crypto::Core::SecureZero(&key[0], key.size());

        cg_sockaddr* to = nullptr;
        if (cg_sockaddr_create(&to, host.c_str(), CG_AF_INET, static_cast<uint16_t>(port)) == 0) {
            for (int i = 0; i < kWakeupSends; ++i) {
                size_t length = text.size();
                cg_socket_sendto(sock, text.data(), &length, 0, to);
            }
            cg_sockaddr_destroy(to);
        }
        cg_socket_close(sock);
    }
    m_restoreTick = 0;
    m_wakeupType = type;
    SDK_LOG(2, "finish notify server, eventid:%d\n", m_wakeupEventId.load());
    return 1;
}

RelayIpEntry RealStream::RestoreRelay() { return m_commands.RestoreRelay(); }

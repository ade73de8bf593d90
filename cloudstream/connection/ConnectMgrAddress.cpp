// Where a relay connection connects: the relay address cache first (newest
// to oldest), then the host's assignment (two addresses at most), in up to
// three rounds with a growing wait between them. Secondary connections use
// the newest cached address only and never ask the host.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/config/StreamConfig.h"
#include "src/cg/board/clock.h"

namespace {

const int64_t kAddressPacingMs = 5000;   // after a relay token change, before asking the host
const int64_t kAddressLowPowerWaitMs = 200;
const int64_t kAddressCacheWaitMs = 10000;
const int kAddressRounds = 3;
const int kAddressRefusedCode = 102;
const int kAddressWorkLogRefused = 8;

}  // namespace

int ConnectMgr::UpdateStreamInfo(int stream) {
    StreamVideoConfig video{};
    if (config_.GetStreamConfig(stream, &video, nullptr, m_channel)) {
        m_width = static_cast<uint32_t>(video.width);
        m_height = static_cast<uint32_t>(video.height);
        const int codec = DecodeFormat(static_cast<uint32_t>(video.codec));
        m_encode = codec == kAvCodecH264 ? 1 : codec == kAvCodecH265 ? 2 : 0;
    }
    bool mainStream = false;
    const char* name = GetChannelName(m_connType, &mainStream);
    m_bMainStream = mainStream ? 1 : 0;
    if (!name) {
        m_channelName[0] = '\0';
        return 0;
    }
    std::snprintf(m_channelName, sizeof m_channelName, "%s", name);
    return 1;
}

int ConnectMgr::AssignRelayIp(RelayAssignResult* result) {
    void* self = static_cast<void*>(this);
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!result || !host.pfGetRelayServerIpCB) {
        RecordStepError(kStepAssign, "no_cb");
        SDK_LOGLN(8, "%p[%s]: can not get relay ip.", self, Name());
        return BROOK_ERR_NO_RELAY_ADDRESS;
    }
    const int64_t sinceToken = Board::Clock::MonotonicMs() - config_.GetRelayTokenTime();
    if (sinceToken >= 0 && sinceToken < kAddressPacingMs) {
        const int64_t rest = kAddressPacingMs - sinceToken;
        if (!StepWait(rest, false)) return -1;
        SDK_LOGLN(2, "sleep %llums to assign relay ip.", static_cast<unsigned long long>(rest));
    }

    std::memset(result, 0, sizeof *result);
    std::string strategy;
    if (m_bTokenSupported && config_.GetTokenOnOff()) strategy = config_.GetRelayStrategy();
    const std::string deviceId = config_.DeviceId();
    const int64_t start = Board::Clock::MonotonicMs();
    int code = host.pfGetRelayServerIpCB(m_appConfig.cloudtoken, deviceId.c_str(), m_channelName,
                                         m_channel, m_region.empty() ? nullptr : m_region.c_str(),
                                         strategy.c_str(), result);
    result->ip1[sizeof result->ip1 - 1] = '\0';
    result->ip2[sizeof result->ip2 - 1] = '\0';
    if (code != 0) {
        SDK_LOGLN(8, "%p[%s]: cannot get relay server ip", self, Name());
        RecordStepError(kStepAssign, "err", code);
        if (code == kAddressRefusedCode) {
            WorkLog("off", "reason,%d", kAddressWorkLogRefused);
            ReportReason(kReasonAssignRefused);
        } else {
            ReportReason(kReasonAssignFailed);
        }
        return BROOK_ERR_NO_RELAY_ADDRESS;
    }
    m_assignCost = Board::Clock::MonotonicMs() - start;
    SDK_LOGLN(2, "%p[%s]: get assigned relay ip1:[%s:%d], ip2:[%s:%d]", self, Name(), result->ip1,
              result->port1, result->ip2, result->port2);
    if (!result->ip1[0]) {
        RecordStepError(kStepAssign, "no_cb");
        SDK_LOGLN(8, "%p[%s]: can not get relay ip.", self, Name());
        return BROOK_ERR_NO_RELAY_ADDRESS;
    }
    return 0;
}

int ConnectMgr::SetupTcpConnect(int maxTimeMs) {
    void* self = static_cast<void*>(this);
    ClearStop();
    const int64_t began = Board::Clock::WallMs();
    auto pastMax = [&] { return maxTimeMs > 0 && Board::Clock::WallMs() - began > maxTimeMs; };
    auto shortWait = [&](int64_t ms) {
        return StepWait(config_.IsLowPowerDevice() ? kAddressLowPowerWaitMs : ms, true);
    };

    if (m_connType != kConnMain) {
        RelayIpEntry entry{};
        if (!cache_.GetTailRelayIp(entry)) return 0;
        m_addrTick = Board::Clock::MonotonicMs();
        if (BuildConnectToServer(entry.ip, entry.port) != 0) return 0;
        m_connectMethod = 2;
        return 1;
    }

    for (int round = 1; round <= kAddressRounds; ++round) {
        std::vector<RelayIpEntry> cached;
        cache_.CopyList(cached);
        for (size_t i = cached.size(); i-- > 0;) {
            RelayIpEntry& entry = cached[i];
            SDK_LOGLN(2, "%p[%s]:relay_connect: try to use cache ip[%s:%d] to connect relay", self,
                      Name(), entry.ip, entry.port);
            int r = BuildConnectToServer(entry.ip, entry.port);
            if (r == 0) {
                SDK_LOGLN(2, "%p[%s]:relay_connect: use cache ip[%s:%d] to connect relay successfully",
                          self, Name(), entry.ip, entry.port);
                if (i + 1 != cached.size()) cache_.MoveIpToTail(entry);
                m_connectMethod = 2;
                return 1;
            }
            if (pastMax()) {
                SDK_LOGLN(7, "%p[%s]: reach to maxtime:%d, stop to reconnect, NormalizedErrCode:%d.",
                          self, Name(), maxTimeMs, r);
                return 0;
            }
            SDK_LOGLN(7, "%p[%s]:relay_connect: use cache ip[%s:%d] to connect relay failed, "
                      "NormalizedErrCode:%d", self, Name(), entry.ip, entry.port, r);
            ReportReason(kReasonUnreachable);
            // A connect that already waited its 15 s goes straight on.
            if (r != BROOK_ERR_TIMEOUT && !shortWait(kAddressCacheWaitMs)) return 0;
        }

        RelayAssignResult assigned{};
        int r = AssignRelayIp(&assigned);
        if (r != 0) {
            SDK_LOGLN(7, "%p[%s]:relay_connect: assign relay ip failed, NormalizedErrCode=%d.", self,
                      Name(), r);
        } else {
            if (m_bTokenSupported && !assigned.is_proxy) config_.SetUsedStrategy(assigned.strategy);
            const char* connected = nullptr;
            int port = 0;
            if (assigned.ip1[0] && assigned.port1 > 0) {
                if (BuildConnectToServer(assigned.ip1, assigned.port1) == 0) {
                    connected = assigned.ip1;
                    port = assigned.port1;
                } else {
                    SDK_LOGLN(7, "%p[%s]:relay_connect: use assigned relay ip [%s:%d] to connect relay failed",
                              self, Name(), assigned.ip1, assigned.port1);
                    if (assigned.ip2[0] && assigned.port2 > 0) {
                        SDK_LOGLN(2, "%p[%s]:relay_connect: try to use assigned addr2: [%s:%d]", self,
                                  Name(), assigned.ip2, assigned.port2);
                        if (BuildConnectToServer(assigned.ip2, assigned.port2) == 0) {
                            connected = assigned.ip2;
                            port = assigned.port2;
                        }
                    }
                }
            }
            if (connected) {
                SDK_LOGLN(2, "%p[%s]:relay_connect: use assigned relay ip [%s:%d] to connect relay "
                          "successfully, is proxy %d.", self, Name(), connected, port,
                          assigned.is_proxy);
                m_bCacheAfterConnect = 1;
                m_bIsProxy = assigned.is_proxy;
                m_connectMethod = 1;
                return 1;
            }
            ReportReason(kReasonUnreachable);
            SDK_LOGLN(7, "%p[%s]:relay_connect: use assigned relay to connect relay failed,"
                      "NormalizedErrCode=%d.", self, Name(), BROOK_ERR_RELAY_CONNECT);
        }

        if (m_bStop) return 0;
        if (pastMax()) {
            SDK_LOGLN(7, "%p[%s]: reach to maxtime:%d, stop to reconnect.", self, Name(), maxTimeMs);
            return 0;
        }
        if (r == 0 && assigned.is_proxy) {
            SDK_LOGLN(2, "%p[%s]:try to reconnect proxy relay quickly", self, Name());
            return 0;
        }
        if (round == kAddressRounds) return 0;
        if (!shortWait(static_cast<int64_t>(m_retryWaitSec) * 1000)) return 0;
        m_retryWaitSec = m_retryWaitSec > 20 ? 10 : m_retryWaitSec * 2;
    }
    return 0;
}

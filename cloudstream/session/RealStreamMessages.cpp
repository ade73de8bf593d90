// A cloud session's client messages and small reports: the waiting XMPP
// and buffer-message senders and the round's picks (over the session's two
// message lists), P2P signalling out, web-interface requests, the ipcam
// commands of each round (keep-alive, resolution, websocket reply, live
// check), the device-log packets of both work logs and the queued
// message-command packets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/common/json/json_util.h"
#include "bases/common/secret_words.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/connection/JsonAccess.h"
#include "cloudstream/connection/ProxyServerManager.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kMsgDefaultTimeoutMs = 15000;
constexpr int64_t kMsgPollMs = 100;
constexpr int kMsgProxyTimeoutMs = 30000;
constexpr int kMsgDeviceLogTimeoutMs = 10000;
constexpr int kIpcamPacketBytes = 1024;
constexpr int kDeviceLogTextBytes = 1024;
constexpr int kDeviceLogPacketBytes = 2048;
constexpr int64_t kKeepAliveMs = 600000;
constexpr int64_t kWebsocketReplyMs = 60000;
constexpr int kIpcamRelayJson = 3;
constexpr int kIpcamResolution = 5;
constexpr int kIpcamKeepAlive = 7;
constexpr int kIpcamFlag = 14;
constexpr int kIpcamLiveCheck = 16;
constexpr int kIpcamWebsocket = 21;
constexpr int kIpcamUploadLog = 35;
constexpr int kIpcamProxy = 100;

unsigned MsgId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// --- waiting senders -------------------------------------------------------------

int RealStream::SendXMPPMessage(const char* destination, const char* text, int timeoutMs, int request,
                                int hasCommandId, int commandId) {
    const unsigned self = MsgId(this);
    if (!m_bWrite) return BROOK_ERR_NO_WRITER;
    const SessionSettings::Switches switches = m_settings.Read();
    if (!switches.Has(SessionSettings::kXmpp) && !switches.Has(SessionSettings::kLiveCtrl)) return BROOK_ERR_NO_CONTROL;
    if (!text || !text[0]) {
        SDK_LOG(8, "%x: invalid xmpp message.\n", self);
        return BROOK_ERR_BAD_ARG;
    }
    if (!request && (!destination || !destination[0])) {
        SDK_LOG(8, "%x: invalid deviceid for response xmpp msg.\n", self);
        return BROOK_ERR_BAD_ARG;
    }
    XmppMsgRecord* record = m_msgList.BeforeCallSendXmppMsg(destination, text, request != 0, hasCommandId != 0,
                                                            commandId, kXmppKindClient, nullptr);
    if (!record) return BROOK_ERR_FAIL;
    if (timeoutMs == 0) timeoutMs = kMsgDefaultTimeoutMs;
    SDK_LOG(2, "%x: to send xmpp msg(%x) to %s, cmdid is %d:%d, timeout is %d, breuqest %d, channelno %d, msg is %s\n",
            self, MsgId(record), destination ? destination : "", commandId, hasCommandId, timeoutMs, request,
            m_channel, text);
    if (timeoutMs < 0) {
        m_msgList.ReleaseXmppMsg(record);
        return BROOK_ERR_TIMEOUT;
    }
    const int64_t deadline = Board::Clock::MonotonicMs() + timeoutMs;
    for (;;) {
        bool sent = false;
        {
            const int64_t step = std::min<int64_t>(kMsgPollMs, deadline - Board::Clock::MonotonicMs());
            m_link.WaitFor(std::max<int64_t>(step, 0) * 1000, [&] {
                return m_bWrite.load() == 0 || m_msgList.IsXmppMsgSent(record);
            });
        }
        sent = m_msgList.IsXmppMsgSent(record);
        if (sent) {
            const int released = m_msgList.ReleaseXmppMsg(record);
            SDK_LOG(2, "%x: send xmpp msg %x bfinished is %d, breleased is %d\n", self, MsgId(record), 1, released);
            return BROOK_OK;
        }
        if (!m_bWrite) {
            m_msgList.ReleaseXmppMsg(record);
            return BROOK_ERR_FAIL;
        }
        if (Board::Clock::MonotonicMs() >= deadline) {
            m_msgList.ReleaseXmppMsg(record);
            return BROOK_ERR_TIMEOUT;
        }
    }
}

int RealStream::SendBufferMessage(char* buffer, int timeoutMs, int length) {
    return SendBufferMessage(buffer, timeoutMs, length, nullptr);
}

int RealStream::SendBufferMessage(char* buffer, int timeoutMs, int length, const char* key, int replyCapacity) {
    if (!m_bWrite) return BROOK_ERR_FAIL;
    BufMsgRecord* record = m_msgBufList.AddBufferMsg(buffer, length, key, replyCapacity);
    if (!record) return BROOK_ERR_FAIL;
    m_bStopProxyQuery = 0;
    if (timeoutMs == 0) timeoutMs = kMsgDefaultTimeoutMs;
    SDK_LOG(2, "to send buffer msg(%x) to server, timeout=%d, len=%d\n", MsgId(record), timeoutMs, length);
    if (timeoutMs < 0) {
        m_msgBufList.ReleaseBufMsg(record);
        return BROOK_ERR_TIMEOUT;
    }
    const bool keyed = key && key[0];
    const int64_t deadline = Board::Clock::MonotonicMs() + timeoutMs;
    // Phase 1 until the packet was written, phase 2 (keyed) until its reply.
    bool written = false;
    for (;;) {
        auto done = [&] {
            return written ? m_msgBufList.HasBufResponse(record) : m_msgBufList.IsBufMsgSent(record);
        };
        // A stopped write thread sends nothing more: the sender is told at
        // once rather than when its time runs out.
        if (!m_bWrite || !IsConnectable() || m_bStopProxyQuery) break;
        {
            const int64_t step = std::min<int64_t>(kMsgPollMs, deadline - Board::Clock::MonotonicMs());
            m_link.WaitFor(std::max<int64_t>(step, 0) * 1000,
                                  [&] { return m_bWrite.load() == 0 || m_bStopProxyQuery.load() != 0 || done(); });
        }
        if (done()) {
            if (!written && keyed) {
                written = true;
                continue;
            }
            m_msgBufList.ReleaseBufMsg(record);
            return BROOK_OK;
        }
        if (Board::Clock::MonotonicMs() >= deadline) {
            m_msgBufList.ReleaseBufMsg(record);
            return BROOK_ERR_TIMEOUT;
        }
    }
    const bool timeLeft = Board::Clock::MonotonicMs() < deadline;
    const int released = m_msgBufList.ReleaseBufMsg(record);
    SDK_LOG(2, "send buffer msg %x bfinished is %d, breleased is %d\n", MsgId(record), 0, released);
    return timeLeft ? BROOK_ERR_FAIL : BROOK_ERR_TIMEOUT;
}

bool RealStream::EncodeProxyRequest(const Internal::Json::Value& request, char* buffer, int* length, char* id,
                                    size_t idSize) {
    const std::string text = JsonToString(request);
    char requestId[kProxyRequestIdSize] = {};
    m_commands.NewRequestId(requestId, sizeof requestId);
    if (id && idSize) std::snprintf(id, idSize, "%s", requestId);
    const std::string deviceId = config_.DeviceId();
    RelayMessage message{};
    message.type = RELAY_MSG_IPCAM_CMD;
    message.has_ipcam_cmd = true;
    message.ipcam_cmd.type = kIpcamProxy;
    message.ipcam_cmd.message = const_cast<char*>(text.c_str());
    message.ipcam_cmd.deviceid = const_cast<char*>(deviceId.c_str());
    RelayBytes idBytes{requestId, std::strlen(requestId)};
    SetRelayBytesField(message.ipcam_cmd.data, idBytes);
    message.ipcam_cmd.has_data_size = true;
    message.ipcam_cmd.data_size = static_cast<uint32_t>(std::strlen(requestId) + 1);
    return SerializeProtobuf(&message, reinterpret_cast<uint8_t*>(buffer), length) && *length > 0;
}

int RealStream::SendProxyRequest(const Internal::Json::Value& request, char* buffer, int size) {
    if (!buffer || size <= 0) return BROOK_ERR_CODEC;
    char id[kProxyRequestIdSize] = {};
    int length = size;
    if (!EncodeProxyRequest(request, buffer, &length, id, sizeof id)) return BROOK_ERR_CODEC;
    const int r = SendBufferMessage(buffer, kMsgProxyTimeoutMs, length, id, size);
    if (r == BROOK_OK) return BROOK_OK;
    return r == BROOK_ERR_TIMEOUT ? BROOK_ERR_TIMEOUT : BROOK_ERR_SEND;
}

// --- the round's picks -----------------------------------------------------------

bool RealStream::WritePicked(const uint8_t* packet, int length, const void* record, const char* kind) {
    const int64_t before = Board::Clock::MonotonicMs();
    const bool written = m_link.Connection() && m_link.Connection()->NonBlockingSend(packet, length, kRelaySendLimitMs);
    if (!written) {
        SDK_LOG(8, "%x: cannot send %s msg %x, with time %lld!\n", MsgId(this), kind, MsgId(record),
                static_cast<long long>(Board::Clock::MonotonicMs() - before));
    }
    // Written counts as sent only while the connection is still usable.
    return written && IsConnectable();
}

int RealStream::NonBlockingSendXmppMsgCmd() {
    XmppMsgPick pick{};
    const int picked = m_bWrite ? m_msgList.BeforeSendXmppMsg(&pick) : -1;
    if (picked == 0) return 0;
    const bool sent = picked > 0 && WritePicked(pick.packet, pick.length, pick.record, "xmpp");
    XmppMsgRecord* record = pick.record;
    const int released = m_msgList.AfterSendXmppMsg(&pick, sent);
    WakeThreads();
    SDK_LOG(2, "%x: xmpp msg %x bsended %d, breleased %d\n", MsgId(this), MsgId(record), sent ? 1 : 0, released);
    return sent ? 0 : -1;
}

int RealStream::NonBlockingSendBufMsgCmd() {
    BufMsgPick pick{};
    const int picked = m_bWrite ? m_msgBufList.BeforeSendBufMsg(&pick) : -1;
    if (picked == 0) return 0;
    const bool sent = picked > 0 && WritePicked(pick.packet, pick.length, pick.record, "buf");
    BufMsgRecord* record = pick.record;
    const int released = m_msgBufList.AfterSendBufMsg(&pick, sent);
    WakeThreads();
    SDK_LOG(2, "%x: buf msg %x bsended %d, breleased %d\n", MsgId(this), MsgId(record), sent ? 1 : 0, released);
    return sent ? 0 : -1;
}

int RealStream::SendP2PMsg(const char* from, const char* to, int value, const char* text) {
    const unsigned self = MsgId(this);
    const SessionSettings::Switches switches = m_settings.Read();
    const bool xmpp = switches.Has(SessionSettings::kXmpp);
    const bool liveCtrl = switches.Has(SessionSettings::kLiveCtrl);
    SDK_LOG(2, "SendP2PMsg m_bWrite == %d  m_cfg.flags.bSupportXMPP== %d  m_cfg.flags.bSupportLiveCtrl== %d\n",
            m_bWrite.load(), xmpp ? 1 : 0, liveCtrl ? 1 : 0);
    if (!m_bWrite || (!xmpp && !liveCtrl)) {
        SDK_LOG(8, "SendP2PMsg RETURN_FAIL\n");
        return 1;
    }
    if (!text) {
        SDK_LOG(8, "%x: invalid p2p message.\n", self);
        return 1;
    }
    // Signalling carries the channel key and the TURN account.
    Internal::Json::Value parsed;
    const std::string shown =
        JsonParseText(text, std::strlen(text), &parsed) ? LoggableJson(parsed) : std::string("(not JSON)");
    SDK_LOG(2, "%x: to send P2P msg from %s to %s, msg:%s\n", self, from ? from : "", to ? to : "", shown.c_str());
    return m_msgList.BeforeCallSendXmppMsg(to, text, false, true, value, kXmppKindP2P, from) ? 0 : 1;
}

// --- ipcam commands ------------------------------------------------------------

int RealStream::NonBlockingSendIPCamCmd(int type, const char* message, const char* deviceId, int commandId) {
    const unsigned self = MsgId(this);
    RelayMessage packet{};
    packet.type = RELAY_MSG_IPCAM_CMD;
    packet.has_ipcam_cmd = true;
    IpcamCmd& cmd = packet.ipcam_cmd;
    cmd.type = static_cast<uint32_t>(type);
    switch (type) {
        case kIpcamRelayJson:
            if (message) {
                cmd.message = const_cast<char*>(message);
                SDK_LOG(2, "%x: ipcamcmd message is %s...\n", self, message);
            }
            if (deviceId) {
                cmd.deviceid = const_cast<char*>(deviceId);
                SDK_LOG(2, "%x: ipcamcmd deviceid is %s...\n", self, deviceId);
            }
            break;
        case kIpcamResolution: {
            m_mediaConfig.VideoSize(&m_lastSentWidth, &m_lastSentHeight);
            cmd.has_width = true;
            cmd.width = static_cast<uint32_t>(m_lastSentWidth);
            cmd.has_height = true;
            cmd.height = static_cast<uint32_t>(m_lastSentHeight);
            break;
        }
        case kIpcamFlag:
            cmd.has_flag = true;
            cmd.flag = true;
            break;
        case kIpcamWebsocket:
            cmd.has_cmdid = true;
            cmd.cmdid = static_cast<uint32_t>(commandId);
            cmd.message = const_cast<char*>(message && std::strcmp(message, "true") == 0 ? "true" : "false");
            SDK_LOG(2, "%x: websocket cmdid %d, msg %s\n", self, commandId, cmd.message);
            break;
        case kIpcamUploadLog:
            if (message) {
                cmd.message = const_cast<char*>(message);
                SDK_LOG(2, "%x: UploadLog %s...\n", self, message);
            }
            break;
        default:
            break;
    }
    uint8_t buffer[kIpcamPacketBytes];
    int length = sizeof buffer;
    if (!m_link.Connection() || !SerializeProtobuf(&packet, buffer, &length) ||
        !m_link.Connection()->NonBlockingSend(buffer, length, kRelaySendLimitMs)) {
        SDK_LOG(8, "return false\n");
        return 0;
    }
    SDK_LOG(2, "%x: send ipcamcmd package (type = %d)\n", self, type);
    return 1;
}

int RealStream::CheckSendIPCmd() {
    const unsigned self = MsgId(this);
    const int64_t now = Board::Clock::WallMs();
    // An earlier clock also counts: the difference is taken unsigned.
    if (static_cast<uint64_t>(now - m_lastKeepAliveMs) > static_cast<uint64_t>(kKeepAliveMs)) {
        NonBlockingSendIPCamCmd(kIpcamKeepAlive, nullptr, nullptr, 0);
        m_lastKeepAliveMs = now;
    }
    int width = 0;
    int height = 0;
    m_mediaConfig.VideoSize(&width, &height);
    const bool resized = width != m_lastSentWidth || height != m_lastSentHeight;
    if (resized && !NonBlockingSendIPCamCmd(kIpcamResolution, nullptr, nullptr, 0)) {
        // The next round tries again: what was sent is still the old size.
        m_lastSentWidth = -1;
        m_lastSentHeight = -1;
        SDK_LOG(8, "return false\n");
        return 0;
    }
    const SessionSettings::Switches switches = m_settings.Read();
    if ((switches.Has(SessionSettings::kXmpp) || switches.Has(SessionSettings::kLiveCtrl)) &&
        NonBlockingSendXmppMsgCmd() != 0) {
        SDK_LOG(8, "%x:send xmpp msg failed.\n", self);
        return 0;
    }
    int commandId = 0;
    int flag = 0;
    if (m_commands.ReplyDue(Board::Clock::MonotonicMs(), kWebsocketReplyMs, &commandId, &flag)) {
        if (!NonBlockingSendIPCamCmd(kIpcamWebsocket, flag == 1 ? "true" : "false", nullptr, commandId)) {
            SDK_LOG(8, "return false\n");
            return 0;
        }
        m_commands.Replied(commandId, Board::Clock::MonotonicMs());
    }
    if (NonBlockingSendBufMsgCmd() != 0) {
        SDK_LOG(8, "%x:send xmpp msg failed.\n", self);
        return 0;
    }
    const int64_t interval = m_liveCheckInterval;
    if (m_bLiveActive && Board::Clock::WallMs() - m_lastLiveCheckMs > interval) {
        SDK_LOG(2, "check live after %lldms\n", static_cast<long long>(interval));
        if (!NonBlockingSendIPCamCmd(kIpcamLiveCheck, nullptr, nullptr, 0)) {
            SDK_LOG(8, "return false\n");
            return 0;
        }
        m_lastLiveCheckMs = Board::Clock::WallMs();
    }
    return 1;
}

int RealStream::WebsocketReceivedId() {
    return m_commands.ReceivedId();
}

// --- device logs -----------------------------------------------------------------

int RealStream::CheckSendDeviceLog() {
    const unsigned self = MsgId(this);
    BrookStream::IWorkLogManager* logs[2] = {deviceLog_, workLog_};
    for (int index = 0; index < 2; ++index) {
        BrookStream::IWorkLogManager* log = logs[index];
        if (!log) continue;
        char text[kDeviceLogTextBytes] = {};
        int64_t readId = 0;
        if (log->GetWorkLog(text, sizeof text - 1, &readId) <= 0 || !text[0]) continue;
        std::vector<uint8_t> packets(kDeviceLogPacketBytes);
        int length = static_cast<int>(packets.size());
        if (!ScanWorkLog(text, packets.data(), &length) || length <= 0) {
            log->CommitWorkLog(0, readId, false);
            SDK_LOG(8, "%x:scan worklog failed of %d.\n", self, index);
            continue;
        }
        if (!m_link.Connection() || !m_link.Connection()->NonBlockingSend(packets.data(), length, kRelaySendLimitMs)) {
            log->CommitWorkLog(0, readId, false);
            SDK_LOG(8, "%x:send worklog failed of %d.\n", self, index);
            return 0;
        }
        SDK_LOG(2, "work log %d sended, msg:%s\n", index, text);
        log->CommitWorkLog(0, readId, true);
    }
    m_lastDeviceLogTick = Board::Clock::MonotonicMs();
    return 1;
}

int RealStream::SendDeviceLog(const char* text) {
    const unsigned self = MsgId(this);
    if (!text || !text[0]) return BROOK_ERR_BAD_ARG;
    SDK_LOG(2, "%x:to send WorkLog, \"%s\"\n", self, text);
    std::vector<char> packets(kDeviceLogPacketBytes);
    int length = static_cast<int>(packets.size());
    if (!ScanWorkLog(text, reinterpret_cast<uint8_t*>(packets.data()), &length) || length <= 0) {
        SDK_LOG(8, "%x:scan worklog failed.\n", self);
        return BROOK_ERR_BAD_ARG;
    }
    return SendBufferMessage(packets.data(), kMsgDeviceLogTimeoutMs, length) == BROOK_OK ? BROOK_OK
                                                                                            : BROOK_ERR_SEND;
}

// --- queued message-command packets ----------------------------------------------

bool RealStream::QueuePBBufMsg(const uint8_t* packet, int length) {
    return m_commands.Queue(packet, length, SIZE_MAX);
}

int RealStream::CheckSendPBBufMsg() {
    const std::vector<uint8_t> copy = m_commands.Pending();
    if (copy.empty()) return 1;
    const bool ok = m_link.Connection() && m_link.Connection()->NonBlockingSend(copy.data(), static_cast<int>(copy.size()),
                                                                  kRelaySendLimitMs);
    SDK_LOG(2, "send pb buf msg %s, len:%d\n", ok ? "ok" : "fail", static_cast<int>(copy.size()));
    if (!ok) return 0;
    // Packets queued during the write stay for the next round.
    m_commands.Written(copy.size());
    return 1;
}

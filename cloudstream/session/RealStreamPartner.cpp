// Partner messages of a session: down messages from outside services reach
// the host as notice 82; the host's acknowledgements and up messages wait
// as message-command packets for the write thread's next server round,
// which sends the pending packets in one write.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/StreamHelpers.h"

namespace {

constexpr uint32_t kPartnerCmd = 11;
constexpr uint32_t kPartnerDown = 1;
constexpr uint32_t kPartnerAck = 2;
constexpr uint32_t kPartnerUp = 3;
constexpr int kPartnerHostNotice = 82;
// The pending packets' room, and the headroom a message leaves for its
// packet's framing.
constexpr int kPartnerPendingBytes = 11264;
constexpr int kPartnerHeadroom = 100;

const char* PartnerText(const char* text) { return text ? text : ""; }

std::string PartnerSession(const ThirdpartyMessage& m) {
    return std::string(m.session, strnlen(m.session, sizeof m.session));
}

// The room the pending packets leave (other queued packets may have filled
// it already), and whether a message's text fits it with its framing.
int PartnerRoom(size_t pending) { return std::max(0, kPartnerPendingBytes - static_cast<int>(pending)); }
bool PartnerFits(const ThirdpartyMessage& m, int room) { return room > 0 && m.length <= room - kPartnerHeadroom; }

}  // namespace

int RealStream::HandleThirdpartyDownMessage(const RelayMessage& message) {
    const MsgCmd& cmd = message.msg_cmd;
    const StreamCallbackParam& host = config_.CallbackParam();
    for (pb_size_t i = 0; i < cmd.infos_count; ++i) {
        const MsgInfo& info = cmd.infos[i];
        SDK_LOG(2, "msg info type %d, properties_count %d\n", static_cast<int>(info.type),
                static_cast<int>(info.properties_count));
        if (info.type != kPartnerDown || info.properties_count == 0) continue;
        const char* msg = nullptr;
        const char* session = nullptr;
        for (pb_size_t j = 0; j < info.properties_count; ++j) {
            const KeyValue& kv = info.properties[j];
            if (!kv.key) continue;
            if (std::strcmp(kv.key, "msg") == 0) msg = kv.value;
            if (std::strcmp(kv.key, "session") == 0) session = kv.value;
        }
        if (!msg) continue;
        SDK_LOG(2, "receive thirdparty down msg:%s\n", msg);
        ThirdpartyMessage record{};
        record.code = 0;
        record.msg = msg;
        record.length = static_cast<int32_t>(std::strlen(msg));
        std::snprintf(record.session, sizeof record.session, "%s", PartnerText(session));
        if (host.pfSetConfigCB) host.pfSetConfigCB(kPartnerHostNotice, &record);
    }
    return 0;
}

int RealStream::QueuePartnerPacket(uint32_t entryType, const std::map<std::string, std::string>& properties,
                                   int room, const ThirdpartyMessage& message, const std::string& session) {
    std::vector<uint8_t> packet(static_cast<size_t>(room));
    int length = static_cast<int>(packet.size());
    // The queue may have grown since the room was measured: it never holds
    // more than the partner messages' share.
    if (GetMessageCmdProtobuf(kPartnerCmd, entryType, properties, packet.data(), &length) != 1 ||
        !m_commands.Queue(packet.data(), length, static_cast<size_t>(kPartnerPendingBytes))) {
        SDK_LOG(2, "pb serize failed, msg_len:%d\n", message.length);
        return BROOK_ERR_CODEC;
    }
    if (entryType == kPartnerAck) {
        SDK_LOG(2, "pb serialize ok,session:%s, code:%d, pblen=%d, msg_len:%d\n", session.c_str(), message.code,
                length, message.length);
    } else {
        SDK_LOG(2, "pb serialize ok,session:%s, code:%d, pblen=%d,msg_len:%d\n", session.c_str(), message.code,
                length, message.length);
    }
    return BROOK_OK;
}

int RealStream::ConstructThirdpartyDownMessageAck(const ThirdpartyMessage* message) {
    const int room = PartnerRoom(m_commands.PendingBytes());
    int ret = BROOK_OK;
    if (!message) {
        ret = BROOK_ERR_NO_RECORD;
    } else if (!m_bOnline) {
        SDK_LOG(2, "relay disconnect now, drop third message\n");
        ret = BROOK_ERR_TCP_CONNECT;
    } else if (!PartnerFits(*message, room)) {
        SDK_LOG(8, "msg too long, length:%d\n", message->length);
        ret = BROOK_ERR_MSG_TOO_LONG;
    } else if (strnlen(message->session, sizeof message->session) == 0) {
        SDK_LOG(8, "msg sessionid null, drop it\n");
        ret = BROOK_ERR_NO_MSG_SESSION;
    } else {
        Internal::Json::Value res(Internal::Json::objectValue);
        res["code"] = message->code == 0 ? 200 : message->code;
        res["message"] = PartnerText(message->msg);
        const std::string session = PartnerSession(*message);
        ret = QueuePartnerPacket(kPartnerAck, {{"res", StyledJsonText(res)}, {"session", session}}, room, *message,
                                 session);
    }
    SDK_LOG(2, "end, ret=%d\n", ret);
    return ret;
}

int RealStream::ConstructThirdpartyUpMessage(const ThirdpartyMessage* message) {
    const int room = PartnerRoom(m_commands.PendingBytes());
    int ret = BROOK_OK;
    if (!message) {
        ret = BROOK_ERR_NO_RECORD;
    } else if (!PartnerFits(*message, room)) {
        SDK_LOG(2, "msg too long, length:%d\n", message->length);
        ret = BROOK_ERR_MSG_TOO_LONG;
    } else if (!m_bOnline) {
        SDK_LOG(2, "relay disconnect now, drop third message\n");
        ret = BROOK_ERR_TCP_CONNECT;
    } else {
        const std::string session = PartnerSession(*message);
        std::map<std::string, std::string> properties{{"msg", PartnerText(message->msg)}};
        if (!session.empty()) properties["session"] = session;
        ret = QueuePartnerPacket(kPartnerUp, properties, room, *message, session);
    }
    SDK_LOG(2, "end, ret=%d\n", ret);
    return ret;
}

int RealStream::PendingPacketBytes() {
    return static_cast<int>(m_commands.PendingBytes());
}

#include "cloudstream/p2p/P2pPlayback_v2.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "bases/common/secret_words.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/p2p/P2PPlayback.h"
#include "cloudstream/p2p/P2pBuffer.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kV2PollUs = 100000;
constexpr int64_t kV2EndedPauseUs = 1000000;
constexpr int64_t kV2FirstValidMs = 1458214674000LL;
constexpr int64_t kV2QosPeriodMs = 120000;
constexpr int kV2XmppDefaultMs = 10000;
constexpr uint32_t kV2ClientCmd = 9;

unsigned V2Id(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

int64_t V2Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// A member used when it is a JSON number (reals cut toward zero); false
// only for a number that T cannot hold, which leaves *out.
template <typename T>
bool V2Number(const Internal::Json::Value& root, const char* name, T* out) {
    const Internal::Json::Value* v = JsonFind(root, name);
    return !v || !v->isNumeric() || JsonReadNumber(*v, out, JsonReals::kTruncate);
}

std::string V2Loggable(const char* text) {
    Internal::Json::Value root;
    if (text && JsonParseText(text, std::strlen(text), &root)) return LoggableJson(root);
    return text ? "(" + std::to_string(std::strlen(text)) + " bytes)" : "";
}

}  // namespace

P2pPlayback_v2::P2pPlayback_v2(P2PPlayback& owner, const std::string& peerId)
    : m_owner(owner), m_peerId(peerId), m_qosStart(Board::Clock::MonotonicMs()) {}

// Run's end lets the handles go; a session object dropped on another path
// must not keep a card reader or a live reader alive.
P2pPlayback_v2::~P2pPlayback_v2() {
    StopPlayback();
    ReleaseLive();
}

void P2pPlayback_v2::ReleaseLive() {
    if (!m_liveHandle) return;
    IP2PMediaSource& media = m_owner.Media();
    if (m_liveInUse) media.GetP2PData(nullptr, 0, nullptr, 0, m_liveHandle, m_liveChannel, true);
    m_liveInUse = false;
    media.ReleasePlayHandle(m_liveHandle, m_liveChannel);
    m_liveHandle = nullptr;
}

void P2pPlayback_v2::WorkLog(const char* action, const char* format, ...) {
    BrookStream::IWorkLogManager* log = BrookStream::GetWorkLogManager(1);
    if (!log) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log->WriteWorkLog(13, m_actionId.c_str(), action, "%s", text);
}

int P2pPlayback_v2::SendIPCameraCmd(P2PSession& session, int code, const char* text) {
    RelayMessage message{};
    message.type = 10;
    message.has_ipcam_cmd = true;
    message.ipcam_cmd.type = static_cast<uint32_t>(code);
    std::string copy = text ? text : "";
    if (text) message.ipcam_cmd.message = &copy[0];
    uint8_t out[512];
    int length = sizeof out;
    SDK_LOG(2, "p2p play:send ipcam cmd:%d\n", code);
    if (!SerializeProtobuf(&message, out, &length)) return 0;
    return session.SendData(out, length);
}

int P2pPlayback_v2::SendFlag(P2PSession& session, int flag) {
    uint8_t out[128];
    int length = sizeof out;
    SDK_LOG(2, "send flag %d\n", flag);
    if (SetMediaPackageCmd(nullptr, 0, out, &length, static_cast<uint32_t>(flag), 0, 0, 0, 0, 0, "", 0, nullptr, 0) !=
        0) {
        SDK_LOG(8, "%s serialize error!\n", "flag");
        return 0;
    }
    session.SendData(out, length);
    return 1;
}

int P2pPlayback_v2::ParseSpeed(const std::string& body) {
    Internal::Json::Value root;
    if (!JsonParseText(body, &root) || !root.isObject()) return 1;
    const Internal::Json::Value* param = JsonFind(root, "pbparam");
    if (!param || !param->isString()) return 1;
    const std::string text = param->asString();
    SDK_LOG(2, "pbparam: %s\n", text.c_str());
    Internal::Json::Value inner;
    if (!JsonParseText(text, &inner) || !inner.isObject()) return 1;
    const Internal::Json::Value* speed = JsonFind(inner, "pb_speed");
    if (!speed || !speed->isString()) return 1;
    const std::string digits = speed->asString();
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || !end || *end != '\0' || value < 1 || value > 64) return 1;
    return static_cast<int>(value);
}

void P2pPlayback_v2::StartStatsPeriod() {
    m_qosStart = Board::Clock::MonotonicMs();
    m_bytesSent = 0;
    m_midCount = 0;
    m_lowCount = 0;
    m_gopSendMs = 0;
}

void P2pPlayback_v2::StopPlayback() {
    if (!m_playbackHandle) {
        m_playing = false;
        return;
    }
    SDK_LOG(2, "%p: stop playback 1 , handle=%p\n", static_cast<void*>(this), m_playbackHandle);
    m_owner.Media().ClosePlayback(m_playbackHandle);
    m_owner.Media().ReleasePlayHandle(m_playbackHandle, m_playbackChannel);
    m_playbackHandle = nullptr;
    m_playing = false;
}

bool P2pPlayback_v2::ParsePlayCmd(const RelayMessage& message, PlayCmd* out) {
    *out = PlayCmd{};
    if (message.type != kV2ClientCmd || !message.has_client_cmd) {
        m_channel = 0;
        return true;
    }
    const ClientCmd& cmd = message.client_cmd;
    const std::string body = cmd.message ? cmd.message : "";
    IP2PMediaSource& media = m_owner.Media();
    if (cmd.cmdtype == 1) {
        Internal::Json::Value root;
        if (!JsonParseText(body, &root) || !root.isObject()) root = Internal::Json::Value(Internal::Json::objectValue);
        int64_t start = 0, end = 0;
        int channel = 0;
        if (!V2Number(root, "starttime", &start) || !V2Number(root, "endtime", &end) ||
            !V2Number(root, "channel", &channel)) {
            SDK_LOG(8, "%p:p2p playback cmd refused, starttime, endtime or channel out of range.\n",
                    static_cast<void*>(this));
            WorkLog("session", "chn,%d|exp,%d", m_channel, 1);
            return false;
        }
        const int speed = ParseSpeed(body);
        // Refused like a bad start time, before any reader is made: the
        // session keeps what it plays.
        if (!media.HasChannel(channel)) {
            SDK_LOG(8, "start p2p play failed,invalid channel:%d.\n", channel);
            WorkLog("session", "chn,%d|exp,%d", channel, 1);
            return false;
        }
        m_channel = channel;
        out->start = start;
        out->end = end;
        if (start != 0) {
            SDK_LOG(2, "%p:recv p2p playback cmd, channel[%d], starttime = %lld, endtime = %lld.\n",
                    static_cast<void*>(this), m_channel, static_cast<long long>(start), static_cast<long long>(end));
            if (start <= kV2FirstValidMs) {
                SDK_LOG(8, "start p2p playback failed,invalid starttime:%lld.\n", static_cast<long long>(start));
                WorkLog("session", "chn,%d|exp,%d", m_channel, 1);
                return false;
            }
            StopPlayback();
            StartStatsPeriod();
            void* handle = media.GetPlayHandle(m_channel, start, end);
            if (handle) {
                m_playbackHandle = handle;
                m_playbackChannel = m_channel;
                m_playing = true;
                media.SetPlaybackSpeed(handle, speed);
                out->changed = true;
                WorkLog("play", "chn,%d|mode,%d|bgn,%lld", m_channel, 2, static_cast<long long>(start));
            } else {
                SDK_LOG(8, "get playback handle failed.\n");
            }
        } else {
            SDK_LOG(2, "%p:start p2p live preview.\n", static_cast<void*>(this));
            StopPlayback();
            out->changed = true;
            StartStatsPeriod();
            WorkLog("play", "chn,%d|mode,%d", m_channel, 1);
            if (!m_liveHandle) {
                m_liveHandle = media.GetPlayHandle(m_channel, 0, 0);
                m_liveChannel = m_channel;
                SDK_LOG(2, "get p2p live play handle:%p\n", m_liveHandle);
            }
        }
    } else if (cmd.cmdtype == 70) {
        if (cmd.message && m_playing) media.SetPlaybackSpeed(m_playbackHandle, ParseSpeed(body));
    } else if (cmd.cmdtype == 0) {
        out->stop = true;
        m_channel = 0;
    } else {
        m_channel = 0;
    }
    return true;
}

// 1 a command was applied, 0 none waiting, -1 a failed check.
bool P2pPlayback_v2::CheckRecvNewCmd(PlayCmd* cmd) {
    *cmd = PlayCmd{};
    int length = static_cast<int>(m_data.size());
    const int rc = m_session->ReadMsg(m_data.data(), &length);
    if (rc <= 0) return false;
    SDK_LOG(2, "tracepoint\n");
    RelayMessage message{};
    if (!DecodeRelayMessage(m_data.data(), static_cast<size_t>(length), &message, nullptr)) return false;
    if (message.has_work_log) {
        char id[256] = {};
        GetStractFromMsg(&message, "sp2p", id, sizeof id);
        m_actionId = id;
    }
    bool ok = true;
    if (message.type == kV2ClientCmd && message.has_client_cmd &&
        !m_owner.SenderAllowed(*m_session, message.client_cmd.deviceid)) {
        ok = false;
    } else {
        ok = ParsePlayCmd(message, cmd);
    }
    ReleaseRelayMessage(&message);
    return ok;
}

int P2pPlayback_v2::P2PSendMsgCmd() {
    if (!m_xmpp) return -1;
    XmppMsgPick pick{};
    if (m_xmpp->BeforeSendXmppMsg(&pick) != 1) return -1;
    const bool sent = !m_stopping && m_session->SendData(pick.packet, pick.length) == pick.length;
    if (!sent) {
        SDK_LOG(8, "%x: cannot send xmpp msg %x, with time %lld!\n", V2Id(this), V2Id(pick.record),
                static_cast<long long>(pick.record->created));
    }
    const void* record = pick.record;
    const int released = m_xmpp->AfterSendXmppMsg(&pick, sent);
    SDK_LOG(2, "%x: xmpp msg %p bsended %d, breleased %d\n", V2Id(this), record, sent ? 1 : 0, released);
    return sent ? 0 : -1;
}

int P2pPlayback_v2::SendXMPPMessage(const char* peer, const char* message, int timeoutMs, int request,
                                    int hasCommandId, int commandId) {
    // Busy first, then the stop flag: Run's end sets them the other way
    // round, so one of the two always sees the other.
    m_xmppBusy = true;
    struct BusyEnd {
        std::atomic<bool>& flag;
        ~BusyEnd() { flag = false; }
    } busyEnd{m_xmppBusy};
    if (m_stopping) return BROOK_ERR_NO_WRITER;
    if (!message || !*message) {
        SDK_LOG(2, "%x: invalid xmpp message.\n", V2Id(this));
        return BROOK_ERR_BAD_ARG;
    }
    if (!request && (!peer || !*peer)) {
        SDK_LOG(2, "%x: invalid deviceid for response xmpp msg.\n", V2Id(this));
        return BROOK_ERR_BAD_ARG;
    }
    XmppMsgRecord* record = m_xmpp->BeforeCallSendXmppMsg(peer ? peer : "", message, request != 0, hasCommandId != 0,
                                                          commandId, kXmppKindClient, m_deviceId.c_str());
    if (!record) return BROOK_ERR_NO_MEMORY;
    SDK_LOG(2, "%x: to send xmpp msg(%x) to %s, cmdid is %d:%d, timeout is %d, breuqest %d, msg is %s\n", V2Id(this),
            V2Id(record), peer ? peer : "", commandId, hasCommandId, timeoutMs, request, V2Loggable(message).c_str());
    int remaining = timeoutMs == 0 ? kV2XmppDefaultMs : timeoutMs;
    int result = BROOK_ERR_TIMEOUT;
    if (timeoutMs >= 0) {
        result = -1;
        while (!m_stopping) {
            if (m_xmpp->IsXmppMsgSent(record)) {
                result = 0;
                break;
            }
            if (remaining <= 100) {
                result = m_xmpp->IsXmppMsgSent(record) ? 0 : BROOK_ERR_TIMEOUT;
                break;
            }
            Board::Clock::SleepUs(kV2PollUs);
            remaining -= 100;
        }
    }
    const bool finished = m_xmpp->IsXmppMsgSent(record);
    const int released = m_xmpp->ReleaseXmppMsg(record);
    SDK_LOG(2, "%x: send xmpp msg %x bfinished is %d, breleased is %d\n", V2Id(this), V2Id(record), finished ? 1 : 0,
            released);
    return result;
}

void P2pPlayback_v2::WriteQosLog(bool force) {
    const int64_t elapsed = Board::Clock::MonotonicMs() - m_qosStart;
    if (elapsed < kV2QosPeriodMs && !force) return;
    if (elapsed <= 0) return;
    const long long bitrate = static_cast<long long>(int64_t{m_bytesSent} * 8000 / elapsed / 1024);
    const long long dur = static_cast<long long>(elapsed / 1000);
    if (m_playing) {
        WorkLog("qos", "chn,%d|mode,%d|mid,%d|low,%d|bitrate,%lld|dur,%lld", m_channel, 2, static_cast<int>(m_midCount),
                static_cast<int>(m_lowCount), bitrate, dur);
    } else {
        P2pPlayHandleStat stat{};
        m_owner.Media().GetP2PStreamStat(m_liveHandle, m_liveChannel, &stat);
        const int dropped = stat.counters[0];
        const int input = stat.counters[1];
        WorkLog("qos", "chn,%d|mode,%d|in,%d|drp,%d|drpr,%f|mid,%d|low,%d|bitrate,%lld|dur,%lld", m_channel, 1, input,
                dropped, input > 0 ? static_cast<double>(dropped) / input : 0.0, static_cast<int>(m_midCount),
                static_cast<int>(m_lowCount), bitrate, dur);
    }
    StartStatsPeriod();
}

void P2pPlayback_v2::Run(P2PSession& session, const RelayMessage& first, const char* actionId) {
    IP2PMediaSource& media = m_owner.Media();
    SDK_LOG(2, "%p:__start, sess:%p\n", static_cast<void*>(this), static_cast<void*>(&session));
    m_session = &session;
    m_actionId = actionId ? actionId : "";
    PlayCmd cmd;
    ParsePlayCmd(first, &cmd);
    m_deviceId = media.DeviceId();
    if (cmd.stop) {
        SDK_LOG(2, "%p:recv stop cmd.\n", static_cast<void*>(this));
        return;
    }
    const int size = media.MaxFrameLen();
    try {
        m_data.assign(static_cast<size_t>(size > kScratch ? size : kScratch * 2), 0);
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "cannot malloc memory.\n");
        WorkLog("session", "chn,%d|exp,%d", m_channel, 2);
        StopPlayback();
        ReleaseLive();
        return;
    }
    m_xmpp.reset(new MsgListManager);
    m_stopping = false;
    int64_t lastSent = Board::Clock::WallMs();
    SendFlag(session, 201);

    uint8_t* scratch = m_data.data();
    uint8_t* record = m_data.data() + kScratch;
    const int capacity = static_cast<int>(m_data.size()) - kScratch;
    bool firstRead = true;
    bool headerSent = false;
    bool ended = false;
    bool sentHeldBack = false;
    bool keyLogged = false;
    int64_t frameTime = 0;
    while (session.IsConnected()) {
        if (Board::Clock::WallMs() - lastSent > kNoFrameMs) {
            SDK_LOG(8, "%p: no data send in 60s, break loop.\n", static_cast<void*>(this));
            WorkLog("session", "chn,%d|exp,%d", m_channel, 3);
            break;
        }
        P2PSendMsgCmd();
        // Commands read into the record area, which no frame holds now.
        PlayCmd next;
        const bool checked = CheckRecvNewCmd(&next);
        if (checked && next.stop) {
            SDK_LOG(2, "%p:recv stop cmd.\n", static_cast<void*>(this));
            break;
        }
        if (checked && next.changed) {
            SendFlag(session, 201);
            firstRead = true;
            headerSent = false;
            ended = false;
            keyLogged = false;
        } else if (ended) {
            Board::Clock::SleepUs(kV2EndedPauseUs);
            continue;
        }
        P2PReadInfo info{};
        int n = 0;
        if (m_playing) {
            if (m_liveInUse) {
                media.GetP2PData(nullptr, 0, nullptr, 0, m_liveHandle, m_liveChannel, true);
                m_liveInUse = false;
            }
            n = media.GetP2PData(record, capacity, &info, firstRead ? 1 : 0, m_playbackHandle, m_playbackChannel,
                                 false);
        } else {
            m_liveInUse = true;
            n = media.GetP2PData(record, capacity, &info, firstRead ? 1 : 0, m_liveHandle, m_liveChannel, true);
            if (n == BROOK_ERR_RATE_LIMIT) {
                if (!sentHeldBack) SendIPCameraCmd(session, 101, nullptr);
                sentHeldBack = true;
                Board::Clock::SleepUs(kV2PollUs);
                continue;
            }
        }
        if (n < 0) {
            if (!m_playing) break;
            SendFlag(session, 200);
            ended = true;
            continue;
        }
        if (n == 0) {
            firstRead = false;
            // A paced card reader, or a live read without a handle, answers
            // at once: never spin on it.
            if (m_playing) {
                Board::Clock::SleepUs(kV2PollUs / 10);
            } else if (!m_liveHandle) {
                Board::Clock::SleepUs(kV2PollUs);
            }
            continue;
        }
        if (n > capacity) break;
        if (!info.withConfig && !headerSent) continue;
        if (m_playing && info.withConfig && !keyLogged) {
            WorkLog("play", "chn,%d|mode,%d|key,1st", m_channel, 2);
            keyLogged = true;
        }
        int available = n;
        const uint8_t* block = record;
        std::string talkId;
        if (info.withConfig) {
            int length = kScratch;
            int consumed = 0;
            if (available < kP2pUtcBytes) break;
            available -= kP2pUtcBytes;
            frameTime = V2Le64(record + available);
            if (!ParseAVCfgProtobuf(scratch, &length, record, available, &consumed) || consumed > available) break;
            if (session.SendData(scratch, length) < length) break;
            block = record + consumed;
            available -= consumed;
            talkId = media.AudioTalkSource();
        }
        int length = kScratch;
        int headerSize = 0;
        if (!ParseAVDataProtobuf(scratch, &length, frameTime, block, available, &headerSize, &m_gop, talkId.c_str(),
                                 true)) {
            break;
        }
        if (length > 0) {
            const int64_t wall0 = Board::Clock::WallMs();
            const int64_t mono0 = Board::Clock::MonotonicMs();
            if (session.SendData(scratch, length) < length) {
                SDK_LOG(8, "%p: send %d byte stream header data failed...\n", static_cast<void*>(this), length);
                break;
            }
            const int payload = available - headerSize;
            if (payload > 0 && session.SendData(block + headerSize, payload) < payload) {
                SDK_LOG(8, "%p: send %d byte stream data failed...\n", static_cast<void*>(this), payload);
                break;
            }
            lastSent = Board::Clock::WallMs();
            m_gop.costMs += static_cast<int32_t>(lastSent - wall0);
            if (info.withConfig) {
                if (m_gopSendMs >= 3000) {
                    ++m_lowCount;
                } else if (m_gopSendMs >= 2000) {
                    ++m_midCount;
                }
                m_gopSendMs = 0;
            }
            m_gopSendMs += Board::Clock::MonotonicMs() - mono0;
            m_bytesSent += static_cast<uint32_t>(n);
        }
        length = kScratch;
        if (!ParseTagProtobuf(scratch, &length, frameTime, block, available)) break;
        if (length > 0 && session.SendData(scratch, length) < length) {
            SDK_LOG(8, "%p: cannot send tag data!\n", static_cast<void*>(this));
            break;
        }
        headerSent = true;
        firstRead = false;
    }
    WriteQosLog(false);
    if (m_playing) {
        StopPlayback();
        SDK_LOG(2, "%p: stop playback success.\n", static_cast<void*>(this));
    }
    ReleaseLive();
    m_data.clear();
    m_data.shrink_to_fit();
    m_stopping = true;
    while (m_xmppBusy) Board::Clock::SleepUs(kV2PollUs);
    m_xmpp.reset();
    SDK_LOG(2, "%p:End____\n", static_cast<void*>(this));
}

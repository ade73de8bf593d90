// One viewer's live preview or card playback over one P2P session, on that
// session's thread: records are read through the cloud session, each sent
// as its configuration packages, its header package and the raw frame
// bytes (two writes from the one buffer, nothing allocated per frame). The
// viewer's further commands switch between live and playback, change the
// speed or stop. Messages for the viewer (SendXMPPMessage) are queued and
// sent by the session loop once per pass.
//
// Results: SendXMPPMessage 0 sent; -5989 ending; -5988 bad message;
// -5987 time-out; -1 the session ended while waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloudstream/buffers/MsgLists.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"

class P2PPlayback;
class P2PSession;
typedef struct _RelayMessage RelayMessage;

class P2pPlayback_v2 {
   public:
    // Scratch for encoded messages: both configuration packages at their
    // largest fit.
    enum { kScratch = 2048, kNoFrameMs = 60000 };

    P2pPlayback_v2(P2PPlayback& owner, const std::string& peerId);
    virtual ~P2pPlayback_v2();
    P2pPlayback_v2(const P2pPlayback_v2&) = delete;
    P2pPlayback_v2& operator=(const P2pPlayback_v2&) = delete;

    void Run(P2PSession& session, const RelayMessage& first, const char* actionId);
    int SendXMPPMessage(const char* peer, const char* message, int timeoutMs, int request, int hasCommandId,
                        int commandId);
    static int SendIPCameraCmd(P2PSession& session, int code, const char* text);
    static int SendFlag(P2PSession& session, int flag);
    const std::string& PeerId() const { return m_peerId; }

    // The play command's outcome.
    struct PlayCmd {
        int64_t start = 0;
        int64_t end = 0;
        bool changed = false;
        bool stop = false;
    };
    bool ParsePlayCmd(const RelayMessage& message, PlayCmd* out);
    // "pbparam" of a body: the speed, 1 when absent or of another form.
    static int ParseSpeed(const std::string& body);

   private:
    void StopPlayback();
    void ReleaseLive();
    void StartStatsPeriod();
    void WriteQosLog(bool force);
    int P2PSendMsgCmd();
    bool CheckRecvNewCmd(PlayCmd* cmd);
    void WorkLog(const char* action, const char* format, ...) __attribute__((format(printf, 3, 4)));

    P2PPlayback& m_owner;
    P2PSession* m_session = nullptr;
    void* m_playbackHandle = nullptr;
    void* m_liveHandle = nullptr;
    bool m_playing = false;
    bool m_liveInUse = false;
    // The channel of the viewer's last command; each handle is read and
    // released on the channel it was opened on, whatever came since.
    int m_channel = 0;
    int m_playbackChannel = 0;
    int m_liveChannel = 0;
    std::vector<uint8_t> m_data;
    std::atomic<bool> m_stopping{true};
    std::atomic<bool> m_xmppBusy{false};
    std::string m_peerId;
    std::string m_deviceId;
    std::unique_ptr<MsgListManager> m_xmpp;
    CardGopStats m_gop{};
    int64_t m_qosStart = 0;
    int64_t m_gopSendMs = 0;
    uint32_t m_bytesSent = 0;
    uint32_t m_midCount = 0;
    uint32_t m_lowCount = 0;
    std::string m_actionId;
};

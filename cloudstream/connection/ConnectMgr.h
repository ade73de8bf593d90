// One connection to a relay server: finds an address (the relay address
// cache, else the host's assignment), connects over TCP and TLS 1.2, logs
// in with a LoginRequest and applies the LoginResponse, reads and writes
// framed relay packets with time-outs, keeps the connection alive with
// ping and pong, manages relay tokens, tunes the MTU on the main connection
// and reports every failed step (step error texts, owner callback 7).
//
// One owner thread drives a connection (ConnectRelayServer, SendRequest,
// then CheckConnectStatus or NonBlockingReadRelayServer plus
// PingPongCheckOk in its loop, NonBlockingSend for its own packets,
// ShutdownConnection before reconnecting); the connection starts no thread.
// Only m_bStop (through RequestStop) and m_bQuickConnect are set from other
// threads.
//
// Every time-out and wait runs on the clock seam (Board::Clock), in steps
// counted from the wait's start, so tests run them on the manual clock.
//
// Results: 0 success or the library's negative codes (brook_stream.h), as
// each operation lists; the health checks 1 healthy / 0 drop.
//
// Secrets: the login request carries the product secret, the cloud token
// and the unified id; no line here prints the request or any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/relay/RelayPacket.h"

class ConfigData;
class RelayIpMgr;
class StreamFaultInjector;
struct RelayIpEntry;
namespace BrookStream {
class IWorkLogManager;
}
typedef struct WOLFSSL WOLFSSL;
typedef struct WOLFSSL_CTX WOLFSSL_CTX;
typedef struct WOLFSSL_SESSION WOLFSSL_SESSION;

// The owner's callback: (code, data, user); codes in ConnectMgr.
typedef void (*ConnectMgrCallback)(int code, void* data, void* user);

class ConnectMgr {
   public:
    // Connection types (m_connType) and their stream names.
    enum ConnType {
        kConnMain = 0,        // "720p": a session's first stream, SD-card relay playback
        kConnSecond = 1,      // "qvga": a session's second stream
        kConnSdUpload = 2,    // "720p_sdup"
        kConnSdPlayback = 3,  // "sd_playback"
        kConnLog = 4,         // "log": log file sending
        kConnMp4 = 5,         // "mp4"
        kConnFileUpload = 6,  // "file_sdup": raw-data file relay upload
        kConnNone = 7,
    };
    // Owner callback codes.
    enum CallbackCode {
        kCbUdpPingSpan = 0,     // int s
        kCbTcpPingSpan = 1,     // int s
        kCbUploadDelay = 2,     // int s
        kCbNoticeValue = 3,     // int
        kCbLogLevel = 4,        // int
        kCbTokenExpiry = 5,     // int64 monotonic ms, 0 none
        kCbActionSetting = 6,   // text: styled JSON
        kCbConnectError = 7,    // int reason (below)
    };
    // Connect error reasons (callback 7).
    enum ConnectReason {
        kReasonUnreachable = 0,
        kReasonAssignFailed = 1,
        kReasonAssignRefused = 2,  // host code 102
        kReasonCaFile = 4,
        kReasonTls = 5,
        kReasonNoPong = 6,
        kReasonReadTimeout = 7,
        kReasonReadError = 8,
        kReasonWriteTimeout = 9,
        kReasonWriteError = 10,
        kReasonClock = 11,
        kReasonLoginRefused = 12,
    };
    // Steps of m_stepError.
    enum Step { kStepAssign = 0, kStepDns = 1, kStepTcp = 2, kStepSsl = 3, kStepInteract = 4 };
    enum {
        kSteps = 5,
        kStepTextSize = 128,
        // The largest packet body read: the largest frame (819200) and the
        // room of its message around it. A longer length word is refused
        // before anything is allocated.
        kMaxPacketBody = 1048576,
    };

    // Where SendDataByIPCamCmd takes its buffers (null: cg_malloc).
    using DataAllocator = void* (*)(size_t);

    // The product's store, cache, work log 1 and fault injector.
    ConnectMgr();
    ConnectMgr(ConfigData& config, RelayIpMgr& cache, BrookStream::IWorkLogManager* workLog,
               StreamFaultInjector& faults, DataAllocator allocate = nullptr);
    ~ConnectMgr();
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // maxTimeMs 0: no limit. 0 connected; -1 no stream name; -5982 TLS
    // failed or stop requested; -5983 no address reachable.
    int ConnectRelayServer(int maxTimeMs, bool skipStreamInfo);
    // The login; with wait, the response is read and applied here. 0 sent
    // (and logged in when waiting), else a negative code.
    int SendRequest(bool wait);
    // For an owner that reads the login response in its own rounds: true
    // once the login's budget, counted from the request, has run out (the
    // step error and the read time-out are recorded then); the owner drops
    // the connection.
    bool LoginResponseOverdue();
    // One round of the owner's loop: a packet read (first wait 0) and the
    // ping check. 1 healthy, 0 drop. A message for the owner comes back in
    // message with *received 1 (the owner releases it).
    int CheckConnectStatus(RelayMessage* message, int* received);
    // Reads at most one packet; 0 (nothing, or a packet handled or handed
    // out) or a negative code. A readable wakeFd (an eventfd, drained here)
    // ends the first wait at once, as if it had passed.
    int NonBlockingReadRelayServer(RelayMessage* message, int* received, int firstWaitMs,
                                   int wakeFd = -1);
    // Handles one message decoded from the server's stream, as read above
    // (token answers, login response, ping, pong); handOut: a message for
    // the owner stays in msg with *received 1, else it is released. 0 or a
    // negative code.
    int HandleServerMessage(RelayMessage* msg, bool handOut, int* received);
    int PingPongCheckOk();
    // 1 written, 0 failed. While sends are held, the last records of a
    // send may stay gathered, to go out with the next send's.
    int NonBlockingSend(const void* data, int length, int timeoutMs);
    // Sends that follow each other closely (a tick's frames) share socket
    // writes: held, a send leaves up to a gather of records for the next;
    // the release writes what is left. 1, or 0 when that write failed.
    void HoldSends() { m_holdSends = true; }
    int ReleaseSends(int timeoutMs);
    void ShutdownConnection();

    void StartQueryToken(bool on);
    bool IsRelayTokenValid();
    void GetStreamSize(uint32_t* height, uint32_t* width) const;
    void GetConnectedAddress(char ip[64], int* port) const;
    bool IsRelayIpsCleared() const { return m_bRelayIpsCleared != 0; }
    void SetRelayIpsCleared(bool value) { m_bRelayIpsCleared = value ? 1 : 0; }
    void SetQuickConnect() { m_bQuickConnect = true; }
    // From any thread: sets m_bStop and wakes a wait on the socket at once,
    // also on a clock that stands still.
    void RequestStop();

    // The stream's size, codec and the connection type's name (kept with
    // the configuration store's records). 0 when the type has no name.
    int UpdateStreamInfo(int stream);
    // The relay address of the host (cache misses); 0, -1 stopped, -5972.
    int AssignRelayIp(RelayAssignResult* result);
    // Cached addresses, then assigned ones; 1 connected, 0 not.
    int SetupTcpConnect(int maxTimeMs);
    // TCP to one address; 0 or a negative code (the socket is closed).
    int BuildConnectToServer(const char* ip, int port);

    // --- relay JSON messages and ipcam commands to viewers ------------------
    // A viewer's JSON message (server command 10): timeline requests (100,
    // 101) answered with their data, SD-card information (200); others
    // ignored, as is a text that does not parse.
    void HandleRelayMessage(const char* text, int channel);
    // The card's free and total bytes to the viewer; false only when the
    // partition records could not be allocated.
    bool SendSDcardInfo(const char* viewerId);
    // An ipcam command (type 3 carries the text and the viewer); 1 sent, 0.
    int NonBlockingSendIPCamCmd(int type, const char* message, const char* viewerId);
    // Binary data to a viewer as ipcam command 3; 1 written, 0 when the
    // buffer could not be had, encoding or the write failed.
    int SendDataByIPCamCmd(const void* data, int size, int channel, const char* viewerId);

    // For the owner's and tests' eyes.
    const char* StepErrorText(int step) const { return m_stepError[step].text; }
    int StepErrorCount(int step) const { return m_stepError[step].count; }
    bool IsConnected() const { return m_bConnected != 0; }
    // A ping went out and its pong has not been read yet.
    bool PingOutstanding() const { return m_bPingOutstanding.load() != 0; }
    bool SessionReused() const { return m_bSessionReused; }
    // The main connections' MTU (the store's: every main connection of it
    // shares one).
    int MtuSize() const;

    // --- set by the owner before connecting -------------------------------
    int m_connType = kConnNone;
    int m_channel = 0;
    void* m_cbUser = nullptr;
    ConnectMgrCallback m_callback = nullptr;
    RelayFrameBuffer* m_frameBuf = nullptr;
    uint8_t m_bTokenSupported = 0;
    uint8_t m_bCanUseNewEvent = 0;
    uint8_t m_bNotUseNewThumbMode = 0;
    uint32_t m_bHasClientId = 0;
    std::string m_clientId;
    // --- set by the owner at any time, from any thread ---------------------
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bQuickConnect{false};

    // --- read by the session after login ------------------------------------
    int m_pingPongCheckCount = 3;
    int m_relayIpTtl = 86400;
    int m_retryWaitSec = 10;
    int m_connectMethod = 0;
    uint8_t m_bIsProxy = 0;
    std::string m_region;
    int64_t m_motionStartSpan = 0;
    int64_t m_soundStartSpan = 0;
    int m_callTimeout = 60;
    Internal::Json::Value m_cameraSetting;
    int64_t m_tokenExpiry = 0;
    uint32_t m_tokenDuration = 0;
    int64_t m_nextTokenQuery = 0;
    uint8_t m_bTokenGranted = 0;
    uint8_t m_bTokenQuery = 0;
    int m_pongCount = 0;

   private:
    struct StepError {
        char text[kStepTextSize];
        int count;
    };

    // Waits until the monotonic deadline (µs), in the seam's slices; false
    // when m_bStop ended it; m_bQuickConnect ends it early when quickCuts.
    bool WaitUntilUs(int64_t deadlineUs, bool quickCuts);
    // totalMs in 500 ms steps from startUs (now when negative); the steps
    // count from the start, so a late look never stretches the wait.
    bool StepWait(int64_t totalMs, bool quickCuts, int64_t startUs = -1);
    void RecordStepError(int step, const char* text);
    void RecordStepError(int step, const char* name, int value);
    void Report(int code, void* data);
    void ReportReason(int reason);
    void WorkLog(const char* event, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ClearTokenState();
    void ReloadAppConfig();
    const char* Name() const { return m_channelName[0] ? m_channelName : "none"; }
    void CloseLink();
    // Polls the socket for events until the monotonic deadline (µs), woken
    // early by RequestStop: 1 the socket is ready, 0 not (yet), -1 error;
    // 2 the socket is not ready but extraFd is readable.
    int PollSocket(short events, int64_t deadlineUs, int extraFd = -1);
    // Writes the gathered records' first bytes to the socket: 1 some or
    // all went, 0 the socket would block, -1 error.
    int FlushSendRecords();
    // Clears m_bStop and a pending wake-up.
    void ClearStop();

    int SslConnectToServer();
    int WaitResponse();
    int HandleResponse(const RelayMessage& message);
    void ApplyLoginData(const LoginResponse& response);
    void ApplyCameraSetting(const char* text);
    void WriteConnectionStatistics();

    // Reads exactly size bytes; 1 read, 0 nothing arrived within the first
    // wait (no error), -1 failed (reason reported).
    // A negative first wait: silence until the time-out is a read time-out.
    // A readable wakeFd (drained) ends the first wait as if it had passed.
    int NonBlockingSSLRead(uint8_t* buffer, int size, int timeoutMs, int firstWaitMs, int wakeFd = -1);
    // The length word and the body of one packet, decoded: 1, 0 nothing
    // arrived within the first wait, or a negative code.
    int ReadPacket(RelayMessage* message, int firstWaitMs, int wakeFd = -1);
    // A ping or pong packet written with the keep-alive time-out; 1 or 0.
    int WriteKeepAlive(bool ping);
    int HandlePingMsg();
    int SendPing();
    void MtuStep();
    int CheckRelayToken();
    void ParseRelayTokenInfo(const RelayMessage& message);
    void AddAfterConnect();

    ConfigData& config_;
    RelayIpMgr& cache_;
    BrookStream::IWorkLogManager* workLog_;
    StreamFaultInjector& faults_;
    const DataAllocator allocate_;

    int m_sock = -1;
    WOLFSSL* m_ssl = nullptr;
    WOLFSSL_CTX* m_sslCtx = nullptr;
    WOLFSSL_SESSION* m_savedSession = nullptr;
    bool m_bSessionReused = false;
    int64_t m_lastActivity = 0;  // wall ms
    std::atomic<int> m_bPingOutstanding{0};  // written by the owner, read by anyone
    int m_bConnected = 0;
    StreamAppConfig m_appConfig{};
    char m_version[20] = {};
    char m_channelName[20] = {};
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bMainStream = 0;
    char m_connectedIp[64] = {};
    int m_connectedPort = 0;
    uint32_t m_encode = 0;
    int m_bCacheAfterConnect = 0;
    int m_missedPongs = 0;
    int64_t m_assignCost = 0;
    int64_t m_dnsCost = 0;
    int64_t m_connCost = 0;
    int64_t m_loginCost = 0;
    int64_t m_startTick = 0;
    int64_t m_loginStart = 0;  // monotonic ms of the last login request
    StepError m_stepError[kSteps] = {};
    int m_connectTries = 0;
    uint8_t m_bClearText = 0;
    uint8_t m_bRelayIpsCleared = 0;
    int64_t m_addrTick = 0;
    uint8_t m_bTokenResultLogged = 0;
    uint8_t m_tokenOnOff = 1;
    uint32_t m_tokenSwitchCount = 0;
    int m_mtuBytes = 0;
    // TLS records NonBlockingSend gathered so that they go to the socket in
    // few writes; empty between sends but after a failed one, whose records
    // left go first at the next (as the TLS layer's own pending bytes would).
    std::vector<uint8_t> m_sendRecords;
    bool m_holdSends = false;  // the write thread's: HoldSends until ReleaseSends or the link closes

    int m_wakeFd = -1;  // eventfd written by RequestStop
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
};

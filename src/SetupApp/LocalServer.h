// The local command server: TCP on 127.0.0.1 port 9008 for factory and test
// tools on the device (lexoclient is one). One command per connection,
// framed as in src/common/localcmd/gixf.h. Each connection is served on a
// thread of its own, at most kMaxConnections at a time (further ones wait
// in the listen queue until one ends), so a slow or silent client holds
// nobody else up.
//
//   0x700  QR-code text or part     reply 0x701 (code complete) or 0x703
//   0x900  "RESETQRCODE" or text    reply 0x901
//   0xA01  {"Name":..,"Detail":..}  no reply; publishes the notice
//   0xA03  prompt number            reply 0xA04
//   0x4001 {"name":..}              reply 0x4002 with a JSON text
//
// A connection that announces more than 64 KiB, does not deliver its whole
// frame (header and payload) within the frame deadline or sends an unknown
// command is closed without a reply.
//
// Lock order: m_mutex (sockets, connection records) and m_collectorMutex
// (the QR-code parts) are each taken alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class CgOwnedThread;
struct cg_thread;
struct QrcodeCollector;

class LocalServer {
public:
    static constexpr uint16_t kPort = 9008;
    static constexpr uint32_t kMaxPayload = 64 * 1024;
    static constexpr int kFrameDeadlineMs = 5000;
    static constexpr size_t kMaxConnections = 32;

    enum : uint32_t {
        kCmdQrcodeSet = 0x700,
        kCmdQrcodeSetOk = 0x701,
        kCmdQrcodeSetMore = 0x703,
        kCmdQrcodeReset = 0x900,
        kCmdQrcodeResetOk = 0x901,
        kCmdNotify = 0xA01,
        kCmdPlayTips = 0xA03,
        kCmdPlayTipsOk = 0xA04,
        kCmdSpeech = 0x4001,
        kCmdSpeechReply = 0x4002,
    };

    // The server of the program, on port 9008.
    static LocalServer& Instance();

    // Plays a voice prompt by number; empty: the device's speaker.
    using PlayTipsHook = std::function<void(int id)>;

    // port 0 takes any free port (tests); frameDeadlineMs (on the clock
    // seam) bounds the receipt of a connection's whole frame, and each send.
    explicit LocalServer(uint16_t port = kPort, int frameDeadlineMs = kFrameDeadlineMs,
                         PlayTipsHook playTips = PlayTipsHook());
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    bool start();
    // Ends the service (also a connection being served) and joins its
    // thread; true.
    bool stop();

    // Waits up to timeoutMs until the socket listens (true) or the service
    // thread has given up (false).
    bool WaitListening(int timeoutMs);
    // The port listened on, 0 while not listening.
    uint16_t BoundPort();
    // Waits up to timeoutMs until `count` connections in all were taken.
    bool WaitAccepted(uint64_t count, int timeoutMs);
    // Connections being served now.
    size_t Serving();

    // Whether a notice of this name may be published through 0xA01.
    static bool NotifyNameAllowed(const std::string& name);

    // Serves one connection taken by the caller (a connection's thread, or
    // a socket pair in the fuzz target): reads its frame within the frame
    // deadline and replies. The caller closes conn.
    void ServeConnection(int conn);

private:
    // One connection being served: its socket (-1 once closed) and thread.
    struct Connection;
    // One connection's frame: its socket and the deadline of its whole frame.
    struct Frame {
        int conn;
        int64_t deadlineUs;
    };

    static void sThreadProc(cg_thread* self, void* arg);
    void Serve();
    // Hands a taken connection to a thread of its own; false (the socket
    // closed) when none could be made.
    bool StartConnection(int conn);
    // Joins the threads of the connections that ended (all with `all`,
    // after the sockets were shut down).
    void JoinConnections(bool all);
    int OnAccept(const Frame& frame);
    void OnQrcodeSet(const Frame& frame, uint32_t length);
    void OnQrcodeReset(const Frame& frame, uint32_t length);
    void OnNotify(const Frame& frame, uint32_t length);
    void OnPlayTips(const Frame& frame, uint32_t length);
    void OnSpeech(const Frame& frame, uint32_t length);
    bool ReceivePayload(const Frame& frame, uint32_t length, std::string* out);
    void ServeEnded();

    const uint16_t m_port;
    const int m_frameMs;
    PlayTipsHook m_playTips;
    cg_thread* m_thread = nullptr;  // run-loop thread only
    bool m_running = false;         // run-loop thread only

    std::mutex m_collectorMutex;
    QrcodeCollector* m_collector = nullptr;  // the parts of one QR code across connections

    // Shared with the service and connection threads: sockets are closed
    // under the mutex, so stop never shuts down a descriptor number that
    // was reused.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_listen = -1;
    std::list<std::unique_ptr<Connection>> m_connections;
    size_t m_serving = 0;
    bool m_stopping = false;
    bool m_ended = false;
    uint16_t m_boundPort = 0;
    uint64_t m_accepted = 0;
};

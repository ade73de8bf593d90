#include "src/SetupApp/LocalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "bases/common/json/json_util.h"
#include "bases/common/log_escape.h"
#include "bases/common/secret_words.h"
#include "device/audio/Speaker.h"
#include "src/adaptor/ICloudApp.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_owned_thread.h"
#include "src/cg/unix/cg_thread.h"
#include "src/common/src/crypto_common.h"
#include "src/common/src/crypto_core.h"
#include "src/common/localcmd/gixf.h"
#include "src/common/src/qrcode_text.h"
#include "bases/bus/JsonFile.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace {

constexpr size_t kLocalServerStack = 1024 * 1024;
constexpr size_t kLocalConnectionStack = 256 * 1024;
constexpr int kLocalServerBacklog = 20;
constexpr char kResetQrcodeText[] = "RESETQRCODE";

// Scope words of the 0x4001 signature, shared with the tools that check it.
constexpr char kSpeechRegion[] = "china";
constexpr char kSpeechService[] = "internal";
constexpr char kSpeechTerminator[] = "tavrino_request";
constexpr char kSpeechReplyName[] = "SpeechRecognition";

// An outside text as a log line may show it: not at all when it holds a
// secret word, and with control characters escaped, so that it can never
// start a line of its own.
std::string LocalLogText(const std::string& text) {
    return ContainsSensitiveName(text) ? "***" : LogEscaped(text);
}

// Receives wait on the frame's deadline; a reply that the client does not
// take is bounded by the send time-out.
void LocalSetSendTimeout(int fd, int ms) {
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends a header-only reply; true when all 8 bytes left.
bool LocalSendHeader(int conn, uint32_t command) {
    return LexoClientSend(conn, command, nullptr, 0) == static_cast<ssize_t>(sizeof(GixfHeader));
}

// "%Y%m%d%H%M" of the wall clock in UTC.
std::string LocalDateStamp() {
    time_t seconds = static_cast<time_t>(Board::Clock::WallUs() / 1000000);
    struct tm tm;
    char text[32] = {};
    if (gmtime_r(&seconds, &tm)) std::strftime(text, sizeof text, "%Y%m%d%H%M", &tm);
    return text;
}

}  // namespace

struct LocalServer::Connection {
    int fd = -1;
    bool done = false;  // its thread has nothing left to do but end
    CgOwnedThread thread;
};

LocalServer& LocalServer::Instance() {
    static LocalServer server;
    return server;
}

LocalServer::LocalServer(uint16_t port, int frameDeadlineMs, PlayTipsHook playTips)
    : m_port(port),
      m_frameMs(frameDeadlineMs > 0 ? frameDeadlineMs : kFrameDeadlineMs),
      m_playTips(std::move(playTips)) {
    if (!m_playTips) m_playTips = [](int id) { Device::ISpeaker::Instance(0)->PlayTips(id); };
    QrcodeCollector::Create(&m_collector);
}

LocalServer::~LocalServer() {
    stop();
    QrcodeCollector::Destroy(m_collector);
}

bool LocalServer::start() {
    if (m_running) {
        BASE_LOG(3, "LocalServer::start() service is started!\n");
        return true;
    }
    if (m_thread) {
        BASE_LOG(8, "LocalServer::start() service thread is running!\n");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
        m_ended = false;
        m_boundPort = 0;
    }
    if (cg_thread_create(&m_thread, kLocalServerStack, &LocalServer::sThreadProc, this,
                         "LocalServer") != 0) {
        m_thread = nullptr;
        BASE_LOG(8, "LocalServer::start() create pthread error!\n");
        return false;
    }
    m_running = true;
    return true;
}

bool LocalServer::stop() {
    if (m_running) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Makes the blocked accept fail, and ends the connections being
        // served, so a silent client cannot hold the stop.
        if (m_listen >= 0) ::shutdown(m_listen, SHUT_RDWR);
        for (const auto& c : m_connections) {
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        }
        m_cv.notify_all();
        m_running = false;
    }
    if (m_thread) {
        cg_thread_join(m_thread);
        cg_thread_destroy(m_thread);
        m_thread = nullptr;
    }
    {
        // The run is over: a WaitListening from now on waits for the next
        // start instead of reporting this run's end.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = false;
    }
    return true;
}

bool LocalServer::WaitListening(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return Board::Clock::WaitFor(m_cv, lock, static_cast<int64_t>(timeoutMs) * 1000,
                                 [this] { return m_boundPort != 0 || m_ended; }) &&
           m_boundPort != 0;
}

bool LocalServer::WaitAccepted(uint64_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return Board::Clock::WaitFor(m_cv, lock, static_cast<int64_t>(timeoutMs) * 1000,
                                 [this, count] { return m_accepted >= count; });
}

size_t LocalServer::Serving() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serving;
}

uint16_t LocalServer::BoundPort() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boundPort;
}

bool LocalServer::NotifyNameAllowed(const std::string& name) {
    // Only these notices are reached through the local port; the others
    // carry records (addresses, fixed layouts) no outside process may
    // forge.
    static const char* const kAllowed[] = {Manager::Notice::WPSModeSet,
                                           Manager::Notice::FactoryReset,
                                           Manager::Notice::ConfigReset,
                                           Manager::Notice::KeyEvent, Manager::Notice::Hotplug};
    for (const char* allowed : kAllowed) {
        if (name == allowed) return true;
    }
    return false;
}

void LocalServer::sThreadProc(cg_thread* /*self*/, void* arg) {
    static_cast<LocalServer*>(arg)->Serve();
}

void LocalServer::ServeEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_boundPort = 0;
    m_cv.notify_all();
}

void LocalServer::Serve() {
    BASE_LOG(2, "__begin thread!\n");
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        BASE_LOG(8, "Create Socket Failed!\n");
        ServeEnded();
        return;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        BASE_LOG(8, "Server Bind Port : %d Failed!\n", m_port);
        ::close(fd);
        ServeEnded();
        return;
    }
    if (::listen(fd, kLocalServerBacklog) != 0) {
        BASE_LOG(8, "Server Listen Failed!\n");
        ::close(fd);
        ServeEnded();
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            ::close(fd);
            m_ended = true;
            m_cv.notify_all();
            return;
        }
        m_listen = fd;
        m_boundPort = ntohs(addr.sin_port);
        m_cv.notify_all();
    }
    BASE_LOG(3, "LocalServer listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));

    for (;;) {
        JoinConnections(false);
        {
            // At the bound, the next client waits in the listen queue until
            // a connection ends.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || m_serving < kMaxConnections; });
            if (m_stopping) break;
        }
        int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        if (!StartConnection(conn)) break;
    }
    BASE_LOG(3, "Server Accept Failed!\n");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ::close(m_listen);
        m_listen = -1;
    }
    JoinConnections(true);
    BASE_LOG(2, "__end thread\n");
    ServeEnded();
}

bool LocalServer::StartConnection(int conn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) {
        ::close(conn);
        return false;
    }
    ++m_accepted;
    m_cv.notify_all();
    auto record = std::make_unique<Connection>();
    Connection* c = record.get();
    c->fd = conn;
    const bool started = c->thread.Start("LocalConn", kLocalConnectionStack, [this, c, conn] {
        ServeConnection(conn);
        std::lock_guard<std::mutex> hold(m_mutex);
        ::close(c->fd);
        c->fd = -1;
        c->done = true;
        --m_serving;
        m_cv.notify_all();
    });
    if (!started) {
        BASE_LOG(8, "no thread for a local connection\n");
        ::close(conn);
        return true;
    }
    ++m_serving;
    m_connections.push_back(std::move(record));
    return true;
}

void LocalServer::JoinConnections(bool all) {
    std::list<std::unique_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (all || (*it)->done) ended.splice(ended.end(), m_connections, it);
            it = next;
        }
    }
    // Outside the lock: a thread still serving takes it once more to end.
    ended.clear();
}

void LocalServer::ServeConnection(int conn) {
    LocalSetSendTimeout(conn, m_frameMs);
    // One deadline for the whole frame: a client that trickles its bytes
    // holds its connection no longer than a silent one.
    OnAccept(Frame{conn, Board::Clock::MonotonicUs() + static_cast<int64_t>(m_frameMs) * 1000});
}

bool LocalServer::ReceivePayload(const Frame& frame, uint32_t length, std::string* out) {
    out->assign(length, '\0');
    if (length == 0) return true;
    ssize_t got = GixfRecvAllBy(frame.conn, &(*out)[0], length, frame.deadlineUs);
    if (got != static_cast<ssize_t>(length)) {
        if (errno == ETIMEDOUT) {
            BASE_LOG(7, "frame not complete within %d ms: %zd of %u bytes\n", m_frameMs, got,
                     length);
        } else {
            BASE_LOG(7, "payload short: %zd of %u bytes\n", got, length);
        }
        return false;
    }
    return true;
}

int LocalServer::OnAccept(const Frame& frame) {
    BASE_LOG(2, "Begin___\n");
    GixfHeader header;
    if (GixfCmdRecv(frame.conn, &header, frame.deadlineUs) <= 0) {
        BASE_LOG(8, "Server Recieve Data Failed!\n");
        return -1;
    }
    BASE_LOG(3, "head size: %d, cmd: 0x%x\n", static_cast<int>(header.length), header.command);
    if (header.length > kMaxPayload) {
        BASE_LOG(8, "payload of %u bytes refused (limit %u)\n", header.length, kMaxPayload);
        return 0;
    }
    switch (header.command) {
        case kCmdQrcodeSet:
            OnQrcodeSet(frame, header.length);
            break;
        case kCmdQrcodeReset:
            OnQrcodeReset(frame, header.length);
            break;
        case kCmdNotify:
            OnNotify(frame, header.length);
            break;
        case kCmdPlayTips:
            OnPlayTips(frame, header.length);
            break;
        case kCmdSpeech:
            OnSpeech(frame, header.length);
            break;
        default:
            BASE_LOG(7, "unknown command 0x%x\n", header.command);
            break;
    }
    BASE_LOG(2, "End___\n");
    return 0;
}

void LocalServer::OnQrcodeSet(const Frame& frame, uint32_t length) {
    BASE_LOG(2, "tracepoint\n");
    std::string text;
    if (!ReceivePayload(frame, length, &text)) return;
    // A setup text carries Wi-Fi credentials: only its size is logged.
    BASE_LOG(3, "OnAcceptQrcode qrcode = <%u bytes>\n", length);
    std::string code;
    {
        std::lock_guard<std::mutex> lock(m_collectorMutex);
        QrcodeCollector::AddPart(m_collector, text.c_str());
        if (!QrcodeCollector::GetCode(m_collector, &code)) code.clear();
    }
    const uint32_t reply = code.empty() ? kCmdQrcodeSetMore : kCmdQrcodeSetOk;
    if (LocalSendHeader(frame.conn, reply)) {
        BASE_LOG(3, "OnAcceptQrcode Send qrcode succeed! cmd(0x%x)\n", reply);
    }
    if (!code.empty()) {
        Manager::INoticeManager::Instance()->Notify(Manager::Notice::QrcodeSet, code.c_str(),
                                                    static_cast<int>(code.size() + 1));
    }
}

void LocalServer::OnQrcodeReset(const Frame& frame, uint32_t length) {
    BASE_LOG(2, "tracepoint\n");
    std::string text;
    if (!ReceivePayload(frame, length, &text)) return;
    BASE_LOG(3, "OnAcceptQrcode Resetcfg pResetString = %.64s\n", LocalLogText(text).c_str());
    {
        std::lock_guard<std::mutex> lock(m_collectorMutex);
        QrcodeCollector::Reset(m_collector);
    }
    if (LocalSendHeader(frame.conn, kCmdQrcodeResetOk)) {
        BASE_LOG(3, "OnAcceptQrcode Send Resetcfg for succeed!\n");
    }
    if (std::strcmp(text.c_str(), kResetQrcodeText) == 0) {
        Manager::INoticeManager::Instance()->Notify(Manager::Notice::QrcodeReset, nullptr, 0);
    }
}

void LocalServer::OnNotify(const Frame& frame, uint32_t length) {
    std::string text;
    if (!ReceivePayload(frame, length, &text)) return;
    Json::Value root;
    // Text nested too deeply is text that does not parse.
    if (!JsonParseText(text, &root) || !root.isObject()) {
        BASE_LOG(7, "notify: not a JSON object\n");
        return;
    }
    const Json::Value& name = JsonMember(root, "Name");
    if (!name.isString()) {
        BASE_LOG(7, "notify: no \"Name\"\n");
        return;
    }
    const std::string noticeName = name.asString();
    const std::string detail = Manager::Internal::ToSavedText(JsonMember(root, "Detail"));
    if (!NotifyNameAllowed(noticeName)) {
        BASE_LOG(8, "local port does not publish %.64s\n", LocalLogText(noticeName).c_str());
        return;
    }
    BASE_LOG(3, "notify name(%s) detail(%s) size(%d)\n", noticeName.c_str(),
             LocalLogText(detail).c_str(), static_cast<int>(detail.size()));
    Manager::INoticeManager::Instance()->Notify(noticeName.c_str(), detail.c_str(),
                                                static_cast<int>(detail.size()));
}

void LocalServer::OnPlayTips(const Frame& frame, uint32_t length) {
    BASE_LOG(2, "tracepoint\n");
    std::string text;
    if (!ReceivePayload(frame, length, &text)) return;
    BASE_LOG(3, "tips id(%.32s)\n", LocalLogText(text).c_str());
    m_playTips(std::atoi(text.c_str()));
    if (LocalSendHeader(frame.conn, kCmdPlayTipsOk)) {
        BASE_LOG(3, "OnAcceptQrcode Send qrcode succeed! cmd(0x%x)\n", kCmdPlayTipsOk);
    }
}

void LocalServer::OnSpeech(const Frame& frame, uint32_t length) {
    std::string payload;
    if (length == 0 || !ReceivePayload(frame, length, &payload)) return;
    // The signed message is the request up to its first zero byte. Its
    // "name" is the signing secret: the request is never printed or logged.
    const std::string request(payload.c_str());
    BASE_LOG(3, "speech request <%zu bytes>\n", request.size());
    Json::Value root;
    if (!JsonParseText(request, &root) || !root.isObject()) {
        BASE_LOG(7, "speech request: not a JSON object\n");
        return;
    }
    const std::string name = GetJsonString(root, "name");

    const std::string date = LocalDateStamp();
    Crypto::SignatureScope scope = {date.c_str(), kSpeechRegion, kSpeechService,
                                    kSpeechTerminator};
    uint8_t signature[32] = {};
    Crypto::GetScopedSignature(scope, name.c_str(), request.data(),
                               static_cast<int>(request.size()), signature);
    char token[2 * sizeof signature + 1];
    Crypto::Core::HexLower(signature, sizeof signature, token);

    auto app = Base::Detail::GetComponent<CloudApp::ICloudApp>(CloudApp::kCloudAppKey);
    const int status = app ? app->GetSpeechRecognitionStatus() : 0;

    Json::Value reply(Json::objectValue);
    reply["name"] = kSpeechReplyName;
    reply["reply"] = 1;
    reply["status"] = status;
    reply["token"] = token;
    reply["time"] = static_cast<Json::Int64>(Board::Clock::WallMs());
    const std::string text = Manager::Internal::ToSavedText(reply);
    reply["token"] = "***";
    std::printf("%s", Manager::Internal::ToSavedText(reply).c_str());
    std::fflush(stdout);

    ssize_t sent = LexoClientSend(frame.conn, kCmdSpeechReply, text.data(),
                                  static_cast<uint32_t>(text.size()));
    if (sent != static_cast<ssize_t>(sizeof(GixfHeader) + text.size())) {
        std::printf("send message failed! sendbytes(%d)\n", static_cast<int>(sent));
    }
}

// Live media to a relay: the looped 1080p H.264 replay clip at 25 fps with
// G.711 beside it, handed to Brook_Stream_SetStreaming at real-time pace and
// sent by a logged-in session over loopback TLS to a minimal relay inside
// the bench (it answers the login, pings and the token query, then only
// reads). Beside it, the same framed bytes written by a plain thread at the
// same pace to the same reader: one TLS write per packet (same cipher suite)
// and one TCP send per packet. Per path: sender processor time per frame
// (the process's minus the reader thread's), p50 and p99 latency from the
// hand-in to the packet's last byte read, and frames dropped.
//
// The session's intake also runs twice more, each in a process of its own:
// with the stream-quality work on (the bitrate controller, the audio-first
// manager, the QoS collector and the send loop's QoS counting with a 600 s
// span) and with it off; its processor time per frame (the queue thread's,
// read at each frame it hands on) is reported as a ratio of the two. The
// rate windows of the stream statistics have no switch: they count in both.
//
//   cloud_live_bench [--smoke] [--seconds N]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/ecc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bench/support/annexb_frames.h"
#include "bench/support/figure.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/session/StreamMgr.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/include/brook_stream.h"
#include "src/cg/board/board_root.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/fake_host/fake_host.h"
#include "tests/support/media_fixtures.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kLiveTickMs = 40;
constexpr size_t kLiveAudioBytes = 320;  // 40 ms of 8 kHz A-law
constexpr char kLiveCaFile[] = "/opt/pelux/ca-bundle-add.crt";
constexpr uint32_t kLiveMaxPacket = 4u << 20;
constexpr int kMediaVideo = 2;

int64_t LiveNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// wolfSSL's per-thread ECC table is freed only by its own thread.
void LiveReleaseEccCache() {
#ifdef FP_ECC
    wc_ecc_fp_free();
#endif
}

int64_t LiveCpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// --- the relay's wire: a 4-byte big-endian length and a protobuf message,
// written and scanned by hand so the reader costs the same on every path.
void LivePutVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}
void LivePutUint(std::string& out, int field, uint64_t v) {
    LivePutVarint(out, static_cast<uint64_t>(field) << 3);
    LivePutVarint(out, v);
}
void LivePutBytes(std::string& out, int field, const std::string& bytes) {
    LivePutVarint(out, (static_cast<uint64_t>(field) << 3) | 2);
    LivePutVarint(out, bytes.size());
    out += bytes;
}
std::string LiveFramed(const std::string& body) {
    std::string out(4, '\0');
    const uint32_t n = static_cast<uint32_t>(body.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + body;
}

struct LiveField {
    int number;
    uint64_t value;  // varints
    const uint8_t* data;  // length-delimited
    size_t size;
};

bool LiveVarint(const uint8_t*& p, const uint8_t* end, uint64_t* v) {
    *v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
        const uint8_t b = *p++;
        *v |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The next field of a message; false at its end or on bytes it cannot read.
bool LiveNextField(const uint8_t*& p, const uint8_t* end, LiveField* f) {
    uint64_t key;
    if (p >= end || !LiveVarint(p, end, &key)) return false;
    f->number = static_cast<int>(key >> 3);
    f->data = nullptr;
    f->size = 0;
    switch (key & 7) {
        case 0:
            return LiveVarint(p, end, &f->value);
        case 1:
            if (end - p < 8) return false;
            p += 8;
            return true;
        case 5:
            if (end - p < 4) return false;
            p += 4;
            return true;
        case 2: {
            uint64_t n;
            if (!LiveVarint(p, end, &n) || n > static_cast<uint64_t>(end - p)) return false;
            f->data = p;
            f->size = static_cast<size_t>(n);
            p += n;
            return true;
        }
        default:
            return false;
    }
}

// A packet's message type and, for a media package, its media type and seq.
struct LivePacketKind {
    int type = 0;
    int media = 0;
    uint32_t seq = 0;
    bool tokenQuery = false;
};

LivePacketKind LiveKindOf(const uint8_t* body, size_t size) {
    LivePacketKind k;
    const uint8_t* p = body;
    const uint8_t* end = body + size;
    LiveField f{};
    while (LiveNextField(p, end, &f)) {
        if (f.number == 1 && !f.data) k.type = static_cast<int>(f.value);
        if (f.number == 5 && f.data) {  // media_package
            const uint8_t* q = f.data;
            LiveField g{};
            while (LiveNextField(q, f.data + f.size, &g)) {
                if (g.number == 1 && !g.data) k.media = static_cast<int>(g.value);
                if (g.number == 7 && !g.data) k.seq = static_cast<uint32_t>(g.value);
            }
        }
        if (f.number == 16 && f.data) {  // msg_cmd: command 10 asks for a token
            const uint8_t* q = f.data;
            LiveField g{};
            while (LiveNextField(q, f.data + f.size, &g)) {
                if (g.number == 1 && !g.data && g.value == 10) k.tokenQuery = true;
            }
        }
    }
    return k;
}

std::string LiveLoginAnswer() {
    std::string response;
    LivePutUint(response, 1, 0);  // result
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    LivePutBytes(response, 2, std::to_string(wall.count()));
    LivePutUint(response, 3, 0);
    LivePutBytes(response, 5, "");
    LivePutUint(response, 6, 0);
    std::string m;
    LivePutUint(m, 1, 2);
    LivePutBytes(m, 3, response);
    return LiveFramed(m);
}

std::string LivePongAnswer() {
    std::string pong;
    LivePutUint(pong, 1, 0);
    std::string m;
    LivePutUint(m, 1, 6);
    LivePutBytes(m, 7, pong);
    return LiveFramed(m);
}

std::string LiveTokenAnswer() {
    auto property = [](const char* key, const char* value) {
        std::string kv;
        LivePutBytes(kv, 1, key);
        LivePutBytes(kv, 2, value);
        return kv;
    };
    std::string info;
    LivePutUint(info, 1, 1);
    LivePutBytes(info, 2, property("token", "1"));
    LivePutBytes(info, 2, property("duration", "600"));
    std::string cmd;
    LivePutUint(cmd, 1, 10);
    LivePutBytes(cmd, 2, info);
    std::string m;
    LivePutUint(m, 1, 15);
    LivePutBytes(m, 16, cmd);
    return LiveFramed(m);
}

// One media packet as it went over the wire, for the plain senders.
struct LiveCaptured {
    std::string framed;
    bool video;
    uint32_t seq;
};

// The minimal relay: one connection, TLS or plain; with `answer` it answers
// the login, pings and token queries. Its thread is the reader whose
// processor time is not the sender's.
class LiveRelay {
   public:
    LiveRelay(WOLFSSL_CTX* tls, bool answer, bool capture) : tls_(tls), answer_(answer), capture_(capture) {}
    ~LiveRelay() {
        Join();
        if (listen_ >= 0) ::close(listen_);
    }

    bool Listen() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            return false;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    int Port() const { return port_; }
    // Ends a reader still waiting for its connection, and joins it.
    void Join() {
        if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    // The reader thread's processor time so far (ns); 0 before it started.
    int64_t ReaderCpuNs() {
        clockid_t clock;
        if (!ready_ || pthread_getcpuclockid(handle_, &clock) != 0) return 0;
        return LiveCpuNs(clock);
    }
    // Arrival (steady ns) of each video seq's last byte.
    std::map<uint32_t, int64_t> Arrivals() {
        std::lock_guard<std::mutex> hold(lock_);
        return arrivals_;
    }
    std::vector<LiveCaptured> Captured() {
        std::lock_guard<std::mutex> hold(lock_);
        return captured_;
    }
    bool Ended() const { return ended_; }
    std::string Cipher() const { return cipher_; }
    std::string Version() const { return version_; }

   private:
    bool ReadAll(uint8_t* out, size_t size) {
        size_t got = 0;
        while (got < size) {
            const int n = ssl_ ? wolfSSL_read(ssl_, out + got, static_cast<int>(size - got))
                               : static_cast<int>(::recv(fd_, out + got, size - got, 0));
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    void Write(const std::string& bytes) {
        if (ssl_) {
            wolfSSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        } else {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            (void)n;
        }
    }
    void Run() {
        pthread_setname_np(pthread_self(), "benchrelay");
        handle_ = pthread_self();
        ready_ = true;
        fd_ = ::accept(listen_, nullptr, nullptr);
        if (fd_ < 0) {
            ended_ = true;
            return;
        }
        if (tls_) {
            ssl_ = wolfSSL_new(tls_);
            wolfSSL_set_fd(ssl_, fd_);
            if (wolfSSL_accept(ssl_) != WOLFSSL_SUCCESS) {
                std::fprintf(stderr, "relay: handshake failed (%d)\n", wolfSSL_get_error(ssl_, 0));
                Close();
                return;
            }
            cipher_ = wolfSSL_get_cipher_name(ssl_);
            version_ = wolfSSL_get_version(ssl_);
        }
        std::vector<uint8_t> body;
        uint8_t head[4];
        while (ReadAll(head, sizeof head)) {
            const uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
            if (n > kLiveMaxPacket) break;
            body.resize(n);
            if (!ReadAll(body.data(), n)) break;
            const int64_t arrived = LiveNowNs();
            const LivePacketKind k = LiveKindOf(body.data(), n);
            if (k.type == 4) {
                std::lock_guard<std::mutex> hold(lock_);
                if (k.media == kMediaVideo) arrivals_.emplace(k.seq, arrived);
                if (capture_) {
                    captured_.push_back({LiveFramed(std::string(body.begin(), body.end())), k.media == kMediaVideo,
                                         k.seq});
                }
            } else if (answer_) {
                if (k.type == 1) Write(LiveLoginAnswer());
                if (k.type == 5) Write(LivePongAnswer());
                if (k.type == 15 && k.tokenQuery) Write(LiveTokenAnswer());
            }
        }
        Close();
    }
    void Close() {
        if (ssl_) wolfSSL_free(ssl_);
        ssl_ = nullptr;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        LiveReleaseEccCache();
        ended_ = true;
    }

    WOLFSSL_CTX* tls_;
    const bool answer_;
    const bool capture_;
    int listen_ = -1;
    int port_ = 0;
    int fd_ = -1;
    WOLFSSL* ssl_ = nullptr;
    std::thread thread_;
    pthread_t handle_{};
    std::atomic<bool> ready_{false};
    std::atomic<bool> ended_{false};
    std::string cipher_;
    std::string version_;
    std::mutex lock_;
    std::map<uint32_t, int64_t> arrivals_;
    std::vector<LiveCaptured> captured_;
};

// Processor time (ns) and wake-ups (voluntary context switches) of each
// thread of this process, by name, from the scheduler's per-thread account.
struct LiveThreadUse {
    int64_t cpuNs = 0;
    int64_t wakes = 0;
};
std::map<std::string, LiveThreadUse> LiveThreadCpu() {
    std::map<std::string, LiveThreadUse> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return out;
    while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        long long ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        out[comm].cpuNs += ns;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0) out[comm].wakes += std::atoll(line.c_str() + 24);
        }
    }
    ::closedir(dir);
    return out;
}

struct LiveResult {
    std::map<std::string, std::pair<double, double>> threads;  // by name: us and wake-ups per frame
    double cpuUsPerFrame = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int dropped = 0;
    int frames = 0;
    bool ok = false;
};

// Latencies of the video frames from the first that arrived; the ones
// handed in after it that never arrived are dropped.
void LiveSummarise(const std::map<uint32_t, int64_t>& handed, const std::map<uint32_t, int64_t>& arrived,
                   LiveResult* r) {
    std::vector<double> ms;
    bool started = false;
    for (const auto& h : handed) {
        auto a = arrived.find(h.first);
        if (a == arrived.end()) {
            if (started) ++r->dropped;
            continue;
        }
        started = true;
        ms.push_back((a->second - h.second) / 1e6);
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    r->p50Ms = ms[ms.size() / 2];
    r->p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    r->ok = true;
}

// Waits for the last handed video frame to arrive (or 5 s).
void LiveDrain(LiveRelay& relay, uint32_t lastSeq) {
    const auto until = SteadyClock::now() + std::chrono::seconds(5);
    while (SteadyClock::now() < until && !relay.Ended()) {
        if (relay.Arrivals().count(lastSeq)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

WOLFSSL_CTX* LiveServerContext(const HttpcPeers::TestCa& ca) {
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfSSLv23_server_method());
    if (!ctx || wolfSSL_CTX_use_certificate_file(ctx, ca.rsaCert.c_str(), WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_use_PrivateKey_file(ctx, ca.rsaKey.c_str(), WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
        return nullptr;
    }
    return ctx;
}

// The processor time of the AV queue's thread, read by a consumer behind
// the session's: from the first frame it handed on to the last.
struct LiveIntakeClock {
    std::atomic<int64_t> first{-1};
    std::atomic<int64_t> last{0};
    AvPacketQueue* queue = nullptr;

    static int Take(void* user, MediaFrameHeader*) {
        auto* self = static_cast<LiveIntakeClock*>(user);
        const int64_t now = LiveCpuNs(CLOCK_THREAD_CPUTIME_ID);
        int64_t unset = -1;
        self->first.compare_exchange_strong(unset, now);
        self->last = now;
        return 0;
    }
    void Attach(AvPacketQueue* q) {
        if (!q) return;
        queue = q;
        AvConsumer c{};
        std::snprintf(c.name, sizeof c.name, "bench-intake");
        c.user = this;
        c.callback = &LiveIntakeClock::Take;
        av_packet_attach(queue, &c);
    }
    void Detach() {
        if (queue) av_packet_detach(queue, "bench-intake");
        queue = nullptr;
    }
    int64_t SpentNs() const { return first.load() < 0 ? 0 : last.load() - first.load(); }
};

// The stream-quality work of a run: -1 as the library starts (only the QoS
// counting of the send loop, every 1800 s), 0 off, 1 on.
void LiveSetQuality(int quality) {
    if (quality < 0) return;
    CQosCollector::Instance()->SetCanQos(quality != 0);
    uint8_t on = quality ? 1 : 0;
    Brook_Stream_SetRunningConfig(RC_BITRATE_CTRL, &on, 0);
    int32_t span = quality ? 600 : 0;
    Brook_Stream_SetRunningConfig(RC_QOS_LOG_SPAN, &span, 0);
}

// The library's path. The session logs in, gets its token, and sends from
// the newest key frame on. intakeUs: the intake's processor time per frame.
LiveResult LiveLibrary(WOLFSSL_CTX* server, const std::vector<BenchSupport::AnnexBFrame>& video,
                       const std::string& audio, int seconds, std::vector<LiveCaptured>* captured,
                       std::string* cipher, std::string* version, int quality = -1,
                       double* intakeUs = nullptr) {
    LiveResult r;
    LiveRelay relay(server, true, true);
    if (!relay.Listen()) return r;

    ConfigData& config = *ConfigData::Instance();
    StreamAppConfig record{};
    std::snprintf(record.username, sizeof record.username, "bench");
    std::snprintf(record.cloudtoken, sizeof record.cloudtoken, "bench-token");
    std::snprintf(record.cert_path, sizeof record.cert_path, "%s", kLiveCaFile);
    config.SetConfig(kCfgLoginRecord, &record);
    config.SetConfig(2, "BENCH0001", 0);
    config.SetConfig(5, "5.2", 0);
    // The relay's certificate names the test CA's "peer.test".
    config.SetConfig(kCfgRelayDomain, "peer.test", 0);
    RelayAssignResult to{};
    std::snprintf(to.ip1, sizeof to.ip1, "127.0.0.1");
    to.port1 = relay.Port();
    TestSupport::CFakeHost::Instance().SetRelayAnswers({to}, {0});

    if (Brook_Stream_Init(1, 1) != 0) return r;
    StreamVideoConfig sized{};
    sized.width = 1920;
    sized.height = 1080;
    sized.codec = static_cast<int32_t>(EncodeFormatToMV2(kAvCodecH264));
    StreamAudioConfig none{};
    config.SetStreamConfig(0, &sized, &none, 0);
    StreamCallbackParam callbacks = TestSupport::CFakeHost::Instance().Callbacks();
    Brook_Stream_SetCallbackParam(&callbacks);
    StreamParam p{};
    Brook_Stream_GetStreamParam(&p, 0);
    p.bufferSize = 8 << 20;
    if (quality >= 0) p.flags.bAudioFirst = quality ? 1 : 0;
    Brook_Stream_SetStreamParam(&p, 0);
    LiveSetQuality(quality);
    Brook_Stream_Start();
    Brook_Stream_StartRelay(&record);
    Brook_Stream_AfterApplySetting();
    RealStream* session = StreamMgr::Instance().GetStreamOnChannel0(0);
    const auto until = SteadyClock::now() + std::chrono::seconds(15);
    while (session && !session->Online() && SteadyClock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!session || !session->Online()) {
        std::fprintf(stderr, "library: the session did not log in\n");
        Brook_Stream_Stop();
        return r;
    }

    LiveIntakeClock intake;
    intake.Attach(session->AvQueue());
    std::map<uint32_t, int64_t> handed;
    const size_t ticks = static_cast<size_t>(seconds) * 1000 / kLiveTickMs;
    const std::map<std::string, LiveThreadUse> threads0 = LiveThreadCpu();
    const int64_t cpu0 = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t reader0 = relay.ReaderCpuNs();
    const auto start = SteadyClock::now();
    size_t audioAt = 0;
    for (size_t i = 0; i < ticks; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kLiveTickMs));
        const uint32_t ts = static_cast<uint32_t>(i * kLiveTickMs);
        MediaFrameHeader a{};
        a.mediaType = kMediaFrameAudio;
        a.codec = kAvCodecG711A;
        a.frameType = 1;
        a.codecParam1 = 8000;
        a.codecParam2 = 16;
        a.timeStamp = ts;
        if (audioAt + kLiveAudioBytes > audio.size()) audioAt = 0;
        a.data = reinterpret_cast<uint8_t*>(const_cast<char*>(audio.data())) + audioAt;
        a.length = static_cast<uint32_t>(kLiveAudioBytes);
        audioAt += kLiveAudioBytes;
        Brook_Stream_SetStreaming(0, &a, 0);
        const BenchSupport::AnnexBFrame& frame = video[i % video.size()];
        MediaFrameHeader f{};
        f.mediaType = kMediaFrameVideo;
        f.codec = kAvCodecH264;
        f.frameType = frame.key ? 'I' : 'P';
        f.timeStamp = ts;
        f.packetValue = static_cast<uint32_t>(i);
        f.data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame.data.data()));
        f.length = static_cast<uint32_t>(frame.data.size());
        f.codecParam1 = 1920;
        f.codecParam2 = 1080;
        handed[static_cast<uint32_t>(i)] = LiveNowNs();
        Brook_Stream_SetStreaming(0, &f, 0);
    }
    LiveDrain(relay, static_cast<uint32_t>(ticks - 1));
    const int64_t cpu = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (relay.ReaderCpuNs() - reader0);
    for (const auto& t : LiveThreadCpu()) {
        if (t.first == "benchrelay") continue;
        const auto before = threads0.find(t.first);
        const LiveThreadUse was = before == threads0.end() ? LiveThreadUse{} : before->second;
        const int64_t spent = t.second.cpuNs - was.cpuNs;
        if (spent > 0) {
            r.threads[t.first] = {spent / 1e3 / static_cast<double>(ticks),
                                  static_cast<double>(t.second.wakes - was.wakes) / static_cast<double>(ticks)};
        }
    }
    LiveSummarise(handed, relay.Arrivals(), &r);
    r.frames = static_cast<int>(ticks);
    r.cpuUsPerFrame = cpu / 1e3 / static_cast<double>(ticks);
    intake.Detach();
    if (intakeUs) *intakeUs = intake.SpentNs() / 1e3 / static_cast<double>(ticks);
    Brook_Stream_Stop();
    relay.Join();
    *captured = relay.Captured();
    *cipher = relay.Cipher();
    *version = relay.Version();
    return r;
}

// A plain sender: the captured packets at the same pace, each packet one
// write; the packets before a video frame go out at its tick.
LiveResult LivePlain(WOLFSSL_CTX* server, WOLFSSL_CTX* client, const std::vector<LiveCaptured>& packets) {
    LiveResult r;
    if (packets.empty()) return r;
    LiveRelay relay(client ? server : nullptr, false, false);
    if (!relay.Listen()) return r;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(relay.Port()));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return r;
    }
    WOLFSSL* ssl = nullptr;
    if (client) {
        ssl = wolfSSL_new(client);
        wolfSSL_set_fd(ssl, fd);
        if (wolfSSL_connect(ssl) != WOLFSSL_SUCCESS) {
            std::fprintf(stderr, "plain TLS: handshake failed (%d)\n", wolfSSL_get_error(ssl, 0));
            wolfSSL_free(ssl);
            ::close(fd);
            return r;
        }
    }
    // Each packet's tick: the seq of the next video packet.
    std::vector<uint32_t> tick(packets.size(), 0);
    uint32_t next = packets.back().seq;
    for (size_t i = packets.size(); i-- > 0;) {
        if (packets[i].video) next = packets[i].seq;
        tick[i] = next;
    }
    const uint32_t first = tick[0];
    std::map<uint32_t, int64_t> handed;
    const int64_t cpu0 = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t reader0 = relay.ReaderCpuNs();
    const auto start = SteadyClock::now();
    int frames = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds((tick[i] - first) * kLiveTickMs));
        const LiveCaptured& p = packets[i];
        if (p.video) {
            handed[p.seq] = LiveNowNs();
            ++frames;
        }
        bool written;
        if (ssl) {
            written = wolfSSL_write(ssl, p.framed.data(), static_cast<int>(p.framed.size())) ==
                      static_cast<int>(p.framed.size());
        } else {
            written = ::send(fd, p.framed.data(), p.framed.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(p.framed.size());
        }
        if (!written) break;
    }
    if (!handed.empty()) LiveDrain(relay, handed.rbegin()->first);
    const int64_t cpu = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (relay.ReaderCpuNs() - reader0);
    LiveSummarise(handed, relay.Arrivals(), &r);
    r.frames = frames;
    r.cpuUsPerFrame = frames ? cpu / 1e3 / frames : 0;
    if (ssl) {
        wolfSSL_shutdown(ssl);
        wolfSSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    relay.Join();
    return r;
}

// One library run with the quality work on or off in a child process (the
// library's stream manager is the process's one); its intake's processor
// time per frame, or -1 when the run failed.
double LiveIntakeRun(WOLFSSL_CTX* server, const std::vector<BenchSupport::AnnexBFrame>& video,
                     const std::string& audio, int seconds, int quality) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        ::close(fds[0]);
        std::vector<LiveCaptured> captured;
        std::string cipher;
        std::string version;
        double intakeUs = -1;
        const LiveResult r = LiveLibrary(server, video, audio, seconds, &captured, &cipher, &version, quality,
                                         &intakeUs);
        if (!r.ok) intakeUs = -1;
        const ssize_t n = ::write(fds[1], &intakeUs, sizeof intakeUs);
        ::_exit(n == static_cast<ssize_t>(sizeof intakeUs) ? 0 : 1);
    }
    ::close(fds[1]);
    double intakeUs = -1;
    if (::read(fds[0], &intakeUs, sizeof intakeUs) != static_cast<ssize_t>(sizeof intakeUs)) intakeUs = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? intakeUs : -1;
}

void LivePrint(const char* name, const LiveResult& r) {
    std::printf("%-28s frames %5d  cpu %8.1f us/frame  p50 %7.2f ms  p99 %7.2f ms  dropped %d\n", name, r.frames,
                r.cpuUsPerFrame, r.p50Ms, r.p99Ms, r.dropped);
}

void LiveFigures(const LiveResult& ours, const char* reference, const LiveResult& ref) {
    using BenchSupport::Better;
    using BenchSupport::PrintFigure;
    const std::string beside = std::string(" beside ") + reference;
    PrintFigure("cloud live, sender CPU per frame" + beside, "us", Better::kLower, ours.cpuUsPerFrame,
                reference, ref.cpuUsPerFrame);
    PrintFigure("cloud live, p50 latency" + beside, "ms", Better::kLower, ours.p50Ms, reference, ref.p50Ms);
    PrintFigure("cloud live, p99 latency" + beside, "ms", Better::kLower, ours.p99Ms, reference, ref.p99Ms);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int seconds = 20;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    }
    if (smoke) seconds = 2;
    if (seconds < 1) seconds = 1;

    const std::string board = HttpcPeers::MakeTempDir("cloud-live-bench");
    // The board goes with the run, whichever way it ends.
    struct BoardRemoval {
        std::string dir;
        ~BoardRemoval() {
            sdk_log_init(nullptr, nullptr);
            HttpcPeers::RemoveTree(dir);
        }
    } removal{board};
    setenv("PELUX_ROOT", board.c_str(), 1);
    Board::ReloadRoot();
    sdk_log_init(board.c_str(), "camerasdk.log");
    sdk_log_set_level(7);
    const HttpcPeers::TestCa& ca = HttpcPeers::Ca();
    if (!ca.ok) {
        std::fprintf(stderr, "test CA could not be made\n");
        return 1;
    }
    HttpcPeers::WriteFile(Board::Path(kLiveCaFile), HttpcPeers::ReadFile(ca.caPem));
    const std::vector<BenchSupport::AnnexBFrame> video =
        BenchSupport::H264Frames(TestSupport::MediaFixtureData("main.h264"));
    const std::string audio = TestSupport::MediaFixtureData("audio_8k.alaw");
    if (video.empty() || audio.size() < kLiveAudioBytes) {
        std::fprintf(stderr, "media fixtures missing\n");
        return 1;
    }

    wolfSSL_Init();
    WOLFSSL_CTX* server = LiveServerContext(ca);
    if (!server) {
        std::fprintf(stderr, "relay certificate not loaded\n");
        return 1;
    }
    // The intake beside itself without the quality work, before this
    // process starts the library.
    const double intakeOn = LiveIntakeRun(server, video, audio, seconds, 1);
    const double intakeOff = LiveIntakeRun(server, video, audio, seconds, 0);
    if (intakeOn < 0 || intakeOff < 0) {
        std::fprintf(stderr, "an intake run failed\n");
        return 1;
    }
    std::vector<LiveCaptured> packets;
    std::string cipher;
    std::string version;
    const LiveResult library = LiveLibrary(server, video, audio, seconds, &packets, &cipher, &version);
    if (!library.ok) {
        std::fprintf(stderr, "the library's run sent nothing\n");
        return 1;
    }
    // The plain writer speaks the version and suite the session agreed on.
    WOLFSSL_CTX* client = wolfSSL_CTX_new(version == "TLSv1.3" ? wolfTLSv1_3_client_method()
                                                                 : wolfTLSv1_2_client_method());
    wolfSSL_CTX_set_verify(client, WOLFSSL_VERIFY_NONE, nullptr);
    if (!cipher.empty() && wolfSSL_CTX_set_cipher_list(client, cipher.c_str()) != WOLFSSL_SUCCESS) {
        std::fprintf(stderr, "cipher suite %s not taken\n", cipher.c_str());
    }
    const LiveResult tls = LivePlain(server, client, packets);
    const LiveResult tcp = LivePlain(server, nullptr, packets);
    wolfSSL_CTX_free(client);
    wolfSSL_CTX_free(server);
    LiveReleaseEccCache();
    wolfSSL_Cleanup();

    std::printf("cloud live: %d s of 1080p H.264 + G.711 at 25 fps, %zu packets, %s %s\n", seconds,
                packets.size(), version.c_str(), cipher.c_str());
    LivePrint("library session", library);
    std::printf("  by thread (us, wake-ups per frame):");
    for (const auto& t : library.threads) std::printf(" %s %.1f %.1f", t.first.c_str(), t.second.first, t.second.second);
    std::printf("\n");
    LivePrint("plain TLS writes", tls);
    LivePrint("plain TCP sends", tcp);
    if (!tls.ok || !tcp.ok) {
        std::fprintf(stderr, "a plain sender's run failed\n");
        return 1;
    }
    std::printf("intake with quality work on  cpu %8.2f us/frame\n", intakeOn);
    std::printf("intake with quality work off cpu %8.2f us/frame  ratio %.3f\n", intakeOff,
                intakeOff > 0 ? intakeOn / intakeOff : 0.0);
    BenchSupport::PrintFigure("cloud live, intake CPU per frame with the quality work on beside it off", "us",
                              BenchSupport::Better::kLower, intakeOn, "the same intake, quality work off",
                              intakeOff);
    LiveFigures(library, "plain TLS writes", tls);
    LiveFigures(library, "plain TCP sends", tcp);
    // A dropped frame is a fault of the road, not a figure to weigh.
    const bool kept = BenchSupport::CheckFigure("cloud live, frames the library session dropped", library.dropped) &
                      BenchSupport::CheckFigure("cloud live, frames the plain TLS writer dropped", tls.dropped) &
                      BenchSupport::CheckFigure("cloud live, frames the plain TCP sender dropped", tcp.dropped);
    return kept ? 0 : 1;
}

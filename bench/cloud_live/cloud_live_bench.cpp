// Live media to a relay: the looped 1080p H.264 replay clip at 25 fps with
// G.711 beside it, handed to Brook_Stream_SetStreaming at real-time pace and
// sent by a logged-in session over loopback TLS to a minimal relay inside
// the bench (it answers the login, pings and the token query, then only
// reads). Beside it, the same framed bytes written by a plain thread at the
// same pace to the same reader: one TLS write per packet (same cipher suite)
// and one TCP send per packet. Per path: sender processor time per frame
// (the process's minus the reader thread's), p50 and p99 latency from the
// hand-in to the packet's last byte read over the stream after its first
// second, the first frame's latency on its own (the library's live start
// waits for its first round trips to the relay there, which in a 200-frame
// run would be the p99), and wake-ups (voluntary context switches) per
// frame. A library run also reports its threads' time by
// name; "benchpacer" is the bench's thread that sleeps to each tick and
// hands the frames in (a plain writer sleeps in its own thread likewise);
// the hand-over's run reports its pacer and its writer ("benchwriter").
// The road's share of the library's time (the pacer, the AV queue's and
// the write thread) is shown beside the whole, the rest being the
// session's other threads (the event thread's rounds, the talk-back
// player, P2P): a figure of its own beside the plain TLS writer, whose
// one thread is its road, and beside the hand-over's pacer and writer
// (its two threads are its road). The four paths take turns for a
// number of rounds, and each figure is the median of its rounds; a frame
// that never reaches the relay, on any path, fails the run.
//
// Each library run is a process of its own. The session's hand-in and
// intake also run twice more: with the stream-quality work on (the bitrate
// controller, the audio-first manager, the QoS collector and the send
// loop's QoS counting with a 600 s span) and with it off; their processor
// time per frame (the hand-ins' own and the AV queue thread's) is reported
// as a ratio of the two. The rate windows of the stream statistics have no
// switch: they count in both.
//
//   cloud_live_bench [--smoke] [--seconds N] [--rounds N]   (default 8 s, 5 rounds)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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
constexpr char kLiveQueueThread[] = "av_packet_proce";  // the AV queue's thread, its name cut to 15
constexpr char kLivePacerThread[] = "benchpacer";  // the bench's pacing thread, which hands the frames in
constexpr char kLiveSendThread[] = "STREAMMGR";  // the session's write thread, which sends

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

// The calling thread's wake-ups so far (voluntary context switches).
int64_t LiveThreadWakes() {
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return use.ru_nvcsw;
}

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
    // The road's own threads (a plain writer's one; the library's pacer,
    // AV queue and write threads): processor time and wake-ups (voluntary
    // context switches) per frame. The library's other threads' time is
    // cpuUsPerFrame less roadUsPerFrame.
    double roadUsPerFrame = 0;
    double wakesPerFrame = 0;
    // Over the frames after the first second (the steady stream); the first
    // frame's own latency, which a live start's first round trips hold up
    // on the library's road, is a figure of its own.
    double p50Ms = 0;
    double p99Ms = 0;
    double firstMs = 0;
    int dropped = 0;
    int frames = 0;
    bool ok = false;
};

// Frames of the live start left out of the percentiles: the first second.
constexpr size_t kLiveStartFrames = 25;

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
    r->firstMs = ms.front();
    if (ms.size() > 2 * kLiveStartFrames) ms.erase(ms.begin(), ms.begin() + kLiveStartFrames);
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

WOLFSSL_CTX* LiveServerContext(const std::string& cert, const std::string& key) {
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(wolfSSLv23_server_method());
    if (!ctx || wolfSSL_CTX_use_certificate_file(ctx, cert.c_str(), WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_use_PrivateKey_file(ctx, key.c_str(), WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS) {
        return nullptr;
    }
    return ctx;
}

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
// the newest key frame on. intakeUs: the processor time per frame of the
// hand-in and the intake (the hand-ins' own, read around each, and the AV
// queue thread's, which takes the frames handed in while it is busy).
// captured: the packets the relay read, kept only when asked for (the
// relay's copies of them are work a plain writer's reader does not do).
LiveResult LiveLibrary(WOLFSSL_CTX* server, const std::vector<BenchSupport::AnnexBFrame>& video,
                       const std::string& audio, int seconds, std::vector<LiveCaptured>* captured,
                       std::string* cipher, std::string* version, int quality = -1,
                       double* intakeUs = nullptr) {
    LiveResult r;
    LiveRelay relay(server, true, captured != nullptr);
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

    // The thread clock is read around the hand-ins only when asked: the
    // reads cost the sender too.
    int64_t handInNs = 0;
    auto handIn = [&](MediaFrameHeader* frame) {
        const int64_t before = intakeUs ? LiveCpuNs(CLOCK_THREAD_CPUTIME_ID) : 0;
        Brook_Stream_SetStreaming(0, frame, 0);
        if (intakeUs) handInNs += LiveCpuNs(CLOCK_THREAD_CPUTIME_ID) - before;
    };
    std::map<uint32_t, int64_t> handed;
    const size_t ticks = static_cast<size_t>(seconds) * 1000 / kLiveTickMs;
    // The thread that paces and hands in is the bench's own (a plain writer
    // has its like): named so that its share is told from the library's.
    pthread_setname_np(pthread_self(), kLivePacerThread);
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
        handIn(&a);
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
        handIn(&f);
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
    if (intakeUs) {
        const auto queue = r.threads.find(kLiveQueueThread);
        const double queueUs = queue == r.threads.end() ? 0 : queue->second.first;
        *intakeUs = handInNs / 1e3 / static_cast<double>(ticks) + queueUs;
    }
    Brook_Stream_Stop();
    relay.Join();
    if (captured) *captured = relay.Captured();
    *cipher = relay.Cipher();
    *version = relay.Version();
    return r;
}

// A plain sender: the captured packets at the same pace, each packet one
// write; the packets before a video frame go out at its tick. With
// handOver the pacing thread only hands each tick's packets to a writer
// thread of their own, which sleeps until it is woken for them (an event
// counter, as the session's write thread is woken) and writes them: the
// road of an encoder's thread and a sending thread, without the library.
LiveResult LivePlain(WOLFSSL_CTX* server, WOLFSSL_CTX* client, const std::vector<LiveCaptured>& packets,
                     bool handOver = false) {
    LiveResult r;
    if (packets.empty()) return r;
    const int wake = handOver ? ::eventfd(0, EFD_CLOEXEC) : -1;
    if (handOver && wake < 0) return r;
    // The counter goes with the run, whichever way it ends.
    struct WakeClose {
        int fd;
        ~WakeClose() {
            if (fd >= 0) ::close(fd);
        }
    } wakeClose{wake};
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
    auto write = [&](const LiveCaptured& p) {
        if (ssl) {
            return wolfSSL_write(ssl, p.framed.data(), static_cast<int>(p.framed.size())) ==
                   static_cast<int>(p.framed.size());
        }
        return ::send(fd, p.framed.data(), p.framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.framed.size());
    };
    // The hand-over: the packets handed so far (they are written in order),
    // the writer's wake-up counter, and its wake-ups once it ended.
    std::atomic<size_t> ready{0};
    std::atomic<bool> failed{false};
    std::atomic<int64_t> writerWakes{0};
    std::atomic<int64_t> writerCpuNs{0};
    std::thread writer;
    if (handOver) {
        writer = std::thread([&] {
            const int64_t wakes0 = LiveThreadWakes();
            const int64_t cpu0 = LiveCpuNs(CLOCK_THREAD_CPUTIME_ID);
            size_t sent = 0;
            while (sent < packets.size() && !failed) {
                pollfd wait = {wake, POLLIN, 0};
                if (::poll(&wait, 1, -1) < 0 && errno != EINTR) break;
                uint64_t count = 0;
                if (::read(wake, &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR) break;
                for (const size_t until = ready.load(std::memory_order_acquire); sent < until; ++sent) {
                    if (!write(packets[sent])) {
                        failed = true;
                        break;
                    }
                }
            }
            writerWakes = LiveThreadWakes() - wakes0;
            writerCpuNs = LiveCpuNs(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        });
    }
    std::map<uint32_t, int64_t> handed;
    const int64_t wakes0 = LiveThreadWakes();
    const int64_t cpu0 = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const int64_t pacer0 = LiveCpuNs(CLOCK_THREAD_CPUTIME_ID);
    const int64_t reader0 = relay.ReaderCpuNs();
    const auto start = SteadyClock::now();
    int frames = 0;
    for (size_t i = 0; i < packets.size() && !failed; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds((tick[i] - first) * kLiveTickMs));
        const LiveCaptured& p = packets[i];
        if (p.video) {
            handed[p.seq] = LiveNowNs();
            ++frames;
        }
        if (!handOver) {
            if (!write(p)) break;
            continue;
        }
        // A tick's packets go over together: the writer is woken by the
        // last one before the next tick.
        ready.store(i + 1, std::memory_order_release);
        if (i + 1 == packets.size() || tick[i + 1] != tick[i]) {
            const uint64_t one = 1;
            if (::write(wake, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) failed = true;
        }
    }
    // The pacer's wake-ups and time are read before the drain's sleeps.
    int64_t wakes = LiveThreadWakes() - wakes0;
    const int64_t pacerNs = LiveCpuNs(CLOCK_THREAD_CPUTIME_ID) - pacer0;
    if (handOver) {
        if (failed) {
            const uint64_t one = 1;
            ssize_t n = ::write(wake, &one, sizeof one);
            (void)n;
        }
        writer.join();
        wakes += writerWakes;
    }
    if (!handed.empty()) LiveDrain(relay, handed.rbegin()->first);
    const int64_t cpu = LiveCpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - (relay.ReaderCpuNs() - reader0);
    LiveSummarise(handed, relay.Arrivals(), &r);
    r.frames = frames;
    r.cpuUsPerFrame = frames ? cpu / 1e3 / frames : 0;
    r.roadUsPerFrame = r.cpuUsPerFrame;
    r.wakesPerFrame = frames ? static_cast<double>(wakes) / frames : 0;
    if (handOver && frames) {
        // Its two threads, as a library run's are shown: the pacer and the writer.
        r.threads[kLivePacerThread] = {pacerNs / 1e3 / frames, 0};
        r.threads["benchwriter"] = {writerCpuNs / 1e3 / frames, static_cast<double>(writerWakes) / frames};
    }
    if (ssl) {
        wolfSSL_shutdown(ssl);
        wolfSSL_free(ssl);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    relay.Join();
    return r;
}

// What a library run in a child process hands back, written to a file
// the parent reads once the child ended.
class LiveWire {
   public:
    void PutDouble(double v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void PutWord(uint32_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void PutText(const std::string& t) {
        PutWord(static_cast<uint32_t>(t.size()));
        bytes_ += t;
    }
    const std::string& Bytes() const { return bytes_; }

    explicit LiveWire(std::string bytes = "") : bytes_(std::move(bytes)) {}
    bool GetDouble(double* v) { return Get(v, sizeof *v); }
    bool GetWord(uint32_t* v) { return Get(v, sizeof *v); }
    bool GetText(std::string* t) {
        uint32_t n = 0;
        if (!GetWord(&n) || n > bytes_.size() - at_) return false;
        t->assign(bytes_, at_, n);
        at_ += n;
        return true;
    }

   private:
    bool Get(void* out, size_t n) {
        if (n > bytes_.size() - at_) return false;
        std::memcpy(out, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    std::string bytes_;
    size_t at_ = 0;
};

// A library run's result (and the packets it sent, when kept).
struct LiveLibraryRun {
    LiveResult result;
    double intakeUs = -1;
    std::vector<LiveCaptured> packets;
    std::string cipher;
    std::string version;
};

void LiveWriteRun(const LiveLibraryRun& run, bool packets, const std::string& path) {
    LiveWire w;
    const LiveResult& r = run.result;
    for (double v : {r.cpuUsPerFrame, r.p50Ms, r.p99Ms, r.firstMs, run.intakeUs}) w.PutDouble(v);
    for (int v : {r.dropped, r.frames, r.ok ? 1 : 0}) w.PutWord(static_cast<uint32_t>(v));
    w.PutWord(static_cast<uint32_t>(r.threads.size()));
    for (const auto& t : r.threads) {
        w.PutText(t.first);
        w.PutDouble(t.second.first);
        w.PutDouble(t.second.second);
    }
    w.PutText(run.cipher);
    w.PutText(run.version);
    w.PutWord(packets ? static_cast<uint32_t>(run.packets.size()) : 0);
    for (size_t i = 0; packets && i < run.packets.size(); ++i) {
        w.PutText(run.packets[i].framed);
        w.PutWord(run.packets[i].video ? 1 : 0);
        w.PutWord(run.packets[i].seq);
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << w.Bytes();
}

bool LiveReadRun(const std::string& path, LiveLibraryRun* run) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LiveWire w(std::move(bytes));
    LiveResult& r = run->result;
    uint32_t words[3] = {};
    uint32_t count = 0;
    if (!w.GetDouble(&r.cpuUsPerFrame) || !w.GetDouble(&r.p50Ms) || !w.GetDouble(&r.p99Ms) ||
        !w.GetDouble(&r.firstMs) || !w.GetDouble(&run->intakeUs) || !w.GetWord(&words[0]) || !w.GetWord(&words[1]) || !w.GetWord(&words[2]) ||
        !w.GetWord(&count)) {
        return false;
    }
    r.dropped = static_cast<int>(words[0]);
    r.frames = static_cast<int>(words[1]);
    r.ok = words[2] != 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::pair<double, double> use;
        if (!w.GetText(&name) || !w.GetDouble(&use.first) || !w.GetDouble(&use.second)) return false;
        r.threads[name] = use;
    }
    if (!w.GetText(&run->cipher) || !w.GetText(&run->version) || !w.GetWord(&count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        LiveCaptured p;
        uint32_t video = 0;
        if (!w.GetText(&p.framed) || !w.GetWord(&video) || !w.GetWord(&p.seq)) return false;
        p.video = video != 0;
        run->packets.push_back(std::move(p));
    }
    return true;
}

// What every run needs: the clip, the audio and the relay's TLS context.
struct LiveMedia {
    std::vector<BenchSupport::AnnexBFrame> video;
    std::string audio;
    WOLFSSL_CTX* server = nullptr;
};

// Reads the fixtures and makes the relay's context (wolfSSL is set up);
// false, with the reason printed, when something is missing.
bool LiveLoad(const std::string& cert, const std::string& key, LiveMedia* media) {
    media->video = BenchSupport::H264Frames(TestSupport::MediaFixtureData("main.h264"));
    media->audio = TestSupport::MediaFixtureData("audio_8k.alaw");
    if (media->video.empty() || media->audio.size() < kLiveAudioBytes) {
        std::fprintf(stderr, "media fixtures missing\n");
        return false;
    }
    wolfSSL_Init();
    media->server = LiveServerContext(cert, key);
    if (!media->server) {
        std::fprintf(stderr, "relay certificate not loaded\n");
        return false;
    }
    return true;
}

// The arguments of a library run in a process of its own.
struct LiveChildArgs {
    std::string result;  // the file the run's result is written to
    std::string cert;
    std::string key;
    int seconds = 0;
    int quality = -1;
    bool intake = false;
    bool packets = false;
};

// The child's side: one library run, its result written to the file.
int LiveChildMain(const LiveChildArgs& args) {
    // The parent's board (PELUX_ROOT), and its log.
    const char* board = std::getenv("PELUX_ROOT");
    if (!board) return 1;
    Board::ReloadRoot();
    sdk_log_init(board, "camerasdk.log");
    sdk_log_set_level(7);
    LiveMedia media;
    if (!LiveLoad(args.cert, args.key, &media)) return 1;
    LiveLibraryRun run;
    run.result = LiveLibrary(media.server, media.video, media.audio, args.seconds,
                             args.packets ? &run.packets : nullptr, &run.cipher,
                             &run.version, args.quality, args.intake ? &run.intakeUs : nullptr);
    LiveWriteRun(run, args.packets, args.result);
    wolfSSL_CTX_free(media.server);
    LiveReleaseEccCache();
    wolfSSL_Cleanup();
    return run.result.ok ? 0 : 1;
}

// One library run in a fresh process of its own (the library's stream
// manager is the process's one, and a process forked from this one would
// pay for the first write to each page it shares with it). quality as
// LiveLibrary's; with intake, the hand-in and intake's processor time is
// read; with packets, the packets it sent come back too. False when the
// run failed.
bool LiveLibraryInChild(const HttpcPeers::TestCa& ca, int seconds, int quality, bool intake, bool packets,
                        const std::string& dir, LiveLibraryRun* run) {
    const std::string path = dir + "/library-run.bin";
    ::unlink(path.c_str());
    // Named by its own path: its main thread takes the program's name, as here.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return false;
    const std::vector<std::string> args = {self, "--library-child", path, "--cert", ca.rsaCert,
                                           "--key", ca.rsaKey, "--seconds", std::to_string(seconds),
                                           "--quality", std::to_string(quality), "--intake", intake ? "1" : "0",
                                           "--packets", packets ? "1" : "0"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && LiveReadRun(path, run) && run->result.ok;
}

// A library run's road (its pacer, AV queue and write threads) from its
// threads' account; the benchrelay reader is not among them.
void LiveRoadOf(LiveResult* r) {
    r->roadUsPerFrame = 0;
    r->wakesPerFrame = 0;
    for (const auto& t : r->threads) {
        r->wakesPerFrame += t.second.second;
        if (t.first == kLivePacerThread || t.first == kLiveQueueThread || t.first == kLiveSendThread) {
            r->roadUsPerFrame += t.second.first;
        }
    }
}

void LivePrint(const char* name, const LiveResult& r) {
    std::printf("%-28s frames %5d  cpu %8.1f us/frame (road %6.1f)  wake-ups %4.2f/frame  p50 %7.2f ms  "
                "p99 %7.2f ms  first %7.2f ms  dropped %d\n",
                name, r.frames, r.cpuUsPerFrame, r.roadUsPerFrame, r.wakesPerFrame, r.p50Ms, r.p99Ms, r.firstMs,
                r.dropped);
}

double LiveMedian(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The medians of a path's rounds (a busy machine's bad round counts as one
// of them, not as the figure); frames and drops are summed.
LiveResult LiveMedianOf(const std::vector<LiveResult>& rounds) {
    LiveResult m;
    std::vector<double> cpu;
    std::vector<double> p50;
    std::vector<double> p99;
    std::vector<double> first;
    std::vector<double> road;
    std::vector<double> wakes;
    for (const LiveResult& r : rounds) {
        cpu.push_back(r.cpuUsPerFrame);
        road.push_back(r.roadUsPerFrame);
        wakes.push_back(r.wakesPerFrame);
        p50.push_back(r.p50Ms);
        p99.push_back(r.p99Ms);
        first.push_back(r.firstMs);
        m.frames += r.frames;
        m.dropped += r.dropped;
    }
    m.cpuUsPerFrame = LiveMedian(cpu);
    m.roadUsPerFrame = LiveMedian(road);
    m.wakesPerFrame = LiveMedian(wakes);
    m.p50Ms = LiveMedian(p50);
    m.p99Ms = LiveMedian(p99);
    m.firstMs = LiveMedian(first);
    m.ok = !rounds.empty();
    return m;
}

void LiveFigures(const LiveResult& ours, const char* reference, const LiveResult& ref) {
    using BenchSupport::Better;
    using BenchSupport::PrintFigure;
    const std::string beside = std::string(" beside ") + reference;
    PrintFigure("cloud live, sender CPU per frame" + beside, "us", Better::kLower, ours.cpuUsPerFrame,
                reference, ref.cpuUsPerFrame);
    PrintFigure("cloud live, p50 latency" + beside, "ms", Better::kLower, ours.p50Ms, reference, ref.p50Ms);
    PrintFigure("cloud live, p99 latency" + beside, "ms", Better::kLower, ours.p99Ms, reference, ref.p99Ms);
    PrintFigure("cloud live, first frame's latency" + beside, "ms", Better::kLower, ours.firstMs, reference,
                ref.firstMs);
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int seconds = 8;
    int rounds = 5;
    LiveChildArgs child;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && more) seconds = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--rounds") == 0 && more) rounds = std::atoi(argv[++i]);
        // A library run of the bench's own (LiveLibraryInChild).
        if (std::strcmp(argv[i], "--library-child") == 0 && more) child.result = argv[++i];
        if (std::strcmp(argv[i], "--cert") == 0 && more) child.cert = argv[++i];
        if (std::strcmp(argv[i], "--key") == 0 && more) child.key = argv[++i];
        if (std::strcmp(argv[i], "--quality") == 0 && more) child.quality = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--intake") == 0 && more) child.intake = std::atoi(argv[++i]) != 0;
        if (std::strcmp(argv[i], "--packets") == 0 && more) child.packets = std::atoi(argv[++i]) != 0;
    }
    if (smoke) {
        seconds = 2;
        rounds = 1;
    }
    if (seconds < 1) seconds = 1;
    if (rounds < 1) rounds = 1;
    if (!child.result.empty()) {
        child.seconds = seconds;
        return LiveChildMain(child);
    }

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
    LiveMedia media;
    if (!LiveLoad(ca.rsaCert, ca.rsaKey, &media)) return 1;
    WOLFSSL_CTX* server = media.server;
    // The hand-in and intake beside themselves without the quality work.
    LiveLibraryRun qualityOn;
    LiveLibraryRun qualityOff;
    if (!LiveLibraryInChild(ca, seconds, 1, true, false, board, &qualityOn) ||
        !LiveLibraryInChild(ca, seconds, 0, true, false, board, &qualityOff)) {
        std::fprintf(stderr, "an intake run failed\n");
        return 1;
    }

    // The library and the plain writers take turns, round after round, in
    // an order that turns with the rounds, so that a busy stretch of the
    // machine falls on all of them alike; the first round begins with the
    // library, whose run records the packets the plain writers send.
    LiveLibraryRun first;
    WOLFSSL_CTX* client = nullptr;
    std::vector<LiveResult> library;
    std::vector<LiveResult> tls;
    std::vector<LiveResult> tcp;
    std::vector<LiveResult> tlsHandedOver;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        for (int turn = 0; turn < 4 && !failed; ++turn) {
            const int path = (turn + round) % 4;
            switch (path) {
                case 0: {
                    LiveLibraryRun run;
                    if (!LiveLibraryInChild(ca, seconds, -1, false, library.empty(), board, &run)) {
                        std::fprintf(stderr, "round %d: the library's run failed\n", round + 1);
                        failed = true;
                        break;
                    }
                    LiveRoadOf(&run.result);
                    if (library.empty()) first = run;
                    library.push_back(run.result);
                    LivePrint("library session", run.result);
                    std::printf("  by thread (us, wake-ups per frame):");
                    for (const auto& t : run.result.threads) {
                        std::printf(" %s %.1f %.1f", t.first.c_str(), t.second.first, t.second.second);
                    }
                    std::printf("\n");
                    break;
                }
                case 1:
                case 2:
                case 3: {
                    const bool overTls = path != 2;
                    const bool handOver = path == 3;
                    const char* name = handOver ? "plain TLS handed over" : overTls ? "plain TLS writes" : "plain TCP sends";
                    if (overTls && !client) {
                        // The plain writer speaks the version and suite the session agreed on.
                        client = wolfSSL_CTX_new(first.version == "TLSv1.3" ? wolfTLSv1_3_client_method()
                                                                            : wolfTLSv1_2_client_method());
                        wolfSSL_CTX_set_verify(client, WOLFSSL_VERIFY_NONE, nullptr);
                        if (!first.cipher.empty() &&
                            wolfSSL_CTX_set_cipher_list(client, first.cipher.c_str()) != WOLFSSL_SUCCESS) {
                            std::fprintf(stderr, "cipher suite %s not taken\n", first.cipher.c_str());
                        }
                    }
                    const LiveResult r = LivePlain(server, overTls ? client : nullptr, first.packets, handOver);
                    if (!r.ok) {
                        std::fprintf(stderr, "round %d: the %s sender's run failed\n", round + 1, name);
                        failed = true;
                        break;
                    }
                    (handOver ? tlsHandedOver : overTls ? tls : tcp).push_back(r);
                    LivePrint(name, r);
                    if (!r.threads.empty()) {
                        std::printf("  by thread (us per frame):");
                        for (const auto& t : r.threads) std::printf(" %s %.1f", t.first.c_str(), t.second.first);
                        std::printf("\n");
                    }
                    break;
                }
            }
        }
    }
    if (client) wolfSSL_CTX_free(client);
    wolfSSL_CTX_free(server);
    LiveReleaseEccCache();
    wolfSSL_Cleanup();
    if (failed) return 1;

    const LiveResult ours = LiveMedianOf(library);
    const LiveResult plainTls = LiveMedianOf(tls);
    const LiveResult plainTcp = LiveMedianOf(tcp);
    const LiveResult handedTls = LiveMedianOf(tlsHandedOver);
    std::printf("cloud live: %d s of 1080p H.264 + G.711 at 25 fps, %zu packets, %s %s; medians of %d rounds\n",
                seconds, first.packets.size(), first.version.c_str(), first.cipher.c_str(), rounds);
    LivePrint("library session", ours);
    LivePrint("plain TLS writes", plainTls);
    LivePrint("plain TCP sends", plainTcp);
    LivePrint("plain TLS handed over", handedTls);
    for (const LiveLibraryRun* run : {&qualityOn, &qualityOff}) {
        std::printf("intake run with quality work %-3s by thread (us, wake-ups per frame):", run == &qualityOn ? "on" : "off");
        for (const auto& t : run->result.threads) std::printf(" %s %.1f %.1f", t.first.c_str(), t.second.first, t.second.second);
        std::printf("\n");
    }
    std::printf("hand-in and intake with quality work on  cpu %8.2f us/frame\n", qualityOn.intakeUs);
    std::printf("hand-in and intake with quality work off cpu %8.2f us/frame  ratio %.3f\n", qualityOff.intakeUs,
                qualityOff.intakeUs > 0 ? qualityOn.intakeUs / qualityOff.intakeUs : 0.0);
    // Every path delivers every frame: a frame lost on the way fails the run.
    const int dropped = ours.dropped + qualityOn.result.dropped + qualityOff.result.dropped + plainTls.dropped +
                        plainTcp.dropped + handedTls.dropped;
    if (dropped != 0) {
        std::fprintf(stderr, "%d frames handed in never reached the relay\n", dropped);
        return 1;
    }
    BenchSupport::PrintFigure("cloud live, hand-in and intake CPU per frame with the quality work on beside it off",
                              "us", BenchSupport::Better::kLower, qualityOn.intakeUs,
                              "the same hand-in and intake, quality work off", qualityOff.intakeUs);
    LiveFigures(ours, "plain TLS writes", plainTls);
    BenchSupport::PrintFigure("cloud live, sender CPU per frame of the road's threads (hand-in, AV queue, send) "
                              "beside plain TLS writes",
                              "us", BenchSupport::Better::kLower, ours.roadUsPerFrame, "plain TLS writes",
                              plainTls.roadUsPerFrame);
    LiveFigures(ours, "plain TCP sends", plainTcp);
    // Beside the same TLS writes made by a thread that the pacing thread
    // hands them to and wakes per tick: what the session adds beyond the
    // hand-over of each frame from the encoder's thread to a sending one.
    LiveFigures(ours, "plain TLS writes handed over to a writer thread", handedTls);
    // The two-thread roads side by side: the library's pacer, AV queue and
    // write threads beside the pacer and writer of the hand-over, each
    // without the threads the other has not.
    BenchSupport::PrintFigure("cloud live, sender CPU per frame of the road's threads (hand-in, AV queue, send) "
                              "beside plain TLS writes handed over to a writer thread",
                              "us", BenchSupport::Better::kLower, ours.roadUsPerFrame,
                              "plain TLS writes handed over to a writer thread", handedTls.roadUsPerFrame);
    return 0;
}

// The raw-data uploaders:
//  - its body reader: a raw-data file of 1.44 MB read the way the HTTP
//    client asks for it (8 KiB requests), scrambling off and on, beside
//    plain fread of the same file in the same requests;
//  - the whole signed TLS PUT of that file through the uploader (queue
//    thread, signer, HTTP client) to the simulated object storage, pacing
//    off, scrambling off and on, beside `curl -T` of the same file with the
//    same signed headers to the same storage in the same run: wall time and
//    processor time per MiB. The storage (bench/direct_upload/storage_peer.py,
//    the simulated cloud's own) runs in a network namespace of the bench's
//    own, so it listens on the product's port 443; it checks every
//    signature, and a refused PUT fails the run;
//  - the raw-data relay sender's rate: the same file from the queue to the
//    relay's confirmation over the simulated relay (relay_peer.py: the
//    simulated cloud on a fresh board with one provisioned device), beside
//    the pace it is meant to keep (one chunk per rest); curl -T of the same
//    bytes over TLS to the storage is printed beside them.
//
//   direct_upload_bench [--mb N] [--passes P] [--smoke]   (default 1.44 MB, best of 5)
//
// Where no network namespace can be had the PUT and relay figures are left
// out.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "bench/support/private_network.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/config/StreamConfig.h"
#include "cloudstream/include/brook_stream.h"
#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"
#include "cloudstream/directstorage/upload/RawDataRelay.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "cloudstream/directstorage/upload/StorageSign.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "tests/bases/httpc/peers/httpc_peers.h"

namespace {

using BenchSupport::CpuSeconds;
using BenchSupport::Now;

// Best time of `passes` runs, in microseconds; -1 when a run failed.
template <class Run>
int64_t DirectBenchBest(int passes, Run run) {
    int64_t best = -1;
    for (int i = 0; i < passes; ++i) {
        const int64_t start = Board::Clock::MonotonicUs();
        if (!run()) return -1;
        const int64_t us = Board::Clock::MonotonicUs() - start;
        if (best < 0 || us < best) best = us;
    }
    return best < 1 ? 1 : best;
}

bool DirectBenchReader(const std::string& path, const std::string& key, size_t expect) {
    DirectUploadTransfer t;
    t.file = std::fopen(path.c_str(), "rb");
    if (!t.file) return false;
    t.scrambleKey = key;
    char buffer[8192];
    size_t total = 0;
    for (int n; (n = DirectUploadRead(t, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
    std::fclose(t.file);
    return total == expect;
}

bool DirectBenchFread(const std::string& path, size_t expect) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[8192];
    size_t total = 0;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) total += n;
    std::fclose(f);
    return total == expect;
}

bool DirectBenchReaders(const std::string& path, size_t size, int passes) {
    const int64_t plain = DirectBenchBest(passes, [&] { return DirectBenchFread(path, size); });
    const int64_t off = DirectBenchBest(passes, [&] { return DirectBenchReader(path, "", size); });
    const int64_t on = DirectBenchBest(passes, [&] { return DirectBenchReader(path, DirectScrambleKey(16), size); });
    if (plain < 0 || off < 0 || on < 0) {
        std::fprintf(stderr, "a read failed\n");
        return false;
    }
    const double mbs = static_cast<double>(size) / 1e6;
    std::printf("body reader over %.2f MB in 8 KiB requests\n", mbs);
    std::printf("  %-24s %8.1f us/MB\n", "fread", plain / mbs);
    std::printf("  %-24s %8.1f us/MB  ratio %.2f of fread\n", "scrambling off", off / mbs,
                static_cast<double>(off) / plain);
    std::printf("  %-24s %8.1f us/MB  ratio %.2f of fread\n", "scrambling on", on / mbs,
                static_cast<double>(on) / plain);
    BenchSupport::PrintFigure("direct upload body, scrambling off", "us/MB", BenchSupport::Better::kLower,
                              off / mbs, "fread in 8 KiB requests", plain / mbs);
    BenchSupport::PrintFigure("direct upload body, scrambling on", "us/MB", BenchSupport::Better::kLower,
                              on / mbs, "fread in 8 KiB requests", plain / mbs);
    return true;
}

// --- the PUT beside curl --------------------------------------------------------

// The storage peer's "<name>=<value>" lines.
std::map<std::string, std::string> DirectBenchInfo(const std::string& text) {
    std::map<std::string, std::string> info;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

// The uploaders' result codes, handed over from their queue threads.
struct DirectBenchResults {
    std::mutex lock;
    std::condition_variable done;
    std::vector<int> codes;
};

void DirectBenchCallback(int code, void*, void* user) {
    DirectBenchResults* r = static_cast<DirectBenchResults*>(user);
    std::lock_guard<std::mutex> hold(r->lock);
    r->codes.push_back(code);
    r->done.notify_all();
}

// One upload of the file through the uploader: true on code 101.
bool DirectBenchUploadOnce(RawDataUploader* uploader, DirectBenchResults& results, const std::string& devicePath) {
    RawFileRecord record{};
    std::snprintf(record.path, sizeof record.path, "%s", devicePath.c_str());
    record.span = 60000;
    size_t before;
    {
        std::lock_guard<std::mutex> hold(results.lock);
        before = results.codes.size();
    }
    RawDataUploadOnFile(uploader, &record, 0);
    std::unique_lock<std::mutex> hold(results.lock);
    const bool answered = results.done.wait_for(hold, std::chrono::seconds(60), [&] {
        for (size_t i = before; i < results.codes.size(); ++i) {
            if (results.codes[i] == kRawUploadDone || results.codes[i] == kRawUploadFailed) return true;
        }
        return false;
    });
    if (!answered) return false;
    for (size_t i = before; i < results.codes.size(); ++i) {
        if (results.codes[i] == kRawUploadDone) return true;
    }
    return false;
}

std::string DirectBenchSession(const std::string& bucket, const std::string& host, int keyLength) {
    const std::string encode = keyLength > 0
                                   ? "{\"type\":\"XOR128\",\"keyLength\":" + std::to_string(keyLength) + "}"
                                   : "{\"type\":\"NIL\",\"keyLength\":0}";
    return "{\"interfaceVersion\":1,\"bucketName\":\"" + bucket +
           "\",\"storageProviderType\":\"ModeS3AWS\",\"protocal\":\"Https\",\"uploadUrl\":\"https://" + host +
           "\",\"mapUseApp\":{\"0\":{\"valid\":true,\"path\":[\"bench\",\"/\",\"{@DateTime}\",\"/\",\"{@FileName}\"],"
           "\"encodeType\":" + encode + "},\"1\":{\"valid\":false}}}";
}

// curl -T of the file with the signer's headers for `key`, signed now.
BenchSupport::Timing DirectBenchCurl(std::map<std::string, std::string>& info, const std::string& file,
                                     size_t size, const std::string& key, const std::string& log) {
    StorageSignInput in;
    in.ak = info["ak"];
    in.sk = info["sk"];
    in.token = info["token"];
    in.bucket = info["bucket"];
    in.endpoint = info["host"];
    in.objectKey = key;
    in.region = info["region"];
    in.tag = "s3";
    in.tokenHeader = "x-amz-security-token";
    in.contentLength = static_cast<int64_t>(size);
    const std::string host = in.bucket + "." + in.endpoint;
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-f", "--cacert", info["ca"], "--resolve",
                                     host + ":443:127.0.0.1", "-T", file, "-H", "Expect:", "-o", "/dev/null"};
    for (const StorageHeader& h : StorageSign(StorageSigner::kAwsV4, in, std::time(nullptr))) {
        argv.push_back("-H");
        argv.push_back(h.name + ": " + h.value);
    }
    argv.push_back("https://" + host + "/" + key);
    BenchSupport::Timing t;
    const double t0 = Now();
    const double c0 = CpuSeconds(RUSAGE_CHILDREN);
    t.ok = HttpcPeers::RunProgram(argv, log) == 0;
    t.seconds = Now() - t0;
    t.cpu = CpuSeconds(RUSAGE_CHILDREN) - c0;
    return t;
}

// Starts one of the bench's Python peers (bench/direct_upload/<script>
// with args, the last of them its info file) and waits for its info; its
// pid, or -1.
pid_t DirectBenchPeer(const std::string& script, const std::vector<std::string>& args, const std::string& log,
                      std::map<std::string, std::string>* info) {
    const char* source = std::getenv("PELUX_SOURCE");
    if (!source) {
        std::fprintf(stderr, "PELUX_SOURCE is not set: no %s\n", script.c_str());
        return -1;
    }
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(source) + "/bench/direct_upload/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string& infoPath = args.back();
    const pid_t pid = BenchSupport::SpawnChild(argv, log);
    for (int i = 0; pid > 0 && i < 2400; ++i) {
        if (::access(infoPath.c_str(), R_OK) == 0) {
            *info = DirectBenchInfo(HttpcPeers::ReadFile(infoPath));
            return pid;
        }
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "%s did not start, see %s\n", script.c_str(), log.c_str());
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

// Ends a peer; true when it ended well.
bool DirectBenchPeerEnd(pid_t pid, const std::string& log) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::fprintf(stderr, "a peer failed or the storage refused PUTs, see %s\n", log.c_str());
    return false;
}

bool DirectBenchPuts(std::map<std::string, std::string>& info, const std::string& state,
                     const std::string& hostFile, size_t size, int rounds) {
    const std::string board = state + "/board";
    setenv("PELUX_ROOT", board.c_str(), 1);
    Board::ReloadRoot();
    HttpcPeers::WriteFile(Board::Path("/opt/pelux/ca-bundle-add.crt"), HttpcPeers::ReadFile(info["ca"]));
    HttpcPeers::WriteFile(Board::Path("/etc/hosts"), "127.0.0.1 " + info["bucket"] + "." + info["host"] + "\n");
    const std::string devicePath = "/data/direct_upload_bench.tmp";
    HttpcPeers::WriteFile(Board::Path(devicePath), HttpcPeers::ReadFile(hostFile));

    ConfigData& config = *ConfigData::Instance();
    const int on = 1;
    const int unpaced = 0;
    config.SetConfig(kCfgFwDirect, &on);
    config.SetConfig(kCfgDirectSpeed, &unpaced);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    const std::string auth = "{\"validData\":true,\"ak\":\"" + info["ak"] + "\",\"sk\":\"" + info["sk"] +
                             "\",\"token\":\"" + info["token"] + "\",\"checkTime\":0,\"region\":\"" +
                             info["region"] + "\"}";
    bool ok = true;
    std::printf("signed TLS PUT of %.2f MB to the simulated storage, best of %d\n", size / 1e6, rounds);
    int curlCount = 0;
    for (int keyLength : {0, 16}) {
        DirectBenchResults results;
        RawDataUploader* uploader = RawDataUploadCreate(1, DirectBenchCallback, &results);
        if (!uploader) {
            std::fprintf(stderr, "no uploader\n");
            ok = false;
            break;
        }
        RawDataUploadSetParam(uploader, 1, "SESSION_0",
                              DirectBenchSession(info["bucket"], info["host"], keyLength).c_str(), 1, "");
        RawDataUploadSetParam(uploader, 2, "auth", auth.c_str(), 1, "");
        BenchSupport::Timing ours;
        BenchSupport::Timing ref;
        for (int i = 0; i < rounds; ++i) {
            const double t0 = Now();
            const double c0 = CpuSeconds(RUSAGE_SELF);
            const bool done = DirectBenchUploadOnce(uploader, results, devicePath);
            const double seconds = Now() - t0;
            const double cpu = CpuSeconds(RUSAGE_SELF) - c0;
            if (!done) {
                std::fprintf(stderr, "an upload failed, see %s\n", Board::Path("/tmp/camerasdk.log").c_str());
                ours.ok = false;
            } else if (seconds < ours.seconds) {
                ours.seconds = seconds;
                ours.cpu = cpu;
            }
            const BenchSupport::Timing c = DirectBenchCurl(
                info, hostFile, size, "bench/curl-" + std::to_string(++curlCount) + ".tmp", state + "/curl.log");
            if (!c.ok) {
                std::fprintf(stderr, "curl failed, see %s/curl.log\n", state.c_str());
                ref.ok = false;
            } else if (c.seconds < ref.seconds) {
                ref = c;
            }
        }
        RawDataUploadDestroy(uploader);
        if (!ours.ok || !ref.ok) {
            ok = false;
            continue;
        }
        const std::string scrambling = std::string("scrambling ") + (keyLength ? "on" : "off");
        const std::string what = "direct upload PUT, " + scrambling;
        std::printf("  %-26s wall %7.1f ms/MiB cpu %7.1f ms/MiB | curl -T wall %7.1f ms/MiB cpu %7.1f ms/MiB | "
                    "wall ratio %.2f cpu ratio %.2f\n",
                    scrambling.c_str(), ours.seconds * 1e3 / mib, ours.cpu * 1e3 / mib, ref.seconds * 1e3 / mib,
                    ref.cpu * 1e3 / mib, ours.seconds / ref.seconds, ref.cpu > 0 ? ours.cpu / ref.cpu : 0.0);
        BenchSupport::PrintFigure(what + ", wall", "ms/MiB", BenchSupport::Better::kLower, ours.seconds * 1e3 / mib,
                                  "curl -T, same headers and storage", ref.seconds * 1e3 / mib);
        BenchSupport::PrintFigure(what + ", processor time", "ms/MiB", BenchSupport::Better::kLower,
                                  ours.cpu * 1e3 / mib, "curl -T, same headers and storage", ref.cpu * 1e3 / mib);
    }
    return ok;
}

// --- the relay sender beside a plain TLS write ----------------------------------

// The session's side of a relay connection, as the camera core fills it:
// the login record of the provisioned device, its stream sizes and the
// relay address the main connection would have found.
void DirectBenchRelaySetup(std::map<std::string, std::string>& info) {
    ConfigData& config = *ConfigData::Instance();
    StreamAppConfig record{};
    std::snprintf(record.username, sizeof record.username, "%s", info["username"].c_str());
    std::snprintf(record.cloudtoken, sizeof record.cloudtoken, "%s", info["cloudtoken"].c_str());
    std::snprintf(record.unifiedid, sizeof record.unifiedid, "%s", info["unifiedid"].c_str());
    std::snprintf(record.product_key, sizeof record.product_key, "%s", info["product_key"].c_str());
    std::snprintf(record.product_secret, sizeof record.product_secret, "%s", info["product_secret"].c_str());
    std::snprintf(record.cert_path, sizeof record.cert_path, "%s", "/opt/pelux/ca-bundle-add.crt");
    config.SetConfig(kCfgLoginRecord, &record);
    config.SetConfig(kCfgDeviceId, info["device"].c_str());
    config.SetConfig(kCfgVersion, "5.2");
    config.SetConfig(kCfgRelayDomain, info["relay_host"].c_str());
    config.CreateStreamConfigList(2, 1);
    for (int stream = 0; stream < 2; ++stream) {
        StreamVideoConfig video{};
        video.width = stream ? 640 : 1920;
        video.height = stream ? 360 : 1080;
        video.codec = static_cast<int32_t>(EncodeFormatToMV2(kAvCodecH264));
        StreamAudioConfig audio{};
        config.SetStreamConfig(stream, &video, &audio, 0);
    }
    RelayIpEntry entry{};
    std::snprintf(entry.ip, sizeof entry.ip, "%s", info["relay_ip"].c_str());
    entry.port = std::atoi(info["relay_port"].c_str());
    entry.ttl = 3600;
    RelayIpMgr::Instance().AddIpInfo(entry);
}

// One file through the sender until the relay confirmed it (201); its wall
// seconds, or -1.
double DirectBenchRelayOnce(CRawDataRelay& relay, DirectBenchResults& results, const std::string& devicePath,
                            size_t size, int n) {
    RawFileInfo file{};
    std::snprintf(file.path, sizeof file.path, "%s", devicePath.c_str());
    std::snprintf(file.size, sizeof file.size, "%zu", size);
    std::snprintf(file.span, sizeof file.span, "%d", 60000);
    std::snprintf(file.begintime, sizeof file.begintime, "%lld", 1797271200000LL + n * 60000LL);
    std::snprintf(file.endtime, sizeof file.endtime, "%lld", 1797271260000LL + n * 60000LL);
    std::snprintf(file.res, sizeof file.res, "1920x1080");
    std::snprintf(file.filetype, sizeof file.filetype, "H264");
    size_t before;
    {
        std::lock_guard<std::mutex> hold(results.lock);
        before = results.codes.size();
    }
    const double t0 = Now();
    if (!relay.OnFile(&file)) return -1;
    std::unique_lock<std::mutex> hold(results.lock);
    if (!results.done.wait_for(hold, std::chrono::seconds(600), [&] { return results.codes.size() > before; })) {
        return -1;
    }
    return results.codes[before] == kRawRelaySent ? Now() - t0 : -1;
}

// The sender's rate over the simulated relay beside curl -T of the same
// bytes over TLS to the simulated storage.
bool DirectBenchRelay(std::map<std::string, std::string>& storage, const std::string& hostFile, size_t size,
                      int rounds) {
    const std::string work = HttpcPeers::MakeTempDir("direct-relay-bench");
    std::map<std::string, std::string> info;
    const pid_t peer = DirectBenchPeer("relay_peer.py", {work, work + "/info"}, work + "/peer.log", &info);
    if (peer < 0) return false;
    setenv("PELUX_ROOT", info["root"].c_str(), 1);
    Board::ReloadRoot();
    const std::string devicePath = "/data/relay_bench.tmp";
    HttpcPeers::WriteFile(Board::Path(devicePath), HttpcPeers::ReadFile(hostFile));
    DirectBenchRelaySetup(info);
    double best = -1;
    {
        DirectBenchResults results;
        CRawDataRelay relay;
        relay.SetCallback(DirectBenchCallback, &results);
        if (relay.Start()) {
            for (int i = 0; i < rounds; ++i) {
                const double seconds = DirectBenchRelayOnce(relay, results, devicePath, size, i);
                if (seconds < 0) {
                    best = -1;
                    break;
                }
                if (best < 0 || seconds < best) best = seconds;
            }
            relay.Stop();
        }
    }
    BenchSupport::Timing ref;
    for (int i = 0; i < rounds; ++i) {
        const BenchSupport::Timing c =
            DirectBenchCurl(storage, hostFile, size, "bench/relay-ref-" + std::to_string(i) + ".tmp", work + "/curl.log");
        if (!c.ok) {
            ref.ok = false;
        } else if (c.seconds < ref.seconds) {
            ref = c;
        }
    }
    bool ok = DirectBenchPeerEnd(peer, work + "/peer.log");
    if (best < 0) std::fprintf(stderr, "the relay sender did not deliver, see %s\n", Board::Path("/tmp").c_str());
    if (!ref.ok) std::fprintf(stderr, "curl failed, see %s/curl.log\n", work.c_str());
    if (best < 0 || !ref.ok) return false;
    const double kib = static_cast<double>(size) / 1024.0;
    // The sender rests after every chunk it sends, the last short one too:
    // that is its pace, whatever the link could carry.
    const size_t chunks = (size + CRawDataRelay::kChunkBytes - 1) / CRawDataRelay::kChunkBytes;
    const double pacedSeconds = static_cast<double>(chunks) * CRawDataRelay::kChunkPauseMs / 1000.0;
    std::printf("raw-data relay sender, %.2f MB over the simulated relay: %.1f KiB/s | its pace (%d bytes per %d ms) "
                "%.1f KiB/s | curl -T over TLS %.1f KiB/s\n",
                size / 1e6, kib / best, static_cast<int>(CRawDataRelay::kChunkBytes),
                static_cast<int>(CRawDataRelay::kChunkPauseMs), kib / pacedSeconds, kib / ref.seconds);
    BenchSupport::PrintFigure("raw-data relay sender rate", "KiB/s", BenchSupport::Better::kHigher, kib / best,
                              "its pace: one 10 KiB chunk per 50 ms rest", kib / pacedSeconds);
    if (ok) HttpcPeers::RemoveTree(work);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: the storage gets the product's port in a network
    // of our own.
    const bool privateNet = BenchSupport::EnterPrivateNetwork();
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    double mb = 1.44;
    int passes = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) mb = std::atof(argv[++i]);
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) passes = std::atoi(argv[++i]);
    }
    if (mb <= 0 || passes < 1) {
        std::fprintf(stderr, "usage: direct_upload_bench [--mb N] [--passes P] [--smoke]\n");
        return 2;
    }
    if (smoke) passes = 1;
    const size_t size = static_cast<size_t>(mb * 1e6);
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/direct_upload_bench." +
                             std::to_string(::getpid()) + ".tmp";
    {
        std::vector<char> data(size);
        std::mt19937 rng(7);
        for (char& c : data) c = static_cast<char>(rng());
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(data.data(), 1, size, f) != size) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::fclose(f);
    }
    bool ok = DirectBenchReaders(path, size, passes);
    if (privateNet) {
        const std::string state = HttpcPeers::MakeTempDir("direct-upload-bench");
        std::map<std::string, std::string> storage;
        const pid_t peer =
            DirectBenchPeer("storage_peer.py", {state, "443", state + "/info"}, state + "/peer.log", &storage);
        bool peers = peer > 0;
        if (peers) {
            ok = DirectBenchPuts(storage, state, path, size, passes) && ok;
            // The relay sender rests 50 ms per 10 KiB chunk: one round.
            ok = DirectBenchRelay(storage, path, size, 1) && ok;
            peers = DirectBenchPeerEnd(peer, state + "/peer.log");
        }
        ok = ok && peers;
        if (ok) HttpcPeers::RemoveTree(state);
    } else if (smoke) {
        std::printf("no network namespace of our own: the PUT figures are left out of the smoke run\n");
    } else {
        // A real run without them would read as complete.
        std::fprintf(stderr, "no network namespace of our own: the PUT figures cannot be measured\n");
        ok = false;
    }
    std::remove(path.c_str());
    return ok ? 0 : 1;
}

// The direct uploader, two ways:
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
//    signature, and a refused PUT fails the run.
//
//   direct_upload_bench [--mb N] [--passes P] [--smoke]   (default 1.44 MB, best of 5)
//
// Where no network namespace can be had the PUT figures are left out.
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
#include "cloudstream/directstorage/RawDataRecords.h"
#include "cloudstream/directstorage/upload/ObsOssS3Upload.h"
#include "cloudstream/directstorage/upload/RawDataUpload.h"
#include "cloudstream/directstorage/upload/StorageSign.h"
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

// The uploader's results, handed over from its queue thread.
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

// Starts the storage peer; its pid (or -1) and its info.
pid_t DirectBenchStorage(const std::string& state, std::map<std::string, std::string>* info) {
    const char* source = std::getenv("PELUX_SOURCE");
    if (!source) {
        std::fprintf(stderr, "PELUX_SOURCE is not set: no storage peer\n");
        return -1;
    }
    const std::string infoPath = state + "/info";
    const pid_t pid = BenchSupport::SpawnChild(
        {"/usr/bin/python3", std::string(source) + "/bench/direct_upload/storage_peer.py", state, "443", infoPath},
        state + "/peer.log");
    for (int i = 0; pid > 0 && i < 600; ++i) {
        if (::access(infoPath.c_str(), R_OK) == 0) {
            *info = DirectBenchInfo(HttpcPeers::ReadFile(infoPath));
            return pid;
        }
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "the storage peer did not start, see %s/peer.log\n", state.c_str());
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return -1;
}

bool DirectBenchPuts(const std::string& hostFile, size_t size, int rounds) {
    const std::string state = HttpcPeers::MakeTempDir("direct-upload-bench");
    const std::string board = state + "/board";
    std::map<std::string, std::string> info;
    const pid_t peer = DirectBenchStorage(state, &info);
    if (peer < 0) return false;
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
    ::kill(peer, SIGTERM);
    int status = 0;
    ::waitpid(peer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the storage refused PUTs or failed, see %s/peer.log\n", state.c_str());
        ok = false;
    }
    if (ok) HttpcPeers::RemoveTree(state);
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
        ok = DirectBenchPuts(path, size, passes) && ok;
    } else {
        std::printf("no network namespace of our own: the PUT figures are left out\n");
    }
    std::remove(path.c_str());
    return ok ? 0 : 1;
}

// The RTMP broadcast's pull beside rtmpdump, on the same live stream at the
// same time: nginx's RTMP module fed by ffmpeg with 8 kHz A-law, our
// "RTMP_LIVE" thread playing into a counting sink and
// "rtmpdump -r URL -o /dev/null" reading the stream to its end, as
// processor time per minute of audio and its ratio.
//
//   rtmp_pull_bench [--smoke] [--seconds N]     (default 60 s of audio)
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "private/mainprocess/audio/RtmpAudio.h"
#include "tests/bases/httpc/peers/httpc_peers.h"

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    int seconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atoi(argv[++i]);
    }
    if (smoke) seconds = 3;
    const std::string work = HttpcPeers::MakeTempDir("rtmp-bench");
    const int port = HttpcPeers::FreePort();
    HttpcPeers::WriteFile(work + "/nginx.conf",
                          "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                          "error_log " + work + "/error.log warn;\npid " + work + "/nginx.pid;\n"
                          "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                          "events { worker_connections 64; }\n"
                          "rtmp { server { listen 127.0.0.1:" + std::to_string(port) +
                          "; application live { live on; } } }\n");
    HttpcPeers::Child server;
    if (!server.Start({"/usr/sbin/nginx", "-p", work, "-c", work + "/nginx.conf", "-e", work + "/error.log"},
                      work + "/nginx.out") ||
        !HttpcPeers::WaitForPort("127.0.0.1", port)) {
        std::fprintf(stderr, "nginx did not start; logs in %s\n", work.c_str());
        return 1;
    }
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
    HttpcPeers::Child publisher;
    publisher.Start({"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                     "sine=f=440:d=" + std::to_string(seconds + 1), "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw",
                     "-f", "flv", url},
                    work + "/publisher.log");

    std::atomic<long long> bytes{0};
    RtmpAudioLinks links;
    links.offer = [&](const char*, int size, int) {
        bytes += size;
        return 0;
    };
    links.stopType = [](int, int) {};
    CRtmpStream ours(links);
    ours.Start(url, 80, 600);
    // The reference reads the same stream until the publisher ends it.
    double refCpu = 0;
    long refRss = 0;
    int refStatus = -1;
    std::thread reference([&] {
        refStatus = BenchSupport::RunChildRusage({"rtmpdump", "-q", "-v", "-r", url, "-o", "/dev/null"},
                                                 work + "/rtmpdump.log", &refCpu, &refRss);
    });
    const double start = BenchSupport::Now();
    while (bytes < static_cast<long long>(seconds) * 8000 && BenchSupport::Now() - start < seconds + 30)
        ::usleep(100000);
    const double oursCpu = BenchSupport::NamedThreadsCpuNs("RTMP_LIVE") / 1e9;
    ours.Stop();
    reference.join();
    publisher.Stop();
    server.Stop();
    if (bytes < static_cast<long long>(seconds) * 8000) {
        std::fprintf(stderr, "the pull heard %lld bytes of %d s; logs in %s\n", bytes.load(), seconds, work.c_str());
        return 1;
    }
    const double perMinute = 60.0 / seconds;
    std::printf("RTMP pull of %d s of 8 kHz A-law: RTMP_LIVE %.1f ms cpu/min | rtmpdump %.1f ms cpu/min "
                "(exit %d) | ratio %.2f\n",
                seconds, oursCpu * perMinute * 1e3, refCpu * perMinute * 1e3, refStatus,
                refCpu > 0 ? oursCpu / refCpu : 0.0);
    BenchSupport::PrintFigure("RTMP audio pull, cpu per minute", "ms", BenchSupport::Better::kLower,
                              oursCpu * perMinute * 1e3, "rtmpdump", refCpu * perMinute * 1e3);
    HttpcPeers::RemoveTree(work);
    return 0;
}

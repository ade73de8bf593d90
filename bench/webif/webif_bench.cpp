// A signed server-list request of the camera core beside a plain POST of
// the same body and headers through the HTTP client and beside curl, each
// opening its own TLS connection to loopback nginx, as the product does.
//
//   webif_bench [--smoke]
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "bench/support/child_timing.h"
#include "bench/support/figure.h"
#include "private/mainprocess/http/WebInterface.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "tests/bases/httpc/peers/httpc_peers.h"

namespace {

using namespace HttpcPeers;
using BenchSupport::Now;

int WebBenchLoopback(const char* name, const struct addrinfo* hints, struct addrinfo** result) {
    if (std::strcmp(name, "peer.test") != 0) return EAI_NONAME;
    struct addrinfo h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    h.ai_family = AF_INET;
    return getaddrinfo("127.0.0.1", nullptr, &h, result);
}

template <typename Fn>
BenchSupport::Timing WebBenchBest(int rounds, Fn fn) {
    BenchSupport::Timing best;
    for (int i = 0; i < rounds; ++i) {
        const double t0 = Now();
        if (!fn()) best.ok = false;
        best.seconds = std::min(best.seconds, Now() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true;
    const int rounds = smoke ? 3 : 50;
    sdk_log_set_level(9);

    std::string board = MakeTempDir("webif-bench-board");
    setenv("PELUX_ROOT", board.c_str(), 1);
    Board::ReloadRoot();
    const TestCa& ca = Ca();
    if (!ca.ok) {
        std::fprintf(stderr, "test CA could not be made\n");
        return 1;
    }
    WriteFile(Board::Path("/opt/pelux/ca-bundle-add.crt"), ReadFile(ca.caPem));
    HttpcHostCache cache(WebBenchLoopback);
    Base::TestSeam<HttpcHostCache> cacheSeam(cache);
    Nginx nginx;
    if (!nginx.Start()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    const std::string host = "peer.test:" + std::to_string(nginx.tlsPort());
    const std::string url = "https://" + host + "/camera/service/get";
    const char* key = "QK7T2M9XR4LB";
    const char* secret = "bench-secret";
    const char* token = "0123456789abcdef0123456789abcdef";

    // The body and headers the signed request sends, for the plain POST and curl.
    const std::string body =
        "{\"data\":{\"caseCode\":0,\"deviceId\":\"xxxxS_aabbccddee01\",\"imei\":\"SN1\","
        "\"modelId\":\"M1\",\"productKey\":\"QK7T2M9XR4LB\",\"services\":[\"lookup_server_ip\","
        "\"doorbell_server_ip\",\"openapi_server_ip\",\"cert_url\",\"soul_server_ip\"],"
        "\"version\":\"281479271813224\"}}";
    WebSignature sig;
    SignWebRequest(key, secret, token, "/camera/service/get", body, &sig);

    BenchSupport::Timing ours = WebBenchBest(rounds, [&] {
        char* addresses = nullptr;
        int64_t timestamp = 0;
        // nginx answers no server list: the exchange is what is timed.
        const int ret =
            GetServerAddressListByDns(host.c_str(), key, secret, token, "xxxxS_aabbccddee01", "SN1",
                                      "M1", 0, nullptr, &addresses, &timestamp, nullptr);
        std::free(addresses);
        return ret != kWebErrTransport;
    });
    BenchSupport::Timing plain = WebBenchBest(rounds, [&] {
        std::vector<char> reply(kWebReplyBufferSize, '\0');
        return http_inf_post_json(url.c_str(), body.data(), static_cast<uint32_t>(body.size()),
                                  AddCustomHeaderCB, &sig, reply.data(), reply.size(),
                                  nullptr) == 0;
    });
    const std::string dir = MakeTempDir("webif-bench");
    std::vector<std::string> curl = {"/usr/bin/curl", "-s", "-o", "/dev/null", "--cacert", ca.caPem,
                                     "--resolve", host + ":127.0.0.1", "--data-binary", body};
    for (const std::string& header :
         {std::string("Content-Type: application/json"), "Accept-AccessKey: " + sig.accessKey,
          "Accept-Time: " + sig.time, "Accept-Sign: " + sig.signature, "deviceToken: " + sig.token}) {
        curl.push_back("-H");
        curl.push_back(header);
    }
    curl.push_back(url);
    BenchSupport::Timing ref = BenchSupport::Measure(curl, dir + "/curl.log", rounds, RunProgram);

    std::printf("signed server list %.2f ms | plain POST %.2f ms | curl %.2f ms\n",
                ours.seconds * 1e3, plain.seconds * 1e3, ref.seconds * 1e3);
    BenchSupport::PrintFigure("signed server-list request", "ms", BenchSupport::Better::kLower,
                              ours.seconds * 1e3, "plain http_inf_post_json", plain.seconds * 1e3);
    BenchSupport::PrintFigure("signed server-list request", "ms", BenchSupport::Better::kLower,
                              ours.seconds * 1e3, "curl", ref.seconds * 1e3);
    nginx.Stop();
    RemoveTree(dir);
    RemoveTree(board);
    return ours.ok && plain.ok && ref.ok ? 0 : 1;
}

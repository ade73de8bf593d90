// The core's CA file is the HTTP client's default: an HTTPS request that
// names no CA file of its own verifies against it (openssl s_server with
// certificates of a test CA made for this run).
#include <gtest/gtest.h>

#include <netdb.h>

#include <cstring>
#include <string>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "src/base/src/TestSeam.h"
#include "tests/bases/httpc/peers/httpc_peers.h"
#include "tests/support/test_board.h"

namespace {

using namespace HttpcPeers;

int CaTestResolver(const char* name, const struct addrinfo* hints, struct addrinfo** result) {
    if (std::string(name) != "peer.test") return EAI_NONAME;
    struct addrinfo h = *hints;
    h.ai_flags |= AI_NUMERICHOST;
    h.ai_family = AF_INET;
    return getaddrinfo("127.0.0.1", nullptr, &h, result);
}

// GET / without a CA file of its own: the open result.
int GetWithDefaultCa(int port) {
    const std::string url = "https://peer.test:" + std::to_string(port) + "/";
    HttpcSession* session = nullptr;
    int ret = http_open_session(&session, url.c_str(), nullptr, 0, nullptr);
    if (ret != 0) return ret;
    HttpcRequest req;
    std::memset(&req, 0, sizeof req);
    req.method = HTTPC_GET;
    req.version = HTTPC_VERSION_1_1;
    req.resource = url.c_str();
    HttpcResponseHeader header;
    if (http_prepare_req(session, &req, 0) != 0 || http_send_request(session, &req) != 0 ||
        http_get_response_hdr(session, &header) != 0) {
        ret = -100;
    } else {
        ret = header.status_code == 200 ? 0 : -101;
    }
    http_close_session(&session);
    return ret;
}

TEST(DeviceInfoCaFile, RequestsWithoutACaFileVerifyAgainstTheCoreBundle) {
    CDeviceInfo deviceInfo;
    ASSERT_TRUE(Ca().ok) << "test CA could not be made";
    HttpcHostCache cache(CaTestResolver);
    Base::TestSeam<HttpcHostCache> seam(cache);
    OpensslServer server;
    ASSERT_TRUE(server.Start({}, Ca().rsaCert, Ca().rsaKey));

    // Another root, made here: same names, not the server's issuer.
    const std::string dir = MakeTempDir("other-root");
    ASSERT_EQ(0, RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=Other Root", "-days", "2",
                             "-keyout", dir + "/other.key", "-out", dir + "/other.pem"},
                            dir + "/openssl.log"));
    TestSupport::WriteBoardFile("/etc/conf/other-root.pem", ReadFile(dir + "/other.pem"));
    TestSupport::WriteBoardFile("/etc/conf/core-ca.pem", ReadFile(Ca().caPem));
    RemoveTree(dir);

    // The product's bundle does not know the test CA.
    EXPECT_EQ(HTTPC_ERR_TLS, GetWithDefaultCa(server.port()));
    ASSERT_EQ(0, info_set_ca_file_path("/etc/conf/core-ca.pem"));
    EXPECT_EQ(0, GetWithDefaultCa(server.port()));
    ASSERT_EQ(0, info_set_ca_file_path("/etc/conf/other-root.pem"));
    EXPECT_EQ(HTTPC_ERR_TLS, GetWithDefaultCa(server.port()));
    // A refused path leaves the bundle as it was.
    EXPECT_EQ(kCoreErrEmptyPath, info_set_ca_file_path(""));
    char current[256];
    EXPECT_STREQ("/etc/conf/other-root.pem", httpc_get_default_ca_file(current, sizeof current));
    httpc_set_default_ca_file(nullptr);
}

}  // namespace

#include "tests/bases/httpc/peers/httpc_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace HttpcPeers {
namespace {

bool PeersPoll(int timeoutMs, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool PeersBindable(int family, int port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return family == AF_INET6;  // no IPv6 at all: nothing to clash with
    bool ok;
    if (family == AF_INET) {
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    } else {
        int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
        struct sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 || errno == EADDRNOTAVAIL;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string MakeTempDir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelux-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return "";
    return buf.data();
}

void RemoveTree(const std::string& path) {
    if (path.empty() || std::getenv("PELUX_KEEP_BOARD")) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(gen() & 0xff);
    return out;
}

int FreePort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port = ntohs(a.sin_port);
        }
        ::close(fd);
        if (port > 0 && PeersBindable(AF_INET6, port)) return port;
    }
    return 0;
}

bool WaitForPort(const std::string& host, int port, int timeoutMs) {
    return PeersPoll(timeoutMs, [&] {
        bool v6 = host.find(':') != std::string::npos;
        int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool ok;
        if (v6) {
            struct sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
            ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        } else {
            struct sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, host.c_str(), &a.sin_addr);
            ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        }
        ::close(fd);
        return ok;
    });
}

// --- Child -------------------------------------------------------------------

Child::~Child() { Stop(); }

bool Child::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    log_ = logPath;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

bool Child::Running() {
    if (pid_ <= 0) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void Child::Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    bool gone = PeersPoll(3000, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!gone) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

bool Child::WaitFor(const std::string& text, int timeoutMs) {
    bool found = false;
    PeersPoll(timeoutMs, [&] {
        found = Log().find(text) != std::string::npos;
        return found || !Running();
    });
    return found || Log().find(text) != std::string::npos;
}

int Child::Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t pid = pid_;
    pid_ = -1;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Child::Log() const { return ReadFile(log_); }

int RunProgram(const std::vector<std::string>& argv, const std::string& logPath) {
    Child c;
    if (!c.Start(argv, logPath)) return -1;
    return c.Wait();
}

// --- Test CA -------------------------------------------------------------------

namespace {

bool PeersOpenssl(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, dir + "/openssl.log") == 0;
}

bool PeersIssue(const std::string& dir, const std::string& name, bool ec, const std::string& cn,
                const std::string& san, int days) {
    std::string key = dir + "/" + name + ".key";
    std::string csr = dir + "/" + name + ".csr";
    std::string ext = dir + "/" + name + ".ext";
    WriteFile(ext, "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
    bool ok = ec ? PeersOpenssl(dir, {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                      "ec_paramgen_curve:P-256", "-out", key})
                 : PeersOpenssl(dir, {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                      "rsa_keygen_bits:2048", "-out", key});
    return ok && PeersOpenssl(dir, {"req", "-new", "-key", key, "-subj", "/CN=" + cn, "-out", csr}) &&
           PeersOpenssl(dir, {"x509", "-req", "-in", csr, "-CA", dir + "/ca.pem", "-CAkey",
                              dir + "/ca.key", "-set_serial", std::to_string(std::rand() + 2),
                              "-days", std::to_string(days), "-sha256", "-extfile", ext, "-out",
                              dir + "/" + name + ".pem"});
}

TestCa MakeCa() {
    TestCa ca;
    ca.dir = MakeTempDir("httpc-ca");
    const std::string& d = ca.dir;
    const std::string names = "DNS:peer.test,DNS:localhost,IP:127.0.0.1,IP:::1";
    ca.ok = PeersOpenssl(d, {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-out", d + "/ca.key"}) &&
            PeersOpenssl(d, {"req", "-x509", "-new", "-key", d + "/ca.key", "-subj",
                             "/CN=pelux test CA", "-days", "30", "-sha256", "-out", d + "/ca.pem"}) &&
            PeersIssue(d, "rsa", false, "peer.test", names, 30) &&
            PeersIssue(d, "ec", true, "peer.test", names, 30) &&
            // notAfter before notBefore: expired from the start.
            PeersIssue(d, "expired", true, "peer.test", names, -1) &&
            PeersIssue(d, "other", true, "other.test", "DNS:other.test", 30);
    ca.caPem = d + "/ca.pem";
    ca.rsaCert = d + "/rsa.pem";
    ca.rsaKey = d + "/rsa.key";
    ca.ecCert = d + "/ec.pem";
    ca.ecKey = d + "/ec.key";
    ca.expiredCert = d + "/expired.pem";
    ca.expiredKey = d + "/expired.key";
    ca.otherCert = d + "/other.pem";
    ca.otherKey = d + "/other.key";
    return ca;
}

}  // namespace

const TestCa& Ca() {
    static TestCa* ca = [] {
        auto* made = new TestCa(MakeCa());
        std::atexit([] { RemoveTree(Ca().dir); });
        return made;
    }();
    return *ca;
}

// --- nginx -------------------------------------------------------------------

Nginx::~Nginx() { Stop(); }

void Nginx::Stop() {
    child_.Stop();
    RemoveTree(dir_);
    dir_.clear();
}

bool Nginx::Start() {
    const TestCa& ca = Ca();
    if (!ca.ok) return false;
    dir_ = MakeTempDir("httpc-nginx");
    port_ = FreePort();
    tlsPort_ = FreePort();
    while (tlsPort_ == port_) tlsPort_ = FreePort();
    h2Port_ = FreePort();
    while (h2Port_ == port_ || h2Port_ == tlsPort_) h2Port_ = FreePort();
    fs::create_directories(dir_ + "/www/files");
    fs::create_directories(dir_ + "/www/dav");
    fs::create_directories(dir_ + "/tmp");
    std::string p = std::to_string(port_);
    std::string t = std::to_string(tlsPort_);
    std::string h2 = std::to_string(h2Port_);
    std::string conf =
        "daemon off;\nmaster_process off;\nworker_processes 1;\n"
        "error_log " + dir_ + "/error.log warn;\npid " + dir_ + "/nginx.pid;\n"
        "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log off;\n"
        "  client_body_temp_path " + dir_ + "/tmp/body;\n"
        "  proxy_temp_path " + dir_ + "/tmp/proxy;\n"
        "  fastcgi_temp_path " + dir_ + "/tmp/fastcgi;\n"
        "  uwsgi_temp_path " + dir_ + "/tmp/uwsgi;\n"
        "  scgi_temp_path " + dir_ + "/tmp/scgi;\n"
        "  default_type application/octet-stream;\n"
        "  keepalive_timeout 30;\n  keepalive_requests 1000;\n"
        "  client_max_body_size 0;\n  client_body_buffer_size 16m;\n"
        "  sendfile on;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + p + ";\n    listen [::1]:" + p + ";\n"
        "    listen 127.0.0.1:" + t + " ssl;\n    listen [::1]:" + t + " ssl;\n"
        "    listen 127.0.0.1:" + h2 + " ssl http2;\n"
        "    server_name peer.test localhost;\n"
        "    ssl_certificate " + ca.rsaCert + ";\n    ssl_certificate_key " + ca.rsaKey + ";\n"
        "    ssl_protocols TLSv1.2;\n    ssl_ecdh_curve prime256v1;\n"
        "    root " + dir_ + "/www;\n"
        "    location /echo { echo_read_request_body; echo -n $echo_client_request_headers;"
        " echo -n $request_body; }\n"
        "    location = /proto { return 200 \"$server_protocol\"; }\n"
        "    location /dav/ { dav_methods PUT; create_full_put_path on; }\n"
        // The echo again, with a Content-Length: the proxy reads the body,
        // its 404 leads to a plain return of the request's text.
        "    location /echo-sized { proxy_pass http://127.0.0.1:" + p + "/files/.absent;"
        " proxy_intercept_errors on; error_page 404 = @echo_sized; }\n"
        "    location @echo_sized { return 200 \"$echo_client_request_headers$request_body\"; }\n"
        "    location /auth/ { auth_basic \"pelux\"; auth_basic_user_file " + htpasswdPath() + ";"
        " access_log " + authLogPath() + "; }\n"
        "  }\n"
        "}\n";
    WriteFile(dir_ + "/nginx.conf", conf);
    if (!child_.Start({"/usr/sbin/nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e",
                       dir_ + "/error.log"},
                      dir_ + "/nginx.out")) {
        return false;
    }
    return WaitForPort("127.0.0.1", port_) && WaitForPort("127.0.0.1", tlsPort_) &&
           WaitForPort("127.0.0.1", h2Port_);
}

std::string Nginx::Url(const std::string& path, bool tls, const std::string& host) const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return std::string(tls ? "https://" : "http://") + h + ":" +
           std::to_string(tls ? tlsPort_ : port_) + path;
}

// --- openssl s_server ----------------------------------------------------------

OpensslServer::~OpensslServer() { Stop(); }

void OpensslServer::Stop() {
    child_.Stop();
    RemoveTree(dir_);
    dir_.clear();
}

bool OpensslServer::Start(const std::vector<std::string>& options, const std::string& cert,
                          const std::string& key, int port) {
    dir_ = MakeTempDir("httpc-ossl");
    port_ = port > 0 ? port : FreePort();
    std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key",
                                     key, "-www", "-quiet"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!child_.Start(argv, dir_ + "/s_server.log")) return false;
    return WaitForPort("127.0.0.1", port_);
}

// --- python peers --------------------------------------------------------------

std::string PeerScriptPath() { return std::string(HTTPC_PEERS_DIR) + "/httpc_peer.py"; }

PyPeer::~PyPeer() { Stop(); }

void PyPeer::Stop() {
    child_.Stop();
    RemoveTree(dir_);
    dir_.clear();
}

bool PyPeer::Launch(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", PeerScriptPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child_.Start(argv, dir_ + "/peer.log")) return false;
    if (!child_.WaitFor("PORT ")) return false;
    std::string log = child_.Log();
    port_ = std::atoi(log.c_str() + log.find("PORT ") + 5);
    return port_ > 0;
}

bool PyPeer::StartScript(const std::string& scriptJson, bool ipv6) {
    dir_ = MakeTempDir("httpc-py");
    WriteFile(dir_ + "/script.json", scriptJson);
    std::vector<std::string> args = {"script", dir_ + "/script.json", dir_ + "/capture"};
    if (ipv6) args.push_back("--ipv6");
    return Launch(args);
}

bool PyPeer::StartTlsScript(const std::string& scriptJson, const std::string& cert,
                            const std::string& key) {
    dir_ = MakeTempDir("httpc-py");
    WriteFile(dir_ + "/script.json", scriptJson);
    return Launch({"script", dir_ + "/script.json", dir_ + "/capture", "--tls", cert, key});
}

bool PyPeer::StartHello(bool ipv6) {
    dir_ = MakeTempDir("httpc-py");
    std::vector<std::string> args = {"hello", dir_ + "/capture"};
    if (ipv6) args.push_back("--ipv6");
    return Launch(args);
}

std::vector<std::string> PyPeer::Requests() const {
    std::vector<std::string> out;
    std::istringstream in(Capture());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(Unbase64(line));
    }
    return out;
}

std::string PyPeer::Capture() const { return ReadFile(dir_ + "/capture"); }

bool PyPeer::WaitCapture(int timeoutMs) const {
    return PeersPoll(timeoutMs, [&] { return !Capture().empty(); });
}

std::string StepRecv() { return "{\"recv\": 1}"; }
std::string StepSend(const std::string& bytes) { return "{\"send\": \"" + Base64(bytes) + "\"}"; }
std::string StepClose() { return "{\"close\": 1}"; }
std::string StepHang() { return "{\"hang\": 1}"; }
std::string StepPause(int ms) { return "{\"pause\": " + std::to_string(ms) + "}"; }

std::string Connection(const std::vector<std::string>& steps) {
    std::string out = "[";
    for (size_t i = 0; i < steps.size(); ++i) out += (i ? ", " : "") + steps[i];
    return out + "]";
}

std::string Script(const std::vector<std::string>& connections) { return Connection(connections); }

std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Unbase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace HttpcPeers

// Real network peers for the HTTP client tests and benchmarks, each a
// child process of the test on loopback: nginx with its own prefix, openssl
// s_server, python3 scripted servers, and a test CA made with openssl.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace HttpcPeers {

// A new directory below TMPDIR (or /tmp), removed by the caller.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// n pseudo-random bytes from a fixed seed.
std::string RandomBytes(size_t n, unsigned seed);

// A port free on both 127.0.0.1 and ::1 right now.
int FreePort();
// True once a TCP connect to host:port succeeds (host "127.0.0.1" or "::1").
bool WaitForPort(const std::string& host, int port, int timeoutMs = 120000);

// Runs a program with output in a log file; ends it (by its own pid) when
// destroyed. The child also dies with the test process.
class Child {
public:
    Child() = default;
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::string& logPath);
    void Stop();
    // Waits for the program to end; its exit status, -1 when killed.
    int Wait();
    bool Running();
    // Waits for text to appear in the log; false on time-out or exit.
    bool WaitFor(const std::string& text, int timeoutMs = 120000);
    std::string Log() const;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// Runs a program to its end; returns its exit status (-1 when it could not
// run). Output goes to logPath.
int RunProgram(const std::vector<std::string>& argv, const std::string& logPath);

// A CA and server certificates for the test names ("peer.test",
// "localhost", 127.0.0.1, ::1), made once per test program.
struct TestCa {
    std::string dir;
    std::string caPem;
    std::string rsaCert, rsaKey;        // RSA 2048, valid
    std::string ecCert, ecKey;          // ECDSA P-256, valid
    std::string expiredCert, expiredKey;
    std::string otherCert, otherKey;    // valid, for "other.test" only
    bool ok = false;
};
const TestCa& Ca();

// nginx on 127.0.0.1 and [::1]: plain on port(), TLS 1.2 (RSA) on tlsPort(),
// the same TLS with HTTP/2 offered (ALPN) on h2Port(); /proto answers with
// the protocol of the request.
// Files under /files/ come from wwwDir(); /echo answers with the request's
// header text and body (chunked), /echo-sized the same with a
// Content-Length; /dav/ takes PUT; /auth/ serves wwwDir()/auth/ to the
// users of htpasswdPath() (Basic), one line each in authLogPath().
class Nginx {
public:
    ~Nginx();
    bool Start();
    void Stop();
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    int h2Port() const { return h2Port_; }
    std::string wwwDir() const { return dir_ + "/www"; }
    std::string davDir() const { return dir_ + "/www/dav"; }
    std::string htpasswdPath() const { return dir_ + "/htpasswd"; }
    std::string authLogPath() const { return dir_ + "/auth.log"; }
    std::string Url(const std::string& path, bool tls = false, const std::string& host = "127.0.0.1") const;

private:
    std::string dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    int h2Port_ = 0;
    Child child_;
};

// openssl s_server on 127.0.0.1 answering HTTP ("-www") with the given
// extra options.
class OpensslServer {
public:
    ~OpensslServer();
    // port 0: a free one.
    bool Start(const std::vector<std::string>& options, const std::string& cert,
               const std::string& key, int port = 0);
    void Stop();
    int port() const { return port_; }

private:
    std::string dir_;
    int port_ = 0;
    Child child_;
};

// httpc_peer.py: "script" (scripted HTTP connections), "hello" (ClientHello
// capture).
class PyPeer {
public:
    ~PyPeer();
    // Script: JSON list of connections (see httpc_peer.py).
    bool StartScript(const std::string& scriptJson, bool ipv6 = false);
    // The same over TLS with this certificate (of the test CA).
    bool StartTlsScript(const std::string& scriptJson, const std::string& cert,
                        const std::string& key);
    bool StartHello(bool ipv6 = false);
    void Stop();
    int port() const { return port_; }
    // Requests received, in order (scripted server).
    std::vector<std::string> Requests() const;
    // The capture file (hello: JSON).
    std::string Capture() const;
    bool WaitCapture(int timeoutMs = 120000) const;

private:
    bool Launch(const std::vector<std::string>& args);
    std::string dir_;
    int port_ = 0;
    Child child_;
};

// Script steps.
std::string StepRecv();
std::string StepSend(const std::string& bytes);
std::string StepClose();
std::string StepHang();
// Waits, so that the bytes before and after arrive apart.
std::string StepPause(int ms);
// One connection of steps, and a script of connections.
std::string Connection(const std::vector<std::string>& steps);
std::string Script(const std::vector<std::string>& connections);

std::string Base64(const std::string& bytes);
std::string Unbase64(const std::string& text);

std::string PeerScriptPath();

}  // namespace HttpcPeers

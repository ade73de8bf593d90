// Small IPv4 TCP helpers of the setup services. Failures are written to
// standard output, as the setup tools read them there.
#pragma once

// Blocking connect to a dotted IPv4 address: 0 and the socket, or -1 after
// "socket error" / "connect error" (the socket is closed).
int TcpConnect(const char* ip, int port, int* sock);
void TcpClose(int sock);

// Connects with the socket non-blocking, waiting up to timeoutMs for the
// connection (negative: no limit); the socket is blocking again on
// success. 0 and the socket, or -1 after one message ("socket error",
// "connect error(%d)", "error when polling(%d).", "timeout.",
// "error getsockopt(%d).", "error connect(%d).").
int TcpConnectTimeout(const char* ip, int port, int* sock, int timeoutMs);

// A socket listening on every local IPv4 address at the port (backlog 5,
// address reuse, send buffer size 0 asked for); -1 after "socket error",
// "bind error" or "listen error".
int TcpListen(int port);

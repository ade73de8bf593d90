"""The web interface frame: HTTPS servers, one per name, in front of one
table of handlers.

A handler serves one path (or, for the object store, every path of some
hosts): it gets a WebRequest and returns a WebReply. Before any handler a
scripted reply for the path (and host) is used when one is waiting: a code,
a body, raw bytes, a delay or a dropped connection. Unknown paths answer
{"code":404}. Every request goes into the request log with its headers in
arrival order and its raw body; the copy on disk keeps only what is not
secret.
"""
import base64
import http.server
import json
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse

MAX_BODY = 64 << 20
LOG_ENTRIES = 2000              # requests kept for the control interface
LOG_BODY = 1 << 20              # body bytes kept per logged request
# Headers whose values may be written to the disk log.
PLAIN_HEADERS = {"host", "content-type", "content-length", "transfer-encoding", "connection",
                 "accept", "accept-time", "request-version", "user-agent", "date", "expect",
                 "x-amz-date", "x-amz-content-sha256", "x-bce-date"}


class WebRequest:
    def __init__(self, method, target, headers, body, server_name, local):
        parts = urllib.parse.urlsplit(target)
        self.method = method
        self.target = target
        self.path = parts.path or "/"
        self.query = parts.query
        self.headers = headers                   # [(name, value)] in arrival order
        self.body = body
        self.local = local                       # (address, port) it came in on
        host = self.header("Host") or server_name
        host = host.rsplit(":", 1)[0] if host.count(":") == 1 else host
        self.host = host.lower()
        self.name = server_name                  # the name whose server took it

    def header(self, name, default=None):
        lower = name.lower()
        for key, value in self.headers:
            if key.lower() == lower:
                return value
        return default

    def json(self):
        """The body as JSON; None when it is not JSON."""
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None


class WebReply:
    def __init__(self, status=200, body=b"", headers=None, delay=0.0, drop=False,
                 content_type=None, short=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body, separators=(",", ":")).encode()
            content_type = content_type or "application/json"
        elif isinstance(body, str):
            body = body.encode()
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        if content_type and not any(k.lower() == "content-type" for k, _ in self.headers):
            self.headers.append(("Content-Type", content_type))
        self.delay = delay
        self.drop = drop
        # Bytes of the body sent before the connection closes; the header
        # still announces the whole length.
        self.short = short


def not_found():
    return WebReply(404, {"code": 404})


class Script:
    """A scripted reply waiting for a path (and, when given, a host)."""

    def __init__(self, path, host, reply, times, method=None):
        self.path = path
        self.host = host
        self.method = method
        self.reply = reply
        self.times = times                       # 0: until cleared

    def matches(self, request) -> bool:
        return (self.path == request.path and (not self.host or self.host == request.host)
                and (not self.method or self.method == request.method))


def script_from_fields(fields: dict) -> Script:
    """A script from control fields: path, host, status, body (JSON),
    raw / raw_b64 (bytes as they go), headers, delay (s), drop, short (bytes
    of the body sent before closing; without a body of its own the path's
    answer is cut), method (only requests of it), times."""
    path = fields.get("path")
    if not isinstance(path, str) or not path.startswith("/"):
        raise ValueError("a script needs a path starting with /")
    if "raw_b64" in fields:
        body = base64.b64decode(fields["raw_b64"])
    elif "raw" in fields:
        body = str(fields["raw"]).encode()
    else:
        body = fields.get("body", b"")
    headers = fields.get("headers") or []
    if isinstance(headers, dict):
        headers = list(headers.items())
    short = fields.get("short")
    if short is not None and (isinstance(short, bool) or not isinstance(short, int) or short < 0):
        raise ValueError("short is a count of bytes")
    reply = WebReply(int(fields.get("status", 200)), body, headers, float(fields.get("delay", 0)),
                     bool(fields.get("drop", False)), short=short)
    return Script(path, fields.get("host"), reply, int(fields.get("times", 1)), fields.get("method"))


class WebFrame:
    def __init__(self, log_file=None):
        self._paths = {}
        self._prefixes = []
        self._host_routes = []
        self._scripts = []
        self._log = []
        self._lock = threading.Lock()
        self._log_file = log_file
        self._seq = 0

    # --- handlers and scripts --------------------------------------------

    def add_handler(self, path, handler):
        """handler(request) -> WebReply for one path."""
        if path in self._paths:
            raise ValueError(f"two handlers for {path}")
        self._paths[path] = handler

    def add_prefix_handler(self, prefix, handler):
        """handler(request) for the paths below prefix that no path handler takes."""
        self._prefixes.append((prefix, handler))

    def add_host_route(self, accepts, handler):
        """handler(request) for every path of the hosts accepts(host) takes."""
        self._host_routes.append((accepts, handler))

    def add_script(self, script: Script):
        with self._lock:
            self._scripts.append(script)

    def clear_scripts(self):
        with self._lock:
            self._scripts.clear()

    def _take_script(self, request):
        with self._lock:
            for script in self._scripts:
                if script.matches(request):
                    if script.times > 0:
                        script.times -= 1
                        if script.times == 0:
                            self._scripts.remove(script)
                    return script.reply
        return None

    # --- requests ------------------------------------------------------------

    def handle(self, request) -> WebReply:
        self._record(request)
        scripted = self._take_script(request)
        if scripted and not (scripted.short is not None and not scripted.body):
            return scripted
        reply = self._route(request)
        if scripted:
            # A cut of what the path answers: its header, part of its body.
            reply.short, reply.delay, reply.drop = scripted.short, scripted.delay, scripted.drop
        return reply

    def _route(self, request) -> WebReply:
        for accepts, handler in self._host_routes:
            if accepts(request.host):
                return handler(request)
        handler = self._paths.get(request.path)
        if not handler:
            handler = next((h for prefix, h in self._prefixes if request.path.startswith(prefix)), None)
        return handler(request) if handler else not_found()

    def _record(self, request):
        with self._lock:
            self._seq += 1
            entry = {"seq": self._seq, "time": time.time(), "name": request.name, "host": request.host,
                     "method": request.method, "path": request.path, "query": request.query,
                     "headers": request.headers, "body": request.body[:LOG_BODY],
                     "body_bytes": len(request.body)}
            self._log.append(entry)
            if len(self._log) > LOG_ENTRIES:
                del self._log[:len(self._log) - LOG_ENTRIES]
            if self._log_file:
                disk = {k: entry[k] for k in ("seq", "time", "name", "host", "method", "path")}
                disk["headers"] = [[k, v if k.lower() in PLAIN_HEADERS else "(withheld)"]
                                   for k, v in request.headers]
                disk["body_bytes"] = len(request.body)
                self._log_file.write(json.dumps(disk) + "\n")

    def log(self, path=None, since=0) -> list:
        """Requests for the control interface (bodies in base64, and as text
        when they are UTF-8)."""
        with self._lock:
            entries = [e for e in self._log if e["seq"] > since and (path is None or e["path"] == path)]
        out = []
        for e in entries:
            item = dict(e)
            body = e["body"]
            item["body"] = base64.b64encode(body).decode()
            try:
                item["text"] = body.decode("utf-8")
            except UnicodeDecodeError:
                pass
            out.append(item)
        return out

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def close(self):
        with self._lock:
            if self._log_file:
                self._log_file.close()
                self._log_file = None


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "pelux-sim-cloud"
    sys_version = ""
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                line = self.rfile.readline(1024)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                if len(body) + size > MAX_BODY:
                    raise ValueError("body too large")
                body += self.rfile.read(size)
                self.rfile.readline(8)
        if length is None:
            return b""
        n = int(length)
        if n < 0 or n > MAX_BODY:
            raise ValueError("bad Content-Length")
        body = self.rfile.read(n)
        if len(body) < n:
            raise ValueError("body cut short")
        return body

    def _serve(self):
        try:
            body = self._read_body()
        except ValueError as e:
            self._reply(WebReply(400, {"code": 400, "msg": str(e)}), close=True)
            return
        request = WebRequest(self.command, self.path, list(self.headers.items()), body,
                             self.server.name, self.connection.getsockname()[:2])
        try:
            reply = self.server.frame.handle(request)
        except Exception as e:       # a handler's fault is the peer's 500, not our exit
            self.server.report(f"handler for {request.path} failed: {e!r}")
            reply = WebReply(500, {"code": 500})
        if reply.delay:
            time.sleep(reply.delay)
        if reply.drop:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self._reply(reply, head=self.command == "HEAD")

    def _reply(self, reply, close=False, head=False):
        self.send_response(reply.status)
        for key, value in reply.headers:
            self.send_header(key, value)
        if not any(k.lower() == "content-length" for k, _ in reply.headers):
            self.send_header("Content-Length", str(len(reply.body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        # The header block and the body leave in separate writes, as many web
        # servers and every proxy may send them: a client has to read the
        # body through to its end, not take what came with the header.
        if reply.short is not None:
            self.close_connection = True
        self.end_headers()
        body = reply.body if reply.short is None else reply.body[:reply.short]
        if not head and body:
            self.wfile.write(body)
            self.wfile.flush()

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = _serve


class HttpsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """One name's HTTPS server; the TLS handshake runs on the connection's
    own thread, so a silent client holds up no one."""
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, name, cert, key, frame, report):
        self.name = name
        self.frame = frame
        self.report = report
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.minimum_version = ssl.TLSVersion.TLSv1_2
        self.context.load_cert_chain(str(cert), str(key))
        super().__init__(address, _Handler)

    def server_bind(self):
        # HTTPServer's own would look the address up in DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.report(f"{self.name}: TLS handshake with {client_address[0]} failed: {e}")
            return
        try:
            super().finish_request(tls, client_address)
        except (ssl.SSLError, OSError):
            pass
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass

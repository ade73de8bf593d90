#!/usr/bin/python3
"""Scripted network peers for the HTTP client tests (python3 stdlib only).

  httpc_peer.py script SCRIPT.json CAPTURE [--ipv6] [--tls CERT KEY]
      HTTP (or, with --tls, HTTPS) server that answers each accepted connection with the next entry
      of the script (a list of connections, each a list of steps):
        {"recv": 1}          read one whole request (head and body); it is
                             appended to CAPTURE as one base64 line
        {"send": "<b64>"}    send these bytes (with TLS: in one record)
        {"pause": ms}        wait, so that the next bytes come apart
        {"close": 1}         close the connection now
        {"hang": 1}          send nothing more; wait until the client closes
      Connections past the end of the script are closed at once.
  httpc_peer.py hello CAPTURE [--ipv6]
      Reads one TLS ClientHello, writes its cipher suites, groups and server
      name to CAPTURE as JSON and closes.
  httpc_peer.py dns ZONE.json
      DNS responder on 127.0.0.1:53 (UDP). The zone file is read for every
      query: {"name": {"A": [...], "AAAA": [...], "rcode": n}}.

Every server prints "PORT <n>" on standard output once it listens.
"""
import base64
import json
import socket
import ssl
import struct
import sys
import threading
import time


def listen(ipv6):
    if ipv6:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind(("::1", 0))
    else:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
    s.listen(16)
    print("PORT %d" % s.getsockname()[1], flush=True)
    return s


class Reader:
    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def fill(self):
        data = self.conn.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def until(self, marker):
        while marker not in self.buf:
            self.fill()
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def exactly(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def request(self):
        head = self.until(b"\r\n\r\n")
        body = b""
        fields = {}
        for line in head.split(b"\r\n")[1:]:
            if b":" in line:
                k, v = line.split(b":", 1)
                fields[k.strip().lower()] = v.strip()
        if fields.get(b"transfer-encoding", b"").lower() == b"chunked":
            while True:
                size_line = self.until(b"\r\n")
                body += size_line
                size = int(size_line.split(b";")[0].strip(), 16)
                body += self.exactly(size + 2)
                if size == 0:
                    break
        elif b"content-length" in fields:
            body = self.exactly(int(fields[b"content-length"]))
        return head + body


def serve_script(script_path, capture_path, ipv6, tls=None):
    with open(script_path) as f:
        script = json.load(f)
    lock = threading.Lock()
    srv = listen(ipv6)
    index = 0

    context = None
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])

    def run(conn, steps):
        try:
            if context:
                conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            conn.close()
            return
        reader = Reader(conn)
        try:
            for step in steps:
                if "recv" in step:
                    req = reader.request()
                    with lock, open(capture_path, "ab") as cap:
                        cap.write(base64.b64encode(req) + b"\n")
                elif "send" in step:
                    conn.sendall(base64.b64decode(step["send"]))
                elif "pause" in step:
                    time.sleep(step["pause"] / 1000.0)
                elif "close" in step:
                    break
                elif "hang" in step:
                    while conn.recv(65536):
                        pass
                    break
        except (EOFError, OSError):
            pass
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    while True:
        conn, _ = srv.accept()
        steps = script[index] if index < len(script) else []
        index += 1
        threading.Thread(target=run, args=(conn, steps), daemon=True).start()


def parse_client_hello(data):
    # record header (5), handshake header (4), version (2), random (32)
    p = 5 + 4 + 2 + 32
    sid_len = data[p]
    p += 1 + sid_len
    (cs_len,) = struct.unpack("!H", data[p:p + 2])
    p += 2
    suites = [struct.unpack("!H", data[p + i:p + i + 2])[0] for i in range(0, cs_len, 2)]
    p += cs_len
    comp_len = data[p]
    p += 1 + comp_len
    (ext_total,) = struct.unpack("!H", data[p:p + 2])
    p += 2
    end = p + ext_total
    groups, sni, ext_types = [], None, []
    while p + 4 <= end:
        etype, elen = struct.unpack("!HH", data[p:p + 4])
        body = data[p + 4:p + 4 + elen]
        ext_types.append(etype)
        if etype == 10:
            (glen,) = struct.unpack("!H", body[:2])
            groups = [struct.unpack("!H", body[2 + i:4 + i])[0] for i in range(0, glen, 2)]
        elif etype == 0:
            # list length (2), type (1), name length (2), name
            (nlen,) = struct.unpack("!H", body[3:5])
            sni = body[5:5 + nlen].decode()
        p += 4 + elen
    return {"version": data[9:11].hex(), "suites": suites, "groups": groups, "sni": sni,
            "extensions": ext_types}


def serve_hello(capture_path, ipv6):
    srv = listen(ipv6)
    conn, _ = srv.accept()
    data = b""
    while len(data) < 5:
        chunk = conn.recv(65536)
        if not chunk:
            return
        data += chunk
    (rec_len,) = struct.unpack("!H", data[3:5])
    while len(data) < 5 + rec_len:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    with open(capture_path, "w") as f:
        json.dump(parse_client_hello(data), f)
    conn.close()


def dns_name(data, p):
    labels = []
    while data[p]:
        n = data[p]
        labels.append(data[p + 1:p + 1 + n].decode())
        p += 1 + n
    return ".".join(labels), p + 1


def serve_dns(zone_path):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 53))
    print("PORT 53", flush=True)
    while True:
        data, peer = s.recvfrom(4096)
        try:
            (qid,) = struct.unpack("!H", data[:2])
            name, p = dns_name(data, 12)
            qtype, qclass = struct.unpack("!HH", data[p:p + 4])
            question = data[12:p + 4]
            with open(zone_path) as f:
                zone = json.load(f)
            entry = zone.get(name.rstrip(".").lower())
            rcode, answers = 3, []
            if entry is not None:
                rcode = entry.get("rcode", 0)
                if qtype == 1:
                    answers = [socket.inet_pton(socket.AF_INET, a) for a in entry.get("A", [])]
                elif qtype == 28:
                    answers = [socket.inet_pton(socket.AF_INET6, a) for a in entry.get("AAAA", [])]
            if rcode:
                answers = []
            flags = 0x8180 | rcode
            out = struct.pack("!HHHHHH", qid, flags, 1, len(answers), 0, 0) + question
            for rdata in answers:
                out += struct.pack("!HHHIH", 0xC00C, qtype, qclass, 1, len(rdata)) + rdata
            s.sendto(out, peer)
        except (IndexError, struct.error, ValueError, OSError):
            continue


def main():
    mode = sys.argv[1]
    ipv6 = "--ipv6" in sys.argv
    if mode == "script":
        tls = None
        if "--tls" in sys.argv:
            i = sys.argv.index("--tls")
            tls = (sys.argv[i + 1], sys.argv[i + 2])
        serve_script(sys.argv[2], sys.argv[3], ipv6, tls)
    elif mode == "hello":
        serve_hello(sys.argv[2], ipv6)
    elif mode == "dns":
        serve_dns(sys.argv[2])


if __name__ == "__main__":
    main()

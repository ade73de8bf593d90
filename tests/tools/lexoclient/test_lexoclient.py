"""lexoclient against loopback peers: a scripted python server and socat."""
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import HANG_LIMIT, BoardClock

USAGE = ("usage: lexoclient [OPTION]... command [message]\noptions:\n"
         "  -s host\tserver ip address\n  -p port\tserver port\n  -o\tsend only\n")


class Server:
    """Accepts one connection on 127.0.0.1, records the request frame and
    runs a reply script on the socket."""

    def __init__(self, reply):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.request = b""
        self.reply = reply
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        with conn:
            head = self._recv(conn, 8)
            length = struct.unpack(">I", head[:4])[0] if len(head) == 8 else 0
            self.request = head + self._recv(conn, length)
            self.reply(conn)

    @staticmethod
    def _recv(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data

    def close(self):
        self.thread.join(timeout=20)
        self.sock.close()


@pytest.fixture
def serve():
    servers = []

    def start(reply=lambda conn: None):
        s = Server(reply)
        servers.append(s)
        return s
    yield start
    for s in servers:
        s.close()


@pytest.fixture
def lexoclient(board):
    def run(*args, timeout=30):
        r = subprocess.run([str(board.program("lexoclient")), *map(str, args)],
                           capture_output=True, timeout=timeout)
        return r.returncode, r.stdout.decode(errors="replace")
    return run


def frame(command, payload=b""):
    return struct.pack(">II", len(payload), command) + payload


@pytest.mark.parametrize("args", [[], ["-x", "1"], ["-q", "1"], ["-o"], ["-p", "0", "1"],
                                  ["-p", "9008x", "1"], ["-s", "localhost", "1"]])
def test_usage(lexoclient, args):
    rc, out = lexoclient(*args)
    assert rc == 255
    assert out.endswith(USAGE)


@pytest.mark.parametrize("word, command", [("2561", 0xA01), ("0xA01", 0)])
def test_command_word_is_decimal_and_reply_printed_in_hex(serve, lexoclient, word, command):
    server = serve(lambda conn: conn.sendall(frame(0xA02, b"\x01\xab\xff")))
    rc, out = lexoclient("-s", "127.0.0.1", "-p", server.port, word, "hello", "ignored")
    server.close()
    assert rc == 0, out
    assert server.request == frame(command, b"hello")
    assert f"send cmd({command:#x}) msg(hello)" in out
    assert "recv header command(0x00000a02) length(3)" in out
    assert "result=01abff\n" in out
    assert out.endswith("close socket ...........\n")


def test_reply_split_across_segments(serve, lexoclient):
    def reply(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = frame(0x901, b"abcdef")
        for piece in (data[:3], data[3:10], data[10:]):
            conn.sendall(piece)
            time.sleep(0.05)  # separate segments; the client must gather them
    server = serve(reply)
    rc, out = lexoclient("-p", server.port, "2304", "RESETQRCODE")
    assert rc == 0, out
    assert "recv header command(0x00000901) length(6)" in out
    assert "result=616263646566" in out


def test_zero_length_reply_prints_no_result(serve, lexoclient):
    server = serve(lambda conn: conn.sendall(frame(0x901)))
    rc, out = lexoclient("-p", server.port, "2304")
    assert rc == 0, out
    assert server.request == frame(0x900)
    assert "recv header command(0x00000901) length(0)" in out
    assert "result=" not in out


@pytest.mark.parametrize("data, message", [
    (b"\0\0\0", "recv head failed! recvbytes(3)"),
    (frame(0x901, b"abcdef")[:10], "recv message failed! recvbytes(2)"),
    # Over 1 MiB is refused before anything is allocated or read.
    (struct.pack(">II", 1024 * 1024 + 1, 0x901), "recv message failed!"),
    (struct.pack(">II", 0xFFFFFFFF, 0x901), "recv message failed!"),
])
def test_short_or_oversized_replies_fail(serve, lexoclient, data, message):
    server = serve(lambda conn: conn.sendall(data))
    rc, out = lexoclient("-p", server.port, "2304")
    assert rc == 1, out
    assert message in out
    assert "result=" not in out


def test_reply_of_exactly_one_mebibyte_is_accepted(serve, lexoclient):
    payload = bytes(range(256)) * 4096
    server = serve(lambda conn: conn.sendall(frame(0x4002, payload)))
    rc, out = lexoclient("-p", server.port, "16385", "{}")
    assert rc == 0
    assert "result=" + payload.hex() + "\n" in out


def test_silent_server_times_out_after_ten_seconds(serve, board):
    hold = threading.Event()
    server = serve(lambda conn: hold.wait(HANG_LIMIT))
    clock = BoardClock(board)
    start = clock.now_ms()
    proc = subprocess.Popen([str(board.program("lexoclient")), "-p", str(server.port), "2304"],
                            stdout=subprocess.PIPE, env=board.env())
    try:
        # The board's clock moves past the wait rather than the test waiting
        # it out; the ten seconds show on that clock, from below.
        assert clock.advance_until(lambda: proc.poll() is not None, 10)
        out = proc.stdout.read().decode(errors="replace")
    finally:
        hold.set()
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    assert proc.returncode == 1, out
    assert "recv head failed! recvbytes(-1)" in out
    assert "recv ack error, recv() error" in out
    assert clock.now_ms() - start >= 10000


def test_trickling_server_is_given_up_at_the_reply_deadline(serve, board):
    """A reply sent a byte now and then: every receive gets a byte well
    within its time-out, but the whole reply has a deadline."""
    data = frame(0x901, b"x" * 64)
    trickling = threading.Event()

    def reply(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for byte in data:
            try:
                conn.sendall(bytes([byte]))
            except OSError:
                return  # the client gave up
            trickling.set()
            time.sleep(0.4)
    server = serve(reply)
    proc = subprocess.Popen([str(board.program("lexoclient")), "-p", str(server.port), "2304"],
                            stdout=subprocess.PIPE, env=board.env())
    try:
        # The trickle lasts 29 s of real time; the board's clock is moved
        # past the reply deadline once it began, so only that deadline ends
        # the run.
        assert trickling.wait(HANG_LIMIT)
        assert BoardClock(board).advance_until(lambda: proc.poll() is not None, 10)
        out = proc.stdout.read().decode(errors="replace")
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    rc = proc.returncode
    assert rc == 1, out
    assert "no whole reply within the time-out" in out
    # The deadline falls in the head or the body, as far as the client had
    # read when the clock was moved.
    assert "recv head failed! recvbytes(" in out or "recv message failed! recvbytes(" in out
    assert "result=" not in out


def test_nothing_listening(lexoclient):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    rc, out = lexoclient("-p", port, "2304")
    assert rc == 1
    assert "connect failed! errno(111)" in out


def test_send_only_to_socat(lexoclient, tmp_path):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    out_file = tmp_path / "request.bin"
    socat = subprocess.Popen(["socat", "-u", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr",
                              f"CREATE:{out_file}"])
    try:
        # socat listens once it has started; retry the connection until then.
        for _ in range(200):
            rc, out = lexoclient("-o", "-p", port, "2563", "1")
            if "connect failed" not in out:
                break
            time.sleep(0.05)
        assert rc == 0, out
        assert "only send, close socket" in out
        assert "begin recv ack" not in out
        socat.wait(timeout=20)
        assert out_file.read_bytes() == frame(0xA03, b"1")
    finally:
        if socat.poll() is None:
            socat.kill()
            socat.wait()

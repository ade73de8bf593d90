"""kest on a fresh board: packages made with python's EVP_BytesToKey and
`openssl enc`, downloads from python https/http servers on 127.0.0.1 with a
test CA made by `openssl req`, curl as the reference download."""
import hashlib
import http.server
import pathlib
import random
import socket
import ssl
import subprocess
import threading

import pytest
from scramblers import secret_scramble

SECRET_FILE = "/etc/kest"


# --- packages ----------------------------------------------------------------

def scramble(secret: str, step: int = 5) -> bytes:
    """The stored form of "/etc/kest": the scramble, zero-filled to 64 bytes."""
    return secret_scramble(secret, step).encode().ljust(64, b"\0")


def bytes_to_key(data: bytes, salt: bytes, count: int = 3):
    """OpenSSL's EVP_BytesToKey with SHA-1: key and IV of 16 bytes."""
    out, prev = b"", b""
    while len(out) < 32:
        d = hashlib.sha1(prev + data + salt).digest()
        for _ in range(count - 1):
            d = hashlib.sha1(d).digest()
        out += d
        prev = d
    return out[:16], out[16:32]


def pak(entries) -> bytes:
    return b"".join(b"PAK\n" + name.encode() + b"\n" + str(len(body)).encode() + b"\n" + body
                    for name, body in entries)


def encrypt(board, plain: bytes, dest: pathlib.Path, secret=None):
    secret = secret if secret is not None else board.product_setting("product_secret")
    salt = bytes.fromhex(board.product_setting("package_salt"))
    key, iv = bytes_to_key(secret.encode(), salt)
    src = dest.with_suffix(".plain")
    src.write_bytes(plain)
    subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(),
                    "-in", str(src), "-out", str(dest)], check=True)
    src.unlink()


def files_under(root: pathlib.Path):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


@pytest.fixture
def kest(board):
    board.path(SECRET_FILE).write_bytes(scramble(board.product_setting("product_secret")))
    board.path("/tmp/out").mkdir()

    def run(*args, timeout=60):
        r = subprocess.run([str(board.program("kest")), *map(str, args)], capture_output=True,
                           env=board.env(), timeout=timeout)
        return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    return run


MEMBERS = [("app.bin", random.Random(1).randbytes(5000)),
           ("empty.txt", b""),
           ("conf.ini", b"[a]\nb=1\n")]


# --- command line ------------------------------------------------------------

@pytest.mark.parametrize("args, text", [
    ([], "usage: kest [OPTIONS] ACTION\n"),
    (["-h"], "usage: kest [OPTIONS] ACTION\n"),
    (["-x", "unpack", "a", "b"], "usage: kest [OPTIONS] ACTION\n"),
    (["pack", "a", "b"], "usage: kest [OPTIONS] ACTION\n"),
    (["unpack", "a"], "usage: kest <input file> <output dir>\n"),
    (["download", "http://127.0.0.1/"], "downlod begin\nusage: kest <download url> <output file>\n"),
])
def test_usage(kest, args, text):
    rc, out, _ = kest(*args)
    assert rc == 255
    assert out == text


# --- unpack ------------------------------------------------------------------

@pytest.mark.parametrize("members, prefix", [
    (MEMBERS, b""),
    (MEMBERS, random.Random(2).randbytes(33)),
    # The first decrypted output of a package this small is shorter than the
    # preamble and the marker together.
    ([("t", b"x")], b"#" * 33),
    # Plain text that begins with the marker needs no preamble search.
    ([("PAK", b"PAK\n" * 100)], b""),
    # Only padding: nothing to unpack, nothing wrong.
    ([], b""),
], ids=["plain", "preamble", "tiny-preamble", "marker-in-body", "empty"])
def test_unpack_writes_the_members(board, kest, members, prefix):
    pkg = board.path("/tmp/pkg.bin")
    encrypt(board, prefix + pak(members), pkg)
    rc, out, err = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 0, out + err
    assert out.startswith("unpack /tmp/pkg.bin...\nkest:[***]\n")
    assert "decrypt..." in out
    assert out.endswith("kest(ret) = 0...\n")
    assert files_under(board.path("/tmp/out")) == sorted(n for n, _ in members)
    for name, body in members:
        subprocess.run(["cmp", "-", str(board.path("/tmp/out") / name)], input=body, check=True)


def test_secret_never_printed(board, kest):
    encrypt(board, pak(MEMBERS), board.path("/tmp/pkg.bin"))
    rc, out, err = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 0
    stored = board.path(SECRET_FILE).read_bytes().rstrip(b"\0").decode()
    for text in (stored, board.product_setting("product_secret")):
        assert text not in out and text not in err


def test_no_secret_file(board, kest):
    board.path(SECRET_FILE).unlink()
    encrypt(board, pak(MEMBERS), board.path("/tmp/pkg.bin"))
    rc, out, _ = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 255
    assert out == "unpack /tmp/pkg.bin...\nGetDeviceProductSecret failed...\n"
    assert files_under(board.path("/tmp/out")) == []


@pytest.mark.parametrize("case", ["wrong secret", "no header", "truncated"])
def test_unpack_failures_exit_249(board, kest, case):
    plain = pak(MEMBERS)
    if case == "wrong secret":
        board.path(SECRET_FILE).write_bytes(scramble("not-the-secret", step=2))
    elif case == "no header":
        plain = b"X" * 40 + plain  # the marker neither at 0 nor at 33
    encrypt(board, plain, board.path("/tmp/pkg.bin"))
    if case == "truncated":
        data = board.path("/tmp/pkg.bin").read_bytes()
        board.path("/tmp/pkg.bin").write_bytes(data[:len(data) // 2 // 16 * 16])
    rc, out, _ = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 249, out
    assert out.endswith("kest(ret) = -7...\n")
    if case != "truncated":
        assert "can not find header\n" in out
        assert files_under(board.path("/tmp/out")) == []


@pytest.mark.parametrize("args, rc, message", [
    (["/tmp/none.bin", "/tmp/out"], -3, "src /tmp/none.bin is invalid!\n"),
    (["/tmp/pkg.bin", "/tmp/no-dir"], -5, "failed to open /tmp/no-dir!\n"),
])
def test_unpack_bad_paths(board, kest, args, rc, message):
    encrypt(board, pak(MEMBERS), board.path("/tmp/pkg.bin"))
    code, out, err = kest("unpack", *args)
    assert code == rc & 0xFF
    assert message in err
    assert out.endswith(f"kest(ret) = {rc}...\n")


def test_missing_salt_fails_key_derivation(board, kest):
    encrypt(board, pak(MEMBERS), board.path("/tmp/pkg.bin"))
    conf = board.path("/opt/pelux/product.conf")
    conf.write_text("".join(line for line in conf.read_text().splitlines(keepends=True)
                            if not line.startswith("package_salt")))
    rc, out, err = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 250
    assert "failed to generate key and iv!\n" in err


@pytest.mark.parametrize("bad", ["../escape.txt", "sub/../../escape.txt", "ABSOLUTE"])
def test_entry_names_stay_inside_outdir(board, kest, tmp_path, bad):
    (board.path("/tmp/out") / "sub").mkdir()
    if bad == "ABSOLUTE":
        bad = str(tmp_path / "escape.txt")
    pkg = board.path("/tmp/pkg.bin")
    encrypt(board, pak([("first.txt", b"kept"), (bad, b"evil"), ("last.txt", b"never")]), pkg)
    before = files_under(tmp_path)
    rc, out, _ = kest("unpack", "/tmp/pkg.bin", "/tmp/out")
    assert rc == 249, out
    new = set(files_under(tmp_path)) - set(before)
    assert new == {"board/tmp/out/first.txt"}
    assert (board.path("/tmp/out") / "first.txt").read_bytes() == b"kept"


# --- download ----------------------------------------------------------------

BODY = random.Random(3).randbytes(300_000)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []

    def log_message(self, *args):
        pass

    def _answer(self, body_wanted):
        Handler.requests.append((self.command, self.path, self.headers.get("Connection", "")))
        if self.path == "/file.bin" or (self.path == "/notmod.bin" and body_wanted):
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            if body_wanted:
                self.wfile.write(BODY)
        elif self.path == "/notmod.bin":
            self.send_response(304)
            self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
        elif self.path == "/chunked.bin":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if body_wanted:
                self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(BODY), BODY))
        elif self.path.startswith("/liar-"):
            # HEAD announces 10 bytes; GET sends something else.
            if not body_wanted:
                self.send_response(200)
                self.send_header("Content-Length", "10")
                self.end_headers()
                return
            body = {"/liar-long.bin": BODY, "/liar-unsized.bin": BODY,
                    "/liar-short.bin": BODY[:5]}[self.path]
            self.send_response(200)
            if self.path == "/liar-unsized.bin":
                self.send_header("Connection", "close")
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass  # the client stopped reading
        elif self.path == "/empty.bin":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            text = b"not here"
            self.send_response(404)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            if body_wanted:
                self.wfile.write(text)

    def do_HEAD(self):
        self._answer(False)

    def do_GET(self):
        self._answer(True)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    d = tmp_path_factory.mktemp("certs")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    san = "subjectAltName=DNS:localhost,IP:127.0.0.1"
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=kest test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
    openssl("req", *ec, "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost", cwd=d)
    (d / "ext.cnf").write_text(san + "\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "srv.pem", "-days", "2", "-extfile", "ext.cnf", cwd=d)
    openssl("req", "-x509", *ec, "-keyout", "self.key", "-out", "self.pem", "-days", "2",
            "-subj", "/CN=localhost", "-addext", san, cwd=d)
    return d


def serve(cert=None, key=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture(scope="module")
def servers(certs):
    s = {"https": serve(certs / "srv.pem", certs / "srv.key"),
         "http": serve(),
         "self": serve(certs / "self.pem", certs / "self.key")}
    yield s
    for server in s.values():
        server.shutdown()
        server.server_close()


def url(servers, kind, path, host="127.0.0.1"):
    scheme = "http" if kind == "http" else "https"
    return f"{scheme}://{host}:{servers[kind].server_address[1]}{path}"


@pytest.fixture
def trusted(board, certs):
    """The test CA as the product's CA bundle (the client's default file)."""
    board.path("/opt/pelux/ca-bundle-add.crt").write_bytes((certs / "ca.pem").read_bytes())


@pytest.mark.parametrize("kind, path, host", [
    ("https", "/file.bin", "127.0.0.1"),
    ("https", "/file.bin", "localhost"),   # a name: resolved, and the certificate names it
    ("https", "/notmod.bin", "127.0.0.1"),
    ("http", "/file.bin", "127.0.0.1")])
def test_download_equals_server_and_curl(board, kest, trusted, certs, servers, tmp_path,
                                         kind, path, host):
    Handler.requests.clear()
    rc, out, err = kest("download", url(servers, kind, path, host), "/tmp/dl.bin")
    assert rc == 0, out + err
    assert out.startswith("downlod begin\n")
    assert f"download_total_size:{len(BODY)}\n" in out
    assert "download file finish" in out
    got = board.path("/tmp/dl.bin").read_bytes()
    assert got == BODY
    assert Handler.requests[0] == ("HEAD", path, "keep-alive")
    assert [r[0] for r in Handler.requests] == ["HEAD", "GET"]
    ref = tmp_path / "curl.bin"
    subprocess.run(["curl", "-sSf", "--cacert", str(certs / "ca.pem"), "-o", str(ref),
                    url(servers, kind, path, host)], check=True)
    assert ref.read_bytes() == got


@pytest.mark.parametrize("path", ["/missing.bin", "/chunked.bin", "/empty.bin"])
def test_download_without_a_size_fails(board, kest, trusted, servers, path):
    Handler.requests.clear()
    rc, out, _ = kest("download", url(servers, "https", path), "/tmp/dl.bin")
    assert rc == 255, out
    assert "download_total_size:0\n" in out
    assert [r[0] for r in Handler.requests] == ["HEAD"]
    assert not board.path("/tmp/dl.bin").exists()


@pytest.mark.parametrize("path, message", [
    ("/liar-long.bin", "body runs past the announced 10 bytes"),
    # Without a length the client reads no body at all: short as well.
    ("/liar-unsized.bin", "body ended after 0 of the announced 10 bytes"),
    ("/liar-short.bin", "body ended after 5 of the announced 10 bytes"),
])
def test_download_of_another_size_than_announced_fails(board, kest, servers, path, message):
    rc, out, _ = kest("download", url(servers, "http", path), "/tmp/dl.bin")
    assert rc == 255, out
    assert "download_total_size:10\n" in out
    assert message in out
    got = board.path("/tmp/dl.bin").read_bytes()
    assert got == BODY[:len(got)] and len(got) <= 10


def test_download_refuses_an_untrusted_server(board, kest, trusted, servers):
    Handler.requests.clear()
    rc, out, _ = kest("download", url(servers, "self", "/file.bin"), "/tmp/dl.bin")
    assert rc == 255, out
    assert "Open session failed: https://127.0.0.1:" in out
    assert "download_total_size:0\n" in out
    assert Handler.requests == []
    assert not board.path("/tmp/dl.bin").exists()


def test_download_ca_bundle_from_product_settings(board, kest, certs, servers):
    # Without the setting the default bundle (no test CA in it) refuses the
    # server; the setting names the file that holds the test CA.
    rc, out, _ = kest("download", url(servers, "https", "/file.bin"), "/tmp/dl.bin")
    assert rc == 255, out
    board.path("/opt/pelux/test-ca.pem").write_bytes((certs / "ca.pem").read_bytes())
    with open(board.path("/opt/pelux/product.conf"), "a") as conf:
        conf.write("ca_bundle = /opt/pelux/test-ca.pem\n")
    rc, out, err = kest("download", url(servers, "https", "/file.bin"), "/tmp/dl.bin")
    assert rc == 0, out + err
    assert board.path("/tmp/dl.bin").read_bytes() == BODY


def test_download_nothing_listening(board, kest, servers):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    rc, out, _ = kest("download", f"http://127.0.0.1:{port}/x?token=abc", "/tmp/dl.bin")
    assert rc == 255
    assert f"Open session failed: http://127.0.0.1:{port}/x (" in out
    assert "token=abc" not in out
    assert "download_total_size:0\n" in out


def test_download_output_that_cannot_be_written(board, kest, trusted, servers):
    rc, out, err = kest("download", url(servers, "https", "/file.bin"), "/tmp/no-dir/dl.bin")
    assert rc == 255
    assert f"download_total_size:{len(BODY)}\n" in out
    assert "failed to open /tmp/no-dir/dl.bin!" in err


def test_download_that_cannot_be_stored_fails(board, kest, trusted, servers):
    # Every write to /dev/full fails (ENOSPC): a full disk, not a finished file.
    board.path("/tmp/full").symlink_to("/dev/full")
    rc, out, _ = kest("download", url(servers, "https", "/file.bin"), "/tmp/full")
    assert rc != 0, out
    assert "download file finish" not in out

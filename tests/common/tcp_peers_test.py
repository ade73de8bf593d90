"""The TCP helpers against python peers: on loopback, and inside private
network namespaces for the time-out (a SYN nobody answers) and the listener
bound to every address."""
import os
import pathlib
import socket
import subprocess
import sys
import threading

import pytest

BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", "build/asan"))
PROBE = BUILD / "tests" / "tcp_probe"

# Inside the namespace: a veth pair, our end 10.77.0.1/24; 10.77.0.2 has a
# static neighbour entry whose address nobody on the other end owns, so a
# SYN to it leaves and is never answered.
NETNS_SETUP = [
    ["ip", "link", "set", "lo", "up"],
    ["ip", "link", "add", "pv0", "type", "veth", "peer", "name", "pv1"],
    ["ip", "addr", "add", "10.77.0.1/24", "dev", "pv0"],
    ["ip", "link", "set", "pv0", "up"],
    ["ip", "link", "set", "pv1", "up"],
    ["ip", "neigh", "replace", "10.77.0.2", "lladdr", "02:00:00:77:00:02",
     "dev", "pv0", "nud", "permanent"],
]


def namespaces_available() -> bool:
    try:
        return subprocess.run(["unshare", "-n", "true"], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


needs_netns = pytest.mark.skipif(not namespaces_available(),
                                 reason="network namespaces (unshare -n) unavailable")


def probe(*args, timeout=20):
    return subprocess.run([str(PROBE), *map(str, args)], capture_output=True,
                          text=True, timeout=timeout)


def in_netns(*args):
    """Runs this file's inner part in a fresh network namespace."""
    return subprocess.run(["unshare", "-n", sys.executable, __file__, *map(str, args)],
                          capture_output=True, text=True, timeout=60)


class EchoPeer:
    """Accepts one client on 127.0.0.1 and answers its line reversed."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.got = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        with conn:
            self.got = conn.makefile("r").readline()
            conn.sendall(self.got.strip()[::-1].encode() + b"\n")

    def close(self):
        self.thread.join(timeout=10)
        self.sock.close()


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("mode", [["connect"], ["connect-timeout", "2000"]])
def test_connects_to_a_listener(mode):
    peer = EchoPeer()
    args = [mode[0], "127.0.0.1", peer.port, *mode[1:]]
    result = probe(*args)
    peer.close()
    assert result.returncode == 0, result.stdout
    assert peer.got == "ping\n"
    assert "reply gnip" in result.stdout, "blocking again after the connect"


def test_refused_and_malformed_addresses():
    port = free_port()
    refused = probe("connect", "127.0.0.1", port)
    assert refused.returncode == 1
    assert refused.stdout == "connect error\n"
    for bad in [["999.1.1.1", 80], ["127.0.0.1", 70000], ["localhost", 80], ["", 80]]:
        result = probe("connect", *bad)
        assert (result.returncode, result.stdout) == (1, "connect error\n"), bad
    # Refused while in progress, or at once: one of the two messages.
    timed = probe("connect-timeout", "127.0.0.1", port, 2000)
    assert timed.returncode == 1
    assert timed.stdout in ("error connect(111).\n", "connect error(111)\n"), timed.stdout
    bad = probe("connect-timeout", "10.0.0.256", 80, 100)
    assert (bad.returncode, bad.stdout) == (1, "connect error(22)\n")


@needs_netns
def test_connect_timeout_when_nobody_answers():
    result = in_netns("inner-timeout", PROBE)
    assert result.returncode == 0, result.stdout + result.stderr
    out, status, seam = result.stdout.split("|")
    assert (out, status) == ("timeout.\n", "1")
    assert seam == "seam_us 300000\n", "the wait ends at its limit on the probe's clock"


@needs_netns
def test_listen_accepts_on_every_address():
    result = in_netns("inner-listen", PROBE)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == [
        "listening", "accepted via-loopback",
        "listening", "accepted via-veth",
        "busy: bind error|1",
    ]


def inner_setup():
    for cmd in NETNS_SETUP:
        subprocess.run(cmd, check=True)


def inner_timeout(probe_path):
    inner_setup()
    result = subprocess.run([probe_path, "connect-timeout", "10.77.0.2", "9", "300"],
                            capture_output=True, text=True, timeout=120)
    print(f"{result.stdout}|{result.returncode}|{result.stderr}", end="")


def inner_listen(probe_path):
    inner_setup()
    for address, word in [("127.0.0.1", "via-loopback"), ("10.77.0.1", "via-veth")]:
        server = subprocess.Popen([probe_path, "listen", "9008"], stdout=subprocess.PIPE,
                                  text=True)
        assert server.stdout.readline() == "listening\n"
        print("listening")
        with socket.create_connection((address, 9008), timeout=10) as client:
            client.sendall(word.encode() + b"\n")
        out, _ = server.communicate(timeout=10)
        print(out.strip())
        assert server.returncode == 0
    # A port another socket listens on.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("0.0.0.0", 9009))
    holder.listen(1)
    busy = subprocess.run([probe_path, "listen", "9009"], capture_output=True, text=True,
                          timeout=10)
    print(f"busy: {busy.stdout.strip()}|{busy.returncode}")
    holder.close()


if __name__ == "__main__":
    {"inner-timeout": inner_timeout, "inner-listen": inner_listen}[sys.argv[1]](sys.argv[2])

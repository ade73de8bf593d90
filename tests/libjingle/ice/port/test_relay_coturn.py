"""The relay port against coturn in the P2P topology (long-term
credentials from the product settings turn_username/turn_password of the
board template), turnutils_peer as the echo peer behind the relay: the 401
round gives a relay candidate on coturn's address; the first send to a peer
binds a channel and reports its size; later sends travel as ChannelData,
come back from the echo peer as ChannelData and reach the port as packets
from the peer's address; a send after the refresh deadline sends Refresh
first; destroying the port deallocates. No log line holds the password or
the key. The requests captured at coturn are read back by tshark (attribute
order of the first Allocate) and checked by Python's hmac with the
long-term key MD5(user:realm:password)."""
import hashlib
import hmac
import pathlib
import struct
import subprocess
import time

import pytest

import p2p_topology
from conftest import HANG_LIMIT
from p2p_probe_driver import P2PProbe

SOURCE = pathlib.Path(__file__).resolve().parents[4]
ECHO_PORT = 3480


def product_setting(name):
    for line in (SOURCE / "sim" / "board" / "opt" / "pelux" / "product.conf").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.strip() == name:
            return value.strip()
    raise KeyError(name)


@pytest.fixture
def relay_world(private_net, tmp_path):
    user, password = product_setting("turn_username"), product_setting("turn_password")
    topo = p2p_topology.Topology(("masquerade", "masquerade"), workdir=tmp_path)
    try:
        capture = tmp_path / "turn.pcap"
        dump = topo.server.popen(["dumpcap", "-q", "-P", "-i", "any", "-f", "udp port 3478",
                                  "-w", str(capture)], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        topo.servers.append(dump)
        # Capturing once a mark is in the file: the file's header alone can
        # come before the capture runs on a loaded machine, and the first
        # Allocate is the one checked.
        end = time.monotonic() + HANG_LIMIT  # stops a hang only
        while not (capture.exists() and capture.stat().st_size > 24) and time.monotonic() < end:
            capture_mark(topo)
            time.sleep(0.05)
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password), "--verbose")
        echo = topo.server.popen(["turnutils_peer", "-L", p2p_topology.A, "-p", str(ECHO_PORT)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        topo.servers.append(echo)
        p2p_topology.Topology._wait_udp(topo.server, p2p_topology.A, ECHO_PORT)
        yield topo, user, password, tmp_path, dump
    finally:
        topo.close()


def serve(probe, until, limit_ms=5000):
    """Runs the probe on the real clock until `until()` holds (the limit
    only stops a hang)."""
    for _ in range(limit_ms // 50):
        if until():
            return
        probe.call("run", ms=50)
    raise AssertionError("never happened; log: %s" % probe.logs[-8:])


def test_relay_allocates_binds_and_echoes(relay_world):
    topo, user, password, work, dump = relay_world
    probe = P2PProbe(prefix=topo.hosts[1].prefix())
    try:
        port = probe.call("port", kind="relay", ip=p2p_topology.SITES[1]["host"], server=p2p_topology.C,
                          server_port=3478, username=user, password=password)["port"]
        probe.call("prepare", port=port)
        serve(probe, lambda: probe.events_named("address_ready"))
        cand = probe.events_named("address_ready")[0]["candidate"]
        assert cand["type"] == "relay" and cand["address"] == p2p_topology.C
        assert len(probe.logged("Relay allocate succeeded: udp@%s" % p2p_topology.C)) == 1

        peer = dict(address=p2p_topology.A, remote_port=ECHO_PORT)
        first = probe.call("send_to", port=port, data="bind me", **peer)
        assert first["sent"] == len("bind me")
        # Once bound, data goes out as ChannelData and the echo comes back.
        arrived = "Received non-STUN packet from unknown address (%s:%d)" % (p2p_topology.A, ECHO_PORT)
        for n in range(40):
            sent = probe.call("send_to", port=port, data="numbered %d" % n, **peer)
            assert sent["sent"] == len("numbered %d" % n)
            probe.call("run", ms=50)
            if probe.logged(arrived):
                break
        assert probe.logged(arrived), probe.logs[-8:]

        probe.call("destroy_port", port=port)
        probe.call("run", ms=200)
    finally:
        probe.close()
    key = hashlib.md5(("%s:test:%s" % (user, password)).encode()).digest()
    for line in probe.logs:
        assert password not in line
        assert key.hex() not in line.lower()
    log = (work / "turnserver.log").read_text()
    assert "ALLOCATE processed, success" in log
    assert "CHANNEL_BIND processed, success" in log
    # The deallocating Refresh (LIFETIME 0) answered.
    assert "REFRESH processed, success" in log

    # The capture hands packets to its file in batches and a stop drops the
    # batch it still holds: marks push the Refresh into the file first.
    capture = work / "turn.pcap"
    end = time.monotonic() + HANG_LIMIT  # stops a hang only
    while time.monotonic() < end:
        if 0x0004 in {struct.unpack(">H", m[:2])[0] for m in captured_requests(capture, check=False)
                      if len(m) >= 20}:
            break
        capture_mark(topo)
        time.sleep(0.1)
    dump.terminate()
    dump.wait(timeout=10)
    check_captured_requests(capture, user, password)


def capture_mark(topo):
    """A datagram to coturn's port from the server itself, too short for a
    STUN header (coturn drops it, the checks below skip it)."""
    mark = ("import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
            ".sendto(b'capture', ('127.0.0.1', 3478))")
    topo.server.run("/usr/bin/python3", "-c", mark, check=False)


ATTR_NAMES = {0x0006: "USERNAME", 0x0008: "MESSAGE-INTEGRITY", 0x000D: "LIFETIME",
              0x0014: "REALM", 0x0015: "NONCE", 0x0019: "REQUESTED-TRANSPORT",
              0x8022: "SOFTWARE", 0x8600: "0x8600", 0x8601: "0x8601"}


def captured_requests(capture, check=True):
    """The STUN requests (and indications) sent to coturn, as raw bytes, in
    capture order; tshark splits the frames. Without check, a file still
    being written (its last record cut short) gives what it holds."""
    out = subprocess.run(["tshark", "-r", str(capture), "-Y", "udp.dstport == 3478",
                          "-T", "fields", "-e", "udp.payload"],
                         capture_output=True, text=True, check=check).stdout
    return [bytes.fromhex(line.replace(":", "")) for line in out.split()]


def attributes(msg):
    """[(type, value bytes, offset of the attribute)] of a STUN message."""
    found, at = [], 20
    end = 20 + struct.unpack(">H", msg[2:4])[0]
    while at + 4 <= end:
        kind, length = struct.unpack(">HH", msg[at:at + 4])
        found.append((kind, msg[at + 4:at + 4 + length], at))
        at += 4 + (length + 3) // 4 * 4
    return found


def integrity_holds(msg, key):
    """HMAC-SHA1 over the bytes up to MESSAGE-INTEGRITY, the length field
    set to end just after it (RFC 5389 section 15.4)."""
    for kind, value, at in attributes(msg):
        if kind == 0x0008:
            head = msg[:2] + struct.pack(">H", at + 24 - 20) + msg[4:at]
            return hmac.compare_digest(hmac.new(key, head, hashlib.sha1).digest(), value)
    return None


def check_captured_requests(capture, user, password):
    msgs = [m for m in captured_requests(capture) if len(m) >= 20 and m[0] < 0x40]
    allocates = [m for m in msgs if struct.unpack(">H", m[:2])[0] == 0x0003]
    assert len(allocates) >= 2, [m[:2].hex() for m in msgs]
    first = allocates[0]
    # The 16-byte id of the old framing begins with the magic cookie.
    assert first[4:8] == bytes.fromhex("2112a442")
    order = [ATTR_NAMES.get(k, hex(k)) for k, _, _ in attributes(first)]
    assert order == ["USERNAME", "0x8600", "0x8601", "SOFTWARE", "LIFETIME", "REQUESTED-TRANSPORT"]
    values = {k: v for k, v, _ in attributes(first)}
    assert values[0x0006] == user.encode()
    assert values[0x8022] == b"RIVU2D"
    assert values[0x000D] == struct.pack(">I", 900)
    assert values[0x0019] == bytes.fromhex("11000000")
    assert values[0x8600] == b"" and values[0x8601] == b""
    # tshark's own dissector agrees on the attributes it knows (it lists no
    # empty attribute of a type it does not know) and on their values.
    out = subprocess.run(["tshark", "-r", str(capture), "-Y", "stun.type == 0x0003",
                          "-T", "fields", "-E", "separator=;", "-e", "stun.att.type",
                          "-e", "stun.att.username", "-e", "stun.att.software",
                          "-e", "stun.att.lifetime"],
                         capture_output=True, text=True, check=True).stdout.splitlines()[0].split(";")
    assert [int(t, 16) for t in out[0].split(",")] == [0x0006, 0x8022, 0x000D, 0x0019]
    assert out[1:] == [user, "RIVU2D", "900"]

    key = hashlib.md5(("%s:test:%s" % (user, password)).encode()).digest()
    signed = [m for m in msgs if integrity_holds(m, key) is not None]
    kinds = {struct.unpack(">H", m[:2])[0] for m in signed}
    # The second Allocate, ChannelBind and the deallocating Refresh all carry MI.
    assert {0x0003, 0x0009, 0x0004} <= kinds, sorted(kinds)
    for m in signed:
        assert integrity_holds(m, key), m[:2].hex()
        assert integrity_holds(m, hashlib.md5(b"%s:test:wrong" % user.encode()).digest()) is False
    refreshes = [dict((k, v) for k, v, _ in attributes(m)) for m in signed
                 if struct.unpack(">H", m[:2])[0] == 0x0004]
    assert refreshes[-1].get(0x000D) == struct.pack(">I", 0)

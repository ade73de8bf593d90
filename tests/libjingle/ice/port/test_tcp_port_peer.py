"""The TCP port against a plain Python peer speaking the 2-byte length
framing on 127.0.0.1 in the test's own network namespace: a peer that
connects before its candidate is known reaches the port as an unknown
address; the candidate from signalling then takes that socket over, its
checks are answered in frames and its data arrives whole, also when a frame
is split across writes or two frames share one."""
import socket
import struct

import pytest

import stun_peer
from stun_peer import Message

REMOTE_USER = "PEERfragment0016"


class FramedPeer:
    """One TCP connection; every packet goes behind its 2-byte big-endian
    length."""

    def __init__(self, address):
        self.sock = socket.create_connection(address, timeout=10)  # hang guard only
        self.address = self.sock.getsockname()

    @staticmethod
    def frame(data):
        return struct.pack(">H", len(data)) + data

    def send_raw(self, data):
        self.sock.sendall(data)

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(out), n))
            out += chunk
        return out

    def read_frame(self):
        (n,) = struct.unpack(">H", self._exact(2))
        return self._exact(n)

    def close(self):
        self.sock.close()


@pytest.fixture
def probe(p2p_probe):
    return p2p_probe


def serve_until(probe, done, rounds=200):
    """Serves the probe in short real-time slices until done() holds (the
    bound is a hang guard, nothing is asserted on time)."""
    for _ in range(rounds):
        if done():
            return
        probe.call("run", ms=20)
    raise AssertionError("never happened; events %r" % probe.events)


def test_early_peer_claimed_by_its_candidate(probe):
    port = probe.call("port", kind="tcp", ip="127.0.0.1")["port"]
    probe.call("prepare", port=port)
    (local,) = probe.call("candidates", port=port)["candidates"]
    assert local["protocol"] == "tcp"

    peer = FramedPeer((local["address"], local["port"]))
    try:
        def check():
            return Message(stun_peer.BINDING_REQUEST, attributes=[
                (stun_peer.USERNAME, (local["username"] + REMOTE_USER).encode())]).encode()

        peer.send_raw(FramedPeer.frame(check()))
        serve_until(probe, lambda: probe.events_named("unknown_address"))
        (unknown,) = probe.events_named("unknown_address")
        assert unknown["username"] == REMOTE_USER

        conn = probe.call("connect", port=port, address=peer.address[0], remote_port=peer.address[1],
                          username=REMOTE_USER, protocol="tcp", origin=2)["connection"]
        assert conn is not None

        # The check again, its frame split inside the length and the body.
        data = FramedPeer.frame(check())
        for piece in (data[:1], data[1:9], data[9:]):
            peer.send_raw(piece)
            probe.call("run", ms=20)
        answer, _ = Message.decode(peer.read_frame())
        assert answer.type == stun_peer.BINDING_RESPONSE
        mapped = stun_peer.parse_address(answer.get(stun_peer.MAPPED_ADDRESS))
        assert mapped[:2] == tuple(peer.address)
        assert probe.events_named("unknown_address") == [unknown]  # the connection has it now

        # Two data frames in one write arrive as two packets, whole.
        peer.send_raw(FramedPeer.frame(b"first packet") + FramedPeer.frame(b"x" * 1200))
        serve_until(probe, lambda: len(probe.events_named("read_packet")) >= 2)
        got = [(e["connection"], e["data"]) for e in probe.events_named("read_packet")]
        assert got == [(conn, "first packet"), (conn, "x" * 1200)]
    finally:
        peer.close()

"""Our tunnel session (driven through p2p_probe, the probe playing its
channel) against the peer of tunnel_peer.py: handshakes opened from either
side with the key exchange, cipher lists with and without AES, data both
ways with the enciphered head, close, and frames the session refuses. Then
our tunnel channel on one end of a Unix socket pair, the peer on the other:
frames split across reads and merged into one, sessions, data and reset."""
import os
import socket

import pytest

import tunnel_peer as peer
from p2p_probe_driver import P2PProbe

OUR_CHANNEL_KEY, PEER_CHANNEL_KEY, PEER_SESSION_KEY = "ourChan1", "pyChan77", "pySessK9"


@pytest.fixture
def probe(board, monkeypatch):
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    p = P2PProbe()
    yield p
    p.close()


@pytest.fixture
def salt(board):
    return bytes.fromhex(board.product_setting("package_salt"))


def feed(probe, *frames):
    return probe.call("tunnel_feed", hex=b"".join(frames).hex())


def open_session(probe, cipher_list=(0, 1), policy=None, sid=0x0A0B0C0D, salt=b""):
    probe.call("tunnel_open", local_key=OUR_CHANNEL_KEY, remote_key=PEER_CHANNEL_KEY, policy=3)
    attributes = [(peer.CIPHER_LIST, bytes(cipher_list)),
                  (peer.KEY, peer.seal_once(PEER_CHANNEL_KEY, salt, PEER_SESSION_KEY.encode()))]
    if policy is not None:
        attributes.append((peer.POLICY, bytes([policy])))
    return feed(probe, peer.signal_frame(peer.SYN, sid, attributes))


def test_peer_opened_session_exchanges_keys_and_data(probe, salt):
    out = open_session(probe, policy=1, salt=salt)
    assert out["state"] == 2 and out["statuses"] == [] and out["policy"] == 1
    (reply,) = [peer.split(bytes.fromhex(h))[0] for h in out["sent"]]
    _, kind, sid, attributes = reply
    assert (kind, sid) == (peer.SYN_ACK_REPLY, 0x0A0B0C0D)
    found = dict(attributes)
    assert found[peer.CIPHER_LIST] == bytes([0, 1])
    assert found[peer.CHOSEN] == bytes([0])  # it takes our AES
    our_session_key = peer.open_once(OUR_CHANNEL_KEY, salt, found[peer.KEY])
    assert len(our_session_key) == 8

    # Our ACK names AES for its sends too.
    out = feed(probe, peer.signal_frame(peer.ACK, 0x0A0B0C0D, [(peer.CHOSEN, b"\x00")]))
    assert (out["state"], out["statuses"], out["send_cipher"]) == (4, [1], 0)

    # The peer's enciphered head and plain rest arrive as one message.
    to_us = peer.Context(PEER_SESSION_KEY, salt)
    message = bytes(range(256)) * 2
    frames = (peer.data_frame(0x0A0B0C0D, to_us.seal(message[:128]), True) +
              peer.data_frame(0x0A0B0C0D, message[128:]) +
              peer.data_frame(0x0A0B0C0D, to_us.seal(b"second head"), True))
    assert bytes.fromhex(feed(probe, frames)["data"]) == message + b"second head"

    # Ours: 300 bytes as 144 enciphered and 172 plain, chained over sends.
    from_us = peer.Context(our_session_key.decode(), salt)
    for _ in range(2):
        data = os.urandom(300)
        got = peer.split(bytes.fromhex(probe.call("tunnel_send", hex=data.hex(), encrypt=True)["frames"]))
        assert [(f[2], len(f[3])) for f in got] == [(True, 144), (False, 172)]
        assert from_us.open(got[0][3]) + got[1][3] == data

    out = feed(probe, peer.signal_frame(peer.FIN, 0x0A0B0C0D))
    assert (out["state"], out["statuses"]) == (6, [5])


def test_our_syn_read_by_the_peer_and_a_plain_session(probe, salt):
    probe.call("tunnel_open", local_key=OUR_CHANNEL_KEY, remote_key=PEER_CHANNEL_KEY, policy=1)
    out = probe.call("tunnel_start", id=0x11223344)
    assert out["started"] and out["state"] == 1
    (syn,) = [peer.split(bytes.fromhex(h))[0] for h in out["sent"]]
    _, kind, sid, attributes = syn
    assert (kind, sid) == (peer.SYN, 0x11223344)
    assert [t for t, _ in attributes] == [peer.CIPHER_LIST, peer.KEY, peer.POLICY]
    found = dict(attributes)
    assert found[peer.POLICY] == b"\x01"
    assert len(peer.open_once(OUR_CHANNEL_KEY, salt, found[peer.KEY])) == 8

    # The peer receives plain only and tells us to send plain.
    reply = peer.signal_frame(peer.SYN_ACK_REPLY, 0x11223344,
                              [(peer.CIPHER_LIST, b"\x01"),
                               (peer.KEY, peer.seal_once(PEER_CHANNEL_KEY, salt, PEER_SESSION_KEY.encode())),
                               (peer.CHOSEN, b"\x01")])
    out = feed(probe, reply)
    assert (out["state"], out["statuses"], out["send_cipher"], out["receive_cipher"]) == (4, [2], 1, 1)
    assert [peer.split(bytes.fromhex(h))[0][1] for h in out["sent"]] == [peer.ACK]
    data = os.urandom(50000)
    got = peer.split(bytes.fromhex(probe.call("tunnel_send", hex=data.hex(), encrypt=True)["frames"]))
    assert [len(f[3]) for f in got] == [20480, 20480, 9040] and not any(f[2] for f in got)
    assert b"".join(f[3] for f in got) == data
    out = probe.call("tunnel_stop")
    assert [peer.split(bytes.fromhex(h))[0][1] for h in out["sent"]] == [peer.FIN]


@pytest.mark.parametrize("name, frames, state, statuses, sent", [
    ("reject before open", lambda s: [peer.signal_frame(peer.REJECT, 1)], 6, [3], []),
    ("attribute past its frame", lambda s: [peer.signal_frame(peer.SYN, 1, [(1, b"\x00\x01")])[:-1]], 0, [], []),
    ("ACK while idle", lambda s: [peer.signal_frame(peer.ACK, 1)], 6, [3], []),
])
def test_frames_out_of_step(probe, salt, name, frames, state, statuses, sent):
    probe.call("tunnel_open", local_key=OUR_CHANNEL_KEY, remote_key=PEER_CHANNEL_KEY, policy=3)
    out = feed(probe, *frames(salt))
    assert (out["state"], out["statuses"], out["sent"]) == (state, statuses, sent)


def test_oversized_enciphered_payload_resets(probe, salt):
    open_session(probe, salt=salt)
    feed(probe, peer.signal_frame(peer.ACK, 0x0A0B0C0D))
    out = feed(probe, peer.data_frame(0x0A0B0C0D, os.urandom(257), True))
    assert out["data"] == "" and out["state"] == 6 and out["statuses"] == [5]
    assert [peer.split(bytes.fromhex(h))[0][1] for h in out["sent"]] == [peer.RESET]


@pytest.fixture
def channel(board, monkeypatch):
    """Our channel (in the probe) on one end of a socket pair; the peer's end
    and our channel key."""
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    p = P2PProbe(pass_fds=(ours.fileno(),))
    key = p.call("tunnel_channel", fd=ours.fileno(), remote_key=PEER_CHANNEL_KEY, initiator=False)["local_key"]
    ours.close()
    theirs.settimeout(30)  # a hang guard only
    yield p, theirs, key
    p.close()
    theirs.close()


class Wire:
    """The peer's end: frames read whole, however the stream cut them."""

    def __init__(self, sock):
        self.sock, self.rest = sock, b""

    def frames(self, count):
        got = []
        while len(got) < count:
            self.rest += self.sock.recv(65536)
            frames, self.rest = peer.cut(self.rest)
            got += frames
        assert len(got) == count and self.rest == b"", got
        return got


def test_channel_on_a_socket_pair(channel, salt):
    probe, sock, our_channel_key = channel
    wire = Wire(sock)
    first, second = 0x0A0B0C0D, 0x01020304
    syn = peer.signal_frame(peer.SYN, first, [
        (peer.CIPHER_LIST, b"\x00\x01"),
        (peer.KEY, peer.seal_once(PEER_CHANNEL_KEY, salt, PEER_SESSION_KEY.encode())),
        (peer.POLICY, b"\x03")])
    # The SYN arrives in three reads: inside the magic, inside the attributes, the rest.
    for piece in (syn[:3], syn[3:20], syn[20:]):
        sock.sendall(piece)
        out = probe.call("tunnel_channel_read")
    assert out["tables"] == [1, 0, 0] and out["statuses"] == []
    (_, kind, sid, attributes), = wire.frames(1)
    assert (kind, sid) == (peer.SYN_ACK_REPLY, first)
    our_session_key = peer.open_once(our_channel_key, salt, dict(attributes)[peer.KEY]).decode()

    # ACK, an enciphered head with its plain rest, and a second session's SYN in one write.
    to_us = peer.Context(PEER_SESSION_KEY, salt)
    message = os.urandom(700)
    sock.sendall(peer.signal_frame(peer.ACK, first, [(peer.CHOSEN, b"\x00")]) +
                 peer.data_frame(first, to_us.seal(message[:128]), True) +
                 peer.data_frame(first, message[128:]) +
                 peer.signal_frame(peer.SYN, second, [(peer.CIPHER_LIST, b"\x01")]))
    out = probe.call("tunnel_channel_read")
    assert out["statuses"] == [[first, 1]]
    assert bytes.fromhex(out["data"][str(first)]) == message
    assert out["tables"] == [1, 1, 0]
    (_, kind, sid, _), = wire.frames(1)
    assert (kind, sid) == (peer.SYN_ACK_REPLY, second)

    # Ours: 300 bytes as 144 enciphered and 172 plain.
    data = os.urandom(300)
    assert probe.call("tunnel_channel_send", id=first, hex=data.hex(), encrypt=True)["sent"] == 300
    got = wire.frames(2)
    assert [(f[0], f[1], f[2], len(f[3])) for f in got] == [("data", first, True, 144), ("data", first, False, 172)]
    assert peer.Context(our_session_key, salt).open(got[0][3]) + got[1][3] == data

    # The second session: an enciphered payload past the decipher room resets it.
    sock.sendall(peer.signal_frame(peer.ACK, second) + peer.data_frame(second, os.urandom(257), True))
    out = probe.call("tunnel_channel_read")
    assert out["statuses"] == [[second, 1], [second, 5]] and out["data"] == {}
    (_, kind, sid, _), = wire.frames(1)
    assert (kind, sid) == (peer.RESET, second)

    # The peer's FIN closes the first.
    sock.sendall(peer.signal_frame(peer.FIN, first))
    out = probe.call("tunnel_channel_read")
    assert out["statuses"] == [[first, 5]]

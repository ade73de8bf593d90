"""Our tunnel session (driven through p2p_probe, the probe playing its
channel) against the peer of tunnel_peer.py: handshakes opened from either
side with the key exchange, cipher lists with and without AES, data both
ways with the enciphered head, close, and frames the session refuses."""
import os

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

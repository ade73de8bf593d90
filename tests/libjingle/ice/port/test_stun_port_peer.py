"""The STUN and local UDP ports against an independent STUN peer
(tests/support/stun_peer.py) on 127.0.0.1 in the test's own network
namespace, the probe on the manual clock: what the port sends decodes as a
classic Binding request without attributes; mapped addresses of both
families become "stun" candidates and are re-added by the 10 s keep-alive;
an error response is one log line and the next request 10 s later; checks
behind the marker prefix are answered behind it."""
import pytest

import stun_peer
from stun_peer import Message, StunPeer


@pytest.fixture
def peer(loopback_stun_peer):
    return loopback_stun_peer


@pytest.fixture
def probe(p2p_probe):
    assert p2p_probe.call("manual_clock") == {"ok": True}
    return p2p_probe


def stun_port(probe, peer):
    host, port = peer.address
    made = probe.call("port", kind="stun", ip="127.0.0.1", server=host, server_port=port)
    return made["port"]


def test_requests_decode_and_mapped_addresses_become_candidates(probe, peer):
    peer.answer = StunPeer.mapped("203.0.113.5", 4242)
    port = stun_port(probe, peer)
    probe.call("prepare", port=port)
    first = peer.wait_for(1)[0][0]
    assert isinstance(first, Message)
    assert first.type == stun_peer.BINDING_REQUEST
    assert first.attributes == [] and len(first.transaction_id) == 16
    probe.call("advance", ms=0)
    ready = probe.events_named("address_ready")
    assert [(e["candidate"]["type"], e["candidate"]["address"], e["candidate"]["port"])
            for e in ready] == [("stun", "203.0.113.5", 4242)]

    # The keep-alive, 10 s on, answered with an IPv6 address this time.
    peer.answer = StunPeer.mapped("2001:db8::7", 4243)
    probe.call("advance", ms=9999)
    assert len(peer.received) == 1
    probe.call("advance", ms=1)
    second = peer.wait_for(2)[1][0]
    assert second.transaction_id != first.transaction_id
    probe.call("advance", ms=0)
    cands = probe.call("candidates", port=port)["candidates"]
    assert [(c["address"], c["port"]) for c in cands] == [("203.0.113.5", 4242),
                                                         ("2001:db8::7", 4243)]


def test_error_response_waits_ten_seconds(probe, peer):
    peer.answer = StunPeer.error(401, "Unauthorized")
    port = stun_port(probe, peer)
    probe.call("prepare", port=port)
    peer.wait_for(1)
    probe.call("advance", ms=0)
    # The library reads class and number as sent: 4 and 1.
    assert len(probe.logged("Binding error response: class=4 number=1 reason=Unauthorized")) == 1
    assert len(probe.events_named("address_error")) == 1
    assert probe.call("candidates", port=port)["candidates"] == []
    probe.call("advance", ms=9999)
    assert len(peer.received) == 1
    probe.call("advance", ms=1)
    peer.wait_for(2)


def test_marked_checks_are_answered_behind_the_marker(probe, peer):
    port = probe.call("port", kind="udp", ip="127.0.0.1")["port"]
    probe.call("prepare", port=port)
    local = probe.call("candidates", port=port)["candidates"][0]
    host, peer_port = peer.address
    remote_user = "PEERfragment0016"
    conn = probe.call("connect", port=port, address=host, remote_port=peer_port,
                      username=remote_user)["connection"]
    assert conn is not None
    check = Message(stun_peer.BINDING_REQUEST,
                    attributes=[(stun_peer.USERNAME, (local["username"] + remote_user).encode())])
    peer.send(stun_peer.MARKER + check.encode(), (local["address"], local["port"]))
    probe.call("advance", ms=0)
    reply, marked, _ = peer.wait_for(1)[0]
    assert marked
    assert reply.type == stun_peer.BINDING_RESPONSE
    assert reply.transaction_id == check.transaction_id
    assert reply.get(stun_peer.USERNAME) == (local["username"] + remote_user).encode()
    assert stun_peer.parse_address(reply.get(stun_peer.MAPPED_ADDRESS)) == (host, peer_port, 1)
    state = probe.call("state", connection=conn)["state"]
    assert state["read"] == 0  # readable

    # A check with another user name from an address without a connection.
    stranger = StunPeer("127.0.0.1")
    try:
        bad = Message(stun_peer.BINDING_REQUEST,
                      attributes=[(stun_peer.USERNAME, b"wrongfragment000" + remote_user.encode())])
        stranger.send(bad.encode(), (local["address"], local["port"]))
        probe.call("advance", ms=0)
        answer = stranger.wait_for(1)[0][0]
        assert answer.type == stun_peer.BINDING_ERROR
        assert not probe.events_named("unknown_address")
        assert len(probe.logged("Received STUN request with bad username")) == 1
    finally:
        stranger.close()


def test_tshark_reads_what_the_ports_write(probe, peer, tmp_path):
    """tshark's STUN dissector (decode-as on the peer's port) reads what the
    ports wrote to the peer (a pcap of the datagrams it received): the
    Binding request, the check, the check's answer and the 400 error; no
    malformed packet, the values we wrote."""
    import subprocess

    host, peer_port = peer.address
    peer.answer = StunPeer.mapped("203.0.113.5", 4242)
    stun = stun_port(probe, peer)
    probe.call("prepare", port=stun)
    peer.wait_for(1)
    probe.call("advance", ms=0)
    peer.answer = lambda msg, source: None

    udp = probe.call("port", kind="udp", ip="127.0.0.1")["port"]
    probe.call("prepare", port=udp)
    local = probe.call("candidates", port=udp)["candidates"][0]
    remote_user = "PEERfragment0016"
    conn = probe.call("connect", port=udp, address=host, remote_port=peer_port,
                      username=remote_user)["connection"]
    probe.call("ping", connection=conn)
    check = Message(stun_peer.BINDING_REQUEST,
                    attributes=[(stun_peer.USERNAME, (local["username"] + remote_user).encode())])
    peer.send(check.encode(), (local["address"], local["port"]))
    bad = Message(stun_peer.BINDING_REQUEST, attributes=[(stun_peer.USERNAME, b"x" * 32)])
    peer.send(bad.encode(), (local["address"], local["port"]))
    probe.call("advance", ms=0)
    peer.wait_for(4)

    capture = tmp_path / "ports.pcap"
    stun_peer.write_pcap(capture, peer.raw, peer.address)
    fields = ["_ws.malformed", "classicstun.type", "classicstun.att.value", "classicstun.att.ipv4",
              "classicstun.att.port", "classicstun.att.error.class", "classicstun.att.error",
              "classicstun.att.error.reason"]
    # Every port reads as STUN: tshark tries the lower port's protocol first,
    # and an ephemeral port may be another protocol's.
    out = subprocess.run(["tshark", "-r", str(capture), "-d", "udp.port==1024-65535,stun",
                          "-T", "fields", "-E", "separator=|", *sum((["-e", f] for f in fields), [])],
                         capture_output=True, text=True, check=True).stdout
    rows = [dict(zip(fields, line.split("|"))) for line in out.splitlines()]
    assert len(rows) == 4, out
    assert all(r["_ws.malformed"] == "" for r in rows), rows
    assert [r["classicstun.type"] for r in rows] == ["0x0001", "0x0001", "0x0101", "0x0111"], rows
    request, ping, answer, error = rows

    def username(row):
        return bytes.fromhex(row["classicstun.att.value"].split(",")[0]).decode()

    assert request["classicstun.att.value"] == ""
    assert username(ping) == remote_user + local["username"]
    assert username(answer) == local["username"] + remote_user
    assert answer["classicstun.att.ipv4"] == "127.0.0.1"
    assert answer["classicstun.att.port"] == str(peer_port)
    # 400 as the library encodes it: class 1, number 144.
    assert (error["classicstun.att.error.class"], error["classicstun.att.error"],
            error["classicstun.att.error.reason"]) == ("1", "144", "BAD REQUEST")

"""The NAT type check, run by p2p_probe's `natcheck` (the client's entry,
local port of its own choosing on 0.0.0.0), against the independent STUN
peer (tests/support/stun_peer.py) on 127.0.0.1 in the test's own network
namespace: answers a real server cannot give (only test I, from the device's
own address; no CHANGED-ADDRESS; an IPv6 MAPPED-ADDRESS; a header length
that disagrees with the size) and what the requests look like to tshark."""
import struct
import subprocess

import pytest

import stun_peer
from stun_peer import Message


@pytest.fixture
def peer(loopback_stun_peer):
    return loopback_stun_peer


@pytest.fixture
def probe(p2p_probe):
    return p2p_probe


def request_number(msg):
    return msg.transaction_id[0]


def scripted(peer, answered, changed=True, family=1, length_delta=0):
    """Answers the tests in `answered` with the source as MAPPED-ADDRESS (the
    device's own address) and, when `changed`, the peer itself as
    CHANGED-ADDRESS; the header length field is off by `length_delta`."""
    def reply(msg, source):
        if msg.type != stun_peer.BINDING_REQUEST or request_number(msg) not in answered:
            return None
        mapped = stun_peer.address_value(source[0], source[1], family)
        if family == 2:
            mapped = mapped[:4] + bytes(16)
        attributes = [(stun_peer.MAPPED_ADDRESS, mapped)]
        if changed:
            attributes.append((stun_peer.CHANGED_ADDRESS, stun_peer.address_value(*peer.address)))
        data = bytearray(Message(stun_peer.BINDING_RESPONSE, msg.transaction_id, attributes).encode())
        struct.pack_into(">H", data, 2, len(data) - 20 + length_delta)
        return bytes(data)
    return reply


ROWS = [
    # name, tests answered, CHANGED-ADDRESS, MAPPED family, length delta, type, name
    ("only test I, own address", {1}, True, 1, 0, 8, "Firewall"),
    ("tests I and II, own address", {1, 2, 10}, True, 1, 0, 2, "Open"),
    ("no CHANGED-ADDRESS", {1}, False, 1, 0, 8, "Firewall"),
    # Answered (the header counts) but the mapped address reads as absent.
    ("IPv6 mapped address", {1}, True, 2, 0, 8, "Firewall"),
    ("header length disagrees", {1}, True, 1, 4, 8, "Firewall"),
    ("silence", set(), True, 1, 0, 3, "Blocked"),
]


@pytest.mark.parametrize("name,answered,changed,family,delta,expected,text", ROWS,
                         ids=[r[0] for r in ROWS])
def test_answers_a_real_server_cannot_give(peer, probe, name, answered, changed, family, delta,
                                           expected, text):
    peer.answer = scripted(peer, answered, changed, family, delta)
    host, port = peer.address
    got = probe.call("natcheck", server=host, server_port=port)
    assert got == {"nat": expected, "name": text}
    assert probe.call("natname")["name"] == text

    requests = [(m, source) for m, _, source in peer.received if isinstance(m, Message)]
    assert requests, "no request reached the peer"
    by_test = {}
    for msg, source in requests:
        by_test.setdefault(request_number(msg), set()).add(source)
    first = by_test[1]
    assert len(first) == 1
    (address, local_port), = first
    # The client's entry picks its port from 16384-32767; tests II and III
    # leave from the next one.
    assert 16384 <= local_port <= 32767
    for t in (2, 3):
        assert by_test[t] == {(address, local_port + 1)}
    # Test I(2) only goes where test I's answer named a CHANGED-ADDRESS the
    # parser reached.
    if changed and 1 in answered and family == 1 and delta == 0:
        assert by_test[10] == {(address, local_port)}
    else:
        assert 10 not in by_test
    assert set(by_test) <= {1, 2, 3, 10}


def test_requests_as_tshark_reads_them(peer, probe, tmp_path):
    """Every request is a 28-byte classic Binding request carrying one
    CHANGE-REQUEST (none, change IP, change port) and nothing else; test I(2)
    goes to the CHANGED-ADDRESS IP with test I's port."""
    peer.answer = scripted(peer, {1, 10})
    host, port = peer.address
    assert probe.call("natcheck", server=host, server_port=port)["nat"] == 8

    capture = tmp_path / "check.pcap"
    stun_peer.write_pcap(capture, peer.raw, peer.address)
    fields = ["_ws.malformed", "udp.length", "classicstun.type", "classicstun.length",
              "classicstun.id", "classicstun.att.type", "classicstun.att.change.ip",
              "classicstun.att.change.port", "udp.srcport"]
    # Every port reads as STUN: the check's own port is drawn at random, and
    # tshark tries the lower port's protocol first (a few in its range
    # belong to other protocols).
    out = subprocess.run(["tshark", "-r", str(capture), "-d", "udp.port==1024-65535,stun",
                          "-T", "fields", "-E", "separator=|", *sum((["-e", f] for f in fields), [])],
                         capture_output=True, text=True, check=True).stdout
    rows = [dict(zip(fields, line.split("|"))) for line in out.splitlines()]
    assert rows
    flags_by_test = {}
    ports_by_test = {}
    for r in rows:
        assert r["_ws.malformed"] == "", r
        assert (r["udp.length"], r["classicstun.type"], r["classicstun.length"]) == ("36", "0x0001", "0x0008"), r
        assert r["classicstun.att.type"] == "0x0003", r
        test = int(r["classicstun.id"].replace("0x", "")[:2], 16)
        flags_by_test.setdefault(test, set()).add((r["classicstun.att.change.ip"],
                                                   r["classicstun.att.change.port"]))
        ports_by_test.setdefault(test, set()).add(int(r["udp.srcport"]))
    truth = {"False": False, "True": True, "0": False, "1": True}
    flags = {t: {(truth[ip], truth[p]) for ip, p in v} for t, v in flags_by_test.items()}
    assert flags == {1: {(False, False)}, 2: {(True, False)}, 3: {(False, True)},
                     10: {(False, False)}}
    (local_port,) = ports_by_test[1]
    assert ports_by_test == {1: {local_port}, 10: {local_port}, 2: {local_port + 1},
                             3: {local_port + 1}}

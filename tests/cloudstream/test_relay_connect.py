"""Reaching a relay: the TLS offer and checks against the simulated relay's
listeners and the HTTP client tests' ClientHello capture, session
resumption, and the order and waits of cached and assigned addresses."""
import json
import pathlib
import socket
import subprocess
import time

import pytest

from conftest import HANG_LIMIT, SOURCE
from relay_fixture import make_relay

PEER = SOURCE / "tests" / "bases" / "httpc" / "peers" / "httpc_peer.py"
SUITES = [0xC02B, 0xC02F, 0xC02C, 0xC030]   # the four ECDHE-GCM suites, in order
SECP256R1 = 23


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_relay(sim_cloud, cloud_probe)


def closed_port():
    """A loopback port nothing listens on: connects are refused at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def connect_to(relay, address, conn="a"):
    relay.answer_relay(relay.to(address))
    relay.probe.call("cache", op="clear")
    relay.probe.call("new", conn=conn)
    return relay.probe.call("connect", conn=conn)


def test_client_hello_offers_the_four_suites_and_secp256r1_only(relay, tmp_path):
    capture = tmp_path / "hello.json"
    peer = subprocess.Popen(["/usr/bin/python3", str(PEER), "hello", str(capture)],
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline().split()[1])
        result = connect_to(relay, ("127.0.0.1", port))
        assert result["ret"] == -5982
        peer.wait(30)
    finally:
        if peer.poll() is None:
            peer.kill()
            peer.wait()
    hello = json.loads(capture.read_text())
    assert hello["suites"] == SUITES and hello["groups"] == [SECP256R1]
    assert hello["sni"] is None                      # an address carries no server name


@pytest.mark.parametrize("listener,step", [
    ("untrusted", "conn_err_"),
    ("other_name", "name_err"),
    ("x25519", "conn_err_"),
])
def test_refused_relays(relay, sim_cloud, listener, step):
    mark = relay.probe.mark()
    result = connect_to(relay, sim_cloud.relay_listener(listener))
    assert result["ret"] == -5982
    assert result["steps"][3]["text"].startswith(step) and result["steps"][3]["count"] == 1
    assert [e["value"] for e in relay.probe.owner_calls(7, mark)] == [5]
    # Refused inside the handshake: the relay never had a session.
    assert not [c for c in relay.cloud.call("relay_connections") if c["listener"] == listener]


def test_unloadable_ca_file(relay):
    relay.probe.call("login_record", username="camera", cloudtoken="t", product_key="k",
                     product_secret="s", cert_path="/opt/pelux/no-such-ca.crt")
    mark = relay.probe.mark()
    result = connect_to(relay, relay.address)
    assert result["ret"] == -5982 and result["steps"][3]["text"] == "ca_err"
    assert [e["value"] for e in relay.probe.owner_calls(7, mark)] == [4]


def test_silent_handshake_gives_up_after_30_s(relay, sim_cloud):
    probe = relay.probe
    relay.answer_relay(relay.to(sim_cloud.relay_listener("silent")))
    probe.call("new", conn="a")
    start = probe.call("wall")["t"]
    job = probe.start("connect", conn="a")
    probe.wait_log("start to build SSL connect to relay server")
    probe.advance(29000)
    probe.advance(1000)
    result = probe.result(job)
    assert result["ret"] == -5982 and result["steps"][3]["text"] == "conn_timeout"
    assert result["t"] - start >= 30000


def test_name_rule(sim_cloud, cloud_probe, board):
    # Below the relay's name is the relay's; another name is not (above).
    relay = make_relay(sim_cloud, cloud_probe)
    assert connect_to(relay, sim_cloud.relay_listener("subdomain"))["ret"] == 0
    # The line end the ini reader keeps on a value it does not cut.
    relay.probe.call("config", key=9, value=sim_cloud.host("relay") + "\n")
    assert connect_to(relay, sim_cloud.relay_listener("subdomain"), "b")["ret"] == 0


@pytest.mark.parametrize("domain", ["", "*.pelux-sim.com", "com"])
def test_no_relay_domain_fails_closed_before_the_handshake(sim_cloud, cloud_probe, board, domain):
    """Without a domain to check the name against, a relay with a trusted
    chain is not enough: the connection fails as a name failure and not a
    byte of TLS leaves the device."""
    relay = make_relay(sim_cloud, cloud_probe)
    relay.probe.call("config", key=9, value=domain)
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        mark = relay.probe.mark()
        result = connect_to(relay, listener.getsockname())
        assert result["ret"] == -5982
        assert result["steps"][3] == {"text": "name_err", "count": 1}, result["steps"]
        assert [e["value"] for e in relay.probe.owner_calls(7, mark)] == [5]
        assert "relay domain unknown, certificate name cannot be checked, not connecting" in \
            relay.probe.log_text()
        relay.probe.call("shutdown", conn="a")
        listener.settimeout(10)
        peer, _ = listener.accept()
        with peer:
            peer.settimeout(10)
            assert peer.recv(1024) == b""


def test_second_connect_resumes_the_session(relay):
    probe = relay.probe
    relay.online()
    probe.call("shutdown", conn="a")
    result = probe.call("connect", conn="a")
    assert result["ret"] == 0 and result["reused"] is True
    assert "is  reused" in probe.log_text()
    # The relay records a connection once its side of the handshake is done,
    # which may come just after the device's.
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        conns = [c for c in relay.cloud.call("relay_connections") if c["listener"] == "relay"]
        if len(conns) >= 2 or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert [c["tls"]["resumed"] for c in conns[-2:]] == [False, True]
    assert conns[-2]["tls"]["group"] == "secp256r1"            # a resumption exchanges no key
    assert conns[-1]["tls"]["cipher"] in ("ECDHE-ECDSA-AES128-GCM-SHA256",
                                          "ECDHE-ECDSA-AES256-GCM-SHA384")


# --- addresses ---------------------------------------------------------------------------


def host_asks(probe, since=0):
    return probe.host_calls("pfGetRelayServerIpCB", since=since)


def test_second_stream_uses_the_newest_cached_address_only(relay):
    probe = relay.probe
    probe.call("new", conn="b", type=1)
    mark = probe.mark()
    assert probe.call("connect", conn="b")["ret"] == -5983
    assert host_asks(probe, mark) == []
    relay.online("a")
    assert probe.call("connect", conn="b")["ret"] == 0
    assert probe.call("state", conn="b")["connect_method"] == 2


def test_cached_addresses_newest_first_and_a_success_moves_to_the_end(relay):
    probe = relay.probe
    refused = closed_port()
    probe.call("cache", op="add", ip=relay.address[0], port=relay.address[1])
    probe.call("cache", op="add", ip="127.0.0.1", port=refused)
    probe.call("cache", op="add", ip="127.0.0.1", port=refused + 1 if refused < 65535 else 1)
    probe.call("new", conn="a")
    job = probe.start("setup_tcp", conn="a")
    result = probe.pump(job)                  # two refusals, 10 s after each
    assert result["ret"] == 1 and result["connect_method"] == 2
    entries = probe.call("cache")["entries"]
    assert (entries[-1]["ip"], entries[-1]["port"]) == relay.address


def test_unanswered_address_times_out_after_15_s_and_the_next_goes_at_once(relay, sim_cloud):
    probe = relay.probe
    unanswered = sim_cloud.relay_listener("unanswered")
    probe.call("cache", op="add", ip=relay.address[0], port=relay.address[1])
    probe.call("cache", op="add", ip=unanswered[0], port=unanswered[1])
    probe.call("new", conn="a")
    start = probe.call("wall")["t"]
    job = probe.start("setup_tcp", conn="a")
    probe.wait_log("connect in progress")
    probe.advance(15000)
    result = probe.result(job)                # no further clock: no wait before the next
    assert result["ret"] == 1 and result["t"] - start == 15000
    assert result["steps"][2]["text"] == "conn_timeout"


def test_assigned_addresses(relay):
    probe = relay.probe
    refused = closed_port()
    rows = [
        # (host answer, connected, host asks, reason reported)
        ({"ip1": "127.0.0.1", "port1": refused, "ip2": relay.address[0], "port2": relay.address[1]},
         1, 1, None),
        ({"ip1": "127.0.0.1", "port1": refused, "is_proxy": True}, 0, 1, 0),
        ({"error": 102}, None, 1, 2),
        ({"error": 7}, None, 1, 1),
    ]
    for answer, connected, asks, reason in rows:
        probe.call("cache", op="clear")
        relay.answer_relay(answer)
        conn = "c%d" % rows.index((answer, connected, asks, reason))
        probe.call("new", conn=conn)
        mark = probe.mark()
        if connected is None:
            result = probe.call("assign", conn=conn)
            assert result["ret"] == -5972 and result["steps"][0]["text"] == "err_%d" % answer["error"]
        else:
            result = probe.call("setup_tcp", conn=conn)      # a proxy round returns at once
            assert result["ret"] == connected, answer
        assert len(host_asks(probe, mark)) == asks, answer
        reasons = [e["value"] for e in probe.owner_calls(7, mark)]
        assert reasons == ([] if reason is None else [reason]), answer
        if answer.get("error") == 102:
            assert any(line.endswith("|reason,8") for line in probe.worklog_lines(mark))

    probe.call("host_callbacks", without=["pfGetRelayServerIpCB"])
    probe.call("new", conn="nocb")
    result = probe.call("assign", conn="nocb")
    assert result["ret"] == -5972 and result["steps"][0]["text"] == "no_cb"


def test_assignment_waits_5_s_after_a_token_change(relay):
    probe = relay.probe
    probe.call("new", conn="a")
    for since_ms, waits_ms in ((2000, 3000), (5000, 0)):
        probe.call("mark_token_time")
        probe.advance(since_ms)
        start = probe.call("wall")["t"]
        mark = probe.mark()
        result = probe.pump(probe.start("assign", conn="a"), step_ms=500)
        assert result["ret"] == 0
        asked = host_asks(probe, mark)[0]["t"] - start
        assert asked == waits_ms, (since_ms, asked)


def test_round_waits_grow_across_calls(relay):
    probe = relay.probe
    refused = closed_port()
    relay.answer_relay({"ip1": "127.0.0.1", "port1": refused})
    probe.call("new", conn="a")
    for leaves, gaps in ((40, [10000, 20000]), (20, [40000, 10000])):
        mark = probe.mark()
        result = probe.pump(probe.start("setup_tcp", conn="a"))
        assert result["ret"] == 0 and result["retry_wait_sec"] == leaves
        times = [e["t"] for e in host_asks(probe, mark)]
        assert len(times) == 3
        for gap, (a, b) in zip(gaps, zip(times, times[1:])):
            assert b - a == gap, (leaves, times)

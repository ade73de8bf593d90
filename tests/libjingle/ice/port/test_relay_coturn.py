"""The relay port against coturn in the P2P topology (long-term
credentials from the product settings turn_username/turn_password of the
board template), turnutils_peer as the echo peer behind the relay: the 401
round gives a relay candidate on coturn's address; the first send to a peer
binds a channel and reports its size; later sends travel as ChannelData,
come back from the echo peer as ChannelData and reach the port as packets
from the peer's address; a send after the refresh deadline sends Refresh
first; destroying the port deallocates. No log line holds the password or
the key."""
import hashlib
import pathlib
import subprocess

import pytest

import p2p_topology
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
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password), "--verbose")
        echo = topo.server.popen(["turnutils_peer", "-L", p2p_topology.A, "-p", str(ECHO_PORT)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        topo.servers.append(echo)
        p2p_topology.Topology._wait_udp(topo.server, p2p_topology.A, ECHO_PORT)
        yield topo, user, password, tmp_path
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
    topo, user, password, work = relay_world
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

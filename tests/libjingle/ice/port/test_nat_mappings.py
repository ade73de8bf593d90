"""NAT mappings as the STUN port sees them, in the P2P topology
(sim/pylib/p2p_topology.py), on the real clock: for each router mode that
passes UDP, a host's "stun" candidates from stund and from coturn hold the
router's outside address (the host's own without NAT) and, except under
--random-fully, the port that a listener at the server sees from the same
socket; the "local" candidate equals the address `ip -j addr` reports."""
import json

import pytest

import p2p_topology
from p2p_probe_driver import P2PProbe
import stun_peer
from stun_peer import StunPeer

LISTENER_PORT = 5000

ROWS = [
    ("none", "192.0.2.10", True),
    ("established", "192.0.2.10", True),
    ("netmap", "203.0.113.21", True),
    ("netmap_a", "203.0.113.21", True),
    ("masquerade", "203.0.113.21", True),
    ("random", "203.0.113.21", False),
]


@pytest.fixture
def topology(private_net, tmp_path):
    made = []

    def build(mode):
        t = p2p_topology.Topology((mode, "masquerade"), workdir=tmp_path)
        made.append(t)
        t.start_stund()
        t.start_coturn()
        return t

    yield build
    for t in made:
        t.close()


def run_until(probe, port, count, limit_ms=5000):
    """Serves the probe until the port has `count` candidates (the limit
    only stops a hang)."""
    for _ in range(limit_ms // 100):
        cands = probe.call("candidates", port=port)["candidates"]
        if len(cands) >= count:
            return cands
        probe.call("run", ms=100)
    raise AssertionError("port %d has no candidate; log: %s" % (port, probe.logs[-5:]))


@pytest.mark.parametrize("mode,outside,same_port", ROWS, ids=[r[0] for r in ROWS])
def test_stun_candidates_hold_the_mapping(topology, mode, outside, same_port):
    topo = topology(mode)
    host = topo.hosts[1]
    with p2p_topology.entered(topo.server):
        listener = StunPeer(p2p_topology.A, LISTENER_PORT)
    probe = P2PProbe(prefix=host.prefix())
    try:
        host_ip = p2p_topology.SITES[1]["host"]
        local = probe.call("port", kind="udp", ip=host_ip)["port"]
        probe.call("prepare", port=local)
        addrs = json.loads(host.run("ip", "-j", "addr", "show", "eth0").stdout)
        kernel = [a["local"] for a in addrs[0]["addr_info"] if a["family"] == "inet"]
        assert [c["address"] for c in probe.call("candidates", port=local)["candidates"]] == kernel

        for n, server in enumerate((p2p_topology.A, p2p_topology.C)):
            port = probe.call("port", kind="stun", ip=host_ip, server=server, server_port=3478)["port"]
            probe.call("prepare", port=port)
            cand = run_until(probe, port, 1)[0]
            assert cand["type"] == "stun"
            assert cand["address"] == outside
            # The same socket towards the listener: a check it receives.
            conn = probe.call("connect", port=port, address=p2p_topology.A,
                              remote_port=LISTENER_PORT, username="LISTENERfragment")["connection"]
            probe.call("ping", connection=conn)
            got = listener.wait_for(n + 1)[n]
            msg, _, source = got
            assert msg.type == stun_peer.BINDING_REQUEST
            assert source[0] == outside
            if same_port:
                assert source[1] == cand["port"]
    finally:
        probe.close()
        listener.close()

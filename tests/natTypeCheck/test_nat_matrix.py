"""The NAT type check in the P2P topology (sim/pylib/p2p_topology.py), run
by p2p_probe in host 1's namespace against stund on A and B: each router
mode gives the type its filter implies. Also the names before and after a
check, and a server port of 0."""
import pytest

import p2p_topology
from p2p_probe_driver import P2PProbe

ROWS = [
    ("none", 2, "Open"),
    ("established", 8, "Firewall"),
    ("netmap", 4, "FullConeNat"),
    ("netmap_a", 5, "RestrictedConeNat"),
    ("masquerade", 6, "PortRestrictedConeNat"),
    ("random", 7, "SymmetricNat"),
    ("udp_dropped", 3, "Blocked"),
]


@pytest.mark.parametrize("mode,expected,name", ROWS, ids=[r[0] for r in ROWS])
def test_router_modes(private_net, tmp_path, mode, expected, name):
    topo = p2p_topology.Topology((mode, "masquerade"), workdir=tmp_path)
    try:
        topo.start_stund()
        probe = P2PProbe(prefix=topo.hosts[1].prefix())
        try:
            assert probe.call("natname")["name"] == "Unknown"
            got = probe.call("natcheck", server=p2p_topology.A, server_port=3478)
            assert (got["nat"], got["name"]) == (expected, name)
        finally:
            probe.close()
    finally:
        topo.close()


def test_names_and_a_missing_server(private_net):
    probe = P2PProbe()
    try:
        rows = [(0, "Unknown"), (1, "CheckFailure"), (8, "Firewall"), (9, "Unknown"), (-1, "Unknown")]
        for value, text in rows:
            assert probe.call("natname", type=value)["name"] == text
        assert probe.call("natcheck", server="127.0.0.1", server_port=0) == {"nat": 1, "name": "CheckFailure"}
        assert probe.call("natcheck", server="0.0.0.0", server_port=3478)["nat"] == 1
    finally:
        probe.close()

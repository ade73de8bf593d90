"""Two ICE transports (one p2p_probe each, playing the session) in the two
host namespaces of the P2P topology, stund on A, coturn on C with the
board's relay account: candidate batches are handed from one side's
signalCandidatesReady to the other's onRemoteCandidates until both
channels are writable, then datagrams go both ways.

Paths: routed without NAT (local pairs), both behind 1:1 NAT with the
private nets unrouted (stun pairs), both behind MASQUERADE, UDP dropped
between the routers (relay), both behind MASQUERADE --random-fully (relay,
over a connection learnt from a check of an unknown address). Real time; the limits only stop hangs."""
import signal
import subprocess
import time

import pytest

import p2p_topology
from conftest import HANG_LIMIT
from p2p_probe_driver import P2PProbe


class Side:
    def __init__(self, topo, site):
        self.probe = P2PProbe(prefix=topo.hosts[site].prefix())
        self.sent_batches = 0
        self.announced = []

    def new_batches(self):
        batches = []
        for e in self.probe.events_named("ice_candidates")[self.sent_batches:]:
            batches.extend(e["batches"])
        self.sent_batches = len(self.probe.events_named("ice_candidates"))
        for b in batches:
            self.announced.extend(b)
        return batches

    def state(self):
        return self.probe.call("ice_state")


def exchange(one, two, until, limit_s=HANG_LIMIT):
    """Serves both probes in turns of 20 ms, handing each new batch of
    candidates to the other side, until `until()` holds."""
    end = time.monotonic() + limit_s  # stops a hang only
    while time.monotonic() < end:
        for a, b in ((one, two), (two, one)):
            for batch in a.new_batches():
                assert b.probe.call("ice_candidates", message={"candidates": batch})["accepted"], batch
            a.probe.call("run", ms=20)
        if until():
            return
    raise AssertionError("never happened: %s / %s" % (one.state(), two.state()))


def capture_mark(topo, site):
    """One datagram from the site's host to the other host's discard port
    (never read as STUN): the capture writes and hands on what it holds in
    batches, so marks show it running and push its earlier packets out."""
    other = p2p_topology.SITES[3 - site]["host"]
    mark = ("import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
            ".sendto(b'capture', ('%s', 9))" % other)
    topo.hosts[site].run("/usr/bin/python3", "-c", mark, check=False)


def classic_rows(pcap, host):
    """The classic STUN messages to host in the capture: (type, attribute
    types, attribute values)."""
    fields = subprocess.run(
        ["tshark", "-r", str(pcap), "-d", "udp.port==1024-65535,stun", "-Y",
         "classicstun && ip.dst == %s" % host, "-T", "fields", "-E", "separator=|",
         "-e", "classicstun.type", "-e", "classicstun.att.type", "-e", "classicstun.att.value"],
        check=False, capture_output=True, text=True, timeout=60).stdout.splitlines()
    return [f.split("|") for f in fields]


@pytest.fixture
def ice_world(private_net, board, tmp_path, monkeypatch):
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    user, password = board.product_setting("turn_username"), board.product_setting("turn_password")
    made = []

    def make(modes, capture_site=None):
        topo = p2p_topology.Topology(modes, workdir=tmp_path)
        made.append(topo)
        if modes[0] != "none":
            topo.unroute_private_nets()
        topo.start_stund()
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password))
        dump = None
        if capture_site:
            pcap = tmp_path / "host.pcap"
            dump = topo.hosts[capture_site].popen(["dumpcap", "-q", "-P", "-i", "eth0", "-f", "udp",
                                                   "-w", str(pcap)],
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            topo.servers.append(dump)
            # Capturing once a datagram of our own (to the discard port, never
            # read as STUN) is in the file: the file's header alone can come
            # before the capture runs on a loaded machine.
            end = time.monotonic() + HANG_LIMIT  # stops a hang only
            while not (pcap.exists() and pcap.stat().st_size > 24) and time.monotonic() < end:
                capture_mark(topo, capture_site)
                time.sleep(0.05)
        sides = [Side(topo, 1), Side(topo, 2)]
        for s in sides:
            made.append(s)
            assert s.probe.call("ice", stun=p2p_topology.A, stun_port=3478, turn=p2p_topology.C,
                                turn_port=3478)["ok"]
            assert s.probe.call("ice_connect")["ok"]
        # The first side starts as a first remote candidate would make it.
        sides[0].probe.call("ice_gather")
        return topo, sides[0], sides[1], dump

    yield make
    for m in reversed(made):
        if isinstance(m, Side):
            m.probe.call("ice_close")
            m.probe.close()
        else:
            m.close()


def both_writable(one, two):
    return all(s.state()["writable"] for s in (one, two))


def best_pair(side):
    best = side.state()["best"]
    return (best["local_type"], best["remote_type"]) if best else None


def settle_on(one, two, pair):
    """Writable first over whatever answers first, then the sort settles on
    the pair of higher preference."""
    exchange(one, two, lambda: both_writable(one, two))
    exchange(one, two, lambda: best_pair(one) == pair and best_pair(two) == pair)


def datagrams_both_ways(one, two):
    for a, b, text in ((one, two, "from one 1"), (two, one, "from two 1")):
        assert a.probe.call("ice_send", data=text)["sent"] == len(text)
    exchange(one, two, lambda: all(s.probe.events_named("ice_read") for s in (one, two)))
    assert [e["data"] for e in two.probe.events_named("ice_read")] == ["from one 1"]
    assert [e["data"] for e in one.probe.events_named("ice_read")] == ["from two 1"]


def common_checks(one, two, direct):
    for s in (one, two):
        states = [e["state"] for e in s.probe.events_named("ice_channel_state")]
        assert states == [1], states
        assert s.probe.events_named("ice_route")
        assert s.probe.events_named("ice_direct_path")[-1]["direct"] is direct
        assert [e["writable"] for e in s.probe.events_named("ice_writable")] == [True]
        assert not s.probe.events_named("ice_bad_candidate")
    datagrams_both_ways(one, two)


def test_routed_path_uses_local_pairs_and_checks_are_classic(ice_world, tmp_path):
    topo, one, two, dump = ice_world(("none", "none"), capture_site=1)
    settle_on(one, two, ("local", "local"))
    common_checks(one, two, direct=True)

    # A stop drops what the capture still holds: marks push the checks into
    # the file first.
    host2 = p2p_topology.SITES[2]["host"]
    pcap = tmp_path / "host.pcap"
    end = time.monotonic() + HANG_LIMIT  # stops a hang only
    while time.monotonic() < end:
        rows = classic_rows(pcap, host2)
        if {"0x0001", "0x0101"} <= {r[0] for r in rows}:
            break
        capture_mark(topo, 1)
        time.sleep(0.1)
    dump.send_signal(signal.SIGINT)
    dump.wait(timeout=10)
    rows = classic_rows(pcap, host2)
    requests = [r for r in rows if r[0] == "0x0001"]
    answers = [r for r in rows if r[0] == "0x0101"]
    assert requests and answers, rows[:5]
    for _, types, values in requests:
        types, values = types.split(","), values.split(",")
        assert "0x0008" not in types  # no MESSAGE-INTEGRITY
        user = bytes.fromhex(values[types.index("0x0006")].replace(":", "")).decode()
        assert len(user) == 32 and user.isalnum(), user  # remote + local fragment
    assert all("0x0001" in types.split(",") for _, types, _ in answers)  # MAPPED-ADDRESS


def test_one_to_one_nat_uses_stun_pairs(ice_world):
    topo, one, two, _ = ice_world(("netmap", "netmap"))
    settle_on(one, two, ("stun", "stun"))
    common_checks(one, two, direct=True)


def test_masquerade_connects(ice_world):
    """Behind port-preserving MASQUERADE both sides' first checks cross: a
    check reaching a router before its host sent the other way leaves an
    entry that makes the router map the host's next flow to another port.
    Which path wins is then the race's; the channel connects either way."""
    topo, one, two, _ = ice_world(("masquerade", "masquerade"))
    exchange(one, two, lambda: both_writable(one, two))
    for s in (one, two):
        assert s.state()["best"]["local_type"] in ("stun", "relay")
        assert [e["state"] for e in s.probe.events_named("ice_channel_state")] == [1]
    datagrams_both_ways(one, two)


def test_routers_blocking_each_other_go_through_the_relay(ice_world, tmp_path):
    topo, one, two, _ = ice_world(("between", "between"))
    exchange(one, two, lambda: both_writable(one, two))
    for s in (one, two):
        best = s.state()["best"]
        assert "relay" in (best["local_type"], best["remote_type"]), best
    common_checks(one, two, direct=False)


def test_random_mappings_connect_through_a_learnt_relay_connection(ice_world):
    topo, one, two, _ = ice_world(("random", "random"))
    exchange(one, two, lambda: both_writable(one, two))
    learnt = []
    for s, other in ((one, two), (two, one)):
        best = s.state()["best"]
        assert "relay" in (best["local_type"], best["remote_type"]), best
        announced = {"%s:%d" % (c["address"], c["port"]) for c in other.announced}
        learnt.append(best["remote"] not in announced)
    assert any(learnt)
    common_checks(one, two, direct=False)

"""Two P2P clients on the C interface (tests/support/p2p_peer), a camera and
a viewer, in the two site hosts of the P2P topology (stund on A, coturn on C
with the board's relay account), signalling through the simulated cloud's
broker (lines split at random bytes), which also answers their ICE-server
requests: STUN on A and coturn on C.

Per path: the viewer's channel connects (0x20 at the viewer, 0x10 at the
camera), two sessions open, MiBs go out and come back echoed, compared by
SHA-256 each way (relayed: seen at coturn by tshark as ChannelData, or in
Send and Data indications before a channel is bound), then
the viewer's destroy sends a terminate. Real time; limits only stop hangs.

The ICE list's long waits run on the board's clock control: the test moves
the board clock to each moment it expects and reads the times the peer
stamps on its requests, the answers it got and its log lines."""
import hashlib
import json
import os
import queue
import random
import signal
import subprocess
import threading
import time

import pytest

import p2p_topology
from conftest import HANG_LIMIT, BoardClock

KIB = 1024
MIB = 1024 * KIB


class Peer:
    def __init__(self, prefix):
        build = os.environ.get("PELUX_BUILD", "build/asan")
        self.proc = subprocess.Popen([*prefix, os.path.join(build, "tests", "p2p_peer")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.results = queue.Queue()
        self.lock = threading.Lock()
        self.events = []
        self.logs = []
        self.log_times = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            out = json.loads(line)
            if "log" in out:
                with self.lock:
                    self.logs.append(out["log"])
                    self.log_times.append((out["at_ms"], out["log"]))
            elif "event" in out:
                with self.lock:
                    self.events.append(out)
            else:
                self.results.put(out)

    def call(self, cmd, **fields):
        self.proc.stdin.write(json.dumps(dict(cmd=cmd, **fields)) + "\n")
        self.proc.stdin.flush()
        return self.results.get(timeout=60)  # a hang guard only

    def named(self, name):
        with self.lock:
            return [e for e in self.events if e["event"] == name]

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        assert self.proc.wait(timeout=60) == 0


def until(one, two, done, limit_s=40):
    end = time.monotonic() + limit_s  # stops a hang only
    while time.monotonic() < end:
        if done():
            # Every kind-1 text the broker handed over was taken.
            for p in (one, two):
                assert all(e["result"] == 0 for e in p.named("broker") if e.get("kind") == 1)
            return
        time.sleep(0.02)
    raise AssertionError("never happened: %s / %s" % (one.events[-5:], two.events[-5:]))


PEER_IDS = {"camera": "camera-1", "viewer": "viewer-1"}


@pytest.fixture
def p2p_world(sim_cloud, board, tmp_path, monkeypatch):
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    sim_cloud.call("p2p_split", on=True, seed=7)
    # The ICE-server answers (STUN on A, coturn on C) come late.
    sim_cloud.call("p2p_ice", delay=0.5, times=0)
    user, password = board.product_setting("turn_username"), board.product_setting("turn_password")
    made = []

    def make(modes, camera_channels=32, capture=None, ports=(3478, 3478), given_ports=None):
        """Both peers in a fresh topology, stund and coturn on `ports`, the
        peers given `given_ports` (the same by default); `capture` names a
        file for what coturn's port carries, headers only."""
        topo = p2p_topology.Topology(modes, workdir=tmp_path)
        made.append(topo)
        if modes[0] != "none":
            topo.unroute_private_nets()
        if capture:
            make.capture = Capture(topo, capture, ports[1])
            made.append(make.capture)
        topo.start_stund(port=ports[0])
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password), port=ports[1])
        stun_port, turn_port = given_ports or ports
        peers = []
        for site, role in ((1, "camera"), (2, "viewer")):
            p = Peer(topo.hosts[site].prefix())
            made.append(p)
            saved = tmp_path / role
            saved.mkdir(exist_ok=True)
            assert p.call("start", role=role, stun=p2p_topology.A, stun_port=stun_port, turn=p2p_topology.C,
                          turn_port=turn_port, max_channels=camera_channels if role == "camera" else 32,
                          broker=str(sim_cloud.state / "p2p.sock"), id=PEER_IDS[role], save_dir=str(saved))["ok"]
            peers.append(p)
        return peers

    yield make
    for m in reversed(made):
        m.close()


class Capture:
    """dumpcap on the server's side of the topology: the first 96 bytes of
    every datagram to or from coturn's port."""

    def __init__(self, topo, path, port):
        self.path = path
        self.proc = topo.server.popen(["dumpcap", "-q", "-P", "-i", "any", "-s", "96", "-B", "64", "-f", "udp port %d" % port,
                                       "-w", str(path)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + HANG_LIMIT  # stops a hang only
        while not (path.exists() and path.stat().st_size > 0) and time.monotonic() < end:
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=30)

    def channel_data(self):
        """(source, destination, channel number, length) of each ChannelData
        message tshark finds in the capture, once the capture has ended."""
        self.close()
        out = subprocess.run(["tshark", "-r", str(self.path), "-Y", "stun.channel", "-T", "fields",
                              "-e", "ip.src", "-e", "ip.dst", "-e", "stun.channel", "-e", "stun.length"],
                             check=True, capture_output=True, text=True, timeout=120).stdout
        rows = []
        for line in out.splitlines():
            src, dst, channel, length = line.split("\t")[:4]
            rows.append((src, dst, int(channel, 16), int(length)))
        return rows

    def indication_data(self):
        """(source, destination, length) of the DATA attribute of each Send
        or Data indication in the capture: what a TURN client relays before
        its channel is bound (later on a busy host)."""
        self.close()
        out = subprocess.run(["tshark", "-r", str(self.path), "-Y", "stun.type.method == 0x0006 || stun.type.method == 0x0007",
                              "-T", "fields", "-e", "ip.src", "-e", "ip.dst", "-e", "stun.att.type", "-e", "stun.att.length"],
                             check=True, capture_output=True, text=True, timeout=120).stdout
        rows = []
        for line in out.splitlines():
            src, dst, types, lengths = line.split("\t")[:4]
            for kind, length in zip(types.split(","), lengths.split(",")):
                if int(kind, 16) == 0x0013:
                    rows.append((src, dst, int(length)))
        return rows


def sha256_of(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def statuses(peer, kind):
    return [e["status"] for e in peer.named(kind)]


# Routed, or behind port-preserving MASQUERADE, which path wins is the race
# of the first checks: direct, or relayed when a busy host answers the
# relay's check first (test_ice_paths.py shows that routed checks take the
# local pairs). Each side reports the path its own first writable pair
# takes, so on a busy host the two may differ. Only with UDP dropped
# between them is the path relayed, on both sides.
@pytest.mark.parametrize("modes,path", [(("none", "none"), None), (("masquerade", "masquerade"), None),
                                        (("between", "between"), 2)],
                         ids=["routed", "masquerade", "relayed"])
def test_channel_sessions_and_data(p2p_world, tmp_path, modes, path):
    capture = tmp_path / "coturn.pcap" if modes[0] == "between" else None
    camera, viewer = p2p_world(modes, capture=capture)
    opened = viewer.call("channel", local="viewer-1", peer="camera-1", timeout=20000)
    assert opened["result"] == 0
    channel = opened["channel"]
    until(camera, viewer, lambda: statuses(viewer, "channel") and statuses(camera, "channel"))
    first_viewer, first_camera = statuses(viewer, "channel")[0], statuses(camera, "channel")[0]
    assert first_viewer & 0xF0 == 0x20 and first_camera & 0xF0 == 0x10
    paths = (first_viewer & 0x0F, first_camera & 0x0F)
    if path is None:
        assert all(p in (1, 2) for p in paths), paths
    else:
        assert paths == (path, path)
    assert all(s & 0xF0 != 0x50 for s in statuses(viewer, "channel") + statuses(camera, "channel"))

    info = viewer.call("channel_info", channel=channel)
    assert (info["result"], info["local"], info["remote"]) == (0, "viewer-1", "camera-1")

    sessions = []
    for _ in range(2):
        made = viewer.call("session", channel=channel, policy=3)
        assert made["result"] == 0
        sessions.append(made["session"])
    until(camera, viewer, lambda: statuses(viewer, "session").count(2) == 2 and
          statuses(camera, "session").count(1) == 2)

    # MiBs each way: the camera echoes each session; every byte it got and
    # every byte that came back is in a file of that session.
    size = 3 * MIB
    sources = []
    for i, s in enumerate(sessions):
        source = tmp_path / ("source-%d.bin" % i)
        source.write_bytes(random.Random(i).randbytes(size))
        sources.append(source)
        sent = viewer.call("send", session=s, file=str(source), encrypt=i % 2)
        assert sent["result"] == size

    def echoed():
        totals = {e["session"]: e["total"] for e in viewer.named("data")}
        return all(totals.get(s) == size for s in sessions)

    until(camera, viewer, echoed, limit_s=120)
    for s, source in zip(sessions, sources):
        expected = sha256_of(source)
        assert sha256_of(tmp_path / "camera" / ("session-%d.bin" % s)) == expected
        assert sha256_of(tmp_path / "viewer" / ("session-%d.bin" % s)) == expected

    # The connection report (every 5 s) with its rtt, also in the lookup.
    until(camera, viewer, lambda: viewer.named("report"))
    assert viewer.named("report")[0]["rtt"] >= 0
    info = viewer.call("channel_info", channel=channel)
    assert info["rtt"] >= 0 and info["text"]

    # Relayed: each way, the data crossed coturn as ChannelData, between
    # coturn and the sender when the sender's allocation carries it, or
    # coturn and the receiver when the receiver's does (the other end then
    # reaches that allocation with plain datagrams, which ICE may pick for
    # either way); so each way's bytes are on one of its two legs at least.
    # What went before a channel was bound rode in Send or Data indications.
    if capture:
        found = p2p_world.capture.channel_data()
        assert found and all(0x4000 <= channel <= 0x7FFF for _, _, channel, _ in found)
        carried = {}
        for src, dst, _, length in found:
            carried[(src, dst)] = carried.get((src, dst), 0) + length
        for src, dst, length in p2p_world.capture.indication_data():
            carried[(src, dst)] = carried.get((src, dst), 0) + length
        camera_site, viewer_site = (p2p_topology.SITES[site]["outside"] for site in (1, 2))
        for sender, receiver in ((viewer_site, camera_site), (camera_site, viewer_site)):
            way = carried.get((sender, p2p_topology.C), 0) + carried.get((p2p_topology.C, receiver), 0)
            # A capture misses datagrams while its writer waits for a core
            # (on two busy cores it lost a tenth of a fast stream); the route
            # is shown by the bulk, the bytes themselves by the SHA-256 above.
            assert way >= 0.5 * 2 * size, (sender, receiver, carried)

    # A direct-only session refuses to send on a relayed path.
    if path == 2:
        direct = viewer.call("session", channel=channel, policy=1)
        assert direct["result"] == 0
        until(camera, viewer, lambda: statuses(viewer, "session").count(2) == 3)
        assert viewer.call("send", session=direct["session"], size=10, seed=0)["result"] == -2

    before = len([e for e in viewer.named("signal") if e["kind"] == 1])
    assert viewer.call("destroy_channel", channel=channel)["result"] == 0
    until(camera, viewer, lambda: any(json.loads(e["text"]).get("type") == 5
                                      for e in viewer.named("signal")[before:] if e["kind"] == 1))
    # The terminate leaves before the channel is unlisted; once gone, the lookup
    # answers 0 with the record untouched, and sessions are refused.
    until(camera, viewer, lambda: viewer.call("channel_info", channel=channel)["local"] == "")
    until(camera, viewer, lambda: viewer.call("session", channel=channel)["result"] == -1)

    # Each client's ICE-server request was answered through the broker, late.
    until(camera, viewer, lambda: all(any(e.get("kind") == 3 and e["result"] == 0 for e in p.named("broker"))
                                      for p in (camera, viewer)))

    # Both keys crossed in the offer and the answer; no log line holds one.
    keys = [json.loads(e["text"]).get("chanEncryKey") for p in (camera, viewer)
            for e in p.named("signal") if e["kind"] == 1]
    keys = [k for k in keys if k]
    assert len(keys) == 2
    for p in (camera, viewer):
        with p.lock:
            assert not [l for l in p.logs for k in keys if k in l]
        with p.lock:
            assert any("incoming message Handler" in l for l in p.logs)


def test_ports_below_one_mean_the_default_ports(p2p_world, sim_cloud):
    """initP2PClient's ports below 1 stand for 19302 (STUN) and 5000 (TURN):
    with every ICE-server answer refused the clients keep their own servers,
    found only on those ports, and a channel between the sites (no direct
    path) opens relayed through coturn's 5000; both sides gathered a
    reflexive candidate from stund's 19302."""
    sim_cloud.call("p2p_ice", clear=True, failflag="1", failmsg="none", times=0)
    camera, viewer = p2p_world(("between", "between"), ports=(19302, 5000), given_ports=(0, -1))
    channel = viewer.call("channel", local="viewer-1", peer="camera-1", timeout=20000)
    assert channel["result"] == 0
    until(camera, viewer, lambda: statuses(viewer, "channel") and statuses(camera, "channel"))
    assert statuses(viewer, "channel")[0] == 0x22 and statuses(camera, "channel")[0] == 0x12
    for p, site in ((camera, 1), (viewer, 2)):
        candidates = [c for e in p.named("signal") if e["kind"] == 1
                      for c in json.loads(e["text"]).get("candidates", [])]
        kinds = {(c.get("type"), c["address"]) for c in candidates}
        assert ("stun", p2p_topology.SITES[site]["outside"]) in kinds, kinds
        assert ("relay", p2p_topology.C) in kinds, kinds
        with p.lock:
            assert any(l.endswith("get ice server error: none") for l in p.logs)


def test_endings(p2p_world):
    """A camera with room for one channel: a second offer is refused with
    "too more channels" and the viewer hears 0x50; a session the camera
    closes reads closed at the viewer (a send gives -1 or -3, no crash); a
    session closed twice; then the viewer dies and the camera hears 0x60
    (the path nibble 0)."""
    camera, viewer = p2p_world(("none", "none"), camera_channels=1)
    first = viewer.call("channel", local="viewer-1", peer="camera-1", timeout=20000)["channel"]
    until(camera, viewer, lambda: statuses(viewer, "channel") and statuses(camera, "channel"))
    assert statuses(camera, "channel") == [0x11]

    second = viewer.call("channel", local="viewer-1", peer="camera-1", timeout=20000)
    assert second["result"] == 0
    until(camera, viewer, lambda: [e for e in viewer.named("channel") if e["channel"] == second["channel"]])
    assert [e["status"] for e in viewer.named("channel") if e["channel"] == second["channel"]] == [0x50]
    rejects = [json.loads(e["text"]) for e in camera.named("signal") if e["kind"] == 1]
    assert [m.get("reason") for m in rejects if m.get("type") == 3] == ["too more channels"]

    closed = viewer.call("session", channel=first, policy=3)["session"]
    until(camera, viewer, lambda: 2 in statuses(viewer, "session") and 1 in statuses(camera, "session"))
    assert camera.call("destroy_session", session=closed)["result"] == 0
    until(camera, viewer, lambda: 5 in statuses(viewer, "session"))
    assert viewer.call("send", session=closed, size=1000, seed=1)["result"] in (-1, -3)

    session = viewer.call("session", channel=first, policy=3)["session"]
    until(camera, viewer, lambda: statuses(viewer, "session").count(2) == 2)
    assert viewer.call("destroy_session", session=session)["result"] == 0
    assert viewer.call("destroy_session", session=session)["result"] == -1

    viewer.proc.kill()
    viewer.proc.wait(timeout=60)
    viewer.proc.returncode = 0  # killed on purpose; close() still reaps it
    end = time.monotonic() + HANG_LIMIT  # stops a hang only
    while time.monotonic() < end and 0x60 not in statuses(camera, "channel"):
        time.sleep(0.1)
    assert statuses(camera, "channel")[-1] == 0x60


def wait_for(check, what, limit_s=HANG_LIMIT):
    end = time.monotonic() + limit_s  # stops a hang only
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.02)
    raise AssertionError("never happened: " + what)


# The clock is moved to the very moment a timer is due. A timer due earlier
# goes off at the step a second short of it, and its stamp shows that: the
# lower bounds are exact. The board's clock runs on in real time, though, so
# how soon after the move the peer stamps the act depends on how busy the
# machine is: a later stamp says nothing about the timer. The exact schedule
# is checked on the manual clock by tunnel_client_test.
HOST_STUN = {"type": 1, "address": "stun.pelux-sim.com", "port": 3478}
TURN = {"type": 2, "address": p2p_topology.C, "port": 3478}


def test_ice_list_through_the_broker(sim_cloud, board, monkeypatch):
    """One client's ICE-server requests answered by the broker's script,
    late and split: refusals retried after 12, 14 ... 22 s; the shortest of
    the lifetimes 600 and 300 refreshed after 240 s, which also resets the
    retry count; 600 then 0 retried; silence a "timeout" after 10 s. The
    STUN entries name a host, so no NAT check runs."""
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    sim_cloud.call("p2p_split", on=True, seed=3)
    refusals = 7
    sim_cloud.call("p2p_ice", failflag="1", failmsg="x", delay=0.2, times=refusals)
    sim_cloud.call("p2p_ice", uris=[dict(HOST_STUN, lifetime=600), dict(TURN, lifetime=300)], delay=0.2)
    sim_cloud.call("p2p_ice", uris=[dict(TURN, lifetime=600), dict(HOST_STUN, lifetime=0)])
    sim_cloud.call("p2p_ice", silent=True)
    sim_cloud.call("p2p_ice", failflag="1", failmsg="y", times=0)
    clock = BoardClock(board)
    peer = Peer([])
    try:
        assert peer.call("start", role="camera", stun=p2p_topology.A, stun_port=3478, turn=p2p_topology.C,
                         turn_port=3478, broker=str(sim_cloud.state / "p2p.sock"), id="camera-1")["ok"]

        def requests():
            return [e for e in peer.named("signal") if e["kind"] == 3]

        def answers():
            return [e for e in peer.named("broker") if e.get("kind") == 3]

        def next_request_after(answer_ms, wait_ms, count):
            # A second short of the moment first: a timer set too early goes
            # off there and its stamp shows it (the pause only gives it the chance).
            clock.move_to(answer_ms + wait_ms - 1000)
            time.sleep(0.3)
            # The client logs the list before it sets the refresh, so a move
            # between the two sets it that much later: the clock moves on
            # until the request goes out (only the lower bound counts).
            clock.move_to(answer_ms + wait_ms)
            assert clock.advance_until(lambda: requests()[count:], 5, every=1), "request %d" % (count + 1)
            sent = requests()[count]
            assert sent["at_ms"] - answer_ms >= wait_ms, (count, wait_ms)
            assert json.loads(sent["text"])["serverType"] == 3 and sent["to"] == "server"
            return sent

        # Refused each time: the reason logged, the next request later and later, up to 22 s.
        for i, wait_ms in enumerate([12000, 14000, 16000, 18000, 20000, 22000, 22000]):
            answer = wait_for(lambda: answers()[i:], "answer %d" % (i + 1))[0]
            assert answer["result"] == 0
            assert json.loads(answer["text"]) == {"failflag": "1", "failmsg": "x"}
            next_request_after(answer["at_ms"], wait_ms, i + 1)
        assert sum(1 for l in peer.logs if l.endswith("get ice server error: x")) == refusals

        # Lifetimes 600 and 300: refreshed at 80 % of the shorter, the count back to 0 ...
        answer = wait_for(lambda: answers()[refusals:], "the list")[0]
        reply = json.loads(answer["text"])
        assert reply["uris"][1]["username"] == board.product_setting("turn_username")
        wait_for(lambda: any("get ice servers delay:300." in l for l in peer.logs), "the list taken")
        next_request_after(answer["at_ms"], 240000, refusals + 1)

        # ... so 600 then 0 is retried after the first delay again.
        answer = wait_for(lambda: answers()[refusals + 1:], "the list with 0")[0]
        wait_for(lambda: any("get ice servers delay:0." in l for l in peer.logs), "the list with 0 taken")
        asked = next_request_after(answer["at_ms"], 12000, refusals + 2)

        # Silence: "timeout" 10 s after the request, the retry 14 s after that.
        clock.move_to(asked["at_ms"] + 10000)
        timed_out = wait_for(lambda: [t for t, l in list(peer.log_times) if l.endswith("get ice server error: timeout")],
                             "the timeout")[0]
        assert timed_out - asked["at_ms"] >= 10000
        next_request_after(timed_out, 14000, refusals + 3)

        # Host-named STUN entries are never checked; no log line holds the relay password.
        assert not [l for l in peer.logs if "nat type is" in l]
        password = board.product_setting("turn_password")
        assert password and not [l for l in peer.logs if password in l]
        # The camera stamps a request as it writes it; the broker reads it on
        # its own, so its count of the last one may come a little later.
        def broker_requests():
            broker = sim_cloud.call("p2p_messages")
            assert "camera-1" in broker["registered"]
            return [m for m in broker["messages"] if m["kind"] == 3 and m["to"] == "server"]

        wait_for(lambda: len(broker_requests()) >= refusals + 4, "the broker's count of the requests")
        assert len(broker_requests()) == refusals + 4
    finally:
        peer.close()

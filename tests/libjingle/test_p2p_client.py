"""Two P2P clients on the C interface (tests/support/p2p_peer), a camera and
a viewer, in the two site hosts of the P2P topology (stund on A, coturn on C
with the board's relay account). The test carries the signalling texts
between them as the cloud would; the ICE-server request goes unanswered, so
each client uses the servers it was started with.

Per path: the viewer's channel connects (0x20 at the viewer, 0x10 at the
camera), two sessions open, data goes out and comes back echoed, then the
viewer's destroy sends a terminate. Real time; limits only stop hangs."""
import json
import os
import queue
import threading
import time

import pytest

import p2p_topology

KIB = 1024


class Peer:
    def __init__(self, prefix):
        build = os.environ.get("PELUX_BUILD", "build/asan")
        import subprocess
        self.proc = subprocess.Popen([*prefix, os.path.join(build, "tests", "p2p_peer")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.results = queue.Queue()
        self.lock = threading.Lock()
        self.events = []
        self.logs = []
        self.relayed = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            out = json.loads(line)
            if "log" in out:
                with self.lock:
                    self.logs.append(out["log"])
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


def relay(one, two):
    """Hands each new kind-1 text of either peer to the other."""
    for a, b in ((one, two), (two, one)):
        signals = [e for e in a.named("signal") if e["kind"] == 1]
        for e in signals[a.relayed:]:
            assert b.call("signal", kind=1, text=e["text"])["result"] == 0
        a.relayed = len(signals)


def until(one, two, done, limit_s=40):
    end = time.monotonic() + limit_s  # stops a hang only
    while time.monotonic() < end:
        relay(one, two)
        if done():
            return
        time.sleep(0.02)
    raise AssertionError("never happened: %s / %s" % (one.events[-5:], two.events[-5:]))


@pytest.fixture
def p2p_world(private_net, board, tmp_path, monkeypatch):
    monkeypatch.setenv("PELUX_ROOT", str(board.root))
    user, password = board.product_setting("turn_username"), board.product_setting("turn_password")
    made = []

    def make(modes, camera_channels=32):
        topo = p2p_topology.Topology(modes, workdir=tmp_path)
        made.append(topo)
        if modes[0] != "none":
            topo.unroute_private_nets()
        topo.start_stund()
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password))
        peers = []
        for site, role in ((1, "camera"), (2, "viewer")):
            p = Peer(topo.hosts[site].prefix())
            made.append(p)
            assert p.call("start", role=role, stun=p2p_topology.A, stun_port=3478, turn=p2p_topology.C,
                          turn_port=3478, max_channels=camera_channels if role == "camera" else 32)["ok"]
            peers.append(p)
        return peers

    yield make
    for m in reversed(made):
        m.close()


def statuses(peer, kind):
    return [e["status"] for e in peer.named(kind)]


# Behind port-preserving MASQUERADE which path wins is the race of the
# first checks (see test_ice_paths.py): direct or relayed.
@pytest.mark.parametrize("modes,path", [(("none", "none"), 1), (("masquerade", "masquerade"), None),
                                        (("between", "between"), 2)],
                         ids=["routed", "masquerade", "relayed"])
def test_channel_sessions_and_data(p2p_world, modes, path):
    camera, viewer = p2p_world(modes)
    opened = viewer.call("channel", local="viewer-1", peer="camera-1", timeout=20000)
    assert opened["result"] == 0
    channel = opened["channel"]
    until(camera, viewer, lambda: statuses(viewer, "channel") and statuses(camera, "channel"))
    first_viewer, first_camera = statuses(viewer, "channel")[0], statuses(camera, "channel")[0]
    assert first_viewer & 0xF0 == 0x20 and first_camera & 0xF0 == 0x10
    if path is None:
        path = first_viewer & 0x0F
        assert path in (1, 2)
    assert first_viewer & 0x0F == path and first_camera & 0x0F == path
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

    size = 256 * KIB
    for i, s in enumerate(sessions):
        sent = viewer.call("send", session=s, size=size, seed=i, encrypt=i % 2)
        assert sent["result"] == size

    def echoed():
        totals = {e["session"]: e["total"] for e in viewer.named("data")}
        return all(totals.get(s) == size for s in sessions)

    until(camera, viewer, echoed)

    # The connection report (every 5 s) with its rtt, also in the lookup.
    until(camera, viewer, lambda: viewer.named("report"))
    assert viewer.named("report")[0]["rtt"] >= 0
    info = viewer.call("channel_info", channel=channel)
    assert info["rtt"] >= 0 and info["text"]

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
    assert viewer.call("session", channel=channel)["result"] == -1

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
    end = time.monotonic() + 90  # stops a hang only
    while time.monotonic() < end and 0x60 not in statuses(camera, "channel"):
        time.sleep(0.1)
    assert statuses(camera, "channel")[-1] == 0x60

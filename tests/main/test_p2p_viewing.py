"""P2P viewing through the real pelux. The P2P topology is built in the
test's own namespace: stund on A and coturn on C (the board's relay
account), the camera and the simulated cloud in site 1's host (its uplink
renamed wlan0 and given the camera's MAC), a phone (tests/support/p2p_peer,
viewer role) in site 2's host behind MASQUERADE. The cloud brokers the
signalling: the phone's texts reach the camera as relay type 11, the
camera's answers come back the same way, and the cloud answers the
camera's ICE-server request with STUN on A and coturn on C.

The phone opens a channel and sessions to the camera's device id and
asks, as its commands say: live preview (the stream start flag, the
configuration packages and frames from a key frame, which decode as the
live codec and size), a recording of the card from a time inside it (the
frames from the key frame at or before that time, frame for frame as the
card checker extracts them, and the end flag), a stop, and talk (a sox
tone as G.711 talk packages comes out of the board's speaker). With UDP
dropped between the two routers the channel is relayed through coturn and
live preview still decodes. Real time: every wait is for data received,
its limit only stops a hang."""
import subprocess
import wave

import numpy
import pytest

import p2p_topology
import p2p_viewer as pv
import sdcard_check as card
from conftest import BUILD, log_text, provision_into_store, simctl, wait_until
from entry_support import DEVICE_ID, MAC, SERIAL, camera, ffprobe, start_ready
from media_fixtures import framemd5_many
from simcloud import SimCloud

pytestmark = pytest.mark.usefixtures("private_net")

VIEWER = "viewer-1"
PROFILE = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
           "<status support=\"1\">On</status><statusLight>On</statusLight>"
           "<sdCard support=\"1\"><recordModel>3</recordModel></sdCard>"
           "</general></profile>")
# The main stream's picture, as the board encodes it with either codec.
MAIN_SIZE = (1920, 1080)
TONE = 1000


class HostCloud(SimCloud):
    """The simulated cloud running in a host of the topology: its control
    port is on that host's loopback."""

    def __init__(self, ns, *args, **kw):
        super().__init__(*args, **kw)
        self.ns = ns

    def call(self, op, **args):
        with p2p_topology.entered(self.ns):
            return super().call(op, **args)


def cloud_in_site_one(topo, board, log_path):
    """The simulated cloud started in site 1's host, then the host's link
    made the camera's Wi-Fi uplink (wlan0 with its MAC). The cloud takes the
    product's ports only in a namespace it knows for the test's own, one
    holding the loopback alone: the link waits in the router meanwhile."""
    host, router, site = topo.hosts[1], topo.routers[1], p2p_topology.SITES[1]
    host.run("ip", "link", "set", "eth0", "netns", str(router.proc.pid))
    started = SimCloud.start(board.root, log_path, wrap=host.prefix())
    router.run("ip", "link", "set", "eth0", "netns", str(host.proc.pid))
    host.run("ip", "link", "set", "eth0", "name", "wlan0", "address", MAC.lower())
    host.run("ip", "addr", "add", site["host"] + "/24", "dev", "wlan0")
    host.run("ip", "link", "set", "wlan0", "up")
    host.run("ip", "route", "add", "default", "via", site["router"])
    return HostCloud(host, board.root, started.proc, started.log_path)


@pytest.fixture
def world(board, tmp_path, start_program):
    """make(modes, user_lines) -> (topology, cloud); pelux is started in
    site 1's host by `run()`, the viewer in site 2's by `viewer()`."""
    made = []

    class World:
        def make(self, modes, user_lines=""):
            self.topo = p2p_topology.Topology(modes, workdir=tmp_path)
            made.append(self.topo)
            self.topo.unroute_private_nets()
            self.topo.start_stund()
            self.topo.start_coturn("--lt-cred-mech", "--realm=test",
                                   "--user=%s:%s" % (board.product_setting("turn_username"),
                                                     board.product_setting("turn_password")))
            self.host = self.topo.hosts[1]
            self.cloud = cloud_in_site_one(self.topo, board, tmp_path / "sim-cloud.out")
            made.append(self.cloud)
            with p2p_topology.entered(self.host):
                camera(board, user_lines)
            provision_into_store(self.cloud, board, DEVICE_ID, SERIAL)
            self.cloud.call("relay_web")
            self.cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
            # A paid service in every login answer: the core records only
            # once it knows its service.
            self.cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)
            return self

        def run(self):
            with p2p_topology.entered(self.host):
                # Beside the topology's servers a slow start is no fault.
                r = start_ready(start_program, board)
            assert wait_until(lambda: "status 0x0105: STATUS_LOGGED" in log_text(board)), \
                log_text(board)[-6000:]
            # The camera has no STUN or relay server of its own: a channel
            # made before the cloud's ICE-server answer keeps the empty list
            # and gathers its host address alone, which no phone behind
            # another router reaches. A phone comes once the answer is in.
            assert wait_until(lambda: "get ice servers delay:" in log_text(board)), \
                log_text(board)[-6000:]
            return r

        def viewer(self):
            v = pv.Viewer(self.topo.hosts[2].prefix(), BUILD)
            made.append(v)
            saved = tmp_path / "viewer"
            saved.mkdir(exist_ok=True)
            assert v.start(p2p_topology.A, p2p_topology.C, self.cloud.state / "p2p.sock", VIEWER, saved)
            return v

    yield World()
    for m in reversed(made):
        if isinstance(m, SimCloud):
            m.stop()
        else:
            m.close()


def open_channel(viewer):
    """The viewer's channel to the camera, connected; (channel, path)."""
    opened = viewer.call("channel", local=VIEWER, peer=DEVICE_ID, timeout=20000)
    assert opened["result"] == 0, opened
    status = pv.wait_for(lambda: [s for s in viewer.statuses("channel") if s & 0xF0 in (0x20, 0x50)])
    assert status and status[0] & 0xF0 == 0x20, (viewer.named("channel"), viewer.logs[-20:])
    return opened["channel"], status[0] & 0x0F


def open_session(viewer, channel):
    made = viewer.call("session", channel=channel, policy=3)
    assert made["result"] == 0, made
    s = made["session"]
    assert pv.wait_for(lambda: 2 in [e["status"] for e in viewer.named("session") if e["session"] == s])
    return s


def received(viewer, session, until, limit=90.0):
    """The session's packages once until(packages) holds."""
    got = []

    def done():
        got[:] = pv.packages(viewer.received(session))
        return until(got)
    assert pv.wait_for(done, limit=limit), ([p.kind for p in got][-10:], len(got))
    return got


def after_last_start(pkgs):
    """The packages after the last stream start flag."""
    starts = [i for i, p in enumerate(pkgs) if p.kind == pv.FLAG_START]
    return pkgs[starts[-1] + 1:] if starts else []


def check_live(pkgs, tmp_path, name, frames=40):
    """The stream start flag, configuration before the first frame, a key
    frame first; the Annex B stream decodes as the live codec and size."""
    assert pkgs[0].kind == pv.FLAG_START, [p.kind for p in pkgs[:3]]
    media = [p for p in pkgs if p.kind in (pv.VIDEO_CONFIG, pv.AUDIO_CONFIG, pv.VIDEO, pv.AUDIO)]
    assert media[0].kind == pv.VIDEO_CONFIG, [p.kind for p in media[:3]]
    first_video = next(p for p in media if p.kind == pv.VIDEO)
    assert first_video.media.frame_type == 1
    got = pv.streams(pkgs)
    assert got["vcodec"] in ("h264", "hevc") and got["frames"] >= frames, got["vcodec"]
    video = tmp_path / (name + "." + got["vcodec"])
    video.write_bytes(got["video"])
    info = ffprobe("-f", got["vcodec"], "-count_frames", "-show_streams", str(video))
    stream = info["streams"][0]
    assert stream["codec_name"] == got["vcodec"]
    assert (stream["width"], stream["height"]) == MAIN_SIZE
    assert int(stream["nb_read_frames"]) == got["frames"]
    # Sound time only goes forward to the viewer.
    sound_times = [p.media.starttime for p in media if p.kind == pv.AUDIO]
    assert all(a < b for a, b in zip(sound_times, sound_times[1:])), sound_times
    if got["audio"]:
        audio = tmp_path / (name + ".audio")
        if got["acodec"] == "aac":
            audio.write_bytes(pv.adts(got["audio"]))
            sound = ffprobe("-f", "aac", "-count_frames", "-show_streams", str(audio))
        else:
            audio.write_bytes(b"".join(got["audio"]))
            sound = ffprobe("-f", got["acodec"], "-ar", "8000", "-ac", "1", "-count_frames", "-show_streams",
                            str(audio))
        assert int(sound["streams"][0]["nb_read_frames"]) > 0
    return got


def raw_files(root):
    return sorted((p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit()), key=lambda p: int(p.name))


def indexed_keys(root):
    opened = sorted((p for p in (root / "rawdata").glob("*/*/*.tmp")), key=lambda p: int(p.name.split(".")[0]))
    if not opened:
        return 0
    index = opened[-1].with_name(opened[-1].name.split(".")[0] + ".txt")
    return len(index.read_text().splitlines()) if index.exists() else 0


def test_live_playback_and_talk_over_p2p(world, board, tmp_path):
    w = world.make(("masquerade", "masquerade"), "SDCard=On\n")
    simctl(board, "sd", "insert", "--fs", "vfat")
    root = board.path("/mnt/sdcard") / DEVICE_ID
    # A first run records a while: its file is closed when it ends.
    run_ = w.run()
    try:
        assert wait_until(lambda: indexed_keys(root) >= 3), log_text(board)[-8000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    recording = raw_files(root)[0]
    blocks = [b for b in card.read_file(recording) if b.kind != card.TAG]

    run_ = w.run()
    viewer = w.viewer()
    try:
        channel, _ = open_channel(viewer)
        media = open_session(viewer, channel)

        # Live preview.
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER, {"channel": 0})) > 0
        live = received(viewer, media, lambda p: pv.streams(p)["frames"] >= 40)
        check_live(live, tmp_path, "live")

        # The recording from a time inside it, on the same session: a new
        # start flag, the frames from the key frame at or before that time
        # up to the recording's end, then the end flag.
        keys = [b for b in blocks if b.media == card.VIDEO and b.kind == card.KEY]
        at = keys[1].utc + 300
        end = max(b.utc for b in blocks)
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER,
                                             {"channel": 0, "starttime": at, "endtime": end})) > 0
        starts = len([p for p in live if p.kind == pv.FLAG_START])

        def played(pkgs):
            later = [p for p in pkgs if p.kind == pv.FLAG_START]
            return len(later) > starts and any(p.kind == pv.FLAG_END for p in after_last_start(pkgs))
        playback = after_last_start(received(viewer, media, played))
        assert [p.kind for p in playback].count(pv.FLAG_END) == 1
        before_end = playback[:next(i for i, p in enumerate(playback) if p.kind == pv.FLAG_END)]
        got = pv.streams(before_end)
        key_at = max(b.offset for b in keys if b.utc <= at)
        expected = b"".join(card.payload_of(b, None) for b in blocks
                            if b.media == card.VIDEO and b.offset >= key_at)
        codec = got["vcodec"]
        (tmp_path / ("played." + codec)).write_bytes(got["video"])
        (tmp_path / ("card." + codec)).write_bytes(expected)
        played_lines, card_lines = framemd5_many([tmp_path / ("played." + codec), tmp_path / ("card." + codec)], codec)
        assert played_lines == card_lines

        # A stop ends the session's service: the camera closes the session.
        assert viewer.send(media, pv.command(pv.CMD_STOP, VIEWER)) > 0
        assert pv.wait_for(lambda: [e for e in viewer.named("session")
                                    if e["session"] == media and e["status"] not in (1, 2)]), viewer.named("session")
        assert "recv stop cmd." in log_text(board)

        # Talk: one second of a tone as A-law talk packages of 100 ms, then
        # the end package, on a session of its own.
        tone = subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "raw", "-",
                               "synth", "1", "sine", str(TONE)], capture_output=True, check=True,
                              timeout=30).stdout
        talk = open_session(viewer, channel)
        packets = b""
        for seq, start in enumerate(range(0, len(tone), 800)):
            packets += pv.talk_package(tone[start:start + 800], start // 8, 100, seq, VIEWER)
        packets += pv.talk_package(b"", len(tone) // 8, 0, len(tone) // 800, VIEWER)
        assert viewer.send(talk, packets) == len(packets)
        assert wait_until(lambda: "audio talk end." in log_text(board)), log_text(board)[-6000:]
        speaker = board.path("/sim/audio/speaker.wav")

        def heard():
            if not speaker.exists():
                return None
            with wave.open(str(speaker)) as f:
                samples = numpy.frombuffer(f.readframes(f.getnframes()), dtype="<i2")
            loud = samples[samples != 0].astype(float)
            return (loud,) if len(loud) >= len(tone) - 320 else None
        played = pv.wait_for(heard)
        assert played, log_text(board)[-4000:]
        samples = played[0]
        dominant = numpy.argmax(numpy.abs(numpy.fft.rfft(samples))) * 8000 / len(samples)
        assert abs(dominant - TONE) < 10, dominant
    finally:
        viewer.close()
        assert run_.stop() == 0, log_text(board)[-4000:]
    log = log_text(board)
    # No log line carries the relay account's password.
    assert board.product_setting("turn_password") not in log


def test_live_over_a_relayed_channel(world, board, tmp_path):
    w = world.make(("between", "between"))
    run_ = w.run()
    viewer = w.viewer()
    try:
        channel, path = open_channel(viewer)
        assert path == 2, viewer.named("channel")
        media = open_session(viewer, channel)
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER, {"channel": 0})) > 0
        check_live(received(viewer, media, lambda p: pv.streams(p)["frames"] >= 40), tmp_path, "relayed")
    finally:
        viewer.close()
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert board.product_setting("turn_password") not in log_text(board)

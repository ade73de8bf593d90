"""Recorded stretches of the live stream as raw-data files, end to end: the
library under cloudprobe, logged in at the simulated relay with recording
on, is told by the server's direct-storage command where to upload, with
credentials the cloud issued for its bucket; the direct path is taken, the saver writes "stream_data" files under the
board's "/tmp/<device id>", and each closed file goes to the simulated
object storage (its storage index then to the relay), or, when the storage
refuses it, over the raw-data relay to the relay. Every file that arrives
is read by the independent stream_data reader, its video decoding to the
frames fed; delivered files leave the board. The probe runs on the manual
clock: frame times, the waits and the uploader's pace are seam time; the
real-time limits only stop hangs."""
import pathlib
import re
import sys
import time

import media_fixtures
import pytest

from conftest import HANG_LIMIT
from test_brook_api import api, make_api_relay, message_commands, start
from test_session_commands import msg_cmd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import stream_data_check as sdc  # noqa: E402

GOP = 25
FRAME_MS = 40
BUCKET = "pelux-bucket"
FW_DIRECT = 16
RELAY_HOLD_MS = 21000


# Objects go to "<device id>/<time>/<file name>" in the bucket.
OBJECT_PATH = ["{@DeviceId}", "/", "{@DateTime}", "/", "{@FileName}"]


@pytest.fixture
def relay(sim_cloud, cloud_probe, request):
    """Online with recording on, the direct uploader told to upload to the
    cloud's object storage under "<device id>/<day>/<time>.tmp"; stream
    parameters the test names (request.param) on top."""
    relay = make_api_relay(sim_cloud, cloud_probe)
    assert relay.probe.call("config", key=FW_DIRECT, value=1)["ret"] == 1
    # Several seconds handed in at once: a queue that holds them all.
    extra = getattr(request, "param", {})
    assert api(relay, "param", channel=0, buffer_size=8 << 20, direct=True, **extra)["ret"] == 0
    start(relay, streams=(0,))
    api(relay, "after_apply")
    # The cloud issues credentials for its bucket and hands them over with
    # the session; the direct path is left to the uploader's own switch.
    creds = relay.cloud.call("relay_direct_storage", device=relay.device, bucket=BUCKET, path=OBJECT_PATH,
                             dvr_days=3, did=relay.device, direct=False)
    assert creds["sent"] == 1
    deadline = time.monotonic() + HANG_LIMIT
    while "storageProviderType:ModeS3AWS" not in relay.probe.log_text():
        assert time.monotonic() < deadline
        relay.probe.advance(100)
        time.sleep(0.01)
    return relay


class Feeder:
    """Hands in a clip a GOP at a time (the clip over again when it ends;
    the probe moves the clock 40 ms per frame), with an audio fixture
    interleaved, each GOP once the saver has taken the ones before it but
    the last (a key frame waits for the next one, which tags it for direct
    storage or, in a static scene, records it). Each frame is handed in
    once the intake has taken the one before, so a fed GOP is in the
    saver's list when feed() returns: wait_saver() counts only that list,
    and the host's motion reports reach the session in the order a camera
    makes them."""

    def __init__(self, relay, video, audio, audio_codec):
        self.relay = relay
        self.video = video
        self.audio = audio
        self.audio_codec = audio_codec
        self.units = media_fixtures.read_index(video + ".index")
        self.data = media_fixtures.fixture(video).read_bytes()
        self.next = 0
        self.audio_offset = 0
        self.last_frames = 0    # video and audio frames of the last GOP fed

    def past_relay_hold(self):
        """GOPs to the relay: the path it takes with the first frame holds
        for its 20 s upload delay, which passes without frames between
        them, until a key frame takes the direct path."""
        for _ in range(4):
            self.feed(1)
            if "raw data upload mode switched to 2" in self.relay.probe.log_text():
                return
            for _ in range(RELAY_HOLD_MS // 500):
                self.relay.probe.advance(500)
                time.sleep(0.002)
        raise AssertionError("the direct path was not taken")

    def feed(self, gops, no_motion=False):
        """Whole GOPs; wait_saver() after the last one lets the saver take
        all it may of them."""
        for _ in range(gops):
            self.wait_saver()
            # Each frame moves the clock 40 ms: none while the storage
            # serves a PUT.
            self.relay.storage_idle()
            args = {"video": str(media_fixtures.fixture(self.video)),
                    "index": str(media_fixtures.fixture(self.video + ".index")),
                    "codec": "h265" if self.video.endswith(".h265") else "h264",
                    "first": self.next % len(self.units), "count": GOP, "ts": self.next * FRAME_MS,
                    "paced": True}
            if self.audio:
                args.update(audio=str(media_fixtures.fixture(self.audio)), audio_codec=self.audio_codec,
                            audio_offset=self.audio_offset)
            if no_motion:
                args["no_motion_every"] = 1
            result = api(self.relay, "media", stream=0, **args)
            assert result["results"] == [0] * GOP and "pace_lost" not in result, result
            self.last_frames = GOP + len(result.get("audio", []))
            if self.audio and result.get("audio"):
                last = result["audio"][-1]
                self.audio_offset = last[0] + last[1]
            self.next += GOP

    def wait_saver(self):
        """Until the saver holds no more than the last GOP: frames it has waiting
        wake it; only a saver that rests on a timer needs the clock moved,
        and then in small steps, so frame times stay near the stream's."""
        deadline = time.monotonic() + HANG_LIMIT
        idle_until = time.monotonic() + 1.0
        while api(self.relay, "state")["raw_buffered"] > self.last_frames:
            assert time.monotonic() < deadline
            if time.monotonic() > idle_until:
                self.relay.step_clock(20)
            time.sleep(0.005)

    def unit(self, i):
        u = self.units[i % len(self.units)]
        return self.data[u.offset:u.offset + u.size]


def settle(relay, done, step_ms=100, limit_s=120.0):
    """Moves the clock in steps until done() gives something; that
    (`Relay.settle`: the clock stands while the storage serves a PUT; the
    limit only stops a hang)."""
    return relay.settle(done, step_ms, limit_s, 0.005)


def stream_dir(board, relay):
    return pathlib.Path(board.path(f"/tmp/{relay.device}/stream_data"))


def raw_files(board, relay):
    folder = stream_dir(board, relay)
    return sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []


def check_file(data, feeder, tmp_path, name):
    """The reader finds the file whole; every picture it holds is the unit
    fed with its sequence number, and its video decodes as those units do.
    The units it holds, in order."""
    assert sdc.check(data) == [], name
    pictures = [r for r in sdc.read(data).records if r.kind == sdc.VIDEO and r.sync != sdc.SYNC_STATIC]
    for r in pictures:
        assert r.payload == feeder.unit(r.seq), (name, r.seq)
    held = [r.seq for r in pictures]
    video, sound, _ = sdc.extract(data)
    fmt = "hevc" if feeder.video.endswith(".h265") else "h264"
    got = tmp_path / f"{name}.{fmt}"
    got.write_bytes(video)
    fed = tmp_path / f"{name}-fed.{fmt}"
    fed.write_bytes(b"".join(feeder.unit(i) for i in held))
    got_lines, fed_lines = media_fixtures.framemd5_many([got, fed], fmt)
    assert got_lines == fed_lines, name
    if feeder.audio:
        # The audio of the file: a stretch of the fixture fed, byte for byte.
        assert sound and sound in media_fixtures.fixture(feeder.audio).read_bytes(), name
    return held


def storage_objects(sim_cloud, relay):
    return [o for o in sim_cloud.call("objects") if o["key"].startswith(relay.device + "/")]


def index_infos(relay, count):
    """The first count storage indexes the relay read (message command 2,
    type 5), each answered with its begin time as the server does, so the
    next comes; repeats of one not yet answered are left out."""
    acked = []

    def taken():
        found = []
        for msg in message_commands(relay, 2):
            for info in msg.get("infos", []):
                props = {p["key"]: p["value"] for p in info.get("properties", [])}
                if info.get("type") == 5 and props not in found:
                    found.append(props)
        for props in found[len(acked):]:
            msg_cmd(relay, 2, [(5, [("begintime", props["begintime"])])])
            acked.append(props)
        return found if len(found) >= count else None

    return settle(relay, taken)


@pytest.mark.parametrize("video,audio,codec", [
    ("h264_640x360.h264", "audio_8k.alaw", "alaw"),
    ("h265_640x360.h265", "audio_16k.aac", "aac"),
])
def test_recorded_stretches_go_to_object_storage_whole_and_their_index_to_the_relay(
        relay, board, sim_cloud, tmp_path, video, audio, codec):
    feeder = Feeder(relay, video, audio, codec)
    feeder.past_relay_hold()
    taken = []
    for stretch in range(2):
        feeder.feed(4)
        feeder.wait_saver()
        assert raw_files(board, relay), "the saver writes while the direct path is taken"
        # The send switch off closes the file, which is offered at once.
        assert api(relay, "send_data", mode=0)["ret"] == 0
        objects = settle(relay, lambda: storage_objects(sim_cloud, relay)[stretch:] or None)
        taken.append(objects[0])
        # Delivered: gone from the board before the next stretch.
        settle(relay, lambda: not raw_files(board, relay))
        assert api(relay, "send_data", mode=1)["ret"] == 0

    assert sim_cloud.call("storage_refused") == []
    held = []
    for n, obj in enumerate(taken):
        data = pathlib.Path(obj["path"]).read_bytes()
        assert obj["size"] == len(data)
        units = check_file(data, feeder, tmp_path, f"stretch{n}")
        # Recording begins at a key frame and keeps every frame after it,
        # GOP after GOP in one file (a key frame waits for its tag, which
        # the next one brings, without closing the file).
        assert units[0] % GOP == 0 and units == list(range(units[0], units[-1] + 1)), units
        assert len(units) >= 2 * GOP, units
        held.append(units)
    assert held[0][-1] < held[1][0], "the second stretch follows the first"

    infos = index_infos(relay, 2)
    assert len(infos) == 2, infos
    for info, obj in zip(infos, taken):
        assert info["idx"] == obj["key"]
        assert info["res"] == "640x360"
        assert int(info["size"]) == obj["size"]
        assert int(info["span"]) > 0 and int(info["endtime"]) > int(info["begintime"])
    assert not list(stream_dir(board, relay).iterdir())


def test_files_the_storage_refuses_go_over_the_raw_data_relay(relay, board, sim_cloud, tmp_path):
    # A plain file where the device's folder of objects would go: the
    # storage cannot keep any of its uploads (409).
    blocked = sim_cloud.state / "objects" / BUCKET / relay.device
    blocked.parent.mkdir(parents=True, exist_ok=True)
    blocked.write_bytes(b"")
    relay.cloud.call("relay_raw_finish", mode="after")
    feeder = Feeder(relay, "h264_640x360.h264", None, None)
    feeder.past_relay_hold()
    feeder.feed(3)
    feeder.wait_saver()
    assert api(relay, "send_data", mode=0)["ret"] == 0

    def relayed():
        for summary in relay.cloud.call("relay_raw_files"):
            if summary["device"] == relay.device and summary["files"]:
                return summary["files"]
        return None

    # Small steps: the relay's confirmation comes in real time, and the
    # sender waits 15 s of seam time for it.
    (sent,) = settle(relay, relayed, step_ms=20)
    assert storage_objects(sim_cloud, relay) == []
    # Signed with the issued credentials: kept from the bucket by the
    # blocked folder, not refused.
    assert sim_cloud.call("storage_refused") == []
    data = pathlib.Path(sent["path"]).read_bytes()
    check_file(data, feeder, tmp_path, "relayed")
    described = sent["description"]
    assert described["res"] == "640x360" and int(described["size"]) == len(data)
    # Confirmed by the relay (201): the file leaves the board.
    settle(relay, lambda: not raw_files(board, relay), step_ms=20)


def key_groups(data):
    """The file's key groups in order: "F" a whole GOP (key frame and the
    frames after it), "S" a key frame kept alone with a static flag behind
    it, "R" a static flag in place of the key frame; anything else "?"."""
    out = []
    records = [r for r in sdc.read(data).records if r.kind == sdc.VIDEO]
    i = 0
    while i < len(records):
        r = records[i]
        j = i + 1
        while j < len(records) and records[j].sync == sdc.SYNC_FRAME:
            j += 1
        frames = j - i - 1
        if r.sync == sdc.SYNC_STATIC and r.length == 0 and frames == 0:
            out.append("R")
        elif r.sync == sdc.SYNC_KEY and frames == GOP - 1:
            out.append("F")
        elif (r.sync == sdc.SYNC_KEY and frames == 0 and j < len(records)
              and records[j].sync == sdc.SYNC_STATIC and records[j].time == r.time):
            out.append("S")
            j += 1              # the flag behind it
        else:
            out.append("?")
        i = j
    return "".join(out)


@pytest.mark.parametrize("relay", [{"static": True}], indirect=True)
def test_a_static_scene_keeps_one_full_key_frame_and_flags_for_the_rest(relay, board, sim_cloud, tmp_path):
    """The host reports no motion: 30 s on the scene is static and stays so
    while the reports go on; then motion again. Within the 60 s static key
    span only the first static key frame is kept whole, the others become
    static flags and the frames between them are left out."""
    feeder = Feeder(relay, "h264_640x360.h264", None, None)
    feeder.past_relay_hold()
    feeder.feed(40, no_motion=True)
    api(relay, "static_status", state=2)
    feeder.feed(3)
    feeder.wait_saver()
    assert api(relay, "send_data", mode=0)["ret"] == 0
    settle(relay, lambda: storage_objects(sim_cloud, relay) and not raw_files(board, relay))
    objects = storage_objects(sim_cloud, relay)
    assert "static engine detect no motion" in relay.probe.log_text()
    shape = ""
    statics = 0
    for n, obj in enumerate(objects):
        data = pathlib.Path(obj["path"]).read_bytes()
        check_file(data, feeder, tmp_path, f"static{n}")
        shape += key_groups(data)
        statics += sum(1 for g in sdc.read(data).groups if g[2])
    assert re.fullmatch(r"F+SR+F+", shape), shape
    assert statics == shape.count("R")
    infos = index_infos(relay, len(objects))
    assert len(infos) == len(objects), infos
    assert sum(int(i["staticgopnum"]) for i in infos) == statics
    assert sum(int(i["gopnum"]) for i in infos) == len(shape)

"""Live media from the camera core's hand-in to the simulated relay's files:
the shared media fixtures fed through the flat interface, the relay's
Annex B, G.711 and ADTS files read by ffprobe and compared with the
sources; recording on and off, live started and stopped by the server's
commands, and the host's send switch. The probe runs on the manual clock;
every duration is seam time and the real-time limits only stop hangs."""
import base64
import json
import pathlib
import struct
import subprocess
import time

import media_fixtures
import pytest

from conftest import HANG_LIMIT
from test_brook_api import api, media_packets, message_commands, start
from test_brook_api import relay  # noqa: F401  (the fixture)

GOP = 25


def feed(relay, video="h264_640x360.h264", audio="audio_8k.alaw", audio_codec="alaw", first=0,
         count=GOP, ts=None):
    """Hands in count access units of a clip from unit first, with the audio
    fixture interleaved; the probe's answer."""
    args = {"video": str(media_fixtures.fixture(video)),
            "index": str(media_fixtures.fixture(video + ".index")),
            "codec": "h265" if video.endswith(".h265") else "h264",
            "first": first, "count": count, "ts": first * 40 if ts is None else ts}
    if audio:
        args.update(audio=str(media_fixtures.fixture(audio)), audio_codec=audio_codec,
                    audio_offset=feed.audio_offset.get(audio, 0))
    result = api(relay, "media", stream=0, **args)
    assert set(result["results"]) == {0}, result["results"]
    if audio:
        last = result["audio"][-1]
        feed.audio_offset[audio] = last[0] + last[1]
    return result


feed.audio_offset = {}


@pytest.fixture(autouse=True)
def fresh_audio_offsets():
    feed.audio_offset = {}


def video_packets(relay):
    return [p for p in media_packets(relay) if p.get("type") == 2]


def wait_video(relay, pred, timeout=HANG_LIMIT, advance=100):
    """Steps the clock by at most 100 ms (Relay.step_when_taken) until the
    relay's video packets satisfy pred; the packets."""
    deadline = time.monotonic() + timeout
    while True:
        frames = video_packets(relay)
        if pred(frames):
            return frames
        assert time.monotonic() < deadline, [(p.get("seq"), p.get("frame_type")) for p in frames[-5:]]
        if advance:
            relay.step_when_taken(advance)
        time.sleep(0.01)


def step_for(relay, ms, step=100):
    """Moves the clock ms on, in steps of at most step ms each taken once
    the relay has caught up (Relay.step_when_taken): a stretch in which
    nothing more may reach the relay. The limit only stops a hang."""
    deadline = time.monotonic() + HANG_LIMIT
    moved = 0.0
    while moved < ms:
        assert time.monotonic() < deadline, moved
        moved += relay.step_when_taken(min(step, ms - moved))
        time.sleep(0.01)


def relay_caught_up(relay):
    """Waits until the relay has taken what the device wrote and owes no
    answer (the device's send and answer budgets run on the probe's clock,
    the relay in real time); a test that moves the clock a fixed span at
    once waits for this first. The limit only stops a hang."""
    deadline = time.monotonic() + HANG_LIMIT
    while not relay.caught_up():
        assert time.monotonic() < deadline, "the relay does not catch up"
        time.sleep(0.01)


def channel_media(relay, channel="720p"):
    for media in relay.cloud.call("media"):
        if media["device"] == relay.device and media["channel"] == channel:
            return media
    raise AssertionError(relay.cloud.call("media"))


def frames_log(media):
    lines = (pathlib.Path(media["dir"]) / "frames.jsonl").read_text().splitlines()
    return [json.loads(line) for line in lines]


def ffprobe(*args):
    out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *args], check=True,
                         capture_output=True, text=True, timeout=60)
    return json.loads(out.stdout)


def extradata(path):
    """The parameter sets ffprobe reads from a clip, as bytes."""
    stream = ffprobe("-show_streams", "-show_data", "-select_streams", "v:0", str(path))["streams"][0]
    data = b""
    for line in filter(None, stream["extradata"].splitlines()):
        words = line.split(":", 1)[1].strip().split("  ")[0].split()
        data += bytes.fromhex("".join(words))
    return data


def nal_units(data):
    """The NAL units of an Annex B text, whatever their start codes' length."""
    return [unit.rstrip(b"\0") for unit in data.split(b"\0\0\1") if unit.rstrip(b"\0")]


@pytest.mark.parametrize("video,audio,codec", [
    ("h264_640x360.h264", "audio_8k.alaw", "alaw"),
    ("h265_640x360.h265", "audio_16k.aac", "aac"),
])
def test_continuous_recording_reaches_the_relay_as_fed(relay, video, audio, codec):
    probe = relay.probe
    # Three seconds handed in at once: a queue that holds them all.
    assert api(relay, "param", channel=0, buffer_size=8 << 20)["ret"] == 0
    start(relay, streams=(0,))
    assert api(relay, "after_apply")["ret"] == 2
    wall = probe.call("wall")["wall_ms"]
    count = 3 * GOP
    fed = feed(relay, video=video, audio=audio, audio_codec=codec, count=count)
    frames = wait_video(relay, lambda f: f and f[-1].get("seq") == count - 1)
    first = frames[0]["seq"]
    # Sending began at a key frame and every frame from there went out.
    assert first % GOP == 0
    assert [p["seq"] for p in frames] == list(range(first, count))
    for p in frames:
        key = p["seq"] % GOP == 0
        assert (p.get("frame_type", 0), p.get("flags", 0)) == ((1, 1) if key else (0, 0)), p
        assert p.get("event") == 1
        assert p.get("starttime", 0) == p["seq"] * 40
        assert int(p["ipcamtime"]) == wall + p["seq"] * 40

    media = channel_media(relay)
    log = frames_log(media)
    source = media_fixtures.fixture(video)
    params = extradata(source)
    for i, entry in enumerate(log):
        if entry["type"] == 2 and entry["frame_type"] == 1:
            configs = [e for e in log[max(0, i - 2):i] if e["type"] in (3, 4)]
            # The audio one too, once the audio configuration was taken
            # (the first key frame may come before it).
            first_key = not any(e["type"] == 2 and e["frame_type"] == 1 for e in log[:i])
            assert [e["type"] for e in configs][-2:] in ([4, 3], [4]) if first_key else \
                [e["type"] for e in configs] == [4, 3], log[max(0, i - 2):i + 1]
            configs = [e for e in configs if e["type"] == 4]
            assert nal_units(bytes.fromhex(configs[0]["config"])) == nal_units(params)
    # Audio taken in after the first key frame went out waits for the
    # next one's configuration: the relay decodes every audio frame it got.
    conns = [c for c in relay.cloud.call("relay_connections") if c["device_id"] == relay.device]
    assert [(c["audio_before_config"], c["video_before_config"]) for c in conns] == [(0, 0)] * len(conns)

    # The relay's video file: the codec, size and frame count, key frames in place.
    written = pathlib.Path(media["dir"]) / ("video.h265" if video.endswith("h265") else "video.h264")
    info = ffprobe("-count_frames", "-show_streams", "-show_entries", "frame=key_frame", str(written))
    stream = info["streams"][0]
    assert stream["codec_name"] == ("hevc" if video.endswith("h265") else "h264")
    assert (stream["width"], stream["height"]) == (640, 360)
    assert int(stream["nb_read_frames"]) == len(frames)
    keys = [i for i, f in enumerate(info["frames"]) if f["key_frame"]]
    assert keys == list(range(0, len(frames), GOP))

    audio_file = pathlib.Path(media["dir"]) / ("audio.aac" if codec == "aac" else "audio.alaw")
    received = audio_file.read_bytes()
    original = media_fixtures.fixture(audio).read_bytes()
    if codec == "aac":
        decoded = ffprobe("-count_frames", "-show_streams", str(audio_file))["streams"][0]
        assert decoded["codec_name"] == "aac" and int(decoded["nb_read_frames"]) > 0
    else:
        # The bytes from where sending began to the last chunk handed in.
        end = fed["audio"][-1][0] + fed["audio"][-1][1]
        assert received and original[end - len(received):end] == received


def test_a_fisheye_key_frame_sends_the_hosts_lens_circle(relay):
    """The host's circle (query 0) rides behind the parameter sets of the
    video configuration package, whose span's low byte tells its 16 bytes."""
    probe = relay.probe
    circle = [960, 540, 900, 880]
    probe.call("host_query", code=0, ints=circle)
    start(relay, streams=(0,))
    args = {"video": str(media_fixtures.fixture("h264_640x360.h264")),
            "index": str(media_fixtures.fixture("h264_640x360.h264.index")),
            "codec": "h264", "first": 0, "count": GOP, "ts": 0, "fisheye": True}
    assert set(api(relay, "media", stream=0, **args)["results"]) == {0}
    wait_video(relay, lambda f: f and f[-1].get("seq") == GOP - 1)
    configs = [e for e in frames_log(channel_media(relay)) if e["type"] == 4]
    assert configs
    params = extradata(media_fixtures.fixture("h264_640x360.h264"))
    for entry in configs:
        config = bytes.fromhex(entry["config"])
        assert entry["span"] & 0xFF == 16, entry  # bit 8 is the package's own flag
        assert list(struct.unpack("<4i", config[-16:])) == circle
        assert nal_units(config[:-16]) == nal_units(params)


def test_audio_that_begins_after_a_sent_key_frame_waits_for_the_next_configuration(relay):
    """The audio configuration travels with the key frames: audio whose
    first frame is taken in after a key frame went out (its configuration
    then had no audio) is held back to the next key frame, whose
    configuration carries it. A relay cannot decode audio before that."""
    start(relay, streams=(0,))
    api(relay, "after_apply")
    feed(relay, audio=None, count=1)
    wait_video(relay, lambda f: len(f) == 1)
    feed(relay, first=1, count=2 * GOP)
    wait_video(relay, lambda f: f[-1].get("seq") == 2 * GOP)
    log = frames_log(channel_media(relay))
    kinds = [(e["type"], e.get("frame_type", 0)) for e in log]
    assert kinds[:2] == [(4, 0), (2, 1)], kinds[:2]         # no audio configuration yet
    second_key = kinds.index((2, 1), 2)
    assert kinds[second_key - 2:second_key] == [(4, 0), (3, 0)]
    assert (1, 0) not in kinds[:second_key] and (1, 0) in kinds[second_key:]
    conns = [c for c in relay.cloud.call("relay_connections") if c["device_id"] == relay.device]
    assert [c["audio_before_config"] for c in conns] == [0] * len(conns)


def test_live_is_started_and_stopped_by_the_server_while_recording_is_off(relay):
    probe = relay.probe
    api(relay, "running", key=6, kind="byte", value=0)
    start(relay, streams=(0,))
    api(relay, "after_apply")
    feed(relay, audio=None, count=2 * GOP)
    step_for(relay, 1000)
    assert not video_packets(relay)

    command = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000,
               "deviceid": "viewer-1"}
    mark = probe.mark()
    assert relay.cloud.call("relay_send", message={"server_cmd": command}, device=relay.device,
                            channel="720p") == 1
    frames = wait_video(relay, lambda f: len(f) > 0)
    assert frames[0]["seq"] == GOP and frames[0]["frame_type"] == 1      # the newest key frame
    assert [c["data"] for c in probe.host_calls(code=2, since=mark)] == ["1"]
    assert 6 in [i["type"] for m in message_commands(relay, 7) for i in m.get("infos", [])]

    # Type 17: sending goes on for the 20 s upload delay, then stops.
    command.update(type=17)
    relay.cloud.call("relay_send", message={"server_cmd": command}, device=relay.device, channel="720p")
    deadline = time.monotonic() + HANG_LIMIT
    while api(relay, "state")["live"]:
        assert time.monotonic() < deadline
        relay.step_when_taken(100)
        time.sleep(0.01)
    feed(relay, audio=None, first=2 * GOP, count=GOP)           # 1 s of seam time
    frames = wait_video(relay, lambda f: f[-1]["seq"] == 3 * GOP - 1)
    relay_caught_up(relay)
    probe.advance(19500)
    feed(relay, audio=None, first=3 * GOP, count=GOP)
    step_for(relay, 2000)
    assert video_packets(relay)[-1]["seq"] < 4 * GOP - 1
    assert "stop to send real stream data to relay." in probe.log_text()


def test_live_without_feedback_ends_at_twice_the_check_span_and_30_s(relay):
    probe = relay.probe
    start(relay, streams=(0,))
    command = {"client_count": 1, "type": 16, "time_span": 10000}
    relay.cloud.call("relay_send", message={"server_cmd": command}, device=relay.device, channel="720p")
    # A round of the write thread reads the command; from then on the clock
    # stands until that round has gone past it: the session takes the live
    # start time last, after the host heard of it, so a clock moved meanwhile
    # would start the live later than the test.
    deadline = time.monotonic() + HANG_LIMIT
    while "receive live cmd 1" not in probe.log_text():
        assert time.monotonic() < deadline
        relay.step_when_taken(100)
        time.sleep(0.01)
    probe.wait_log("check live after")
    assert api(relay, "state")["live"]
    begun = probe.call("wall")["wall_ms"]

    def event_round():
        # One half-second round at a time: a round the thread has not begun
        # waiting for when the clock moves would wait past the last step.
        before = api(relay, "state")["event_rounds"]
        relay_caught_up(relay)
        probe.advance(500)
        deadline = time.monotonic() + HANG_LIMIT
        while api(relay, "state")["event_rounds"] == before:
            assert time.monotonic() < deadline, probe.log_text()[-3000:]
            time.sleep(0.005)

    # Still live 49 s on, ended by 50.5 s.
    while probe.call("wall")["wall_ms"] - begun < 49000:
        event_round()
    assert api(relay, "state")["live"]
    for _ in range(3):
        event_round()
    assert not api(relay, "state")["live"], probe.log_text()[-3000:]
    assert "no feedback of live received." in probe.log_text()


def test_no_viewers_end_live_in_event_only_mode(relay):
    probe = relay.probe
    assert api(relay, "param", channel=0, event_only=True)["ret"] == 0
    start(relay, streams=(0,))
    for kind, clients, live in ((16, 1, True), (0, 2, True), (0, 0, False)):
        relay.cloud.call("relay_send", message={"server_cmd": {"client_count": clients, "type": kind}},
                         device=relay.device, channel="720p")
        deadline = time.monotonic() + HANG_LIMIT
        seen = "receive live cmd 1" if kind == 16 else "client count %d" % clients
        while api(relay, "state")["live"] != live or seen not in probe.log_text():
            assert time.monotonic() < deadline, (kind, clients)
            relay.step_when_taken(100)
            time.sleep(0.01)


def test_the_send_switch_ends_the_recording_with_its_flag_and_resumes_at_a_key_frame(relay):
    start(relay, streams=(0,))
    api(relay, "after_apply")
    feed(relay, audio=None, count=2 * GOP)
    wait_video(relay, lambda f: f and f[-1]["seq"] == 2 * GOP - 1)
    assert api(relay, "send_data", mode=0)["ret"] == 0
    deadline = time.monotonic() + HANG_LIMIT
    while not [p for p in media_packets(relay) if p.get("type") == 0 and p.get("event") == 12]:
        assert time.monotonic() < deadline
        relay.step_when_taken(100)
        time.sleep(0.01)
    sent = len(video_packets(relay))
    feed(relay, audio=None, first=2 * GOP, count=10)
    step_for(relay, 1000)
    assert len(video_packets(relay)) == sent

    assert api(relay, "send_data", mode=1)["ret"] == 0
    feed(relay, audio=None, first=2 * GOP + 10, count=GOP)
    frames = wait_video(relay, lambda f: len(f) > sent)
    assert frames[sent]["frame_type"] == 1 and frames[sent]["seq"] % GOP == 0


def test_the_server_asks_for_the_live_thumbnail(relay):
    probe = relay.probe
    start(relay, streams=(0,))
    picture = media_fixtures.fixture("picture.jpg")
    taken = probe.call("wall")["wall_ms"]
    assert api(relay, "thumbnail", file=str(picture))["ret"] == 0
    probe.advance(1000)
    assert api(relay, "thumbnail", file=str(picture), size=261633)["ret"] == -5992
    command = {"client_count": 1, "type": 51, "deviceid": "viewer-7"}
    relay.cloud.call("relay_send", message={"server_cmd": command}, device=relay.device, channel="720p")
    deadline = time.monotonic() + HANG_LIMIT
    while not [p for p in media_packets(relay) if p.get("type") == 5]:
        assert time.monotonic() < deadline
        relay.step_when_taken(100)
        time.sleep(0.01)
    (sent,) = [p for p in media_packets(relay) if p.get("type") == 5]
    assert (sent["seq"], sent["span"], sent["audiotalkid"]) == (180, 2, "viewer-7")
    assert int(sent["ipcamtime"]) == taken
    media = channel_media(relay)
    stored = pathlib.Path(media["dir"]) / "picture-0001.jpg"
    assert stored.read_bytes() == picture.read_bytes()
    stream = ffprobe("-show_streams", str(stored))["streams"][0]
    assert stream["codec_name"] == "mjpeg" and (stream["width"], stream["height"]) == (640, 360)


def test_the_uploaders_storage_checks_are_told_in_the_next_round(relay):
    """Codes 104 and 103 of the direct uploader's callback: the next server
    round sends message command 2 with an entry of type 1 or 2 for each."""
    start(relay, streams=(0,))

    def next_notice(count):
        deadline = time.monotonic() + HANG_LIMIT
        while len(message_commands(relay, 2)) < count:
            assert time.monotonic() < deadline
            relay.step_when_taken(100)
            time.sleep(0.01)
        return [i["type"] for i in message_commands(relay, 2)[count - 1].get("infos", [])]

    assert api(relay, "raw_data", code=104)["session"]
    assert next_notice(1) == [1]
    api(relay, "raw_data", code=103)
    assert next_notice(2) == [2]
    # Told once: further rounds send no more.
    step_for(relay, 1000)
    assert len(message_commands(relay, 2)) == 2


def test_event_thumbnails_from_the_card_go_to_the_asking_client(relay):
    """Each requested id goes out as ipcam command 3 to the client with the
    104 packet (big-endian: kind, result, id, length, picture); an id the
    host has no picture for, and an id of 0, carry -5953 and no picture."""
    start(relay, streams=(0,))
    picture = media_fixtures.fixture("picture.jpg")
    ret = api(relay, "event_thumbs", client=json.dumps({"deviceid": "viewer-9"}), ids=[11, 0, 13],
              files={"11": str(picture)})["ret"]
    assert ret == 0

    def thumbs():
        return [p["fields"]["ipcam_cmd"] for p in relay.packets_in(10)
                if p["fields"]["ipcam_cmd"].get("type") == 3 and "data" in p["fields"]["ipcam_cmd"]]
    deadline = time.monotonic() + HANG_LIMIT
    while len(thumbs()) < 3:
        assert time.monotonic() < deadline, thumbs()
        relay.step_when_taken(100)
        time.sleep(0.01)
    sent = thumbs()
    assert [c["deviceid"] for c in sent] == ["viewer-9"] * 3
    packets = [base64.b64decode(c["data"]) for c in sent]
    heads = [struct.unpack(">IiqI", p[:20]) for p in packets]
    assert heads[0] == (104, 0, 11, picture.stat().st_size)
    assert heads[1] == (104, -5953, 0, 0) and heads[2] == (104, -5953, 13, 0)
    jpeg = packets[0][20:]
    assert jpeg == picture.read_bytes()
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", "-"], input=jpeg,
                         capture_output=True, check=True)
    assert json.loads(out.stdout)["streams"][0]["codec_name"] == "mjpeg"

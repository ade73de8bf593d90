"""Static scenes and face boxes from the camera core's hand-in to the
simulated relay: the host's no-motion reports every 200 ms of seam time
turn the scene static after 30 s, the relay gets the static marker (101,
with its span) before a key frame, the card recorder's static check
answers, and motion ends it (102); face boxes kept on the session ride as
an SEI unit in front of the first video frame within 500 pts of them, which
ffmpeg's trace_headers reads in the relay's video file, and the file still
decodes. The probe runs on the manual clock."""
import re
import subprocess
import time

import media_fixtures

from test_brook_api import api, media_packets, start
from test_brook_api import relay  # noqa: F401  (the fixture)
from test_live_media import GOP, channel_media, feed, frames_log, video_packets, wait_video
from conftest import HANG_LIMIT

UUID = bytes.fromhex("C2E6EBF108B668BCF0A1767B4636AA20")
CLIP_UNITS = 500  # 20 s of the 640x360 clip


def feed_gops(relay, first_gop, gops, no_motion_every=0):
    """Hands in whole GOPs of the clip (video only) from GOP first_gop on,
    with the host's no-motion report before every n-th frame; each frame
    once the intake took the one before, so reports and frames reach the
    session in the camera's order."""
    video = media_fixtures.fixture("h264_640x360.h264")
    index = media_fixtures.fixture("h264_640x360.h264.index")
    for g in range(first_gop, first_gop + gops):
        result = api(relay, "media", stream=0, video=str(video), index=str(index), codec="h264",
                     first=(g * GOP) % CLIP_UNITS, count=GOP, ts=g * GOP * 40, no_motion_every=no_motion_every,
                     paced=True)
        assert set(result["results"]) == {0} and "pace_lost" not in result, result


def wait_packets(relay, pred, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        packets = media_packets(relay)
        if pred(packets):
            return packets
        assert time.monotonic() < deadline, packets[-5:]
        relay.probe.advance(100)
        time.sleep(0.01)


def sent_through(packets, last):
    """The relay holds the video frame of clip unit `last` (the clip wraps
    at CLIP_UNITS) as its newest. The sender's first read starts at the
    newest key frame, so a run may begin a few groups in; the count only
    tells the frame from the one a lap before it."""
    video = [p for p in packets if p.get("type") == 2]
    return len(video) > last % CLIP_UNITS + 1 and video[-1].get("seq") == last % CLIP_UNITS


def markers(packets, event):
    return [i for i, p in enumerate(packets) if p.get("type", 0) == 0 and p.get("event") == event]


def test_a_quiet_scene_turns_static_and_motion_ends_it(relay):
    assert api(relay, "param", channel=0, buffer_size=8 << 20, static=True)["ret"] == 0
    start(relay, streams=(0,))
    assert api(relay, "after_apply")["ret"] == 2
    # 29 s of frames with a no-motion report every 200 ms: not static yet.
    feed_gops(relay, 0, 29, no_motion_every=5)
    packets = wait_packets(relay, lambda p: sent_through(p, 29 * GOP - 1))
    assert not markers(packets, 101)
    # Five seconds more: static.
    feed_gops(relay, 29, 5, no_motion_every=5)
    packets = wait_packets(relay, lambda p: markers(p, 101))
    (at,) = markers(packets, 101)
    marker = packets[at]
    assert marker.get("span", 0) > 0
    # A key frame follows.
    assert [p for p in packets[at + 1:] if p.get("type") == 2 and p.get("frame_type") == 1]

    # The card recorder's check over the static key frames: the first
    # opens a static span (written whole), the next is static too.
    key = int(marker["ipcamtime"])
    first = api(relay, "check_static", stream=0, time_ms=key, reset=1)
    assert first["ret"] == 0 and first["out"][0] == 1, first
    assert first["out"][1] > 0
    inside = api(relay, "check_static", stream=0, time_ms=key + GOP * 40, reset=0)
    assert inside["ret"] == 0 and inside["out"][0] in (1, 2), inside
    assert api(relay, "check_static", stream=0, time_ms=0, reset=0)["ret"] == -5988

    # Motion ends it: 102 before a later key frame.
    api(relay, "static_status", state=2, channel=0)
    feed_gops(relay, 34, 3)
    packets = wait_packets(relay, lambda p: markers(p, 102))
    (end,) = markers(packets, 102)
    assert end > at
    assert not markers(packets, 101)[1:]  # one static period


def sei_uuids(trace):
    """The UUIDs of the user-data SEI messages a trace shows, in order."""
    out = []
    for line in trace.splitlines():
        m = re.search(r"\]\s+\d+\s+uuid_iso_iec_11578\[(\d+)\]\s+[01]+ = (\d+)$", line)
        if m:
            if m.group(1) == "0":
                out.append(b"")
            out[-1] += bytes([int(m.group(2))])
    return out


def test_face_boxes_ride_in_front_of_one_frame(relay):
    assert api(relay, "param", channel=0, buffer_size=8 << 20, faces_in_stream=True)["ret"] == 0
    start(relay, streams=(0,))
    assert api(relay, "after_apply")["ret"] == 2
    feed(relay, audio=None, count=GOP)
    # The sender's first read starts at the newest key frame: the first
    # group is on its way before the second comes.
    wait_video(relay, lambda f: f and f[-1].get("seq") == GOP - 1)
    boxes = [[100, 80, 180, 200], [300, 40, 364, 120]]
    assert api(relay, "frame_faces", stream=0, pts=1500, boxes=boxes)["ret"] == 0
    feed(relay, audio=None, first=GOP, count=GOP, ts=GOP * 40)
    wait_video(relay, lambda f: f and f[-1].get("seq") == 2 * GOP - 1)

    written = channel_media(relay)["dir"] + "/video.h264"
    # The relay reports a frame before its file holds it: wait for the file.
    deadline = time.monotonic() + HANG_LIMIT  # a hang guard only
    while len(re.findall(b"\x00\x00\x01[\x41\x65]", open(written, "rb").read())) < 2 * GOP:
        assert time.monotonic() < deadline
        time.sleep(0.05)
    data = open(written, "rb").read()
    assert data.count(UUID) == 1
    trace = subprocess.run(["ffmpeg", "-hide_banner", "-i", written, "-c", "copy", "-bsf:v", "trace_headers",
                            "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    assert trace.returncode == 0, trace.stderr[-2000:]
    assert sei_uuids(trace.stderr).count(UUID) == 1
    # In front of the frame of pts 1000 (the first handed in after the
    # boxes): the 26th picture of the file.
    pictures = [m.start() for m in re.finditer(b"\x00\x00\x01[\x41\x65]", data)]
    at = data.index(UUID)
    assert pictures[GOP - 1] < at < pictures[GOP]
    decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", written, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    assert decode.returncode == 0 and decode.stderr == "", decode.stderr


def test_face_information_rides_in_front_of_its_frame(relay, tmp_path):
    """Faces the host found in the frame of pts 1200: the relay gets one
    face-information package (type 13) with both faces right before that
    frame, empty ones before the frames after it until the round has taken
    the faces out, none before the frames before it; the face with a
    picture goes on as a face event, the other is dropped."""
    assert api(relay, "param", channel=0, buffer_size=8 << 20, faces_in_stream=True)["ret"] == 0
    start(relay, streams=(0,))
    assert api(relay, "after_apply")["ret"] == 2
    picture = tmp_path / "face.jpg"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x96", "-frames:v", "1",
                    "-f", "mjpeg", str(picture)], check=True, timeout=60)
    faces = [{"x": 100, "y": 80, "w": 64, "h": 72, "age": 31.7, "gender": 1, "offset": 5, "file": str(picture)},
             {"x": 300, "y": 40, "w": 40, "h": 48, "age": 52, "gender": 2, "offset": 9}]
    assert api(relay, "stream_faces", stream=0, pts=1200, faces=faces)["ret"] == 0
    feed(relay, audio=None, count=2 * GOP)
    wait_video(relay, lambda f: f and f[-1].get("seq") == 2 * GOP - 1)
    deadline = time.monotonic() + HANG_LIMIT  # a hang guard only
    while not [e for e in channel_media(relay)["entries"] if e["type"] == 1]:
        assert time.monotonic() < deadline
        relay.probe.advance(100)
        time.sleep(0.01)
    media = channel_media(relay)

    log = [e for e in frames_log(media) if e["type"] in (2, 13)]
    infos = media["face_infos"]
    assert len(infos) == len([e for e in log if e["type"] == 13]) >= 1
    first, *rest = infos
    assert (first["pts"], first["count"], first["length"]) == (1200, 2, 1 + 2 * 18)
    assert first["faces"] == [
        {"offset": 5, "gender": 1, "age": 31, "h": 72, "w": 64, "x": 100, "y": 80},
        {"offset": 9, "gender": 2, "age": 52, "h": 48, "w": 40, "x": 300, "y": 40}]
    assert all(i["count"] == 0 and i["length"] == 1 for i in rest)
    # Each package comes right before the video frame of its pts: the faces'
    # frame first, then a run of the frames after it.
    at = [i for i, e in enumerate(log) if e["type"] == 13]
    framed = [log[i + 1] for i in at]
    assert all(f["type"] == 2 for f in framed)
    assert [f["starttime"] for f in framed] == [i["pts"] for i in infos]
    assert [i["pts"] for i in infos] == list(range(1200, 1200 + 40 * len(infos), 40))
    assert at == list(range(at[0], at[0] + 2 * len(at), 2))

    # The face with a picture went out as a face event, once.
    events = [e for e in media["entries"] if e["type"] == 1]
    assert len(events) == 1 and events[0]["data"] > 0

    written = media["dir"] + "/video.h264"
    video = [e for e in log if e["type"] == 2]
    deadline = time.monotonic() + HANG_LIMIT  # a hang guard only
    while len(re.findall(b"\x00\x00\x01[\x41\x65]", open(written, "rb").read())) < len(video):
        assert time.monotonic() < deadline
        time.sleep(0.05)
    decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", written, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    assert decode.returncode == 0 and decode.stderr == "", decode.stderr
    counted = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", written],
                             capture_output=True, text=True, timeout=120, check=True).stdout
    assert int(counted) == len(video)

"""The session's stream statistics and reports against the simulated relay:
the frame interval measured over 15 s windows stamped on the video
packages, the stream report's rates beside ffprobe's reading of what the
relay received, a clock step told to the host, and the connection report
of a link that flaps or stays down. One stream; the probe runs on the
manual clock, every duration is seam time and real-time limits only stop
hangs."""
import pathlib
import subprocess

import media_fixtures
import pytest

from relay_fixture import make_relay
from test_brook_api import api, online
from test_live_media import channel_media, frames_log, wait_video
from test_quality_relay import drained, pump_until

STREAM_LOG_SPAN = 33
GOP = 25
CLIP_FRAMES = 500       # the 20 s fixture
VIDEO = "h264_640x360.h264"


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    """The main stream's session only, with the fake host's callbacks."""
    relay = make_relay(sim_cloud, cloud_probe)
    assert api(relay, "init", streams=1, channels=1)["ret"] == 0
    relay.probe.call("stream_config", stream=0, width=1920, height=1080, codec="h265")
    assert api(relay, "callbacks")["ret"] == 1
    assert api(relay, "param", channel=0, buffer_size=1 << 20)["ret"] == 0
    return relay


def start(relay):
    assert api(relay, "start")["ret"] == 0
    assert api(relay, "start_relay")["ret"] == 0
    online(relay, 0, 1)
    api(relay, "after_apply")


def worklog(probe, action, since=0):
    """The items of the work-log lines of an action (after head and time)."""
    found = []
    for event in probe.events("worklog", since):
        if event["action"] == action:
            found.append(dict(item.split(",", 1) for item in event["line"].split("|")[2:]))
    return found


def feed_video(relay, first, count):
    """count frames of the fixture (again from its start when it ends), 40 ms
    apart, from frame first of the stream, each taken in before the clock
    moves on (the intake measures the time between frames); the next
    frame's number."""
    n = first
    while n < first + count:
        part = min(first + count - n, CLIP_FRAMES - n % CLIP_FRAMES)
        result = api(relay, "media", stream=0, video=str(media_fixtures.fixture(VIDEO)),
                     index=str(media_fixtures.fixture(VIDEO + ".index")), codec="h264",
                     first=n % CLIP_FRAMES, count=part, ts=n * 40, paced=True)
        assert set(result["results"]) == {0} and "pace_lost" not in result, result
        n += part
    return n


def ffprobe_video(path):
    """Packet count and sizes ffprobe reads from an Annex B file, and its
    frame rate."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=size:stream=r_frame_rate", "-of", "csv=p=0", str(path)],
                         check=True, capture_output=True, text=True, timeout=120).stdout.split()
    rate = [v for v in out if "/" in v][0]
    num, den = rate.split("/")
    sizes = [int(v) for v in out if "/" not in v]
    return sizes, int(num) / int(den)


def test_the_frame_interval_rides_on_the_video_and_the_stream_line_tells_the_rates(relay):
    """Key 33 at 600 s. 25 frames a second: once the first 15 s windows have
    closed, the video packages carry span 40 in place of 33. The stream line
    written after 600 s tells the video rate and frame rate of the frames
    taken in, within 10 % of ffprobe's reading of the relay's file. The
    shortest span the server may set is 600 s, so the run feeds 15000
    frames."""
    probe = relay.probe
    assert api(relay, "running", key=STREAM_LOG_SPAN, kind="int", value=600)["ret"] == 0
    start(relay)
    mark = probe.mark()
    n = feed_video(relay, 0, GOP)
    wait_video(relay, lambda f: f)
    while not worklog(probe, "stream", mark):
        assert n < 620 * 25, probe.log_text()[-3000:]
        for _ in range(3):
            n = feed_video(relay, n, 5 * 25)
            drained(relay)
        relay.keepalive_settled(streams=(0,), step_ms=0)
    (line,) = worklog(probe, "stream", mark)

    media = channel_media(relay)
    sizes, fps = ffprobe_video(pathlib.Path(media["dir"]) / "video.h264")
    assert fps == 25 and len(sizes) > 600 * 25, (fps, len(sizes))
    kbps = sum(sizes) * 8 * fps / len(sizes) / 1024
    assert abs(int(line["vbps"]) - kbps) <= 0.1 * kbps, (line, kbps)
    assert abs(int(line["vfps"]) - fps) <= 0.1 * fps, line
    assert (line["chn"], line["abps"], line["afps"]) == ("0", "0", "0"), line

    # Stream time n * 40 ms is frame n. The first window counts its closing
    # frame too (15000 ms / 376 frames: 39); it may close a few frames early
    # when the clock moved on while the sender began.
    video = [e for e in frames_log(media) if e["type"] == 2]

    def spans(begin, end):
        return [e["span"] for e in video if begin <= e["starttime"] < end]
    assert set(spans(0, 14000)) == {33}
    assert set(spans(16000, 29000)) in ({39}, {40})
    assert set(spans(31000, 45000)) == {40}
    later = spans(45000, 10 ** 9)
    assert later.count(40) >= 0.95 * len(later), sorted(set(later))


def host_reports(probe, since):
    """The host's exception (code 69) and status report calls, in order:
    ("exception", sub-code) or ("report", code)."""
    found = []
    for e in probe.events("host", since):
        if e.get("fn") == "pfSetConfigCB" and e.get("code") == 69:
            found.append(("exception", int(str(e.get("data", "")).split(",")[0])))
        elif e.get("fn") == "pfStatusReportCB":
            found.append(("report", e.get("code")))
    return found


@pytest.mark.parametrize("minutes,expected", [
    (29, []),
    (31, [("exception", 11), ("report", 16)]),
])
def test_a_wall_clock_step_over_30_minutes_is_told_to_the_host(relay, minutes, expected):
    """The send loop compares the wall clock with its last round: a step of
    more than 30 min is stream exception 11, then status report 16, and the
    connection ends (the relay then finds the camera's time wrong until the
    host sets it)."""
    probe = relay.probe
    start(relay)
    n = feed_video(relay, 0, GOP)
    wait_video(relay, lambda f: f)
    mark = probe.mark()
    wall = probe.call("wall")["wall_ms"]
    probe.call("wall", ms=wall + minutes * 60000)
    # The loop's next rounds see the step.
    for _ in range(30):
        n = feed_video(relay, n, 1)
        probe.advance(100)
    if expected:
        pump_until(relay, lambda: ("report", 16) in host_reports(probe, mark), lambda: probe.log_text()[-3000:])
    # (The logins after it find the camera's time off and tell it again.)
    reports = [r for r in host_reports(probe, mark) if r in (("exception", 11), ("report", 16))]
    assert reports[:2] == expected, host_reports(probe, mark)
    assert ("systime error" in probe.log_text()) == bool(expected)
    if not expected:
        assert api(relay, "state")["connections"] == 1


def step_until(relay, pred, what):
    """Moves the clock in stretches of 10 s until pred holds, letting the
    connection read its pongs between them."""
    pump_until(relay, pred, what, step=10000, max_ms=1900000,
               between=lambda: relay.keepalive_settled(streams=(0,)))


def test_the_connection_report_tells_a_flapping_link_then_a_long_outage(relay):
    """Every 600 s the event thread reports the link: more than 4 online
    changes since the last report is code 13; offline for more than 600 s
    is code 14."""
    probe = relay.probe
    start(relay)
    mark = probe.mark()
    # Two closes by the relay: online, offline, online, offline, online.
    for count in (2, 3):
        relay.cloud.call("relay_close", device=relay.device)
        online(relay, 0, count, max_ms=30000)
    flapping = lambda: probe.host_calls(fn="pfStatusReportCB", code=13, since=mark)  # noqa: E731
    step_until(relay, flapping, lambda: probe.log_text()[-3000:])
    (report,) = flapping()
    assert int(report["data"].split(",")[0]) == 5, report
    assert probe.host_calls(fn="pfStatusReportCB", code=14, since=mark) == []

    # The relay stops answering logins: the link stays down.
    mark = probe.mark()
    relay.cloud.call("relay_login", device=relay.device, answer=False, times=0)
    relay.cloud.call("relay_close", device=relay.device)
    pump_until(relay, lambda: not api(relay, "state")["online"], lambda: probe.log_text()[-3000:])
    down = probe.call("wall")["wall_ms"]
    outage = lambda: probe.host_calls(fn="pfStatusReportCB", code=14, since=mark)  # noqa: E731
    step_until(relay, outage, lambda: probe.log_text()[-3000:])
    (report,) = outage()
    changes, offline_since, latched = (int(v) for v in report["data"].split(",")[:3])
    assert abs(offline_since - down) <= 1000 and latched == 0, (report, down)
    assert probe.call("wall")["wall_ms"] - offline_since > 600000, report
    assert probe.host_calls(fn="pfStatusReportCB", code=13, since=mark) == []

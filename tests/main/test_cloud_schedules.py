"""Cloud schedules through the real pelux and the simulated cloud's entity
store: a timed schedule pushed by the phone application brings one usage
picture (a JPEG, with the schedule's usage text) to the relay per interval,
whether the board's clock moves by the whole interval or in two halves; a
reminder without a sound address asks the web interface for one, plays
the stored sound once in its minute and reports it to the relay as its
event, with the task's name."""
import base64
import json
import pathlib
import subprocess
import time
import wave

import numpy

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, ffprobe, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
# The server's live order, as the live road gives it.
LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000, "deviceid": "viewer-1"}
INTERVAL = 600
# Nothing more arrives in this long once a picture came (the process polls each second).
SETTLE = 3.0


def media_dir(sim_cloud):
    for m in sim_cloud.call("media"):
        if m["device"] == DEVICE_ID and m["channel"] == MAIN:
            return pathlib.Path(m["dir"])
    return None


def relay_events(sim_cloud):
    """The event packages (type 0) the relay logged on the main stream: code and extra text."""
    d = media_dir(sim_cloud)
    log = d / "frames.jsonl" if d else None
    if not log or not log.exists():
        return []
    frames = [json.loads(line) for line in log.read_text().splitlines() if line.endswith("}")]
    return [(f["event"], f.get("extra_info", "")) for f in frames if f["type"] == 0]


def usage_pictures(sim_cloud):
    d = media_dir(sim_cloud)
    return sorted(d.glob("usage-*.json")) if d else []


class BoardClock:
    """The board's clock ahead of the host's, the cloud's kept in step."""

    def __init__(self, board, sim_cloud):
        self.board, self.sim_cloud, self.ahead = board, sim_cloud, 0

    def advance(self, seconds):
        if seconds <= 0:
            return
        self.ahead += seconds
        self.sim_cloud.call("clock", offset_ms=self.ahead * 1000)
        # simctl adds the step to the board's advance.
        simctl(self.board, "clock", "advance", str(seconds))

    def now(self):
        return int(time.time()) + self.ahead


def schedule_lines(board):
    return "\n".join(line for line in log_text(board).splitlines()
                     if "Schdule" in line or "usage" in line or "clock" in line)


def settled_count(board, sim_cloud, expected):
    """Waits for `expected` usage pictures, then makes sure no more come."""
    assert wait_until(lambda: len(usage_pictures(sim_cloud)) >= expected), \
        (usage_pictures(sim_cloud), schedule_lines(board)[-6000:])
    time.sleep(SETTLE)
    return len(usage_pictures(sim_cloud))


def test_timed_schedule_sends_one_usage_picture_per_interval(board, sim_cloud, start_program):
    camera(board, "GetSnapshot=On\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    clock = BoardClock(board, sim_cloud)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert wait_log(board, "ApplyBriskoMessage]Info: begin", run=run_), log_text(board)[-6000:]
        # A whole-day window: the intervals count from midnight, so they
        # start at whole multiples of the interval of UTC time.
        value = {"usage": "timelapse",
                 "sch": [{"rpt": 1, "start": "00:00:00", "end": "00:00:00", "interval": INTERVAL, "act": [{}]}]}
        assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1126, value=value, push=True, cookie="app") == 1
        assert wait_log(board, "###[1126],now schdule num [1]", run=run_), log_text(board)[-6000:]
        # Into the first minute of an interval: a picture comes.
        clock.advance((INTERVAL - clock.now() % INTERVAL + 5) % INTERVAL)
        assert clock.now() % INTERVAL < 30
        base = settled_count(board, sim_cloud, 1)

        clock.advance(INTERVAL)
        assert settled_count(board, sim_cloud, base + 1) == base + 1, log_text(board)[-4000:]

        clock.advance(INTERVAL // 2)
        time.sleep(SETTLE)
        assert len(usage_pictures(sim_cloud)) == base + 1
        clock.advance(INTERVAL // 2)
        assert settled_count(board, sim_cloud, base + 2) == base + 2, log_text(board)[-4000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    for props_file in usage_pictures(sim_cloud):
        props = json.loads(props_file.read_text())
        assert props["usage"] == "timelapse", props
        picture = props_file.with_suffix(".jpg")
        stream = ffprobe("-show_streams", str(picture))["streams"][0]
        assert stream["codec_name"] == "mjpeg" and (stream["width"], stream["height"]) > (0, 0), stream


def tone_wav(tmp_path, freq, seconds):
    path = tmp_path / f"tone{freq}.wav"
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", str(path), "synth", str(seconds),
                    "sine", str(freq)], check=True, capture_output=True)
    return path.read_bytes()


def heard(board):
    """The speaker's samples that are not silence."""
    path = board.path("/sim/audio/speaker.wav")
    if not path.exists():
        return 0
    with wave.open(str(path)) as w:
        samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return int(numpy.count_nonzero(samples))


def test_reminder_plays_the_stored_sound_once_in_its_minute(board, sim_cloud, start_program, tmp_path):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    storage = sim_cloud.host("storage")
    sim_cloud.web_script("/audio/sample.wav", host=storage, times=0,
                         raw_b64=base64.b64encode(tone_wav(tmp_path, 600, 0.5)).decode())
    clock = BoardClock(board, sim_cloud)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        # The server's live order switches sending on, so the reminder's event reaches the relay.
        assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=MAIN) == 1
        assert wait_log(board, "ApplyBriskoMessage]Info: begin", run=run_), log_text(board)[-6000:]
        start = (clock.now() // 60 + 2) * 60
        value = {"playAudio": {"sch": [{"rpt": 0, "start": start, "end": start + 3600, "name": "pills",
                                        "act": [{"tp": 4, "cnt": 1, "name": "pills",
                                                 "url_param": {"fileId": "sample"}}]}]}}
        assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1164, value=value, push=True, cookie="app") == 1
        assert wait_log(board, "###[1164],now schdule num [1]", run=run_), log_text(board)[-6000:]
        assert heard(board) == 0
        # Just before the reminder's minute.
        clock.advance(start - 2 - clock.now())
        assert wait_log(board, "send audio play event end", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: heard(board) >= 3600), heard(board)
        once = heard(board)
        # The reminder's event (type 42: codes 10060 and 10061) with its task.
        assert wait_until(lambda: [c for c, _ in relay_events(sim_cloud)].count(10061) >= 1), \
            relay_events(sim_cloud)
        # The rest of the minute and the next one bring nothing more.
        clock.advance(90)
        time.sleep(SETTLE)
        assert heard(board) == once
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    # The log rotates under load: what is left of it shows no second reminder.
    log = log_text(board)
    assert log.count("send audio play event start") <= 1 and log.count("send audio play event end") <= 1
    # 0.5 s at 8 kHz, played once.
    assert 3600 <= once <= 4400, once
    gets = [r for r in sim_cloud.web_log("/audio/sample.wav") if r["method"] == "GET"]
    assert len(gets) == 1, gets
    events = relay_events(sim_cloud)
    codes = [c for c, _ in events]
    assert codes.count(10060) == 1 and codes.count(10061) == 1 and codes.index(10060) < codes.index(10061), events
    # The session carries the event's text as "event_info".
    remind = json.loads(json.loads(events[codes.index(10060)][1])["event_info"])["remind"]
    assert remind["task"] == "pills" and remind["time"] > 0, remind

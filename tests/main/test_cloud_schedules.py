"""Cloud schedules through the real pelux and the simulated cloud's entity
store: a timed schedule pushed by the phone application brings one usage
picture (a JPEG, with the schedule's usage text) to the relay per interval,
whether the board's clock moves by the whole interval or in two halves."""
import json
import pathlib
import time

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, ffprobe, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
INTERVAL = 600
# Nothing more arrives in this long once a picture came (the process polls each second).
SETTLE = 3.0


def media_dir(sim_cloud):
    for m in sim_cloud.call("media"):
        if m["device"] == DEVICE_ID and m["channel"] == MAIN:
            return pathlib.Path(m["dir"])
    return None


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
    assert wait_until(lambda: len(usage_pictures(sim_cloud)) >= expected, limit=60), \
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
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_, timeout=60), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert wait_log(board, "ApplyBriskoMessage]Info: begin", run=run_, timeout=60), log_text(board)[-6000:]
        # A whole-day window: the intervals count from midnight, so they
        # start at whole multiples of the interval of UTC time.
        value = {"usage": "timelapse",
                 "sch": [{"rpt": 1, "start": "00:00:00", "end": "00:00:00", "interval": INTERVAL, "act": [{}]}]}
        assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1126, value=value, push=True, cookie="app") == 1
        assert wait_log(board, "###[1126],now schdule num [1]", run=run_, timeout=30), log_text(board)[-6000:]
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

"""Stream quality through the real pelux: a provisioned camera streams live
to the simulated relay; when live and its upload delay have ended, the
sending phase's QoS line reaches the relay in the work log, and once the
main encoder stops, the status report names the missing video. The board
clock is moved forward by simctl; the rate periods before it run on the
real clock (a clock step voids the period it falls in)."""
import pytest

from conftest import provision_into_store, simctl, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready
from test_live_road import LIVE, relay_frames

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"


def work_log_actions(sim_cloud, key):
    """The texts of the work-log actions of a key the relay read from the
    camera: their items after the time, as the work-log line wrote them."""
    found = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID):
        for entry in conn["log"]:
            fields = entry.get("fields") or {}
            if entry.get("dir") != "in" or "work_log" not in fields:
                continue
            for action in fields["work_log"].get("actions", []):
                pairs = [(p["key"], p["value"]) for p in action.get("properties", [])]
                if pairs and pairs[0] == ("LOGKEY", key):
                    items = [p for p in pairs if p[0] not in ("LOGKEY", "modelid", "time")]
                    found.append("|".join(f"{k},{v}" for k, v in items))
    return found


def sent_span_ms(sim_cloud):
    video = [f for f in relay_frames(sim_cloud, MAIN) if f["type"] == 2]
    return video[-1]["starttime"] - video[0]["starttime"] if len(video) > 1 else 0


def test_the_qos_line_and_the_status_report_reach_the_relay(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # Recording off: the relay gets frames for live and its tail only.
    board.path("/etc/conf/config.xml").write_text(
        '<?xml version="1.0" encoding="utf-8"?>\n<profile><general><videoRecord>Off</videoRecord>'
        '</general></profile>\n')
    run_ = start_ready(start_program, board)
    try:
        assert wait_until(lambda: MAIN in logged_in(sim_cloud), 90), \
            (sim_cloud.call("relay_connections"), log_text(board)[-6000:])
        assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID,
                              channel=MAIN) == 1
        # Two whole 15 s rate periods of frames at the relay.
        assert wait_until(lambda: sent_span_ms(sim_cloud) >= 30000, 120), log_text(board)[-6000:]
        assert work_log_actions(sim_cloud, "qos") == []

        # Live ends for want of feedback; the upload delay after it.
        simctl(board, "clock", "advance", "60")
        assert wait_until(lambda: "no feedback of live received." in log_text(board)), \
            log_text(board)[-6000:]
        simctl(board, "clock", "advance", "30")
        assert wait_until(lambda: work_log_actions(sim_cloud, "qos"), 60), log_text(board)[-6000:]
        (qos,) = work_log_actions(sim_cloud, "qos")
        items = dict(item.split(",", 1) for item in qos.split("|"))
        assert qos.startswith("chn,0|strm,0|"), qos
        assert int(items["in"]) > 0 and (items["drp"], items["drpr"]) == ("0", "0.000000"), qos
        assert int(items["bitrate"]) > 0 and int(items["dur"]) >= 90, qos

        # The main encoder stops: the next status report names the video.
        simctl(board, "stall", "0")
        simctl(board, "clock", "advance", "600")
        assert wait_until(lambda: work_log_actions(sim_cloud, "status"), 60), log_text(board)[-6000:]
        status = work_log_actions(sim_cloud, "status")
        assert any(s.startswith("chn,0|video,0") for s in status), status
        assert all(len(s) < 256 for s in status), status
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

"""The setting-centre schedules through the real pelux: the cloud's profile
holds the zone "Europe/Berlin", a turn-off window from 2 to 7 minutes after
the board's now and one motion-detection schedule. The first evaluation
asks the relay for the zone's daylight-saving data, which the test answers
with the zone database's Berlin data; moving the board's clock (and the
cloud's with it) into the window turns the camera off by schedule (saved at
the cloud and in the profile, no live frames), and past its end on again."""
import pathlib
import time

import dst_data
import frame_log
import pytest

from conftest import HANG_LIMIT, provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000, "deviceid": "viewer-1"}
MAIN = "720p"


def profile(now):
    start, end = now + 120, now + 420
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
            "<status support=\"1\">On</status><timeZone>Europe/Berlin offset 3600</timeZone>"
            "<scheduleTurnOff support=\"1\"><status>On</status><type>0</type><schedules>"
            f"<value start=\"{start}\" end=\"{end}\" activeStart=\"\" activeEnd=\"\" name=\"off\" "
            "status=\"On\" repeat=\"0\" repeatType=\"0\" id=\"1\" type=\"0\"/></schedules></scheduleTurnOff>"
            "<motionDetectionSchedules support=\"1\"><status>On</status><schedules>"
            "<value startTime=\"3600\" endTime=\"7200\" activeStartTime=\"\" activeEndTime=\"\" name=\"m\" "
            "status=\"On\" repeat=\"127\" repeatType=\"2\" id=\"2\" type=\"0\"/></schedules>"
            "</motionDetectionSchedules></general></profile>")


def zone_queries(sim_cloud):
    """The zone names of the camera's daylight-saving queries (message
    command 6, information type 2, "time_zone")."""
    zones = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID):
        for e in conn["log"]:
            cmd = e.get("fields", {}).get("msg_cmd") if e.get("dir") == "in" else None
            if not cmd or cmd.get("cmd") != 6:
                continue
            for info in cmd.get("infos", []):
                for p in info.get("properties", []) if info.get("type") == 2 else []:
                    if p.get("key") == "time_zone":
                        zones.append(p.get("value"))
    return zones


def saved_statuses(sim_cloud):
    """The camera statuses of its setting saves, in order (the text of
    each saved "status" element)."""
    out = []
    for paths in sim_cloud.call("relay_saves", device=DEVICE_ID):
        for p in paths or []:
            if isinstance(p, dict) and p.get("path") == "profile/general/status":
                element = str(p.get("element", ""))
                out.append(element[element.find(">") + 1:element.rfind("<")])
    return out


def video_count(sim_cloud):
    for media in sim_cloud.call("media"):
        if media["device"] == DEVICE_ID and media["channel"] == MAIN:
            log = pathlib.Path(media["dir"]) / "frames.jsonl"
            if log.exists():
                return sum(1 for package in frame_log.packages(log) if package["type"] == 2)
    return 0


def profile_status(board):
    text = board.path("/etc/conf/config.xml").read_text(errors="replace")
    start = text.find("<status")
    return text[text.find(">", start) + 1:text.find("</status>", start)]


def advance(board, sim_cloud, seconds, total):
    """Moves the board's clock on by `seconds`, to `total` ahead of the
    host's, and the cloud's in step."""
    assert simctl(board, "clock", "advance", str(seconds)).strip() == str(total)
    sim_cloud.call("clock", offset_ms=total * 1000)


def frames_flow(sim_cloud, limit=HANG_LIMIT):
    """Asks for live and tells whether new frames reach the relay within
    the limit (a running camera sends ten in under half a second)."""
    before = video_count(sim_cloud)
    assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=MAIN) == 1
    return wait_until(lambda: video_count(sim_cloud) > before + 10, limit=limit)


def test_turn_off_window_switches_the_camera_off_and_on(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    now = int(time.time())
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=profile(now))
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        # (1) The motion schedule's evaluation asks for the zone's data.
        assert wait_until(lambda: "Europe/Berlin" in zone_queries(sim_cloud)), log_text(board)[-6000:]
        text = dst_data.dst_text("Europe/Berlin", now)
        answer = {"msg_cmd": {"cmd": 6, "infos": [{"type": 2, "properties": [{"key": "DST", "value": text}]}]}}
        assert sim_cloud.call("relay_send", message=answer, device=DEVICE_ID, channel=MAIN) == 1
        dst = board.path("/etc/conf/dst.cfg")
        assert wait_until(lambda: dst.exists() and dst.read_text() == text), log_text(board)[-6000:]
        assert frames_flow(sim_cloud), log_text(board)[-6000:]
        # (2) Inside the window.
        advance(board, sim_cloud, 150, 150)
        assert wait_until(lambda: "OffBySchedule" in saved_statuses(sim_cloud)), \
            (sim_cloud.call("relay_saves", device=DEVICE_ID), log_text(board)[-6000:])
        assert wait_until(lambda: profile_status(board) == "OffBySchedule"), log_text(board)[-6000:]
        assert not frames_flow(sim_cloud, limit=3.0)
        # (3) Past its end.
        advance(board, sim_cloud, 300, 450)
        assert wait_until(lambda: saved_statuses(sim_cloud)[-1:] == ["On"]), \
            (sim_cloud.call("relay_saves", device=DEVICE_ID), log_text(board)[-6000:])
        assert wait_until(lambda: profile_status(board) == "On"), log_text(board)[-6000:]
        assert frames_flow(sim_cloud), log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

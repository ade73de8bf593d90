"""The event road through the real pelux: the simulated lens shows motion,
the detectors, the adaptor, the camera core's event entry and its event
filter hand the event to the real cloud library, which tells the simulated
relay when it starts and when it ends and, with the partner switch on,
reports it with its picture to the simulated event service. The board's clock is moved past the
filters' hold times, so nothing waits on wall time."""
import json
import pathlib

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, ffprobe, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

# The server's live order (it switches sending on), as the live road gives it.
LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000, "deviceid": "viewer-1"}
MAIN = "720p"
# Motion's start and stop codes: the older pair, or the newer one once the
# server allows it.
MOTION_CODES = {6: 7, 10000: 10001}
# Type 0 packages that mark the stream rather than report an event: record
# end (sent once the recording after an event runs out, which may be before
# or after the program stops) and a static period's start and end.
MARKER_CODES = {12, 101, 102}
# Where the partner service takes event posts.
UPLOAD_PATH = "/third/event/upload"


def relay_events(sim_cloud, channel):
    """The event codes of the packages (type 0) the relay logged for a
    channel of the camera, markers left out."""
    for media in sim_cloud.call("media"):
        if media["device"] == DEVICE_ID and media["channel"] == channel:
            log = pathlib.Path(media["dir"]) / "frames.jsonl"
            if not log.exists():
                return []
            frames = [json.loads(line) for line in log.read_text().splitlines() if line.endswith("}")]
            return [f["event"] for f in frames if f["type"] == 0 and f["event"] not in MARKER_CODES]
    return []


def detector_armed(board, run_):
    """Waits until motion counts: the head's start-up sweep keeps the motion
    detector quiet until it ends (at most a minute on the board's clock), and
    a loaded machine stretches the sweep, so a wait for the event begun
    before its end could run out before any motion was heard."""
    assert wait_log(board, "disable moment(0ms)", run=run_, timeout=180), log_text(board)[-6000:]


def test_scripted_motion_reaches_the_relay_as_one_start_and_one_stop(board, sim_cloud, start_program):
    camera(board)
    # A still scene: only the scripted stripes move.
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_split", on=True)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=MAIN) == 1
        detector_armed(board, run_)
        simctl(board, "motion", "2500", "2500", "5000", "5000")
        assert wait_until(lambda: relay_events(sim_cloud, MAIN)), \
            (sim_cloud.call("media"), log_text(board)[-6000:])
        simctl(board, "motion", "off")
        # Past the detectors' and the filters' hold times, a few seconds at a time.
        stopped = lambda: len(relay_events(sim_cloud, MAIN)) >= 2
        for _ in range(24):
            if stopped():
                break
            simctl(board, "clock", "advance", "5")
            wait_until(stopped, limit=3)
        assert wait_until(stopped), (relay_events(sim_cloud, MAIN), log_text(board)[-6000:])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    events = relay_events(sim_cloud, MAIN)
    assert len(events) == 2 and events[0] in MOTION_CODES and events[1] == MOTION_CODES[events[0]], events


def auth_answered(sim_cloud):
    return any(e.get("event") == "event auth answered"
               for c in sim_cloud.call("relay_log", device=DEVICE_ID) for e in c["log"])


def accepted_posts(sim_cloud):
    return [p for p in sim_cloud.call("event_posts") if p["accepted"]]


def partner_motion(board, sim_cloud, start_program):
    """A camera with the partner switch on, authorised for motion, shows
    motion until the service accepted a post; the device's record."""
    camera(board, "DetectAndImage=On\nCommonThirdEvent=On\n")
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    record = provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # The relay's authorisation answer lists motion; the service's token is fresh.
    sim_cloud.call("relay_event_auth", device=DEVICE_ID, codes=list(MOTION_CODES), times=0)
    sim_cloud.call("relay_split", on=True)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=MAIN) == 1
        assert wait_until(lambda: auth_answered(sim_cloud)), sim_cloud.call("relay_log", device=DEVICE_ID)
        # The reporter took the answer (its expiry set) before motion starts.
        assert wait_log(board, "expired at", run=run_), log_text(board)[-6000:]
        detector_armed(board, run_)
        simctl(board, "motion", "2500", "2500", "5000", "5000")
        # The limit only ends a hang: on busy cores the event, its pictures
        # and the post have been seen to need more than 90 s.
        assert wait_until(lambda: accepted_posts(sim_cloud), limit=240), \
            (sim_cloud.call("event_posts"), sim_cloud.call("event_requests"), log_text(board)[-8000:])
        simctl(board, "motion", "off")
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    return record


def test_motion_reaches_the_partner_event_service_with_its_picture(board, sim_cloud, start_program):
    """With the partner switch on, the relay's authorisation answer listing
    motion lets a motion start reach the event service: pictures presigned
    and stored, then one signed post naming the stored picture."""
    record = partner_motion(board, sim_cloud, start_program)
    (post,) = accepted_posts(sim_cloud)
    event = post["json"]
    assert (event["eventType"], event["deviceId"], event["productKey"]) == ("1", DEVICE_ID, record["product_key"])
    assert event["startTime"] == event["endTime"]
    stored = {o["key"]: o for o in sim_cloud.call("objects")}
    picture = stored[event["objectKey"]]
    assert picture["presigned"]
    (stream,) = ffprobe("-show_streams", picture["path"])["streams"]
    # The event picture comes from the sub stream (640x360, the live road's "qvga").
    assert (stream["codec_name"], stream["width"], stream["height"]) == ("mjpeg", 640, 360), stream
    # No log line holds the service's token or a presigned query.
    tokens = [t for p in sim_cloud.call("event_posts") for h, t in p["headers"] if h == "userExtendInfo"]
    text = log_text(board)
    assert "X-Amz-Signature" not in text
    assert all(json.loads(t)["token"] not in text for t in tokens)


def test_failing_event_service_answers_are_retried(board, sim_cloud, start_program):
    """The service fails the first post (500) and answers the second with a
    page that is not JSON: the camera tries a third time, which is taken."""
    sim_cloud.web_script(UPLOAD_PATH, status=500, raw="busy", times=1, method="POST")
    sim_cloud.web_script(UPLOAD_PATH, status=200, raw="<html>maintenance</html>", times=1, method="POST")
    partner_motion(board, sim_cloud, start_program)
    posts = [e for e in sim_cloud.call("web_log", path=UPLOAD_PATH) if e["method"] == "POST"]
    assert len(posts) == 3, [(e["seq"], e["path"]) for e in posts]
    # The three carry the same event.
    assert len({e["text"] for e in posts}) == 1
    assert len(accepted_posts(sim_cloud)) == 1
    assert log_text(board).count("send error, try again") == 2

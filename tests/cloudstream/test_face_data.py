"""Faces and AI data of a cloud session against the simulated relay: the
host (the probe, since pelux hands none of these in) feeds recognised
faces, partner faces, batches, heat maps and door-bell statuses to the
real library and queues; the relay records what arrives. The relay's
python protobuf codec reads the packets, ffprobe the JPEGs, hashlib checks
the face-deletion signature. A relay that stops reading and then closes
cuts the write of a face, partner face or batch: each comes once on the
next connection. The probe runs on the manual clock; the real-time limits
only stop hangs."""
import json
import random
import subprocess
import time

import pytest

from conftest import HANG_LIMIT
from relay_fixture import make_relay, unsent
from test_session_loop import online_with, relay_answered
from test_session_messages import op

RC_DOORBELL, RC_FACE_MODE, RC_FACE_UPLOAD, RC_HEAT_TRANSFER, RC_HEAT_PACK = 8, 25, 26, 13, 15


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe)
    probe = relay.probe
    probe.call("session_new", sid="s", stream=0)
    probe.call("session", sid="s", op="start")
    probe.call("session", sid="s", op="start_relay")
    online_with(relay, 1)
    return relay


def jpeg(tmp_path, name):
    path = tmp_path / name
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1",
                    "-f", "mjpeg", str(path)], check=True)
    return path.read_bytes()


def face(relay, kind, **args):
    if "jpeg" in args:
        args["jpeg"] = args["jpeg"].hex()
    result = op(relay, "face_data", kind=kind, **args)
    return result["ret"]


def setting(relay, key, value=None, text=None):
    args = {"text": text} if text is not None else {"value": value}
    return face(relay, "setting", key=key, **args)


def media(relay):
    found = [m for m in relay.cloud.call("media") if m["device"] == relay.device]
    return found[0] if found else {"entries": [], "doorbells": []}


def step(relay):
    """One step of the clock, by at most 100 ms and to the next deadline of
    a wait at the latest, once the probe's threads are idle (so an event's
    start goes out before its span runs on), and only while the device has
    nothing unsent and the relay owes no answer: a large write the relay is
    still taking waits on that clock, and must not run out on a busy
    machine."""
    if not unsent(relay.address[1]):
        relay.step_clock(100, relay=True)
    time.sleep(0.01)


def until(relay, what, timeout=HANG_LIMIT):
    """What the relay recorded once what() holds, the clock stepping
    meanwhile. The limit only ends a hang."""
    deadline = time.monotonic() + timeout
    while True:
        current = media(relay)
        if what(current) or time.monotonic() > deadline:
            return current
        step(relay)


def ffprobe_codec(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "json", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)["streams"][0]["codec_name"]


def test_faces_heat_maps_and_door_bells_reach_the_relay(relay, sim_cloud, tmp_path):
    picture = jpeg(tmp_path, "face.jpg")
    assert setting(relay, RC_FACE_UPLOAD, 1) == 0
    assert setting(relay, RC_FACE_MODE, text="fr-1") == 0
    assert face(relay, "recog", face="f-1", person="p-1", jpeg=picture, status=3) == 0
    got = until(relay, lambda m: m["entries"])
    (entry,) = got["entries"]
    assert entry["type"] == 6
    assert {k: v for k, v in entry["properties"].items() if k != "utctime"} == {
        "faceid": "f-1", "personid": "p-1", "recogstatus": "3", "upMode": "1", "frMode": "fr-1"}
    stored = sim_cloud.state / "media" / relay.device / "720p" / entry["file"]
    assert stored.read_bytes() == picture and ffprobe_codec(stored) == "mjpeg"

    # A deleted face: a signed "FPD" request the relay accepts, no picture.
    sim_cloud.call("relay_web")
    assert face(relay, "recog", face="f-2", person="p-1", status=4) == 0
    found = []
    deadline = time.monotonic() + HANG_LIMIT
    while not found and time.monotonic() < deadline:
        step(relay)
        found = [e for e in relay.relay_log()[-1]["log"] if e.get("dir") == "out"
                 and e.get("fields", {}).get("server_cmd", {}).get("type") == 100]
    assert found and json.loads(found[0]["fields"]["server_cmd"]["content"])["data"]["code"] == 200
    requests = [json.loads(p["fields"]["ipcam_cmd"]["message"]) for p in relay.packets_in(10)
                if p["fields"]["ipcam_cmd"]["type"] == 100]
    assert [(r["action"], r["data"]["featureId"]) for r in requests] == [("FPD", "f-2")]

    # A heat map: one entry of type 4 with "hd_data".
    setting(relay, RC_HEAT_TRANSFER, 1)
    setting(relay, RC_HEAT_PACK, 1)
    assert face(relay, "heat", text='{"cells":[1,2]}') == 0
    got = until(relay, lambda m: len(m["entries"]) >= 2)
    heat = got["entries"][1]
    assert heat["type"] == 4 and list(heat["properties"]) == ["hd_data"]
    assert "combindata" in heat["properties"]["hd_data"]

    # Door-bell statuses 1, 2, 3 as entries 4, 5, 3. A status repeated while
    # the first still waits for the round is ignored; once the round has
    # sent it, the same status is queued again. (Pongs stay away: nothing
    # wakes the round between the two while the clock stands.)
    sim_cloud.call("relay_pings", answer=False, device=relay.device)
    ignored = relay.probe.log_text().count("ignore same status")
    assert setting(relay, RC_DOORBELL, 1) == 0
    assert setting(relay, RC_DOORBELL, 1) == 0
    assert relay.probe.log_text().count("ignore same status") == ignored + 1
    until(relay, lambda m: len(m["doorbells"]) >= 1)
    for count, status in enumerate((1, 2, 3), 2):
        assert setting(relay, RC_DOORBELL, status) == 0
        until(relay, lambda m, n=count: len(m["doorbells"]) >= n)
    got = media(relay)
    assert [(d["type"], d["properties"]) for d in got["doorbells"]] == [
        (4, {"channel_no": "1"}), (4, {"channel_no": "1"}), (5, {"channel_no": "1"}), (3, {"channel_no": "1"})]
    assert relay.probe.log_text().count("ignore same status") == ignored + 1


def test_partner_faces_and_batches_wait_for_their_start(relay, tmp_path):
    picture = jpeg(tmp_path, "bg.jpg")
    setting(relay, RC_FACE_UPLOAD, 1)
    assert face(relay, "third", jpeg=picture) == -5963            # event 31 not started
    assert face(relay, "event", type=31) == 0
    assert face(relay, "third", jpeg=picture) == 0
    assert face(relay, "batch", type=31, jpeg=picture) == 0
    got = until(relay, lambda m: len(m["entries"]) >= 2)
    assert sorted(e["type"] for e in got["entries"]) == [6, 12]
    # Both after the start of event 31 went out.
    log = relay.relay_log()[-1]["log"]
    order = [e for e in log if e.get("dir") == "in" and e.get("type") in (4, 15)]
    start = next(i for i, e in enumerate(order) if e["type"] == 4 and e["fields"]["media_package"]["type"] == 0)
    first_entry = next(i for i, e in enumerate(order) if e["type"] == 15
                       and e["fields"]["msg_cmd"]["cmd"] == 8)
    assert start < first_entry


def padded_jpeg(picture, size, seed):
    """The picture grown to at least size bytes by comment segments of
    seeded bytes after its start marker: still a JPEG, as large as a test
    needs."""
    rng = random.Random(seed)
    segments = b""
    while len(picture) + len(segments) < size:
        data = max(0, min(0xffff - 2, size - len(picture) - len(segments) - 4))
        segments += b"\xff\xfe" + (data + 2).to_bytes(2, "big") + rng.randbytes(data)
    return picture[:2] + segments + picture[2:]


def stall_then_close(relay, queue, failed):
    """The relay stops reading; queue() hands in what is more than the
    connection can hold. The clock moves a round at a time until the
    device's write waits with its bytes unsent, then the relay closes: the
    write fails, and with it the round (failed, in the log)."""
    # The relay has taken all that came before.
    deadline = time.monotonic() + HANG_LIMIT
    while unsent(relay.address[1]):
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert relay.cloud.call("relay_reading", on=False, device=relay.device) == 1
    before = relay.probe.log_text().count(failed)
    queue()
    deadline = time.monotonic() + HANG_LIMIT
    moved = 0
    while unsent(relay.address[1]) < 65536:
        assert moved <= 3000 and time.monotonic() < deadline, \
            f"the device's write never waited: {relay.last_connection()}"
        moved += relay.probe.step(100)
        time.sleep(0.01)
    # The write waits for room on the manual clock: it ends only with the
    # connection, which the relay now cuts.
    relay.cloud.call("relay_close", device=relay.device)
    relay.probe.wait_log(failed, before + 1)


def next_connection(relay, connections, max_ms=10000, timeout=HANG_LIMIT):
    """Moves the clock while the session rests between connections or the
    relay has answered its login, until it is logged in on its n-th."""
    deadline = time.monotonic() + timeout
    moved = 0
    while True:
        state = relay.probe.call("session_state", sid="s")
        if state["online"] and state["connections"] == connections:
            return state
        assert time.monotonic() < deadline and moved < max_ms, state
        if (state["pause_until"] > 0 or (state["connections"] == connections and relay_answered(relay))) \
                and not unsent(relay.address[1]):
            moved += relay.probe.step(100)
        time.sleep(0.01)


def entries_by_connection(relay, entry_type):
    """Per connection of the device, the message-command 8 entries of a type
    the relay read."""
    found = []
    for record in relay.relay_log():
        found.append(sum(1 for e in record["log"] if e.get("dir") == "in" and e.get("type") == 15
                         and e["fields"]["msg_cmd"]["cmd"] == 8
                         for info in e["fields"]["msg_cmd"].get("infos", []) if info.get("type") == entry_type))
    return found


def test_items_a_stalled_connection_did_not_take_arrive_once_on_the_next(relay, sim_cloud, tmp_path):
    """A recognised face, a partner face and a batch, each handed in while
    the relay does not read and taken by a write the relay's close cuts,
    come once on the next connection. Face events in front of each fill
    what the connection holds, whatever the host's buffers; they are
    dropped, as any face event whose send fails."""
    picture = jpeg(tmp_path, "face.jpg")
    stored = sim_cloud.state / "media" / relay.device / "720p"
    op(relay, "profile_applied")                  # event starts go out at once
    setting(relay, RC_FACE_UPLOAD, 1)
    filler = padded_jpeg(picture, 150000, 1)

    def fill_then(kind, **args):
        def queue():
            for pts in range(20):
                assert face(relay, "detect", pts=pts, jpeg=filler) == 0
            assert face(relay, kind, **args) == 0
        return queue

    face_picture = padded_jpeg(picture, 280000, 2)
    stall_then_close(relay, fill_then("recog", face="f-9", person="p-9", jpeg=face_picture, status=3),
                     "CheckFaceRecog failed!")
    next_connection(relay, 2)
    got = until(relay, lambda m: any(e["type"] == 5 for e in m["entries"]), 60)
    (entry,) = [e for e in got["entries"] if e["type"] == 5]
    assert entry["properties"]["faceid"] == "f-9"
    assert (stored / entry["file"]).read_bytes() == face_picture
    assert ffprobe_codec(stored / entry["file"]) == "mjpeg"

    assert face(relay, "event", type=31) == 0
    background = padded_jpeg(picture, 1800000, 3)
    stall_then_close(relay, fill_then("third", jpeg=background), "CheckSendAIData failed!")
    next_connection(relay, 3)
    got = until(relay, lambda m: any(e["type"] == 6 for e in m["entries"]), 60)
    (partner,) = [e for e in got["entries"] if e["type"] == 6]
    assert background in (stored / partner["file"]).read_bytes()

    batch_picture = padded_jpeg(picture, 1800000, 4)
    stall_then_close(relay, fill_then("batch", type=31, jpeg=batch_picture), "CheckSendAIData failed!")
    next_connection(relay, 4)
    got = until(relay, lambda m: any(e["type"] == 12 for e in m["entries"]), 60)
    (sent,) = [e for e in got["entries"] if e["type"] == 12]
    assert batch_picture in (stored / sent["file"]).read_bytes()

    # Each on the connection after the one that stalled, and only there;
    # no face event got through.
    assert entries_by_connection(relay, 5) == [0, 1, 0, 0]
    assert entries_by_connection(relay, 6) == [0, 0, 1, 0]
    assert entries_by_connection(relay, 12) == [0, 0, 0, 1]
    assert len(media(relay)["entries"]) == 3

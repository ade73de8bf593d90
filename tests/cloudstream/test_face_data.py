"""Faces and AI data of a cloud session against the simulated relay: the
host (the probe, since pelux hands none of these in) feeds recognised
faces, partner faces, batches, heat maps and door-bell statuses to the
real library and queues; the relay records what arrives. The relay's
python protobuf codec reads the packets, ffprobe the JPEGs, hashlib checks
the face-deletion signature. The probe runs on the manual clock; the
real-time limits only stop hangs."""
import json
import subprocess
import time

import pytest

from relay_fixture import make_relay
from test_session_loop import online_with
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


def until(relay, what, timeout=20.0):
    """What the relay recorded once what() holds; the clock moves 100 ms at
    a time meanwhile."""
    deadline = time.monotonic() + timeout
    while True:
        current = media(relay)
        if what(current) or time.monotonic() > deadline:
            return current
        relay.probe.advance(100)
        time.sleep(0.01)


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
    deadline = time.monotonic() + 20
    while not found and time.monotonic() < deadline:
        relay.probe.advance(100)
        time.sleep(0.01)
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

    # Door-bell statuses 1, 2, 3 as entries 4, 5, 3.
    for status in (1, 2, 3):
        assert setting(relay, RC_DOORBELL, status) == 0
        until(relay, lambda m, n=status: len(m["doorbells"]) >= n)
    got = media(relay)
    assert [(d["type"], d["properties"]) for d in got["doorbells"]] == [
        (4, {"channel_no": "1"}), (5, {"channel_no": "1"}), (3, {"channel_no": "1"})]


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

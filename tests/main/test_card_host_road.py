"""The cloud library asking the real camera core about its card, through
the real pelux recording to a card, checked where the simulated relay takes
the answers: a viewer's storage information (the card image's size), the
timeline's event list (the card's sync list, written there by an earlier
camera), an event's thumbnail (this camera keeps none on the card: the
answer says so), and the history upload of an offline gap, which sends the
card's tagged events behind the gap's frames and then empties the list.
The board's clock is moved past the uploader's minute online."""
import base64
import json
import pathlib
import struct
import time

import pytest

import frame_log
import sdcard_check as card
from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready
from test_card_road import PROFILE, indexed_keys
from timeline_reply import event_reply

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
HISTORY = "720p_sdup"
CLIENT = "app-c"
CARD_BYTES = 1024 << 20  # simctl's default card
# Local event types and what the relay is told: server types of the
# timeline, start and stop codes of the history upload.
MOTION, SOUND = 0, 1
SERVER_TYPE = {MOTION: 1, SOUND: 2}
MOTION_CODES = (6, 7)
RECORD_END = 12
NO_THUMBNAIL = -5953


def list_bytes(records):
    """A card list file of 32-byte records (start, end, valid, type, id)."""
    return b"".join(struct.pack("<qqiiq", *r) for r in records)


def ipcams(sim_cloud, kind, client):
    """The ipcam commands of a kind the relay read from the camera for a
    client, in order."""
    found = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID, channel=MAIN):
        for entry in conn["log"]:
            cmd = entry.get("fields", {}).get("ipcam_cmd") if entry.get("dir") == "in" else None
            if cmd and cmd.get("type") == kind and cmd.get("deviceid") == client:
                found.append(cmd)
    return found


def ask(sim_cloud, request):
    """A viewer's request in server command 10 on the main channel; the
    camera's first answer (ipcam command 3) to the viewer."""
    client = request["clientid"]
    assert sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN, message={
        "type": 7, "server_cmd": {"client_count": 0, "type": 10, "deviceid": client,
                                  "content": json.dumps(request)}}) >= 1
    assert wait_until(lambda: ipcams(sim_cloud, 3, client)), client
    return ipcams(sim_cloud, 3, client)[0]


def client_message(sim_cloud, cmdid, request, **params):
    """A client's device command (server command 33) on the main channel."""
    text = json.dumps({"msgSession": 7, "msgSequence": cmdid, "msgCategory": "camera",
                       "msgContent": {"request": request, "requestParams": params}})
    assert sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN, message={
        "type": 7, "server_cmd": {"client_count": 0, "type": 33, "deviceid": CLIENT, "cmdid": cmdid,
                                  "channelno": 0, "content": text}}) >= 1


def history_packages(sim_cloud):
    for media in sim_cloud.call("media"):
        if media["device"] == DEVICE_ID and pathlib.Path(media["dir"]).name == HISTORY:
            log = pathlib.Path(media["dir"]) / "frames.jsonl"
            if log.exists():
                return frame_log.packages(log)
    return []


def test_the_cloud_library_reads_the_card_through_the_core(board, sim_cloud, start_program):
    # A card recorder keeping a timeline (the offline upload and its tags);
    # a still scene, so that no motion of the camera's own adds events.
    camera(board, "SDCard=On\nFillTimeline=On\n")
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    simctl(board, "sd", "insert", "--fs", "vfat")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
    sim_cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)

    # What an earlier camera left on the card: two events of the sync list
    # and one it deleted, one event tagged while it was offline.
    now = int(time.time() * 1000)
    motion = (now - 600000, now - 590000, 1, MOTION, 1)
    sound = (now - 300000, now - 297000, 1, SOUND, 2)
    deleted = (now - 200000, now - 199000, 0, MOTION, 3)
    tagged = (now - 120000, now - 116000, 1, MOTION, 0)
    root = board.path("/mnt/sdcard") / DEVICE_ID
    root.mkdir(parents=True)
    (root / "eventsynclist").write_bytes(list_bytes([motion, sound, deleted]))
    (root / "eventlist").write_bytes(list_bytes([tagged]))

    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert wait_until(lambda: indexed_keys(root) >= 2), log_text(board)[-8000:]

        # (1) Storage information: the card the board holds.
        answer = json.loads(ask(sim_cloud, {"type": 200, "clientid": "v-card"})["message"])
        assert (answer["type"], answer["result"], answer["bwriting"], answer["totalsize"]) == \
            (7, 1, 1, CARD_BYTES), answer
        assert 0 < answer["freesize"] < CARD_BYTES, answer

        # (2) The timeline's events: the valid ones of the window, all or of
        # one server type.
        window = {"starttime": now - 3600000, "endtime": now + 3600000}
        for client, extra, listed in (("v-all", {}, [motion, sound]),
                                      ("v-sound", {"eventType": SERVER_TYPE[SOUND]}, [sound])):
            reply = ask(sim_cloud, {"type": 101, "clientid": client, **window, **extra})
            want = [(r[0], SERVER_TYPE[r[3]], r[1]) for r in listed]
            assert event_reply(base64.b64decode(reply["data"])) == (101, 0, 0, want), client

        # (3) An event's thumbnail: the camera answers the request, then
        # sends the viewer the event's packet, without a picture.
        client_message(sim_cloud, 41, 0x1007, value=1, eventId=[motion[0]])
        assert wait_until(lambda: ipcams(sim_cloud, 34, CLIENT) and ipcams(sim_cloud, 3, CLIENT)), \
            log_text(board)[-6000:]
        assert json.loads(ipcams(sim_cloud, 34, CLIENT)[0]["message"])["msgContent"]["response"] == 0
        packet = base64.b64decode(ipcams(sim_cloud, 3, CLIENT)[0]["data"])
        assert struct.unpack(">iiqI", packet) == (104, NO_THUMBNAIL, motion[0], 0)

        # (4) Offline for a moment: the camera's connection is dropped and it
        # logs in again; the card keeps the gap.
        assert sim_cloud.call("relay_close", device=DEVICE_ID, channel=MAIN) >= 1
        assert wait_log(board, "camera online is: 0", run=run_), log_text(board)[-6000:]
        assert wait_log(board, "camera online is: 1", count=2, run=run_), log_text(board)[-6000:]
        # The gap's end is written after the log line that tells of the
        # log-in.
        gaps = lambda: card.list_records(str(root / "offlineevent"), 24)
        assert wait_until(lambda: gaps() and gaps()[-1][0] < gaps()[-1][1]), gaps()

        # (5) Two days to look back; after a minute online the gap goes up on
        # its own connection: its frames, the record's end, then the tagged
        # event; the card's event list is emptied.
        assert sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN, message={
            "type": 7, "server_cmd": {"client_count": 0, "type": 7, "status": 1,
                                      "content": json.dumps({"dvrDays": 2})}}) >= 1
        sent = lambda: any(p["type"] == 0 and p["event"] == MOTION_CODES[1] for p in history_packages(sim_cloud))
        deadline = time.monotonic() + 300
        while not sent() and time.monotonic() < deadline:
            simctl(board, "clock", "advance", "5")
            wait_until(sent, limit=1)
        assert sent(), (history_packages(sim_cloud)[-5:], log_text(board)[-8000:])
        assert wait_until(lambda: not (root / "eventlist").exists())
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    packages = history_packages(sim_cloud)
    frames = [i for i, p in enumerate(packages) if p["type"] in (1, 2)]
    events = [(p["event"], p["ipcamtime"]) for p in packages if p["type"] == 0 and p["event"] != RECORD_END]
    end = next(i for i, p in enumerate(packages) if p["type"] == 0 and p["event"] == RECORD_END)
    assert frames and frames[-1] < end, packages[-5:]
    assert events == [(MOTION_CODES[0], tagged[0]), (MOTION_CODES[1], tagged[1])], events

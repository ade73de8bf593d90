"""Device commands through the real pelux: the simulated relay hands the
camera a client's messages (server command 33) on its main channel; the
camera core queues and handles them and its answers come back as ipcam
commands 34, which python's json reads."""
import json

import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import log_text, start_ready
from test_live_road import DEVICE_ID, SERIAL, camera, logged_in

pytestmark = pytest.mark.usefixtures("private_net")

CLIENT = "app-7"
# The main stream's channel as the relay names it: its session takes the
# client messages.
MAIN = "720p"


def command(code, **content):
    return json.dumps({"msgSession": 5150, "msgSequence": 3, "msgCategory": "camera",
                       "msgContent": {"request": code, **content}})


def send(sim_cloud, cmdid, text):
    return sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                          message={"type": 7, "server_cmd": {"client_count": 0, "type": 33,
                                                             "deviceid": CLIENT, "cmdid": cmdid,
                                                             "channelno": 0, "content": text}})


def answers(sim_cloud):
    """The ipcam commands 34 the relay read on the main stream's channel, in order."""
    found = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID, channel=MAIN):
        for entry in conn["log"]:
            ipcam = entry.get("fields", {}).get("ipcam_cmd") if entry.get("dir") == "in" else None
            if ipcam and ipcam.get("type") == 34:
                found.append(ipcam)
    return found


def test_device_commands_are_answered_through_the_relay(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_, timeout=60), \
            log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        # The relay's messages reach the core in order and one worker
        # handles them in order: once the last is answered, the cut text
        # (dropped at the entry) and the reboot (no answer) are done too.
        assert send(sim_cloud, 21, command(0x1009, subRequest=2)[:-2]) >= 1
        assert send(sim_cloud, 22, command(0x725)) >= 1
        assert send(sim_cloud, 23, command(0x1009, subRequest=1)) >= 1
        assert wait_until(lambda: len(answers(sim_cloud)) >= 1), log_text(board)[-6000:]
        sent = answers(sim_cloud)
        assert len(sent) == 1, sent
        assert sent[0].get("deviceid") == CLIENT and sent[0].get("cmdid") == 23, sent[0]
        answer = json.loads(sent[0]["message"])
        assert (answer["msgSession"], answer["msgSequence"], answer["msgCategory"]) == \
            (5150, 3, "camera")
        content = answer["msgContent"]
        assert (content["responseRequest"], content["responseSubRequest"]) == (0x1009, 1)
        assert isinstance(content["response"], int)
        assert content["responseParams"]["recordDays"] == []
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

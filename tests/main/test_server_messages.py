"""Device commands through the real pelux: the simulated relay hands the
camera a client's messages (server command 33) on its main channel; the
camera core queues and handles them and its answers come back as ipcam
commands 34, which python's json reads."""
import json
from xml.etree import ElementTree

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
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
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


def answer_to(sim_cloud, cmdid):
    """The content of the answer to command cmdid, once it came."""
    for ipcam in answers(sim_cloud):
        if ipcam.get("cmdid") == cmdid:
            return json.loads(ipcam["message"])["msgContent"]
    return None


def profile_item(board, name):
    """The item's text in the camera core's profile, read with ElementTree."""
    found = [p for p in board.root.rglob("config.xml") if p.is_file()]
    assert len(found) == 1, found
    item = ElementTree.parse(found[0]).getroot().find(f".//{name}")
    return None if item is None else item.text


def test_device_settings_change_the_camera_and_its_profile(board, sim_cloud, start_program):
    camera(board, "SupportWiFi=On\n")
    board.path("/sim/ctl/iwlist").write_text(
        "Cell 01 - Address: AA:BB:CC:11:22:33\n"
        "          ESSID:\"HomeNet\"\n"
        "          Quality=60/100  Signal level=-50 dBm\n"
        "          IE: IEEE 802.11i/WPA2 Version 1\n"
        "Cell 02 - Address: AA:BB:CC:44:55:66\n"
        "          ESSID:\"Cafe\"\n"
        "          Quality=30/100  Signal level=-80 dBm\n"
        "          Encryption key:off\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        green = board.path("/sys/class/gpio/gpio98/value")
        red = board.path("/sys/class/gpio/gpio99/value")
        # The online camera shows a light before the cloud switches it off.
        assert wait_until(lambda: "1\n" in (green.read_text(), red.read_text()))
        commands = {
            31: command(0x701, subRequest=19, requestParams={"value": 0}),
            32: command(0x701, subRequest=15, requestParams={"value": 30}),
            33: command(0x700, subRequest=16),
            34: command(0x801, subRequest=999, requestParams={"value": 1}),
        }
        for cmdid, text in commands.items():
            assert send(sim_cloud, cmdid, text) >= 1
        assert wait_until(lambda: answer_to(sim_cloud, 34) is not None), log_text(board)[-6000:]
        got = {cmdid: answer_to(sim_cloud, cmdid) for cmdid in commands}

        assert (got[31]["response"], got[31]["responseSubRequest"]) == (0, 19), got[31]
        assert (green.read_text(), red.read_text()) == ("0\n", "0\n")
        assert profile_item(board, "statusLight") == "Off"

        assert got[32]["response"] == 0, got[32]
        assert profile_item(board, "motionSensitivity") == "30"

        assert got[33]["response"] == 0, got[33]
        networks = {n["ssid"]: n for n in got[33]["responseParams"]}
        assert set(networks) == {"HomeNet", "Cafe"}, got[33]
        assert networks["HomeNet"]["bssid"].upper() == "AA:BB:CC:11:22:33"
        assert all(n["bConnected"] in (0, 1) for n in networks.values())

        assert (got[34]["response"] & 0xFFFFFFFF, got[34]["responseSubRequest"]) == (0xC0000106, 999), got[34]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

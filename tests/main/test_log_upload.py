"""The log features through the real pelux: a card holding a collect order
gets the core log and the outputs of ifconfig, free and top; the relay
hands the camera a log order (10086, sub-request 4) naming the simulated
cloud's log server, and the camera core packs the product's logs
(packlog.sh) with its own log into one archive, posts it as a multipart
form and removes the archive. A failed Wi-Fi switch of the device services
lands in the cloud session's work log 0."""
import io
import json
import os
import re
import subprocess
import tarfile
import time

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"


def order(sim_cloud, cmdid, content):
    text = json.dumps({"msgSession": 1, "msgSequence": cmdid, "msgCategory": "camera",
                       "msgContent": content})
    return sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                          message={"type": 7, "server_cmd": {"client_count": 0, "type": 33,
                                                             "deviceid": "app-1", "cmdid": cmdid,
                                                             "channelno": 0, "content": text}})


def collect_order(board):
    """An enciphered "log_collect.cfg" on the card, valid up to tomorrow."""
    settings = dict(line.split(" = ", 1) for line in
                    board.path("/opt/pelux/product.conf").read_text().splitlines()
                    if " = " in line and not line.startswith("#"))
    until = time.strftime("%Y%m%d", time.localtime(time.time() + 86400)).encode()
    cfg = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-a", "-A",
                          "-K", settings["config_cipher_key"].encode().hex(),
                          "-iv", settings["config_cipher_iv"].encode().hex()],
                         input=until, capture_output=True, check=True).stdout
    board.path("/mnt/sdcard/log_collect.cfg").write_bytes(cfg)


def test_card_collection_and_log_order(board, sim_cloud, start_program):
    camera(board, "SDCard=On\n")
    simctl(board, "sd", "insert", "--fs", "vfat")
    collect_order(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # The relay answers the core's pulls at login, as the cloud does; left
    # unanswered, each holds the core's queue (and the orders behind it) for
    # its whole time-out.
    sim_cloud.call("relay_web")
    run_ = start_ready(start_program, board)
    files = ("camerasdk.log", "ifconfig.cfg", "free.cfg", "top.cfg")
    try:
        # The card's status event copies the logs onto it.
        assert wait_until(lambda: all(board.path("/mnt/sdcard/" + f).exists() for f in files)), \
            log_text(board)[-6000:]
        assert "Mem:" in board.path("/mnt/sdcard/free.cfg").read_text()
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        _, port = sim_cloud.endpoint("api")
        url = f"https://{sim_cloud.host('api')}:{port}/v1/log/upload"
        assert order(sim_cloud, 41, {"request": 10086, "subRequest": 4,
                                     "requestParams": {"url": url, "type": 3}}) >= 1
        assert wait_until(lambda: sim_cloud.call("log_uploads")), log_text(board)[-6000:]
        uploads = sim_cloud.call("log_uploads")
        assert len(uploads) == 1, uploads
        assert uploads[0]["deviceId"] == DEVICE_ID and uploads[0]["productKey"], uploads
        with open(uploads[0]["path"], "rb") as f:
            names = [os.path.basename(m) for m in tarfile.open(fileobj=io.BytesIO(f.read())).getnames()]
        assert "camerasdk.log" in names and "pelux.tar.gz" in names, names
        # The line comes before the unlink: the archive is gone a moment after.
        assert wait_log(board, "remove file:/tmp/camera_log.tar.gz", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: not board.path("/tmp/camera_log.tar.gz").exists()), log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]


def test_failed_wifi_switch_lands_in_work_log_0(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    board.path("/sim/ctl").mkdir(parents=True, exist_ok=True)
    board.path("/sim/ctl/wifi_stream").write_text("1\n")
    run_ = start_ready(start_program, board)

    def work_log():
        for path in board.path("/etc").rglob("work*.log"):
            text = path.read_text(errors="replace")
            if "wifi connect error" in text:
                return text
        return ""

    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert order(sim_cloud, 42, {"request": 0x801, "subRequest": 17,
                                     "requestParams": {"bssid": "00:11:22:33:44:55", "ssid": "other",
                                                       "encryption": "WPA2", "key": "12345678"}}) >= 1
        assert wait_until(work_log), log_text(board)[-6000:]
        assert re.search(r"@dsts,11\|net,[^|\n]*\|wifi connect error:1\n", work_log()), work_log()
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

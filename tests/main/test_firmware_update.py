"""A firmware update through the real pelux on a provisioned board: the
camera reports its versions once, the relay orders an update (device
command 0x1001) naming a package in the simulated cloud's object storage,
the camera downloads it over HTTPS into the board's upgrader, which stages
its members, and reports each stage to the relay; started again, the camera
tells the server the update is done and turns itself back on."""
import hashlib
import json
import random
import re
import subprocess
from xml.etree import ElementTree

import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, make_package, pack_stream, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
BUCKET = "pelux-bucket"
KEY = "fw/pelux-4.1.7.bin"
MEMBERS = {"app.bin": random.Random(7).randbytes(200_000), "ver.txt": b"4.1.7\n"}


def web_requests(sim_cloud, action):
    """The data of the camera's web requests of one action over the relay, in order."""
    found = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID):
        for entry in conn["log"]:
            ipcam = entry.get("fields", {}).get("ipcam_cmd") if entry.get("dir") == "in" else None
            if ipcam and ipcam.get("type") == 100:
                try:
                    body = json.loads(ipcam.get("message", ""))
                except ValueError:
                    continue
                if body.get("action") == action:
                    found.append(body.get("data") or {})
    return found


def camera_messages(sim_cloud):
    """The camera's requests and answers (ipcam commands 33 and 34) the relay read, as JSON, in order."""
    found = []
    for conn in sim_cloud.call("relay_log", device=DEVICE_ID):
        for entry in conn["log"]:
            ipcam = entry.get("fields", {}).get("ipcam_cmd") if entry.get("dir") == "in" else None
            if ipcam and ipcam.get("type") in (33, 34):
                try:
                    found.append(json.loads(ipcam.get("message", "")))
                except ValueError:
                    pass
    return found


def find_key(value, key):
    """The first value of `key` anywhere inside a decoded JSON value."""
    if isinstance(value, dict):
        if key in value:
            return value[key]
        value = list(value.values())
    if isinstance(value, list):
        for item in value:
            found = find_key(item, key)
            if found is not None:
                return found
    return None


def statuses(sim_cloud):
    return [int(d.get("status", -1)) for d in web_requests(sim_cloud, "GDUS")]


def order(sim_cloud, cmdid, params):
    text = json.dumps({"msgSession": 1, "msgSequence": cmdid, "msgCategory": "camera",
                       "msgContent": {"request": 0x1001, "requestParams": params}})
    return sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                          message={"type": 7, "server_cmd": {"client_count": 0, "type": 33,
                                                             "deviceid": "app-1", "cmdid": cmdid,
                                                             "channelno": 0, "content": text}})


def curl(sim_cloud, board, *args):
    """curl against the object storage by its name, trusting the board's CA."""
    address, port = sim_cloud.endpoint("storage")
    host = f"{BUCKET}.{sim_cloud.host('storage')}"
    return subprocess.run(["curl", "-sS", "--fail", "--cacert", str(board.path("/opt/pelux/ca-bundle-add.crt")),
                           "--resolve", f"{host}:{port}:{address}", *args],
                          capture_output=True, check=True, timeout=60).stdout


def store_package(sim_cloud, board, tmp_path):
    """The board's enciphered package, stored by PUT; its URL (port 443, as
    the product asks for it) and its bytes as curl fetches them back."""
    plain = pack_stream(MEMBERS.items())
    pkg = make_package(plain, board.product_setting("product_secret"), board.product_setting("package_salt"),
                       tmp_path / "pkg.bin", tmp_path)
    _, port = sim_cloud.endpoint("storage")
    url = f"https://{BUCKET}.{sim_cloud.host('storage')}:{port}/{KEY}"
    curl(sim_cloud, board, "-T", str(pkg), url)
    fetched = curl(sim_cloud, board, url)
    assert fetched == pkg.read_bytes()
    return url, fetched


def staged_equal(board, tmp_path):
    for name, body in MEMBERS.items():
        staged = board.path(f"/etc/fwup/{name}")
        if not staged.exists():
            return False
        expected = tmp_path / f"expected-{name}"
        expected.write_bytes(body)
        if subprocess.run(["cmp", "-s", str(staged), str(expected)]).returncode != 0:
            return False
    return True


def profile_status(board):
    """The camera status in the core's profile."""
    found = [p for p in board.root.rglob("config.xml") if p.is_file()]
    assert len(found) == 1, found
    item = ElementTree.parse(found[0]).getroot().find(".//general/status")
    return None if item is None else item.text


def test_ordered_update_downloads_stages_and_recovers_after_restart(board, sim_cloud, start_program, tmp_path):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    url, package = store_package(sim_cloud, board, tmp_path)
    # The first download is cut after its header announced the whole
    # package: the camera fetches it again.
    sim_cloud.web_script("/" + KEY, short=len(package) // 3, method="GET")
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: web_requests(sim_cloud, "UDI")), log_text(board)[-6000:]
        # The order comes once the camera has its profile from the cloud
        # (this relay keeps no saved settings to give back).
        assert wait_log(board, "config_center_load_profile]Info: end__", run=run_), log_text(board)[-6000:]
        assert order(sim_cloud, 61, {"serviceType": 1, "newServiceVersion": "4.1.7", "url": url,
                                     "checkSum": hashlib.md5(package).hexdigest()}) >= 1
        assert wait_until(lambda: staged_equal(board, tmp_path)), log_text(board)[-8000:]
        assert wait_log(board, "upgrader executed, ready to reboot!", run=run_), log_text(board)[-8000:]
        assert any(line.startswith("prog fwup_cmd.sh preinst") for line in board.journal())
        log = log_text(board)
        # The cut transfer counts as a failed attempt; the second one takes
        # the whole package.
        attempts = re.findall(r"ret:(-?\d+)  cnt=(\d+)", log)
        assert attempts == [("-1", "1"), ("0", "2")], attempts
        assert f"http current:{len(package)},total:{len(package)} ret:0" in log
        # Started, downloaded, installing: reported to the relay in this order.
        assert re.findall(r"UpdateID\([^)]*\), status\((\d)\)", log) == ["1", "3", "5"], log[-8000:]
        assert statuses(sim_cloud) == [1, 3, 5], log[-8000:]
        # The progress answers to the order end with the whole package.
        progress = [m for m in camera_messages(sim_cloud) if find_key(m, "totalSize") is not None]
        assert progress, camera_messages(sim_cloud)
        last = progress[-1]
        assert int(find_key(last, "size")) == int(find_key(last, "totalSize")) == len(package), last
        assert profile_status(board) == "OffUpdate"
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert len(web_requests(sim_cloud, "UDI")) == 1
    before = len(statuses(sim_cloud))

    # Started again on the same board: the update is reported done and the
    # camera turns itself back on.
    run_ = start_ready(start_program, board)
    try:
        assert wait_until(lambda: 7 in statuses(sim_cloud)[before:], 60), statuses(sim_cloud)
        assert wait_until(lambda: profile_status(board) == "On"), profile_status(board)
        # The update-over message (0x1002, value 0) reaches the relay.
        def update_over():
            return [m for m in camera_messages(sim_cloud)
                    if find_key(m, "request") == 0x1002 and find_key(m, "value") == 0]
        assert wait_until(update_over, 60), log_text(board)[-8000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]


def test_order_without_package_asks_the_cloud_for_it(board, sim_cloud, start_program, tmp_path):
    """An order that names no package: the camera asks the cloud for the
    update (CMD) and installs what it offers."""
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    url, package = store_package(sim_cloud, board, tmp_path)
    sim_cloud.call("relay_web", action="CMD", times=1,
                   update={"url": url, "checksum": hashlib.md5(package).hexdigest(), "version": "4.1.7",
                           "urltype": 1})
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "config_center_load_profile]Info: end__", run=run_), log_text(board)[-6000:]
        assert order(sim_cloud, 62, {}) >= 1
        assert wait_until(lambda: staged_equal(board, tmp_path)), log_text(board)[-8000:]
        assert wait_until(lambda: statuses(sim_cloud) == [1, 3, 5]), statuses(sim_cloud)
        assert len(web_requests(sim_cloud, "CMD")) == 1
        assert profile_status(board) == "OffUpdate"
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]


def test_refused_orders_and_packages_are_reported_failed_and_leave_nothing_staged(board, sim_cloud, start_program,
                                                                                  tmp_path):
    """A plain-http order is refused before anything is asked for; a package
    whose bytes are not those of the order's digest is refused as its last
    byte arrives. Both reach the relay as failed downloads, never as an
    installation, and nothing stays in the staging folder."""
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    url, package = store_package(sim_cloud, board, tmp_path)
    staging = [board.path(f"/etc/fwup/{name}") for name in [*MEMBERS, "checksum"]]
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "config_center_load_profile]Info: end__", run=run_), log_text(board)[-6000:]
        plain = url.replace("https://", "http://", 1)
        assert order(sim_cloud, 63, {"serviceType": 1, "newServiceVersion": "4.1.7", "url": plain,
                                     "checkSum": hashlib.md5(package).hexdigest()}) >= 1
        assert wait_until(lambda: statuses(sim_cloud) == [1, 4], 60), (statuses(sim_cloud), log_text(board)[-8000:])
        assert "package url refused: not https" in log_text(board)
        # The order is over (its answer sent) before the next one comes.
        assert wait_until(lambda: "End___ ret = -1 " in log_text(board)), log_text(board)[-8000:]
        assert profile_status(board) == "On"

        assert order(sim_cloud, 64, {"serviceType": 1, "newServiceVersion": "4.1.7", "url": url,
                                     "checkSum": hashlib.md5(package + b"x").hexdigest()}) >= 1
        assert wait_until(lambda: statuses(sim_cloud) == [1, 4, 1, 4], 120), (statuses(sim_cloud),
                                                                             log_text(board)[-8000:])
        log = log_text(board)
        assert "md5check check fail" in log
        assert "refused package not installed" not in log  # never handed to the installation
        assert [p for p in staging if p.exists()] == []
        assert not any(line.startswith("prog fwup_cmd.sh preinst") for line in board.journal())
        assert wait_until(lambda: profile_status(board) == "On"), profile_status(board)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

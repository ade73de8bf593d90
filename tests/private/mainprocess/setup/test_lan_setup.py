"""The access-point exchange (coreprobe ap run) with the phone
(tests/support/ap_phone.py) in network namespaces the test makes: the
device side holds 192.168.88.1 on a veth to the phone and 192.168.89.1 on a
second veth to a third side; nothing leaves them."""
import base64
import json
import subprocess
import time

import pytest

from ap_side import PhoneSide
from conftest import BUILD, HANG_LIMIT, watch_log

PORT = 20188
CREDENTIALS = {"ssid": "HomeNet", "password": "wifi-S3cret-pw", "user": "alice.user",
               "token": "BIND-4455", "mode": 3, "locale": "0en_US", "qkey": "ab12", "of": "+08:00",
               "userkey": "ukey-abc-123"}


@pytest.fixture
def sides(private_net):
    phone = PhoneSide(device_link="apdev0", device_address="192.168.88.1", phone_link="apphone0",
                      phone_address="192.168.88.2", route=True)
    other = PhoneSide(device_link="apdev1", device_address="192.168.89.1", phone_link="apother0",
                      phone_address="192.168.89.2", route=True)
    yield phone, other
    phone.close()
    other.close()


class Exchange:
    """coreprobe ap run in the device's namespace."""

    def __init__(self, board, tmp_path, **args):
        args.setdefault("iface", "apdev0")
        self.proc = subprocess.Popen([str(BUILD / "tests" / "coreprobe"), "ap", "run", str(PORT),
                                      json.dumps(args)], env=board.env(), stdout=subprocess.PIPE,
                                     stderr=open(tmp_path / "ap.err", "w"), text=True)
        self.lines = []

    def line(self):
        # The core's threads print their own start and stop lines on the
        # same output: only the probe's JSON lines count.
        text = ""
        while not text.startswith("{"):
            text = self.proc.stdout.readline()
            assert text, "the probe ended early"
        self.lines.append(json.loads(text))
        return self.lines[-1]

    def bound(self):
        """Waits until the exchange listens (its first "waiting" 1)."""
        while self.line() != {"waiting": 1}:
            pass

    def finish(self, stop=False):
        if stop:
            self.proc.terminate()
        out, _ = self.proc.communicate(timeout=60)
        self.lines += [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        return self.lines[-1]


def test_exchange_with_the_phone(board, tmp_path, sides):
    phone, _ = sides
    wifi = [{"bssid": "aa:bb:cc:00:00:01", "ssid": "NetA", "security": 3, "signal": -40},
            {"bssid": "aa:bb:cc:00:00:02", "ssid": "NetB", "security": 9, "signal": -60},
            {"bssid": "aa:bb:cc:00:00:03", "ssid": "NetC", "security": 0, "signal": -70}]
    run = Exchange(board, tmp_path, wifi=wifi)
    run.bound()
    replies = phone.phone(address="192.168.88.1", steps=[
        {"request": 1}, {"request": 1}, {"raw": '{"no": "request"}'}, {"request": 10}, {"request": 5},
    ])
    first, second, ignored, info, wifilist = [r["reply"] for r in replies]
    assert first["reply"] == 2 and first["mode"] == 1
    assert (second["key"], second["iv"]) == (first["key"], first["iv"])
    assert ignored is None
    assert run.line() == {"waiting": 0}      # the first datagram ended the wait
    assert list(info) == ["reply", "mac", "sn", "model", "version", "tcpport", "regerrcode", "fwVersion",
                          "lanProtoVersion", "ssid", "lanPlay"]
    assert info["reply"] == 11 and info["tcpport"] == 20190 and info["lanProtoVersion"] == "4.0"
    assert info["lanPlay"] == {"port": 9001, "streamport": 9002, "httpport": 8080}
    assert info["sn"] == "SNAP1" and info["mac"] == "aabbccddee01"
    assert replies[3]["text"].startswith("{ \"reply\": 11, ")
    assert wifilist["reply"] == 6 and [(w["ssid"], w["mode"]) for w in wifilist["wifilist"]] == [
        ("NetA", 3), ("NetB", 0), ("NetC", 0)]
    assert "\n" in replies[4]["text"]          # the pretty form
    # Credentials whose cipher does not hold: reply 4, the exchange goes on.
    bad = phone.phone(address="192.168.88.1",
                      steps=[{"request": 1},
                             {"raw": json.dumps({"request": 3, "ssid": "bm9wZQ=="}), "wait": 3}])
    assert bad[1]["reply"] == {"reply": 4, "result": "0"}
    assert bad[1]["text"] == '{ "reply": 4, "result": "0" }'
    assert run.proc.poll() is None
    done = phone.phone(address="192.168.88.1", steps=[{"request": 1}, {"credentials": CREDENTIALS}])
    assert done[1]["reply"] == {"reply": 4, "result": "0"}
    out = run.finish()
    assert out["results"] == [0]
    assert {k: out[k] for k in ("ssid", "password", "user", "code", "mode", "locale", "short_pk", "offset",
                                "user_key")} == {
        "ssid": "HomeNet", "password": "wifi-S3cret-pw", "user": "alice.user", "code": "BIND-4455",
        "mode": 3, "locale": "0en_US", "short_pk": "ab12", "offset": "+08:00", "user_key": "ukey-abc-123"}
    # The access-point update went to the product before requests 1, 3 and 5.
    assert out["device_ops"].count(48) >= 5, out["device_ops"]
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    for secret in ("wifi-S3cret-pw", "BIND-4455", "ukey-abc-123", "alice.user", first["key"]):
        assert secret not in log, secret


def test_keys_differ_between_runs(board, tmp_path, sides):
    phone, _ = sides
    keys = []
    for _ in range(2):
        run = Exchange(board, tmp_path)
        run.bound()
        replies = phone.phone(address="192.168.88.1", steps=[{"request": 1}, {"request": 5, "wait": 1}])
        reply = replies[0]["reply"]
        assert replies[1]["reply"] is None        # the product lists no network
        keys.append((reply["key"], reply["iv"]))
        assert len(base64.b64decode(reply["key"])) == 16
        run.finish(stop=True)
    assert keys[0] != keys[1]


def test_only_the_named_interface_is_heard(board, tmp_path, sides):
    phone, other = sides
    run = Exchange(board, tmp_path)
    run.bound()
    # From the other side, to either device address: nothing comes back.
    for address in ("192.168.89.1", "192.168.88.1"):
        assert other.phone(address=address, steps=[{"request": 10, "wait": 1}])[0]["reply"] is None, address
    assert run.proc.poll() is None
    assert phone.phone(address="192.168.88.1", steps=[{"request": 10}])[0]["reply"]["reply"] == 11
    out = run.finish(stop=True)
    assert out["results"] == [-1]

    # No interface named: nothing bound, logged, -1; each call tries again.
    # The log is followed while the probe runs: a wrap of the full log would
    # take lines from the file.
    run = Exchange(board, tmp_path, iface="", runs=2)
    watch = watch_log(board, run)
    out = run.finish()
    assert out["results"] == [-1, -1]
    assert watch.count("no interface named for the access-point exchange") >= 2


def test_phone_credentials_register_the_camera_at_the_cloud(board, tmp_path, sim_cloud, sides):
    """The core in access-point mode against the real cloud library: the
    phone's credentials for a cloud account set the time-zone offset, join
    the network (the product answers 0) and the relay's camera add binds the
    camera to the account."""
    # (sim_cloud comes before sides: it starts only in a namespace whose
    # links are still its own.)
    import signal
    import struct
    phone, _ = sides
    account = sim_cloud.call("account", user_name="alice.user", binding_code="BIND-4455", short_pk="ab12")
    sim_cloud.call("relay_web")
    err = open(tmp_path / "corecloud.err", "w")
    core = subprocess.Popen([str(BUILD / "tests" / "corecloud"), "core", "AA:BB:CC:00:00:07", "SNAPREG1", "ap",
                             "apdev0"], env=board.env(), stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        def answer():
            while True:
                line = core.stdout.readline()
                assert line, "corecloud ended early"
                if line.startswith("{"):
                    return json.loads(line)

        assert answer() == {"init": 0, "device": 0, "start": 0}
        assert answer() == {"start_register": 0}
        # The exchange listens once the mode's thread is in it.
        deadline = time.monotonic() + HANG_LIMIT
        while phone.phone(address="192.168.88.1", steps=[{"request": 10, "wait": 0.5}])[0]["reply"] is None:
            assert time.monotonic() < deadline, "the access point never answered"
        done = phone.phone(address="192.168.88.1", steps=[{"request": 1}, {"credentials": dict(
            CREDENTIALS, user=account["user_name"], token=account["binding_code"])}])
        assert done[1]["reply"] == {"reply": 4, "result": "0"}
        assert sim_cloud.wait_for("device xxxxS_aabbcc000007 registered"), sim_cloud.output()
        listed = [d for d in sim_cloud.call("devices") if d["device_id"] == "xxxxS_aabbcc000007"]
        assert [d["user_name"] for d in listed] == ["alice.user"]
        config = board.path("/etc/conf/config.cfg")
        deadline = time.monotonic() + HANG_LIMIT
        while "alice.user" not in config.read_text(errors="replace"):
            assert time.monotonic() < deadline, "the account was not stored"
            time.sleep(0.05)
    finally:
        core.send_signal(signal.SIGINT)
        out, _ = core.communicate(timeout=120)
    ended = json.loads([line for line in out.splitlines() if line.startswith("{")][-1])
    assert (ended["stop"], ended["uninit"]) == (0, 0)
    # Operation 4 carries the offset text the phone sent.
    offset = struct.unpack("<i", CREDENTIALS["of"].encode()[:4])[0]
    assert [4, offset] in ended["device_ops"], ended["device_ops"]
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    for secret in (CREDENTIALS["password"], "BIND-4455", CREDENTIALS["userkey"]):
        assert secret not in log, secret

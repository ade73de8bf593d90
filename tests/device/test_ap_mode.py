"""Access-point provisioning (ap_mode_probe) against the phone
(tests/support/ap_phone.py, python3-cryptography) in a network namespace of
its own, joined to the camera's "wlan0" by a veth the test makes."""
import base64
import json
import re
import subprocess

import pytest

from ap_side import PhoneSide, udp_listening
from conftest import BUILD, wait_until

CREDENTIALS = {"ssid": "HomeNet", "password": "wifi-S3cret-pw", "user": "alice.user",
               "token": "BIND-4455", "locale": "0en_US", "qkey": "ab12", "of": "+08:00"}
WIFI = [{"bssid": "aa:bb:cc:00:00:01", "ssid": "NetA", "mode": 3, "signal": 60},
        {"bssid": "aa:bb:cc:00:00:02", "ssid": "NetB", "mode": 9, "signal": 40}]
KEY_TEXT = re.compile(r"^[0-9A-Za-z]{16}$")


@pytest.fixture
def phone(private_net):
    side = PhoneSide()
    yield side
    side.close()


class Probe:
    """ap_mode_probe on the board in the test's namespace."""

    def __init__(self, board, tmp_path, **args):
        args.setdefault("mac", "001122334455")
        args.setdefault("module_id", "ABC_DEF")
        args.setdefault("wifi", WIFI)
        self.proc = subprocess.Popen([str(BUILD / "tests" / "ap_mode_probe"), json.dumps(args)],
                                     env=board.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(tmp_path / "ap_mode_probe.err", "a"), text=True)

    def listening(self):
        assert wait_until(lambda: udp_listening() or self.proc.poll() is not None, 30)
        assert self.proc.poll() is None, "the probe ended early"

    def finish(self, stop=False):
        """The probe's lines; stop: ends it by closing its input first."""
        lines = []
        if not stop:
            while not lines or "stopped" not in lines[-1]:
                text = self.proc.stdout.readline()
                assert text, "the probe ended early"
                lines.append(json.loads(text))
        out, _ = self.proc.communicate(timeout=60)
        return lines + [json.loads(line) for line in out.splitlines()]


def key_text(reply, name):
    text = base64.b64decode(reply[name]).decode()
    assert KEY_TEXT.match(text), text
    return text


def test_full_exchange(board, tmp_path, phone):
    run = Probe(board, tmp_path, settings={"APWiredRegister": "On"})
    run.listening()
    steps = [
        {"request": 5},                                        # no key needed
        {"raw": json.dumps({"request": 3, "ssid": "QUJDRA=="}), "wait": 1},  # before any key: ignored
        {"raw": "{\"request\": 1"},                            # not JSON
        {"raw": json.dumps({"request": 1, "pad": "x" * 1100})},  # longer than a datagram may be
        {"raw": json.dumps({"request": "1"})},                 # no integer
        {"request": 1}, {"request": 1},
        {"credentials": dict(CREDENTIALS, hide=1, mode=3, regtype="1")},
    ]
    replies = phone.phone(steps)
    wifi, early, bad, long_, text1, first, second, four = replies
    assert wifi["form"] == "compact" and wifi["text"].endswith("\n")
    assert wifi["reply"] == {"reply": 6, "result": "0", "wifilist": [
        {"bssid": "aa:bb:cc:00:00:01", "ssid": "NetA", "mode": 3, "signal": 60},
        {"bssid": "aa:bb:cc:00:00:02", "ssid": "NetB", "mode": 0, "signal": 40}]}
    for ignored in (early, bad, long_, text1):
        assert ignored["reply"] is None, ignored
    assert first["form"] == "indented" and first["reply"]["reply"] == 2 and first["reply"]["mode"] == 1
    assert (first["reply"]["key"], first["reply"]["iv"]) == (second["reply"]["key"], second["reply"]["iv"])
    key_text(first["reply"], "key"), key_text(first["reply"], "iv")
    assert four["form"] == "indented" and four["reply"] == {"reply": 4, "result": "0"}
    out = run.finish()
    assert out[0] == {"code": 7, "result": "ab12\n1\nalice.user\nBIND-4455\nHomeNet\nwifi-S3cret-pw\n0en_US\n3\n"}
    assert out[-1] == {"stopped": 1}
    assert not udp_listening()
    log = board.path("/tmp/apmode.log").read_text(errors="replace")
    for secret in ("wifi-S3cret-pw", "BIND-4455", "alice.user", key_text(first["reply"], "key"),
                   '"request"', "pad"):
        assert secret not in log, secret
    assert "password 14 bytes, user 10 bytes, token 9 bytes" in log


def test_refused_names_are_answered_and_other_fields_that_do_not_hold_leave_their_line_empty(
        board, tmp_path, phone):
    run = Probe(board, tmp_path, settings={})
    run.listening()
    unusable = {"as_is": {"password": "not base64!", "user": "QUJD=", "token": 12345}}
    replies = phone.phone([
        {"request": 1},
        # No usable network name: refused, the exchange keeps listening.
        dict(unusable, credentials=dict(CREDENTIALS, ssid="a\nb")),
        dict(unusable, credentials=dict(CREDENTIALS, ssid="a\u0000b")),
        dict(unusable, credentials=dict(CREDENTIALS, ssid="n" * 33)),
        {"credentials": CREDENTIALS, "as_is": {"ssid": "not base64!"}},
        {"credentials": {k: v for k, v in CREDENTIALS.items() if k != "ssid"}},
        dict(unusable, credentials=CREDENTIALS),
    ])
    for refused in replies[1:-1]:
        assert refused["form"] == "indented" and refused["reply"] == {"reply": 4, "result": "1"}, refused
    assert replies[-1]["reply"] == {"reply": 4, "result": "0"}
    out = run.finish()
    # qkey, user, token, ssid, password, locale; no hide, so no mode line.
    assert out[0] == {"code": 7, "result": "ab12\n\n\nHomeNet\n\n0en_US\n"}
    log = board.path("/tmp/apmode.log").read_text(errors="replace")
    assert log.count("credentials refused: no usable network name") == 5


def test_each_exchange_has_its_own_key_and_stop_returns(board, tmp_path, phone):
    keys = []
    for _ in range(2):
        run = Probe(board, tmp_path, settings={"APUploadLog": "On"})
        run.listening()
        reply = phone.phone([{"request": 1}])[0]["reply"]
        keys.append((key_text(reply, "key"), key_text(reply, "iv")))
        out = run.finish(stop=True)
        # Stopped without credentials: code 7 with an empty result.
        assert out == [{"notice": "APModeUploadLog"}, {"code": 7, "result": ""}, {"stopped": 1}]
    assert keys[0] != keys[1]
    assert keys[0][0] != keys[0][1]


def test_only_the_access_point_interface_is_heard(board, tmp_path, phone, private_net):
    # A second link on which the camera has an address too.
    other = PhoneSide(device_link="eth9", device_address="192.168.89.1", phone_link="other0",
                      phone_address="192.168.89.2", route=True)
    try:
        run = Probe(board, tmp_path, settings={})
        run.listening()
        for address in ("192.168.89.1", "192.168.88.1"):
            assert other.phone([{"request": 5, "wait": 1}], address=address)[0]["reply"] is None, address
        assert phone.phone([{"request": 5}])[0]["reply"]["reply"] == 6
        run.finish(stop=True)
    finally:
        other.close()


def test_quillsdk_raises_the_access_point_only(board, tmp_path, phone):
    run = Probe(board, tmp_path, settings={"SDKVer": "QUILLSDK", "APUploadLog": "On"})
    assert wait_until(lambda: any("wifi_stream.sh AP" in line for line in board.journal()), 30)
    assert not udp_listening()
    out = run.finish(stop=True)
    assert out == [{"stopped": 0}]
    journal = [line for line in board.journal() if line.startswith("prog wifi_stream.sh")]
    assert journal == ["prog wifi_stream.sh STA", "prog wifi_stream.sh AP CC_ABC_4455_0_70"]

"""Smart-link setup end to end: the camera core with the real cloud library
(corecloud) in smart-link mode (0x04), capturing on its end of a veth; the
phone, in a namespace of its own on the other end, sends to multicast
destinations either the whole registration text of an account of the
simulated cloud (type 1), or the Wi-Fi password and SSID as route frames and
then answers the camera's LAN request with that text (type 2). The camera
joins the network, the cloud registers it and config.cfg holds the account
and its locale; neither the Wi-Fi password nor the binding code reaches the
log."""
import json
import os
import signal
import subprocess
import time

import pytest

import scramblers
import smartlink_air as air
from conftest import BUILD, HANG_LIMIT, SOURCE

PHONE_SCRIPT = SOURCE / "tests" / "private" / "mainprocess" / "slink" / "slink_phone.py"
PHONE_MAC = "02:a1:b2:c3:d4:e5"
WIFI_PASSWORD = "Wifi-Pa55-x9"
SSID = "HomeNet-5"
LOCALE = "fr_FR"


def scramble(text):
    for key in "KABCDEFGHIJLMNOPQRSTUVWXYZ":
        try:
            return scramblers.scramble(text, key)
        except ValueError:
            continue
    raise ValueError("no key scrambles the text")


class Phone:
    def __init__(self):
        subprocess.run(["ip", "link", "add", "sldev0", "type", "veth", "peer", "name", "slphone0"], check=True)
        subprocess.run(["ip", "addr", "add", "192.168.78.1/24", "brd", "+", "dev", "sldev0"], check=True)
        subprocess.run(["ip", "link", "set", "sldev0", "up"], check=True)
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        own = os.stat("/proc/self/ns/net").st_ino
        deadline = time.monotonic() + HANG_LIMIT
        while os.stat(f"/proc/{self.holder.pid}/ns/net").st_ino == own:
            assert time.monotonic() < deadline, "no namespace for the phone"
            time.sleep(0.01)
        subprocess.run(["ip", "link", "set", "slphone0", "netns", str(self.holder.pid)], check=True)
        for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "slphone0", "address", PHONE_MAC],
                    ["ip", "addr", "add", "192.168.78.2/24", "brd", "+", "dev", "slphone0"],
                    ["ip", "link", "set", "slphone0", "up"]):
            subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n", *cmd], check=True)

    def command(self, *args):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "/usr/bin/python3", str(PHONE_SCRIPT), *args]

    def close(self):
        self.holder.kill()
        self.holder.wait()


@pytest.fixture
def phone(sim_cloud):
    # (sim_cloud first: it starts only in a namespace whose links are still its own.)
    p = Phone()
    yield p
    p.close()


@pytest.mark.parametrize("kind", ["registration_text", "route_and_lan_request"])
def test_smartlink_road(board, tmp_path, sim_cloud, phone, kind):
    account = sim_cloud.call("account", user_name="bob.user", binding_code="BIND-7788", short_pk="cd34")
    sim_cloud.call("relay_web")
    lines = [account["short_pk"] if "short_pk" in account else "cd34", account["user_name"],
             scramble(account["binding_code"]), SSID, scramble(WIFI_PASSWORD), LOCALE, "3"]
    registration = scramble("\n".join(lines))
    responder = None
    if kind == "registration_text":
        air_addresses = air.block_addresses(registration.encode())
    else:
        responder = subprocess.Popen(phone.command("respond", "20185", "1", registration), stdout=subprocess.PIPE,
                                     text=True)
        assert responder.stdout.readline() == "ready\n"
        air_addresses = air.route_addresses(f"{WIFI_PASSWORD}\n{SSID}".encode())
    src = bytes.fromhex(PHONE_MAC.replace(":", ""))
    frames = [(d + src + b"\x08\x00" + b"\x45" + bytes(45)).hex() for d in air_addresses]
    err = open(tmp_path / "corecloud.err", "w")
    core = subprocess.Popen([str(BUILD / "tests" / "corecloud"), "core", "AA:BB:CC:00:00:08", "SNAPSL01",
                             "smartlink", "sldev0"], env=board.env(), stdout=subprocess.PIPE, stderr=err, text=True)
    try:
        def answer():
            while True:
                line = core.stdout.readline()
                assert line, "corecloud ended early"
                if line.startswith("{"):
                    return json.loads(line)

        assert answer() == {"init": 0, "device": 0, "start": 0}
        assert answer() == {"start_register": 0}
        # The phone repeats its frames until the camera is registered, as
        # phones do; the limit only stops a hang.
        deadline = time.monotonic() + HANG_LIMIT
        registered = False
        while not registered:
            assert time.monotonic() < deadline, sim_cloud.output()[-3000:]
            if responder is None or responder.poll() is None:
                subprocess.run(phone.command("inject", "slphone0", *frames), check=True, timeout=30)
            registered = sim_cloud.wait_for("device xxxxS_aabbcc000008 registered", timeout=0.5)
        listed = [d for d in sim_cloud.call("devices") if d["device_id"] == "xxxxS_aabbcc000008"]
        assert [d["user_name"] for d in listed] == ["bob.user"]
        config = board.path("/etc/conf/config.cfg")
        deadline = time.monotonic() + HANG_LIMIT
        while not all(v in config.read_text(errors="replace") for v in ("bob.user", LOCALE)):
            assert time.monotonic() < deadline, "the account or its locale was not stored"
            time.sleep(0.05)
        if responder is not None:
            assert json.loads(responder.communicate(timeout=30)[0]) == {"answered_after": 1}
    finally:
        core.send_signal(signal.SIGINT)
        out, _ = core.communicate(timeout=120)
    ended = json.loads([line for line in out.splitlines() if line.startswith("{")][-1])
    assert (ended["stop"], ended["uninit"]) == (0, 0)
    ops = [op for op, _ in ended["network_ops"]]
    modes = [value for op, value in ended["network_ops"] if op == 2]
    # Monitor mode for the capture, a channel locked, managed mode, then the join.
    assert modes[:3] == [1, 0, 1], ended["network_ops"]
    monitor = [i for i, (op, value) in enumerate(ended["network_ops"]) if (op, value) == (2, 0)][0]
    managed = [i for i, (op, value) in enumerate(ended["network_ops"]) if (op, value) == (2, 1) and i > monitor][0]
    assert 5 in ops[monitor:managed]
    assert 1 in ops[managed:]
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    for secret in (WIFI_PASSWORD, account["binding_code"], registration):
        assert secret not in log, secret
    # The text from the air needs no LAN request; the route data does.
    assert ("Broadcast-IP:" in log) == (kind == "route_and_lan_request")

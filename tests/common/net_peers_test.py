"""Network queries and ping on the device side of a test network
(sim/netns), against the kernel's own view (`ip -j`), busybox's ifconfig
in the pipelines the camera runs, the peer kernel's echo and a python echo
peer that checks every request."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE
from netns import DEVICE_MAC, GATEWAY, GATEWAY6, Net

PROBE = BUILD / "tests" / "net_probe"
RESPONDER = pathlib.Path(__file__).parent / "peers" / "icmp_responder.py"

pytestmark = pytest.mark.skipif(Net.available() is not None, reason=str(Net.available()))


@pytest.fixture
def net():
    with Net() as n:
        yield n


def probe(net, board, *args, timeout=60):
    r = net.run("device", [PROBE, *args], env=board.env(), timeout=timeout)
    return answer(r.stdout)


def answer(stdout):
    """The probe's answer: its last line, after the colour reset that ends
    a console log line."""
    return json.loads(stdout.splitlines()[-1].split("\x1b[0m")[-1])


def ip_json(net, *args):
    return json.loads(net.run("device", ["ip", "-j", *args]).stdout)


def busybox_pipeline(net, text):
    """The first line of the camera's own pipeline, without its last
    character (the line feed), as the queries took it."""
    out = net.run("device", ["sh", "-c", text]).stdout
    lines = [l for l in out.splitlines(True) if not l.startswith("ifconfig")]
    return lines[0][:-1] if lines else ""


def test_addresses_match_the_kernel(net, board):
    mac = probe(net, board, "mac", "eth0")
    assert mac == {"res": 1, "text": DEVICE_MAC.replace(":", "").lower()}
    assert probe(net, board, "names")["names"] == ["tun0", "eth0"]  # lo skipped

    addrs = {a["ifname"]: a["addr_info"] for a in ip_json(net, "addr")}
    v4 = [a["local"] for a in addrs["eth0"] if a["family"] == "inet"][0]
    v6 = [a["local"] for a in addrs["eth0"] if a["family"] == "inet6" and a["scope"] == "global"][0]
    assert probe(net, board, "ipv4", "eth0") == {"res": 0, "text": v4}
    assert probe(net, board, "ipv6", "eth0") == {"res": 0, "text": v6}
    assert probe(net, board, "ipv4", "tun0")["res"] == -1
    assert probe(net, board, "ipv6", "lo")["res"] == -1  # ::1 is not global

    mask = busybox_pipeline(net, "busybox ifconfig eth0 |grep Mask|awk -F':' '{print $4}'")
    hw = busybox_pipeline(net, "busybox ifconfig eth0 |grep HWaddr|awk -F' ' '{print $5}'")
    assert mask == "255.255.255.0" and hw == DEVICE_MAC.upper()
    assert probe(net, board, "netmask", "eth0") == {"res": 0, "text": mask}
    assert probe(net, board, "hwmac", "eth0") == {"res": 1, "text": hw}


def test_mac_without_a_name_waits_on_the_tun_then_takes_the_veth(net, board):
    out = net.run("device", [PROBE, "mac"], env=board.env()).stdout
    assert answer(out) == {"res": 1, "text": DEVICE_MAC.replace(":", "").lower()}
    assert "count: 10, res: 0" in out  # the tun: ten tries, no address
    assert "count: 1, res: 1" in out


def test_interface_names_with_shell_words_run_nothing(net, board):
    before = board.journal()
    marker = board.path("/tmp/ran")
    for name in (f"eth0;touch {marker}", f"$(touch {marker})", "eth0 |true"):
        assert probe(net, board, "netmask", name) == {"res": 0, "text": ""}
        assert probe(net, board, "hwmac", name) == {"res": 0, "text": ""}
    assert not marker.exists()
    assert board.journal() == before


def test_gateway_and_arp(net, board):
    assert probe(net, board, "gw") == {"res": 0, "text": ""}
    assert probe(net, board, "gwroute") == {"res": 0, "text": ""}
    net.add_default_route()
    default = [r for r in ip_json(net, "route") if r["dst"] == "default"][0]["gateway"]
    assert default == GATEWAY
    assert probe(net, board, "gw") == {"res": 1, "text": default}
    assert probe(net, board, "gwroute") == {"res": 0, "text": default}
    assert not any("ip route" in l for l in board.journal())  # a listing changes nothing

    for address, res, mac in (("192.0.2.1", 0, "02:00:00:00:00:01"),
                              ("192.0.2.12", 0, "02:00:00:00:00:0c"),
                              ("192.0.2.123", -1, "")):
        assert probe(net, board, "arp", address) == {"res": res, "text": mac}, address


def test_ping_peer_kernel_and_loopback(net, board):
    net.set_peer_echo(True)
    for host in (GATEWAY, GATEWAY6, "127.0.0.1", "::1"):
        r = probe(net, board, "ping", host, 3, 2000)
        assert (r["res"], r["sent"], r["received"], r["payload"]) == (1, 3, 3, 56), host
        assert [p["seq"] for p in r["replies"]] == [1, 2, 3], host
        assert all(p["received"] == 1 and p["size"] == 64 and p["from"] == host and p["ttl"] > 0
                   for p in r["replies"]), host
    r = probe(net, board, "ping", "nowhere.invalid", 1, 200)
    assert (r["res"], r["error"]) == (0, "unknow host nowhere.invalid")


class Responder:
    def __init__(self, net, mode, count, out):
        self.out = out
        self.proc = net.popen("peer", [sys.executable, RESPONDER, mode, "--count", count,
                                       "--out", out], stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def records(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=30)
        return json.loads(pathlib.Path(self.out).read_text())


@pytest.mark.parametrize("mode, received", [("answer", 3), ("foreign", 0), ("sender", 0)])
def test_ping_requests_and_which_replies_count(net, board, tmp_path, mode, received):
    peer = Responder(net, mode, 3, tmp_path / "requests.json")
    run = net.popen("device", [PROBE, "ping", GATEWAY, 3, 500], env=board.env(),
                    stdout=subprocess.PIPE, text=True)
    r = answer(run.communicate(timeout=60)[0])
    requests = peer.records()
    assert (r["res"], r["sent"], r["received"]) == (1, 3, received)
    assert [p["received"] for p in r["replies"]] == [1] * received + [0] * (3 - received) \
        if received else [p["received"] for p in r["replies"]] == [0, 0, 0]
    assert [q["sequence"] for q in requests] == [1, 2, 3]
    for q in requests:
        assert (q["type"], q["code"], q["length"], q["checksum_ok"], q["tail_zero"]) == \
            (8, 0, 64, True, True), q
        assert q["identifier"] == run.pid & 0xFFFF


def test_ping_host_and_gateway(net, board, tmp_path):
    peer = Responder(net, "third", 3, tmp_path / "third.json")
    assert probe(net, board, "pinghost", GATEWAY, 3) == {"res": 1}
    assert len(peer.records()) == 3
    assert probe(net, board, "pinghost", GATEWAY, 1) == {"res": 0}  # echo off, nobody answers

    peer = Responder(net, "answer", 5, tmp_path / "gw.json")
    assert probe(net, board, "pinggw") == {"res": 0}  # no default route
    assert peer.records() == []
    net.add_default_route()
    peer = Responder(net, "answer", 5, tmp_path / "gw2.json")
    assert probe(net, board, "pinggw") == {"res": 1}
    assert len(peer.records()) == 5

"""The smart-link exchanges on real links: the camera's side (smartlink_lan_probe)
in the test's network namespace on a bridge, two phones (slink_phone.py) in
namespaces of their own on veth links to it. The live capture reads the
phone's multicast frames as Ethernet (link type 1, the multicast channel
only); the LAN request takes the reply of the phone that sent the
credentials only; the WPS announcement carries the bridge's address."""
import json
import os
import subprocess
import time

import pytest

import smartlink_air as air
from conftest import HANG_LIMIT, SOURCE

PHONE_SCRIPT = SOURCE / "tests" / "private" / "mainprocess" / "slink" / "slink_phone.py"
REGISTRATION = b"k7Qz\nuser@example.org\nQ7TbX2\nHomeNet-5\nPa55w0rd!x\nen_US\n1"
PHONE_MAC = "02:a1:b2:c3:d4:e5"
OTHER_MAC = "02:00:00:00:00:bb"
BRIDGE = "slbr0"


class Phone:
    """A namespace held by a sleeping child, one veth end in it."""

    def __init__(self, link, peer_link, address, mac):
        self.link = link
        subprocess.run(["ip", "link", "add", peer_link, "type", "veth", "peer", "name", link], check=True)
        subprocess.run(["ip", "link", "set", peer_link, "master", BRIDGE], check=True)
        subprocess.run(["ip", "link", "set", peer_link, "up"], check=True)
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        own = os.stat("/proc/self/ns/net").st_ino
        deadline = time.monotonic() + HANG_LIMIT
        while os.stat(f"/proc/{self.holder.pid}/ns/net").st_ino == own:
            assert time.monotonic() < deadline, "no namespace for the phone"
            time.sleep(0.01)
        subprocess.run(["ip", "link", "set", link, "netns", str(self.holder.pid)], check=True)
        for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", link, "address", mac],
                    ["ip", "addr", "add", f"{address}/24", "brd", "+", "dev", link],
                    ["ip", "link", "set", link, "up"]):
            self.run(*cmd)

    def command(self, *args):
        return ["nsenter", "-t", str(self.holder.pid), "-n", "/usr/bin/python3", str(PHONE_SCRIPT), *args]

    def run(self, *cmd, **kw):
        return subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n", *cmd], check=True,
                              capture_output=True, text=True, **kw)

    def close(self):
        self.holder.kill()
        self.holder.wait()


@pytest.fixture
def lan(private_net):
    for cmd in (["ip", "link", "add", BRIDGE, "type", "bridge", "mcast_snooping", "0"],
                ["ip", "addr", "add", "192.168.77.1/24", "brd", "+", "dev", BRIDGE],
                ["ip", "link", "set", BRIDGE, "up"]):
        subprocess.run(cmd, check=True)
    phone = Phone("phone0", "slpa0", "192.168.77.2", PHONE_MAC)
    other = Phone("phone1", "slpb0", "192.168.77.3", OTHER_MAC)
    # Carrier and forwarding come a moment after "up"; the limit only stops a hang.
    deadline = time.monotonic() + HANG_LIMIT
    while "forwarding" not in subprocess.run(["bridge", "link", "show", "dev", "slpa0"], capture_output=True,
                                             text=True).stdout and time.monotonic() < deadline:
        time.sleep(0.05)
    yield phone, other
    phone.close()
    other.close()


def probe(build_dir, board, *args, **kw):
    return subprocess.Popen([str(build_dir / "tests" / "smartlink_lan_probe"), *args], env=board.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def results(stdout):
    return [line[2:].split() for line in stdout.splitlines() if line.startswith("= ")]


def test_live_multicast_frames_decode_to_the_text(build_dir, board, lan):
    phone, _ = lan
    src = bytes.fromhex(PHONE_MAC.replace(":", ""))
    frames = [(d + src + b"\x08\x00" + b"\x45" + bytes(45)).hex() for d in air.block_addresses(REGISTRATION)]
    camera = probe(build_dir, board, "capture", "slpa0")
    assert camera.stdout.readline().startswith("= looping")
    # The capture opens a moment after; the phone repeats, as phones do.
    deadline = time.monotonic() + HANG_LIMIT
    while camera.poll() is None and time.monotonic() < deadline:
        subprocess.run(phone.command("inject", "phone0", *frames), check=True, timeout=30)
        time.sleep(0.1)
    out, err = camera.communicate(timeout=30)
    got = results(out)
    assert ["info", REGISTRATION.hex()] in got, out[-2000:] + err[-2000:]
    assert ["sender", PHONE_MAC.replace(":", "")] in got
    assert ["ret", "1"] in got


def test_request_takes_the_reply_of_the_phone_that_sent_the_credentials(build_dir, board, lan):
    phone, other = lan
    # The other host answers the first request at once; the phone in the
    # third round of 15.
    theirs = subprocess.Popen(other.command("respond", "20185", "1", "intruder\naccount"),
                              stdout=subprocess.PIPE, text=True)
    ours = subprocess.Popen(phone.command("respond", "20185", "45", "the\nregistration"),
                            stdout=subprocess.PIPE, text=True)
    assert theirs.stdout.readline() == "ready\n" and ours.stdout.readline() == "ready\n"
    camera = probe(build_dir, board, "request", BRIDGE, PHONE_MAC.replace(":", ""))
    out, err = camera.communicate(timeout=120)
    got = results(out)
    assert ["ret", "0"] in got, out[-3000:] + err[-2000:]
    assert ["text", b"the\nregistration".hex()] in got
    assert json.loads(ours.communicate(timeout=30)[0]) == {"answered_after": 45}
    # The other host did answer, first, and was passed over.
    assert json.loads(theirs.communicate(timeout=30)[0]) == {"answered_after": 1}


def test_wps_announcement(build_dir, board, lan):
    phone, _ = lan
    listener = subprocess.Popen(phone.command("listen", "6101", "80"), stdout=subprocess.PIPE, text=True)
    assert listener.stdout.readline() == "ready\n"
    camera = probe(build_dir, board, "announce", BRIDGE)
    out, err = camera.communicate(timeout=120)
    assert ["ret", "-1"] in results(out), out[-2000:] + err[-2000:]
    datagrams = [bytes.fromhex(d) for d in json.loads(listener.communicate(timeout=60)[0])]
    mac = json.loads(subprocess.run(["ip", "-j", "link", "show", BRIDGE], capture_output=True,
                                    text=True, check=True).stdout)[0]["address"].replace(":", "")
    text = ('{"IP": 192.168.77.1,"MAC": %s}' % mac).encode()
    assert len(datagrams) == 80
    assert set(datagrams) == {bytes([0x05, len(text), 0x00]) + text}


def test_request_without_answer_gives_up_after_thirty_rounds(build_dir, board, lan):
    """No answer: 30 rounds of 15 requests, then -1; the waits run on the
    board clock, moved forward by the test."""
    from conftest import simctl
    phone, _ = lan
    listener = subprocess.Popen(phone.command("listen", "20185", "450"), stdout=subprocess.PIPE, text=True)
    assert listener.stdout.readline() == "ready\n"
    camera = probe(build_dir, board, "request", BRIDGE, PHONE_MAC.replace(":", ""))
    advance = 0
    deadline = time.monotonic() + HANG_LIMIT
    while camera.poll() is None:
        assert time.monotonic() < deadline, "the request never gave up"
        advance += 1
        simctl(board, "clock", "advance", str(advance))
        time.sleep(0.02)
    out, err = camera.communicate(timeout=30)
    assert ["ret", "-1"] in results(out), out[-2000:] + err[-2000:]
    requests = json.loads(listener.communicate(timeout=60)[0])
    assert len(requests) == 450 and set(requests) == {b"v1.0.0\nqrcode\n".hex()}


@pytest.mark.parametrize("reply_length, size, kept", [
    (1024, 16, 15),     # the longest reply into a small buffer: cut, terminated
    (16, 16, 15),       # one byte too long for the terminator
    (15, 16, 15),       # fits with its terminator
    (1400, 2048, 1024),  # past the longest reply the camera reads
])
def test_request_reply_is_cut_to_the_buffer(build_dir, board, lan, reply_length, size, kept):
    """The probe hands a heap block of exactly `size` bytes: a write past it
    aborts under ASan."""
    phone, _ = lan
    reply = "".join(chr(ord("a") + i % 26) for i in range(reply_length))
    ours = subprocess.Popen(phone.command("respond", "20185", "1", reply), stdout=subprocess.PIPE, text=True)
    assert ours.stdout.readline() == "ready\n"
    camera = probe(build_dir, board, "request", BRIDGE, "-", str(size))
    out, err = camera.communicate(timeout=120)
    assert camera.returncode == 0, out[-2000:] + err[-3000:]
    got = results(out)
    assert ["ret", "0"] in got, out[-3000:] + err[-2000:]
    assert ["text", reply[:kept].encode().hex()] in got
    assert json.loads(ours.communicate(timeout=30)[0]) == {"answered_after": 1}

"""The network-change monitor against the kernel, in a network namespace of
the test's own: the records it publishes for the present state and for
links, addresses and routes the test changes with `ip`, compared with what
`ip -j` reports; a datagram forged by another socket is not published."""

import json
import os
import queue
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import BUILD

pytestmark = pytest.mark.usefixtures("private_net")

LIMIT = 20  # seconds; only stops a hang


class Monitor:
    def __init__(self):
        self.proc = subprocess.Popen([str(BUILD / "tests" / "network_monitor_probe")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.records = []
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        assert self.next_line() == {"started": True}

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put(json.loads(line))
        self._lines.put(None)

    def next_line(self):
        return self._lines.get(timeout=LIMIT)

    def wait_for(self, match):
        """The first record (already seen or new) that match accepts."""
        for r in self.records:
            if match(r):
                return r
        end = time.monotonic() + LIMIT
        while time.monotonic() < end:
            try:
                r = self._lines.get(timeout=0.2)
            except queue.Empty:
                continue
            assert r is not None, "the probe ended"
            self.records.append(r)
            if match(r):
                return r
        raise AssertionError("no such record")

    def stop(self):
        self.proc.stdin.close()
        while True:
            line = self.next_line()
            if line is None or line.get("stopped"):
                break
            self.records.append(line)
        assert self.proc.wait(timeout=LIMIT) == 0


@pytest.fixture
def monitor():
    m = Monitor()
    yield m
    if m.proc.poll() is None:
        m.proc.kill()
        m.proc.wait()


def ip(*args):
    return subprocess.run(["ip", *args], check=True, capture_output=True, text=True).stdout


def ip_json(*args):
    return json.loads(ip("-j", *args) or "[]")


def monitor_port():
    """The port id of the socket bound to the monitor's groups (0x551)."""
    with open("/proc/net/netlink") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    ports = [int(r[2]) for r in rows if r[1] == "0" and r[3] == "00000551"]
    assert len(ports) == 1, rows
    return ports[0]


def test_present_state_then_live_changes(monitor):
    # The present state first: the loopback's link and every address.
    lo = monitor.wait_for(lambda r: r["type"] == 0 and r["text"][0] == "lo")
    assert lo["flags"][0] == 1 and lo["flags"][1] == 1
    for entry in ip_json("addr", "show", "lo"):
        for a in entry["addr_info"]:
            monitor.wait_for(lambda r, a=a: r["type"] == 2 and r["text"][0] == a["local"]
                             and r["text"][2] == "lo")

    ip("link", "add", "eth0", "type", "veth", "peer", "name", "peer0")
    link = monitor.wait_for(lambda r: r["type"] == 0 and r["text"][0] == "eth0")
    assert link["text"][1] == ip_json("link", "show", "eth0")[0]["address"]
    ip("link", "set", "peer0", "up")
    ip("link", "set", "eth0", "up")
    monitor.wait_for(lambda r: r["type"] == 0 and r["text"][0] == "eth0" and r["flags"][1] == 1)

    ip("addr", "add", "192.0.2.2/24", "broadcast", "192.0.2.255", "dev", "eth0")
    added = monitor.wait_for(lambda r: r["type"] == 2 and r["text"][0] == "192.0.2.2")
    assert added["text"][1:4] == ["192.0.2.255", "eth0", "eth0"]

    ip("route", "add", "10.7.0.0/16", "via", "192.0.2.1", "dev", "eth0", "metric", "300")
    route = monitor.wait_for(lambda r: r["type"] == 4 and r["text"][0] == "10.7.0.0/16")
    (expected,) = ip_json("route", "show", "10.7.0.0/16")
    assert route["text"][3] == expected["gateway"]
    assert route["text"][5] == expected["dev"]
    assert route["priority"] == expected["metric"] & 0xFF

    ip("route", "del", "10.7.0.0/16")
    monitor.wait_for(lambda r: r["type"] == 5 and r["text"][0] == "10.7.0.0/16")
    ip("addr", "del", "192.0.2.2/24", "dev", "eth0")
    removed = monitor.wait_for(lambda r: r["type"] == 3 and r["text"][0] == "192.0.2.2")
    assert removed["text"][2:4] == ["eth0", "eth0"]

    ip("link", "del", "eth0")
    monitor.wait_for(lambda r: r["type"] == 1 and r["text"][0] == "eth0")
    monitor.stop()


def forged_address_message(label):
    """RTM_NEWADDR for 198.51.100.7 on the loopback with the label."""
    lo = socket.if_nametoindex("lo")
    body = struct.pack("=BBBBI", socket.AF_INET, 24, 0, 0, lo)

    def attr(kind, data):
        raw = struct.pack("=HH", 4 + len(data), kind) + data
        return raw + b"\0" * ((4 - len(raw) % 4) % 4)

    body += attr(1, socket.inet_aton("198.51.100.7")) + attr(3, label.encode() + b"\0")
    return struct.pack("=IHHII", 16 + len(body), 20, 0, 1, os.getpid()) + body


def test_datagram_from_a_user_socket_is_not_published(monitor):
    monitor.wait_for(lambda r: r["type"] == 0 and r["text"][0] == "lo")
    forger = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    try:
        forger.bind((0, 0))
        forger.sendto(forged_address_message("forged"), (monitor_port(), 0))
    finally:
        forger.close()
    # A real change after the forged one: once it is published, the forged
    # datagram was read before it.
    ip("addr", "add", "198.51.100.8/32", "dev", "lo")
    monitor.wait_for(lambda r: r["type"] == 2 and r["text"][0] == "198.51.100.8")
    monitor.stop()
    assert not [r for r in monitor.records if r["text"][3] == "forged"]

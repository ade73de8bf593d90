"""Interfaces of every kind the P2P library's network enumeration tells
apart, laid out in the network namespace the caller is in (a private one:
nothing here may run in the host's). This kernel has no dummy links, so
every interface is one end of a veth pair:

- p2pa0 (peer p2pb0): up and running, 10.80.0.1/24 and a second IPv4
  address 10.80.0.5/24, the global IPv6 2001:db8:80::1/64 (no duplicate
  detection) and its link-local address;
- p2pdown0 (peer p2pdown1, left down): up but not running, 10.81.0.1/24;
- vmnet1 and vnic0 (a pair): up and running, 10.82.0.1/24 and 10.82.0.2/24;
- lo: up.
"""
import json
import subprocess
import time

ENUMERATION_SETUP = [
    ["ip", "link", "set", "lo", "up"],
    ["ip", "link", "add", "p2pa0", "type", "veth", "peer", "name", "p2pb0"],
    ["ip", "addr", "add", "10.80.0.1/24", "dev", "p2pa0"],
    ["ip", "addr", "add", "10.80.0.5/24", "dev", "p2pa0"],
    ["ip", "-6", "addr", "add", "2001:db8:80::1/64", "dev", "p2pa0", "nodad"],
    ["ip", "link", "set", "p2pa0", "up"],
    ["ip", "link", "set", "p2pb0", "up"],
    ["ip", "link", "add", "p2pdown0", "type", "veth", "peer", "name", "p2pdown1"],
    ["ip", "addr", "add", "10.81.0.1/24", "dev", "p2pdown0"],
    ["ip", "link", "set", "p2pdown0", "up"],
    ["ip", "link", "add", "vmnet1", "type", "veth", "peer", "name", "vnic0"],
    ["ip", "addr", "add", "10.82.0.1/24", "dev", "vmnet1"],
    ["ip", "addr", "add", "10.82.0.2/24", "dev", "vnic0"],
    ["ip", "link", "set", "vmnet1", "up"],
    ["ip", "link", "set", "vnic0", "up"],
]

RUNNING = ("p2pa0", "p2pb0", "vmnet1", "vnic0")


def ip_json(*args):
    out = subprocess.run(["ip", "-j", *args], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def make_enumeration_links(limit_s=20.0):
    """Lays the interfaces out and waits until the kernel reports the
    running ones as running (carrier comes a moment after "up"); the limit
    only stops a hang."""
    for cmd in ENUMERATION_SETUP:
        subprocess.run(cmd, check=True)
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        links = {l["ifname"]: l for l in ip_json("link")}
        if all(links.get(n, {}).get("operstate") == "UP" for n in RUNNING):
            return
        time.sleep(0.05)
    raise RuntimeError("veth links did not come up")


def running(link):
    """The kernel's IFF_RUNNING as `ip -j link` shows it: up with carrier."""
    flags = link.get("flags", [])
    return "UP" in flags and "NO-CARRIER" not in flags

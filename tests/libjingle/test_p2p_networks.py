"""The P2P library's network list in a network namespace of the test's own,
against `ip -j addr` and `ip -j link`: loopback, interfaces that are up but
not running, link-local IPv6 and the vmnet/vnic names are left out (the
last two logged first), a second IPv4 address is a network of its own, the
same interfaces give the same objects, netmasks follow the prefix."""
import ipaddress
import json
import os
import pathlib
import subprocess

import netns_interfaces

BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", "build/asan"))
PROBE = BUILD / "tests" / "p2p_probe"


def run_probe(*commands):
    text = "".join(json.dumps(c) + "\n" for c in commands)
    out = subprocess.run([str(PROBE)], input=text, capture_output=True, text=True,
                         timeout=60, check=True)
    return [json.loads(line) for line in out.stdout.splitlines()]


def expected_from_ip():
    """(name, address) of every network the library should make, and of
    every address it should log, from the kernel's own tools."""
    links = {l["ifname"]: l for l in netns_interfaces.ip_json("link")}
    made, logged = set(), set()
    for iface in netns_interfaces.ip_json("addr"):
        name = iface["ifname"]
        if name.startswith("lo") or not netns_interfaces.running(links[name]):
            continue
        for a in iface.get("addr_info", []):
            if a["family"] not in ("inet", "inet6"):
                continue
            address = ipaddress.ip_address(a["local"])
            if address.version == 6 and address.is_link_local:
                continue
            logged.add((name, str(address)))
            if not name.startswith(("vmnet", "vnic")):
                made.add((name, str(address)))
    return made, logged


def test_networks_follow_the_interfaces(private_net):
    netns_interfaces.make_enumeration_links()
    made, logged = expected_from_ip()
    assert made == {("p2pa0", "10.80.0.1"), ("p2pa0", "10.80.0.5"), ("p2pa0", "2001:db8:80::1")}
    lines = run_probe({"cmd": "networks"}, {"cmd": "networks"})
    results = [l for l in lines if "networks" in l]
    logs = [l["log"] for l in lines if "log" in l]
    assert len(results) == 2
    first, second = results
    assert {(n["name"], n["ip"]) for n in first["networks"]} == made
    assert len(first["networks"]) == len(made)
    # Unchanged interfaces: the same objects again.
    assert [n["object"] for n in second["networks"]] == [n["object"] for n in first["networks"]]
    keys = [n["key"] for n in first["networks"]]
    assert "p2pa0%10.80.0.1" in keys and "p2pa0%10.80.0.5" in keys
    # Every address that passes the filters is logged, vmnet1 and vnic0 too.
    prefix = "M=KRP2P;V=a80daddc;L=error;FC=createNetworks;MSG=net_name="
    seen = {tuple(l[len(prefix):].split(" ip=")) for l in logs}
    assert all(l.startswith(prefix) for l in logs), logs
    assert seen == logged
    assert ("vmnet1", "10.82.0.1") in seen and ("vnic0", "10.82.0.2") in seen
    assert not any(name.startswith(("lo", "p2pdown")) for name, _ in seen)
    assert not any(ip.startswith("fe80") for _, ip in seen)
    assert len(logs) == 2 * len(logged)


def test_interface_addresses_carry_flags_and_netmasks(private_net):
    netns_interfaces.make_enumeration_links()
    [result] = run_probe({"cmd": "interfaces"})
    got = {(e["name"], e["address"]): e for e in result["interfaces"]}
    want = set()
    for iface in netns_interfaces.ip_json("addr"):
        for a in iface.get("addr_info", []):
            if a["family"] in ("inet", "inet6"):
                want.add((iface["ifname"], a["local"]))
                entry = got.get((iface["ifname"], str(ipaddress.ip_address(a["local"]))))
                assert entry, (iface["ifname"], a["local"])
                net = ipaddress.ip_network(f"{a['local']}/{a['prefixlen']}", strict=False)
                assert entry["netmask"] == str(net.netmask)
    assert len(got) == len(want)
    assert got[("p2pa0", "10.80.0.1")]["netmask"] == "255.255.255.0"
    links = {l["ifname"]: l for l in netns_interfaces.ip_json("link")}
    for (name, _), entry in got.items():
        assert entry["running"] == netns_interfaces.running(links[name]), name
    assert not got[("p2pdown0", "10.81.0.1")]["running"]

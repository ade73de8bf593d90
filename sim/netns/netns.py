#!/usr/bin/python3
"""A device and its network peer, each in a network namespace of its own,
joined by a veth pair and linked to nothing else (never the host's).

Device side: lo; "tun0", a tun without hardware address, listed first;
"eth0" (02:ab:cd:00:00:02) with 192.0.2.2/24 and 2001:db8::2/64, neighbour
entries for the gateway 192.0.2.1 and for 192.0.2.12, no default route
(add_default_route adds one).
Peer side: "eth0" (02:00:00:00:00:01) with the gateway 192.0.2.1/24 and
2001:db8::1/64 and a second address 192.0.2.3; the kernel's echo answers
are off until set_peer_echo(True).

No duplicate address detection on either side, so the addresses work at
once. Root runs the namespaces as they are; anyone else becomes root of a
user namespace first (as the test fixture private_net does). Without
namespaces Net.available() says why not.

Command line: netns.py run device|peer [--route] -- PROGRAM ARGS...
runs one program on that side of a fresh pair and removes the pair after.
"""
import itertools
import os
import subprocess
import sys
import time

DEVICE_MAC = "02:ab:cd:00:00:02"
PEER_MAC = "02:00:00:00:00:01"
GATEWAY = "192.0.2.1"
GATEWAY6 = "2001:db8::1"
DEVICE_IP = "192.0.2.2"
DEVICE_IP6 = "2001:db8::2"
PEER_SECOND_IP = "192.0.2.3"
NEIGHBOURS = {"192.0.2.1": PEER_MAC, "192.0.2.12": "02:00:00:00:00:0c"}

_names = itertools.count(1)


def _own_netns():
    return os.readlink("/proc/self/ns/net")


class Net:
    """One device-peer pair; close() ends it (also used as a context)."""

    def __init__(self, peer_echo=False):
        self.name = f"pelux-net-{os.getpid()}-{next(_names)}"
        self._root = os.geteuid() == 0
        self._holders = {}
        try:
            self._start()
            self._lay_out()
            self.set_peer_echo(peer_echo)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def available():
        """None when namespaces can be made here, else the reason."""
        argv = ["unshare", "-n", "true"] if os.geteuid() == 0 else ["unshare", "-Urn", "true"]
        try:
            r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        except (OSError, subprocess.SubprocessError) as e:
            return f"no network namespaces: {e}"
        return None if r.returncode == 0 else f"no network namespaces: {r.stderr.strip()}"

    # --- the two namespaces -------------------------------------------------

    def _hold(self, side, argv, not_in):
        holder = subprocess.Popen(argv + ["sleep", "infinity"], stdin=subprocess.DEVNULL)
        self._holders[side] = holder
        link = f"/proc/{holder.pid}/ns/net"
        end = time.monotonic() + 180  # stops a hang only
        # Enter nothing until the holder sits in a namespace of its own: a
        # moment earlier it still shares its parent's.
        while time.monotonic() < end:
            try:
                if os.readlink(link) not in not_in:
                    return
            except OSError:
                pass
            if holder.poll() is not None:
                break
            time.sleep(0.01)
        raise RuntimeError(f"{self.name}: the {side} namespace did not come up")

    def _start(self):
        own = _own_netns()
        if self._root:
            self._hold("device", ["unshare", "-n", "--"], {own})
        else:
            self._hold("device", ["unshare", "-Urn", "--"], {own})
        device_ns = os.readlink(f"/proc/{self._holders['device'].pid}/ns/net")
        peer_start = ["unshare", "-n", "--"] if self._root else self.prefix("device") + ["unshare", "-n", "--"]
        self._hold("peer", peer_start, {own, device_ns})

    def prefix(self, side):
        """argv prefix that runs a program on one side."""
        pid = self._holders[side].pid
        if self._root:
            return ["nsenter", "-t", str(pid), "-n", "--"]
        return ["nsenter", "-t", str(pid), "-U", "-n", "--preserve-credentials", "--"]

    def run(self, side, argv, check=True, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        kw.setdefault("timeout", 60)
        return subprocess.run(self.prefix(side) + list(map(str, argv)), check=check, **kw)

    def popen(self, side, argv, **kw):
        return subprocess.Popen(self.prefix(side) + list(map(str, argv)), **kw)

    def _lay_out(self):
        peer_pid = self._holders["peer"].pid
        dev = lambda *a: self.run("device", a)
        peer = lambda *a: self.run("peer", a)
        dev("ip", "link", "set", "lo", "up")
        peer("ip", "link", "set", "lo", "up")
        dev("ip", "tuntap", "add", "dev", "tun0", "mode", "tun")
        dev("ip", "link", "set", "tun0", "up")
        dev("ip", "link", "add", "eth0", "address", DEVICE_MAC, "type", "veth",
            "peer", "name", "eth0", "address", PEER_MAC, "netns", str(peer_pid))
        for side in ("device", "peer"):
            self.run(side, ["sysctl", "-q", "-w", "net.ipv6.conf.eth0.accept_dad=0"])
        dev("ip", "addr", "add", f"{DEVICE_IP}/24", "dev", "eth0")
        dev("ip", "-6", "addr", "add", f"{DEVICE_IP6}/64", "dev", "eth0", "nodad")
        peer("ip", "addr", "add", f"{GATEWAY}/24", "dev", "eth0")
        peer("ip", "addr", "add", f"{PEER_SECOND_IP}/24", "dev", "eth0")
        peer("ip", "-6", "addr", "add", f"{GATEWAY6}/64", "dev", "eth0", "nodad")
        dev("ip", "link", "set", "eth0", "up")
        peer("ip", "link", "set", "eth0", "up")
        for address, mac in NEIGHBOURS.items():
            dev("ip", "neigh", "replace", address, "lladdr", mac, "dev", "eth0", "nud", "permanent")
        dev("ip", "-6", "neigh", "replace", GATEWAY6, "lladdr", PEER_MAC, "dev", "eth0", "nud", "permanent")
        peer("ip", "neigh", "replace", DEVICE_IP, "lladdr", DEVICE_MAC, "dev", "eth0", "nud", "permanent")
        peer("ip", "-6", "neigh", "replace", DEVICE_IP6, "lladdr", DEVICE_MAC, "dev", "eth0", "nud", "permanent")
        end = time.monotonic() + 180  # stops a hang only
        while time.monotonic() < end:
            state = self.run("device", ["cat", "/sys/class/net/eth0/operstate"], check=False).stdout.strip()
            if state == "up":
                return
            time.sleep(0.05)
        raise RuntimeError(f"{self.name}: eth0 did not come up")

    # --- changes tests make -------------------------------------------------

    def add_default_route(self):
        self.run("device", ["ip", "route", "add", "default", "via", GATEWAY, "dev", "eth0"])

    def set_peer_echo(self, on):
        value = "0" if on else "1"
        self.run("peer", ["sysctl", "-q", "-w", f"net.ipv4.icmp_echo_ignore_all={value}"])
        self.run("peer", ["sysctl", "-q", "-w", f"net.ipv6.icmp.echo_ignore_all={value}"])

    def close(self):
        for holder in self._holders.values():
            if holder.poll() is None:
                holder.kill()
            holder.wait()
        self._holders = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    if len(argv) < 3 or argv[0] != "run" or argv[1] not in ("device", "peer") or "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    options, program = argv[2:split], argv[split + 1:]
    reason = Net.available()
    if reason:
        print(f"netns: {reason}", file=sys.stderr)
        return 77
    with Net() as net:
        if "--route" in options:
            net.add_default_route()
        return subprocess.run(net.prefix(argv[1]) + program).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

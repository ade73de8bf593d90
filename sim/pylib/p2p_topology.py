"""The P2P test topology, built inside the caller's own (private) network
namespace, which becomes the "wan": a bridge wan0 on 203.0.113.0/24, a
server namespace holding STUN addresses A and B (stund) and the TURN address
C (coturn), and two sites, each a router namespace in front of a host
namespace: site 1 on 192.0.2.0/24, site 2 on 198.51.100.0/24. Namespaces are
held by child processes (`unshare --net`) and entered by their
/proc/PID/ns/net, so nothing is mounted or named on the machine, and none
has a route out of the caller's namespace.

Router modes (iptables on the router's forwarding path):
  none         routed, no NAT, no filter
  established  no NAT, inbound UDP only for established flows
  netmap       1:1 NETMAP of the host to the router's outside address
  netmap_a     the same, inbound only from A (any port) or established flows
  masquerade   MASQUERADE (port-preserving)
  random       MASQUERADE --random-fully
  udp_dropped  every forwarded UDP packet dropped
  between      MASQUERADE, UDP dropped between the two routers only
"""
import os
import pathlib
import signal
import subprocess
import time

WAN = "203.0.113.0/24"
WAN_SELF = "203.0.113.1"
A, B, C = "203.0.113.10", "203.0.113.11", "203.0.113.12"
SITES = {
    1: {"outside": "203.0.113.21", "router": "192.0.2.1", "host": "192.0.2.10", "net": "192.0.2.0/24"},
    2: {"outside": "203.0.113.22", "router": "198.51.100.1", "host": "198.51.100.10",
        "net": "198.51.100.0/24"},
}
MODES = ("none", "established", "netmap", "netmap_a", "masquerade", "random", "udp_dropped", "between")


class Namespace:
    """A network namespace held by a sleeping child process."""

    def __init__(self, name):
        self.name = name
        own = os.readlink("/proc/self/ns/net")
        self.proc = subprocess.Popen(["unshare", "--net", "sleep", "infinity"])
        path = "/proc/%d/ns/net" % self.proc.pid
        end = time.monotonic() + 180  # stops a hang only
        while time.monotonic() < end:
            try:
                if os.readlink(path) != own and os.readlink("/proc/%d/exe" % self.proc.pid).endswith("sleep"):
                    break
            except OSError:
                pass
            time.sleep(0.005)
        else:
            raise RuntimeError("namespace %s did not come up" % name)
        self.path = path
        self.run("ip", "link", "set", "lo", "up")

    def prefix(self):
        return ["nsenter", "--net=" + self.path]

    def run(self, *cmd, check=True):
        return subprocess.run(self.prefix() + list(cmd), check=check, capture_output=True, text=True)

    def popen(self, cmd, **kw):
        return subprocess.Popen(self.prefix() + list(cmd), **kw)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def _sh(*cmd):
    subprocess.run(list(cmd), check=True, capture_output=True, text=True)


def _link(ns_a, name_a, ns_b, name_b):
    """A veth pair: name_a in ns_a, name_b in ns_b (None: the caller's)."""
    _sh("ip", "link", "add", name_a + "t", "type", "veth", "peer", "name", name_b + "t")
    for ns, tmp, final in ((ns_a, name_a + "t", name_a), (ns_b, name_b + "t", name_b)):
        if ns is None:
            _sh("ip", "link", "set", tmp, "name", final)
            _sh("ip", "link", "set", final, "up")
        else:
            _sh("ip", "link", "set", tmp, "netns", str(ns.proc.pid))
            ns.run("ip", "link", "set", tmp, "name", final)
            ns.run("ip", "link", "set", final, "up")


def _ipt(ns, *rule):
    ns.run("iptables", *rule)


def router_rules(site, mode):
    """The iptables rules (argument lists) of one router for a mode."""
    s = SITES[site]
    other = SITES[3 - site]["outside"]
    nat, fwd = [], []
    if mode in ("netmap", "netmap_a"):
        nat += [["-t", "nat", "-A", "POSTROUTING", "-o", "wan0", "-s", s["host"], "-j", "NETMAP",
                 "--to", s["outside"] + "/32"],
                ["-t", "nat", "-A", "PREROUTING", "-i", "wan0", "-d", s["outside"], "-j", "NETMAP",
                 "--to", s["host"] + "/32"]]
    if mode in ("masquerade", "between"):
        nat += [["-t", "nat", "-A", "POSTROUTING", "-o", "wan0", "-j", "MASQUERADE"]]
    if mode == "random":
        nat += [["-t", "nat", "-A", "POSTROUTING", "-o", "wan0", "-j", "MASQUERADE", "--random-fully"]]
    if mode == "established":
        fwd += [["-A", "FORWARD", "-i", "wan0", "-p", "udp", "-m", "conntrack", "--ctstate",
                 "ESTABLISHED,RELATED", "-j", "ACCEPT"],
                ["-A", "FORWARD", "-i", "wan0", "-p", "udp", "-j", "DROP"]]
    if mode == "netmap_a":
        fwd += [["-A", "FORWARD", "-i", "wan0", "-s", A, "-j", "ACCEPT"],
                ["-A", "FORWARD", "-i", "wan0", "-m", "conntrack", "--ctstate",
                 "ESTABLISHED,RELATED", "-j", "ACCEPT"],
                ["-A", "FORWARD", "-i", "wan0", "-j", "DROP"]]
    if mode == "udp_dropped":
        fwd += [["-A", "FORWARD", "-p", "udp", "-j", "DROP"]]
    if mode == "between":
        fwd += [["-A", "FORWARD", "-o", "wan0", "-d", other, "-p", "udp", "-j", "DROP"],
                ["-A", "FORWARD", "-i", "wan0", "-s", other, "-p", "udp", "-j", "DROP"]]
    return nat + fwd


class Topology:
    """Build with a mode per site; `close` ends every process and namespace."""

    def __init__(self, modes=("masquerade", "masquerade"), workdir=None):
        self.workdir = pathlib.Path(workdir or "/tmp")
        self.namespaces = []
        self.servers = []
        try:
            self._build(modes)
        except Exception:
            self.close()
            raise

    def _ns(self, name):
        ns = Namespace(name)
        self.namespaces.append(ns)
        return ns

    def _build(self, modes):
        _sh("ip", "link", "set", "lo", "up")
        _sh("ip", "link", "add", "wan0", "type", "bridge")
        _sh("ip", "addr", "add", WAN_SELF + "/24", "dev", "wan0")
        _sh("ip", "link", "set", "wan0", "up")
        self.server = self._ns("server")
        _link(self.server, "eth0", None, "wsrv")
        _sh("ip", "link", "set", "wsrv", "master", "wan0")
        for address in (A, B, C):
            self.server.run("ip", "addr", "add", address + "/24", "dev", "eth0")
        self.routers, self.hosts = {}, {}
        for site, mode in zip((1, 2), modes):
            s = SITES[site]
            router, host = self._ns("router%d" % site), self._ns("host%d" % site)
            _link(router, "wan0", None, "wr%d" % site)
            _sh("ip", "link", "set", "wr%d" % site, "master", "wan0")
            router.run("ip", "addr", "add", s["outside"] + "/24", "dev", "wan0")
            _link(router, "lan0", host, "eth0")
            router.run("ip", "addr", "add", s["router"] + "/24", "dev", "lan0")
            host.run("ip", "addr", "add", s["host"] + "/24", "dev", "eth0")
            host.run("ip", "route", "add", "default", "via", s["router"])
            router.run("sysctl", "-qw", "net.ipv4.ip_forward=1")
            # Routed modes reach the other site and the server through the wan.
            router.run("ip", "route", "add", SITES[3 - site]["net"], "via", SITES[3 - site]["outside"])
            self.server.run("ip", "route", "add", s["net"], "via", s["outside"])
            for rule in router_rules(site, mode):
                _ipt(router, *rule)
            self.routers[site], self.hosts[site] = router, host
        _sh("ip", "route", "add", SITES[1]["net"], "via", SITES[1]["outside"])
        _sh("ip", "route", "add", SITES[2]["net"], "via", SITES[2]["outside"])
        self._wait_carrier()

    def _wait_carrier(self, limit_s=20.0):
        end = time.monotonic() + limit_s  # stops a hang only
        while time.monotonic() < end:
            ok = all(h.run("ping", "-c", "1", "-W", "1", SITES[site]["router"], check=False).returncode == 0
                     for site, h in self.hosts.items())
            if ok and self.server.run("ping", "-c", "1", "-W", "1", WAN_SELF, check=False).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("topology links did not come up")

    def start_stund(self, port=3478):
        """stund on A and B, on `port` and the one after it."""
        proc = self.server.popen(["stund", "-h", A, "-a", B, "-p", str(port), "-o", str(port + 1)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.servers.append(proc)
        self._wait_udp(self.server, A, port)
        return proc

    def start_coturn(self, *extra, port=3478):
        """coturn on C only, every file in the work folder, no RFC 5780 mode,
        no FINGERPRINT; extra arguments add credentials or relay settings."""
        work = self.workdir
        cmd = ["turnserver", "-n", "--listening-ip", C, "--relay-ip", C, "--listening-port", str(port),
               "--no-tls", "--no-dtls", "--no-cli", "--no-rfc5780", "--response-origin-only-with-rfc5780",
               "--log-file", "stdout", "--simple-log", "--pidfile", str(work / "turnserver.pid"),
               "--userdb", str(work / "turndb"), *extra]
        proc = self.server.popen(cmd, stdout=open(work / "turnserver.log", "w"), stderr=subprocess.STDOUT)
        self.servers.append(proc)
        self._wait_udp(self.server, C, port)
        return proc

    def unroute_private_nets(self):
        """The internet routes no private nets: each site reaches the other
        only through the other's outside address."""
        for site in (1, 2):
            self.routers[site].run("ip", "route", "del", SITES[3 - site]["net"])

    @staticmethod
    def _wait_udp(ns, address, port, limit_s=20.0):
        end = time.monotonic() + limit_s  # stops a hang only
        needle = "%s:%d" % (address, port)
        while time.monotonic() < end:
            if needle in ns.run("ss", "-Hlun", check=False).stdout:
                return
            time.sleep(0.05)
        raise RuntimeError("nothing listens on %s" % needle)

    def close(self):
        for proc in self.servers:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for ns in self.namespaces:
            ns.close()
        subprocess.run(["ip", "link", "del", "wan0"], capture_output=True)


class entered:
    """Runs the block in a namespace's network namespace (sockets made
    inside stay there), then returns to the caller's."""

    def __init__(self, ns):
        self.ns = ns

    def __enter__(self):
        import ctypes
        self._libc = ctypes.CDLL(None, use_errno=True)
        self._home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        target = os.open(self.ns.path, os.O_RDONLY)
        try:
            if self._libc.setns(target, 0x40000000) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(target)
        return self.ns

    def __exit__(self, *exc):
        self._libc.setns(self._home, 0x40000000)
        os.close(self._home)
        return False


def hold(argv):
    """Command line: p2p_topology.py MODE1 MODE2 TURN_USER TURN_PASSWORD WORKDIR
    builds the topology in the caller's namespace (private nets unrouted
    unless both modes are "none"), starts stund and coturn with that relay
    account, prints one JSON line {"host1": NS, "host2": NS} (paths of the
    hosts' network namespaces) and holds it all until its input ends."""
    import json
    import sys
    modes, user, password, work = (argv[0], argv[1]), argv[2], argv[3], argv[4]
    topo = Topology(modes, workdir=work)
    try:
        if modes != ("none", "none"):
            topo.unroute_private_nets()
        topo.start_stund()
        topo.start_coturn("--lt-cred-mech", "--realm=test", "--user=%s:%s" % (user, password))
        print(json.dumps({"host1": topo.hosts[1].path, "host2": topo.hosts[2].path}), flush=True)
        sys.stdin.read()
    finally:
        topo.close()


if __name__ == "__main__":
    import sys
    hold(sys.argv[1:])

"""sim/cloud/run --board ROOT [--mode auto|namespace|local] [--control-port N]

Starts the simulated cloud for the board at ROOT: makes the test CA, binds
the web interface, object storage and relay, attaches the board (CA bundle,
hosts, cloud ini files, cloud environment), writes
ROOT/sim/cloud/addresses.json, prints one ready line and then one line per
camera act, and exits 0 on SIGINT or SIGTERM. Everything it writes lies
below ROOT/sim/cloud, apart from the board files it attaches.
"""
import argparse
import json
import os
import pathlib
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

import relay_codec

from . import board, names
from .certs import TestCa
from .control import Control, ControlServer
from .accounts import Accounts
from .devices import Devices, read_product_settings
from .p2p_broker import P2PBroker
from .relay import RelayServer
from .logs import LogUploads
from .events import EventService, PresignedUrls
from .storage import ObjectStore, StorageServer
from .web import HttpsServer, WebFrame
from .webif import WebInterface

READY = "sim cloud ready"


class Cloud:
    """What the servers share: the board, the state folder, the devices,
    the codec, the clock and the output lines."""

    def __init__(self, root: pathlib.Path, mode: str):
        self.root = root
        self.mode = mode
        self.state = root / "sim" / "cloud"
        self.clock_offset_ms = 0
        self.addresses = {}
        self.control_port = None
        self._print_lock = threading.Lock()
        self._stop = threading.Event()
        self._report_file = None
        self.devices = Devices(read_product_settings(root / "opt" / "pelux" / "product.conf"))
        self.codec = None
        self.web = None
        self.relay = None
        self.storage = None
        self.events = None
        self.logs = None
        self.webif = None
        self.accounts = Accounts()
        self.p2p = None

    def now_ms(self) -> int:
        return int(time.time() * 1000) + self.clock_offset_ms

    def announce(self, text: str):
        """One line per camera act on standard output; never a secret."""
        with self._print_lock:
            print(text, flush=True)

    def report(self, text: str):
        """Faults of peers and of ourselves, for cloud.log."""
        with self._print_lock:
            if self._report_file:
                self._report_file.write(f"{time.strftime('%H:%M:%S')} {text}\n")

    def request_stop(self):
        self._stop.set()

    def status(self) -> dict:
        return {"mode": self.mode, "board": str(self.root), "state": str(self.state),
                "control": f"127.0.0.1:{self.control_port}", "names": self.addresses,
                "relay_listeners": self.relay.listeners if self.relay else {},
                "p2p_socket": str(self.p2p.path) if self.p2p else None}


def parse(argv):
    p = argparse.ArgumentParser(prog="sim/cloud/run", description=__doc__.splitlines()[0])
    p.add_argument("--board", required=True, help="the board root (PELUX_ROOT)")
    p.add_argument("--mode", choices=["auto", "namespace", "local"], default="auto",
                   help="namespace: the product's ports on addresses of our own (only inside a "
                        "network namespace other than pid 1's); local: free ports on 127.0.0.1; "
                        "auto: namespace when we can tell we are in one")
    p.add_argument("--control-port", type=int, default=0)
    return p.parse_args(argv)


def choose_mode(asked: str) -> str:
    if asked == "local":
        return "local"
    inside = names.other_namespace()
    if asked == "namespace":
        if not inside:
            raise SystemExit("sim/cloud: refusing the product's ports in the host's network namespace "
                             "(run it inside a namespace of its own, or with --mode local)")
        return "namespace"
    return "namespace" if inside else "local"


def add_relay_listeners(relay, ca, mode):
    """The listeners for the device's TLS checks, each on an address of its
    own (a free port on 127.0.0.1 outside a namespace)."""
    for index, (label, kind, root, labels, groups) in enumerate(names.RELAY_LISTENERS):
        if mode == "namespace":
            address, port = f"{names.NAMESPACE_NET}{names.RELAY_LISTENER_BASE + index}", names.PRODUCT_PORT
        else:
            address, port = "127.0.0.1", 0
        cert = key = None
        if kind == "tls":
            dns = [f"{name}.{names.DOMAIN}" for name in labels]
            cert, key = ca.server(f"relay-{label}", root, dns, [address] if "relay" in labels else [])
        relay.add_listener(label, kind, address, port, cert, key, groups)


def write_json(path: pathlib.Path, value):
    fd, temp = tempfile.mkstemp(prefix=".addresses-", dir=path.parent)
    with os.fdopen(fd, "w") as f:
        json.dump(value, f, indent=1)
        f.write("\n")
    os.replace(temp, path)


def main(argv) -> int:
    args = parse(argv)
    root = pathlib.Path(args.board).resolve()
    if not root.is_dir():
        print(f"sim/cloud: no board at {root}", file=sys.stderr)
        return 2
    mode = choose_mode(args.mode)
    cloud = Cloud(root, mode)

    # A fresh state folder; the root of an earlier run leaves the bundle.
    earlier_root = b""
    try:
        earlier_root = (cloud.state / "ca" / "trusted-root.crt").read_bytes()
    except OSError:
        pass
    shutil.rmtree(cloud.state, ignore_errors=True)
    cloud.state.mkdir(parents=True)
    cloud._report_file = open(cloud.state / "cloud.log", "a", buffering=1)
    cloud.codec = relay_codec.Codec(cloud.state / "gen")

    stop = cloud._stop
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    ca = TestCa(cloud.state / "ca")
    cloud.web = WebFrame(open(cloud.state / "web.log", "a", buffering=1))
    presigned = PresignedUrls()
    cloud.storage = ObjectStore(cloud.state / "objects", cloud.announce, presigned)
    cloud.storage.register(cloud.web)
    cloud.events = EventService(cloud, presigned)
    cloud.events.register(cloud.web)
    cloud.logs = LogUploads(cloud.state / "logs", cloud.announce)
    cloud.logs.register(cloud.web)
    cloud.webif = WebInterface(cloud)
    cloud.webif.register(cloud.web)

    servers = []
    started = 0
    host_entries = []
    try:
        for index, name in enumerate(names.NAMES):
            address = names.namespace_address(index) if mode == "namespace" else "127.0.0.1"
            port = names.PRODUCT_PORT if mode == "namespace" else 0
            dns = name.hosts() + ([f"*.{name.host}"] if name.wildcard else [])
            cert, key = ca.server(name.label, name.root, dns, [address])
            if name.role == "relay":
                cloud.relay = RelayServer(cloud, address, port, cert, key)
                # The camera's default port where each test has its own network.
                cloud.relay.wakeup_port = names.WAKEUP_PORT if mode == "namespace" else 0
                add_relay_listeners(cloud.relay, ca, mode)
                port = cloud.relay.start()
            elif name.label == "storage":
                server = StorageServer((address, port), name.host, cert, key, cloud.web, cloud.report,
                                       cloud.storage)
                servers.append(server)
                port = server.server_address[1]
                if mode == "namespace":
                    # The bucket's name also has the IPv6 loopback.
                    servers.append(StorageServer(("::1", port), name.host, cert, key, cloud.web, cloud.report,
                                                 cloud.storage, socket.AF_INET6))
                    host_entries.append(("::1", [f"{names.BUCKET}.{name.host}"]))
            else:
                server = HttpsServer((address, port), name.host, cert, key, cloud.web, cloud.report)
                servers.append(server)
                port = server.server_address[1]
            for server in servers[started:]:
                threading.Thread(target=server.serve_forever, args=(0.1,), name=name.label,
                                 daemon=True).start()
            started = len(servers)
            cloud.addresses[name.host] = {"address": address, "port": port, "role": name.role,
                                          "root": name.root, "hosts": name.hosts()}
            host_entries.append((address, name.hosts()))
        cloud.p2p = P2PBroker(cloud, read_product_settings(root / "opt" / "pelux" / "product.conf"))
        cloud.p2p.start()
        control = ControlServer(Control(cloud), args.control_port)
        cloud.control_port = control.start()
    except OSError as e:
        print(f"sim/cloud: cannot bind: {e}", file=sys.stderr)
        return 1

    attached = board.Board(root)
    attached.attach(ca.root_pem, earlier_root, host_entries)
    cloud.webif.set_bundle(attached.read(board.BUNDLE))
    write_json(cloud.state / "addresses.json", cloud.status())
    cloud.announce(f"{READY}: control 127.0.0.1:{cloud.control_port}, {mode} mode, "
                   f"{len(cloud.addresses)} names")

    while not stop.wait(0.5):
        pass

    control.shutdown()
    for server in servers:
        server.shutdown()
        server.server_close()
    cloud.relay.stop()
    cloud.p2p.stop()
    cloud.web.close()
    cloud.announce("sim cloud stopped")
    cloud._report_file.close()
    return 0

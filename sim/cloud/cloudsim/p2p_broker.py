"""The P2P signalling broker: a Unix socket (ROOT/sim/cloud/p2p.sock, a
file, so every network namespace of the machine reaches it) carrying JSON
lines between P2P clients and answering their ICE-server requests.

A client sends
  {"op": "register", "id": ID}                      -> {"op": "registered", "id": ID}
  {"op": "send", "kind": K, "from": F, "to": T, "text": S}
Kind 1 goes to the connection registered under T as
  {"op": "message", "kind": 1, "from": F, "to": T, "text": S};
kind 3 to "server" is an ICE-server request, answered to the sender as a
kind-3 message from "server" by the script (control `p2p_ice`), else with
STUN on A and coturn on C under the board's relay account. Anything else
is recorded and dropped; a line that is no such object gets
{"op": "error", "error": ...}.

Cameras reach the broker over their relay connection (relay message type
11, version 1, type = kind): a camera's message to a registered client goes
to it as above, a client's message to a camera's device id (nobody
registered under it) goes out on that camera's relay connection, and a
camera's kind 3 to "server" is answered there as type 3 from "server".

Like a real server it can be unkind: with `split` on, every line it writes
is cut at random bytes and the pieces written apart; scripted answers may
come late or never.
"""
import json
import os
import random
import socket
import threading
import time

from p2p_topology import A as STUN_ADDRESS, C as TURN_ADDRESS

P2P_SOCKET = "p2p.sock"
LINE_LIMIT = 256 * 1024
STUN_PORT = TURN_PORT = 3478
UDP = 17
DEFAULT_LIFETIME = 600


class _Client:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.ids = set()
        self.write_lock = threading.Lock()


class P2PBroker:
    def __init__(self, cloud, settings):
        self.cloud = cloud
        self.path = cloud.state / P2P_SOCKET
        self.turn_user = settings.get("turn_username", "")
        self.turn_password = settings.get("turn_password", "")
        self.lock = threading.Lock()
        self.clients = {}        # id -> _Client
        self.records = []        # every message taken or answered
        self.scripts = []        # ICE answers, first first
        self.split = False
        self.random = random.Random(1)
        self.listener = None
        self.count = 0
        self.stopping = threading.Event()

    # --- the socket --------------------------------------------------------

    def start(self):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # A deep board root outgrows sun_path: bound through the folder's descriptor.
        folder = os.open(self.path.parent, os.O_PATH | os.O_DIRECTORY)
        try:
            self.listener.bind(f"/proc/self/fd/{folder}/{P2P_SOCKET}")
        finally:
            os.close(folder)
        os.chmod(self.path, 0o666)
        self.listener.listen(16)
        threading.Thread(target=self._accept, name="p2p-broker", daemon=True).start()

    def stop(self):
        self.stopping.set()
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            clients = {id(c): c for c in self.clients.values()}
        for c in clients.values():
            try:
                c.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _accept(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            self.count += 1
            client = _Client(sock, self.count)
            threading.Thread(target=self._serve, args=(client,), name=f"p2p-{self.count}",
                             daemon=True).start()

    def _serve(self, client):
        pending = b""
        try:
            while True:
                data = client.sock.recv(65536)
                if not data:
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.strip():
                        self._take(client, line)
                if len(pending) > LINE_LIMIT:
                    self.cloud.report(f"p2p: client {client.number}: line over {LINE_LIMIT} bytes, closed")
                    break
        except OSError:
            pass
        finally:
            with self.lock:
                for i in client.ids:
                    if self.clients.get(i) is client:
                        del self.clients[i]
            client.sock.close()

    def _write(self, client, value):
        data = (json.dumps(value) + "\n").encode()
        with client.write_lock:
            try:
                if not self.split:
                    client.sock.sendall(data)
                    return
                while data:
                    cut = self.random.randint(1, max(1, min(len(data), 64)))
                    client.sock.sendall(data[:cut])
                    data = data[cut:]
                    time.sleep(0.002)
            except OSError:
                pass

    # --- the messages ------------------------------------------------------

    def _take(self, client, line):
        try:
            m = json.loads(line)
        except ValueError:
            m = None
        if not isinstance(m, dict) or m.get("op") not in ("register", "send"):
            self.cloud.report(f"p2p: client {client.number}: not a broker line ({len(line)} bytes)")
            self._write(client, {"op": "error", "error": "bad line"})
            return
        if m["op"] == "register":
            who = m.get("id")
            if not isinstance(who, str) or not who:
                self._write(client, {"op": "error", "error": "register needs an id"})
                return
            with self.lock:
                self.clients[who] = client
                client.ids.add(who)
            self._write(client, {"op": "registered", "id": who})
            return
        kind, source, target, text = m.get("kind"), m.get("from"), m.get("to"), m.get("text")
        if not isinstance(kind, int) or not all(isinstance(v, str) for v in (source, target, text)):
            self._write(client, {"op": "error", "error": "send needs kind, from, to and text"})
            return
        record = {"at_ms": self.cloud.now_ms(), "kind": kind, "from": source, "to": target, "text": text}
        if kind == 1:
            with self.lock:
                peer = self.clients.get(target)
            if peer is not None:
                record["delivered"] = True
                self._record(record)
                self._write(peer, {"op": "message", "kind": 1, "from": source, "to": target, "text": text})
                return
            record["delivered"] = self._to_camera(target, 1, source, text)
            self._record(record)
            if not record["delivered"]:
                self.cloud.report(f"p2p: kind 1 for {target!r}: nobody registered")
        elif kind == 3 and target == "server":
            self._record(record)
            self._answer_ice(lambda value: self._write(client, value), source)
        else:
            record["delivered"] = False
            self._record(record)

    def _record(self, record):
        with self.lock:
            record["seq"] = len(self.records)
            self.records.append(record)

    def _to_camera(self, device, kind, source, text):
        relay = getattr(self.cloud, "relay", None)
        if relay is None:
            return False
        try:
            return relay.send_p2p(device, kind, source, device, text) > 0
        except Exception:  # the relay stopping: not delivered
            return False

    def from_camera(self, device, kind, source, target, text):
        """A camera's P2P message from its relay connection (the relay's
        loop calls this: nothing here waits on that loop)."""
        record = {"at_ms": self.cloud.now_ms(), "kind": kind, "from": source, "to": target, "text": text,
                  "camera": device}
        if kind == 3 and target == "server":
            self._record(record)

            def answer(value):
                threading.Thread(target=self._to_camera_as, daemon=True,
                                 args=(device, value["kind"], value["from"], source, value["text"])).start()
            self._answer_ice(answer, source)
            return
        with self.lock:
            peer = self.clients.get(target)
        record["delivered"] = peer is not None
        self._record(record)
        if peer is not None:
            self._write(peer, {"op": "message", "kind": kind, "from": source, "to": target, "text": text})
        else:
            self.cloud.report(f"p2p: camera {device}: kind {kind} for {target!r}: nobody registered")

    def _to_camera_as(self, device, kind, source, target, text):
        relay = getattr(self.cloud, "relay", None)
        if relay is not None:
            try:
                relay.send_p2p(device, kind, source, target, text)
            except Exception:
                pass

    def _answer_ice(self, deliver, to):
        with self.lock:
            script = self.scripts[0] if self.scripts else {}
            if script:
                if script.get("times", 1) == 1:
                    self.scripts.pop(0)
                elif script.get("times", 1) > 1:
                    script["times"] -= 1
        if script.get("silent"):
            return
        reply = self._ice_reply(script)
        text = json.dumps(reply)

        def send():
            self._record({"at_ms": self.cloud.now_ms(), "kind": 3, "from": "server", "to": to,
                          "text": text, "delivered": True})
            deliver({"op": "message", "kind": 3, "from": "server", "to": to, "text": text})

        delay = float(script.get("delay", 0) or 0)
        if delay > 0:
            timer = threading.Timer(delay, send)
            timer.daemon = True
            timer.start()
        else:
            send()

    def _ice_reply(self, script):
        if "failflag" in script and str(script["failflag"]) != "0":
            return {"failflag": str(script["failflag"]), "failmsg": str(script.get("failmsg", ""))}
        uris = script.get("uris")
        if uris is None:
            lifetimes = list(script.get("lifetimes", [DEFAULT_LIFETIME, DEFAULT_LIFETIME]))
            uris = [{"type": 1, "address": STUN_ADDRESS, "port": STUN_PORT},
                    {"type": 2, "address": TURN_ADDRESS, "port": TURN_PORT}]
            for entry, lifetime in zip(uris, lifetimes + [DEFAULT_LIFETIME] * 2):
                entry["lifetime"] = lifetime
        filled = []
        for entry in uris:
            entry = dict(entry)
            entry.setdefault("proto", UDP)
            if entry.get("type") == 2:
                entry.setdefault("username", self.turn_user)
                entry.setdefault("password", self.turn_password)
            filled.append(entry)
        return {"failflag": str(script.get("failflag", "0")), "uris": filled}

    # --- control -----------------------------------------------------------

    def script_ice(self, clear=False, **script):
        """One scripted ICE answer (`times` answers, 0 = until cleared):
        `failflag` with `failmsg`, `silent`, `delay` (s), `uris` (type-2
        entries without an account get the board's), or `lifetimes` for
        the default STUN and TURN entries."""
        allowed = {"failflag", "failmsg", "silent", "delay", "uris", "lifetimes", "times"}
        unknown = set(script) - allowed
        if unknown:
            raise ValueError(f"p2p_ice: unknown fields {sorted(unknown)}")
        with self.lock:
            if clear:
                self.scripts.clear()
            if script:
                self.scripts.append(dict(script))
            return len(self.scripts)

    def set_split(self, on, seed=None):
        self.split = bool(on)
        if seed is not None:
            self.random.seed(seed)
        return self.split

    def messages(self, since=0):
        with self.lock:
            return {"registered": sorted(self.clients), "messages": self.records[since:]}

"""Object storage: PUT stores an object as a file, GET and HEAD read it back.

Buckets are named by host ("<bucket>.storage.<domain>", as the uploaders
address them) or, on the bare storage host, by the first path segment.
Objects live below <state>/objects/<bucket>/<key>; keys that would leave
that folder are refused. Each provider's signature check comes with the
uploads that sign for it: a PUT presigned by the event service ("X-Amz-*"
in its query) is checked with that service's signer and refused (403) when
the signature does not cover it.

PUTs signed with an Authorization header are the cameras' direct uploads:
`direct_storage` names the credentials and provider the cloud handed out
(and builds the message that hands them out), and each such PUT is checked
with `storage_auth` before it is kept. Scripted faults for those PUTs:
refusals (403), connection resets in the middle of the body, and slow
reading of the body. The storage's own server (`StorageServer`) listens on
the name's IPv4 address and, for the bucket's name, on ::1; each object
records the family it came over, and `listening` closes the listeners of
one family (connections to it are refused) and opens them again.

`busy` tells a test driving the camera on a manual clock whether the
camera waits for the storage: a connection waiting to be accepted, one
accepted whose request has not come yet, or a request read whole that has
not been answered yet. While it is, moving the camera's clock would expire
a transfer the storage is still serving. A body coming in is no such wait:
the uploader may pace it by that clock.
"""
import hashlib
import json
import os
import secrets
import socket
import struct
import time
import pathlib
import re
import tempfile
import threading
import urllib.parse

from . import names, storage_auth
from .web import HttpsServer, WebReply, _Handler

BUCKET_NAME = re.compile(r"^[a-z0-9][a-z0-9.-]{0,62}$")
MAX_KEY = 1024

# storageProviderType -> provider tag, as the camera maps them.
PROVIDERS = {"ModeS3OSS": "OSS", "ModeS3OBS": "OBS", "ModeS3AWS": "s3", "ModeS3COS": "COS",
             "ModeS3BOS": "BOS"}
DEFAULT_PATH = ["{@Day}", "/", "{@DeviceId}", "/", "{@DateTime}", "/", "{@FileName}"]
FAULTS = ("refuse", "reset", "slow")


def direct_storage_message(provider, bucket, endpoint, creds, path=None, key_length=0, encode_type=None,
                           protocol="Https", sign_type=None, check_time=0, dvr_days=7, uid="", did="",
                           channel_id="", direct=True, valid=True, session_key="SESSION_0"):
    """The message command (2) that hands a camera its direct-storage
    parameters: the session (type 1), the credentials (type 2), single
    values (type 3) and, with `direct`, the switch to direct uploads
    (type 11)."""
    if provider not in PROVIDERS:
        raise ValueError(f"unknown provider {provider!r}")
    app0 = {"valid": bool(valid), "path": list(path or DEFAULT_PATH)}
    if key_length:
        app0["encodeType"] = {"type": encode_type or "XOR128", "keyLength": int(key_length)}
    else:
        app0["encodeType"] = {"type": encode_type or "NIL", "keyLength": 0}
    session = {"interfaceVersion": 1, "bucketName": bucket, "storageProviderType": provider,
               "protocal": protocol, "uploadUrl": "https://" + endpoint,
               "mapUseApp": {"0": app0, "1": {"valid": False}}}
    if sign_type:
        session["signType"] = sign_type
    auth = {"validData": True, "ak": creds.ak, "sk": creds.sk, "token": creds.token,
            "checkTime": int(check_time), "region": creds.region}
    single = [("dvrDays", str(int(dvr_days))), ("uid", uid), ("did", did), ("channelId", channel_id)]
    # The session entry makes the camera's uploader: the others follow it.
    infos = [
        {"type": 1, "properties": [{"key": session_key, "value": json.dumps(session)}]},
        {"type": 2, "properties": [{"key": "auth", "value": json.dumps(auth)}]},
        {"type": 3, "properties": [{"key": k, "value": v} for k, v in single]},
    ]
    if direct:
        infos.append({"type": 11})
    return {"msg_cmd": {"cmd": 2, "infos": infos}}


class ObjectStore:
    def __init__(self, directory: pathlib.Path, announce, presigned=None):
        self.dir = directory
        self.announce = announce
        self.presigned = presigned          # checks "X-Amz-*" presigned PUTs
        self._lock = threading.Lock()
        self._objects = []
        self._direct = {}                   # bucket -> (provider tag, storage_auth.Credentials)
        self._faults = []                   # [kind, times left, value] for signed PUTs
        self.refused = []                   # signed PUTs refused: bucket, key, scheme, reason
        self.slow_reads = []                # bodies read slowly: bytes, parts, rate (bytes per second)
        self._servers = []                  # the StorageServers, for their accept queues
        self._unanswered = 0                # connections accepted and requests read, not answered yet

    # --- exchanges under way -----------------------------------------------------

    def attach(self, server):
        with self._lock:
            self._servers.append(server)

    def hold(self):
        with self._lock:
            self._unanswered += 1

    def release(self):
        with self._lock:
            self._unanswered -= 1

    def listening(self, family_name, on):
        """Opens or closes the storage's listeners of one address family
        ("ipv4" or "ipv6"): while closed, connections to them are refused.
        How many listeners that were."""
        with self._lock:
            servers = [s for s in self._servers if s.family_name == family_name]
        for server in servers:
            if on:
                server.listen_again()
            else:
                server.refuse()
        return len(servers)

    def busy(self) -> int:
        """Connections waiting in an accept queue, plus those accepted or
        with a request read that have no answer yet."""
        with self._lock:
            servers = list(self._servers)
            count = self._unanswered
        return count + sum(accept_queue(s.socket) for s in servers)

    # --- direct uploads --------------------------------------------------------

    def issue(self, bucket, provider, ak=None, sk=None, token=None, region="us-east-1"):
        """Credentials for signed PUTs into `bucket` (fresh ones unless given)."""
        creds = storage_auth.Credentials(ak or "AK" + secrets.token_hex(8).upper(),
                                         sk or secrets.token_urlsafe(30),
                                         token if token is not None else secrets.token_urlsafe(48), region)
        with self._lock:
            self._direct[bucket] = (PROVIDERS[provider], creds)
        return creds

    def script(self, kind, times=1, value=None):
        """The next `times` signed PUTs (0: all until cleared) are refused
        with 403, reset after part of the body, or read slowly at `value`
        bytes per second."""
        if kind not in FAULTS:
            raise ValueError(f"fault is one of {FAULTS}")
        if kind == "slow" and not (isinstance(value, (int, float)) and value > 0):
            raise ValueError("slow needs a rate in bytes per second")
        with self._lock:
            self._faults.append([kind, int(times), value])
        return len(self._faults)

    def clear_scripts(self):
        with self._lock:
            self._faults.clear()

    def _take_fault(self, kinds):
        with self._lock:
            for fault in self._faults:
                if fault[0] in kinds:
                    if fault[1] > 0:
                        fault[1] -= 1
                        if fault[1] == 0:
                            self._faults.remove(fault)
                    return fault[0], fault[2]
        return None, None

    def read_fault(self):
        """What the body read of a signed PUT meets: ("reset"|"slow", value)."""
        return self._take_fault(("reset", "slow"))

    def descramble(self, bucket, key, scramble_key):
        """Writes the object's bytes unscrambled with the upload's key next
        to it ("<object>.plain"); that path."""
        where, why = self.locate_key(bucket, key)
        if not where:
            raise ValueError(why)
        path = self.dir / bucket / key
        plain = path.with_name(path.name + ".plain")
        plain.write_bytes(storage_auth.descramble(path.read_bytes(), scramble_key))
        return str(plain)

    def locate_key(self, bucket, key):
        if not BUCKET_NAME.match(bucket or ""):
            return None, "bad bucket name"
        parts = (key or "").split("/")
        if (not key or len(key) > MAX_KEY or "\0" in key or key.startswith("/")
                or any(p in (".", "..") for p in parts)):
            return None, "bad object key"
        return (bucket, key), None

    def _check_signed(self, request, bucket, key):
        """None when the signed PUT may be kept, else the refusal."""
        fault, _ = self._take_fault(("refuse",))
        with self._lock:
            tag, creds = self._direct.get(bucket, (None, None))
        if fault == "refuse":
            why, name = "scripted refusal", storage_auth.scheme(request.headers)
        elif creds is None:
            why, name = "no credentials issued for the bucket", storage_auth.scheme(request.headers)
        else:
            name, why = storage_auth.check(request.method, request.host, request.path, request.headers, tag, creds)
        if why:
            with self._lock:
                self.refused.append({"bucket": bucket, "key": key, "scheme": name, "reason": why,
                                     "family": family(request)})
            self.announce(f"upload {bucket}/{key} refused: {why}")
            return name, WebReply(403, {"code": 403, "msg": why})
        return name, None

    def register(self, frame):
        frame.add_host_route(names.storage_host, self.handle)

    def locate(self, request):
        """(bucket, key) of a request, or a reason why it names no object."""
        storage = names.by_label("storage").host
        path = urllib.parse.unquote(request.path)
        if request.host == storage:
            bucket, _, key = path.lstrip("/").partition("/")
        else:
            bucket, key = request.host[:-len(storage) - 1], path.lstrip("/")
        return self.locate_key(bucket, key)

    def handle(self, request):
        where, why = self.locate(request)
        if not where:
            return WebReply(400, {"code": 400, "msg": why})
        bucket, key = where
        path = self.dir / bucket / key
        if request.method == "PUT":
            signed = None
            if request.header("Authorization") is not None:
                signed, refusal = self._check_signed(request, bucket, key)
                if refusal:
                    return refusal
            presigned = "X-Amz-Signature" in urllib.parse.parse_qs(request.query)
            if presigned:
                why = (self.presigned.check("PUT", request.header("Host", request.host), request.path,
                                            request.query) if self.presigned else "no signer")
                if why:
                    self.announce(f"upload {bucket}/{key} refused: {why}")
                    return WebReply(403, {"code": 403, "msg": why})
            try:
                self._store(path, request.body)
            except OSError as e:
                return WebReply(409, {"code": 409, "msg": e.strerror or "cannot store"})
            with self._lock:
                self._objects.append({"bucket": bucket, "key": key, "size": len(request.body),
                                      "host": request.host, "presigned": presigned,
                                      "signed": signed, "family": family(request),
                                      "sha256": hashlib.sha256(request.body).hexdigest(),
                                      "content_type": request.header("Content-Type", "")})
            self.announce(f"upload {bucket}/{key} {len(request.body)} bytes")
            return WebReply(200, b"", [("ETag", '"%s"' % hashlib.md5(request.body).hexdigest())])
        if request.method in ("GET", "HEAD"):
            if not path.is_file():
                return WebReply(404, {"code": 404})
            data = path.read_bytes()
            return WebReply(200, data, content_type="application/octet-stream")
        return WebReply(405, {"code": 405})

    def _store(self, path: pathlib.Path, data: bytes):
        path.parent.mkdir(parents=True, exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix=".put-", dir=path.parent)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)

    def objects(self) -> list:
        with self._lock:
            return [dict(o, path=str(self.dir / o["bucket"] / o["key"])) for o in self._objects]


def accept_queue(listener) -> int:
    """Connections the kernel completed that wait for accept(): a listening
    socket's TCP_INFO reports them as its unacknowledged count."""
    try:
        info = listener.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 104)
    except OSError:
        return 0
    return struct.unpack_from("I", info, 24)[0] if len(info) >= 28 else 0


def family(request) -> str:
    return "ipv6" if ":" in (request.local[0] if request.local else "") else "ipv4"


class _StorageHandler(_Handler):
    """Reads the body of signed PUTs as the store's faults say; holds the
    store busy from a connection or request until its answer is written,
    but for the time its body comes in (a client may pace it by its own
    clock)."""

    def parse_request(self):
        # A later request on a kept connection (the first one's hold comes
        # with the accept).
        self.server.hold_connection()
        return super().parse_request()

    def _serve_held(self):
        try:
            self._serve()
        finally:
            self.server.release_connection()

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = _serve_held

    def _read_body(self):
        self.server.release_connection()
        try:
            return self._read_faulted_body()
        finally:
            # Whole or cut short, the answer is due.
            self.server.hold_connection()

    def _read_faulted_body(self):
        length = self.headers.get("Content-Length")
        if (self.command != "PUT" or self.headers.get("Authorization") is None or length is None
                or self.headers.get("Transfer-Encoding")):
            return super()._read_body()
        fault, value = self.server.store.read_fault()
        n = int(length)
        if fault is None or n < 0:
            return super()._read_body()
        if fault == "reset":
            self.rfile.read(min(n, 16384))
            # An abortive close: the client meets a reset, not an answer.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raise ConnectionResetError("scripted reset")
        body = bytearray()
        step = max(1, int(value) // 10)
        parts = 0
        while len(body) < n:
            part = self.rfile.read(min(step, n - len(body)))
            if not part:
                raise ValueError("body cut short")
            body += part
            parts += 1
            time.sleep(len(part) / value)
        self.server.store.slow_reads.append({"bytes": len(body), "parts": parts, "rate": value})
        return bytes(body)


class StorageServer(HttpsServer):
    """The storage's HTTPS server, on IPv4 or IPv6. A test may close its
    listening socket (connections are refused) and open it again on the
    same address."""

    def __init__(self, address, name, cert, key, frame, report, store, family=socket.AF_INET):
        self.address_family = family
        self.family_name = "ipv6" if family == socket.AF_INET6 else "ipv4"
        self.store = store
        self._held = threading.local()      # on a connection's own thread: whether it holds the store
        self._switch = threading.Lock()
        self._refusing = False
        super().__init__(address, name, cert, key, frame, report)
        self.RequestHandlerClass = _StorageHandler
        store.attach(self)

    def refuse(self):
        """Stops serving and closes the listening socket."""
        with self._switch:
            if self._refusing:
                return
            self._refusing = True
            self.shutdown()
            self.socket.close()

    def listen_again(self):
        """A new listening socket on the same address, served by a thread
        of its own."""
        with self._switch:
            if not self._refusing:
                return
            self.socket = socket.socket(self.address_family, self.socket_type)
            self.server_bind()
            self.server_activate()
            self._refusing = False
            threading.Thread(target=self.serve_forever, args=(0.1,), name=self.name, daemon=True).start()

    def get_request(self):
        # Held from before the accept (so that it never looks idle between
        # the queue and its thread) until its thread answers or ends it.
        self.store.hold()
        try:
            return super().get_request()
        except BaseException:
            self.store.release()
            raise

    def process_request(self, request, client_address):
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.store.release()
            raise

    def process_request_thread(self, request, client_address):
        self._held.on = True
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.release_connection()

    def hold_connection(self):
        if not getattr(self._held, "on", False):
            self._held.on = True
            self.store.hold()

    def release_connection(self):
        if getattr(self._held, "on", False):
            self._held.on = False
            self.store.release()

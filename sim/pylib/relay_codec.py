"""Relay packets: a 4-byte big-endian length, then one RelayMessage.

The schema is cloudstream/proto/relay.proto, the one the device is built
from; it is compiled here with protoc at a Codec's first message, so the
simulated cloud reads the same tags and labels as the device and a fault on
either side shows up as a refusal instead of being mirrored. Where a folder
for compiled modules is named (PYTHONPYCACHEPREFIX: the test tree names
one), protoc's output is kept there under the schema's content hash and the
compiler's identity, and later Codecs load it from there (with its compiled
bytecode) instead of running protoc again.

Decoding is partial on purpose: a message with required fields missing is
still returned, with the missing fields listed apart, so that a peer can
answer (or a test can show) what the other side left out.
"""
import atexit
import hashlib
import importlib.util
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

import google.protobuf

SCHEMA = pathlib.Path(__file__).resolve().parents[2] / "cloudstream" / "proto" / "relay.proto"
LENGTH = struct.Struct(">I")

# RelayMessage.type -> the field holding its body.
BODIES = {
    1: "login_request", 2: "login_response", 3: "type3_body", 4: "media_package",
    5: "ping", 6: "pong", 7: "server_cmd", 8: "type8_body", 9: "client_cmd",
    10: "ipcam_cmd", 11: "p2p_msg", 12: "work_log", 15: "msg_cmd",
}
TYPE_OF_BODY = {body: kind for kind, body in BODIES.items()}

# A reader refuses announced lengths above this: the device's largest frame
# is 819200 bytes, and a peer must not make us allocate what it announces.
DEFAULT_MAX_LENGTH = 8 << 20


class PacketError(Exception):
    """A packet that cannot be read: bad length, truncated or undecodable."""


class Decoded:
    """A decoded message and the required fields it lacks (dotted paths)."""

    def __init__(self, message, missing):
        self.message = message
        self.missing = missing

    @property
    def complete(self) -> bool:
        return not self.missing

    def body_name(self):
        return BODIES.get(self.message.type) if self.message.HasField("type") else None

    def body(self):
        name = self.body_name()
        if name and self.message.HasField(name):
            return getattr(self.message, name)
        return None


_compiled = {}
_compile_lock = threading.Lock()


def _protoc(target: pathlib.Path):
    r = subprocess.run(["protoc", f"--proto_path={SCHEMA.parent}", f"--python_out={target}",
                        SCHEMA.name], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError(f"protoc failed on {SCHEMA}: {r.stderr.strip()}")


def _cached_schema():
    """relay_pb2.py in the compiled-module folder (sys.pycache_prefix), in a
    folder named by the schema's content, the protoc binary and the protobuf
    runtime; compiled there first when missing. None without such a folder."""
    if not sys.pycache_prefix:
        return None
    protoc = shutil.which("protoc")
    if not protoc:
        return None
    seen = os.stat(protoc)
    digest = hashlib.sha256(SCHEMA.read_bytes())
    digest.update(f"\0{protoc}\0{seen.st_size}\0{seen.st_mtime_ns}\0{google.protobuf.__version__}".encode())
    folder = pathlib.Path(sys.pycache_prefix) / "relay-codec" / digest.hexdigest()[:32]
    module = folder / "relay_pb2.py"
    if not module.is_file():
        # Written beside and renamed over: starts that compile at the same
        # moment each lay the same whole file.
        folder.mkdir(parents=True, exist_ok=True)
        temp = pathlib.Path(tempfile.mkdtemp(prefix=".protoc-", dir=folder))
        try:
            _protoc(temp)
            os.replace(temp / "relay_pb2.py", module)
        finally:
            shutil.rmtree(temp, ignore_errors=True)
    return module


def _compile(out_dir):
    """relay_pb2 from the compiled-module folder's copy, or compiled from
    SCHEMA into out_dir (a private temporary directory, removed at exit,
    when none is given)."""
    with _compile_lock:
        cached = _cached_schema()
        key = str(cached) if cached else (str(out_dir) if out_dir else None)
        if key in _compiled:
            return _compiled[key]
        if cached:
            source = cached
        else:
            target = pathlib.Path(out_dir) if out_dir else pathlib.Path(tempfile.mkdtemp(prefix="relay-codec-"))
            target.mkdir(parents=True, exist_ok=True)
            _protoc(target)
            if not out_dir:
                atexit.register(shutil.rmtree, target, True)
            source = target / "relay_pb2.py"
        module_name = f"relay_pb2_{len(_compiled)}"
        found = importlib.util.spec_from_file_location(module_name, source)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        _compiled[key] = module
        return module


class Codec:
    """Messages of relay.proto with their framing."""

    def __init__(self, out_dir=None, max_length=DEFAULT_MAX_LENGTH):
        self._out_dir = out_dir
        self._pb = None
        self.max_length = max_length

    @property
    def pb(self):
        """The compiled schema's module, loaded at the first message (a
        service that never sees one never loads protobuf's runtime)."""
        if self._pb is None:
            self._pb = _compile(self._out_dir)
        return self._pb

    def message(self, kind="RelayMessage"):
        return getattr(self.pb, kind)()

    # --- building -------------------------------------------------------

    def from_fields(self, fields: dict, kind="RelayMessage"):
        """A message from its fields, by field name as in the schema (bytes
        fields in base64, as the protobuf JSON mapping has them). A
        RelayMessage given without "type" takes it from its one body."""
        fields = dict(fields)
        if kind == "RelayMessage" and "type" not in fields:
            bodies = [name for name in fields if name in TYPE_OF_BODY and name != "work_log"]
            if len(bodies) == 1:
                fields["type"] = TYPE_OF_BODY[bodies[0]]
        from google.protobuf import json_format
        msg = self.message(kind)
        try:
            json_format.ParseDict(fields, msg)
        except json_format.ParseError as e:
            raise ValueError(str(e)) from None
        return msg

    @staticmethod
    def to_fields(msg) -> dict:
        from google.protobuf import json_format
        return json_format.MessageToDict(msg, preserving_proto_field_name=True)

    def encode(self, msg, partial=False) -> bytes:
        """One framed packet. A message lacking required fields is refused
        unless partial is set (a peer that leaves one out on purpose)."""
        if partial:
            body = msg.SerializePartialToString()
        else:
            missing = msg.FindInitializationErrors()
            if missing:
                raise ValueError("required fields missing: " + ", ".join(missing))
            body = msg.SerializeToString()
        return self.frame(body)

    def encode_fields(self, fields: dict, kind="RelayMessage", partial=False) -> bytes:
        return self.encode(self.from_fields(fields, kind), partial)

    @staticmethod
    def frame(body: bytes) -> bytes:
        return LENGTH.pack(len(body)) + body

    # --- reading ----------------------------------------------------------

    def decode(self, body: bytes, kind="RelayMessage") -> Decoded:
        """Parses one message body (no length word); PacketError when the
        bytes are not a message of the schema at all."""
        from google.protobuf.message import DecodeError
        msg = self.message(kind)
        try:
            msg.MergeFromString(body)
        except (DecodeError, RuntimeError, ValueError) as e:
            raise PacketError(f"undecodable {kind}: {e}") from None
        return Decoded(msg, sorted(msg.FindInitializationErrors()))

    def decode_packet(self, packet: bytes, kind="RelayMessage") -> Decoded:
        """Parses one framed packet, which must be whole."""
        if len(packet) < LENGTH.size:
            raise PacketError("packet shorter than its length word")
        (length,) = LENGTH.unpack_from(packet)
        if length != len(packet) - LENGTH.size:
            raise PacketError(f"length word {length} for {len(packet) - LENGTH.size} bytes")
        return self.decode(packet[LENGTH.size:], kind)

    def split(self, data: bytes) -> list:
        """Framed packets laid back to back, as bodies; PacketError when the
        data does not end on a packet boundary."""
        bodies = []
        pos = 0
        while pos < len(data):
            if len(data) - pos < LENGTH.size:
                raise PacketError(f"{len(data) - pos} bytes left, no length word")
            (length,) = LENGTH.unpack_from(data, pos)
            self.check_length(length)
            pos += LENGTH.size
            if len(data) - pos < length:
                raise PacketError(f"packet of {length} bytes cut at {len(data) - pos}")
            bodies.append(data[pos:pos + length])
            pos += length
        return bodies

    def check_length(self, length: int):
        if length > self.max_length:
            raise PacketError(f"announced length {length} above {self.max_length}")

    def read_body(self, read_exactly):
        """Reads one packet body with read_exactly(n), which returns n bytes
        or fewer at the end of the stream; None at a clean end."""
        head = read_exactly(LENGTH.size)
        if not head:
            return None
        if len(head) < LENGTH.size:
            raise PacketError("stream ended inside a length word")
        (length,) = LENGTH.unpack(head)
        self.check_length(length)
        body = read_exactly(length) if length else b""
        if len(body) < length:
            raise PacketError(f"stream ended after {len(body)} of {length} bytes")
        return body


def decode_raw(body: bytes) -> list:
    """protoc --decode_raw's reading of a message body, which needs no
    schema, as (tag path, value) pairs: "5.8" is tag 8 inside tag 5.
    Varints print as numbers, fixed32 as hexadecimal, length-delimited
    fields as quoted bytes or, when they parse as a message, a nested
    block."""
    text = subprocess.run(["protoc", "--decode_raw"], input=body, capture_output=True, check=True,
                          timeout=60).stdout.decode()
    out, path = [], []
    for line in text.splitlines():
        line = line.strip()
        if line.endswith("{"):
            path.append(line[:-1].strip())
        elif line == "}":
            path.pop()
        else:
            tag, _, value = line.partition(": ")
            out.append((".".join(path + [tag]), value))
    return out


def socket_reader(sock):
    """read_exactly over a blocking socket."""
    def read_exactly(n):
        chunks = []
        left = n
        while left:
            chunk = sock.recv(min(left, 1 << 16))
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)
    return read_exactly


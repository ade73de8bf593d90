"""The relay server: TLS 1.2, 4-byte big-endian framing, RelayMessage bodies.

By default it accepts the login of a known device whose token, issued key
and secret match (result 0, its clock as server_time), refuses every other
login with a scripted result, answers pings, and writes each channel's media
to files (media.py). Through the control interface it sends any message
given as fields, closes a connection, stops or resumes reading, answers
pings or not, and takes scripted login and relay-token answers.

Beside the relay's own address, listeners of their own test the device's
TLS checks (names.RELAY_LISTENERS): a certificate from an untrusted root,
a trusted one for another name or for a name below the relay's, a server
that offers X25519 only, one that never answers the handshake, and an
address whose accept queue is full, so that connects to it go unanswered.

Each connection records the decoded login request, the TLS cipher, group
and whether the session was resumed, every packet in and out, and who
closed it. It checks, as a relay that decodes must, that each kind of media
comes after its configuration: audio frames read before any audio
configuration on the connection, and video frames before any video
configuration, are counted.

Switched to split (set_split), the relay cuts every packet it writes at
random bytes, the length word too, and writes the pieces apart, as TCP and
TLS may hand them to the device.

On a UDP port of its address (wakeup_port; 0: the relay's own number) it
takes the wake-up notifications of devices back from low-power sleep: each
datagram is kept with its JSON body and whether its signature holds for the
device's issued secret (the letters and digits of it, as the device signs).
The port is listed among the listeners as "wakeup".

A connection told to stop reading stays stopped until told to read again
(HeldReader), with a receive buffer the host no longer grows. busy() counts
what devices wait on the relay for, so a test that moves a camera's clock
fast can hold it meanwhile.

The server runs an asyncio loop on a thread of its own; the control
interface's threads hand it work with run_coroutine_threadsafe, so each
connection's TLS stream is only ever touched by that loop.
"""
import asyncio
import base64
import ctypes
import fcntl
import hashlib
import itertools
import json
import random
import socket
import ssl
import _ssl
import struct
import termios
import threading
import time

import relay_codec

from .media import ChannelMedia, LogFiles
from .raw_relay import FINISH_MODES, RawFiles
from .relay_web import RelayWeb
from .storage import accept_queue

DEFAULT_TOKEN = {"token": "1", "duration": "600"}

DEFAULT_REFUSAL = 2000          # a plain failure: no retry rule of the device's applies
CLOSE_GRACE = 2.0               # seconds a closed peer has to answer the TLS close
PANO_MARK = 103                 # ipcam data that is a panorama piece
PANO_HEADER = 16
PANO_MAX_INDEX = 1000
LOG_ENTRIES = 10000             # kept per connection for the control interface
KEEP_CLOSED = 100               # closed connections kept for the control interface
LOGIN_SUMMARY = ["device_id", "channel_name", "version", "width", "height", "encode", "capability",
                 "request_version", "main_stream", "login_kind", "codec_name", "raw_file_name",
                 "sdk_version"]


# TLS named groups by number (the ServerKeyExchange names one).
GROUPS = {23: "secp256r1", 24: "secp384r1", 25: "secp521r1", 29: "x25519", 30: "x448"}
_HANDSHAKE = 22
_SSL_CTRL_SET_GROUPS_LIST = 92
_SERVER_KEY_EXCHANGE = 12


def set_groups(context, groups: str):
    """Limits the key-exchange groups of a server context ("X25519"). The
    ssl module only names EC curves, so this goes to OpenSSL's
    SSL_CTX_set1_groups_list through the context's own SSL_CTX, found
    behind the object header and checked by its options first. The
    functions are looked up through the ssl module's own extension, whose
    dependencies hold the very libssl its contexts come from (and no
    library search runs ldconfig)."""
    libssl = ctypes.CDLL(_ssl.__file__)
    libssl.SSL_CTX_get_options.restype = ctypes.c_uint64
    libssl.SSL_CTX_get_options.argtypes = [ctypes.c_void_p]
    libssl.SSL_CTX_ctrl.restype = ctypes.c_long
    libssl.SSL_CTX_ctrl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    ctx = ctypes.c_void_p.from_address(id(context) + object.__basicsize__).value
    if not ctx or libssl.SSL_CTX_get_options(ctx) != int(context.options):
        raise OSError("cannot reach the TLS context to set its groups")
    if libssl.SSL_CTX_ctrl(ctx, _SSL_CTRL_SET_GROUPS_LIST, 0, ctypes.c_char_p(groups.encode())) != 1:
        raise OSError(f"groups {groups} refused")


RECEIVE_BUFFER = 256 * 1024     # the fixed receive buffer of a connection that stops reading


class HeldReader(asyncio.StreamReader):
    """A stream reader whose transport stays paused while the relay holds
    it (a relay told to stop reading). The reader's own flow control
    resumes its transport whenever it drains its buffer or waits for more,
    and would otherwise undo the pause in the middle of a packet."""

    held = False

    def set_transport(self, transport):
        super().set_transport(_HeldTransport(transport, self))


class _HeldTransport:
    """The reader's view of its transport: a resume is passed on only
    while the reader is not held."""

    def __init__(self, transport, reader):
        self._transport = transport
        self._reader = reader

    def pause_reading(self):
        self._transport.pause_reading()

    def resume_reading(self):
        if not self._reader.held:
            self._transport.resume_reading()

    def __getattr__(self, name):
        return getattr(self._transport, name)


class ListeningSocket(socket.socket):
    """A listening socket that keeps the connections it accepted, until
    their owner closes them, so the relay can ask the kernel what waits on
    each (a TLS handshake's too, before the relay's own code sees it)."""

    def __init__(self, *args, **kwds):
        super().__init__(*args, **kwds)
        self.accepted = []

    def accept(self):
        conn, address = super().accept()
        self.accepted = [s for s in self.accepted if s.fileno() != -1]
        self.accepted.append(conn)
        return conn, address


def unread_bytes(sock) -> int:
    """Bytes the kernel holds for a connected socket that nobody read yet."""
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4))[0]
    except OSError:
        return 0


def listening_socket(address, port, receive_buffer=None):
    """A listening socket; with receive_buffer, a fixed receive buffer set
    before listen so accepted connections keep it (the host's own growth of
    the buffer left out)."""
    sock = ListeningSocket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if receive_buffer:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        sock.bind((address, port))
        sock.listen(64)
        sock.setblocking(False)
    except OSError:
        sock.close()
        raise
    return sock


async def start_held_server(serve, sock, **kwds):
    """asyncio.start_server on a bound socket, with HeldReader readers."""
    loop = asyncio.get_running_loop()

    def factory():
        return asyncio.StreamReaderProtocol(HeldReader(loop=loop), serve, loop=loop)
    return await loop.create_server(factory, sock=sock, **kwds)


class RelayConnection:
    def __init__(self, cid, peer, reader, writer, listener="relay", answer_pings=True):
        self.id = cid
        self.peer = peer
        self.reader = reader
        self.listener = listener
        self.answer_pings = answer_pings
        self.tls = {}
        self.writer = writer
        self.device_id = None
        self.channel = None
        self.login = None               # the last login request, as fields
        self.logged_in = False
        self.closed_by = None
        self.log = []
        self.reading = asyncio.Event()
        self.reading.set()
        self.open = True
        self.task = asyncio.current_task()
        # One packet at a time on the stream: a split packet's pieces are
        # written with waits between them.
        self.write_lock = asyncio.Lock()
        self.audio_config = False
        self.video_config = False
        self.audio_before_config = 0
        self.video_before_config = 0

    def check_order(self, kind):
        """One media package of a logged-in connection: its configurations
        noted, frames that came before theirs counted."""
        if kind == 3:
            self.audio_config = True
        elif kind == 4:
            self.video_config = True
        elif kind == 1 and not self.audio_config:
            if not self.audio_before_config:
                self.record({"event": "audio before its configuration"})
            self.audio_before_config += 1
        elif kind == 2 and not self.video_config:
            if not self.video_before_config:
                self.record({"event": "video before its configuration"})
            self.video_before_config += 1

    def record(self, entry):
        entry["t"] = int(time.time() * 1000)
        self.log.append(entry)
        if len(self.log) > LOG_ENTRIES:
            del self.log[:len(self.log) - LOG_ENTRIES]

    def summary(self) -> dict:
        return {"id": self.id, "peer": self.peer, "listener": self.listener,
                "device_id": self.device_id, "channel": self.channel, "logged_in": self.logged_in,
                "open": self.open, "closed_by": self.closed_by, "reading": self.reading.is_set(),
                "tls": self.tls, "answer_pings": self.answer_pings,
                "audio_before_config": self.audio_before_config,
                "video_before_config": self.video_before_config}


WAKEUP_KEEP = 100               # wake-up notifications kept for the control interface


def wakeup_signing_text(key: str, body: dict) -> str:
    """The text a device signs its wake-up notification over: with a
    notify member the form that names it and the message type."""
    if "notify" in body:
        return (f"{key}&id={body.get('id')}&messageType={body.get('messageType')}&mid={body.get('mid')}"
                f"&notify={1 if body.get('notify') else 0}&pk={body.get('pk')}&type={body.get('type')}"
                f"&uid={body.get('uid')}")
    return (f"{key}id={body.get('id')}&mid={body.get('mid')}&pk={body.get('pk')}&uid={body.get('uid')}"
            f"&type={body.get('type')}")


class WakeupProtocol(asyncio.DatagramProtocol):
    def __init__(self, relay):
        self.relay = relay

    def datagram_received(self, data, addr):
        self.relay.take_wakeup(data, addr)


class RelayServer:
    def __init__(self, cloud, host, port, cert, key):
        self.cloud = cloud
        self.codec = cloud.codec
        self.host = host
        self.port = port
        self.context = self._tls_context(cert, key)
        self.refusal = DEFAULT_REFUSAL
        self.answer_pings = True
        self.split = None               # a random.Random while packets are cut
        self.connections = {}
        self.media = {}
        self.log_files = {}         # device id -> LogFiles of its "log" connections
        self.raw_files = {}         # device id -> RawFiles of its "file_sdup" connections
        self.raw_finish = "after"
        self.pano = {}              # device id -> panorama pieces kept, in order
        self.talks = {}             # talk id -> progress of a viewer's talk (talk())
        self.listeners = {}             # label: {"address", "port"} of the special listeners
        self._extra = []                # (label, kind, address, port, context)
        self._servers = []
        self._listening = []            # the ListeningSockets of the relay's service
        self._fillers = []              # sockets that keep an accept queue full
        self._groups = {}               # id(TLS object): group the server chose
        self._login_scripts = []
        self._token_scripts = []
        # Tasks that owe a device an answer: a packet being handled, a packet
        # partly written (busy()).
        self._owing = set()
        self._event_auth_scripts = []
        self.web = RelayWeb(cloud.devices.secret_for, cloud.webif.relay_add)
        # Without a script a query is granted, as the real relay does for a
        # device in good standing; None leaves queries unanswered.
        self.default_token = dict(DEFAULT_TOKEN)
        self._ids = itertools.count(1)
        self.wakeups = []
        self.wakeup_port = 0
        self._wakeup_transport = None
        self._loop = asyncio.new_event_loop()
        self._server = None
        self._thread = None
        self._file = open(cloud.state / "relay.log", "a", buffering=1)

    # --- life -------------------------------------------------------------

    def _tls_context(self, cert, key, groups=None):
        """TLS 1.2 only, as the device speaks it; the group the server picks
        is noted per connection."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(str(cert), str(key))
        if groups:
            set_groups(context, groups)
        if hasattr(context, "_msg_callback"):
            context._msg_callback = self._tls_message
        return context

    def _tls_message(self, conn, direction, version, content_type, msg_type, data):
        if (direction == "write" and content_type == _HANDSHAKE and msg_type == _SERVER_KEY_EXCHANGE
                and len(data) >= 7 and data[4] == 3):
            self._groups[id(conn)] = GROUPS.get(int.from_bytes(data[5:7], "big"), int.from_bytes(data[5:7], "big"))

    def add_listener(self, label, kind, address, port, cert=None, key=None, groups=None):
        """A special listener (before start): kind "tls" (the relay's service
        with its own certificate and groups), "silent" (accepts, never
        answers) or "unanswered" (its accept queue kept full)."""
        context = self._tls_context(cert, key, groups) if kind == "tls" else None
        self._extra.append((label, kind, address, port, context))

    def start(self) -> int:
        """Binds and serves; the bound port."""
        ready = threading.Event()
        failure = []

        def run():
            asyncio.set_event_loop(self._loop)
            self._loop.set_exception_handler(self._loop_error)
            try:
                listening = listening_socket(self.host, self.port)
                self._listening.append(listening)
                self._server = self._loop.run_until_complete(start_held_server(
                    self._serve, listening, ssl=self.context, ssl_handshake_timeout=30))
                for label, kind, address, port, context in self._extra:
                    self.listeners[label] = self._loop.run_until_complete(
                        self._listen(label, kind, address, port, context))
            except OSError as e:
                failure.append(e)
                ready.set()
                return
            self.port = self._server.sockets[0].getsockname()[1]
            try:
                self._wakeup_transport, _ = self._loop.run_until_complete(self._loop.create_datagram_endpoint(
                    lambda: WakeupProtocol(self), local_addr=(self.host, self.wakeup_port or self.port)))
                bound = self._wakeup_transport.get_extra_info("sockname")
                self.wakeup_port = bound[1]
                self.listeners["wakeup"] = {"address": bound[0], "port": bound[1], "kind": "udp"}
            except OSError as e:
                # The relay serves without wake-up notifications.
                self._file_log(event="wakeup port", error=str(e))
            ready.set()
            self._loop.run_forever()

        self._thread = threading.Thread(target=run, name="relay", daemon=True)
        self._thread.start()
        ready.wait()
        if failure:
            raise failure[0]
        return self.port

    async def _listen(self, label, kind, address, port, context):
        if kind == "unanswered":
            # Nothing accepts and the one place of the queue is taken: the
            # kernel drops further SYNs, so a connect hangs until its time-out.
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((address, port))
            sock.listen(0)
            bound = sock.getsockname()
            for _ in range(2):
                filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                filler.setblocking(False)
                filler.connect_ex(bound)
                self._fillers.append(filler)
            self._fillers.append(sock)
            return {"address": bound[0], "port": bound[1], "kind": kind}
        if kind == "silent":
            server = await asyncio.start_server(self._silent, address, port, reuse_address=True)
        else:
            async def serve(reader, writer, label=label):
                await self._serve(reader, writer, label)
            # A fixed receive buffer: a relay that stops reading stops its
            # sender soon, as a busy server does, however far the host lets
            # buffers grow on their own.
            listening = listening_socket(address, port, RECEIVE_BUFFER)
            self._listening.append(listening)
            server = await start_held_server(serve, listening, ssl=context, ssl_handshake_timeout=30)
        self._servers.append(server)
        bound = server.sockets[0].getsockname()
        return {"address": bound[0], "port": bound[1], "kind": kind}

    async def _silent(self, reader, writer):
        """Takes the ClientHello and answers nothing until the peer goes."""
        peer = writer.get_extra_info("peername")
        self._file_log(event="silent connect", peer=f"{peer[0]}:{peer[1]}")
        try:
            while await reader.read(65536):
                pass
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()
            self._file_log(event="silent close", peer=f"{peer[0]}:{peer[1]}")

    def stop(self):
        if self._server is not None:
            self._call(self._shutdown())
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
        for sock in self._fillers:
            sock.close()
        for media in self.media.values():
            media.close()
        self._file.close()

    async def _shutdown(self):
        self._server.close()
        if self._wakeup_transport is not None:
            self._wakeup_transport.close()
        for server in self._servers:
            server.close()
        for conn in list(self.connections.values()):
            if conn.open:
                conn.closed_by = conn.closed_by or "relay (stopped)"
                conn.writer.close()
                conn.reader.held = False
                conn.reading.set()
        # Each connection writes its last lines before the files close; a
        # peer that does not answer the TLS close is cut off.
        tasks = {c: c.task for c in self.connections.values() if c.task and not c.task.done()}
        if tasks:
            await asyncio.wait(tasks.values(), timeout=1)
        for conn, task in tasks.items():
            if not task.done():
                conn.writer.transport.abort()
        pending = [t for t in tasks.values() if not t.done()]
        if pending:
            await asyncio.wait(pending, timeout=2)

    # --- wake-up notifications ---------------------------------------------

    def take_wakeup(self, data: bytes, addr):
        """One notification (on the loop): kept with its body, the device it
        names and whether the signature holds; bad input is kept as text."""
        entry = {"peer": f"{addr[0]}:{addr[1]}", "text": data.decode("utf-8", "replace"), "body": None,
                 "sig_ok": False}
        try:
            body = json.loads(data)
        except ValueError:
            body = None
        if isinstance(body, dict):
            entry["body"] = body
            secret = self.cloud.devices.secret_for(str(body.get("pk", "")))
            if secret is not None:
                key = "".join(c for c in secret if c.isalnum())
                digest = hashlib.md5(wakeup_signing_text(key, body).encode()).hexdigest()
                entry["sig_ok"] = digest == body.get("sig")
        self.wakeups.append(entry)
        del self.wakeups[:-WAKEUP_KEEP]
        self._file_log(event="wakeup", peer=entry["peer"], sig_ok=entry["sig_ok"])

    def wakeup_log(self) -> list:
        async def run():
            return list(self.wakeups)
        return self._call(run())

    def _loop_error(self, loop, context):
        self.cloud.report(f"relay: {context.get('message')} {context.get('exception')!r}")

    def _call(self, coro, timeout=30):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def _file_log(self, **entry):
        entry["t"] = int(time.time() * 1000)
        self._file.write(json.dumps(entry) + "\n")

    # --- whether the relay owes an answer -------------------------------------

    async def _unowed(self, awaitable):
        """Awaits the device or a scripted pause: meanwhile the task owes
        nothing."""
        task = asyncio.current_task()
        owed = task in self._owing
        self._owing.discard(task)
        try:
            return await awaitable
        finally:
            if owed:
                self._owing.add(task)

    def busy(self) -> int:
        """How many exchanges wait for the relay (0: it owes no device
        anything): connections waiting to be accepted, input the kernel
        holds for a connection the relay reads (a TLS handshake's included),
        packets being handled or written. Connections told to stop reading,
        a device that does not take the relay's answers and scripted pauses
        are left out: they are the test's or the device's."""
        async def run():
            return len(self._owing) + self._kernel_waiting()
        return self._call(run())

    def _kernel_waiting(self) -> int:
        # Left to the device: a connection told to stop reading, and one
        # whose answers the device has not taken (its input waits behind them).
        held = set()
        for conn in self.connections.values():
            if conn.open and (not conn.reading.is_set() or conn.writer.transport.get_write_buffer_size()):
                held.add(conn.writer.get_extra_info("socket").fileno())
        count = 0
        for sock in self._listening:
            count += 1 if accept_queue(sock) else 0
            for conn in sock.accepted:
                fd = conn.fileno()
                if fd != -1 and fd not in held and unread_bytes(conn):
                    count += 1
        return count

    # --- a connection -----------------------------------------------------

    async def _serve(self, reader, writer, listener="relay"):
        peer = writer.get_extra_info("peername")
        conn = RelayConnection(next(self._ids), f"{peer[0]}:{peer[1]}", reader, writer, listener,
                               self.answer_pings)
        tls = writer.get_extra_info("ssl_object")
        if tls is not None:
            cipher = tls.cipher()
            conn.tls = {"cipher": cipher[0] if cipher else None, "version": tls.version(),
                        "resumed": tls.session_reused, "group": self._groups.pop(id(tls), None)}
        self.connections[conn.id] = conn
        self._file_log(conn=conn.id, event="connect", peer=conn.peer, listener=listener, **conn.tls)
        try:
            while True:
                await conn.reading.wait()
                body = await self._read_body(reader)
                try:
                    decoded = self.codec.decode(body)
                except relay_codec.PacketError as e:
                    conn.record({"dir": "in", "error": str(e), "length": len(body)})
                    self.cloud.report(f"relay connection {conn.id}: {e}")
                    conn.closed_by = "relay (undecodable packet)"
                    break
                task = asyncio.current_task()
                self._owing.add(task)
                try:
                    await self._dispatch(conn, decoded, len(body))
                finally:
                    self._owing.discard(task)
        except relay_codec.PacketError as e:
            conn.record({"dir": "in", "error": str(e)})
            conn.closed_by = conn.closed_by or f"relay ({e})"
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError):
            conn.closed_by = conn.closed_by or "device"
        finally:
            conn.open = False
            writer.close()
            self._file_log(conn=conn.id, event="close", by=conn.closed_by)
            conn.record({"event": "close", "by": conn.closed_by})
            if conn.logged_in:
                self.cloud.announce(f"device {conn.device_id} left {conn.channel} "
                                    f"(closed by {conn.closed_by})")
            closed = [c.id for c in self.connections.values() if not c.open]
            for cid in closed[:-KEEP_CLOSED]:
                del self.connections[cid]

    async def _read_body(self, reader):
        head = await reader.readexactly(relay_codec.LENGTH.size)
        (length,) = relay_codec.LENGTH.unpack(head)
        self.codec.check_length(length)
        return await reader.readexactly(length) if length else b""

    async def _write(self, conn, packet: bytes):
        async with conn.write_lock:
            pieces = [packet]
            if self.split is not None and len(packet) > 1:
                cuts = sorted(self.split.sample(range(1, len(packet)), min(3, len(packet) - 1)))
                pieces = [packet[a:b] for a, b in zip([0] + cuts, cuts + [len(packet)])]
            # A packet on its way is owed whole, but for the time a device
            # that does not read holds it up.
            task = asyncio.current_task()
            owed = task in self._owing
            self._owing.add(task)
            try:
                for i, piece in enumerate(pieces):
                    if i:
                        # Apart: the device reads what came so far first.
                        await asyncio.sleep(0.002)
                    conn.writer.write(piece)
                    await self._unowed(conn.writer.drain())
            finally:
                if not owed:
                    self._owing.discard(task)

    async def _send_fields(self, conn, fields, partial=False):
        message = self.codec.from_fields(fields)
        await self._write(conn, self.codec.encode(message, partial=partial))
        conn.record({"dir": "out", "type": message.type, "fields": self.codec.to_fields(message)})
        self._file_log(conn=conn.id, event="out", type=message.type)

    async def _dispatch(self, conn, decoded, length):
        msg = decoded.message
        kind = msg.type if msg.HasField("type") else None
        entry = {"dir": "in", "type": kind, "length": length}
        if decoded.missing:
            entry["missing"] = decoded.missing
        body = decoded.body()
        if kind == 4 and body is not None:
            # Frames are logged without their bytes (media.py keeps those).
            data = body.data
            body.ClearField("data")
            entry["fields"] = self.codec.to_fields(msg)
            body.data = data
        else:
            entry["fields"] = self.codec.to_fields(msg)
        conn.record(entry)
        self._file_log(conn=conn.id, event="in", type=kind, length=length, missing=decoded.missing)

        if kind == 1 and body is not None:
            await self._login(conn, body, decoded.missing)
        elif kind == 5 and body is not None:
            if conn.answer_pings:
                await self._send_fields(conn, {"pong": {"value": 0}})
        elif kind == 15 and body is not None and body.cmd == 10:
            await self._token(conn, body)
        elif kind == 15 and body is not None and body.cmd == 6:
            await self._event_auth(conn, body)
        elif kind == 15 and body is not None and body.cmd == 2 and conn.logged_in and conn.channel == "file_sdup":
            files = self.raw_files.get(conn.device_id)
            if files is None:
                files = self.raw_files[conn.device_id] = RawFiles(self.cloud.state / "files", conn.device_id)
            for answer in files.handle(body, conn.id, self.raw_finish):
                await self._send_fields(conn, answer)
        elif kind == 15 and body is not None and body.cmd == 8 and conn.logged_in:
            self._media(conn).usage_image(body)
            self._media(conn).face_data(body)
        elif kind == 15 and body is not None and body.cmd == 3 and conn.logged_in:
            self._media(conn).doorbell(body)
        elif kind == 10 and body is not None and body.type == 100:
            answer = self.web.answer(body)
            if answer is not None:
                await self._send_fields(conn, answer)
            for device, fields in self.web.take_pushes():
                await self._push_main(device, fields)
        elif kind == 10 and body is not None and body.type == 3 and conn.logged_in:
            self._pano_piece(conn, bytes(body.data))
        elif kind == 11 and body is not None and conn.logged_in and getattr(self.cloud, "p2p", None):
            self.cloud.p2p.from_camera(conn.device_id, body.type, getattr(body, "from"), body.to, body.message)
        elif kind == 4 and body is not None:
            if conn.logged_in and conn.channel == "log":
                self._log_files(conn).handle(body, conn.id)
            elif conn.logged_in:
                conn.check_order(body.type)
                self._media(conn).handle(body, [m.split(".", 1)[1] for m in decoded.missing])
            else:
                conn.record({"event": "media before login ignored"})

    def _pano_piece(self, conn, data: bytes):
        """A panorama piece (ipcam data marked 103: index, last index and
        length, big-endian, then the picture) kept as pano-<index>.jpg in
        the device's folder; other ipcam data is only logged."""
        if len(data) < PANO_HEADER or int.from_bytes(data[0:4], "big") != PANO_MARK:
            return
        index, last, length = (int.from_bytes(data[i:i + 4], "big") for i in (4, 8, 12))
        picture = data[PANO_HEADER:PANO_HEADER + length]
        if length != len(picture) or index > PANO_MAX_INDEX:
            conn.record({"event": "panorama piece refused", "index": index, "length": length})
            return
        folder = self.cloud.state / "files" / (conn.device_id or "unknown")
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"pano-{index}.jpg"
        temporary = path.with_suffix(".part")
        temporary.write_bytes(picture)
        temporary.replace(path)
        self.pano.setdefault(conn.device_id, []).append(
            {"index": index, "last": last, "length": length, "path": str(path)})

    def pano_pieces(self, device) -> list:
        async def run():
            return list(self.pano.get(device, []))
        return self._call(run())

    def _log_files(self, conn):
        files = self.log_files.get(conn.device_id)
        if files is None:
            files = self.log_files[conn.device_id] = LogFiles(self.cloud.state / "files", conn.device_id)
        return files

    def _media(self, conn):
        """The files of a channel's live media; a playback connection (its
        login names a viewer's client id) gets files of its own, so each
        playback is whole and apart from the live stream."""
        client = conn.login.get("clientid") if conn.login else None
        key = (conn.device_id, conn.channel, conn.id if client else None)
        media = self.media.get(key)
        if media is None:
            encode = conn.login.get("encode") if conn.login else None
            folder = f"{conn.channel}-playback-{conn.id}" if client else conn.channel
            media = self.media[key] = ChannelMedia(self.cloud.state / "media", conn.device_id,
                                                   folder, encode, self.cloud.announce)
            media.playback = {"connection": conn.id, "client_id": client} if client else None
        return media

    # --- logins -------------------------------------------------------------

    async def _login(self, conn, request, missing):
        conn.device_id = request.device_id
        conn.channel = request.channel_name
        conn.login = self.codec.to_fields(request)
        if missing:
            ok, why = False, "incomplete request (" + ", ".join(missing) + ")"
        else:
            ok, why = self.cloud.devices.check_login(
                request.device_id,
                request.cloudtoken if request.HasField("cloudtoken") else None,
                request.product_key if request.HasField("product_key") else None,
                request.product_secret if request.HasField("product_secret") else None)
        reply = {"result": 0 if ok else self.refusal, "unused_3": 0, "unused_5": "", "unused_6": 0}
        if ok:
            reply["server_time"] = str(self.cloud.now_ms())
        script = self._take_login_script(request.device_id)
        partial = False
        if script:
            reply.update(script.get("response") or {})
            for name in script.get("omit") or []:
                reply.pop(name, None)
                partial = True
            if script.get("delay"):
                await self._unowed(asyncio.sleep(float(script["delay"])))
            if script.get("answer") is False:
                conn.record({"event": "login left unanswered"})
                return
        await self._send_fields(conn, {"login_response": reply}, partial)
        conn.logged_in = reply.get("result") == 0
        summary = {k: conn.login.get(k) for k in LOGIN_SUMMARY if k in conn.login}
        self._file_log(conn=conn.id, event="login", result=reply.get("result"), **summary)
        if conn.logged_in:
            self.cloud.announce(f"device {conn.device_id} logged in on {conn.channel}")
        else:
            reason = why if not ok else "scripted"
            self.cloud.announce(f"device {conn.device_id} refused on {conn.channel}: {reason} "
                                f"(result {reply.get('result')})")

    # --- relay tokens ----------------------------------------------------------

    async def _token(self, conn, body):
        """A token query (info type 1) gets the next scripted answer, if any;
        a cancel (type 2) is only recorded."""
        if not any(info.type == 1 for info in body.infos):
            return
        script = self._take_script(self._token_scripts, conn.device_id)
        if script is None:
            script = self.default_token
        if script is None:
            conn.record({"event": "token query left unanswered"})
            return
        props = [{"key": k, "value": str(v)} for k, v in script.items()
                 if k not in ("device", "times")]
        await self._send_fields(conn, {"msg_cmd": {"cmd": 10, "infos": [{"type": 1, "properties": props}]}})

    # --- partner event authorisation -------------------------------------------

    async def _event_auth(self, conn, body):
        """An "imFilter" "auth" query (command 6, info type 5) gets the next
        scripted answer: a fresh event-service token for the device with the
        script's members over it, "recordDur" listing its codes; without a
        script it is left unanswered."""
        query = next((i for i in body.infos if i.type == 5), None)
        if query is None:
            return
        props = {p.key: p.value for p in query.properties}
        if props.get("spiName") != "imFilter" or props.get("action") != "auth":
            return
        script = self._take_script(self._event_auth_scripts, conn.device_id)
        if script is None or script.get("answer") is False:
            conn.record({"event": "event auth query left unanswered"})
            return
        if "response" in script:
            response = str(script["response"])
        else:
            answer = self.cloud.events.issue(conn.device_id)
            for key in ("support", "authHost", "authToken", "expireIn", "eventUpload", "authInfo"):
                if key in script:
                    answer[key] = script[key]
            answer["eventList"] = {"recordDur": [{"type": int(c)} for c in script.get("codes", [])]}
            for key in script.get("omit", []):
                answer.pop(key, None)
            response = json.dumps(answer, separators=(",", ":"))
        conn.record({"event": "event auth answered"})
        props = [{"key": "spiName", "value": "imFilter"}, {"key": "action", "value": "auth"},
                 {"key": "response", "value": response}]
        await self._send_fields(conn, {"msg_cmd": {"cmd": 6, "infos": [{"type": 5, "properties": props}]}})

    def add_event_auth_script(self, script: dict):
        async def run():
            self._event_auth_scripts.append(dict(script))
        self._call(run())

    def _take_login_script(self, device_id):
        return self._take_script(self._login_scripts, device_id)

    @staticmethod
    def _take_script(scripts, device_id):
        for script in scripts:
            if script.get("device") in (None, device_id):
                times = int(script.get("times", 1))
                if times == 1:
                    scripts.remove(script)
                elif times > 1:
                    script["times"] = times - 1
                return script
        return None

    # --- the control interface's calls (any thread) -------------------------

    def _targets(self, target: dict) -> list:
        cid = target.get("connection")
        device = target.get("device")
        channel = target.get("channel")
        found = [c for c in self.connections.values() if c.open
                 and (cid is None or c.id == cid)
                 and (device is None or c.device_id == device)
                 and (channel is None or c.channel == channel)]
        if not found:
            raise ValueError(f"no open relay connection for {target}")
        return found

    def list_connections(self) -> list:
        async def run():
            return [c.summary() for c in self.connections.values()]
        return self._call(run())

    def packet_log(self, target: dict) -> list:
        async def run():
            conns = [c for c in self.connections.values()
                     if target.get("connection") in (None, c.id)
                     and target.get("device") in (None, c.device_id)
                     and target.get("channel") in (None, c.channel)]
            return [{"connection": c.id, "login": c.login, "log": list(c.log)} for c in conns]
        return self._call(run())

    def send(self, target: dict, fields=None, raw_b64=None, partial=False) -> int:
        """Sends a message given as fields (or raw bytes) to every matching
        connection; how many got it."""
        if fields is None and raw_b64 is None:
            raise ValueError("send needs a message or raw bytes")
        packet = None
        if raw_b64 is not None:
            packet = base64.b64decode(raw_b64)
        else:
            self.codec.encode(self.codec.from_fields(fields), partial=partial)   # refuse early

        async def run():
            conns = self._targets(target)
            for conn in conns:
                if packet is not None:
                    await self._write(conn, packet)
                    conn.record({"dir": "out", "raw": len(packet)})
                else:
                    await self._send_fields(conn, fields, partial)
            return len(conns)
        return self._call(run())

    def send_p2p(self, device, kind, source, target, text) -> int:
        """A P2P signalling message (type 11, version 1, type = kind) to the
        camera `device` on its first logged-in connection; 1 sent, 0 none.
        Not for the relay's own loop."""
        fields = {"p2p_msg": {"type": kind, "version": 1, "to": target, "from": source, "message": text}}

        async def run():
            conns = [c for c in self.connections.values() if c.open and c.logged_in and c.device_id == device]
            if not conns:
                return 0
            await self._send_fields(conns[0], fields)
            return 1
        return self._call(run())

    def talk(self, target: dict, viewer, audio: bytes, size=320, span=40, flags=None, end=True,
             stop_after=None) -> int:
        """A viewer talking back: the audio as type-1 media packages of
        `size` bytes, one per `span` ms in real time with rising start times,
        the viewer's id in audiotalkid and flags when given, then an end
        marker (size 0) unless end is off; stop_after cuts the talk after so
        many packages, without a marker. Runs beside other talks; its id,
        for talks()."""
        chunks = [audio[i:i + size] for i in range(0, len(audio), size)]
        if stop_after is not None:
            chunks, end = chunks[:int(stop_after)], False
        talk_id = len(self.talks) + 1
        state = self.talks[talk_id] = {"viewer": viewer, "sent": 0, "planned": len(chunks), "done": False}

        def package(data, start):
            msg = self.codec.message()
            msg.type = 4
            p = msg.media_package
            p.type, p.event, p.frame_type, p.span = 1, 0, 0, span
            p.size, p.starttime, p.seq, p.data = len(data), start, state["sent"], data
            if viewer is not None:
                p.audiotalkid = viewer
            if flags is not None:
                p.flags = int(flags)
            return self.codec.encode(msg)

        async def run():
            conns = self._targets(target)
            start = 0
            for data in chunks:
                for conn in conns:
                    await self._write(conn, package(data, start))
                state["sent"] += 1
                start += span
                await asyncio.sleep(span / 1000.0)
            if end:
                for conn in conns:
                    await self._write(conn, package(b"", start))
            state["done"] = True

        async def launch():
            asyncio.ensure_future(run())
        self._call(launch())
        return talk_id

    def talk_states(self) -> dict:
        async def run():
            return {str(k): dict(v) for k, v in self.talks.items()}
        return self._call(run())

    def close(self, target: dict) -> int:
        async def run():
            conns = self._targets(target)
            for conn in conns:
                conn.closed_by = "relay"
                conn.writer.close()
                conn.reader.held = False
                conn.reading.set()          # a paused reader must see the end too
                # A peer that never answers the TLS close is cut off.
                self._loop.call_later(CLOSE_GRACE, conn.writer.transport.abort)
            return len(conns)
        return self._call(run())

    def set_reading(self, target: dict, on: bool) -> int:
        async def run():
            conns = self._targets(target)
            for conn in conns:
                if on:
                    conn.record({"event": "reading on"})
                    conn.reading.set()
                    conn.reader.held = False
                    conn.writer.transport.resume_reading()
                else:
                    conn.reading.clear()
                    conn.reader.held = True
                    conn.writer.transport.pause_reading()
                    # The host stops growing the buffer from here on: the
                    # sender stalls once what the relay offered is full, as
                    # with a busy server, however far the host would let it grow.
                    conn.writer.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF,
                                                                    RECEIVE_BUFFER)
                    conn.record({"event": "reading off"})
            return len(conns)
        return self._call(run())

    def add_login_script(self, script: dict):
        if not isinstance(script, dict):
            raise ValueError("a login script is an object")
        self.codec.from_fields({"login_response": dict({"result": 0}, **(script.get("response") or {}))})

        async def run():
            self._login_scripts.append(dict(script))
        self._call(run())

    def set_web(self, script: dict):
        """Web-interface answers on (off=True: off again); a script with an
        action (content, or silent; times) answers that action."""
        async def run():
            if script.get("off"):
                self.web.on = False
                self.web.scripts.clear()
                return
            self.web.on = True
            if script.get("action"):
                self.web.add_script(script)
        self._call(run())

    async def _push_main(self, device, fields) -> int:
        """Sends to the device's main connection (its first logged-in one
        that is not the log channel): 1, or 0 when it has none."""
        conns = sorted((c for c in self.connections.values()
                        if c.open and c.logged_in and c.device_id == device and c.channel != "log"),
                       key=lambda c: c.id)
        if not conns:
            return 0
        await self._send_fields(conns[0], fields)
        return 1

    def entity_set(self, device: str, key: int, value, push=False, cookie="app") -> int:
        """Sets one value as the phone application does; with push the device
        is told at once. How many connections were told."""
        async def run():
            attributes = self.web.entities.store(device, [(key, value if isinstance(value, str)
                                                           else json.dumps(value))], cookie or "app")
            if not push:
                return 0
            return await self._push_main(device, self.web.entities.push_fields(attributes, cookie))
        return self._call(run())

    def entity_push(self, device: str, attributes, cookie=None) -> int:
        """A change message of the given attributes ({"key", "value"}) sent
        as it stands, without storing anything."""
        async def run():
            return await self._push_main(device, self.web.entities.push_fields(attributes, cookie))
        return self._call(run())

    def set_wired(self, device: str, account: dict):
        """The account the device's cable binding query (GWCIV3) names."""
        async def run():
            self.web.wired[device] = dict(account)
        self._call(run())

    def set_profile(self, device: str, text: str):
        """The profile the current-setting request of the device is answered with."""
        async def run():
            self.web.profiles[device] = text
        self._call(run())

    def support_saves(self, device: str) -> list:
        """The paths of each support-attribute save of the device, in order."""
        async def run():
            return list(self.web.support.get(device, []))
        return self._call(run())

    def setting_saves(self, device: str) -> list:
        """The paths of each setting save (SBP) of the device, in order."""
        async def run():
            return list(self.web.saves.get(device, []))
        return self._call(run())

    def add_token_script(self, script: dict):
        """The answer to the next token query: properties such as token,
        duration, interval, assignStrategy; device and times as for logins."""
        if not isinstance(script, dict):
            raise ValueError("a token script is an object")

        async def run():
            self._token_scripts.append(dict(script))
        self._call(run())

    def set_pings(self, target: dict, answer: bool) -> int:
        """Pings answered or not: on the matching connections, or on every
        connection now and later when no target is given."""
        async def run():
            if not any(v is not None for v in target.values()):
                self.answer_pings = answer
                conns = [c for c in self.connections.values() if c.open]
            else:
                conns = self._targets(target)
            for conn in conns:
                conn.answer_pings = answer
                conn.record({"event": f"pings {'answered' if answer else 'ignored'}"})
            return len(conns)
        return self._call(run())

    def set_split(self, on: bool, seed=None):
        """Every packet written from now on cut at random bytes (on), or
        whole again; seed makes the cuts repeat."""
        async def run():
            self.split = random.Random(seed) if on else None
        return self._call(run())

    def set_default_token(self, grant: bool):
        async def run():
            self.default_token = dict(DEFAULT_TOKEN) if grant else None
        return self._call(run())

    def set_refusal(self, result: int):
        self.refusal = int(result)

    def files_summary(self) -> list:
        async def run():
            return [dict(f.summary(), device=d) for d, f in self.log_files.items()]
        return self._call(run())

    def set_raw_finish(self, mode: str):
        if mode not in FINISH_MODES:
            raise ValueError("finish mode is one of %s" % ", ".join(FINISH_MODES))

        async def run():
            self.raw_finish = mode
        return self._call(run())

    def raw_files_summary(self) -> list:
        async def run():
            return [dict(f.summary(), device=d) for d, f in self.raw_files.items()]
        return self._call(run())

    def media_summary(self) -> list:
        async def run():
            return [dict(m.summary(), device=d, channel=c, **(m.playback or {}))
                    for (d, c, _), m in self.media.items()]
        return self._call(run())

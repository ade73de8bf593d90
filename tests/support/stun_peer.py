"""A scriptable STUN peer for the P2P tests, written from RFC 3489 and
RFC 5389: it decodes what a port sends, answers Binding requests the way a
test asks (success with a chosen MAPPED-ADDRESS, an error response, or not
at all) and sends Binding requests of its own, optionally behind the 8-byte
marker prefix the P2P library strips."""
import ipaddress
import os
import socket
import struct
import threading
import time

MARKER = bytes.fromhex("06E482D529B499C7")

BINDING_REQUEST = 0x0001
BINDING_RESPONSE = 0x0101
BINDING_ERROR = 0x0111

MAPPED_ADDRESS = 0x0001
CHANGE_REQUEST = 0x0003
CHANGED_ADDRESS = 0x0005
USERNAME = 0x0006
ERROR_CODE = 0x0009
XOR_MAPPED_ADDRESS = 0x0020
SOURCE_ADDRESS = 0x0004


class Message:
    """One STUN message: type, 16-byte transaction id, attributes in order."""

    def __init__(self, msg_type, transaction_id=None, attributes=None):
        self.type = msg_type
        self.transaction_id = transaction_id or os.urandom(16)
        self.attributes = list(attributes or [])

    def get(self, attr_type):
        for t, v in self.attributes:
            if t == attr_type:
                return v
        return None

    def encode(self, pad=False):
        body = b""
        for t, v in self.attributes:
            body += struct.pack(">HH", t, len(v)) + v
            if pad and len(v) % 4:
                body += b"\0" * (4 - len(v) % 4)
        return struct.pack(">HH", self.type, len(body)) + self.transaction_id + body

    @staticmethod
    def decode(data, pad=False):
        """The message and whether a marker prefix stood before it; raises
        ValueError when the bytes are not one whole STUN message."""
        marked = len(data) > 8 and data.startswith(MARKER)
        if marked:
            data = data[8:]
        if len(data) < 20:
            raise ValueError("short header")
        msg_type, length = struct.unpack(">HH", data[:4])
        if 20 + length != len(data):
            raise ValueError("length %d for %d bytes" % (length, len(data)))
        msg = Message(msg_type, data[4:20])
        at = 20
        while at < len(data):
            if at + 4 > len(data):
                raise ValueError("short attribute header")
            t, n = struct.unpack(">HH", data[at:at + 4])
            if at + 4 + n > len(data):
                raise ValueError("attribute past the end")
            msg.attributes.append((t, data[at + 4:at + 4 + n]))
            at += 4 + n
            if pad and n % 4:
                at += 4 - n % 4
        return msg, marked


def address_value(host, port, family=None):
    """MAPPED-ADDRESS value: a zero byte, family 1 or 2, port, address."""
    ip = ipaddress.ip_address(host)
    fam = family if family is not None else (1 if ip.version == 4 else 2)
    return struct.pack(">BBH", 0, fam, port) + ip.packed


def parse_address(value):
    _, family, port = struct.unpack(">BBH", value[:4])
    return str(ipaddress.ip_address(value[4:])), port, family


def error_value(code, reason):
    """ERROR-CODE as RFC 5389 writes it: class = hundreds, number = rest."""
    return struct.pack(">HBB", 0, code // 100, code % 100) + reason.encode()


class StunPeer:
    """A UDP STUN peer on (host, port). `answer` picks the reply to each
    Binding request: a callable (message, source) -> bytes or None."""

    def __init__(self, host="127.0.0.1", port=0, family=socket.AF_INET):
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.address = self.sock.getsockname()[:2]
        self.received = []  # (Message or raw bytes, marked, source)
        self.raw = []  # (bytes, source) as they arrived
        self.answer = lambda msg, source: None
        self.lock = threading.Condition()
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        self.sock.settimeout(0.1)
        while not self._stop:
            try:
                data, source = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.raw.append((data, source))
            try:
                msg, marked = Message.decode(data)
            except ValueError:
                msg, marked = data, False
            reply = self.answer(msg, source) if isinstance(msg, Message) else None
            if reply is not None:
                self.sock.sendto(reply, source)
            with self.lock:
                self.received.append((msg, marked, source))
                self.lock.notify_all()

    def wait_for(self, count, timeout=120):  # the limit only ends a hang
        """Blocks until `count` packets arrived (answered, if at all)."""
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.received) >= count, timeout):
                raise TimeoutError("%d of %d packets" % (len(self.received), count))
            return list(self.received)

    def send(self, data, to):
        self.sock.sendto(data, to)

    def close(self):
        self._stop = True
        self._thread.join()
        self.sock.close()

    # Ready-made answers.
    @staticmethod
    def mapped(host, port, family=None):
        def reply(msg, source):
            return Message(BINDING_RESPONSE, msg.transaction_id,
                           [(MAPPED_ADDRESS, address_value(host, port, family))]).encode()
        return reply

    @staticmethod
    def error(code, reason):
        def reply(msg, source):
            return Message(BINDING_ERROR, msg.transaction_id,
                           [(ERROR_CODE, error_value(code, reason))]).encode()
        return reply


def write_pcap(path, packets, dst):
    """A pcap file (raw IPv4) of the UDP datagrams [(payload, (ip, port))],
    all addressed to dst (ip, port): what a peer received, for tshark."""
    def checksum(data):
        if len(data) % 2:
            data += b"\0"
        total = sum(struct.unpack(">%dH" % (len(data) // 2), data))
        while total >> 16:
            total = (total & 0xFFFF) + (total >> 16)
        return ~total & 0xFFFF

    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228)  # LINKTYPE_IPV4
    for n, (payload, source) in enumerate(packets):
        udp = struct.pack(">HHHH", source[1], dst[1], 8 + len(payload), 0) + payload
        src, dest = socket.inet_aton(source[0]), socket.inet_aton(dst[0])
        header = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), n, 0, 64, 17, 0, src, dest)
        header = header[:10] + struct.pack(">H", checksum(header)) + header[12:]
        frame = header + udp
        out += struct.pack("<IIII", int(time.time()), n, len(frame), len(frame)) + frame
    with open(path, "wb") as f:
        f.write(out)

"""A tunnel peer written from the frame and handshake tables, not from the
library: signal and data frames built and cut here, keys and IVs derived
with hashlib (EVP_BytesToKey over SHA-1, count 3, the package salt), and
AES-128-CBC done by the openssl command."""
import hashlib
import struct
import subprocess

MAGIC = b"ZUDE"
SYN, SYN_ACK_REPLY, ACK, FIN, RESET, REJECT = 0x0001, 0x0101, 0x0100, 0x0002, 0x0003, 0x0004
CIPHER_LIST, CHOSEN, KEY, POLICY = 1, 2, 3, 4


def signal_frame(kind, session_id, attributes=()):
    body = b"".join(bytes([t, len(v)]) + bytes(v) for t, v in attributes)
    return MAGIC + struct.pack(">H", kind) + struct.pack("<I", session_id) + struct.pack(">H", len(body)) + body


def data_frame(session_id, payload, enciphered=False):
    return struct.pack(">IB3xH", session_id, 1 if enciphered else 0, len(payload)) + payload


def split(stream):
    """Every whole frame of a byte stream: ("signal", kind, id, [(type, value)])
    or ("data", id, enciphered, payload)."""
    frames = []
    at = 0
    while at < len(stream):
        if stream[at:at + 4] == MAGIC:
            kind, = struct.unpack(">H", stream[at + 4:at + 6])
            sid, = struct.unpack("<I", stream[at + 6:at + 10])
            n, = struct.unpack(">H", stream[at + 10:at + 12])
            body, attributes, i = stream[at + 12:at + 12 + n], [], 0
            while i < len(body):
                t, length = body[i], body[i + 1]
                attributes.append((t, body[i + 2:i + 2 + length]))
                i += 2 + length
            frames.append(("signal", kind, sid, attributes))
            at += 12 + n
        else:
            sid, flags, n = struct.unpack(">IB3xH", stream[at:at + 10])
            frames.append(("data", sid, bool(flags & 1), stream[at + 10:at + 10 + n]))
            at += 10 + n
    return frames


def cut(stream):
    """The whole frames at the front of a byte stream (as split gives them)
    and the bytes of a frame not yet complete."""
    at = 0
    while True:
        if stream[at:at + 4] == MAGIC:
            if len(stream) - at < 12:
                break
            n, = struct.unpack(">H", stream[at + 10:at + 12])
            size = 12 + n
        else:
            if len(stream) - at < 10:
                break
            n, = struct.unpack(">H", stream[at + 8:at + 10])
            size = 10 + n
        if len(stream) - at < size:
            break
        at += size
    return split(stream[:at]), stream[at:]


def key_and_iv(key_text, salt):
    out, block = b"", b""
    while len(out) < 32:
        block = hashlib.sha1(block + key_text.encode() + salt).digest()
        for _ in range(2):
            block = hashlib.sha1(block).digest()
        out += block
    return out[:16], out[16:32]


def openssl(data, key, iv, decrypt=False):
    cmd = ["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()]
    if decrypt:
        cmd.append("-d")
    return subprocess.run(cmd, input=data, capture_output=True, check=True, timeout=30).stdout


class Context:
    """One direction of a session: CBC chained over messages."""

    def __init__(self, key_text, salt):
        self.key, self.iv = key_and_iv(key_text, salt)

    def seal(self, plain):
        sealed = openssl(plain, self.key, self.iv)
        self.iv = sealed[-16:]
        return sealed

    def open(self, sealed):
        plain = openssl(sealed, self.key, self.iv, decrypt=True)
        self.iv = sealed[-16:]
        return plain


def seal_once(key_text, salt, plain):
    return Context(key_text, salt).seal(plain)


def open_once(key_text, salt, sealed):
    return Context(key_text, salt).open(sealed)

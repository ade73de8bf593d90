"""A camera's side of the simulated cloud, in Python, for its tests: a relay
client over TLS trusting the board's CA bundle, HTTPS requests by the
board's names, and media cut from clips as the cloud session sends it."""
import http.client
import socket
import ssl
import struct
import time

import relay_codec

CA_BUNDLE = "/opt/pelux/ca-bundle-add.crt"


def board_context(board) -> ssl.SSLContext:
    """A TLS client that trusts the board's bundle only."""
    return ssl.create_default_context(cafile=str(board.path(CA_BUNDLE)))


def https(cloud, board, label, method, path, body=b"", headers=None, host=None):
    """One HTTPS request to a name's server, connected by its address and
    checked against its name: (status, headers, body)."""
    address, port = cloud.endpoint(label)
    name = host or cloud.host(label)
    context = board_context(board)
    conn = http.client.HTTPSConnection(name, port, context=context, timeout=30)
    conn.sock = context.wrap_socket(socket.create_connection((address, port), timeout=30),
                                    server_hostname=name)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        reply = conn.getresponse()
        return reply.status, reply.getheaders(), reply.read()
    finally:
        conn.close()


def login_fields(record, channel="720p", encode=1, **changes):
    """A login request as the device fills it for a provisioned record."""
    request = {
        "clientid": "", "unused_2": "", "username": "camera", "device_id": record["device_id"],
        "raw_file_name": f"{int(time.time())}_{record['device_id']}.raw", "codec_name": "ipcamcodec01",
        "login_kind": 1, "version": "6.8", "channel_name": channel,
        "cloudtoken": record["cloud_token"], "main_stream": channel == "720p",
        "unifiedid": record["unified_id"], "request_version": 4, "width": 1920, "height": 1080,
        "product_key": record["product_key"], "product_secret": record["product_secret"],
        "support_flag": True, "encode": encode, "capability": 8,
    }
    request.update(changes)
    return {"login_request": {k: v for k, v in request.items() if v is not None}}


class RelayClient:
    def __init__(self, cloud, board, codec):
        self.codec = codec
        address, port = cloud.endpoint("relay")
        raw = socket.create_connection((address, port), timeout=30)
        self.sock = board_context(board).wrap_socket(raw, server_hostname=cloud.host("relay"))
        self._read = relay_codec.socket_reader(self.sock)

    def send(self, fields, partial=False):
        self.sock.sendall(self.codec.encode_fields(fields, partial=partial))

    def send_message(self, message):
        self.sock.sendall(self.codec.encode(message, partial=True))

    def send_raw(self, data: bytes):
        self.sock.sendall(data)

    def recv(self):
        """The next packet decoded, or None when the relay closed."""
        try:
            body = self.codec.read_body(self._read)
        except (ConnectionError, ssl.SSLError):
            return None
        return None if body is None else self.codec.decode(body)

    def login(self, record, **changes):
        """Logs in (a field changed to None is left out); the answer."""
        self.send(login_fields(record, **changes), partial=True)
        return self.recv()

    def close(self):
        self.sock.close()


# --- media as the cloud session sends it ---------------------------------------

def codec_word(tag: str) -> bytes:
    """A codec tag word as it travels: the 32-bit word little-endian."""
    return tag.encode("latin-1")[::-1] if tag else bytes(4)


def media_message(codec, kind, data=b"", frame_type=0, seq=0, starttime=0, span=40, flags=0,
                  event=0, ipcamtime=None):
    msg = codec.message()
    msg.type = 4
    m = msg.media_package
    m.type, m.event, m.frame_type, m.span = kind, event, frame_type, span
    m.size, m.starttime, m.seq, m.data = len(data), starttime, seq, data
    m.audiotalkid = ""
    m.ipcamtime = ipcamtime if ipcamtime is not None else int(time.time() * 1000)
    if flags:
        m.flags = flags
    return msg


def nal_units(stream: bytes) -> list:
    """The NAL units of an Annex B stream, each with its start code."""
    starts = []
    i = 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i - 1 if i > 0 and stream[i - 1] == 0 else i)
        i += 3
    return [stream[s:e] for s, e in zip(starts, starts[1:] + [len(stream)])]


def video_frames(stream: bytes, hevc=False):
    """(key frame, access unit) pairs and the parameter sets before the
    first key frame; one slice per picture, as the clips are encoded."""
    frames, prefix, param_sets = [], b"", b""
    for nal in nal_units(stream):
        head = nal[nal.index(b"\x00\x00\x01") + 3]
        kind = (head >> 1) & 0x3F if hevc else head & 0x1F
        vcl = kind < 32 if hevc else kind in (1, 5)
        key = 16 <= kind <= 21 if hevc else kind == 5
        if not vcl and not frames and kind in ((32, 33, 34) if hevc else (7, 8)):
            param_sets += nal
        if vcl:
            frames.append((key, prefix + nal))
            prefix = b""
        else:
            prefix += nal
    return frames, param_sets


def adts_frames(stream: bytes) -> list:
    """(header, payload) of each ADTS frame."""
    frames = []
    pos = 0
    while pos + 7 <= len(stream):
        assert stream[pos] == 0xFF and stream[pos + 1] & 0xF0 == 0xF0, "lost ADTS sync"
        header_len = 7 if stream[pos + 1] & 1 else 9
        length = ((stream[pos + 3] & 3) << 11) | (stream[pos + 4] << 3) | (stream[pos + 5] >> 5)
        frames.append((stream[pos:pos + header_len], stream[pos + header_len:pos + length]))
        pos += length
    return frames


def audio_config(sample_rate: int, channels: int) -> bytes:
    """The two configuration bytes the cloud session builds for AAC."""
    rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]
    index = rates.index(sample_rate)
    return struct.pack("BB", index // 2, (index % 2) * 128 + channels * 8)

"""A phone viewing the camera over P2P, for pytest: tests/support/p2p_peer in
the viewer role (a process in a namespace of the test's topology, its
signalling through the simulated cloud's broker), the client commands and
talk packages it sends (relay messages built with sim/pylib/relay_codec),
and the reading of what the camera sends on a session, which p2p_peer saves
as it arrives: relay messages framed by a 4-byte big-endian length, each
frame's header package followed by its raw frame bytes."""
import json
import os
import queue
import struct
import subprocess
import threading
import time

import relay_codec

CODEC = relay_codec.Codec()
LENGTH = struct.Struct(">I")

# Client commands.
CMD_STOP, CMD_PLAY, CMD_THUMBNAIL, CMD_REQUEST, CMD_MORE, CMD_SPEED = 0, 1, 3, 33, 34, 70
# Media package types.
AUDIO, VIDEO, AUDIO_CONFIG, VIDEO_CONFIG, FLAG_END, FLAG_START = 1, 2, 3, 4, 200, 201
# Codec tags of the configuration packages (stored little-endian).
VIDEO_TAGS = {b"264 ": "h264", b"hevc": "hevc"}
AUDIO_TAGS = {b"711a": "alaw", b"711u": "mulaw", b"aac ": "aac"}


class Viewer:
    """One p2p_peer process; `call` sends a command and returns its result,
    events and library log lines are kept as they come."""

    def __init__(self, prefix, build):
        self.proc = subprocess.Popen([*prefix, os.path.join(str(build), "tests", "p2p_peer")],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.results = queue.Queue()
        self.lock = threading.Lock()
        self.events = []
        self.logs = []
        self.save_dir = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            out = json.loads(line)
            with self.lock:
                if "log" in out:
                    self.logs.append(out["log"])
                elif "event" in out:
                    self.events.append(out)
                else:
                    self.results.put(out)

    def call(self, cmd, **fields):
        self.proc.stdin.write(json.dumps(dict(cmd=cmd, **fields)) + "\n")
        self.proc.stdin.flush()
        return self.results.get(timeout=60)  # a hang guard only

    def start(self, stun, turn, broker, ident, save_dir):
        self.save_dir = save_dir
        return self.call("start", role="viewer", stun=stun, stun_port=3478, turn=turn, turn_port=3478,
                         broker=str(broker), id=ident, save_dir=str(save_dir))["ok"]

    def named(self, name):
        with self.lock:
            return [e for e in self.events if e["event"] == name]

    def statuses(self, name, key=None):
        return [e["status"] for e in self.named(name) if key is None or e.get(name) == key]

    def send(self, session, data: bytes):
        return self.call("send", session=session, hex=data.hex())["result"]

    def received(self, session) -> bytes:
        path = os.path.join(str(self.save_dir), "session-%d.bin" % session)
        return open(path, "rb").read() if os.path.exists(path) else b""

    def close(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()


def command(code, sender, body=None, cmdid=None, channelno=None) -> bytes:
    """A framed client command (relay type 9)."""
    fields = {"cmdtype": code, "deviceid": sender}
    if body is not None:
        fields["message"] = body if isinstance(body, str) else json.dumps(body)
    if cmdid is not None:
        fields["cmdid"] = cmdid
    if channelno is not None:
        fields["channelno"] = channelno
    return CODEC.encode_fields({"client_cmd": fields})


def talk_package(audio: bytes, start, span, seq, source) -> bytes:
    """A framed talk package (relay type 4, package type 1); empty audio
    ends the talk."""
    msg = CODEC.message()
    msg.type = 4
    p = msg.media_package
    p.type, p.event, p.frame_type, p.span = AUDIO, 0, 0, span
    p.size, p.starttime, p.seq, p.data = len(audio), start, seq, audio
    p.audiotalkid = source
    return CODEC.encode(msg)


class Package:
    """A package the camera sent: its media package or other body, and the
    raw frame bytes that followed a frame's header package."""

    def __init__(self, message, raw):
        self.message = message
        self.raw = raw

    @property
    def media(self):
        return self.message.media_package if self.message.type == 4 else None

    @property
    def kind(self):
        return self.media.type if self.media is not None else None

    @property
    def ipcam(self):
        return self.message.ipcam_cmd.type if self.message.type == 10 else None


def packages(data: bytes) -> list:
    """The whole packages of a session's bytes (a cut tail is left out)."""
    out, pos = [], 0
    while pos + LENGTH.size <= len(data):
        (n,) = LENGTH.unpack_from(data, pos)
        end = pos + LENGTH.size + n
        if end > len(data):
            break
        message = CODEC.decode(data[pos + LENGTH.size:end]).message
        raw = b""
        m = message.media_package if message.type == 4 else None
        if m is not None and m.type in (AUDIO, VIDEO) and not m.data and m.size:
            if end + m.size > len(data):
                break
            raw = data[end:end + m.size]
            end += m.size
        out.append(Package(message, raw))
        pos = end
    return out


def streams(pkgs) -> dict:
    """From the first video key frame on: the video as Annex B (the
    configuration's parameter sets, then the frames), the audio frames, the
    codec names and the frame counts."""
    first = next((i for i, p in enumerate(pkgs) if p.kind == VIDEO and p.media.frame_type == 1), None)
    out = {"video": b"", "audio": [], "vcodec": None, "acodec": None, "frames": 0, "keys": 0}
    if first is None:
        return out
    config = [p for p in pkgs[:first] if p.kind == VIDEO_CONFIG]
    if config:
        data = config[-1].media.data
        out["vcodec"] = VIDEO_TAGS.get(data[:4][::-1]) or VIDEO_TAGS.get(data[:4])
        out["acodec"] = AUDIO_TAGS.get(data[4:8][::-1]) or AUDIO_TAGS.get(data[4:8])
        out["video"] = data[8:]
    for p in pkgs[first:]:
        if p.kind == VIDEO:
            out["video"] += p.raw
            out["frames"] += 1
            out["keys"] += p.media.frame_type == 1
        elif p.kind == AUDIO:
            out["audio"].append(p.raw)
    return out


def adts(aac_frames, rate_index=11, channels=1) -> bytes:
    """Raw AAC frames in ADTS headers (AAC LC)."""
    out = b""
    for f in aac_frames:
        n = len(f) + 7
        out += bytes([0xFF, 0xF1, (1 << 6) | (rate_index << 2) | (channels >> 2),
                      ((channels & 3) << 6) | (n >> 11), (n >> 3) & 0xFF, ((n & 7) << 5) | 0x1F, 0xFC]) + f
    return out


def wait_for(check, limit=180.0):
    """Polls until check() gives something true; the limit stops a hang only."""
    end = time.monotonic() + limit
    while True:
        got = check()
        if got or time.monotonic() > end:
            return got
        time.sleep(0.05)

"""A channel's media as the relay receives it, written as files a player
reads: video as an Annex B stream (each key frame behind the parameter sets
of the configuration package before it), AAC with ADTS headers (built from
the audio configuration unless the frames carry their own), G.711 raw,
pictures as JPEG files; and a log of every package (frames.jsonl).

Configuration payloads are [video codec tag][audio codec tag][bytes], each
tag a 32-bit word held little-endian in memory, so "264 " arrives as the
bytes 20 34 36 32.
"""
import json
import re
import struct
import time

VIDEO_FILES = {"264 ": "video.h264", "hevc": "video.h265"}
AUDIO_FILES = {"aac ": "audio.aac", "711a": "audio.alaw", "711u": "audio.ulaw", "726 ": "audio.g726"}
LOGIN_ENCODE = {1: "264 ", 2: "hevc"}
SAFE_NAME = re.compile(r"[^A-Za-z0-9._-]")

# MediaPackage.type
EVENT, AUDIO, VIDEO, AUDIO_CONFIG, VIDEO_CONFIG, PICTURE, EVENT_IMAGE, FACE_INFO = 0, 1, 2, 3, 4, 5, 7, 13
# Message command 8 entries of face and AI data.
FACE_ENTRIES = (1, 4, 5, 6, 12)
KEY_FRAME = 1


def safe_name(text: str) -> str:
    """A folder name for an outside text (device id, stream name)."""
    name = SAFE_NAME.sub("_", text)[:64]
    return name if name.strip(".") else "_"


def codec_tag(data: bytes, offset: int) -> str:
    """The tag word at offset, spelled most significant byte first."""
    if len(data) < offset + 4:
        return ""
    word = data[offset:offset + 4][::-1]
    return "" if word == b"\0\0\0\0" else word.decode("latin-1")


def adts_header(config: bytes, payload_length: int) -> bytes:
    """ADTS for AAC-LC from the two configuration bytes (sampling index,
    channels); the object type they carry is not read."""
    index = ((config[0] & 0x07) << 1) | (config[1] >> 7)
    channels = (config[1] >> 3) & 0x0F
    length = payload_length + 7
    profile = 1                                  # AAC LC
    return bytes([0xFF, 0xF1, (profile << 6) | (index << 2) | (channels >> 2),
                  ((channels & 3) << 6) | (length >> 11), (length >> 3) & 0xFF,
                  ((length & 7) << 5) | 0x1F, 0xFC])


def has_adts(data: bytes) -> bool:
    return len(data) >= 7 and data[0] == 0xFF and (data[1] & 0xF6) == 0xF0


class ChannelMedia:
    def __init__(self, directory, device, channel, login_encode, announce):
        self.dir = directory / safe_name(device) / safe_name(channel)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.label = f"device {device} {channel}"
        self.playback = None            # connection and client id of a playback's files
        self.announce = announce
        self.video_tag = LOGIN_ENCODE.get(login_encode, "264 ")
        self.param_sets = b""
        self.audio_tag = ""
        self.audio_config = b""
        self.files = {}
        self.counts = {"video": 0, "key": 0, "audio": 0, "picture": 0, "event": 0, "config": 0}
        self.log = open(self.dir / "frames.jsonl", "a", buffering=1)
        self.entries = []               # message command 8 face and AI entries
        self.doorbells = []             # message command 3 entries
        self.face_infos = []            # type-13 packages
        self._times = []
        self._announced_fps = None
        self._announced_at = 0.0

    def _write(self, name, data):
        f = self.files.get(name)
        if f is None:
            f = self.files[name] = open(self.dir / name, "ab", buffering=0)
        f.write(data)

    def handle(self, pkg, missing):
        entry = {"t": int(time.time() * 1000), "type": pkg.type, "frame_type": pkg.frame_type,
                 "flags": pkg.flags, "event": pkg.event, "seq": pkg.seq, "starttime": pkg.starttime,
                 "span": pkg.span, "ipcamtime": pkg.ipcamtime, "size": pkg.size, "data": len(pkg.data)}
        if pkg.extra_info:
            entry["extra_info"] = pkg.extra_info
        if missing:
            entry["missing"] = missing
        data = pkg.data
        if pkg.type == VIDEO_CONFIG:
            self.counts["config"] += 1
            self.video_tag = codec_tag(data, 0) or self.video_tag
            self.param_sets = data[8:]
            entry["config"] = data[8:].hex()
        elif pkg.type == AUDIO_CONFIG:
            self.counts["config"] += 1
            self.audio_tag = codec_tag(data, 4) or self.audio_tag
            self.audio_config = data[8:]
            entry["config"] = data[8:].hex()
        elif pkg.type == VIDEO:
            self._video(pkg, data)
        elif pkg.type == AUDIO:
            entry["written"] = self._audio(data)
        elif pkg.type == PICTURE:
            self.counts["picture"] += 1
            name = f"picture-{self.counts['picture']:04d}.jpg"
            (self.dir / name).write_bytes(data)
            entry["file"] = name
            self.announce(f"{self.label}: picture {len(data)} bytes")
        elif pkg.type == FACE_INFO:
            self._face_info(pkg, data)
        elif pkg.type in (EVENT, EVENT_IMAGE):
            self.counts["event"] += 1
            self.announce(f"{self.label}: event {pkg.event} (type {pkg.type})")
        self.log.write(json.dumps(entry) + "\n")

    def _video(self, pkg, data):
        name = VIDEO_FILES.get(self.video_tag, "video.h264")
        if pkg.frame_type == KEY_FRAME:
            self.counts["key"] += 1
            if self.param_sets:
                self._write(name, self.param_sets)
        self._write(name, data)
        self.counts["video"] += 1
        self._rate()

    def _audio(self, data) -> bool:
        name = AUDIO_FILES.get(self.audio_tag)
        if not name:
            return False
        if self.audio_tag == "aac " and not has_adts(data):
            if len(self.audio_config) < 2:
                return False                     # no configuration yet: nothing to frame it with
            data = adts_header(self.audio_config, len(data)) + data
        self._write(name, data)
        self.counts["audio"] += 1
        return True

    def _rate(self):
        now = time.monotonic()
        self._times.append(now)
        while self._times and self._times[0] < now - 2.0:
            self._times.pop(0)
        span = now - self._times[0]
        if span < 1.0:
            return                               # too soon to tell a rate
        fps = round((len(self._times) - 1) / span)
        last = self._announced_fps
        if last is None or (abs(fps - last) >= 2 and now - self._announced_at >= 5.0):
            self._announced_fps = fps
            self._announced_at = now
            self.announce(f"{self.label}: streaming {fps} fps")

    def usage_image(self, cmd):
        """Usage images (message command 8, info type 15): each stored as
        usage-NNNN.jpg (when it carries a picture) beside its properties."""
        for info in cmd.infos:
            if info.type != 15:
                continue
            self.counts["usage"] = self.counts.get("usage", 0) + 1
            stem = f"usage-{self.counts['usage']:04d}"
            props = {kv.key: kv.value for kv in info.properties}
            props["data_size"] = info.data_size
            if info.data:
                (self.dir / f"{stem}.jpg").write_bytes(info.data)
            (self.dir / f"{stem}.json").write_text(json.dumps(props))
            self.announce(f"{self.label}: usage image {len(info.data)} bytes")

    def face_data(self, cmd):
        """Face and AI entries of a message command 8 (types 1 face event,
        4 heat map, 5 and 6 recognised faces, 12 batch pictures): each kept
        with its properties and data size, its data stored as
        entry-NNNN.bin."""
        for info in cmd.infos:
            if info.type not in FACE_ENTRIES:
                continue
            self.counts["entry"] = self.counts.get("entry", 0) + 1
            stem = f"entry-{self.counts['entry']:04d}"
            record = {"type": info.type, "properties": {kv.key: kv.value for kv in info.properties},
                      "data_size": info.data_size, "data": len(info.data)}
            if info.data:
                (self.dir / f"{stem}.bin").write_bytes(info.data)
                record["file"] = f"{stem}.bin"
            self.entries.append(record)
            self.announce(f"{self.label}: entry type {info.type}")

    def doorbell(self, cmd):
        """Door-bell statuses (message command 3): the entry types in order."""
        for info in cmd.infos:
            self.doorbells.append({"type": info.type, "properties": {kv.key: kv.value for kv in info.properties}})
            self.announce(f"{self.label}: door bell {info.type}")

    def _face_info(self, pkg, data):
        """A frame's face information (type 13): a count byte and that many
        18-byte faces (offset u32, gender, age, height, width, x, y as u16,
        4 bytes 0; little-endian as the camera holds them)."""
        count = data[0] if data else -1
        faces = []
        if count >= 0 and len(data) == 1 + 18 * count:
            for i in range(count):
                offset, gender, age, h, w, x, y = struct.unpack_from("<IBBHHHH", data, 1 + 18 * i)
                faces.append({"offset": offset, "gender": gender, "age": age, "h": h, "w": w, "x": x, "y": y})
        self.face_infos.append({"pts": pkg.starttime, "ipcamtime": pkg.ipcamtime, "count": count,
                                "length": len(data), "faces": faces})
        self.counts["face_info"] = self.counts.get("face_info", 0) + 1

    def summary(self) -> dict:
        return {"entries": list(self.entries), "doorbells": list(self.doorbells),
                "face_infos": list(self.face_infos),
                "dir": str(self.dir), "files": sorted(self.files), "counts": dict(self.counts),
                "video_codec": self.video_tag.strip(), "audio_codec": self.audio_tag.strip()}

    def close(self):
        for f in self.files.values():
            f.close()
        self.files = {}
        self.log.close()


FILE_PACKAGE = 19
FILE_END = 19


class LogFiles:
    """The files a "log" connection uploads: each rebuilt from its file
    packages (type 19) under the base name they carry in audiotalkid, with
    every chunk's size and arrival time (ms) and the end marks seen."""

    def __init__(self, directory, device):
        self.dir = directory / safe_name(device)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.files = {}
        self.ends = []

    def handle(self, pkg, connection):
        now = int(time.time() * 1000)
        if pkg.type != FILE_PACKAGE:
            return
        if pkg.event == FILE_END and not pkg.data:
            self.ends.append({"connection": connection, "t": now, "name": pkg.audiotalkid})
            return
        name = safe_name(pkg.audiotalkid or "unnamed")
        entry = self.files.setdefault(name, {"name": name, "chunks": [], "connection": connection})
        entry["chunks"].append({"size": len(pkg.data), "t": now})
        with open(self.dir / name, "ab") as f:
            f.write(pkg.data)

    def summary(self) -> dict:
        return {"dir": str(self.dir), "files": list(self.files.values()), "ends": list(self.ends)}

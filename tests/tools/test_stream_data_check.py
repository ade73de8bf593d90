"""The stream_data reader against files written here from the format: whole
files pass, each kind of damage is named, and the video taken out of a file
made from a real clip decodes to the clip's frames."""
import pathlib
import struct
import subprocess
import sys

import media_fixtures
import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import stream_data_check as sdc  # noqa: E402

TAG_264 = struct.unpack(">I", b"264 ")[0]
TAG_HEVC = struct.unpack(">I", b"hevc")[0]
TAG_AAC = struct.unpack(">I", b"aac ")[0]
PARAMS = b"\0\0\0\1\x67\x42\0\0\0\0\1\x68\xce"


def record(kind, sync=0, span=0, payload=b"", time=0, seq=0, length=None):
    return sdc.HEADER.pack(kind, sync, span, len(payload) if length is None else length, time, seq) + payload


class Writer:
    """A file as the format describes it; closing writes the index block."""

    def __init__(self, video_tag=TAG_264, audio_tag=0, params=PARAMS, audio_config=b"\x14\x08"):
        self.body = bytearray()
        self.entries = []
        self.tags = struct.pack("<II", video_tag, audio_tag)
        self.audio_tag = audio_tag
        self.params, self.audio_config = params, audio_config
        self.seq = 0

    def offset(self):
        return sdc.HEAD_BYTES + len(self.body)

    def key(self, time, payload=b"\x65key", static_span=None):
        """A key frame, or with static_span a static flag that replaces one."""
        self.entries.append((self.offset(), time))
        self.body += record(sdc.VIDEO_CONFIG, payload=self.tags + self.params, time=time)
        if self.audio_tag:
            self.body += record(sdc.AUDIO_CONFIG, payload=self.tags + self.audio_config, time=time)
        self.seq += 1
        if static_span is None:
            self.body += record(sdc.VIDEO, sdc.SYNC_KEY, 33, payload, time, self.seq)
        else:
            self.body += record(sdc.VIDEO, sdc.SYNC_STATIC, static_span, time=time, seq=self.seq)

    def extra_static(self, time, span=60000):
        self.body += record(sdc.VIDEO, sdc.SYNC_STATIC, span, time=time, seq=self.seq)

    def frame(self, time, payload=b"\x41p", video=True):
        self.seq += 1
        self.body += record(sdc.VIDEO if video else sdc.AUDIO, 0, 33, payload, time, self.seq)

    def close(self, span, entries=None, size=None):
        entries = self.entries if entries is None else entries
        block = struct.pack("<III", size if size is not None else sdc.HEAD_BYTES + len(self.body), span,
                            len(entries))
        block += b"".join(struct.pack("<II", *e) for e in entries)
        block = block.ljust(sdc.INDEX_BYTES, b"\0")
        return record(sdc.INDEX, payload=block) + bytes(self.body)


def gop_file(audio=False):
    w = Writer(audio_tag=TAG_AAC if audio else 0)
    for g in range(3):
        w.key(g * 2000)
        for t in range(40, 2000, 400):
            w.frame(g * 2000 + t)
            if audio:
                w.frame(g * 2000 + t + 1, b"\x21au", video=False)
    return w


def whole_files():
    one = Writer()
    one.key(0)
    yield "one key frame", one.close(33)
    yield "three GOPs with AAC", gop_file(audio=True).close(6000)
    static = Writer()
    static.key(0)
    static.extra_static(0)
    static.frame(40)
    static.key(2000, static_span=60000)
    static.key(4000, static_span=60000)
    yield "static period", static.close(4033)
    full = Writer()
    for i in range(sdc.ENTRIES_MAX):
        full.key(i * 400)
    yield "126 entries", full.close(sdc.ENTRIES_MAX * 400)


@pytest.mark.parametrize("data", [pytest.param(d, id=n) for n, d in whole_files()])
def test_whole_files_have_no_problems(data):
    assert sdc.check(data) == []


def test_the_one_key_frame_file_layout():
    w = Writer()
    w.key(0)
    out = sdc.read(w.close(33))
    assert [(r.offset, r.kind) for r in out.records] == [(0, 5), (1040, 4), (1040 + 16 + 8 + len(PARAMS), 2)]
    assert out.index.entries == [(1040, 0)]
    summary = sdc.summary(w.close(33))
    assert (summary["codec"], summary["key_frames"], summary["entries"]) == ("h264", 1, 1)


def test_a_key_frame_without_parameter_sets_gets_the_configurations():
    w = Writer(audio_tag=TAG_AAC)
    w.key(0, b"\0\0\1\x65key")
    w.frame(40, b"\0\0\1\x41p")
    w.frame(41, b"\x21au", video=False)
    w.key(80, PARAMS + b"\0\0\1\x65k2")
    video, audio, config = sdc.extract(w.close(113))
    assert video == PARAMS + b"\0\0\1\x65key\0\0\1\x41p" + PARAMS + b"\0\0\1\x65k2"
    assert (audio, config) == (b"\x21au", b"\x14\x08")


def _patch(data, at, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, at, value)
    return bytes(data)


def damaged_files():
    good = gop_file(audio=True)
    data = good.close(6000)
    entry1 = 16 + 12 + 8
    yield "size", good.close(6000, size=len(data) - 1), "index size"
    yield "entry offset", _patch(data, entry1, "<I", good.entries[1][0] + 16), "index entries"
    yield "entry time", _patch(data, entry1 + 4, "<I", 1999), "index entries"
    yield "missing entry", good.close(6000, entries=good.entries[:2]), "index entries"
    yield "span short", good.close(3000), "ends before the last video frame"
    yield "cut file", data[:-3], "runs 3 bytes past the end"
    yield "index header", _patch(data, 0, "<B", sdc.VIDEO), "index header"
    yield "last bytes of the block", _patch(data, 16 + 1020, "<I", 1), "not zero"
    yield "too many entries", _patch(data, 16 + 8, "<I", 127), "at most 126"
    yield "short head", data[:1000], "shorter than"
    no_audio_config = Writer(audio_tag=TAG_AAC)
    no_audio_config.audio_tag = 0  # the tag says AAC, no record follows
    no_audio_config.key(0)
    yield "audio configuration missing", no_audio_config.close(33), "no audio configuration follows"
    bare = Writer()
    bare.key(0)
    bare.seq += 1
    bare.body += record(sdc.VIDEO, sdc.SYNC_KEY, 33, b"\x65k", 2000, bare.seq)
    yield "key frame without configuration", bare.close(2000), "without configuration"
    payload_flag = Writer()
    payload_flag.key(0)
    payload_flag.body += record(sdc.VIDEO, sdc.SYNC_STATIC, 60000, b"x", 0, payload_flag.seq)
    yield "static flag with payload", payload_flag.close(33), "static flag with 1 payload"
    stray = Writer()
    stray.key(0)
    stray.frame(40)
    stray.extra_static(40)
    yield "stray static flag", stray.close(73), "neither replacing nor after a key frame"
    span = Writer()
    span.key(0)
    span.body += record(sdc.VIDEO, 0, 40, b"\x41p", 40, 9)
    yield "frame span", span.close(73), "frame span 40"
    late = Writer()
    late.body += record(sdc.VIDEO, 0, 33, b"\x41p", 0, 1)
    late.key(40)
    yield "frames before the first key group", late.close(73), "does not open with a key group"
    hevc = Writer(video_tag=TAG_HEVC)
    hevc.key(0)
    mixed = Writer()
    mixed.key(0)
    mixed.body += hevc.body
    mixed.entries.append((sdc.HEAD_BYTES + len(mixed.body) - len(hevc.body), 0))
    yield "codec changes", mixed.close(33), "codec hevc after h264"
    bad_tag = Writer(video_tag=0x31323334)
    bad_tag.key(0)
    yield "unknown video tag", bad_tag.close(33), "video tag"


@pytest.mark.parametrize("data,problem", [pytest.param(d, p, id=n) for n, d, p in damaged_files()])
def test_damage_is_named(data, problem):
    problems = sdc.check(data)
    assert any(problem in p for p in problems), problems


@pytest.mark.parametrize("clip,fmt,tag", [
    ("h264_640x360.h264", "h264", TAG_264),
    ("h265_640x360.h265", "hevc", TAG_HEVC),
])
def test_video_taken_out_decodes_to_the_clips_frames(tmp_path, clip, fmt, tag):
    data = media_fixtures.fixture(clip).read_bytes()
    units = media_fixtures.read_index(clip + ".index")[:60]
    # The parameter sets ride in front of every IDR picture already; the
    # configuration record holds them once more, the way the camera sends them.
    w = Writer(video_tag=tag, params=b"")
    flags = 0
    for u in units:
        payload = data[u.offset:u.offset + u.size]
        if u.key:
            w.key(u.time_ms, payload)
            if flags < 1:
                w.extra_static(u.time_ms)
                flags += 1
        else:
            w.frame(u.time_ms, payload)
    stream = w.close(units[-1].time_ms + 33)
    assert sdc.check(stream) == []
    source = tmp_path / ("source." + fmt)
    source.write_bytes(b"".join(data[u.offset:u.offset + u.size] for u in units))
    path = tmp_path / "1700000000000.tmp"
    path.write_bytes(stream)
    out = tmp_path / ("out." + fmt)
    run = subprocess.run([sys.executable, str(pathlib.Path(sdc.__file__)), str(path), "--video", str(out)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    want = media_fixtures.framemd5(source, fmt)
    assert len(want) == len(units)
    assert media_fixtures.framemd5(out, fmt) == want


def test_the_command_line_reports_problems(tmp_path):
    path = tmp_path / "1.tmp"
    path.write_bytes(gop_file().close(100))
    run = subprocess.run([sys.executable, str(pathlib.Path(sdc.__file__)), str(path)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert "ends before the last video frame" in run.stdout

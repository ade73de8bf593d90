"""Files of the MP4 writer against independent readers: ffprobe (streams,
packets), ffmpeg (decoding with -xerror, framemd5 against the source,
trace_headers as the reference for the analyser's fields) and mediainfo;
the box walker checks that every size nests."""
import json
import re
import shutil
import struct
import subprocess

import pytest

import media_fixtures
import mp4_boxes

STREAMS = {
    "h264+aac": {"video": "h264_640x360.h264", "audio": "audio_16k.aac", "rate": 16000,
                 "channels": 1, "codec": "h264", "acodec": "aac", "seconds": 20},
    "h264+alaw": {"video": "h264_320x240.h264", "audio": "audio_8k.alaw", "rate": 8000,
                  "channels": 1, "codec": "h264", "acodec": "pcm_alaw", "seconds": 20,
                  "size": "320x240"},
    "h265+aac": {"video": "h265_640x360.h265", "audio": "audio_16k.aac", "rate": 16000,
                 "channels": 1, "codec": "hevc", "acodec": "aac", "seconds": 20},
    "multi-slice": {"video": "h264_slices.h264", "audio": "audio_44k_stereo.aac",
                    "rate": 44100, "channels": 2, "codec": "h264", "acodec": "aac",
                    "seconds": 3},
    "interlaced": {"video": "h264_interlaced.h264", "codec": "h264", "seconds": 3},
    "main": {"video": "h264_main.h264", "codec": "h264", "seconds": 3},
    "jvt matrices": {"video": "h264_cqm.h264", "codec": "h264", "seconds": 3},
}


def run(*argv, check=True):
    return subprocess.run([str(a) for a in argv], capture_output=True, check=check,
                          stdin=subprocess.DEVNULL)


@pytest.fixture
def probe_tool(build_dir):
    tool = build_dir / "tests" / "mp4_write_probe"
    if not tool.exists():
        pytest.fail(f"{tool} is not built")
    return tool


def write(tool, out, stream, *extra):
    argv = [tool, "write", out, "--video", media_fixtures.fixture(stream["video"]),
            "--size", stream.get("size", "640x360")]
    if stream["codec"] == "hevc":
        argv.append("--hevc")
    if "audio" in stream:
        argv += ["--audio", media_fixtures.fixture(stream["audio"]), "--rate", stream["rate"],
                 "--channels", stream["channels"]]
        if stream["acodec"] == "pcm_alaw":
            argv.append("--alaw")
    result = run(*argv, *extra, check=False)
    assert result.returncode == 0, result.stdout.decode() + result.stderr.decode()
    return result.stdout.decode()


def streams(path):
    out = run("ffprobe", "-v", "error", "-show_streams", "-of", "json", path).stdout
    return {s["codec_type"]: s for s in json.loads(out)["streams"]}


def key_flags(path):
    out = run("ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
              "packet=flags", "-of", "csv=p=0", path).stdout.decode()
    return [n for n, flags in enumerate(out.split()) if flags.startswith("K")]


def hashes(*paths):
    """The checksum of each picture of each file's video: the files are
    decoded by one ffmpeg run, a source clip once for all its cases
    (media_fixtures keeps what it decoded by content)."""
    return [media_fixtures.frame_digests(lines) for lines in media_fixtures.framemd5_many(paths)]


def sync_samples(data, boxes):
    stss = [b for b in mp4_boxes.find_all(boxes, "stss")]
    assert len(stss) == 1
    box = stss[0]
    count = struct.unpack(">I", data[box.offset + 12:box.offset + 16])[0]
    return [struct.unpack(">I", data[box.offset + 16 + 4 * i:box.offset + 20 + 4 * i])[0] - 1
            for i in range(count)]


@pytest.mark.parametrize("name", list(STREAMS))
def test_written_file_reads_back(probe_tool, tmp_path, name):
    stream = STREAMS[name]
    out = tmp_path / "out.mp4"
    write(probe_tool, out, stream)
    data = out.read_bytes()
    boxes = mp4_boxes.walk(data)
    assert [b.type for b in boxes] == ["ftyp", "moov", "free", "mdat"]

    found = streams(out)
    video = found["video"]
    assert video["codec_name"] == stream["codec"]
    width, height = stream.get("size", "640x360").split("x")
    assert (video["width"], video["height"]) == (int(width), int(height))
    source = streams(media_fixtures.fixture(stream["video"]))["video"]
    assert video["profile"] == source["profile"]
    assert abs(float(video["duration"]) - stream["seconds"]) < 0.1
    if "audio" in stream:
        audio = found["audio"]
        assert audio["codec_name"] == stream["acodec"]
        assert int(audio["sample_rate"]) == stream["rate"]
        assert audio["channels"] == stream["channels"]
        assert abs(float(audio["duration"]) - stream["seconds"]) < 0.2

    assert key_flags(out) == sync_samples(data, boxes)
    status, errors = media_fixtures.decode_clean_framemd5(out)
    assert status == 0 and not errors, errors
    ours, source = hashes(out, media_fixtures.fixture(stream["video"]))
    assert ours and ours == source


@pytest.mark.skipif(not shutil.which("mediainfo"), reason="mediainfo is installed by install-deps")
@pytest.mark.parametrize("name", ["h264+aac", "h265+aac", "h264+alaw"])
def test_mediainfo_accepts(probe_tool, tmp_path, name):
    stream = STREAMS[name]
    out = tmp_path / "out.mp4"
    write(probe_tool, out, stream)
    info = json.loads(run("mediainfo", "--Output=JSON", out).stdout)
    tracks = {t["@type"]: t for t in info["media"]["track"]}
    # The 3GPP brand of the default flags names the format.
    assert tracks["General"]["Format"] in ("MPEG-4", "3gr6")
    assert tracks["Video"]["Format"] == {"h264": "AVC", "hevc": "HEVC"}[stream["codec"]]
    assert abs(float(tracks["Video"]["Duration"]) - stream["seconds"]) < 0.1
    assert "Audio" in tracks
    if stream["acodec"] == "aac":
        assert tracks["Audio"]["Format"] == "AAC"


def test_hvcc_profile_and_level_from_the_sps(probe_tool, tmp_path):
    stream = STREAMS["h265+aac"]
    out = tmp_path / "out.mp4"
    write(probe_tool, out, stream)
    data = out.read_bytes()
    at = data.find(b"hvcC")
    assert at > 0
    body = data[at + 4:]
    source = streams(media_fixtures.fixture(stream["video"]))["video"]
    assert body[1] & 0x1F == {"Main": 1, "Main 10": 2}[source["profile"]]
    assert body[12] == int(source["level"])
    assert body[16] & 3 == 1  # 4:2:0
    assert body[17] & 7 == 0 and body[18] & 7 == 0  # 8 bits


def test_cut_before_close_has_no_movie_box(probe_tool, tmp_path):
    out = tmp_path / "cut.mp4"
    write(probe_tool, out, STREAMS["main"], "--cut")
    probed = run("ffprobe", "-v", "error", out, check=False)
    assert probed.returncode != 0
    assert "moov atom not found" in probed.stderr.decode()
    # The head as Open wrote it: the reserved room still zero, the media
    # data header still 8 bytes long, the samples after it.
    data = out.read_bytes()
    room = 20971520
    assert data[4:8] == b"ftyp" and data[24:24 + room].count(0) == room
    assert data[24 + room:24 + room + 8] == b"\x00\x00\x00\x08mdat"
    assert len(data) > 24 + room + 16


@pytest.mark.parametrize("case", ["large media data", "room too small", "no room", "user data",
                                  "profile mode", "other recorders' boxes"])
def test_layouts_play(probe_tool, tmp_path, case):
    stream = STREAMS["h264+aac"]
    out = tmp_path / "out.mp4"
    extra = {"large media data": ["--limit", str(1 << 20)],
             "room too small": ["--estimate", "1"],
             "no room": ["--flags", "0"],
             "user data": ["--flags", "0", "--user", "pelux"],
             "profile mode": ["--profile", "0123456789"],
             "other recorders' boxes": ["--user", "pelux", "--makers"]}[case]
    write(probe_tool, out, stream, *extra)
    data = out.read_bytes()
    boxes = mp4_boxes.walk(data)
    kinds = [b.type for b in boxes]
    if case == "large media data":
        mdat = mp4_boxes.find(boxes, "mdat")
        assert struct.unpack(">I", data[mdat.offset:mdat.offset + 4])[0] == 1
        assert mdat.header == 16 and mdat.size > 1 << 20
        assert len(mp4_boxes.find_all(boxes, "co64")) == 2
    elif case == "room too small":
        assert kinds == ["ftyp", "free", "mdat", "moov"]
    elif case == "no room":
        assert kinds == ["ftyp", "mdat", "moov"]
    elif case == "user data":
        assert kinds == ["ftyp", "mdat", "moov", "udta"]
        assert boxes[-1].size == 27 and data.endswith(b"pelux")
    elif case == "profile mode":
        assert kinds == ["ftyp", "uuid", "moov", "free", "mdat"]
        profile = boxes[1]
        assert profile.size == 148 and data[profile.offset + 8:profile.offset + 12] == b"PROF"
        # 25 pictures a second keep the frame-rate words at 29.97.
        assert data[profile.offset + 132:profile.offset + 140] == bytes.fromhex("001DF851001DF851")
        assert data[profile.offset + 68:profile.offset + 72] == b"mp4a"
        assert data[profile.offset + 112:profile.offset + 116] == b"avc1"
        assert mp4_boxes.find(boxes, "moov").children[-1].type == "uuid"
    else:
        moov = [b.type for b in mp4_boxes.find(boxes, "moov").children]
        # AIPEC, Kodak and Sanyo user data and the SD-video boxes, each nesting.
        assert moov.count("udta") == 3 and "sdvp" in moov and "sdp2" in moov, moov
        atoms = [c.type for b in mp4_boxes.find(boxes, "moov").children if b.type == "udta"
                 for c in b.children]
        assert "AMBA" in atoms and "TAGS" in atoms, atoms
    status, errors = media_fixtures.decode_clean_framemd5(out)
    assert status == 0 and not errors, errors
    ours, source = hashes(out, media_fixtures.fixture(stream["video"]))
    assert ours == source


# The analyser's fields against ffmpeg's trace of the same headers.
TRACE_LINE = re.compile(r"\] \d+\s+(\w+)\s+[01]+ = (-?\d+)$")


def trace_headers(path):
    out = run("ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "trace", "-i", path,
              "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-").stderr.decode()
    units, current, in_packets = [], None, False
    for line in out.splitlines():
        if "[trace_headers" not in line:
            continue
        if "Packet:" in line:
            in_packets = True
            continue
        if not in_packets:
            continue
        if line.endswith("Sequence Parameter Set"):
            current = ("sps", {})
            units.append(current)
        elif line.endswith("Slice Header"):
            current = ("slice", {})
            units.append(current)
        elif line.endswith("Parameter Set") or line.endswith("Delimiter") or \
                line.endswith("Supplemental Enhancement Information"):
            current = None
        elif current is not None:
            match = TRACE_LINE.search(line)
            if match and match.group(1) not in current[1]:
                current[1][match.group(1)] = int(match.group(2))
    return units


@pytest.mark.parametrize("clip", ["h264_main.h264", "h264_high.h264", "h264_slices.h264",
                                  "h264_interlaced.h264", "h264_cqm.h264"])
def test_parsed_fields_equal_trace_headers(probe_tool, clip):
    path = media_fixtures.fixture(clip)
    ours = []
    for line in run(probe_tool, "headers", path).stdout.decode().splitlines():
        kind, *fields = line.split()
        ours.append((kind, {k: int(v) for k, v in (f.split("=") for f in fields)}))
    theirs = trace_headers(path)
    assert len(ours) == len(theirs) > 0
    compared = 0
    for (kind, mine), (their_kind, fields) in zip(ours, theirs):
        assert kind == their_kind
        assert mine.pop("rc") == 0
        common = set(mine) & set(fields)
        assert {k: mine[k] for k in common} == {k: fields[k] for k in common}
        compared += len(common)
    assert compared >= 4 * len(ours)

"""Codec data against ffmpeg and ffprobe: parameter sets equal what ffprobe
extracts, a decoder accepts a frame given only our parameter sets, and the
AAC configuration equals the one ffmpeg's encoder writes."""
import re
import subprocess

import pytest

H264 = {"codec": "h264", "encoder": ["-c:v", "libx264", "-x264-params", "slices=3"],
        "keep": {7, 8}, "type": lambda unit: unit[0] & 0x1F, "mode": "h264"}
H265 = {"codec": "hevc", "encoder": ["-c:v", "libx265", "-x265-params", "log-level=error:slices=2"],
        "keep": {32, 33, 34}, "type": lambda unit: (unit[0] >> 1) & 0x3F, "mode": "h265"}
WIDTH, HEIGHT = 320, 240


def run(*argv):
    return subprocess.run([str(a) for a in argv], capture_output=True, check=True)


def units(data: bytes):
    """NAL units of an Annex B stream, start codes and trailing zeros removed."""
    parts = data.split(b"\x00\x00\x01")[1:]
    return [p.rstrip(b"\x00") for p in parts if p.rstrip(b"\x00")]


def extradata(path):
    out = run("ffprobe", "-v", "error", "-select_streams", "0", "-show_streams", "-show_data",
              path).stdout.decode()
    block = out.split("extradata=", 1)[1].split("extradata_size=", 1)[0]
    hexdigits = "".join("".join(line[10:50].split())
                        for line in block.splitlines() if re.match(r"^[0-9a-f]{8}: ", line))
    return bytes.fromhex(hexdigits)


def encode(tmp_path, codec, frames, name):
    path = tmp_path / name
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        f"testsrc2=size={WIDTH}x{HEIGHT}:rate=25", "-frames:v", frames, *codec["encoder"],
        "-f", codec["codec"], path)
    return path


def probe(build_dir, tmp_path, mode, stream):
    tool = build_dir / "tests" / "csd_probe"
    if not tool.exists():
        pytest.fail(f"{tool} is not built")
    out = tmp_path / f"{mode}.csd"
    run(tool, mode, stream, out)
    return out.read_bytes()


@pytest.mark.parametrize("codec", [H264, H265], ids=["h264", "h265"])
def test_parameter_sets_equal_ffprobe_extradata(build_dir, tmp_path, codec):
    stream = encode(tmp_path, codec, 5, "five." + codec["codec"])
    data = stream.read_bytes()
    # The encoders write both start-code lengths: 4 bytes before the
    # parameter sets, 3 before later slices.
    assert re.search(b"[^\x00]\x00\x00\x01", data) and b"\x00\x00\x00\x01" in data

    ours = probe(build_dir, tmp_path, codec["mode"], stream)
    assert ours.startswith(b"\x00\x00\x01") or ours.startswith(b"\x00\x00\x00\x01")
    theirs = units(extradata(stream))
    assert [codec["type"](u) for u in theirs] == sorted(codec["keep"])
    assert units(ours) == theirs
    if codec is H264:
        assert units(probe(build_dir, tmp_path, "ordered", stream)) == theirs


@pytest.mark.parametrize("codec", [H264, H265], ids=["h264", "h265"])
def test_frame_decodes_with_our_parameter_sets_only(build_dir, tmp_path, codec):
    stream = encode(tmp_path, codec, 1, "one." + codec["codec"])
    data = stream.read_bytes()
    ours = probe(build_dir, tmp_path, codec["mode"], stream)
    # The first access unit stripped of its own parameter sets.
    body = b"".join(b"\x00\x00\x00\x01" + u for u in units(data)
                    if codec["type"](u) not in codec["keep"])

    def decode(blob, name):
        path = tmp_path / name
        path.write_bytes(blob)
        return subprocess.run(["ffmpeg", "-v", "error", "-f", codec["codec"], "-i", str(path),
                               "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"],
                              capture_output=True)

    bare = decode(body, "bare")
    assert bare.returncode != 0 or len(bare.stdout) == 0  # they are needed
    good = decode(ours + body, "ours")
    assert good.returncode == 0, good.stderr.decode(errors="replace")
    assert good.stderr == b""
    assert len(good.stdout) == WIDTH * HEIGHT * 3 // 2


@pytest.mark.parametrize("rate,channels", [(16000, 1), (44100, 2), (8000, 1)])
def test_audio_specific_config_equals_ffmpeg_aac(build_dir, tmp_path, rate, channels):
    m4a = tmp_path / "a.m4a"
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
        f"sine=frequency=440:sample_rate={rate}", "-t", "0.3", "-ac", channels,
        "-c:a", "aac", m4a)
    tool = build_dir / "tests" / "csd_probe"
    out = tmp_path / "asc"
    run(tool, "aac", rate, channels, out)
    ours = out.read_bytes()
    assert len(ours) == 2
    assert extradata(m4a)[:2] == ours

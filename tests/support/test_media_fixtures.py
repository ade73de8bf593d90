"""The media fixtures checked by ffprobe: each clip is what its name and the
maker promise, and each index agrees with ffprobe's packets."""
import json
import subprocess

import pytest

import media_fixtures


def ffprobe(*args):
    out = subprocess.run(["ffprobe", "-v", "error", *map(str, args), "-of", "json"],
                         capture_output=True, check=True, timeout=120).stdout
    return json.loads(out)


@pytest.mark.parametrize("clip", sorted(media_fixtures.VIDEO_CLIPS))
def test_clip_and_its_index_agree_with_ffprobe(clip):
    path = media_fixtures.fixture(clip)
    units = media_fixtures.read_index(clip + ".index")
    hevc = clip.endswith(".h265")
    codec, size = clip.split(".")[0].split("_")

    stream = ffprobe("-show_entries", "stream=codec_name,width,height", path)["streams"][0]
    assert (stream["codec_name"], f"{stream['width']}x{stream['height']}") == \
        ({"h264": "h264", "h265": "hevc"}[codec], size)
    packets = ffprobe("-show_entries", "packet=pos,size,flags", path)["packets"]
    assert [(u.offset, u.size, u.key) for u in units] == \
        [(int(p["pos"]), int(p["size"]), "K" in p["flags"]) for p in packets]
    frames = ffprobe("-show_entries", "frame=pict_type", path)["frames"]
    assert "B" not in {f["pict_type"] for f in frames}

    fps, gop = media_fixtures.VIDEO_FPS, media_fixtures.VIDEO_GOP
    assert len(units) == fps * media_fixtures.VIDEO_SECONDS
    assert [n for n, u in enumerate(units) if u.key] == list(range(0, len(units), gop))
    assert [u.time_ms for u in units] == [n * 1000 // fps for n in range(len(units))]
    # Every unit opens with its delimiter; every IDR unit carries the
    # parameter sets.
    data = path.read_bytes()
    delimiter, sets = (35, {32, 33, 34}) if hevc else (9, {7, 8})
    for u in units:
        kinds = [kind for _, kind in media_fixtures._nal_units(data[u.offset:u.offset + u.size], hevc)]
        assert kinds[0] == delimiter, u
        assert not u.key or sets <= set(kinds), u


@pytest.mark.parametrize("name, form, codec, rate", [
    ("audio_16k.aac", [], "aac", 16000),
    ("audio_8k.alaw", ["-f", "alaw", "-sample_rate", "8000"], "pcm_alaw", 8000),
    ("audio_8k.mulaw", ["-f", "mulaw", "-sample_rate", "8000"], "pcm_mulaw", 8000),
])
def test_audio_fixtures_are_mono_of_their_rate(name, form, codec, rate):
    info = ffprobe(*form, "-show_entries", "stream=codec_name,profile,sample_rate,channels:format=duration",
                   media_fixtures.fixture(name))
    stream = info["streams"][0]
    assert (stream["codec_name"], int(stream["sample_rate"]), stream["channels"]) == (codec, rate, 1)
    if codec == "aac":
        assert stream["profile"] == "LC"
    assert abs(float(info["format"]["duration"]) - media_fixtures.AUDIO_SECONDS) < 0.5


def test_picture_and_replay_clips_decode():
    picture = ffprobe("-show_entries", "stream=codec_name", media_fixtures.fixture("picture.jpg"))
    assert picture["streams"][0]["codec_name"] == "mjpeg"
    folder = media_fixtures.replay_clips()
    for name in media_fixtures.REPLAY_CLIPS:
        assert ffprobe("-show_entries", "stream=codec_name", folder / name)["streams"], name


def test_unknown_name_is_refused_with_the_list(tmp_path):
    result = subprocess.run(["/usr/bin/python3", "-B", media_fixtures.__file__, "--dir", tmp_path, "nope.h264"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "no media fixture 'nope.h264'" in result.stderr and "audio_16k.aac" in result.stderr

"""The project's one set of media fixtures, made with ffmpeg once per build
tree in <build>/test-media (test processes run side by side, so each file
under a lock of its own) and remade when its recipe changes.

Python tests use fixture(name) and read_index(name), and framemd5(path, fmt)
to compare what decodes from elementary streams; C++ tests reach the
same files through TestSupport::MediaFixture(name), which runs this file:

    python3 media_fixtures.py [--dir DIR] [--list] NAME...

Fixtures:
- the simulated encoders' replay clips (REPLAY_CLIPS);
- H.264 and H.265 at 320x240 and 640x360: 25 fps, a GOP of 25, no
  B-frames, an access unit delimiter in front of every picture and the
  parameter sets in front of every IDR picture, 20 s;
- for each of those an index of its access units "<clip>.index": one line
  "offset size key time_ms" per unit, cut at the delimiters;
- H.264 variants at 640x360 for the MP4 writer (VARIANT_CLIPS, 3 s, each
  with its index): main and high profile, eight slices per picture,
  interlaced (MBAFF), the JVT scaling matrices;
- AAC-LC in ADTS at 16 kHz, G.711 A-law and mu-law at 8 kHz (mono, 20 s);
  AAC-LC in ADTS at 44.1 kHz stereo (3 s);
- one JPEG picture.
"""
import argparse
import collections
import fcntl
import hashlib
import inspect
import os
import pathlib
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(os.environ.get("PELUX_SOURCE",
                                     pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", SOURCE / "build" / "asan"))

VIDEO_FPS = 25
VIDEO_GOP = 25
VIDEO_SECONDS = 20
AUDIO_SECONDS = 20

# The replay clips: 2 s at 20 fps, keyframe every 20 pictures.
_X265_REPLAY = ["-c:v", "libx265", "-preset", "ultrafast", "-g", "20", "-bf", "0",
                "-x265-params", "open-gop=0:log-level=error", "-f", "hevc"]
_LAVFI_REPLAY = ["-f", "lavfi", "-i", "testsrc2=rate=20", "-t", "2"]
REPLAY_CLIPS = {
    "main.h265": [*_LAVFI_REPLAY, "-s", "1920x1080", *_X265_REPLAY],
    "small.h265": [*_LAVFI_REPLAY, "-s", "640x360", *_X265_REPLAY],
    "main.h264": [*_LAVFI_REPLAY, "-s", "1920x1080", "-c:v", "libx264", "-preset", "ultrafast",
                  "-g", "20", "-bf", "0", "-f", "h264"],
    "snap.mjpeg": [*_LAVFI_REPLAY, "-s", "640x360", "-c:v", "mjpeg", "-f", "mjpeg"],
}


def _video(codec, size):
    source = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={VIDEO_FPS}", "-t", str(VIDEO_SECONDS)]
    if codec == "h264":
        return [*source, "-c:v", "libx264", "-preset", "veryfast", "-g", str(VIDEO_GOP),
                "-keyint_min", str(VIDEO_GOP), "-sc_threshold", "0", "-bf", "0",
                "-x264-params", "aud=1:repeat-headers=1", "-f", "h264"]
    params = (f"keyint={VIDEO_GOP}:min-keyint={VIDEO_GOP}:scenecut=0:open-gop=0:bframes=0:"
              "aud=1:repeat-headers=1:log-level=error")
    return [*source, "-c:v", "libx265", "-preset", "ultrafast", "-x265-params", params, "-f", "hevc"]


def _sine(rate):
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}", "-t", str(AUDIO_SECONDS),
            "-ac", "1"]


VIDEO_CLIPS = {f"{codec}_{size}.{codec}": _video(codec, size)
               for codec in ("h264", "h265") for size in ("320x240", "640x360")}

VARIANT_SECONDS = 3


def _h264_variant(profile, params=""):
    source = ["-f", "lavfi", "-i", f"testsrc2=size=640x360:rate={VIDEO_FPS}",
              "-t", str(VARIANT_SECONDS)]
    x264 = "aud=1:repeat-headers=1" + (":" + params if params else "")
    return [*source, "-c:v", "libx264", "-preset", "veryfast", "-profile:v", profile,
            "-g", str(VIDEO_GOP), "-keyint_min", str(VIDEO_GOP), "-sc_threshold", "0",
            "-bf", "0", "-x264-params", x264, "-f", "h264"]


VARIANT_CLIPS = {
    "h264_main.h264": _h264_variant("main"),
    "h264_high.h264": _h264_variant("high"),
    "h264_slices.h264": _h264_variant("high", "slices=8"),
    "h264_interlaced.h264": _h264_variant("high", "interlaced=1"),
    "h264_cqm.h264": _h264_variant("high", "cqm=jvt"),
}


def _pipeline_clip(codec, size, fps):
    """4 s of a test picture at fps, a key frame every second."""
    if codec == "h265":
        enc = ["-c:v", "libx265", "-x265-params",
               f"keyint={fps}:min-keyint={fps}:scenecut=0:open-gop=0:bframes=0:log-level=error", "-f", "hevc"]
    elif codec == "h264":
        enc = ["-c:v", "libx264", "-g", str(fps), "-bf", "0", "-sc_threshold", "0", "-f", "h264"]
    else:
        enc = ["-c:v", "mjpeg", "-f", "mjpeg"]
    return ["-f", "lavfi", "-i", f"testsrc=size={size}:rate={fps}", "-t", "4", *enc]


# The clips the video pipeline's tests give its replaying encoders (tests/plt):
# (codec, size, fps) -> file name.
PIPELINE_CLIPS = {(codec, size, fps): f"pipeline_{codec}_{size}_{fps}.{codec}"
                  for codec, size, fps in [("h265", "320x180", 10), ("h265", "256x144", 10),
                                           ("h264", "192x108", 10), ("h264", "320x180", 10),
                                           ("jpeg", "320x180", 1)]}

# File name -> ffmpeg arguments (before the output file).
ENCODED = {
    **{name: _pipeline_clip(*clip) for clip, name in PIPELINE_CLIPS.items()},
    **REPLAY_CLIPS,
    **VIDEO_CLIPS,
    **VARIANT_CLIPS,
    "audio_16k.aac": [*_sine(16000), "-c:a", "aac", "-profile:a", "aac_low", "-f", "adts"],
    "audio_44k_stereo.aac": ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                             "-t", str(VARIANT_SECONDS), "-ac", "2", "-c:a", "aac",
                             "-profile:a", "aac_low", "-f", "adts"],
    "audio_8k.alaw": [*_sine(8000), "-ar", "8000", "-f", "alaw"],
    "audio_8k.mulaw": [*_sine(8000), "-ar", "8000", "-f", "mulaw"],
    "picture.jpg": ["-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", "-f", "mjpeg"],
}
INDEXES = {clip + ".index": clip for clip in (*VIDEO_CLIPS, *VARIANT_CLIPS)}

Unit = collections.namedtuple("Unit", "offset size key time_ms")


def media_dir() -> pathlib.Path:
    return BUILD / "test-media"


def names():
    return [*ENCODED, *INDEXES]


def _nal_units(data: bytes, hevc: bool):
    """(offset of the start code prefix 00 00 01, NAL type) of every unit."""
    units = []
    i = data.find(b"\x00\x00\x01")
    while 0 <= i and i + 3 < len(data):
        head = data[i + 3]
        units.append((i, (head >> 1) & 0x3F if hevc else head & 0x1F))
        i = data.find(b"\x00\x00\x01", i + 3)
    return units


def make_index(data: bytes, hevc: bool):
    """Access units of an Annex B stream cut at its delimiters. An H.264
    unit starts with the zero byte of its delimiter's four-byte start code;
    an H.265 unit at the three-byte prefix, the zero byte before it ending
    the unit in front (where ffmpeg's parsers cut). Bytes in front of the
    first delimiter belong to the first unit."""
    delimiter = 35 if hevc else 9
    groups = []  # [start, NAL types]
    for offset, kind in _nal_units(data, hevc):
        if kind == delimiter:
            if not hevc and offset > 0 and data[offset - 1] == 0:
                offset -= 1
            groups.append([offset, []])
        if groups:
            groups[-1][1].append(kind)
    if groups:
        groups[0][0] = 0
    units = []
    for n, (start, kinds) in enumerate(groups):
        end = groups[n + 1][0] if n + 1 < len(groups) else len(data)
        key = any(16 <= kind <= 21 for kind in kinds) if hevc else 5 in kinds
        units.append(Unit(start, end - start, key, n * 1000 // VIDEO_FPS))
    return units


def _write_index(path: pathlib.Path, units):
    lines = ["# offset size key time_ms"]
    lines += [f"{u.offset} {u.size} {int(u.key)} {u.time_ms}" for u in units]
    path.write_text("\n".join(lines) + "\n")


def _recipe(name: str) -> str:
    if name in ENCODED:
        return " ".join(ENCODED[name])
    # An index is made again when its maker's code changes.
    code = inspect.getsource(_nal_units) + inspect.getsource(make_index)
    return hashlib.sha1(code.encode()).hexdigest() + " " + _recipe(INDEXES[name])


def fixture(name: str, directory: pathlib.Path = None) -> pathlib.Path:
    """The fixture's path, made first when missing or made by another recipe."""
    if name not in ENCODED and name not in INDEXES:
        raise KeyError(f"no media fixture {name!r}; there are: {', '.join(names())}")
    directory = pathlib.Path(directory) if directory else media_dir()
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / name
    stamp = directory / f".{name}.recipe"
    recipe = _recipe(name)
    with open(directory / f".{name}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if path.exists() and stamp.exists() and stamp.read_text() == recipe:
            return path
        partial = directory / (name + ".part")
        if name in ENCODED:
            subprocess.run(["ffmpeg", "-v", "error", "-y", *ENCODED[name], str(partial)],
                           check=True, stdin=subprocess.DEVNULL)
        else:
            clip = fixture(INDEXES[name], directory)
            _write_index(partial, make_index(clip.read_bytes(), clip.suffix == ".h265"))
        partial.rename(path)
        stamp.write_text(recipe)
    return path


def read_index(name: str, directory: pathlib.Path = None):
    """The units of an index fixture ("h264_640x360.h264.index")."""
    units = []
    for line in fixture(name, directory).read_text().splitlines():
        if line and not line.startswith("#"):
            offset, size, key, time_ms = (int(word) for word in line.split())
            units.append(Unit(offset, size, bool(key), time_ms))
    return units


def replay_clips() -> pathlib.Path:
    """The folder with the simulated encoders' replay clips made."""
    for name in REPLAY_CLIPS:
        fixture(name)
    return media_dir()


# framemd5 lines by (content digest, format): tests often decode the same
# bytes twice (what they got and what they expected, once found equal), and
# ffmpeg's decoders give the same frames for the same bytes.
_FRAMEMD5_SEEN = {}


def _decoder_input(path, fmt):
    """ffmpeg's options for one input: the file's format named (fmt), or
    None to let ffmpeg read its container (or guess by the name)."""
    return ["-threads", "1", *(["-f", fmt] if fmt else []), "-i", str(path)]


def framemd5(path, fmt=None):
    """ffmpeg's checksum line of each decoded frame of a file's video
    (format fmt: "h264", "hevc", ...; None for a container such as MP4),
    without the header lines. One decoding thread: the decoders give the
    same frames on any number of threads, and more only cost processor time
    in waiting on each other."""
    key = (hashlib.sha256(pathlib.Path(path).read_bytes()).digest(), fmt)
    if key not in _FRAMEMD5_SEEN:
        r = subprocess.run(["ffmpeg", "-v", "error", *_decoder_input(path, fmt), "-map", "0:v",
                            "-f", "framemd5", "-"], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0 and not r.stderr, r.stderr
        _FRAMEMD5_SEEN[key] = [line for line in r.stdout.splitlines() if not line.startswith("#")]
    return list(_FRAMEMD5_SEEN[key])


# ffmpeg's complaints decoding a file by (content digest, options, the
# name's suffix: without a format named, ffmpeg's guess weighs it), as
# framemd5's lines.
_DECODE_SEEN = {}


def decode_errors(path, options=()):
    """(exit code, standard error) of ffmpeg decoding the file (options
    before "-i": its format, rate, ...) to nothing."""
    key = (hashlib.sha256(pathlib.Path(path).read_bytes()).digest(), tuple(options), pathlib.Path(path).suffix)
    if key not in _DECODE_SEEN:
        r = subprocess.run(["ffmpeg", "-v", "error", *options, "-i", str(path), "-f", "null", "-"],
                           capture_output=True, text=True, timeout=120)
        _DECODE_SEEN[key] = (r.returncode, r.stderr)
    return _DECODE_SEEN[key]


def framemd5_many(paths, fmt=None):
    """framemd5 of each of several files (all of format fmt), in order. Those not seen yet are
    decoded by one ffmpeg run, each input to its own checksum output (ffmpeg
    loads its two hundred libraries once, not once a file), each by one
    decoding thread as there; should that run fail, each stream is decoded
    alone, so the failure names its file."""
    keys = [(hashlib.sha256(pathlib.Path(p).read_bytes()).digest(), fmt) for p in paths]
    todo = {}
    for path, key in zip(paths, keys):
        if key not in _FRAMEMD5_SEEN:
            todo.setdefault(key, path)
    if len(todo) > 1:
        with tempfile.TemporaryDirectory() as out:
            argv = ["ffmpeg", "-v", "error"]
            for path in todo.values():
                argv += _decoder_input(path, fmt)
            for n in range(len(todo)):
                argv += ["-map", "%d:v" % n, "-f", "framemd5", os.path.join(out, "%d.md5" % n)]
            r = subprocess.run(argv, capture_output=True, text=True, timeout=120 * len(todo))
            if r.returncode == 0 and not r.stderr:
                for n, key in enumerate(todo):
                    with open(os.path.join(out, "%d.md5" % n)) as f:
                        _FRAMEMD5_SEEN[key] = [line for line in f.read().splitlines() if not line.startswith("#")]
    return [framemd5(path, fmt) for path in paths]


def decode_clean_framemd5(path):
    """(exit code, standard error) of ffmpeg decoding every stream of a file
    with -xerror, as decode_errors; the framemd5 lines of its video, as
    framemd5, come from the same run (one start and one decoding instead
    of two), and are kept for framemd5 when the run was clean."""
    with tempfile.TemporaryDirectory() as out:
        md5 = os.path.join(out, "video.md5")
        r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-xerror", *_decoder_input(path, None),
                            "-map", "0:v", "-f", "framemd5", md5, "-map", "0", "-f", "null", "-"],
                           capture_output=True, text=True, timeout=120)
        if r.returncode == 0 and not r.stderr:
            with open(md5) as f:
                lines = [line for line in f.read().splitlines() if not line.startswith("#")]
            _FRAMEMD5_SEEN[(hashlib.sha256(pathlib.Path(path).read_bytes()).digest(), None)] = lines
    return r.returncode, r.stderr


def frame_digests(lines):
    """The checksums alone of framemd5 lines: a file's frames against
    another's whose time stamps differ (a container's against the
    elementary stream it was made from)."""
    return [line.split(",")[-1].strip() for line in lines]


def main(argv):
    parser = argparse.ArgumentParser(description="Makes the test media fixtures.")
    parser.add_argument("--dir", help="fixture folder (default: <build>/test-media)")
    parser.add_argument("--list", action="store_true", help="print the fixture names")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args(argv)
    if args.list:
        print("\n".join(names()))
    for name in args.names:
        try:
            print(fixture(name, args.dir))
        except (KeyError, subprocess.CalledProcessError) as error:
            print(f"media_fixtures: {error}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

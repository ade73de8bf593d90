"""The video pipeline's output checked by independent peers: ffprobe and
ffmpeg on the frames taken through psdk_stream_get (live encoders and the
replay of pre-encoded clips), zbarimg on a QR-mode analysis frame of a
code shown to the lens, and numpy on a decoded snapshot for the picture's
orientation. The pipeline runs in the probe (plt_video_probe) on a fresh
board; the board's control files are written with simctl."""
import json
import subprocess

import numpy
import pytest

import media_fixtures
from conftest import BUILD, simctl

PROBE = BUILD / "tests" / "plt_video_probe"
# Small pictures keep live encoding cheap: main 320x180, second 192x108,
# both 10 fps with one-second GOPs; snapshots 320x180 at 1 fps.
SMALL = ["--main", "320x180@10", "--gop", "1", "--second", "192x108@10:h264", "--snap", "320x180@1",
         "--qr", "320x180"]


def probe(board, *args, env=None):
    done = subprocess.run([str(PROBE), *map(str, args)], env=board.env(**(env or {})), capture_output=True,
                          text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    return done.stdout


def frames(output, stream):
    """(pts, key, phase) of each frame the probe took of a stream, in order."""
    out = []
    for line in output.splitlines():
        words = line.split()
        if words[:1] == ["frame"] and int(words[1]) == stream:
            out.append((int(words[3]), words[4] == "1", words[5]))
    return out


def state(output):
    return dict(line.split(" = ", 1) for line in output.splitlines() if " = " in line)


def stream_info(path):
    return subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                           "-of", "csv=p=0", str(path)], capture_output=True, text=True, check=True).stdout.strip()


def peer_keys(path):
    """Key flags of every decoded frame, as ffprobe sees them."""
    text = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "frame=key_frame", "-of", "json",
                           str(path)], capture_output=True, text=True, check=True).stdout
    return [f["key_frame"] == 1 for f in json.loads(text)["frames"]]


def nal_types(data, hevc):
    """NAL unit types of an Annex B stream, in order."""
    types = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0 or i + 3 >= len(data):
            return types
        head = data[i + 3]
        types.append((head >> 1) & 0x3F if hevc else head & 0x1F)
        i += 3


def make_clips(board, clips):
    """Pre-encoded clips for the replaying encoders: (codec, size, fps), made
    once for the build tree (media_fixtures)."""
    for codec, size, fps in clips:
        clip = media_fixtures.fixture(media_fixtures.PIPELINE_CLIPS[(codec, size, fps)])
        simctl(board, "replay", codec, clip, *(["--size", size] if codec != "jpeg" else []))
    simctl(board, "backend", "replay")


REPLAY_CLIPS = [("h265", "320x180", 10), ("h265", "256x144", 10), ("h264", "192x108", 10),
                ("h264", "320x180", 10), ("jpeg", "320x180", 1)]


@pytest.fixture(params=["live", "replay"])
def backend(request, board):
    if request.param == "replay":
        make_clips(board, REPLAY_CLIPS)
    return request.param


def check_h26x_frames(taken, keys_by_peer, fps, gop_frames):
    # The first frame after the receive start is an IDR picture.
    assert taken[0][1], "first frame is not a key frame"
    assert [k for _, k, _ in taken] == keys_by_peer
    # After the IDR asked for by the receive start, key frames come every
    # GOP seconds x fps frames.
    keys = [i for i, (_, k, _) in enumerate(taken) if k]
    assert len(keys) >= 3, keys
    assert all(b - a == gop_frames for a, b in zip(keys[1:], keys[2:])), keys
    # Time stamps 1/fps apart: exactly while the clock is stepped, and on
    # the frame grid before that (a loaded machine may drop a picture while
    # the clock still runs at real speed).
    interval = 1000000 // fps
    for (a, _, before), (b, _, phase) in zip(taken, taken[1:]):
        if phase == "step" and before == "step":
            assert b - a == interval
        else:
            assert b > a and (b - a) % interval == 0


def test_streams_come_out_as_configured(board, tmp_path, backend):
    out = probe(board, *SMALL, "grab", 0, 32, tmp_path / "main.es", "grab", 1, 25, tmp_path / "second.es",
                "grab", 2, 3, tmp_path / "snap.es", "state")
    assert stream_info(tmp_path / "main.es") == "hevc,320,180"
    assert stream_info(tmp_path / "second.es") == "h264,192,108"
    assert stream_info(tmp_path / "snap.es") == "mjpeg,320,180"
    assert "qfactor=50" in state(out)["venc.chn.2"]

    main = frames(out, 0)
    check_h26x_frames(main, peer_keys(tmp_path / "main.es"), fps=10, gop_frames=10)
    check_h26x_frames(frames(out, 1), peer_keys(tmp_path / "second.es"), fps=10, gop_frames=10)
    # The first picture carries its parameter sets in front of the IDR slice.
    types = nal_types((tmp_path / "main.es").read_bytes(), hevc=True)
    first_slice = next(i for i, t in enumerate(types) if t < 32)
    assert {32, 33, 34} <= set(types[:first_slice])
    assert types[first_slice] in (19, 20)

    snaps = frames(out, 2)
    assert len(snaps) == 3 and all(k for _, k, _ in snaps)
    assert snaps[2][0] - snaps[1][0] == 1000000


def test_codec_change_reaches_the_encoder_at_the_restart(board, tmp_path, backend):
    out = probe(board, *SMALL, "codec", 0, "grab", 0, 3, tmp_path / "before.es", "restart",
                "grab", 0, 3, tmp_path / "after.es", "entry", 1)
    assert stream_info(tmp_path / "before.es") == "hevc,320,180"
    assert stream_info(tmp_path / "after.es") == "h264,320,180"
    assert "entry 1 320 180 h264" in out
    after = frames(out, 0)[3:]
    assert after[0][1]
    types = nal_types((tmp_path / "after.es").read_bytes(), hevc=False)
    assert types[:types.index(5)].count(7) == 1 and 8 in types[:types.index(5)]


def test_width_change_shows_only_after_the_restart(board, tmp_path, backend):
    out = probe(board, *SMALL, "grab", 0, 2, tmp_path / "a.es", "quality", 256, 144, "grab", 0, 2, tmp_path / "b.es",
                "restart", "grab", 0, 2, tmp_path / "c.es", "entry", 2, "state")
    assert "quality 1" in out
    assert stream_info(tmp_path / "a.es") == "hevc,320,180"
    assert stream_info(tmp_path / "b.es") == "hevc,320,180"
    assert stream_info(tmp_path / "c.es") == "hevc,256,144"
    # The low entry keeps its own size.
    assert "entry 2 640 360 h265" in out
    assert state(out)["vpe.port.0.1"] == "on 256x144 format=11"


def test_qr_code_shown_to_the_lens_reads_back_in_qr_mode(board, tmp_path):
    text = "pelux qr 7f3a: WIFI:S:test;T:WPA;P:secret;;"
    code = tmp_path / "code.png"
    subprocess.run(["qrencode", "-o", str(code), "-s", "6", "-m", "4", text], check=True)
    simctl(board, "show", code)
    out = probe(board, "--qr", "640x360", "qr", tmp_path / "qr.pgm")
    assert "qr 640x360" in out
    decoded = subprocess.run(["zbarimg", "-q", "--raw", str(tmp_path / "qr.pgm")], capture_output=True, text=True)
    assert decoded.stdout.strip() == text


def marker_corner(jpeg, width, height):
    """The corner that holds the scene's orientation marker (a mostly white
    square), found on the decoded grey picture."""
    gray = subprocess.run(["ffmpeg", "-v", "error", "-i", str(jpeg), "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                          capture_output=True, check=True).stdout
    img = numpy.frombuffer(gray, dtype=numpy.uint8).reshape(height, width)
    side = max(4, height // 6) & ~1
    margin = max(2, height // 45) & ~1
    top, bottom = slice(margin, margin + side), slice(height - margin - side, height - margin)
    left, right = slice(margin, margin + side), slice(width - margin - side, width - margin)
    white = {name: float((img[rows, cols] > 200).mean())
             for name, rows, cols in [("top-left", top, left), ("top-right", top, right),
                                      ("bottom-left", bottom, left), ("bottom-right", bottom, right)]}
    corner = max(white, key=white.get)
    assert white[corner] > 0.6, white
    assert all(v < 0.1 for k, v in white.items() if k != corner), white
    return corner


@pytest.mark.parametrize("options, env, rotation, corner", [
    ([], {}, 0, "top-right"),
    (["--mirror", 1], {}, 0, "top-left"),
    ([], {"PSDK_FLIP": "1"}, 0, "bottom-right"),
    # The board's Mirror 1 is overridden by PSDK_MIRROR=0; the rotation then
    # mirrors and flips the sensor.
    (["--mirror", 1], {"PSDK_MIRROR": "0"}, 180, "bottom-left"),
], ids=["upright", "board-mirror", "flip-env", "rotate180-mirror-env-0"])
def test_orientation_on_a_decoded_snapshot(board, tmp_path, options, env, rotation, corner):
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    snap = tmp_path / "snap.jpg"
    probe(board, *SMALL, *options, "rotate", rotation, "grab", 2, 1, snap, env=env)
    assert marker_corner(snap, 320, 180) == corner

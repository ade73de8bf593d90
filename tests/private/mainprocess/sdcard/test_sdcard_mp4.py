"""MP4 recordings written through the recorder's flat interface (record
format 1) against real readers: ffprobe and ffmpeg -xerror read every file,
framemd5 of the files in order equals the source, the box walker finds every
box nested, mediainfo names the tracks; killed recordings are cut back to
their last checkpoint by the next start and play to it, and so are files of
a card that failed a while (the card's fault layer), which leaves neither
empty files nor open descriptors behind."""
import os
import shutil
import signal
import subprocess

import pytest

import media_fixtures
import mp4_boxes
from conftest import simctl
from media_fixtures import frame_digests, framemd5_many
from stepped_probe import run_stepped

START = 1709335800000  # 2024-03-01 23:30:00 UTC
GOP = 25  # pictures per GOP of the clips, 25 fps

# clip, its codec id and ffmpeg name; audio track, codec id, codec name,
# rate (None: no sound track expected).
STREAMS = {
    "h264+aac": ("h264_320x240.h264", 1, "h264", "audio_16k.aac", 4, "aac", 16000),
    "h264+alaw": ("h264_640x360.h264", 1, "h264", "audio_8k.alaw", 6, "pcm_alaw", 8000),
    "h265+aac": ("h265_320x240.h265", 8, "hevc", "audio_16k.aac", 4, "aac", 16000),
    "h264+mulaw": ("h264_320x240.h264", 1, "h264", "audio_8k.mulaw", 7, None, None),
    "h264 silent": ("h264_320x240.h264", 1, "h264", "audio_8k.alaw", 0, None, None),
}


def run(*argv, check=True, **kw):
    r = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300, **kw)
    if check:
        assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    return r


def feed_argv(build_dir, stream, seconds):
    clip, vcodec, _, audio, acodec, _, _ = STREAMS[stream]
    return [build_dir / "tests" / "sdcard_format_probe", "feed", "/mnt/sdcard/dev1",
            media_fixtures.fixture(clip), media_fixtures.fixture(clip + ".index"), vcodec,
            media_fixtures.fixture(audio), acodec, seconds, 0]


def mp4_env(board, tz="UTC", **extra):
    return board.env(**dict(dict(PROBE_FORMAT=1, PROBE_MP4DUR=10, TZ=tz), **extra))


def recordings(board):
    root = board.path("/mnt/sdcard/dev1/mp4")
    return sorted(p for p in root.rglob("*") if p.is_file())


def streams_of(path):
    out = run("ffprobe", "-v", "error", "-show_entries",
              "stream=codec_type,codec_name,sample_rate,channels,nb_frames,duration,r_frame_rate",
              "-of", "json", path).stdout
    import json
    return json.loads(out)["streams"]


def video_hashes(paths, fmt=None):
    """The checksum of each picture of the files, in order: the files are
    decoded by one ffmpeg run, and a source clip once for all its cases
    (media_fixtures keeps what it decoded by content)."""
    return [digest for lines in framemd5_many(paths, fmt) for digest in frame_digests(lines)]


def first_frame_key(path):
    out = run("ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
              "-show_entries", "frame=key_frame", "-of", "csv=p=0", path).stdout
    return out.strip().splitlines()[0].split(",")[0] == "1"


def boxes_nest(path):
    return mp4_boxes.walk(path.read_bytes())


@pytest.mark.parametrize("stream", sorted(STREAMS))
def test_recording_rotates_and_reads_back(board, build_dir, stream, tmp_path):
    clip, _, vfmt, _, _, acodec, rate = STREAMS[stream]
    run(*feed_argv(build_dir, stream, 25), env=mp4_env(board))
    files = recordings(board)
    hour = board.path("/mnt/sdcard/dev1/mp4/2024-03-01/23")
    # 10 s files close on the key frame after 10 s: opened at :00, :11, :22;
    # a file with no sound waits for the second key frame.
    assert [p.relative_to(hour).as_posix() for p in files] == ["30.mp4", "30_1.mp4", "30_2.mp4"]
    for path in files:
        found = streams_of(path)
        kinds = [s["codec_type"] for s in found]
        assert kinds == (["video", "audio"] if acodec else ["video"]), found
        video = found[0]
        assert video["codec_name"] == vfmt
        frames = int(video["nb_frames"])
        assert abs(float(video["duration"]) - frames / 25) <= 1 / 25 + 1e-6, video
        if acodec:
            assert found[1]["codec_name"] == acodec and int(found[1]["sample_rate"]) == rate
            assert found[1]["channels"] == 1
        assert first_frame_key(path)
        boxes_nest(path)
    hashes = video_hashes(files)
    source = video_hashes([media_fixtures.fixture(clip)], vfmt)
    # The feeder loops the 20 s clip. Its first key frame comes before any
    # sound frame, so the recording starts on the second key frame (so does
    # a silent one, which waits for sound that long).
    assert hashes == (source * 2)[GOP:25 * 25]
    if shutil.which("mediainfo"):
        out = run("mediainfo", "--Inform=General;%VideoCount% %AudioCount%", files[0]).stdout.strip()
        assert out == ("1 1" if acodec else "1")


def test_folders_follow_local_time(board, build_dir):
    run(*feed_argv(build_dir, "h264+alaw", 3), env=mp4_env(board, tz="JST-9"))
    assert [p.relative_to(board.path("/mnt/sdcard/dev1/mp4")).as_posix() for p in recordings(board)] == [
        "2024-03-02/08/30.mp4"]


def test_a_full_card_keeps_the_recording_playable(board, build_dir):
    r = run(*feed_argv(build_dir, "h264+aac", 25), env=mp4_env(board, PROBE_FSIZE=300000), check=False)
    assert r.returncode in (0, 5), r.stderr[-2000:]
    run(build_dir / "tests" / "sdcard_format_probe", "recover", "/mnt/sdcard/dev1", env=mp4_env(board))
    files = recordings(board)
    for path in files:
        assert path.name.endswith(".mp4")
        boxes_nest(path)
    for path, lines in zip(files, framemd5_many(files)):
        assert lines, path


def kill_at(board, argv, point):
    """Runs the probe until the MP4 writer stops at `point` ("NAME:N") and
    kills it there."""
    probe = subprocess.Popen([str(a) for a in argv], env=mp4_env(board, PROBE_POINT=point),
                             stdout=subprocess.PIPE, text=True)
    try:
        for line in probe.stdout:
            if line.startswith("P "):
                break
        else:
            pytest.fail("the probe ended before the writer reached " + point)
    finally:
        probe.send_signal(signal.SIGKILL)
        probe.wait(timeout=60)
        probe.stdout.close()


# Where a recording is killed, and the whole files it leaves closed.
KILL_POINTS = {
    "before the first checkpoint": ("sample:10", 0),
    "at a checkpoint's switch": ("checkpoint header:4", 0),
    "between samples": ("sample:200", 0),
    "closing the second file": ("close:2", 1),
}


@pytest.mark.parametrize("where", sorted(KILL_POINTS))
def test_a_killed_recording_plays_to_its_last_checkpoint(board, build_dir, where):
    point, closed = KILL_POINTS[where]
    argv = feed_argv(build_dir, "h264+aac", 25)
    kill_at(board, argv, point)
    before = recordings(board)
    assert len([p for p in before if p.name.endswith(".mp4")]) == closed
    cut = [p for p in before if p.name.endswith(".mp4.tmp")]
    assert len(cut) == 1
    run(build_dir / "tests" / "sdcard_format_probe", "recover", "/mnt/sdcard/dev1", env=mp4_env(board))
    after = recordings(board)
    assert all(p.name.endswith(".mp4") for p in after)
    source = video_hashes([media_fixtures.fixture(STREAMS["h264+aac"][0])], "h264")
    for path in after:
        boxes_nest(path)
        assert first_frame_key(path)
    hashes = video_hashes(after)
    if where == "before the first checkpoint":
        assert len(after) == closed
    else:
        assert len(after) == closed + 1
        # Whole GOPs, the source's frames in order.
        assert hashes and len(hashes) % GOP == 0
    assert hashes == (source * 2)[GOP:GOP + len(hashes)]


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


@pytest.mark.parametrize("fault", ["eio", "flush"])
def test_a_card_failing_for_a_while_leaves_playable_files_and_no_litter(board, build_dir, card_faults, fault):
    # 4 s files; the card fails from the 150th frame for 150 frames (about
    # three seconds: opens, checkpoints and a close fail), then works again.
    counts = {}
    keys = []

    def on_frame(count, seq, key, pid):
        if key:
            keys.append(seq)
        if count == 140:
            counts["before"] = descriptors(pid)
        if count == 150:
            simctl(board, "card", fault)
        elif count == 300:
            simctl(board, "card", "ok")
        counts["after"] = descriptors(pid)
    code, _ = run_stepped(feed_argv(build_dir, "h264+aac", 20), mp4_env(board, PROBE_MP4DUR=4), on_frame)
    assert code == 0
    # The failed opens kept no descriptor.
    assert counts["after"] == counts["before"]
    # Files left for the recovery hold their last checkpoint; none is empty.
    left = [p for p in recordings(board) if p.name.endswith(".mp4.tmp")]
    assert all(p.stat().st_size > 0 for p in left), left
    run(build_dir / "tests" / "sdcard_format_probe", "recover", "/mnt/sdcard/dev1", env=mp4_env(board))
    files = recordings(board)
    assert files and all(p.name.endswith(".mp4") for p in files), files
    for path in files:
        assert first_frame_key(path), path
        boxes_nest(path)
    for path, lines in zip(files, framemd5_many(files)):
        assert lines, path
    # Recording went on after the fault: the newest file is one opened after it.
    assert len(files) >= 3

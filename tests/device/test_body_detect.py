"""Body detection on the running video road: a person walking before the
simulated lens gives one people start and, once gone, one stop; with rich
text the start carries the snapshot picture, which PIL decodes at the size
the event states. The road runs in the probe (body_probe) in real time; the
limits only stop a hang."""
import select
import subprocess
import time

from PIL import Image

from conftest import BUILD, simctl

PROBE = BUILD / "tests" / "body_probe"


def replay_clips(board, tmp_path):
    src = ["-v", "error", "-y", "-f", "lavfi", "-i"]
    subprocess.run(["ffmpeg", *src, "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "libx264", "-g", "10",
                    "-bf", "0", "-f", "h264", str(tmp_path / "bp.h264")], check=True, timeout=120)
    subprocess.run(["ffmpeg", *src, "testsrc=size=320x180:rate=2", "-t", "2", "-c:v", "mjpeg", "-f", "mjpeg",
                    str(tmp_path / "bp.mjpeg")], check=True, timeout=120)
    simctl(board, "replay", "h264", tmp_path / "bp.h264")
    simctl(board, "replay", "jpeg", tmp_path / "bp.mjpeg")
    simctl(board, "backend", "replay")


class Road:
    def __init__(self, board, out, *args):
        self.proc = subprocess.Popen([str(PROBE), *args, "--out", str(out)], env=board.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.lines = []
        self.until("ready")

    def until(self, prefix, limit=60):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            ready, _, _ = select.select([self.proc.stdout], [], [], 1)
            if not ready:
                continue
            line = self.proc.stdout.readline()
            assert line, f"probe ended: {self.proc.stderr.read()[-2000:]}"
            self.lines.append(line.strip())
            if line.startswith(prefix):
                return line.split()
        raise AssertionError(f"no {prefix!r} in {self.lines}")

    def finish(self):
        self.proc.stdin.close()
        self.until("done")
        self.proc.wait(timeout=60)
        return [line for line in self.lines if line.startswith("event ")]


def test_a_walking_person_gives_one_start_and_after_leaving_one_stop(board, tmp_path):
    replay_clips(board, tmp_path)
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    simctl(board, "people", "--walk", "1000", "2000", "1500", "5000", "6000", "2000", "--seconds", "2")
    road = Road(board, tmp_path)
    try:
        start = road.until("event 2 1")
        assert start[3] == "1"  # people counted while the event starts
        simctl(board, "people", "off")
        road.until("event 2 2")
    finally:
        events = road.finish()
    assert events == ["event 2 1 1", "event 2 2 0"]


def test_a_rich_text_start_carries_the_snapshot_picture(board, tmp_path):
    replay_clips(board, tmp_path)
    board.path("/etc/conf/userconfig.ini").write_text("[USERINFO]\nCompactBuffer=On\n")
    simctl(board, "people", "--walk", "1000", "2000", "1500", "5000", "6000", "2000", "--seconds", "2")
    road = Road(board, tmp_path, "--rich")
    try:
        start = road.until("event 2 1")
    finally:
        road.finish()
    assert start[4] == "picture"
    width, height, size = map(int, start[5:8])
    picture = tmp_path / "picture_0.jpg"
    assert picture.stat().st_size == size
    with Image.open(picture) as image:
        assert image.format == "JPEG" and image.size == (width, height) == (320, 180)

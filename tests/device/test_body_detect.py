"""Body detection on the running video road: a person walking before the
simulated lens gives one people start and, once gone, one stop; with rich
text the start carries the snapshot picture, which PIL decodes at the size
the event states. The road runs in the probe (body_probe) in real time; the
limits only stop a hang."""
import re
import select
import subprocess
import time

import numpy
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


def scene_box(x, y, w, h, width=320, height=240):
    """Where the scene draws a person given in 1/10000 of the picture."""
    x0, y0 = (width * x // 10000) & ~1, (height * y // 10000) & ~1
    x1, y1 = (width * (x + w) // 10000) & ~1, (height * (y + h) // 10000) & ~1
    return x0, y0, x1 - x0, y1 - y0


def test_outlines_of_the_two_largest_people_in_picture_units(board, tmp_path):
    replay_clips(board, tmp_path)
    simctl(board, "scene", "object", "off")
    people = [(500, 1000, 1000, 4000), (2500, 1000, 1500, 5000), (5000, 1000, 800, 3000), (7000, 1000, 2000, 6000)]
    simctl(board, "people", *map(str, sum(people, ())))
    simctl(board, "motion", "0", "8000", "10000", "2000")  # change below them raises the body-motion flag
    road = Road(board, tmp_path, "--mark")
    try:
        road.until("event 2 1")
        simctl(board, "people", "off")
        road.until("event 2 2")
    finally:
        road.finish()
    log = board.path("/tmp/body.log").read_text(errors="replace")
    assert "people num is 2" in log and "people num is 3" not in log
    drawn = [tuple(map(int, m)) for m in
             re.findall(r"x is (-?\d+)-(-?\d+), y is (-?\d+)-(-?\d+), w is (-?\d+)-(-?\d+), h is (-?\d+)-(-?\d+)", log)]
    assert drawn
    largest = sorted((scene_box(*p) for p in people), key=lambda b: -b[2] * b[3])[:2]
    scale = numpy.array([320, 240, 320, 240])
    for row in drawn[:2]:
        pixels, units = numpy.array(row[0::2]), numpy.array(row[1::2])
        assert any(numpy.abs(pixels - numpy.array(box)).max() <= 2 for box in largest), (row, largest)
        assert (units == pixels * 10000 // scale).all(), row
    assert "people detect rect osd clear, id[0]" in log

"""The image analysis layer checked by independent peers on real frames of
the simulated chip: numpy recomputes the block difference and threshold
maps of the motion step and the BT.601 conversion, ffmpeg converts the
same frames a second way, and the scene's own geometry says where the
people stand. The pipeline runs in the probe (plt_video_probe)."""
import subprocess

import numpy

from conftest import simctl
from test_video_peers import SMALL, probe

W, H = 320, 240


def planes(path):
    data = numpy.fromfile(path, dtype=numpy.uint8)
    luma = data[:W * H].reshape(H, W).astype(numpy.int64)
    chroma = data[W * H:].reshape(H // 2, W // 2, 2).astype(numpy.int64)
    return luma, chroma[:, :, 0], chroma[:, :, 1]


def block_maps(before, after):
    sums = numpy.abs(before - after)[:H // 8 * 8, :W // 8 * 8].reshape(H // 8, 8, W // 8, 8).sum(axis=(1, 3))
    return numpy.minimum(255, sums // 64), numpy.where(sums > 8160, 255, 0)


def bt601(y, u, v):
    """Limited-range BT.601 in integers, each pixel with its 2x2 block's chroma."""
    u = u.repeat(2, axis=0).repeat(2, axis=1)
    v = v.repeat(2, axis=0).repeat(2, axis=1)
    c, d, e = 298 * (y - 16), u - 128, v - 128
    rgb = [(c + 409 * e + 128) >> 8, (c - 100 * d - 208 * e + 128) >> 8, (c + 516 * d + 128) >> 8]
    return numpy.clip(numpy.stack(rgb, axis=-1), 0, 255)


def test_motion_maps_equal_numpys_on_a_moving_scene(board, tmp_path):
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    simctl(board, "motion", "0", "3334", "5000", "3333")
    out = probe(board, *SMALL, "md", 5, tmp_path)
    assert out.count("md 1200") == 5
    # The first step only primes: its map is still empty.
    assert not numpy.fromfile(tmp_path / "sad_0.bin", dtype=numpy.uint8).any()
    moved = numpy.zeros((H // 8, W // 8), dtype=bool)
    for k in range(1, 5):
        sad, thresh = block_maps(planes(tmp_path / f"frame_{k - 1}.nv12")[0], planes(tmp_path / f"frame_{k}.nv12")[0])
        for name, want in [("sad", sad), ("esad", sad), ("ethresh", thresh)]:
            got = numpy.fromfile(tmp_path / f"{name}_{k}.bin", dtype=numpy.uint8).reshape(H // 8, W // 8)
            assert (got == want).all(), (k, name, numpy.argwhere(got != want)[:5])
        moved |= sad > 0
    # Motion only where the stripes are, and there in most blocks.
    assert not moved[:10].any() and not moved[20:].any() and not moved[:, 20:].any()
    assert moved[10:20, :20].mean() > 0.75


def test_conversion_equals_bt601_and_ffmpeg_on_flat_patches(board, tmp_path):
    simctl(board, "people", "1000", "2000", "1500", "5000")
    probe(board, *SMALL, "people", tmp_path)
    y, u, v = planes(tmp_path / "frame.nv12")
    ours = numpy.fromfile(tmp_path / "frame.rgb", dtype=numpy.uint8).reshape(H, W, 3).astype(numpy.int64)
    assert (ours == bt601(y, u, v)).all()

    theirs = subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", f"{W}x{H}",
                             "-i", str(tmp_path / "frame.nv12"), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                            capture_output=True, check=True).stdout
    theirs = numpy.frombuffer(theirs, dtype=numpy.uint8).reshape(H, W, 3).astype(numpy.int64)
    # Where the chroma around a pixel is one value (as far as ffmpeg's
    # bicubic chroma reaches), its interpolated chroma equals ours.
    flat = numpy.ones((H // 2, W // 2), dtype=bool)
    for plane in (u, v):
        padded = numpy.pad(plane, 2, mode="edge")
        for dy in range(-2, 3):
            for dx in range(-2, 3):
                flat &= padded[2 + dy:2 + dy + H // 2, 2 + dx:2 + dx + W // 2] == plane
    mask = flat.repeat(2, axis=0).repeat(2, axis=1)
    assert mask.sum() > 2000
    diff = numpy.abs(ours - theirs).max(axis=-1)
    assert diff[mask].max() <= 3, numpy.argwhere(mask & (diff > 3))[:5]


def scene_box(x, y, w, h):
    """Where the scene draws a person given in 1/10000 of the picture."""
    x0, y0 = (W * x // 10000) & ~1, (H * y // 10000) & ~1
    x1, y1 = (W * (x + w) // 10000) & ~1, (H * (y + h) // 10000) & ~1
    return x0, y0, x1 - x0, y1 - y0


def boxes(out):
    line = next(line for line in out.splitlines() if line.startswith("people"))
    words = line.split()
    if words[1] == "failed":
        return None
    values = list(map(int, words[1:]))
    return values[0], [tuple(values[1 + 4 * i:5 + 4 * i]) for i in range(min(values[0], 2))]


def near(got, want):
    return all(abs(a - b) <= 2 for a, b in zip(got, want))


def clip(box, left, top, width, height):
    x0, y0 = max(box[0], left), max(box[1], top)
    x1, y1 = min(box[0] + box[2], left + width), min(box[1] + box[3], top + height)
    return x0 - left, y0 - top, x1 - x0, y1 - y0


def test_people_found_where_the_scene_put_them(board, tmp_path):
    people = [(1000, 2000, 1500, 5000), (6000, 2500, 2000, 4000)]
    simctl(board, "people", *map(str, sum(people, ())))
    geometry = sorted((scene_box(*p) for p in people), key=lambda b: -b[2] * b[3])

    count, found = boxes(probe(board, *SMALL, "people", tmp_path))
    assert count == 2
    assert all(near(g, w) for g, w in zip(found, geometry)), (found, geometry)

    # A crop with an odd origin starts on the even pixel below it.
    count, found = boxes(probe(board, *SMALL, "people", tmp_path, 101, 41, 200, 150))
    want = clip(scene_box(*people[1]), 100, 40, 201, 151)
    assert count == 1 and near(found[0], want), (found, want)

    # The middle half: the left person is outside, the right one cut.
    count, found = boxes(probe(board, *SMALL, "pdparam", 60, 2500, 0, 5000, 10000, "people", tmp_path))
    want = clip(scene_box(*people[1]), 80, 0, 160, 240)
    assert count == 1 and near(found[0], want), (found, want)

    # Disjoint crop and region.
    assert boxes(probe(board, *SMALL, "pdparam", 60, 5000, 5000, 5000, 5000, "people", tmp_path,
                       0, 0, 100, 100)) is None


def test_people_under_the_threshold_are_not_reported(board, tmp_path):
    simctl(board, "people", "1000", "2000", "1500", "5000", "--score", "70")
    assert boxes(probe(board, *SMALL, "pdparam", 75, 0, 0, 0, 0, "people", tmp_path))[0] == 0
    assert boxes(probe(board, *SMALL, "pdparam", 65, 0, 0, 0, 0, "people", tmp_path))[0] == 1

"""The simulated image engine's pixel operations against numpy models, on
random 320x240 planes and on blocks touching the borders: pixels outside
the picture take no part in erosion and dilation. The object tracker
against a model of its splitting and choice rules on random scenes."""
import subprocess

import numpy as np
import pytest

from conftest import BUILD

PROBE = BUILD / "tests" / "ive_probe"
W, H = 320, 240


def run(tmp_path, op, *planes_and_args):
    args = []
    for i, item in enumerate(planes_and_args):
        if isinstance(item, np.ndarray):
            path = tmp_path / f"in{i}.raw"
            path.write_bytes(item.astype(np.uint8).tobytes())
            args.append(str(path))
        else:
            args.append(str(item))
    out = tmp_path / "out.raw"
    subprocess.run([str(PROBE), str(W), str(H), op, *args, str(out)], check=True, timeout=60)
    return np.frombuffer(out.read_bytes(), dtype=np.uint8).reshape(H, W)


def window(a, pad, reduce):
    padded = np.pad(a, 2, constant_values=pad)
    stack = [padded[dy:dy + H, dx:dx + W] for dy in range(5) for dx in range(5)]
    return reduce(np.stack(stack), axis=0).astype(np.uint8)


def erode(a):
    return window(a, 255, np.min)


def dilate(a):
    return window(a, 0, np.max)


def thresh(a, t):
    return np.where(a > t, 255, 0).astype(np.uint8)


def absdiff(a, b):
    return np.abs(a.astype(np.int16) - b.astype(np.int16)).astype(np.uint8)


def chain(p, q, t):
    a = thresh(absdiff(p[0], q[0]), t[0])
    b = thresh(absdiff(p[1], q[1]), t[1])
    c = a | b
    a = thresh(absdiff(p[2], q[2]), t[2])
    b = a | c
    a = erode(b)
    b = dilate(a)
    a = dilate(b)
    b = dilate(a)
    a = erode(b)
    return erode(a)


def planes(rng):
    return rng.integers(0, 256, size=(H, W), dtype=np.uint8)


def border_pattern():
    m = np.zeros((H, W), dtype=np.uint8)
    m[0:7, 0:9] = 255           # a corner
    m[100:103, W - 2:W] = 255   # thin at the right edge
    m[H - 4:H, 150:190] = 200   # along the bottom
    m[50:60, 50:52] = 255       # a sliver inside
    m[120, :] = 90              # a full row
    return m


@pytest.mark.parametrize("source", ["random", "borders"])
def test_each_operation_equals_numpy(tmp_path, source):
    rng = np.random.default_rng(7)
    a = planes(rng) if source == "random" else border_pattern()
    b = planes(rng) if source == "random" else np.roll(border_pattern(), 3, axis=1)
    assert np.array_equal(run(tmp_path, "sub", a, b), absdiff(a, b))
    shifted = ((a.astype(np.int16) - b.astype(np.int16)) >> 1) + 128
    assert np.array_equal(run(tmp_path, "shift", a, b), shifted.astype(np.uint8))
    assert np.array_equal(run(tmp_path, "or", a, b), a | b)
    for t in (0, 40, 254, 255):
        assert np.array_equal(run(tmp_path, "thresh", t, a), thresh(a, t)), t
    assert np.array_equal(run(tmp_path, "erode", a), erode(a))
    assert np.array_equal(run(tmp_path, "dilate", a), dilate(a))


def test_the_change_mask_equals_numpy(tmp_path):
    rng = np.random.default_rng(11)
    p = [planes(rng) for _ in range(3)]
    q = [x.copy() for x in p]
    # Noise everywhere, a few real changes, one at a corner.
    for plane in q:
        plane ^= (rng.integers(0, 2, size=(H, W)) * 16).astype(np.uint8)
    q[0][40:120, 60:140] = 255 - p[0][40:120, 60:140]
    q[2][H - 30:H, W - 50:W] = 255 - p[2][H - 30:H, W - 50:W]
    q[1][0:20, 0:30] = 255 - p[1][0:20, 0:30]
    for t in ((40, 40, 40), (160, 32, 68)):
        got = run(tmp_path, "chain", *t, *p, *q)
        assert np.array_equal(got, chain(p, q, t)), t


def split(mask, min_width):
    """Objects of a mask as the tracker's rules cut them: runs of non-empty
    columns, joined across at most 24 empty columns, a margin of 15 for
    lone runs before the first join, the whole mask's rows."""
    cols = mask.astype(np.int64).sum(axis=0)
    rows = np.nonzero(mask.astype(np.int64).sum(axis=1))[0]
    runs, j = [], 0
    while j < W:
        if cols[j] > 0:
            start = j - 1
            while j < W and cols[j] > 0:
                j += 1
            runs.append((start, j - 1))
        else:
            j += 1
    if not runs:
        return []
    joined = [k + 1 < len(runs) and runs[k + 1][0] - runs[k][1] <= 24 for k in range(len(runs))]
    top, bottom = int(rows[0]), int(rows[-1])
    out, k, chaining = [], 0, False
    while k < len(runs):
        chaining = chaining or joined[k]
        if not chaining:
            s, e = runs[k]
            if e - s > min_width:
                out.append((max(s - 15, 0), min(e + 15, W - 1)))
            k += 1
            continue
        last = k
        while joined[last]:
            last += 1
        left, right = max(runs[k][0], 0), min(runs[last][1], W - 1)
        if right - left > min_width:
            out.append((left, right))
        k = last + 1
    return [(l, top, r - l, bottom - top) for l, r in out[:20]]


def choose(candidates, lost=True):
    if not candidates:
        return (-1, -1, -1, -1)
    if len(candidates) == 1:
        return candidates[0]
    first = candidates[0]
    second = candidates[2] if len(candidates) >= 3 and candidates[2][2] > candidates[1][2] else candidates[1]
    cx = W // 2
    if lost:
        return first if abs(first[0] - cx) < abs(second[0] - cx) else second
    d = lambda c: abs(c[0] - cx) + abs(c[0] + c[2] - cx)
    return first if d(first) > d(second) else second


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_the_tracker_agrees_with_the_model_on_random_scenes(tmp_path, seed):
    rng = np.random.default_rng(seed)
    p = [np.full((H, W), 60, dtype=np.uint8) for _ in range(3)]
    q = [x.copy() for x in p]
    for _ in range(int(rng.integers(0, 7))):
        x0, y0 = int(rng.integers(0, W - 8)), int(rng.integers(0, H - 8))
        w, h = int(rng.integers(6, 90)), int(rng.integers(6, 90))
        q[int(rng.integers(0, 3))][y0:y0 + h, x0:x0 + w] = 200
    mask = chain(p, q, (40, 40, 40))
    candidates = split(mask, 10)
    out = tmp_path / "track.txt"
    args = []
    for i, plane in enumerate(p + q):
        path = tmp_path / f"plane{i}.raw"
        path.write_bytes(plane.tobytes())
        args.append(str(path))
    subprocess.run([str(PROBE), str(W), str(H), "track", "10", *args, str(out)], check=True, timeout=60)
    x, y, w, h, n = map(int, out.read_text().split())
    assert n == len(candidates)
    assert (x, y, w, h) == choose(candidates)

"""Motion bitmaps and regions against the numpy model
(tests/support/motion_model.py) on random grids, values and region sets."""
import random
import subprocess

import numpy as np

import motion_model


def run(build_dir, lines):
    done = subprocess.run([str(build_dir / "tests" / "motion_probe")], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return [line.split() for line in done.stdout.splitlines()]


def test_split_matches_the_model(build_dir):
    rng = random.Random(152)
    lines, cases = [], []
    for _ in range(20):
        w, h = rng.randrange(1, 60), rng.randrange(1, 45)
        values = np.array([[rng.randrange(-5, 50) for _ in range(w)] for _ in range(h)])
        lines += [f"bitmap {w} {h}"]
        lines += [f"cell {x} {y} {values[y, x]}" for y in range(h) for x in range(w)]
        targets = [(rng.randrange(1, w + 2), rng.randrange(1, h + 2)) for _ in range(4)]
        lines += [f"split {tw} {th}" for tw, th in targets]
        cases += [(values, w, h, tw, th) for tw, th in targets]
    out = [r for r in run(build_dir, lines) if r[0] == "split"]
    assert len(out) == len(cases)
    for (values, w, h, tw, th), got in zip(cases, out):
        want = motion_model.split(values, tw, th)
        if want is None:
            assert got == ["split", "0"], (w, h, tw, th)
        else:
            assert [int(v) for v in got[2:]] == want.flatten().tolist(), (w, h, tw, th)


def test_detect_matches_the_model(build_dir):
    rng = random.Random(4102)
    lines, cases = [], []
    for _ in range(40):
        w, h = rng.choice([(40, 30), (44, 36), (13, 7), (80, 45)])
        rows, cols = rng.randrange(1, 9), rng.randrange(1, 9)
        bits = np.zeros((h, w), dtype=np.int64)
        lines.append(f"bitmap {w} {h}")
        for _ in range(rng.randrange(0, 60)):
            x, y = rng.randrange(w), rng.randrange(h)
            bits[y, x] = 1
            lines.append(f"cell {x} {y} 1")
        rects = []
        for _ in range(rng.randrange(0, 4)):
            left, top = rng.randrange(-1, cols), rng.randrange(-1, rows)
            rects.append((left, top, left + rng.randrange(0, cols + 1), top + rng.randrange(0, rows + 1)))
        s, t = rng.randrange(1, 100), rng.randrange(1, 120)
        lines.append(f"regions {rows} {cols} {s} {t} {len(rects)} " +
                     " ".join(" ".join(map(str, r)) for r in rects))
        lines.append("detect")
        cases.append((bits, rows, cols, rects, s, t))
    out = [r for r in run(build_dir, lines) if r[0] in ("set", "detect")]
    assert len(out) == 2 * len(cases)
    for k, (bits, rows, cols, rects, s, t) in enumerate(cases):
        got = out[2 * k:2 * k + 2]
        ok, table = motion_model.region_table(rows, cols, rects, s, t)
        assert got[0] == ["set", "1" if ok else "0"], (rows, cols, rects)
        if ok:
            fires, share = motion_model.detect(bits, rows, cols, table, s, t)
            assert got[1] == ["detect", "1" if fires else "0", str(share)], (rows, cols, rects, s, t)

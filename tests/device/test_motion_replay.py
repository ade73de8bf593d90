"""The motion detector's analysis against the numpy model of its steps
(tests/support/motion_model.py), through the motion_replay probe: random and
crafted grids for the bitmap, centre mask, energies, every region test, the
motion grid and its zero pattern; polygons matched onto grids."""
import json
import random
import subprocess

import numpy as np

import motion_model


def replay(build_dir, lines):
    done = subprocess.run([str(build_dir / "tests" / "motion_replay")], input="\n".join(lines) + "\n",
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def as_events(records):
    """Probe records in the model's form, one list per grid (a grid ends at
    its status)."""
    grids, current = [], []
    for r in records:
        ev = r.get("ev")
        if "ret" in r:
            # What a setter raised (motion 0) belongs to no grid.
            assert all(e == ("motion", 0) for e in current), current
            current = []
        elif ev in ("trigger", "motion", "body", "hark", "ai"):
            current.append((ev, r["v"]))
        elif ev == "grid":
            current.append(("grid", r["cells"]))
        elif ev == "energy":
            current.append(("energy", r["in"], r["out"]))
        elif ev == "status":
            current.append(("status", r["v"]))
            grids.append(current)
            current = []
    return grids


def grid_line(grid, t):
    h, w = grid.shape
    return f"grid {w} {h} {t} " + " ".join(map(str, grid.flatten().tolist()))


def random_grid(rng, w=40, h=30):
    g = np.zeros((h, w), dtype=np.int64)
    for _ in range(rng.randrange(0, 6)):
        x0, y0 = rng.randrange(w), rng.randrange(h)
        x1, y1 = min(w, x0 + rng.randrange(1, 20)), min(h, y0 + rng.randrange(1, 15))
        g[y0:y1, x0:x1] = rng.randrange(0, 256)
    noise = np.array([[rng.randrange(0, 30) for _ in range(w)] for _ in range(h)])
    return np.maximum(g, noise * (noise > 24))


def test_grids_raise_what_the_model_says(build_dir):
    rng = random.Random(4102)
    for n in (5, 8):
        lines = [f"set MotionRegionNum {n}", "set RegionHack On", "set AiMotion On", "make"]
        model = motion_model.MotionDetector(n=n)
        # The region-hack area: the left half; AI motion: a triangle.
        hack = [(0, 0), (0, 10000), (5000, 10000), (5000, 0)]
        ai = [(0, 0), (10000, 10000), (0, 10000)]
        lines.append("hark 4 " + " ".join(f"{x} {y}" for x, y in hack))
        lines.append("ai 3 " + " ".join(f"{x} {y}" for x, y in ai))
        model.region_hack = motion_model.match_polygon(hack, 4, 10, 10)[1]
        model.ai = motion_model.match_polygon(ai, 3, 10, 10)[1]
        expected = []
        for k in range(40):
            if k % 10 == 3:
                s = rng.choice([0, 45, 60, 85, 95, 100])
                rects = [] if rng.random() < 0.3 else [
                    (c, r, c + rng.randrange(1, n - c + 1), r + rng.randrange(1, n - r + 1))
                    for c, r in [(rng.randrange(n), rng.randrange(n)) for _ in range(rng.randrange(1, 3))]]
                lines.append(f"sens {s}")
                lines.append(f"rects {len(rects)} " + " ".join(" ".join(map(str, r)) for r in rects))
                model.motion = (rects, s)
            grid = random_grid(rng)
            lines.append(grid_line(grid, 1000 + k))
            expected.append(model.step(grid, 1000 + k))
        got = as_events(replay(build_dir, lines))
        assert len(got) == len(expected)
        for k, (g, e) in enumerate(zip(got, expected)):
            assert g == e, (n, k)


def test_disable_window_and_crafted_grids(build_dir):
    model = motion_model.MotionDetector()
    model.motion = ([], 100)
    still = np.zeros((30, 40), dtype=np.int64)
    busy = np.full((30, 40), 200, dtype=np.int64)
    centre = still.copy()
    centre[15, 20] = 12
    lines = ["make", "sens 100", "rects 0", grid_line(busy, 1), "disable 3000", grid_line(busy, 2), "advance 3000",
             grid_line(busy, 3), "advance 1", grid_line(busy, 4), grid_line(still, 5), grid_line(centre, 6)]
    want = [model.step(busy, 1), model.step(busy, 2, quiet=True), model.step(busy, 3, quiet=True),
            model.step(busy, 4), model.step(still, 5), model.step(centre, 6)]
    got = as_events(replay(build_dir, lines))
    assert got == want
    assert ("status", 1) in got[5] and ("energy", 1, 0) in got[5]


def test_polygons_match_like_the_model(build_dir):
    rng = random.Random(1102)
    lines, cases = [], []
    for _ in range(150):
        cols = rows = rng.choice([5, 8, 10])
        side = rng.choice([3, 4, 5, 6])
        count = side * rng.choice([1, 2]) if rng.random() < 0.9 else rng.randrange(0, 8)
        big = rng.random() < 0.3
        pts = [(rng.randrange(0, 10000 if big else 1200) + (0 if big else rng.randrange(0, 8800)),
                rng.randrange(0, 10000)) for _ in range(count)]
        if not big and pts:
            x0, y0 = pts[0]
            pts = [(x0 + rng.randrange(-300, 300), y0 + rng.randrange(-300, 300)) for _ in pts]
        cases.append((pts, side, cols, rows))
        lines.append(f"match {cols} {rows} {side} " + " ".join(f"{x} {y}" for x, y in pts))
    got = [r for r in replay(build_dir, lines) if r.get("ev") == "match"]
    assert len(got) == len(cases)
    for (pts, side, cols, rows), g in zip(cases, got):
        ok, cells = motion_model.match_polygon(pts, side, cols, rows)
        assert g["ok"] == ok, (pts, side)
        if ok:
            assert [tuple(c) for c in g["cells"]] == cells, (pts, side, cols)


def test_people_based_region_hack_hands_the_box_over(build_dir):
    busy = np.full((30, 40), 200, dtype=np.int64)
    got = replay(build_dir, ["set RegionHack On", "caps 16", "make",
                             "hark 4 1000 2000 1000 6000 4000 6000 4000 2000", grid_line(busy, 1)])
    assert {"ev": "bodyregion", "region": [0, 1000, 2000, 3000, 4000]} in got
    assert not [r for r in got if r.get("ev") == "hark"]

"""A model of the motion bitmap and regions with numpy, computed from the
formulas of the block ranges, the region table and the firing rule:
Split sums, per-cell changed and total counts, the changed share and the
first region that fires."""
import numpy as np


def split(values: np.ndarray, width: int, height: int):
    """Sums of a H x W value grid onto height x width blocks; None when the
    target is larger than the grid."""
    h, w = values.shape
    if width > w or height > h or width <= 0 or height <= 0:
        return None
    out = np.zeros((height, width), dtype=np.int64)
    for i in range(height):
        r0, r1 = i * h // height, (i + 1) * h // height
        for j in range(width):
            c0, c1 = j * w // width, (j + 1) * w // width
            out[i, j] = values[r0:r1, c0:c1].sum()
    return out


def region_table(rows: int, cols: int, rects, sensitivity: int, threshold: int):
    """(accepted, [(left, top, right, bottom, valid)]) as the setter stores
    them; a refused rectangle ends the table early (None for the rest)."""
    count = len(rects)
    if count and (rects[0][2] == rects[0][0] or rects[0][3] == rects[0][1]):
        count = 0
    table = []
    for i in range(rows * cols):
        if count == 0:
            r = (i % cols, i // cols, i % cols + 1, i // cols + 1, 1)
        elif i < count:
            r = tuple(rects[i]) + (1,)
        else:
            r = (0, 0, 0, 0, 0)
        left, top, right, bottom, _ = r
        if left < 0 or right < left or right > cols or top < 0 or bottom < top or bottom > rows:
            return False, table
        table.append(r)
    return True, table


def cell_counts(bits: np.ndarray, rows: int, cols: int):
    """Changed and total pixels per grid cell of a H x W 0/1 array."""
    h, w = bits.shape
    changed = np.zeros((rows, cols), dtype=np.int64)
    total = np.zeros((rows, cols), dtype=np.int64)
    for y in range(h):
        g = y * rows // h
        for c in range(cols):
            x0, x1 = c * w // cols, (c + 1) * w // cols
            changed[g, c] += int(bits[y, x0:x1].sum())
            total[g, c] += x1 - x0
    return changed, total


def detect(bits: np.ndarray, rows: int, cols: int, table, sensitivity: int, threshold: int):
    """(fires, share in millionths)."""
    changed, total = cell_counts(bits, rows, cols)
    all_total = int(total.sum())
    share = int(changed.sum()) * 1000000 // all_total if all_total else 0
    for left, top, right, bottom, valid in table:
        if not valid:
            continue
        c = int(changed[top:bottom, left:right].sum())
        t = int(total[top:bottom, left:right].sum())
        ratio = c / t if t else 0.0
        if int(sensitivity * 10000 * ratio) >= threshold * threshold:
            return True, share
    return False, share


# --- the motion detector's steps over a block-difference grid -------------

BANDS = (322, 289, 298, 224, 145)


def band_threshold(sensitivity: int, t=BANDS):
    """Region threshold of a sensitivity: t5 above 99, t4 above 89, t3 above
    79, t2 above 49, else t1."""
    for limit, value in ((99, t[4]), (89, t[3]), (79, t[2]), (49, t[1])):
        if sensitivity > limit:
            return value
    return t[0]


def center_mask(w: int, h: int):
    """1 inside the centred disc of radius h // 2 (integer halves)."""
    r = h // 2
    rows = np.arange(h)[:, None] - h // 2
    cols = np.arange(w)[None, :] - w // 2
    return (r * r >= rows * rows + cols * cols).astype(np.int64)


def _on_segment(px, py, a, b):
    cross = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0])
    return cross == 0 and min(a[0], b[0]) <= px <= max(a[0], b[0]) and min(a[1], b[1]) <= py <= max(a[1], b[1])


def inside_polygon(px, py, poly):
    """Even-odd rule with the boundary counted inside (exact integers)."""
    inside = False
    n = len(poly)
    for i in range(n):
        a, b = poly[i], poly[i - 1]
        if _on_segment(px, py, a, b):
            return True
        if (a[1] > py) != (b[1] > py):
            # The edge's x at py, as an exact fraction, against px.
            x_num = a[0] * (b[1] - a[1]) + (b[0] - a[0]) * (py - a[1])
            den = b[1] - a[1]
            if (px * den < x_num) if den > 0 else (px * den > x_num):
                inside = not inside
    return inside


def match_polygon(points, side, cols, rows):
    """(ok, cells): one-cell rectangles whose centres lie in the polygon of
    the first `side` points, columns outer; else the nearest cell within one
    cell of the fallback centre and under 1000 away; else (0, 0, 0, 0)."""
    count = len(points)
    if count <= 2 or side <= 0 or side > count or count % side:
        return False, []
    cw, ch = 10000 // cols, 10000 // rows
    poly = points[:side]
    cells = [(c, r, c + 1, r + 1) for c in range(cols) for r in range(rows)
             if inside_polygon(c * cw + cw // 2, r * ch + ch // 2, poly)]
    if cells:
        return True, cells
    cx = int((points[0][0] + points[1][0]) / 2)
    cy = int((points[0][1] + points[2][1]) / 2)
    best = None
    for c in range(cols):
        for r in range(rows):
            dx, dy = c * cw + cw // 2 - cx, r * ch + ch // 2 - cy
            if abs(dx) > cw or abs(dy) > ch:
                continue
            d2 = dx * dx + dy * dy
            if d2 < 1000 * 1000 and (best is None or d2 < best[0]):
                best = (d2, (c, r, c + 1, r + 1))
    return True, [best[1] if best else (0, 0, 0, 0)]


class MotionDetector:
    """The detector's analysis of one grid: bitmap, energies, the four
    region tests, the motion grid's zero pattern and the verdict."""

    def __init__(self, n=5, block_threshold=20, divisor=12):
        self.n = n
        self.block_threshold = block_threshold
        self.divisor = divisor
        self.motion = None          # (rects, sensitivity) once applied
        self.previous = None
        self.region_hack = None     # cells, when on
        self.ai = None              # cells, when on

    def step(self, grid: np.ndarray, t: int, quiet=False):
        h, w = grid.shape
        bits = (grid >= self.block_threshold).astype(np.int64)
        values = np.where(bits == 1, grid, 0)
        mask = center_mask(w, h)
        energy = grid // self.divisor
        inside, outside = int((energy * mask).sum()), int((energy * (1 - mask)).sum())
        events = []
        hit = False
        if self.motion is not None:
            rects, s = self.motion
            ok, table = region_table(self.n, self.n, rects, s, band_threshold(s))
            hit = detect(bits, self.n, self.n, table, s, band_threshold(s))[0]
        if hit and not quiet:
            events.append(("trigger", 1))
        events.append(("motion", 1 if hit and not quiet else 0))
        if not quiet:
            cells = split(values, self.n, self.n)
            if cells is not None:
                nz = cells != 0
                if self.previous is None:
                    changed = bool(nz.any())
                else:
                    changed = not np.array_equal(nz, self.previous != 0)
                if changed:
                    events.append(("grid", cells.flatten().tolist()))
                self.previous = cells
        _, body = region_table(5, 5, [], 80, 295)
        events.append(("body", 1 if detect(bits, 5, 5, body, 80, 295)[0] and not quiet else 0))
        if self.region_hack is not None:
            _, table = region_table(10, 10, self.region_hack, 60, 300)
            if detect(bits, 10, 10, table, 60, 300)[0] and not quiet:
                events.append(("hark", 1))
        if self.ai is not None:
            _, table = region_table(10, 10, self.ai, 60, 295)
            if detect(bits, 10, 10, table, 60, 295)[0] and not quiet:
                events.append(("ai", 1))
        events.append(("energy", inside, outside))
        events.append(("status", 1 if inside >= 1 or outside >= 1 else 0))
        return events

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

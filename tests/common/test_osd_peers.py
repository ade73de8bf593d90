"""Overlay text read back by independent readers: tesseract-ocr reads the
drawn time line, each weekday glyph is nearest to unifont's glyph of its
own character, and library glyphs enlarged by 2 to 8 equal python3-pil's
nearest-neighbour resize. Every canvas is also kept as a PNG beside the
test's files, for a person to look at."""
import os
import subprocess

import numpy as np
import pytest
from PIL import Image, ImageFilter

SIZES = [16, 32, 48, 56, 60, 64, 68, 74]
ADVANCE = {16: 10, 32: 20, 48: 30, 56: 36, 60: 38, 64: 40, 68: 42, 74: 48}
TIME_LINE = "2024-03-01 12:30:45"
WEEKDAYS = "一二三四五六日星期"
UNIFONT = "/usr/share/unifont/unifont.hex"


def unifont_glyphs(chars):
    wanted = {f"{ord(c):04X}": c for c in chars}
    glyphs = {}
    with open(UNIFONT) as f:
        for line in f:
            code, _, bits = line.strip().partition(":")
            if code in wanted:
                glyphs[wanted[code]] = bytes.fromhex(bits)
    return glyphs


def glyph_image(bits: bytes) -> Image.Image:
    width = len(bits) // 16 * 8
    image = Image.new("L", (width, 16), 0)
    row_bytes = width // 8
    for y in range(16):
        for x in range(width):
            if bits[y * row_bytes + x // 8] & (0x80 >> (x % 8)):
                image.putpixel((x, y), 255)
    return image


def draw(build_dir, board, tmp_path, name, *args):
    out = tmp_path / f"{name}.pgm"
    done = subprocess.run([str(build_dir / "tests" / "osd_probe"), *map(str, args), str(out)],
                          env=board.env(), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    image = Image.open(out)
    image.save(tmp_path / f"{name}.png")
    return image


@pytest.mark.parametrize("size", SIZES)
def test_tesseract_reads_the_time_line(build_dir, board, tmp_path, size):
    image = draw(build_dir, board, tmp_path, f"time-{size}", "text", size, 4, TIME_LINE)
    assert image.size == (len(TIME_LINE) * ADVANCE[size], size)
    # Each character keeps to its own cell of one advance: blanks at the
    # space, ink in every other cell.
    for k, c in enumerate(TIME_LINE):
        cell = image.crop((k * ADVANCE[size], 0, (k + 1) * ADVANCE[size], size))
        assert (cell.getbbox() is None) == (c == " "), (k, c)
    scale = 3 if size == 16 else 1
    page = Image.new("L", (image.width * scale + 40, image.height * scale + 40), 255)
    page.paste(Image.eval(image.resize((image.width * scale, image.height * scale)), lambda v: 255 - v),
               (20, 20))
    page.save(tmp_path / f"time-{size}-ocr.png")
    done = subprocess.run(["tesseract", str(tmp_path / f"time-{size}-ocr.png"), "stdout", "--psm", "7",
                           "-c", "tessedit_char_whitelist=0123456789:- "],
                          capture_output=True, text=True, timeout=120,
                          # one line of text: its worker threads only spin
                          # against the other tests for the cores
                          env={**os.environ, "OMP_THREAD_LIMIT": "1"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().replace(" ", "") == TIME_LINE.replace(" ", ""), done.stdout


def likeness_vector(image: Image.Image) -> np.ndarray:
    """16 x 16, blurred, zero mean, unit length: strokes of another width or
    a pixel away still correlate."""
    if image.size != (16, 16):
        image = image.resize((16, 16), Image.BOX)
    a = np.array(image.filter(ImageFilter.GaussianBlur(1.5)), dtype=float)
    a -= a.mean()
    return a / np.linalg.norm(a)


@pytest.mark.parametrize("size", SIZES)
def test_weekday_glyphs_are_nearest_their_unifont_glyph(build_dir, board, tmp_path, size):
    reference = {c: likeness_vector(glyph_image(bits)) for c, bits in unifont_glyphs(WEEKDAYS).items()}
    assert len(reference) == 9
    for k, c in enumerate(WEEKDAYS):
        ours = likeness_vector(draw(build_dir, board, tmp_path, f"weekday-{size}-{k}", "text", size, 4, c))
        nearest = max(reference, key=lambda r: float((ours * reference[r]).sum()))
        assert nearest == c, (size, c, nearest)


@pytest.mark.parametrize("zoom", range(2, 9))
def test_library_glyphs_enlarge_like_a_nearest_neighbour_resize(build_dir, board, tmp_path, zoom):
    glyphs = unifont_glyphs("A中星")
    library, index = b"", []
    for c, bits in glyphs.items():
        index.append(f"{c.encode().hex()} {len(library)} {len(bits) // 16 * 8}")
        library += bits
    board.path("/opt/fonts/osd.lib").parent.mkdir(parents=True, exist_ok=True)
    board.path("/opt/fonts/osd.lib").write_bytes(library)
    (tmp_path / "osd.idx").write_text("\n".join(index) + "\n")
    text = "A中星"
    image = draw(build_dir, board, tmp_path, f"library-zoom{zoom}", "library", "/opt/fonts/osd.lib",
                 tmp_path / "osd.idx", 16 * zoom, zoom, text)
    x = 0
    for c in text:
        source = glyph_image(glyphs[c])
        want = source.resize((source.width * zoom, 16 * zoom), Image.NEAREST)
        got = image.crop((x, 0, x + want.width, 16 * zoom))
        assert list(got.getdata()) == list(want.getdata()), (zoom, c)
        x += want.width
    assert x == image.width

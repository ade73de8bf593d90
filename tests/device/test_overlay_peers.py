"""The encoder's overlays on live encoded pictures, decoded by ffmpeg: a flat
grey picture is shown to the lens, overlay_probe sets two privacy regions,
the time and a camera-name bitmap on the 640 x 360 main stream, takes a
picture, clears the regions and takes another. The covers must decode to
their colours, the overlays' pixels to their palette colours at the places
the layout rules give, and the covered area must be grey again once the
regions are cleared."""
import json
import subprocess

import numpy
import pytest

from conftest import BUILD, make_board, simctl

PROBE = BUILD / "tests" / "overlay_probe"
W, H = 640, 360
GREY = 126  # the shown picture's 128, in studio range

# Palette entries the overlays draw with, as RGB: the time's fill and
# outline, the camera name's lit pixels.
WHITE, DARK_GREY, NAME_BLUE = (255, 255, 255), (64, 64, 64), (0, 112, 255)
TIME_FILL, TIME_EDGE, NAME_LIT = 7, 15, 5


def luma(rgb):
    """Studio-range BT.601 luma of an RGB colour."""
    r, g, b = rgb
    return 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255


def decode(path):
    """The luma plane of the first picture, as coded (studio range)."""
    yuv = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], capture_output=True, check=True, timeout=30).stdout
    return numpy.frombuffer(yuv[:W * H], dtype=numpy.uint8).reshape(H, W).astype(int)


def region_pixels(x, y, w, h):
    """A region given in 1/10000 of the picture, as picture rows and columns,
    one pixel in from each side (the chip rounds its cover edges)."""
    return (slice(y * H // 10000 + 1, (y + h) * H // 10000 - 1),
            slice(x * W // 10000 + 1, (x + w) * W // 10000 - 1))


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("overlay")
    board = make_board(tmp / "board")  # one board and one probe run for the module's checks
    grey = tmp / "grey.pgm"
    grey.write_bytes(f"P5\n{W} {H}\n255\n".encode() + bytes([128]) * (W * H))
    simctl(board, "show", grey)
    done = subprocess.run([str(PROBE), str(tmp)], env=board.env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    layout = json.loads(done.stdout.strip().splitlines()[-1])
    canvases = {}
    for kind in ("time", "name"):
        c = layout[kind]
        raw = numpy.frombuffer((tmp / f"{kind}.idx").read_bytes(), dtype=numpy.uint8)
        canvases[kind] = raw.reshape(c["height"], c["width"])
    return layout, canvases, decode(tmp / "covered.h265"), decode(tmp / "cleared.h265")


BLACK_REGION = (500, 2500, 2500, 5000)
RED_REGION = (7000, 7000, 2000, 2000)


@pytest.mark.parametrize("region, want", [(BLACK_REGION, 16), (RED_REGION, luma((255, 0, 0)))],
                         ids=["black", "red"])
def test_covers_decode_to_their_colour_and_clear_back_to_grey(pictures, region, want):
    _, _, covered, cleared = pictures
    rows, cols = region_pixels(*region)
    assert abs(numpy.median(covered[rows, cols]) - want) <= 4
    assert abs(numpy.median(cleared[rows, cols]) - GREY) <= 4
    # Nothing of the cover is left anywhere in the cleared area.
    assert abs(cleared[rows, cols] - GREY).max() <= 12


def test_time_sits_top_right_in_its_palette_colours(pictures):
    layout, canvases, covered, _ = pictures
    font, char_width, time = layout["font"], layout["char_width"], layout["time"]
    # "YYYY-MM-DD hh:mm:ss", eight-pixel aligned, one font size in from the
    # top and the right edge.
    width = (19 * char_width + 7) // 8 * 8
    assert (time["width"], time["height"]) == (width, font)
    x, y = W - font - width, font
    canvas = canvases["time"]
    shown = covered[y:y + font, x:x + width]
    fill, edge = canvas == TIME_FILL, canvas == TIME_EDGE
    assert fill.sum() > 50 and edge.sum() > 50
    # Thin strokes blur a little in the encoder: their means stay near the
    # colours, far from the grey around them.
    assert abs(shown[fill].mean() - luma(WHITE)) <= 12
    assert abs(shown[edge].mean() - luma(DARK_GREY)) <= 12
    assert abs(numpy.median(shown[canvas == 0]) - GREY) <= 6


def test_camera_name_is_centred_in_its_palette_colour(pictures):
    layout, canvases, covered, _ = pictures
    name = layout["name"]
    # A 40 x 16 bitmap, all lit, framed by one pixel: centre on centre.
    assert (name["width"], name["height"]) == (42, 18)
    x, y = W // 2 - 21, H // 2 - 9
    canvas = canvases["name"]
    lit = canvas == NAME_LIT
    assert lit.sum() >= 38 * 14
    inner = numpy.zeros_like(lit)
    inner[2:-2, 2:-2] = True
    shown = covered[y:y + 18, x:x + 42]
    assert abs(numpy.median(shown[lit & inner]) - luma(NAME_BLUE)) <= 6
    # Grey just outside the frame.
    assert abs(numpy.median(covered[y - 6:y - 2, x:x + 42]) - GREY) <= 6

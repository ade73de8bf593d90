"""The detection keys through the real pelux and the simulated cloud's
entity store: a fresh camera with the body-region feature uploads the full
picture as its detection rectangles on its first login, and a rectangle list
the phone application pushes reaches the body detector. A person walks in
the right half of a dark scene while the main stream goes live to the relay;
ffmpeg's decode of what the relay received shows the people outline around
the person while the pushed region holds the person, and none while it holds
only the left half."""
import json
import subprocess

import numpy
import pytest

from conftest import provision_into_store, select_replay, simctl, wait_log, wait_until
from entry_support import (DEVICE_ID, SERIAL, camera, last_luma_planes, log_text, logged_in, relay_media,
                           relay_video_count, start_ready, stream_format, stream_tail, watermarks)
from test_ptz_program import advance_until
from test_server_messages import command, send

pytestmark = pytest.mark.usefixtures("private_net")

FULL_PICTURE = {"status": 1, "regionList": [{"x": "0", "y": "0", "width": "10000", "height": "10000"}]}
LEFT_HALF = {"status": 1, "regionList": [{"x": "0", "y": "0", "width": "5000", "height": "10000"}]}
RIGHT_HALF = {"status": 1, "regionList": [{"x": "5000", "y": "0", "width": "5000", "height": "10000"}]}
SWITCHED_OFF = {"status": 0, "regionList": [{"x": "0", "y": "0", "width": "1", "height": "1"}]}

# The main stream (encoder channel 0, the relay's "720p") carries the
# outlines; made 640 x 360 here so that it can be encoded live.
MAIN, W, H = "720p", 640, 360
LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 60000, "deviceid": "viewer-1"}

# The person: 1400 x 5000 walking between x 5600 and 8000, all in the right
# half, in 1/10000 of the picture.
WALK = (5600, 2000, 1400, 5000, 8000, 2000)
PERSON_W, PERSON_H = W * WALK[2] // 10000, H * WALK[3] // 10000
# Changing stripes below the person, at the left, raise the body-motion
# flag that lets the detector look; the pictures are read right of them.
STRIPES = (0, 8000, 3000, 2000)
LEFT = W * 3500 // 10000
# Light 60 dims the scene, the person with it (luma 145 -> 93), but not the
# overlay drawn on the encoded picture: the outline keeps the layer's full
# green (luma 145) and stands out against the person and the black around.
LIGHT = 60
OUTLINE, GREEN = 120, 145


def uploaded(sim_cloud, key):
    """The value texts the camera uploaded for a key, in order."""
    return [attribute["value"] for upload in sim_cloud.call("entity_uploads", device=DEVICE_ID)
            for attribute in upload if attribute["key"] == key]


def last_pictures(sim_cloud, more, keep):
    """Waits for `more` pictures after now; the luma planes of the last
    `keep` of them (ffmpeg)."""
    start = relay_video_count(sim_cloud, MAIN)
    assert wait_until(lambda: relay_video_count(sim_cloud, MAIN) >= start + more), sim_cloud.call("media")
    video = next(relay_media(sim_cloud, MAIN).glob("video.*"))
    # ffmpeg scales every picture to the size of the first: a picture of
    # another size would be read as the scene moved.
    tail = stream_tail(video, keep)
    sizes = subprocess.run(["ffprobe", "-v", "error", "-f", stream_format(video), "-select_streams", "v",
                            "-show_entries", "frame=width,height", "-of", "csv=p=0", "-"],
                           input=tail[0], capture_output=True, timeout=120).stdout.decode().split()
    assert set(sizes) == {f"{W},{H}"}, sorted(set(sizes))
    pictures = last_luma_planes(video, W, H, keep, tail)
    # The newest picture may still be arriving.
    assert len(pictures) > keep
    return pictures[-keep - 1:-1].astype(int)


def outline_box(picture):
    """The box (x, y, width, height) of the outline's pixels when they
    frame an empty inside, or None."""
    picture = picture[:, LEFT:]
    rows, cols = numpy.nonzero(picture > OUTLINE)
    if len(rows) < 100:
        return None
    x0, x1, y0, y1 = cols.min(), cols.max() + 1, rows.min(), rows.max() + 1
    inside = picture[y0 + 6:y1 - 6, x0 + 6:x1 - 6]
    edges = [picture[y0:y0 + 3, x0:x1], picture[y1 - 3:y1, x0:x1], picture[y0:y1, x0:x0 + 3],
             picture[y0:y1, x1 - 3:x1]]
    framed = inside.size and (inside > OUTLINE).mean() < 0.02 and all((e > OUTLINE).mean() > 0.5 for e in edges) \
        and abs(picture[rows, cols].mean() - GREEN) <= 12
    return (int(x0) + LEFT, int(y0), int(x1 - x0), int(y1 - y0)) if framed else None


def outlined(sim_cloud):
    """Waits until some of the newest pictures show the outline; their
    boxes."""
    boxes = []
    assert wait_until(lambda: boxes.extend(filter(None, map(outline_box, last_pictures(sim_cloud, 10, 10))))
                      or boxes), sim_cloud.call("media")
    return boxes


def head_at_rest(board, run_):
    """Moves the board's clock on until the pan-tilt head's calibration
    sweep after a power start is over: while the head travels, the person
    and the stripes turn out of view (black pictures) or show at another
    scale and offset."""
    advance_until(board, lambda: "PTZ param:" in log_text(board), run_)
    sweep = next(line for line in log_text(board).splitlines() if "PTZ param:" in line)
    assert sweep.rstrip().endswith("ret: 0"), sweep


def push_region(sim_cloud, value):
    """Pushes 1023 as the phone application does."""
    assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1023, value=value, push=True, cookie="app") == 1


def go_live(sim_cloud):
    assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=MAIN) == 1


def dark_walking_scene(board, tmp_path):
    """A black picture before the lens, dimmed light, one person walking in
    the right half, people outlines on and the main stream live encoded at
    640 x 360; the other encoders replay."""
    black = tmp_path / "black.pgm"
    black.write_bytes(f"P5\n{W} {H}\n255\n".encode() + bytes(W * H))
    simctl(board, "show", black)
    simctl(board, "light", str(LIGHT))
    simctl(board, "people", "--walk", *map(str, WALK), "--seconds", "2")
    simctl(board, "motion", *map(str, STRIPES))
    select_replay(board)
    simctl(board, "backend", "live", "--channel", "0")
    watermarks(board, 0x40)
    para = board.path("/opt/conf/QC_palteron_PT21_para.ini")
    size = f"VideoMainW={W}\nVideoMainH={H}\nVideoMainWH={W}\nVideoMainHH={H}\n"
    para.write_text(para.read_text().replace("[STREAMSET]\n", "[STREAMSET]\n" + size, 1))


def test_detection_rectangles_from_first_login_to_the_drawn_outline(board, sim_cloud, start_program, tmp_path):
    camera(board, "BodyRegion=On\n")
    dark_walking_scene(board, tmp_path)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    run_ = start_ready(start_program, board)
    try:
        # A fresh camera stores the full picture in the cloud; the second
        # pull finds the rectangle and hands it to the product.
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: uploaded(sim_cloud, 1023)), log_text(board)[-6000:]
        assert [json.loads(text) for text in uploaded(sim_cloud, 1023)] == [FULL_PICTURE]
        stored = sim_cloud.call("entity", device=DEVICE_ID)["1023"]
        assert stored["by"] == "camera" and stored["value"] == FULL_PICTURE
        assert wait_log(board, "x:0,y:0,width:10000,height:10000", run=run_), log_text(board)[-6000:]
        assert wait_log(board, "CC_CMD_PEOPLE_DETECT_REGION", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        # People detection, off in a fresh profile, switched on by the phone.
        assert send(sim_cloud, 41, command(0x701, subRequest=221, requestParams={"value": 1})) >= 1
        assert wait_log(board, "set BodyDetect status is 1", run=run_), log_text(board)[-6000:]
        head_at_rest(board, run_)
        # Past the quiet minute after start in which motion is not reported.
        simctl(board, "clock", "advance", "61")
        # The full picture holds the person: outlined.
        go_live(sim_cloud)
        assert outlined(sim_cloud)

        # The left half: the person walks outside it and is not outlined.
        push_region(sim_cloud, LEFT_HALF)
        assert wait_log(board, "region[0] 0 0 5000 10000", run=run_), log_text(board)[-6000:]
        for picture in last_pictures(sim_cloud, 40, 10):
            assert (picture[:, LEFT:] > OUTLINE).sum() == 0, numpy.argwhere(picture[:, LEFT:] > OUTLINE)[:20]
        # The person was there all along, dimmed.
        assert (abs(picture - 93) < 12).sum() > PERSON_W * PERSON_H // 2

        # The right half holds the person: outlines frame it.
        push_region(sim_cloud, RIGHT_HALF)
        assert wait_log(board, "region[0] 5000 0 5000 10000", run=run_), log_text(board)[-6000:]
        boxes = outlined(sim_cloud)
        for x, y, w, h in boxes:
            assert W * 5000 // 10000 <= x and x + w <= W * 9600 // 10000, boxes
            assert abs(w - PERSON_W) <= 6 and abs(h - PERSON_H) <= 6 and abs(y - H * WALK[1] // 10000) <= 4, boxes

        # Switched off: the product is told so, with no rectangle, and the
        # detector looks at the whole picture again.
        push_region(sim_cloud, SWITCHED_OFF)
        assert wait_log(board, "getBodyDetectRegion default 0 0 320 240", run=run_), \
            log_text(board)[-6000:]
        assert "x:0,y:0,width:1,height:1" not in log_text(board)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

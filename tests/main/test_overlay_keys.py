"""The picture keys of the customer configuration through the real pelux and
the simulated cloud's entity store: the logo the entity names per
resolution comes from the simulated object storage into the resource
folder byte for byte, the product copies it into its configuration folder,
the update time is kept, and a restart with the same entity fetches
nothing. A text overlay list the cloud pushes (python's zlib and base64)
shows its label on the live picture of a grey scene, decoded by ffmpeg,
and an empty list takes it away."""
import base64
import hashlib
import json
import re
import struct
import zlib

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import (DEVICE_ID, SERIAL, camera, last_luma_planes, log_text, logged_in, relay_media,
                           relay_video_count, start_ready, watermarks)

pytestmark = pytest.mark.usefixtures("private_net")

RESOLUTIONS = [("360P", 1, 640), ("720P", 2, 1280), ("1080P", 4, 1920), ("300W", 8, 2304), ("400W", 16, 2688),
               ("500W", 32, None)]
BUCKET = "logos"
UPDATE_TIME = 1765432100123


def bmp(width, height, rgb):
    """A 24-bit bottom-up BMP of one colour."""
    row = bytes(rgb[::-1]) * width
    row += b"\0" * (-len(row) % 4)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


def test_logo_pictures_arrive_once_and_stay(board, sim_cloud, start_program):
    camera(board)
    watermarks(board, 0x01 | 0x04 | 0x08 | 0x10)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    storage = sim_cloud.host("storage")
    value = {"imagetype": "bmp", "updatetime": UPDATE_TIME}
    pictures = {}
    for i, (name, _, _) in enumerate(RESOLUTIONS):
        data = bmp(32 + 8 * i, 16, (200, 30 + 20 * i, 40))
        pictures[name] = data
        path = sim_cloud.state / "objects" / BUCKET / f"board/logo_{name}.bmp"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        value[name] = {"url": f"https://{storage}/{BUCKET}/board/logo_{name}.bmp?X-Amz-Signature=topsecret",
                       "md5": hashlib.md5(data).hexdigest()}
    sim_cloud.call("entity_set", device=DEVICE_ID, key=1019, value=value)
    sim_cloud.call("relay_web")
    sim_cloud.call("web_log_clear")

    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: re.search(r"updatetime:%d localupdatetime:\d+, resolution flag:0x([0-9a-f]+)"
                                            % UPDATE_TIME, log_text(board))), log_text(board)[-6000:]
        flag = int(re.search(r"updatetime:%d localupdatetime:\d+, resolution flag:0x([0-9a-f]+)" % UPDATE_TIME,
                             log_text(board)).group(1), 16)
        supported = [(name, bit, width) for name, bit, width in RESOLUTIONS if flag & bit]
        assert supported, flag

        def arrived():
            return all(board.path(f"/etc/conf/logo_{width}").is_file()
                       and board.path(f"/etc/conf/logo_{width}").read_bytes() == pictures[name]
                       for name, _, width in supported if width)
        assert wait_until(arrived), log_text(board)[-6000:]
        for name, _, _ in supported:
            assert board.path(f"/tmp/logo_{name}").read_bytes() == pictures[name]
        for name, bit, _ in RESOLUTIONS:
            gets = [r for r in sim_cloud.web_log(f"/{BUCKET}/board/logo_{name}.bmp") if r["method"] == "GET"]
            assert len(gets) == (1 if flag & bit else 0), (name, gets)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert "topsecret" not in log_text(board)

    # A restart finds the kept time and the pictures in place: nothing fetched.
    sim_cloud.call("web_log_clear")
    run_ = start_ready(start_program, board)
    try:
        kept = "updatetime:%d localupdatetime:%d" % (UPDATE_TIME, UPDATE_TIME)
        assert wait_log(board, kept, run=run_), log_text(board)[-6000:]
        assert wait_log(board, "not need update.", count=len(supported), run=run_), \
            log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    for name, _, _ in RESOLUTIONS:
        assert sim_cloud.web_log(f"/{BUCKET}/board/logo_{name}.bmp") == []


# --- text overlays on the live picture --------------------------------------------

# The relay's names of the main and the second stream; the second one is
# 640 x 360 and draws labels with the 16-pixel font.
SMALL, W, H = "qvga", 640, 360
LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000, "deviceid": "viewer-1"}
GREY = 126  # a shown 128, in studio range


def last_small_frame(sim_cloud):
    """The luma plane of the last picture of the second stream (ffmpeg)."""
    video = next(relay_media(sim_cloud, SMALL).glob("video.*"))
    pictures = last_luma_planes(video, W, H, 1)
    assert len(pictures) > 0
    return pictures[-1].astype(int)


def frames_after(sim_cloud, more):
    """Waits for `more` pictures after now; the last one decoded."""
    start = relay_video_count(sim_cloud, SMALL)
    assert wait_until(lambda: relay_video_count(sim_cloud, SMALL) >= start + more), sim_cloud.call("media")
    return last_small_frame(sim_cloud)


def overlay_list(names):
    """A 1063 value as the cloud packs it: base64 of zlib data of the list."""
    text = json.dumps({"osd": [{"id": i, "name": base64.b64encode(name.encode()).decode(), "status": 1,
                                "fontsize": 16, "pos": {"imageanchor": [0, 0], "location": [5000, 5000]},
                                "color": [255, 0, 0]} for i, name in enumerate(names)]})
    return json.dumps({"encode": 1, "size": len(text),
                       "value": base64.b64encode(zlib.compress(text.encode())).decode()})


def test_pushed_text_overlay_shows_on_the_live_picture(board, sim_cloud, start_program, tmp_path):
    camera(board)
    watermarks(board, 0x01 | 0x04 | 0x10)
    grey = tmp_path / "grey.pgm"
    grey.write_bytes(f"P5\n{W} {H}\n255\n".encode() + bytes([128]) * (W * H))
    simctl(board, "backend", "live", "--channel", "2")
    simctl(board, "show", grey)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    run_ = start_ready(start_program, board)
    # The label's box: anchored at its bottom left on the picture's centre.
    label = (slice(H // 2 - 16, H // 2), slice(W // 2, W // 2 + 16))
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: SMALL in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID, channel=SMALL) == 1
        assert abs(frames_after(sim_cloud, 5)[label].mean() - GREY) < 4

        assert sim_cloud.call("entity_push", device=DEVICE_ID,
                              attributes=[{"key": 1063, "value": overlay_list(["HH"])}], cookie="app") >= 1
        assert wait_log(board, "parse osd list ok, count:1", run=run_), log_text(board)[-6000:]
        # The overlay is drawn within a second (20 pictures).
        shown = frames_after(sim_cloud, 30)
        assert shown[label].max() > GREY + 60, shown[label]
        # Away from the label the picture stays grey.
        assert abs(shown[20:100, 20:200].mean() - GREY) < 4

        # An empty list takes the label away again.
        assert sim_cloud.call("entity_push", device=DEVICE_ID,
                              attributes=[{"key": 1063, "value": overlay_list([])}], cookie="app") >= 1
        assert wait_log(board, "parse osd list ok, count:0", run=run_), log_text(board)[-6000:]
        cleared = frames_after(sim_cloud, 30)
        assert abs(cleared[label].mean() - GREY) < 4, cleared[label]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

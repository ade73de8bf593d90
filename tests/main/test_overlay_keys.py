"""The picture keys of the customer configuration through the real pelux and
the simulated cloud's entity store: the logo the entity names per
resolution comes from the simulated object storage into the resource
folder byte for byte, the product copies it into its configuration folder,
the update time is kept, and a restart with the same entity fetches
nothing."""
import hashlib
import re
import struct

import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, start_ready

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


def watermarks(board, mask):
    """The product's watermark set (logo 0x08, name list 0x10 ...)."""
    conf = board.path("/opt/conf/base_conf.ini")
    conf.write_text(re.sub(r"^WaterMarkSet=.*$", f"WaterMarkSet={mask}", conf.read_text(), count=1,
                           flags=re.M))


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
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_, timeout=60), log_text(board)[-6000:]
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
        assert wait_log(board, kept, run=run_, timeout=60), log_text(board)[-6000:]
        assert wait_log(board, "not need update.", count=len(supported), run=run_, timeout=30), \
            log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    for name, _, _ in RESOLUTIONS:
        assert sim_cloud.web_log(f"/{BUCKET}/board/logo_{name}.bmp") == []

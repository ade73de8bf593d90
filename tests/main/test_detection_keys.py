"""The detection keys through the real pelux and the simulated cloud's
entity store: a fresh camera with the body-region feature uploads the full
picture as its detection rectangles on its first login, and a rectangle list
the phone application pushes reaches the product."""
import json

import pytest

from conftest import log_mark, provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

FULL_PICTURE = {"status": 1, "regionList": [{"x": "0", "y": "0", "width": "10000", "height": "10000"}]}


def uploaded(sim_cloud, key):
    """The value texts the camera uploaded for a key, in order."""
    return [attribute["value"] for upload in sim_cloud.call("entity_uploads", device=DEVICE_ID)
            for attribute in upload if attribute["key"] == key]


def test_first_login_stores_the_full_picture_and_a_pushed_region_is_applied(board, sim_cloud, start_program):
    camera(board, "BodyRegion=On\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_, timeout=60), log_text(board)[-6000:]
        assert wait_until(lambda: uploaded(sim_cloud, 1023)), log_text(board)[-6000:]
        assert [json.loads(text) for text in uploaded(sim_cloud, 1023)] == [FULL_PICTURE]
        stored = sim_cloud.call("entity", device=DEVICE_ID)["1023"]
        assert stored["by"] == "camera" and stored["value"] == FULL_PICTURE
        # The second pull finds the rectangle and hands it to the product.
        assert wait_log(board, "x:0,y:0,width:10000,height:10000", run=run_, timeout=60), log_text(board)[-6000:]
        assert wait_log(board, "CC_CMD_PEOPLE_DETECT_REGION", run=run_, timeout=30), log_text(board)[-6000:]

        # The left half, pushed by the phone application.
        left = {"status": 1, "regionList": [{"x": "0", "y": "0", "width": "5000", "height": "10000"}]}
        mark = log_mark(board)
        assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1023, value=left, push=True, cookie="app") == 1
        assert wait_log(board, "x:0,y:0,width:5000,height:10000", after=mark, run=run_, timeout=60), \
            log_text(board)[-6000:]
        assert wait_log(board, "CC_CMD_PEOPLE_DETECT_REGION", after=mark, run=run_, timeout=60), \
            log_text(board)[-6000:]
        # Switched off: the product is told so, with no rectangle.
        mark = log_mark(board)
        off = {"status": 0, "regionList": [{"x": "0", "y": "0", "width": "1", "height": "1"}]}
        assert sim_cloud.call("entity_set", device=DEVICE_ID, key=1023, value=off, push=True, cookie="app") == 1
        assert wait_log(board, "CC_CMD_PEOPLE_DETECT_REGION", after=mark, run=run_, timeout=60), \
            log_text(board)[-6000:]
        assert mark.count("x:0,y:0,width:1,height:1") == 0
        assert "x:0,y:0,width:1,height:1" not in log_text(board)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

"""Pan-tilt commands from the app through the real pelux: the simulated
relay hands the camera a client's device messages (server command 33), the
core turns them into operations of the product's pan-tilt slot and the
head's motor node moves; the board's clock is moved on so travel passes at
once."""
import subprocess

import pytest

from conftest import log_text, provision_into_store, simctl, wait_log, wait_until
from entry_support import start_ready
from test_live_road import DEVICE_ID, SERIAL, camera, logged_in
from test_ptz_program import advance_until, set_ptz_support
from test_server_messages import MAIN, answer_to, command, send

pytestmark = pytest.mark.usefixtures("private_net")

# One motor step in millionths of the head's [-1, 1] range (3750 steps
# across, 630 up and down), and one more for the truncation.
PAN_STEP = 2_000_000 // 3750 + 1
TILT_STEP = 2_000_000 // 630 + 1


def motor(board):
    return dict(line.split(" ", 1) for line in simctl(board, "motor").splitlines())


def rests_off(board, home):
    """One reading of the motor: at rest with both axes away from home. The
    head moves pan first and tilt after, resting in between, and a reading
    taken in two calls can mix a rest before a move with a position from
    inside it."""
    state = motor(board)
    return state["moving"] == "0" and all(a != b for a, b in zip(state["position"].split(), home.split()))


def rests_at(board, position):
    state = motor(board)
    return state["moving"] == "0" and state["position"] == position


def pano_pieces(sim_cloud):
    return sim_cloud.call("relay_panorama", device=DEVICE_ID)


def swept(sim_cloud):
    pieces = pano_pieces(sim_cloud)
    return bool(pieces) and pieces[-1]["index"] == pieces[-1]["last"]


def test_a_position_is_reached_and_read_back_and_a_panorama_swept(board, sim_cloud, start_program):
    camera(board)
    set_ptz_support(board, 1)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        # The calibration sweep ends with the home position saved.
        advance_until(board, board.path("/etc/conf/ptz.cfg").exists, run)
        home = motor(board)["position"]

        assert send(sim_cloud, 41, command(0x701, subRequest=81,
                                           requestParams={"pan": 500000, "tilt": -250000})) >= 1
        assert wait_until(lambda: answer_to(sim_cloud, 41) is not None), log_text(board)[-6000:]
        assert answer_to(sim_cloud, 41)["response"] == 0, log_text(board)[-6000:]
        assert "set front success!" in log_text(board)
        advance_until(board, lambda: rests_off(board, home), run)

        assert send(sim_cloud, 42, command(0x700, subRequest=81)) >= 1
        assert wait_until(lambda: answer_to(sim_cloud, 42) is not None), log_text(board)[-6000:]
        answer = answer_to(sim_cloud, 42)
        assert answer["response"] == 0, answer
        position = answer["responseParams"]
        assert abs(position["pan"] - 500000) <= PAN_STEP, (position, motor(board))
        assert abs(position["tilt"] - -250000) <= TILT_STEP, (position, motor(board))

        # The sweep's pieces reach the relay in order, each a JPEG; the head
        # comes back to where it stood.
        before = motor(board)["position"]
        assert send(sim_cloud, 43, command(0x701, subRequest=153, requestParams={"value": 1, "angle": 60})) >= 1
        advance_until(board, lambda: swept(sim_cloud), run)
        pieces = pano_pieces(sim_cloud)
        assert [p["index"] for p in pieces] == list(range(1, pieces[-1]["last"] + 1)), pieces
        for piece in pieces:
            codec = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                                    "csv=p=0", piece["path"]], capture_output=True, text=True, check=True)
            assert codec.stdout.strip() == "mjpeg", piece
        advance_until(board, lambda: rests_at(board, before), run)
    finally:
        assert run.stop() == 0, log_text(board)[-4000:]

"""The pan-tilt head inside the running program, seen from the board: the
motor node's file and journal, "ptz.cfg" and simctl. The board's clock is
moved on through its clock control so that the calibration sweep, some
twenty seconds of travel, passes at once."""
import time

import pytest

from conftest import log_text, simctl, wait_log
from entry_support import start_ready

pytestmark = pytest.mark.usefixtures("private_net")

CONF = "/opt/conf/QC_palteron_PT21_conf.ini"


def set_ptz_support(board, on):
    conf = board.path(CONF)
    conf.write_text(conf.read_text().replace("[DEVINFO]\n", f"[DEVINFO]\nSupportPTZ={on}\n", 1))


def advance_until(board, done, run, step=2, limit=60.0):
    """Moves the board's clock on in small steps until done() holds; the
    limit only stops a hang."""
    deadline = time.monotonic() + limit
    while not done():
        assert run.proc.poll() is None, log_text(board)
        assert time.monotonic() < deadline, log_text(board)
        simctl(board, "clock", "advance", str(step))
        time.sleep(0.2)


def test_the_head_calibrates_at_start_and_saves_home_once_it_rests(board, start_program):
    set_ptz_support(board, 1)
    run = start_ready(start_program, board)
    try:
        saved = board.path("/etc/conf/ptz.cfg")
        advance_until(board, saved.exists, run)
        assert "PTZ param: l: 0, r: 3750, b: 0, t: 630, x: -1, y: -1, ret: 0" in log_text(board)
        assert saved.read_text() == "0.000000 0.619048 1"
        journal = [line for line in board.journal() if line.startswith("motor ")]
        assert "motor step 3750 630 0 0" in journal
        assert journal[-1] == "motor arrived 1875 510"
        assert simctl(board, "motor") == "position 1875 510\ntarget 1875 510\nmoving 0\n"
    finally:
        assert run.stop() == 0


def test_without_a_head_the_motor_node_is_never_touched(board, start_program):
    set_ptz_support(board, 0)
    node = board.path("/dev/mi_moter").read_bytes()
    run = start_ready(start_program, board)
    try:
        simctl(board, "clock", "advance", "30")
        time.sleep(1)
    finally:
        assert run.stop() == 0
    assert board.path("/dev/mi_moter").read_bytes() == node
    assert not any(line.startswith("motor ") for line in board.journal())
    assert not board.path("/etc/conf/ptz.cfg").exists()

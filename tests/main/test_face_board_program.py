"""The face board inside the running program: its LEDs on the board's
sysfs files and a reset-key press through simctl."""
import time

import pytest

from conftest import HANG_LIMIT, simctl, wait_log
from entry_support import log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")


def test_leds_and_a_short_reset_press(board, start_program):
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace(
        "[USERINFO]\n", "[USERINFO]\nLongPressFacRestore=On\nShortPress=On\n", 1))
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "s_long_press_for_fac_restore(1),s_support_short_press(1)", run=run_)
        green = board.path("/sys/class/gpio/gpio98/value")
        red = board.path("/sys/class/gpio/gpio99/value")
        # The adaptor shows an unregistered camera: red steady.
        assert wait_log(board, "LED state 4", run=run_)
        deadline = time.monotonic() + HANG_LIMIT
        while (green.read_text(), red.read_text()) != ("0\n", "1\n") and time.monotonic() < deadline:
            time.sleep(0.05)
        assert (green.read_text(), red.read_text()) == ("0\n", "1\n")
        simctl(board, "key", "press", "reset", "--ms", "600")
        assert wait_log(board, "short press!", run=run_), log_text(board)
        assert "restore factory." not in log_text(board)
    finally:
        assert run_.stop() == 0
    assert "gpio unexport 98" in board.journal()

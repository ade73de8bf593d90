"""A running pelux's clock moved forward through the board's clock control
(simctl clock advance): the video manager's two-minute limit for a main
stream without pictures ends at once, with its record and reboot acts,
where waiting for it would take longer than this test's hang limit."""
import json
import time

import pytest

from conftest import HANG_LIMIT, log_text, simctl, wait_log
from entry_support import line_time, log_lines, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

NO_VIDEO = "reboot reason(reboot_by_no_video)"


def test_an_advanced_clock_ends_the_no_video_limit_at_once(board, start_program):
    run = start_ready(start_program, board)
    simctl(board, "stall", "0")
    # The second failed read comes after the first started the limit.
    assert wait_log(board, "psdk_stream_get chn:0 failed", count=2, run=run), log_text(board)
    assert NO_VIDEO not in log_text(board)
    stalled = [l for l in log_lines(board) if "psdk_stream_get chn:0 failed" in l][0]

    assert simctl(board, "clock", "advance", "300").strip() == "300"
    assert wait_log(board, NO_VIDEO, run=run), log_text(board)
    record = json.loads(board.path("/etc/conf/exception_record.cfg").read_text())
    assert record == {"reboot_by_no_video": 1}
    # The log's wall clock moved on with the monotonic one.
    fired = [l for l in log_lines(board) if NO_VIDEO in l][0]
    assert (line_time(fired) - line_time(stalled)).total_seconds() >= 300

    # The reboot sequence: disks synced (journaled), the watchdog kicked,
    # the reboot command run (a stand-in on the board).
    def acts():
        return [l for l in board.journal() if l.startswith(("sys sync", "sys watchdog", "prog reboot"))]

    deadline = time.monotonic() + HANG_LIMIT
    while len(acts()) < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    assert acts()[:3] == ["sys sync", "sys watchdog-write 1", "prog reboot "], board.journal()
    assert run.stop() == 0, log_text(board)

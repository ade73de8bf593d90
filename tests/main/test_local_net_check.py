"""The local-network watchdog in the real pelux: a provisioned camera with
"CheckLocalNet" on and a card logs in at the simulated cloud, which then
closes the connection and refuses every new login. The test's own network
namespace has no default route, so the watchdog never pings anything and
finds the gateway silent; the board's clock is moved on past the 150 s
limit. While the card is mounted the camera stays up; once it is pulled
the watchdog records "reboot_by_no_net" once and the board journal holds
the reboot."""
import json

import pytest

from conftest import log_mark, provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

OFF = "offline: gatway is off."
RECORD = "/etc/conf/exception_record.cfg"


def exceptions(board):
    path = board.path(RECORD)
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError):
        return {}


def watchdog_lines(board):
    """The lines of the watchdog and of the connection reports, for failures."""
    keys = ("gatway", "server_status", "LocalNet", "sdcard status", "dhcp", "onnet", "STATUS_")
    return "\n".join(line for line in log_text(board).splitlines() if any(k in line for k in keys))[-6000:]


def advance_past(board, run, seconds, step=20):
    """Moves the board's clock on in steps, each seen by one watchdog pass
    (a pass waits 15 s of board time after the last)."""
    for _ in range(0, seconds, step):
        mark = log_mark(board)
        simctl(board, "clock", "advance", step)
        assert wait_log(board, OFF, after=mark, run=run), watchdog_lines(board)


def test_offline_behind_a_silent_gateway_reboots_only_without_a_card(board, sim_cloud, start_program):
    camera(board, "CheckLocalNet=On\nSDCard=On\n")
    simctl(board, "sd", "insert", "--fs", "vfat")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run), watchdog_lines(board)
        assert wait_log(board, "checkLocalNetThread Begin___", run=run), watchdog_lines(board)

        # The relay drops the camera and lets it in no more: offline. (Its
        # logins are left unanswered: a refused login answer is reported by
        # the cloud library as online again.)
        sim_cloud.call("relay_refusal", result=2026)
        sim_cloud.call("relay_login", device=DEVICE_ID, response={"result": 2026}, answer=False, times=0)
        assert sim_cloud.call("relay_close", device=DEVICE_ID) >= 1
        assert wait_log(board, "CC_SERVER_STATUS_OFFLINE", run=run), watchdog_lines(board)
        assert wait_log(board, OFF, run=run), watchdog_lines(board)

        # Past 150 s offline with the card mounted: asked, no exception.
        advance_past(board, run, 160)
        assert wait_log(board, "sdcard status is 3", run=run), watchdog_lines(board)
        assert "reboot_by_no_net" not in exceptions(board)
        assert not [line for line in board.journal() if line.startswith("prog reboot")]

        # The card pulled: the next pass reports the exception, which reboots.
        simctl(board, "sd", "pull")
        mark = log_mark(board)
        simctl(board, "clock", "advance", 20)
        assert wait_log(board, "sdcard status is 1", after=mark, run=run), \
            watchdog_lines(board)
        assert wait_until(lambda: exceptions(board).get("reboot_by_no_net") == 1), exceptions(board)
        assert wait_until(lambda: any(line.startswith("prog reboot") for line in board.journal())), \
            board.journal()[-20:]
        assert "reboot_by_no_net" in board.path("/etc/conf/reboot_cause.log").read_text()
        assert exceptions(board)["reboot_by_no_net"] == 1
        # No gateway to ask and a camera that had been online: DHCP untouched.
        assert not [line for line in board.journal() if "udhcpc" in line]
    finally:
        run.stop()

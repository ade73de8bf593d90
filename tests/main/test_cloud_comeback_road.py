"""The real pelux finds its way back to the cloud: a CA copy that a torn
first start left empty is made again at the next start, and a clock that
went 45 minutes away from the server's is set from the relay's time, after
which the camera logs in."""
import json

import pytest

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
CERT_COPY = "/etc/conf/cert.ini"
BUNDLE = "/opt/pelux/ca-bundle-add.crt"


def relay_events(board, event):
    path = board.root / "sim" / "cloud" / "relay.log"
    return [e for e in map(json.loads, path.read_text().splitlines()) if e.get("event") == event]


def main_logins(board):
    """The relay's log of the main channel's logins, oldest first."""
    return [e for e in relay_events(board, "login") if e.get("channel_name") == MAIN]


def raw_seconds(login):
    """The camera's clock as its login request gives it ("<seconds>_<id>.raw")."""
    return int(login["raw_file_name"].split("_", 1)[0])


def test_an_empty_ca_copy_from_a_torn_start_is_made_again(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    board.path(CERT_COPY).write_bytes(b"")
    run = start_ready(start_program, board)
    try:
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
    finally:
        assert run.stop() == 0, log_text(board)[-4000:]
    assert board.path(CERT_COPY).read_bytes() == board.path(BUNDLE).read_bytes()
    assert "new_ca_file_path:/etc/conf/cert.ini" in log_text(board)
    assert "verify cert failed" not in log_text(board)


def test_a_clock_45_minutes_off_is_set_from_the_relay_and_the_camera_logs_in(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run = start_ready(start_program, board)
    try:
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        before = len(main_logins(board))
        journal_mark = len(board.journal())
        # The board's clock runs 45 minutes ahead of the host's, the cloud's.
        assert simctl(board, "clock", "advance", "2700").strip() == "2700"

        def in_step(login):
            return abs(raw_seconds(login) - sim_cloud.call("clock")["now_ms"] // 1000) < 600

        def first_in_step():
            return next((i for i, login in enumerate(main_logins(board)[before:]) if in_step(login)), None)

        assert wait_until(lambda: first_in_step() is not None, 120), \
            (main_logins(board)[before:], log_text(board)[-6000:])
        logins = main_logins(board)[before:before + first_in_step() + 1]
        accepted = logins[-1]
        # The login with the clock set holds.
        assert wait_until(lambda: any(c["id"] == accepted["conn"] and c["logged_in"] and c["open"]
                                      for c in sim_cloud.call("relay_connections"))), \
            sim_cloud.call("relay_connections")
        cloud_s = sim_cloud.call("clock")["now_ms"] // 1000
    finally:
        assert run.stop() == 0, log_text(board)[-4000:]

    # One resync: the clock set once, to the relay's time, through the board.
    sets = [line for line in board.journal()[journal_mark:] if line.startswith("sys settimeofday ")]
    assert len(sets) == 1, board.journal()[journal_mark:]
    assert abs(float(sets[0].split()[2]) - cloud_s) < 600, (sets, cloud_s)
    log = log_text(board)
    assert log.count("camera time error:") == 1, log[-6000:]
    assert "camera time error, need to synchronize with server again!!!" in log

    # The relay's log: one login with the clock 45 minutes ahead, which the
    # camera dropped, then the one with the clock set.
    assert len(logins) == 2, logins
    refused = logins[0]
    assert raw_seconds(refused) - raw_seconds(accepted) > 2400, (refused, accepted)
    closes = {e["conn"]: e["by"] for e in relay_events(board, "close")}
    assert closes.get(refused["conn"]) == "device"

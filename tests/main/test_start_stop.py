"""The main program starts on a board and stops cleanly on a signal."""
import signal
import subprocess


def test_start_then_sigint_exits_zero(start_program):
    run = start_program("pelux", "start")
    assert run.wait_for("started"), run.output()
    assert run.stop(signal.SIGINT) == 0, run.output()


def test_start_then_sigterm_exits_zero(start_program):
    run = start_program("pelux", "start")
    assert run.wait_for("started"), run.output()
    assert run.stop(signal.SIGTERM) == 0, run.output()


def test_start_refused_without_board_root(board):
    env = board.env()
    del env["PELUX_ROOT"]
    r = subprocess.run([str(board.program("pelux")), "start"], env=env,
                       capture_output=True, timeout=20)
    assert r.returncode == 255

"""pelux's command line: usage, versions and stop without a running
instance."""
import re
import subprocess

import pytest

USAGE = "usage: pelux [OPTIONS] ACTION\n"


def run(board, *args):
    # The limit only stops a hang: a command takes about a second of
    # processor time, but on two busy cores the instrumented program waited
    # over 20 s for them to start and end.
    return subprocess.run([str(board.program("pelux")), *args], env=board.env(),
                          cwd=board.path("/opt/pelux"), capture_output=True, text=True,
                          timeout=180)


@pytest.mark.parametrize("args,out", [
    ((), USAGE),
    (("-h",), USAGE),
    (("-x", "ver"), USAGE),
    (("-h", "start"), USAGE),
    (("bogus",), USAGE),
    (("START",), USAGE),
    (("unpack",), "usage: pelux <input file> <output dir>\n"),
    (("unpack", "one"), "usage: pelux <input file> <output dir>\n"),
])
def test_usage_ends_with_255(board, args, out):
    r = run(board, *args)
    assert (r.returncode, r.stdout) == (255, out)


def test_ver_and_version(board):
    r = run(board, "ver")
    assert (r.returncode, r.stdout) == (0, "2.3.0.12247\n")
    r = run(board, "version")
    assert r.returncode == 0
    assert re.fullmatch(
        r"pelux version: 2\.3\.0\.12247 \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [^@\s]+@[^.\s]+\.\)\n"
        r"\tmodule: pelux\n\tscheme: Normal \n\trelease: \n", r.stdout), r.stdout


def test_stop_without_pid_file(board):
    r = run(board, "stop")
    assert (r.returncode, r.stdout) == (255, "pelux stopping ...\npelux is not running! ret(-9)\n")


def test_stop_with_a_stale_pid_sends_nothing(board):
    gone = subprocess.Popen(["true"])
    gone.wait()
    pidfile = board.path("/var/run/pelux.pid")
    pidfile.write_text("%d\n" % gone.pid)
    r = run(board, "stop")
    assert (r.returncode, r.stdout) == (255, "pelux stopping ...\npelux is not running! ret(-11)\n")
    assert not pidfile.exists()
    assert not [l for l in board.journal() if l.startswith("sys kill")]


def test_stop_leaves_another_program_alone(board):
    other = subprocess.Popen(["sleep", "30"])
    try:
        board.path("/var/run/pelux.pid").write_text("%d\n" % other.pid)
        r = run(board, "stop")
        assert (r.returncode, r.stdout) == (255,
                                            "pelux stopping ...\npelux is not running! ret(-12)\n")
        assert other.poll() is None
    finally:
        other.kill()
        other.wait()

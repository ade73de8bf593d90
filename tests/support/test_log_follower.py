"""The board log follower the waits read the camera log with: the logger
empties a full log in place and starts over, and a new run's log replaces the
old file; every line the follower saw stays counted."""
import os

import pytest

from conftest import LogFollower, LogMark, follow_log, followed_text


def empty_in_place(path, text):
    """As the logger starts a full log over: same file, cut to nothing."""
    with open(path, "r+b") as f:
        f.truncate(0)
        f.write(text.encode())


def append(path, text):
    with open(path, "ab") as f:
        f.write(text.encode())


def replace(path, text):
    """As start_ready leaves an earlier run's log aside: a new file."""
    os.rename(path, str(path) + ".prev")
    path.write_text(text)


# Each row: the file's first text, then (step, text) looks of the follower,
# and everything it must have read at the end.
CASES = [
    ("grows", "a1\n", [(append, "a2\n"), (append, "a3\n")], "a1\na2\na3\n"),
    ("emptied, shorter", "a1 2026-12-14 22:25:24.754000\na2\n",
     [(empty_in_place, "b1\n")], "a1 2026-12-14 22:25:24.754000\na2\nb1\n"),
    ("emptied, written past the old end", "a1\n",
     [(empty_in_place, "b1 a longer line\nb2\n")], "a1\nb1 a longer line\nb2\n"),
    ("emptied twice", "a1\n",
     [(empty_in_place, "b1\n"), (append, "b2\n"), (empty_in_place, "c1 and more than before\n")],
     "a1\nb1\nb2\nc1 and more than before\n"),
    ("same length again", "x 22:25:24.754000\n",
     [(empty_in_place, "x 22:25:24.755000\n")], "x 22:25:24.754000\nx 22:25:24.755000\n"),
    ("a new file", "a1\n", [(replace, "b1\n"), (append, "b2\n")], "a1\nb1\nb2\n"),
]


@pytest.mark.parametrize("first,steps,seen", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_follower_keeps_what_it_read(tmp_path, first, steps, seen):
    log = tmp_path / "camerasdk.log"
    log.write_text(first)
    follower = LogFollower(log)
    follower.poll()
    for step, text in steps:
        step(log, text)
        follower.poll()
    assert follower.text() == seen


def test_board_log_followed_over_both_files_in_order(tmp_path):
    """A file that is not there yet is read once it is; the program's log
    comes before the core's, as log_text gives them."""
    class Board:
        def path(self, name):
            return tmp_path / name.lstrip("/")

    (tmp_path / "tmp").mkdir()
    followers = follow_log(Board())
    assert followed_text(followers) == ""
    (tmp_path / "tmp" / "camerasdk.log").write_text("core 1\n")
    (tmp_path / "tmp" / "camera.log").write_text("program 1\n")
    assert followed_text(followers) == "program 1\ncore 1\n"
    empty_in_place(tmp_path / "tmp" / "camerasdk.log", "core 2\n")
    assert followed_text(followers).count("core ") == 2


def test_mark_counts_only_later_lines_across_a_wrap(tmp_path):
    """A count from before an action read again after a wrap would be more
    than the log holds; a mark counts what came after it."""
    class Board:
        def path(self, name):
            return tmp_path / name.lstrip("/")

    (tmp_path / "tmp").mkdir()
    log = tmp_path / "tmp" / "camerasdk.log"
    log.write_text("stop 1\nstop 2\n")
    mark = LogMark(Board())
    whole = LogMark(Board(), whole=True)
    assert mark.count("stop") == 0
    empty_in_place(log, "stop 3\n")
    assert mark.count("stop") == 1
    assert whole.text() == "stop 1\nstop 2\nstop 3\n"

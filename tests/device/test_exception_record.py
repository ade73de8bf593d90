"""The reboot-cause service's files read back by python3: the record is
compact JSON that json reads, the cause log holds one stamped line per
reboot, and the journal shows the reboot sequence in its order."""
import datetime
import json
import subprocess

import pytest

RECORD = "/etc/conf/exception_record.cfg"
CAUSES = "/etc/conf/reboot_cause.log"
SEQUENCE = ["sys sync", "sys watchdog-write 1", "cmd reboot", "prog reboot "]


@pytest.fixture
def probe(board, build_dir):
    def run(*args):
        before = len(board.journal())
        r = subprocess.run([str(build_dir / "tests" / "exception_probe"), *args],
                           env=board.env(), capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        # The device box's version lookups are not part of the sequence.
        acts = [l for l in board.journal()[before:] if "getver.sh" not in l]
        return r.stdout.split()[-1], acts

    return run


def record(board):
    raw = board.path(RECORD).read_bytes()
    data = json.loads(raw)
    # Compact, keys in order, one line feed: what python writes compactly.
    assert raw.decode("ascii") == json.dumps(data, separators=(",", ":"), sort_keys=True) + "\n"
    return data


def test_counts_in_the_record_and_three_reboots(board, probe):
    for count in range(1, 5):
        result, journal = probe("write", "reboot_by_no_video")
        assert result == "1"
        assert record(board) == {"reboot_by_no_video": count}
        # Reboots for the first three only, always in the same order.
        assert journal == (SEQUENCE if count <= 3 else [])
    probe("write", "reboot_by_init_fail")
    assert record(board) == {"reboot_by_no_video": 4, "reboot_by_init_fail": 1}
    result, journal = probe("delete", "reboot_by_no_video")
    assert result == "1" and journal == []
    assert record(board) == {"reboot_by_no_video": 0, "reboot_by_init_fail": 1}


def test_cause_log_lines_are_stamped(board, probe):
    probe("write", "reboot_by_video_start_fail")
    probe("reboot", "reboot_by_cmd")
    lines = board.path(CAUSES).read_text().splitlines()
    assert [l.split(":", 1)[0] for l in lines] == ["reboot_by_video_start_fail", "reboot_by_cmd"]
    for line in lines:
        datetime.datetime.strptime(line.split(":", 1)[1], "%Y-%m-%d %H:%M:%S")


@pytest.mark.parametrize("corrupt", ['{"reboot_by_no_audio": ',
                                     '{"reboot_by_no_audio": %s}' % ("[" * 5000 + "]" * 5000)])
def test_corrupt_record_is_replaced(board, probe, corrupt):
    board.path(RECORD).write_text(corrupt)
    result, journal = probe("write", "reboot_by_no_audio")
    assert result == "0" and journal == SEQUENCE
    assert not board.path(RECORD).exists()
    probe("write", "reboot_by_no_audio")
    assert record(board) == {"reboot_by_no_audio": 1}

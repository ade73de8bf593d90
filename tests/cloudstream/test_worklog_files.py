"""The device work log's files, written through the cloud probe and read
back by a reader of their own: "work.log" (header and lines) and "idx.log"
(three positions), byte for byte, across a restart and a damaged index."""
import re

import pytest

DIR = "/var/worklog"
HEADER = b"WorkLog_2.0\n"
LINE = re.compile(r"^(DEVW1\d{13}\d{4}|REQ\w+),\d{13}@(\w+),(\d+)\|(\w+),"
                  r"\d{4}-\d\d-\d\d_\d\d:\d\d:\d\d\|(.*)$")


def read_work_log(board):
    """(lines, positions) as the files hold them."""
    data = board.path(DIR + "/work.log").read_bytes()
    assert data.startswith(HEADER)
    body = data[len(HEADER):]
    assert body == b"" or body.endswith(b"\n")
    lines = [line.decode() for line in body.split(b"\n")[:-1]]
    positions = [int(v) for v in board.path(DIR + "/idx.log").read_text().split()]
    assert len(positions) == 3 and all(0 <= p <= len(body) for p in positions)
    return lines, positions


def start(cloud_probe):
    probe = cloud_probe()
    assert probe.call("worklog", op="setup", index=0, dir=DIR, device_id="DEVW1")["ret"] == 1
    return probe


@pytest.fixture
def board_dir(board):
    board.path(DIR).mkdir(parents=True, exist_ok=True)
    return board


def test_files_read_back_byte_for_byte(board_dir, cloud_probe):
    board = board_dir
    probe = start(cloud_probe)
    rows = [("srel", "on", "chn,0|name,720p|methd,1"), ("srel:REQ42", "off", "reason,3"),
            ("dfsm", "talk", "act,1|src,abc"), ("dsts", "x", "a" * 300)]
    for module, action, message in rows:
        probe.call("worklog", op="write", index=0, module=module, action=action, message=message)
    written = probe.worklog_lines()
    assert len(written) == len(rows)
    lines, positions = read_work_log(board)
    assert lines == written
    assert board.path(DIR + "/work.log").read_bytes() == HEADER + "".join(l + "\n" for l in lines).encode()
    for line, (module, action, message) in zip(lines, rows):
        m = LINE.match(line)
        assert m and m.group(2) == module.split(":")[0] and m.group(4) == action, line
        assert len(line) <= 254 and message.startswith(m.group(5))
    assert lines[1].startswith("REQ42,")
    assert positions == [0, 0, 0]

    fetched = probe.call("worklog", op="fetch", index=0)
    assert fetched["text"] == "".join(l + ";" for l in lines)
    assert probe.call("worklog", op="commit", index=0, read_id=fetched["read_id"], sent=True)["ret"] == 1
    body = sum(len(l) + 1 for l in lines)
    assert read_work_log(board)[1] == [body, 0, 0]
    assert board.path(DIR + "/idx.log").read_text() == f"{body} 0 0\n"

    # After a restart only the new line is pending.
    probe.call("worklog", op="write", index=0, module="srel", action="on", message="later")
    probe.close()
    probe = start(cloud_probe)
    fetched = probe.call("worklog", op="fetch", index=0)
    assert fetched["text"].count(";") == 1 and fetched["text"].endswith("|later;")


@pytest.mark.parametrize("index_text", ["5 0 0\n", "1 2\n", "-1 0 0\n", "junk\n"])
def test_damaged_index_starts_a_fresh_pair(board_dir, cloud_probe, index_text):
    board = board_dir
    board.path(DIR + "/work.log").write_bytes(HEADER + b"abc\n")
    board.path(DIR + "/idx.log").write_text(index_text)
    probe = start(cloud_probe)
    assert read_work_log(board) == ([], [0, 0, 0])
    assert probe.call("worklog", op="fetch", index=0)["ret"] == 0

"""Log files uploaded through the flat interface over a "log" connection of
their own, against the simulated relay, which rebuilds each file from its
file packages by base name: chunk sizes, the end mark, the bytes (SHA-256)
and the refusals. The probe runs on the manual clock, which stands while
the relay owes an answer; the pauses are seam time and the real-time limits
only stop hangs."""
import hashlib
import os
import pathlib
import time

import pytest

from test_brook_api import api, make_api_relay, start
from conftest import HANG_LIMIT


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_api_relay(sim_cloud, cloud_probe)
    start(relay, streams=(0,))
    relay.cloud.call("relay_split", on=True, seed=101)
    return relay


def upload(relay, **args):
    """Runs one upload while the clock moves; its result."""
    api(relay, "sendlogfile", **args)
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        result = api(relay, "sendlogfile_result")
        if result["done"]:
            return result["ret"]
        assert time.monotonic() < deadline
        # The clock runs ten times faster than real time: it stands while
        # the relay owes an answer.
        relay.step_clock(50, relay=True)
        time.sleep(0.005)


def uploaded(relay):
    for summary in relay.cloud.call("relay_files"):
        if summary["device"] == relay.device:
            return summary
    return {"files": [], "ends": [], "dir": None}


def log_logins(relay):
    return [c for c in relay.relay_log() if c["login"] and c["login"].get("channel_name") == "log"]


def test_files_arrive_whole_in_5120_byte_chunks_behind_a_log_login(relay, board):
    rows = [("empty.tgz", 0, []), ("one-more.tgz", 5121, [5120, 1]), ("two-full.tgz", 10240, [5120, 5120])]
    for n, (name, size, chunks) in enumerate(rows, start=1):
        data = os.urandom(size)
        host = pathlib.Path(board.root) / "tmp" / "logs" / name
        host.parent.mkdir(parents=True, exist_ok=True)
        host.write_bytes(data)
        assert upload(relay, path=f"/tmp/logs/{name}") == 0, name
        summary = uploaded(relay)
        assert len(summary["ends"]) == n, (name, summary)
        assert summary["ends"][-1]["name"] == ""
        got = {f["name"]: f for f in summary["files"]}
        if not chunks:
            assert name not in got, "an empty file sends only the end mark"
            continue
        assert [c["size"] for c in got[name]["chunks"]] == chunks, name
        stored = (pathlib.Path(summary["dir"]) / name).read_bytes()
        assert hashlib.sha256(stored).hexdigest() == hashlib.sha256(data).hexdigest(), name
    logins = log_logins(relay)
    assert len(logins) == len(rows)
    assert all(not login["login"].get("main_stream") for login in logins)


def test_a_missing_file_and_a_path_without_a_name_are_refused_after_the_login(relay):
    assert upload(relay, path="/tmp/logs/missing.tgz") == -5980
    assert upload(relay, path="nameless") == -5988
    assert len(log_logins(relay)) == 2
    assert uploaded(relay)["ends"] == []

"""Raw-data files sent by the relay sender over "file_sdup" connections of
their own, against the simulated relay, which puts each file together from
its chunks by sequence number once the description came and confirms it as
scripted. The probe runs on the manual clock: the pauses, the 15 s wait
for the confirmation, the 10 s between attempts and the 180 s before giving
up are seam time. The clock moves up to fifty times faster than real time,
so it stands while the relay owes an answer (`step`); the real-time limits
only stop hangs."""
import hashlib
import os
import pathlib
import time

import pytest

from test_brook_api import make_api_relay, start
from conftest import HANG_LIMIT

DONE, FAILED = 201, 202
DESCRIPTION = {"span": "3000", "begintime": "1797271200000", "endtime": "1797271203000", "res": "640x360",
               "filetype": "H264", "gopnum": "2", "staticgopnum": "0"}


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    # Like the session's other connections, the sender's goes to the relay
    # address the main connection found.
    relay = make_api_relay(sim_cloud, cloud_probe)
    start(relay, streams=(0,))
    relay.cloud.call("relay_split", on=True, seed=119)
    relay.cloud.call("relay_raw_finish", mode="after")
    assert relay.probe.call("rawrelay", op="start")["ret"]
    return relay


def put_file(relay, board, name, data, begintime):
    host = pathlib.Path(board.root) / "data" / "stream_data" / name
    host.parent.mkdir(parents=True, exist_ok=True)
    host.write_bytes(data)
    fields = dict(DESCRIPTION, begintime=begintime, size=str(len(data)))
    assert relay.probe.call("rawrelay", op="file", path=f"/data/stream_data/{name}", **fields)["ret"]


def results(relay):
    return relay.probe.call("rawrelay", op="results")["results"]


def step(relay, ms):
    """Moves the clock at most ms on unless the relay owes an answer; the ms
    it moved."""
    moved = relay.step_clock(ms, relay=True)
    time.sleep(0.002)
    return moved


def run_until(relay, count, step_ms=100, seam_limit_ms=600_000):
    """Moves the clock until count results came; them. Fails once the clock
    moved seam_limit_ms without them, or could not move for HANG_LIMIT of
    real time (a hang): however slow the machine, rounds that move the
    clock are progress."""
    moved = 0
    stalled_since = time.monotonic()
    while True:
        got = results(relay)
        if len(got) >= count:
            return got
        assert moved < seam_limit_ms, got
        step_moved = step(relay, step_ms)
        if step_moved:
            moved += step_moved
            stalled_since = time.monotonic()
        else:
            assert time.monotonic() - stalled_since < HANG_LIMIT, got


def stored(relay):
    for summary in relay.cloud.call("relay_raw_files"):
        if summary["device"] == relay.device:
            return summary["files"]
    return []


def test_files_arrive_whole_in_chunks_then_their_description(relay, board):
    rows = [("empty.tmp", 0, []), ("two-full.tmp", 20480, [10240, 10240]),
            ("one-more.tmp", 10241, [10240, 1]), ("short.tmp", 300, [300])]
    for n, (name, size, chunks) in enumerate(rows, start=1):
        data = os.urandom(size)
        put_file(relay, board, name, data, str(1797271200000 + n))
        got = run_until(relay, n)
        assert got[-1] == {"code": DONE, "path": f"/data/stream_data/{name}"}, name
        files = stored(relay)
        assert len(files) == n, name
        f = files[-1]
        assert f["chunk_sizes"] == chunks, name
        assert f["seqs"] == list(range(1, len(chunks) + 1)), "sequence numbers start at 1 for each file"
        assert f["sha256"] == hashlib.sha256(data).hexdigest(), name
        assert f["description"] == dict(DESCRIPTION, begintime=str(1797271200000 + n), size=str(size))
        assert "path" not in f["description"]
    counts = relay.probe.call("rawrelay", op="counts")
    assert (counts["files"], counts["fails"]) == (len(rows), 0)
    assert relay.probe.call("rawrelay", op="counts")["files"] == 0, "taken counts start again"


def test_a_file_that_cannot_be_opened_counts_as_delivered(relay):
    assert relay.probe.call("rawrelay", op="file", path="/data/stream_data/gone.tmp", **DESCRIPTION)["ret"]
    assert run_until(relay, 1) == [{"code": DONE, "path": "/data/stream_data/gone.tmp"}]
    assert stored(relay) == []


@pytest.mark.parametrize("mode", ["never", "before"])
def test_without_a_confirmation_after_the_description_the_file_goes_again(relay, board, mode):
    """A confirmation before the description is not remembered: like none,
    the attempt ends 15 s after the description; the next comes 10 s later."""
    relay.cloud.call("relay_raw_finish", mode=mode)
    # Ten chunks: an early confirmation is read while chunks still go out.
    data = os.urandom(10 * 10240 - 7)
    put_file(relay, board, "again.tmp", data, "1797271200001")
    deadline = time.monotonic() + HANG_LIMIT
    while len(stored(relay)) < 1 or not any("srel" in line and "off" in line
                                            for line in relay.probe.worklog_lines()):
        assert time.monotonic() < deadline
        step(relay, 100)
    assert results(relay) == []
    relay.cloud.call("relay_raw_finish", mode="after")
    got = run_until(relay, 1)
    assert got == [{"code": DONE, "path": "/data/stream_data/again.tmp"}]
    files = stored(relay)
    assert len(files) == 2 and all(f["sha256"] == hashlib.sha256(data).hexdigest() for f in files)
    assert relay.probe.call("rawrelay", op="counts")["fails"] == 1


def test_the_sender_gives_up_after_more_than_three_failures_over_three_minutes(relay, board):
    relay.cloud.call("relay_raw_finish", mode="never")
    put_file(relay, board, "lost.tmp", os.urandom(100), "1797271200002")
    # Over three minutes of seam time: each step stops at the next deadline
    # of a wait, so long steps keep the rounds few on a slow machine.
    got = run_until(relay, 1, step_ms=2000)
    assert got == [{"code": FAILED, "path": "/data/stream_data/lost.tmp"}]
    fails = relay.probe.call("rawrelay", op="counts")["fails"]
    # Each attempt takes 15 s and a 10 s rest: the seventh is past 180 s.
    copies = stored(relay)
    assert fails > 3 and len(copies) > 3
    assert all(f["sha256"] == copies[0]["sha256"] for f in copies)


def test_stop_mid_file_raises_no_result(relay, board):
    relay.cloud.call("relay_raw_finish", mode="never")
    put_file(relay, board, "stopped.tmp", os.urandom(50000), "1797271200003")
    deadline = time.monotonic() + HANG_LIMIT
    while not stored(relay):
        assert time.monotonic() < deadline
        step(relay, 100)
    assert relay.probe.call("rawrelay", op="stop")["ret"]
    relay.probe.call("advance", ms=60000)
    assert results(relay) == []



def file_connections(relay):
    return [c for c in relay.cloud.call("relay_connections")
            if c["device_id"] == relay.device and c["channel"] == "file_sdup"]


def test_a_failed_attempt_is_followed_by_the_next_10_s_of_seam_time_later(relay, board):
    """The rest between attempts is seam time: 9 s after a failure nothing
    has gone out, a little past 10 s the next attempt connects."""
    relay.cloud.call("relay_raw_finish", mode="never")
    put_file(relay, board, "gap.tmp", os.urandom(100), "1797271200004")
    deadline = time.monotonic() + HANG_LIMIT
    # The attempt fails once the confirmation is 15 s late; the failure is
    # counted right before the rest begins.
    while relay.probe.call("rawrelay", op="counts")["fails"] == 0:
        assert time.monotonic() < deadline
        if not any("srel" in line and "off" in line for line in relay.probe.worklog_lines()):
            step(relay, 100)
        else:
            time.sleep(0.002)
    assert len(file_connections(relay)) == 1
    moved = 0
    while moved < 9000:
        assert time.monotonic() < deadline
        moved += step(relay, 100)
    assert len(file_connections(relay)) == 1, "no attempt within 9 s of the failure"
    # The rest began no later than the failure was seen: 10 s of seam time
    # after it the next attempt is due. The clock goes no further (its
    # steps stop at the rest's deadline), and the attempt, which needs no
    # more of it, is waited for however long the machine takes to connect.
    moved = 0
    while moved < 1000 and len(file_connections(relay)) < 2:
        assert time.monotonic() < deadline
        moved += step(relay, min(100, 1000 - moved))
    while len(file_connections(relay)) < 2:
        assert time.monotonic() < deadline, "the next attempt waited out the rest"
        time.sleep(0.01)
    assert 900 <= moved <= 1000, moved

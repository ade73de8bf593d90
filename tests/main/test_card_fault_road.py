"""The card road of the real pelux on a card that fails as real ones do (the
card's fault layer over the board's card folder): a slow card holds up no
live frame at the relay, only its own buffer, which drops old groups of
pictures for the card; a card whose writes fail stops the recorder, the
cloud hears the card is abnormal, and once writes go through again the
recording is started again and the cloud hears it is ready. With MP4 files,
a failing flush and failing writes leave no file named finished that a
reader refuses and no descriptor or empty file behind, and a clock set
back by hours still closes files at their age. The independent checks
(sdcard_check, ffprobe, ffmpeg) read what the card holds."""
import json
import os
import subprocess
import time

import pytest

import sdcard_check as card
from conftest import provision_into_store, run_core_probe, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_mark, log_text, relay_media, start_ready
from test_card_road import PROFILE, indexed_keys, mp4_checkpointed, mp4_files, mp4_plays, raw_files

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
VIDEO, AUDIO = 2, 1
# A card write that takes this long holds up every card call behind it.
SLOW_MS = 3000
# A section of the timeline goes on across a pause in the frames up to
# this long (a longer one starts the next section).
SECTION_GAP_MS = 10000


def card_camera(board, sim_cloud, mp4=False):
    camera(board, "SDCard=On\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    if mp4:
        assert run_core_probe(board, "store", "batch", json.dumps([[124, "1"]]))["result"] == 0
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
    sim_cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)
    return board.path("/mnt/sdcard") / DEVICE_ID


def relay_times(sim_cloud, kind):
    """Camera times (ms) of the main stream's frames of one kind at the relay."""
    folder = relay_media(sim_cloud, MAIN)
    log = folder / "frames.jsonl" if folder else None
    if not log or not log.exists():
        return []
    entries = [json.loads(line) for line in log.read_text().splitlines() if line.endswith("}")]
    return sorted(e["ipcamtime"] for e in entries if e["type"] == kind)


def card_statuses(sim_cloud):
    """The card statuses of the camera's setting saves, in order."""
    out = []
    for paths in sim_cloud.call("relay_saves", device=DEVICE_ID):
        for p in paths or []:
            if isinstance(p, dict) and "sdCard" in str(p.get("path", "")):
                element = str(p.get("element", ""))
                at = element.find("<status>")
                if at >= 0:
                    out.append(int(element[at + 8:element.find("<", at + 8)]))
    return out


def test_pelux_live_and_recording_outlast_a_slow_and_a_failing_card(board, sim_cloud, start_program,
                                                                      card_faults):
    root = card_camera(board, sim_cloud)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: indexed_keys(root) >= 2), log_text(board)[-8000:]
        assert wait_until(lambda: len(relay_times(sim_cloud, VIDEO)) > 0)

        # (1) A card taking 3 s a write: the main stream and its sound reach
        # the relay as before, counted in camera time; the card's buffer
        # drops groups of pictures instead, and says so.
        assert wait_until(lambda: relay_times(sim_cloud, VIDEO)[-1] - relay_times(sim_cloud, VIDEO)[0] > 10000)
        mark = log_mark(board)
        on = relay_times(sim_cloud, VIDEO)[-1]
        simctl(board, "card", "slow", SLOW_MS)
        assert wait_until(lambda: relay_times(sim_cloud, VIDEO)[-1] > on + 14000), \
            log_text(board)[-6000:]
        assert wait_log(board, "sdcard buffer dropped", after=mark), log_text(board)[-6000:]
        simctl(board, "card", "slow", 0)
        for kind in (VIDEO, AUDIO):
            times = relay_times(sim_cloud, kind)
            before = [t for t in times if on - 10000 <= t < on]
            slow = [t for t in times if on + 2000 <= t < on + 12000]
            assert len(slow) >= 0.6 * len(before) > 0, (kind, len(before), len(slow))

        # (2) Writes fail: the recorder gives up, the cloud hears the card is
        # abnormal; once writes go through, the recording starts again after
        # its delay (moved on with the board's clock) and the cloud hears the
        # card is ready.
        assert wait_until(lambda: 3 in card_statuses(sim_cloud)), sim_cloud.call("relay_saves",
                                                                                          device=DEVICE_ID)
        mark = log_mark(board)
        simctl(board, "card", "eio")
        assert wait_log(board, "sdcard write failed, record again in 10 s", after=mark), \
            log_text(board)[-8000:]
        assert wait_until(lambda: card_statuses(sim_cloud)[-1:] == [2]), card_statuses(sim_cloud)
        failed_at = len(raw_files(root))
        simctl(board, "card", "ok")
        simctl(board, "clock", "advance", 11)
        assert wait_log(board, "restart record[format=raw] after failed writes", after=mark), \
            log_text(board)[-8000:]
        assert wait_until(lambda: len(raw_files(root, ".tmp")) == 1 and indexed_keys(root) >= 2), \
            log_text(board)[-8000:]
        assert wait_until(lambda: card_statuses(sim_cloud)[-1:] == [3]), card_statuses(sim_cloud)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    # Nothing closed is torn, the recording went on after the fault, and
    # the timeline lists only frames the card holds. The card's buffer drops
    # groups of pictures whenever the card falls behind (the slow card; the
    # full buffer that the recording started again drains), the rest of a
    # group whose key frame the writer already took too: a section holds
    # such a hole up to its pause, never a longer one.
    assert card.check(str(root)) == []
    assert card.check_timeline(str(root), max_hole_ms=SECTION_GAP_MS) == []
    assert len(raw_files(root)) > failed_at
    assert raw_files(root, ".tmp") == []


def open_recordings(pid, root):
    """Descriptors of the process on MP4 files being written."""
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith(str(root / "mp4")):
            found.append(target)
    return found


def test_pelux_mp4_files_outlast_a_failing_card_and_a_clock_set_back(board, sim_cloud, start_program,
                                                                      card_faults, build_dir):
    root = card_camera(board, sim_cloud, mp4=True)
    run_ = start_ready(start_program, board)
    advanced = 0

    def advance(seconds):
        nonlocal advanced
        simctl(board, "clock", "advance", seconds)
        advanced += seconds

    known = set()

    def checkpointed():
        """A file opened since the last one found holds a checkpoint."""
        new = [p for p in mp4_files(root, ".mp4.tmp") if p not in known and mp4_checkpointed(p)]
        if new:
            known.update(mp4_files(root, ""))
        return bool(new)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(checkpointed), log_text(board)[-8000:]

        # (1) Flushes fail (at a checkpoint, or the final one at a rotation):
        # the file keeps its ".tmp" name for the recovery.
        mark = log_mark(board)
        simctl(board, "card", "flush")
        advance(61)
        assert wait_until(lambda: mark.count("close mp4 record:") + mark.count("left for recovery") > 0), log_text(board)[-8000:]
        simctl(board, "card", "ok")
        assert wait_until(checkpointed), log_text(board)[-8000:]

        # (2) Writes fail across a rotation: every key frame's open fails,
        # and none keeps a descriptor or an empty file.
        mark = log_mark(board)
        simctl(board, "card", "eio")
        advance(61)
        assert wait_log(board, "create file failed", count=3, after=mark), log_text(board)[-8000:]
        assert len(open_recordings(run_.proc.pid, root)) <= 1
        assert all(p.stat().st_size > 0 for p in mp4_files(root, ".mp4.tmp"))
        simctl(board, "card", "ok")
        assert wait_until(checkpointed), log_text(board)[-8000:]

        # (3) The server sets the clock back three hours: the open file still
        # closes at its age, and the next goes to the hour the clock shows.
        # The cloud's own clock is the one it hands out, so its relay, which
        # sets a device clock half an hour or more from its own to its time
        # at the next login, agrees with it.
        folders = {p.parent for p in mp4_files(root, "")}
        utc = int(time.time() + advanced) - 3 * 3600
        sim_cloud.call("clock", offset_ms=(advanced - 3 * 3600) * 1000)

        def clock_sets():
            return sum(1 for line in board.journal() if "settimeofday" in line)
        sets = clock_sets()
        message = json.dumps({"msgSession": 1, "msgSequence": 1, "msgCategory": "camera",
                              "msgContent": {"request": 0x701, "subRequest": 536, "utc": utc}})
        assert sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                              message={"type": 7, "server_cmd": {"client_count": 0, "type": 33, "deviceid": "app-1",
                                                                 "cmdid": 1, "channelno": 0,
                                                                 "content": message}}) >= 1
        assert wait_until(lambda: clock_sets() > sets), board.journal()[-20:]
        advance(61)
        # Held until it keeps a checkpoint, so the stop closes more than its
        # first picture.
        assert wait_until(lambda: any(p.parent not in folders and mp4_checkpointed(p)
                                      for p in mp4_files(root, ".mp4.tmp"))), log_text(board)[-8000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    # The recovery of the next start makes what the faults left whole: every
    # file plays, none is empty.
    r = subprocess.run([str(build_dir / "tests" / "sdcard_format_probe"), "recover", "/mnt/sdcard/" + DEVICE_ID],
                       env=board.env(), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr[-2000:]
    files = mp4_files(root)
    assert mp4_files(root, ".mp4.tmp") == [] and len(files) >= 4
    played = {path: mp4_plays(path, "pcm_alaw", steady=False, cut=True) for path in files}
    assert all(frames > 0 for frames, _ in played.values()), played
    # A fault may cut a file before its sound got there; the files together
    # carry it.
    assert any(sounds > 0 for _, sounds in played.values()), played

"""Stream quality against the simulated relay: the bitrate controller and
the audio-first mode follow a relay that stops reading (the probe runs on
the manual clock, so the send time-out never fires while the relay holds
the connection full), the QoS work-log line of a sending phase beside
ffprobe's figure for the frames fed, drops counted when the relay list
overflows, and the QoS collector's records to the host. Every duration is
seam time; the real-time limits only stop hangs."""
import re
import subprocess
import time

import media_fixtures
import pytest

from conftest import HANG_LIMIT
from test_brook_api import api, media_packets, start
from test_brook_api import relay  # noqa: F401  (the fixture)
from test_live_media import feed, fresh_audio_offsets, video_packets, wait_video  # noqa: F401

BITRATE_CTRL = 7
GOP = 25
CLIP_FRAMES = 500       # the 20 s fixtures
HOST_RATES = dict(current=2000000, minimum=500000, maximum=2000000)


def eventually(pred, what, timeout=HANG_LIMIT):
    deadline = time.monotonic() + timeout
    while not pred():
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.01)


def rate_changes(probe, since=0):
    """The new current bit rates the host was handed (code 55), with the
    seam time of each."""
    return [(int(c["data"].split(",")[2]), c["t"]) for c in probe.host_calls(code=55, since=since)]


def frames(relay, first, count, size=20000, paced=True, step=40, gop=GOP):
    """Synthetic video of stream 0 from frame first on, step ms apart, a
    key frame every gop frames."""
    result = api(relay, "frames", stream=0, first=first, seq=first, ts=first * step, count=count,
                 size=size, paced=paced, step=step, gop=gop)
    assert set(result["results"]) == {0} and "pace_lost" not in result, result
    return first + count


def relay_frames(relay):
    """The frame numbers (stream time / 40 ms) of the video the relay
    read and whether each is a key frame."""
    return [(p["starttime"] // 40, p.get("frame_type", 0) == 1) for p in video_packets(relay)]


def drained(relay):
    """Waits until the relay list holds no more than the newest frame (the
    sender works through it without the clock)."""
    eventually(lambda: api(relay, "state")["buffered"] <= 1, lambda: api(relay, "state"))


def qos_lines(probe, since=0):
    """The QoS work-log lines' items (after the line's head and time)."""
    found = []
    for event in probe.events("worklog", since):
        if event["module"] == "srel" and event["action"] == "qos":
            items = event["line"].split("|")[2:]
            found.append(dict(item.split(",", 1) for item in items))
    return found


def stop_sending(relay, since):
    """The host's send switch off: the sender stops and writes its QoS line."""
    probe = relay.probe
    api(relay, "send_data", mode=0)
    deadline = time.monotonic() + HANG_LIMIT
    while not qos_lines(probe, since):
        assert time.monotonic() < deadline, probe.log_text()[-3000:]
        probe.advance(100)
        time.sleep(0.01)
    return qos_lines(probe, since)


def test_the_bitrate_halves_while_the_relay_lags_and_steps_up_once_it_keeps_up(relay):
    probe = relay.probe
    probe.call("host_bitrate", **HOST_RATES)
    assert api(relay, "param", channel=0, buffer_size=16 << 20)["ret"] == 0
    assert api(relay, "running", key=BITRATE_CTRL, kind="byte", value=1)["ret"] == 0
    start(relay, streams=(0,))
    api(relay, "after_apply")
    n = frames(relay, 0, 2 * GOP)
    wait_video(relay, lambda f: f)
    assert rate_changes(probe) == []

    # The relay stops reading: the list grows once the connection is full.
    relay.cloud.call("relay_reading", on=False, device=relay.device)
    mark = probe.mark()
    while not rate_changes(probe, mark):
        assert n < 60 * GOP, probe.log_text()[-3000:]
        n = frames(relay, n, 5)
    assert [rate for rate, _ in rate_changes(probe, mark)] == [1000000]
    spans = [int(s) for s in re.findall(r"down, span (\d+)", probe.log_text())]
    assert len(spans) == 1 and spans[0] > 4000, spans

    # Reading again: the list drains; below 200 ms for 10 s steps up once.
    relay.cloud.call("relay_reading", on=True, device=relay.device)
    drained(relay)
    calm = probe.call("wall")["t"]
    mark = probe.mark()
    # Each frame sent before the clock moves on: the list stays short however
    # late the host schedules the sender.
    for _ in range(12 * GOP):
        n = frames(relay, n, 1, size=2000)
        drained(relay)
    changes = rate_changes(probe, mark)
    assert [rate for rate, _ in changes] == [1050000], changes
    assert changes[0][1] - calm > 10000
    assert "up, span" in probe.log_text()

    # Sending off ends the detection: the host gets its maximum back.
    mark = probe.mark()
    api(relay, "send_data", mode=0)
    frames(relay, n, 1, size=2000)
    eventually(lambda: rate_changes(probe, mark), lambda: probe.log_text()[-3000:])
    assert [rate for rate, _ in rate_changes(probe, mark)] == [2000000]


def test_without_the_hosts_bitrate_callbacks_nothing_is_asked(relay):
    probe = relay.probe
    probe.call("host_bitrate", **HOST_RATES)
    probe.call("host_callbacks", without=["pfGetConfigCB"])
    api(relay, "running", key=BITRATE_CTRL, kind="byte", value=1)
    start(relay, streams=(0,))
    api(relay, "after_apply")
    n = frames(relay, 0, GOP, size=2000)
    wait_video(relay, lambda f: f)
    # Sending off stops the detection, which would hand back the maximum.
    api(relay, "send_data", mode=0)
    frames(relay, n, 1, size=2000)
    eventually(lambda: "invalid callback!" in probe.log_text(), lambda: probe.log_text()[-3000:])
    assert probe.host_calls(code=55) == []
    assert probe.host_calls(fn="pfGetConfigCB", code=54) == []


def test_audio_first_sends_key_frames_and_audio_while_the_relay_lags(relay):
    probe = relay.probe
    assert api(relay, "param", channel=0, buffer_size=16 << 20, audio_first=True)["ret"] == 0
    start(relay, streams=(0,))
    api(relay, "after_apply")
    n = 0

    def step(count):
        # The fixtures again from their start when they end (20 s each).
        nonlocal n
        while count > 0:
            if n % CLIP_FRAMES == 0:
                feed.audio_offset = {}
            part = min(count, CLIP_FRAMES - n % CLIP_FRAMES)
            feed(relay, first=n % CLIP_FRAMES, count=part, ts=n * 40)
            n += part
            count -= part

    def switched(mode):
        return probe.log_text().count("audio first mode switch to %d" % mode)

    step(GOP)
    wait_video(relay, lambda f: f)
    relay.cloud.call("relay_reading", on=False, device=relay.device)
    while not switched(1):
        assert n < 60 * GOP, probe.log_text()[-3000:]
        step(5)
    lagging = n                 # frames from here on are read in mode 1
    step(2 * GOP)
    relay.cloud.call("relay_reading", on=True, device=relay.device)
    drained(relay)
    audio_before = len([p for p in media_packets(relay) if p.get("type") == 1])
    calm = probe.call("wall")["t"]
    while not switched(0):
        assert n < lagging + 30 * GOP, probe.log_text()[-3000:]
        step(5)
    assert probe.call("wall")["t"] - calm > 8000
    back = n
    step(2 * GOP)
    wait_video(relay, lambda f: f and f[-1]["starttime"] // 40 == n - 1, advance=0)

    # The frames are not paced: the intake may switch some frames behind
    # the hand-in, so the checks hold whatever frame it switched at.
    sent = relay_frames(relay)
    numbers = [i for i, _ in sent]
    missing = set(range(numbers[0], n)) - set(numbers)
    # Only non-key video was left out, among it the group handed in after
    # the switch; a frame after a gap is a key frame.
    assert missing and all(i % GOP for i in missing), sorted(missing)
    assert {i for i in range(lagging, lagging + GOP) if i % GOP} <= missing, sorted(missing)
    assert all(key for (i, key), (before, _) in zip(sent[1:], sent) if i != before + 1), sent
    # Every frame again from the first key frame handed in after the switch back.
    first_key = -(-back // GOP) * GOP
    assert set(range(first_key, n)) <= set(numbers), sorted(missing)
    # Audio went on while video was left out.
    assert len([p for p in media_packets(relay) if p.get("type") == 1]) > audio_before


def clip_bits_per_second(first_frames):
    """ffprobe's figure for the fixture's first frames: their bits per
    second at 25 frames a second."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=size", "-of", "csv=p=0",
                          str(media_fixtures.fixture("h264_640x360.h264"))],
                         check=True, capture_output=True, text=True, timeout=60).stdout.split()
    sizes = [int(s) for s in out[:first_frames]]
    return sum(sizes) * 8 * 25 / len(sizes)


def test_a_clean_sending_phase_reports_the_bit_rate_fed(relay):
    """Fifteen groups sent as they come: the QoS line of the phase, written
    when the send switch ends it, tells their bit rate (kbit/s on a 1024
    base) and no drops."""
    probe = relay.probe
    start(relay, streams=(0,))
    api(relay, "after_apply")
    mark = probe.mark()
    # The clock moves until the sender has begun; then the frames wake it.
    for first in range(0, 15 * GOP, GOP):
        feed(relay, audio=None, first=first, count=GOP)
        wait_video(relay, lambda f: f and f[-1]["seq"] == first + GOP - 1, advance=100 if first == 0 else 0)
    # The next key frame closes the fifteenth group; the 15 s period ends.
    feed(relay, audio=None, first=15 * GOP, count=1)
    wait_video(relay, lambda f: f[-1]["seq"] == 15 * GOP, advance=0)
    for _ in range(10):
        probe.advance(100)
        time.sleep(0.01)
    (line,) = stop_sending(relay, mark)
    assert (line["chn"], line["strm"], line["drp"], line["drpr"]) == ("0", "0", "0", "0.000000"), line
    assert 0 < int(line["in"]) <= 15 * GOP + 1, line
    expected = clip_bits_per_second(15 * GOP) / 1024
    assert abs(int(line["bitrate"]) - expected) <= 0.1 * expected, (line, expected)


def lagging_phase(relay, first_size, count, size):
    """Sending begins with a group of frames of first_size bytes; the relay
    stops reading while count frames of size bytes are handed in, then reads
    again. The next frame's number and the mark before the lag.

    The lag's frames move the clock to within a few seconds of the send
    time-out; the phase ends once the sender has worked through the list
    without the clock, so a relay slow to read again (a busy machine) never
    meets a clock the test moves on and ends the connection."""
    probe = relay.probe
    start(relay, streams=(0,))
    api(relay, "after_apply")
    n = frames(relay, 0, GOP, size=first_size)
    wait_video(relay, lambda f: f)
    relay.cloud.call("relay_reading", on=False, device=relay.device)
    mark = probe.mark()
    n = frames(relay, n, count, size=size)
    relay.cloud.call("relay_reading", on=True, device=relay.device)
    drained(relay)
    return n, mark


def test_frames_dropped_by_a_full_relay_list_are_counted(relay):
    """A relay that stops reading until the relay list spans more than its
    4 s (and 2 s of grace): the list drops its oldest groups, and the
    phase's line counts the drops and their ratio to the frames taken in.
    The relay reads again before the send time-out (20 s) would end the
    connection, and the 15 s period with the drops has ended."""
    assert api(relay, "param", channel=0, buffer_size=16 << 20, buf_duration=4)["ret"] == 0
    _, mark = lagging_phase(relay, 15000, 16 * GOP, 15000)
    (line,) = stop_sending(relay, mark)
    dropped, taken = int(line["drp"]), int(line["in"])
    assert dropped > 0 and taken > dropped, line
    assert line["drpr"] == "%f" % (dropped / taken)


def test_frames_freed_for_room_in_a_small_store_are_counted_as_drops(relay):
    """A 256 KiB store and a relay that stops reading for 16 s: the store
    fills long before the relay list's time limit, and each hand-in that
    finds no room frees the oldest group of the list. Those frames are
    drops of the phase like those of the list's own limit. Two whole 15 s
    periods are counted (the relay reads again within the second). The
    connection's socket buffers take about a megabyte of the lag's 3 MB
    before the sender stalls, however the host runs it, so the store
    overflows in every run."""
    probe = relay.probe
    n, mark = lagging_phase(relay, 2000, 15 * GOP, 8000)
    for _ in range(18):
        n = frames(relay, n, GOP, size=3000)
        drained(relay)
    # The freeing path's log: the frames the relay list held, then those it
    # kept (the list is the fullest consumer here). The AV queue's thread
    # may be freeing as the log is read, between the two lines.

    def freeings():
        text = probe.log_text()
        return ([int(v) for v in re.findall(r"need reset relay (\d+), p2p \d+,  save \d+, max=\d+!", text)],
                [int(v) for v in re.findall(r"\]Trace: relay (\d+)$", text, re.M)])
    eventually(lambda: len(freeings()[0]) == len(freeings()[1]), freeings)
    held, kept = freeings()
    assert len(held) == len(kept), (held, kept)
    resets = list(zip(held, kept))
    freed = sum(before - left for before, left in resets)
    (line,) = stop_sending(relay, mark)
    assert freed > 0, probe.log_text()[-3000:]
    assert int(line["drp"]) == freed, (line, resets)
    assert line["drpr"] == "%f" % (freed / int(line["in"])), line


@pytest.mark.parametrize("can_qos", [False, True])
def test_the_qos_collector_reports_only_while_it_may_collect(relay, can_qos):
    """Without the switch no list is polled and no record reaches the host;
    with it, the relay list's records come once a second from 2 s after
    registration, and its final record (-1s) when sending ends."""
    probe = relay.probe
    assert api(relay, "can_qos", on=can_qos)["on"] == can_qos
    start(relay, streams=(0,))
    api(relay, "after_apply")
    begun = probe.call("wall")["t"]
    n = frames(relay, 0, GOP, size=2000)
    wait_video(relay, lambda f: f)
    n = frames(relay, n, 6 * GOP, size=2000)
    api(relay, "send_data", mode=0)
    frames(relay, n, GOP, size=2000)
    if can_qos:
        eventually(lambda: any(c["data"].endswith("-1,-1,-1,-1") for c in probe.host_calls(code=41)),
                   lambda: probe.log_text()[-3000:])
    records = [(c["t"], [int(v) for v in c["data"].split(",")]) for c in probe.host_calls(code=41)]
    polled = [(t, r) for t, r in records if r[3:] != [-1, -1, -1, -1]]
    final = [r for _, r in records if r[3:] == [-1, -1, -1, -1]]
    if not can_qos:
        assert records == []
        return
    assert final and [r[:2] for r in final] == [[0, 0]], records
    # A record is taken more than 990 ms after the last one (the first 2990
    # ms after registration) and sent at once: no more than that rule lets
    # fit between the start and the last one sent.
    assert len(polled) >= 2, records
    assert polled[0][0] - begun > 2990
    assert len(polled) <= (polled[-1][0] - begun - 2990) // 990 + 1, records
    # Frames read and their bytes in each period. The feeder moves the clock
    # on as the intake takes each frame, not as the sender reads it, so a
    # sender that falls behind can leave a period with nothing read; the
    # run as a whole read.
    assert all(r[:2] == [0, 0] and r[5] >= 0 and (r[5] > 0) == (r[6] > 0) for _, r in polled), polled
    assert sum(r[5] for _, r in polled) > 0, polled


def pump_until(relay, pred, what, step=100, max_ms=60000, between=lambda: time.sleep(0.01)):
    """Moves the clock in small steps until pred holds (a thread that was
    not yet waiting when the clock jumped sees the time on its next wait);
    between() runs after each step."""
    probe = relay.probe
    moved = 0
    while not pred():
        assert moved < max_ms, what()
        probe.advance(step)
        moved += step
        between()


def test_live_and_its_upload_delay_end_after_a_clock_jump_and_the_phase_reports(relay):
    """Recording off: live sends; 60 s without feedback end it, 30 s more
    end the upload delay (20 s) and the sending phase with its QoS line,
    which spans the whole phase."""
    probe = relay.probe
    api(relay, "running", key=6, kind="byte", value=0)
    start(relay, streams=(0,))
    api(relay, "after_apply")
    relay.cloud.call("relay_send", message={"server_cmd": {"client_count": 1, "type": 16, "time_span": 10000}},
                     device=relay.device, channel="720p")
    pump_until(relay, lambda: api(relay, "state")["live"], lambda: probe.log_text()[-3000:])
    mark = probe.mark()
    # Two whole 15 s periods before the clock jumps (a jump voids the
    # period it falls in).
    n = frames(relay, 0, GOP, size=2000)
    wait_video(relay, lambda f: f)
    # A group at a time, each sent before the next: a sender that lags the
    # clock would see the store give up groups, and the line count them.
    for _ in range(30):
        n = frames(relay, n, GOP, size=2000)
        drained(relay)
    wait_video(relay, lambda f: f[-1]["seq"] == n - 1, advance=0)
    probe.advance(60000)
    pump_until(relay, lambda: not api(relay, "state")["live"], lambda: probe.log_text()[-3000:])
    assert "no feedback of live received." in probe.log_text()
    assert qos_lines(probe, mark) == []
    probe.advance(30000)
    pump_until(relay, lambda: qos_lines(probe, mark), lambda: probe.log_text()[-3000:], max_ms=2000)
    assert "stop to send real stream data to relay." in probe.log_text()
    (line,) = qos_lines(probe, mark)
    assert int(line["in"]) > 0 and int(line["bitrate"]) > 0 and int(line["dur"]) >= 90, line
    assert (line["drp"], line["drpr"]) == ("0", "0.000000"), line




QOS_LOG_SPAN = 31


def test_a_qos_line_for_each_span_while_sending(relay):
    """Key 31 at 600 s: while the sender goes on, the first key frame sent
    after each 600 s writes the line of the span; the end of sending writes
    the rest. One frame of 2000 bytes a second, a key frame every 5 s (so
    every group counts as "low"), over one connection."""
    probe = relay.probe
    assert api(relay, "running", key=QOS_LOG_SPAN, kind="int", value=600)["ret"] == 0
    start(relay, streams=(0,))
    api(relay, "after_apply")
    n = frames(relay, 0, 5, size=2000, step=1000, gop=5)
    # The clock moves until the sender has begun (its log-in waits on it,
    # and a busy machine may answer after the frames' clock stopped); the
    # rest goes without moving the clock: the first span began with the
    # sending, and a clock moved while a busy sender catches up would
    # lengthen it. What the clock moved here, after the frames, stands in
    # the first span without frames.
    fed = probe.call("wall")["t"]
    wait_video(relay, lambda f: f)
    drained(relay)
    mark = probe.mark()
    begun = probe.call("wall")["t"]
    # Stretches of 5 s, each sent before the next one moves the clock on
    # (the relay list holds 10 s), the keep-alive answered every 15 s. The
    # keep-alive's wait moves the clock too, with no frame sent, for as long
    # as the machine takes to read the pong: that clock is noted, as it
    # stands in a span without frames.
    settles = []
    while probe.call("wall")["t"] - begun < 1300 * 1000:
        for _ in range(3):
            n = frames(relay, n, 5, size=2000, step=1000, gop=5)
            drained(relay)
        before = probe.call("wall")["t"]
        relay.keepalive_settled()
        settles.append((before, probe.call("wall")["t"] - before))
    times = [begun] + [e["t"] for e in probe.events("worklog", mark) if e["action"] == "qos"]
    spans = qos_lines(probe, mark)
    assert len(spans) == 2, spans
    # The first span began with the sending phase, a little before the mark;
    # the next one when the key frame that closed the first was counted. A
    # line's stamp comes after that key frame, later by as much as the feeder
    # moved the clock meanwhile (a second per frame, without waiting for the
    # sender, which catches up between stretches), so the stamps are measured
    # from the mark: each line comes after its span's end and within a group
    # (5 s) and a stretch (5 s) of it. The spans themselves are the lines'
    # "dur", checked below.
    assert 594 * 1000 < times[1] - times[0] <= 606 * 1000, times
    assert 1194 * 1000 < times[2] - times[0] <= 1216 * 1000, times
    rate = 2000 * 8 / 1024
    # "in" counts the frames of the 15 s periods taken before the line. The
    # feeder moves the clock a second at a time, so a period's end and a line
    # often fall on the same instant, and the two threads take it in either
    # order: that period's 15 frames go to one span or the next. Both spans
    # together lose no period.
    period = 15
    idles = []
    for k, line in enumerate(spans):
        # A span ends at the first key frame counted after its 600 s: up to a
        # group (5 s) later, and the sender may be a stretch (5 s) behind the
        # clock the feeder moved; the keep-alive waits in the span took
        # seconds without frames.
        waited = sum(dt for at, dt in settles if times[k] <= at < times[k + 1]) + (begun - fed if k == 0 else 0)
        idles.append(waited // 1000 + 1)
        dur, got = int(line["dur"]), int(line["in"])
        assert 600 <= dur <= 611 and dur - period - idles[k] <= got <= dur + period, (line, idles[k])
        assert (line["drp"], line["drpr"]) == ("0", "0.000000"), line
        assert abs(int(line["bitrate"]) - rate) <= 0.1 * rate, line
    durs, counted = (sum(int(line[key]) for line in spans) for key in ("dur", "in"))
    assert durs - period - sum(idles) <= counted <= durs + 1, (spans, idles)
    (rest,) = stop_sending(relay, probe.mark())
    assert 90 <= int(rest["dur"]) <= 110 and int(rest["in"]) > 0, rest
    assert api(relay, "state")["connections"] == 1

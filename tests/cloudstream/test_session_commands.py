"""A cloud session's answers to relay commands against the simulated relay:
a viewer's SD-card information request in server command 10 answered as
ipcam command 3 (python json reads it), a timeline request answered with
the sections of a card recording (python struct reads the reply), a refused playback viewer told with
message command 4, a viewer's playback of a card recording on a relay
connection of its own, the history upload of a card's offline gap on its
"720p_sdup" connection, a dropped or slowly read playback connection, a
recording with static tags played back with its tags, and the daylight-saving query as message command 6
once the host's profile is applied. The probe runs on the manual clock; the
real-time limits only stop hangs."""
import base64
import json
import pathlib
import struct
import subprocess
import time

import pytest

import frame_log
from conftest import HANG_LIMIT
from media_fixtures import framemd5_many
from relay_fixture import make_relay
from timeline_reply import section_reply
from test_session_loop import online_with
from test_session_messages import ipcam, op, rounds_until, server_cmd


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe)
    probe = relay.probe
    probe.call("session_new", sid="s", stream=0)
    # The client-identifier switch: the session plays the card back.
    probe.call("session_param", sid="s", client_id=True)
    probe.call("session", sid="s", op="start")
    probe.call("session", sid="s", op="start_relay")
    online_with(relay, 1)
    return relay


def msg_cmd(relay, cmd, infos):
    relay.cloud.call("relay_send", device=relay.device, message={
        "type": 15, "msg_cmd": {"cmd": cmd, "infos": [
            {"type": t, "properties": [{"key": k, "value": v} for k, v in props]} for t, props in infos]}})


def card_answers(relay, count):
    return [json.loads(c["message"]) for c in ipcam(relay, 3, count) if c.get("message")]


def test_card_information_goes_to_the_asking_viewer(relay):
    gib = 1 << 30
    # Sums past 32 bits: two partitions of 40 and 24 GiB.
    relay.probe.call("host_partitions", partitions=[[40 * gib, 10 * gib], [24 * gib, 6 * gib + 5]])
    server_cmd(relay, type=10, deviceid="viewer-1", content=json.dumps({"type": 200, "clientid": "v1"}))
    sent = ipcam(relay, 3)
    assert sent[0]["deviceid"] == "v1"
    assert json.loads(sent[0]["message"]) == {
        "type": 7, "result": 1, "freesize": 16 * gib + 5, "totalsize": 64 * gib, "bwriting": 1}

    # Without a client id nothing is sent; a failing storage query answers
    # the type alone; a host code for the cloud's own marker.
    server_cmd(relay, type=10, deviceid="viewer-1", content=json.dumps({"type": 200}))
    relay.probe.call("host_partitions", partitions=[], fail=True)
    server_cmd(relay, type=10, deviceid="viewer-1", content=json.dumps({"type": 200, "clientid": "v2"}))
    sent = ipcam(relay, 3, 2)
    assert [c["deviceid"] for c in sent] == ["v1", "v2"]
    assert json.loads(sent[1]["message"]) == {"type": 7}

    server_cmd(relay, type=10, deviceid="esd_server_cmd", content='{"op":1}')
    rounds_until(relay, 10, 99, timeout=0.5)
    assert [c.get("data") for c in relay.probe.host_calls("pfSetConfigCB", 12)] == ['{"op":1}']


def test_timeline_requests_are_answered_with_data(relay):
    # The fake host's timeline query fails: the answer carries that result.
    wall = relay.probe.call("wall")["wall_ms"]
    request = {"type": 100, "clientid": "v5", "starttime": wall - 3600000, "endtime": wall}
    server_cmd(relay, type=10, deviceid="v5", content=json.dumps(request))
    sent = ipcam(relay, 3)
    assert sent and sent[0]["deviceid"] == "v5"
    assert sent[0]["data_size"] > 0 and "message" not in sent[0]
    assert relay.probe.host_calls("pfTimelineCB")


def main_packets(relay, kind, pred):
    """What the relay read on the session's own connection (the device's
    first), the clock moving 100 ms at a time until one is there."""
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        log = relay.relay_log()[0]["log"]
        found = [e for e in log if e.get("dir") == "in" and e.get("type") == kind and pred(e)]
        if found or time.monotonic() > deadline:
            return found
        relay.probe.advance(100)
        time.sleep(0.01)


def test_a_third_viewer_is_refused_and_told(relay):
    def create(client):
        return (4, [("channel_no", "0"), ("client_id", client)])

    msg_cmd(relay, 4, [create("v1"), create("v2"), create("v3")])
    refusals = main_packets(relay, 15, lambda p: p["fields"]["msg_cmd"]["cmd"] == 4)
    assert len(refusals) == 1, refusals
    info = refusals[0]["fields"]["msg_cmd"]["infos"]
    assert [i["type"] for i in info] == [6]
    assert info[0]["properties"] == [{"key": "client_id", "value": "v3"}]
    # The two admitted viewers' playbacks log in on connections of their own.
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        viewers = sorted(c["login"].get("clientid") for c in relay.relay_log()[1:] if c.get("login"))
        if viewers == ["v1", "v2"] or time.monotonic() > deadline:
            break
        relay.probe.advance(100)
        time.sleep(0.01)
    assert viewers == ["v1", "v2"]
    assert relay.probe.call("session_state", sid="s")["online"]


def test_daylight_saving_query_waits_for_the_profile(relay):
    assert op(relay, "query_info", type=1, input="Europe/Berlin")["ret"] == 0
    # Still waiting for the host's profile: nothing goes out.
    assert not rounds_until(relay, 15, 1, lambda p: p["fields"]["msg_cmd"]["cmd"] == 6, timeout=1.0)
    op(relay, "profile_applied")
    sent = rounds_until(relay, 15, 1, lambda p: p["fields"]["msg_cmd"]["cmd"] == 6)
    assert sent
    info = sent[0]["fields"]["msg_cmd"]["infos"]
    assert info == [{"type": 2, "properties": [{"key": "time_zone", "value": "Europe/Berlin"}]}]
    # The server's answer reaches the host; the query is not repeated.
    msg_cmd(relay, 6, [(2, [("DSTStart", "M3.5.0/2"), ("dst", "x")])])
    rounds_until(relay, 15, 2, lambda p: p["fields"]["msg_cmd"]["cmd"] == 6, timeout=1.0)
    assert len([p for p in relay.packets_in(15) if p["fields"]["msg_cmd"]["cmd"] == 6]) == 1
    assert [c.get("data") for c in relay.probe.host_calls("pfSetConfigCB", 50)] == ["M3.5.0/2"]


# A recording of the card recorder: 65 s of H.265 with A-law from 55 s
# before midnight (UTC), the clock set 5 s forward 30 s in; the second file
# opens at the first key frame 60 s on, in the next day's first hour.
CARD_START = 1709337545000
CARD_SECONDS = 65
CARD_JUMP_AT = 30000


def record_card(board, build_dir, root, seconds=CARD_SECONDS, static=None):
    """static: "TYPE,SPAN", the cloud library's answer for every key frame
    of a camera recording static scenes (product definition 6)."""
    import media_fixtures
    clip = "h265_320x240.h265"
    argv = [build_dir / "tests" / "sdcard_format_probe", "feed", root, media_fixtures.fixture(clip),
            media_fixtures.fixture(clip + ".index"), 8, media_fixtures.fixture("audio_8k.alaw"), 6,
            seconds, 0]
    env = board.env(PROBE_START_MS=CARD_START, PROBE_JUMP_AT_MS=CARD_JUMP_AT, TZ="UTC")
    if static:
        env["PROBE_STATIC"] = static
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300, env=env)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]


def test_the_timeline_lists_the_recorded_section(relay, board, build_dir):
    import sdcard_check as card
    root = "/mnt/sdcard/dev1"
    record_card(board, build_dir, root)
    assert relay.probe.call("host_card", root=root)["ret"] == 0
    raws = [p for p in board.path(root + "/rawdata").glob("*/*/*") if p.name.isdigit()]
    utcs = [b.utc for raw in raws for b in card.read_file(raw) if b.kind != card.TAG]
    windows = [
        # The whole recording and a minute around it.
        (CARD_START - 60000, CARD_START + (CARD_SECONDS + 60) * 1000),
        # A window inside the recording still lists the section around it.
        (CARD_START + 10000, CARD_START + 12000),
    ]
    for n, (start, end) in enumerate(windows, 1):
        request = {"type": 100, "clientid": f"v{n}", "starttime": start, "endtime": end, "lastid": "x"}
        server_cmd(relay, type=10, deviceid=f"v{n}", content=json.dumps(request))
        sent = ipcam(relay, 3, n)[n - 1]
        assert sent["deviceid"] == f"v{n}"
        kind, result, more, sections = section_reply(base64.b64decode(sent["data"]))
        assert (kind, result, more) == (100, 0, 0)
        # One section from the first frame to the last, named by its start.
        assert sections == [(min(utcs), min(utcs), max(utcs))], (start, end, sections)


def media_files(relay, pred):
    """The folder and packages of the first media the relay keeps that pred
    picks."""
    for media in relay.cloud.call("media"):
        if pred(media):
            folder = pathlib.Path(media["dir"])
            return folder, frame_log.packages(folder / "frames.jsonl")
    return None, []


def playback_files(relay, client):
    return media_files(relay, lambda media: media.get("client_id") == client)


def test_a_viewer_plays_a_recording_back_across_files(relay, board, build_dir, tmp_path):
    import sdcard_check as card
    root = "/mnt/sdcard/dev1"
    record_card(board, build_dir, root)
    # A-law audio on channel 0, as the camera's host announces it.
    assert relay.probe.call("host_card", root=root, audio_codec=6)["ret"] == 0
    # Before the clock step: the playback runs over it, into the second
    # file and the next hour.
    start = CARD_START + 25000
    viewer = [("channel_no", "0"), ("client_id", "v1")]
    msg_cmd(relay, 4, [(4, viewer), (1, viewer + [("start_time", str(start))])])
    deadline = time.monotonic() + HANG_LIMIT
    while True:
        folder, packages = playback_files(relay, "v1")
        if any(p["flags"] == 200 for p in packages) or time.monotonic() > deadline:
            break
        relay.probe.advance(250)
        time.sleep(0.01)
    assert "video jump" in relay.probe.log_text()

    # 201 first, the configurations alone before a key frame, 200 once.
    assert packages and packages[0]["flags"] == 201, packages[:3]
    assert [p["flags"] for p in packages].count(200) == 1
    media = [p for p in packages if p["type"] in (1, 2, 3, 4)]
    first = next(i for i, p in enumerate(media) if p["type"] == 2)
    assert [p["type"] for p in media[:first]] == [4, 3] and media[first]["frame_type"] == 1
    # Timestamps run on across the files and the hour; the clock step shows
    # once, where it happened.
    video = [p for p in media if p["type"] == 2]
    steps = [b["starttime"] - a["starttime"] for a, b in zip(video, video[1:])]
    leaps = [s for s in steps if not 0 < s < 1000]
    assert len(leaps) == 1 and 5000 < leaps[0] < 6000, leaps

    # The frames are the recording's from the key frame at or before the
    # start to its end.
    raws = sorted((p for p in board.path(root + "/rawdata").glob("*/*/*") if p.name.isdigit()),
                  key=lambda p: int(p.name))
    assert [f"{p.parent.parent.name}/{p.parent.name}" for p in raws] == ["2024-03-01/23", "2024-03-02/00"]
    blocks = [b for raw in raws for b in card.read_file(raw) if b.kind != card.TAG]
    first_key = max(i for i, b in enumerate(blocks)
                    if b.media == card.VIDEO and b.kind == card.KEY and b.utc <= start)
    played = blocks[first_key:]
    (tmp_path / "want.h265").write_bytes(b"".join(b.payload for b in played if b.media == card.VIDEO))
    assert len(video) == sum(1 for b in played if b.media == card.VIDEO)
    relayed_lines, want_lines = framemd5_many([folder / "video.h265", tmp_path / "want.h265"], "hevc")
    assert relayed_lines == want_lines
    assert (folder / "audio.alaw").read_bytes() == b"".join(b.payload for b in played if b.media == card.AUDIO)


def history_files(relay):
    return media_files(relay, lambda media: pathlib.Path(media["dir"]).name == "720p_sdup")


GAP_ROOT = "/mnt/sdcard/dev1"


def record_gap_card(probe, board, build_dir):
    """A card recorded an hour ago (the session keeps the relay's time),
    offline from 20 s to 40 s into the recording; the gap's times."""
    import media_fixtures
    card_start = probe.call("wall")["wall_ms"] - 3600000
    clip = "h265_320x240.h265"
    argv = [build_dir / "tests" / "sdcard_format_probe", "feed", GAP_ROOT, media_fixtures.fixture(clip),
            media_fixtures.fixture(clip + ".index"), 8, media_fixtures.fixture("audio_8k.alaw"), 6, 50, 0]
    done = subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300,
                          env=board.env(PROBE_START_MS=card_start, PROBE_GAP="20000,40000", TZ="UTC"))
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    return card_start + 20000, card_start + 40000


def start_history_upload(relay):
    """The card on the host, a session online and a service notice with two
    days to look back, which makes the uploader."""
    probe = relay.probe
    assert probe.call("host_card", root=GAP_ROOT, audio_codec=6, tags=True)["ret"] == 0
    probe.call("session_new", sid="s", stream=0)
    probe.call("session_param", sid="s", timeline_fill=True)
    probe.call("session", sid="s", op="start")
    probe.call("session", sid="s", op="start_relay")
    online_with(relay, 1)
    server_cmd(relay, type=7, status=1, content=json.dumps({"dvrDays": 2}))


def upload_until(relay, done, limit=HANG_LIMIT):
    """Steps the clock by at most 500 ms (Relay.step_when_taken) until
    done(packages) holds; the history connection's folder and packages.
    The limit only stops a hang."""
    deadline = time.monotonic() + limit
    while True:
        folder, packages = history_files(relay)
        if done(packages) or time.monotonic() > deadline:
            return folder, packages
        relay.step_when_taken(500)
        time.sleep(0.01)


def record_end(packages):
    return any(p["type"] == 0 and p["event"] == 12 for p in packages)


def test_an_offline_gap_is_uploaded_after_a_minute_online(sim_cloud, cloud_probe, board, build_dir, tmp_path):
    import sdcard_check as card
    relay = make_relay(sim_cloud, cloud_probe)
    probe = relay.probe
    gap = record_gap_card(probe, board, build_dir)
    root = GAP_ROOT
    start_history_upload(relay)
    folder, packages = upload_until(relay, record_end)
    log = probe.log_text()
    assert "main stream keeps online more than 1 minute" in log
    assert "upload finished." in log

    # Configurations before the first key frame, every frame with control 1
    # and span 33, the record end once at the end.
    assert packages and [p["type"] for p in packages[:2]] == [4, 3], packages[:3]
    assert packages[2]["type"] == 2 and packages[2]["frame_type"] == 1
    ends = [i for i, p in enumerate(packages) if p["type"] == 0 and p["event"] == 12]
    assert ends == [len(packages) - 1]
    frames = [p for p in packages if p["type"] in (1, 2)]
    assert all(p["event"] == 1 and p["span"] == 33 for p in frames)

    # The frames are the recording's from the key frame at or before the
    # gap's start up to the first key frame past its end.
    raws = sorted((p for p in board.path(root + "/rawdata").glob("*/*/*") if p.name.isdigit()),
                  key=lambda p: int(p.name))
    blocks = [b for raw in raws for b in card.read_file(raw) if b.kind != card.TAG]
    start, end = gap
    first = max(i for i, b in enumerate(blocks) if b.media == card.VIDEO and b.kind == card.KEY and b.utc <= start)
    last = min(i for i, b in enumerate(blocks) if b.media == card.VIDEO and b.kind == card.KEY and b.utc > end)
    sent = blocks[first:last]
    assert [p["ipcamtime"] for p in frames] == [b.utc for b in sent]
    (tmp_path / "want.h265").write_bytes(b"".join(b.payload for b in sent if b.media == card.VIDEO))
    relayed_lines, want_lines = framemd5_many([folder / "video.h265", tmp_path / "want.h265"], "hevc")
    assert relayed_lines == want_lines
    assert (folder / "audio.alaw").read_bytes() == b"".join(b.payload for b in sent if b.media == card.AUDIO)


def test_a_killed_upload_resumes_from_the_last_frame_mark(sim_cloud, cloud_probe, board, build_dir):
    import sdcard_check as card
    relay = make_relay(sim_cloud, cloud_probe)
    gap = record_gap_card(relay.probe, board, build_dir)
    start_history_upload(relay)

    def keys(packages):
        return [p["ipcamtime"] for p in packages if p["type"] == 2 and p["frame_type"] == 1]
    # Killed six key frames into the gap: the recorder's mark is the last
    # key frame it read.
    _, packages = upload_until(relay, lambda ps: len(keys(ps)) >= 6)
    assert not record_end(packages)
    relay.probe.proc.kill()
    relay.probe.proc.wait()
    (mark,) = struct.unpack("<q", board.path(GAP_ROOT + "/lastframe").read_bytes())
    sent_keys = keys(packages)
    assert sent_keys[-1] <= mark < gap[1], (sent_keys, mark)

    again = make_relay(sim_cloud, cloud_probe, record=relay.record)
    start_history_upload(again)
    _, packages = upload_until(again, record_end)
    # The restarted upload (the relay keeps one folder: its times go back
    # where it began) starts on the key frame three seconds before the mark,
    # not at the gap's start, and runs to the end of the gap.
    times = [p["ipcamtime"] for p in packages]
    restart = next(i for i in range(1, len(times)) if times[i] < times[i - 1])
    resumed = packages[restart:]
    raws = sorted((p for p in board.path(GAP_ROOT + "/rawdata").glob("*/*/*") if p.name.isdigit()),
                  key=lambda p: int(p.name))
    blocks = [b for raw in raws for b in card.read_file(raw) if b.kind != card.TAG]
    card_keys = [b.utc for b in blocks if b.media == card.VIDEO and b.kind == card.KEY]
    first = max(t for t in card_keys if t <= mark - 3000)
    assert [p["type"] for p in resumed[:3]] == [4, 3, 2] and resumed[2]["frame_type"] == 1
    assert resumed[2]["ipcamtime"] == first > sent_keys[0], (first, sent_keys)
    last = min(t for t in card_keys if t > gap[1])
    frames = [p for p in resumed if p["type"] in (1, 2)]
    want = [b for b in blocks if first <= b.utc < last]
    assert [(p["type"], p["ipcamtime"]) for p in frames] == \
        [(2 if b.media == card.VIDEO else 1, b.utc) for b in want]
    assert record_end(resumed[-1:])


def test_a_refused_playback_login_is_reported_to_the_host(relay):
    # The relay refuses the device's next login: the playback connection's.
    relay.cloud.call("relay_login", device=relay.device, response={"result": 2000})
    viewer = [("channel_no", "0"), ("client_id", "v1")]
    msg_cmd(relay, 4, [(4, viewer), (1, viewer + [("start_time", str(CARD_START + 1000))])])
    deadline = time.monotonic() + HANG_LIMIT
    while not relay.probe.host_calls("pfStatusReportCB", 10) and time.monotonic() < deadline:
        relay.probe.advance(100)
        time.sleep(0.01)
    assert relay.probe.host_calls("pfStatusReportCB", 10)
    assert playback_files(relay, "v1") == (None, [])
    assert relay.probe.call("session_state", sid="s")["online"]


def playbacks(relay, client):
    """(connection, folder, packages) of each playback connection of a
    viewer, oldest first."""
    found = []
    for media in relay.cloud.call("media"):
        if media.get("client_id") == client:
            folder = pathlib.Path(media["dir"])
            found.append((media["connection"], folder, frame_log.packages(folder / "frames.jsonl")))
    return sorted(found, key=lambda f: f[0])


def advance_until(relay, done, limit=HANG_LIMIT):
    """Steps the probe's clock by at most a quarter second until done()
    holds, each step once the probe's threads are idle and the relay has
    taken what the device wrote and owes no answer (Relay.step_when_taken):
    the device's budgets for the relay's answers and for its writes run on
    that clock, while the relay works in real time. The limit only stops a
    hang."""
    deadline = time.monotonic() + limit
    while not done() and time.monotonic() < deadline:
        relay.step_when_taken(250)
        time.sleep(0.01)
    return done()


def video_of(packages):
    """The video frames (tag packages, frame type 3, left out)."""
    return [p for p in packages if p["type"] == 2 and p["frame_type"] != 3]


def assert_begins_anew(packages):
    """201 first, the configurations alone before a key frame."""
    assert packages and packages[0]["flags"] == 201, packages[:3]
    media = [p for p in packages if p["type"] in (1, 2, 3, 4)]
    first = next(i for i, p in enumerate(media) if p["type"] == 2)
    assert [p["type"] for p in media[:first]] == [4, 3] and media[first]["frame_type"] == 1


def assert_played_from(board, root, start, folder, packages, tmp_path):
    """The frames are the recording's from the key frame at or before the
    start to its end, the audio with them."""
    import sdcard_check as card
    raws = sorted((p for p in board.path(root + "/rawdata").glob("*/*/*") if p.name.isdigit()),
                  key=lambda p: int(p.name))
    blocks = [b for raw in raws for b in card.read_file(raw) if b.kind != card.TAG]
    first_key = max(i for i, b in enumerate(blocks)
                    if b.media == card.VIDEO and b.kind == card.KEY and b.utc <= start)
    played = blocks[first_key:]
    (tmp_path / "want.h265").write_bytes(b"".join(b.payload for b in played if b.media == card.VIDEO))
    assert len(video_of(packages)) == sum(1 for b in played if b.media == card.VIDEO)
    relayed_lines, want_lines = framemd5_many([folder / "video.h265", tmp_path / "want.h265"], "hevc")
    assert relayed_lines == want_lines
    assert (folder / "audio.alaw").read_bytes() == b"".join(b.payload for b in played if b.media == card.AUDIO)
    return raws


def start_short_playback(relay, board, build_dir, root):
    """A 20 s card played from 5 s in by viewer v1; its connection once ten
    frames came."""
    record_card(board, build_dir, root, seconds=20)
    assert relay.probe.call("host_card", root=root, audio_codec=6)["ret"] == 0
    start = CARD_START + 5000
    viewer = [("channel_no", "0"), ("client_id", "v1")]
    msg_cmd(relay, 4, [(4, viewer), (1, viewer + [("start_time", str(start))])])
    assert advance_until(relay, lambda: len(video_of(playback_files(relay, "v1")[1])) >= 10)
    return start, viewer, playbacks(relay, "v1")[0][0]


def test_a_dropped_playback_connection_ends_it_and_the_viewer_plays_again(relay, board, build_dir):
    start, viewer, first = start_short_playback(relay, board, build_dir, "/mnt/sdcard/dev1")
    relay.cloud.call("relay_close", connection=first)
    # The playback ends: a dead connection is reported to the host, a write
    # the relay cut off is logged.
    assert advance_until(relay, lambda: relay.probe.host_calls("pfStatusReportCB", 10)
                         or "[0]: cannot send data!" in relay.probe.log_text())
    assert relay.probe.call("session_state", sid="s")["online"]
    # The ended playback is idle: the viewer's next start gets a new one on a
    # connection of its own, from the beginning.
    msg_cmd(relay, 4, [(4, viewer), (1, viewer + [("start_time", str(start))])])
    assert advance_until(relay, lambda: len(playbacks(relay, "v1")) == 2
                         and video_of(playbacks(relay, "v1")[1][2]))
    (_, _, _), (again, _, packages) = playbacks(relay, "v1")
    assert again != first
    assert_begins_anew(packages)
    assert "remove pb" in relay.probe.log_text()
    assert [c["open"] for c in relay.cloud.call("relay_connections") if c["id"] == first] == [False]
    assert relay.probe.call("session_state", sid="s")["online"]


def test_a_playback_the_relay_reads_slowly_arrives_whole(relay, board, build_dir, tmp_path):
    root = "/mnt/sdcard/dev1"
    start, _, conn = start_short_playback(relay, board, build_dir, root)
    # The relay reads nothing for 10 s of the device's time (half its send
    # time-out): the frames wait in the connection, none is lost.
    relay.cloud.call("relay_reading", on=False, connection=conn)
    held = len(playback_files(relay, "v1")[1])
    for _ in range(40):
        relay.probe.advance(250)
        time.sleep(0.01)
    assert len(playback_files(relay, "v1")[1]) == held
    relay.cloud.call("relay_reading", on=True, connection=conn)
    assert advance_until(relay, lambda: any(p["flags"] == 200 for p in playback_files(relay, "v1")[1]))
    folder, packages = playback_files(relay, "v1")
    assert [p["flags"] for p in packages].count(200) == 1
    assert_begins_anew(packages)
    video = video_of(packages)
    assert all(a["starttime"] < b["starttime"] for a, b in zip(video, video[1:]))
    assert_played_from(board, root, start, folder, packages, tmp_path)
    assert not relay.probe.host_calls("pfStatusReportCB", 10)


def test_static_tags_of_a_recording_follow_their_frames(relay, board, build_dir, tmp_path):
    import sdcard_check as card
    root = "/mnt/sdcard/dev1"
    # A camera with static scenes: moving for its first ten key frames
    # (a second apart), then static, each key frame followed by its tag and
    # no other video.
    record_card(board, build_dir, root, seconds=20, static="1,30,10")
    assert relay.probe.call("host_card", root=root, audio_codec=6)["ret"] == 0
    start = CARD_START + 5000
    viewer = [("channel_no", "0"), ("client_id", "v1")]
    msg_cmd(relay, 4, [(4, viewer), (1, viewer + [("start_time", str(start))])])
    assert advance_until(relay, lambda: any(p["flags"] == 200 for p in playback_files(relay, "v1")[1]))
    folder, packages = playback_files(relay, "v1")
    assert [p["flags"] for p in packages].count(200) == 1
    assert_begins_anew(packages)
    raws = assert_played_from(board, root, start, folder, packages, tmp_path)

    blocks = [b for raw in raws for b in card.read_file(raw) if b.utc >= start]
    tags = [b for b in blocks if b.kind == card.TAG]
    assert tags and [struct.unpack("<II", b.payload[:8]) for b in tags] == [(1, 30)] * len(tags)
    # Moving frames before the first tag: the playback crosses into the
    # static part.
    assert any(b.media == card.VIDEO and b.kind == card.OTHER and b.utc < tags[0].utc for b in blocks)
    # Each tag right behind its key frame, with its span and time; none
    # elsewhere.
    media = [p for p in packages if p["type"] in (1, 2)]
    sent = [(i, p) for i, p in enumerate(media) if p["type"] == 2 and p["frame_type"] == 3]
    assert [p["ipcamtime"] for _, p in sent] == [b.utc for b in tags]
    for i, tag in sent:
        key = media[i - 1]
        assert (key["type"], key["frame_type"], key["ipcamtime"]) == (2, 1, tag["ipcamtime"]), (key, tag)
        assert tag["span"] == 30

"""The cloud library driven as the camera core drives it, through its flat
interface, against the simulated relay: the calling order with both streams
("720p" through an assigned address, "qvga" through the cache), a
disconnect that keeps the addresses and a stop that forgets them, and the
running settings that reach the relay (the login message of the wired
binding, a quick reconnect, a disallowed connection, a new maximum frame
length, the relay-token switch, the call answer). The probe runs on the manual clock: every
duration is seam time; the real-time limits only stop hangs."""
import time

import pytest

from relay_fixture import make_relay
from conftest import HANG_LIMIT

STREAM_NAMES = {0: "720p", 1: "qvga"}
WIRED_ADD, DEVICE_INFO, CONNECT_ALLOWED, QUICK_RECONNECT = 3, 4, 19, 30
MAX_FRAME_LEN, RELAY_TOKEN = 35, 40
CALL_ANSWER = 45


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_api_relay(sim_cloud, cloud_probe)


def make_api_relay(sim_cloud, cloud_probe):
    """Both streams' sessions made through the flat interface, with the
    fake host's callbacks, before the start."""
    relay = make_relay(sim_cloud, cloud_probe)
    probe = relay.probe
    assert api(relay, "init", streams=2, channels=1)["ret"] == 0
    # The stream sizes belong to the store's lists, which Init makes anew.
    probe.call("stream_config", stream=0, width=1920, height=1080, codec="h265")
    probe.call("stream_config", stream=1, width=640, height=360, codec="h264")
    assert api(relay, "callbacks")["ret"] == 2
    # The second stream sizes its queue from the first stream's record.
    assert api(relay, "param", channel=0, buffer_size=262144)["ret"] == 0
    return relay


def api(relay, fn, **args):
    return relay.probe.call("api", fn=fn, **args)


def connections(relay, stream=None):
    conns = [c for c in relay.cloud.call("relay_connections") if c["device_id"] == relay.device]
    if stream is not None:
        conns = [c for c in conns if c["channel"] == STREAM_NAMES[stream]]
    return conns


def open_logged_in(relay, stream):
    return [c for c in connections(relay, stream) if c["open"] and c["logged_in"]]


def online(relay, stream, count, max_ms=10000, timeout=60.0):
    """Waits for the session of a stream to be logged in on its count-th
    connection. The clock moves in 100 ms rounds once the relay answered,
    or while the session rests between tries (the second stream waits for
    the first one's address in the cache), at most max_ms in all."""
    deadline = time.monotonic() + timeout
    moved = 0
    while True:
        state = api(relay, "state", stream=stream)
        if state["online"] and state["connections"] == count:
            return state
        assert time.monotonic() < deadline, state
        answered = state["connections"] == count and open_logged_in(relay, stream)
        if answered or state["pause_until"] > 0:
            assert moved < max_ms, state
            relay.probe.advance(100)
            moved += 100
        time.sleep(0.01)


def start(relay, streams=(0, 1)):
    assert api(relay, "start")["ret"] == 0
    assert api(relay, "start_relay")["ret"] == 0
    for stream in streams:
        online(relay, stream, 1)


def relay_address_queries(relay, since=0):
    return relay.probe.host_calls("pfGetRelayServerIpCB", since=since)


def all_closed(relay, timeout=60.0):
    deadline = time.monotonic() + timeout
    while any(c["open"] for c in connections(relay)):
        assert time.monotonic() < deadline, connections(relay)
        time.sleep(0.01)


def message_commands(relay, cmd, stream=0):
    found = []
    for record in relay.cloud.call("relay_log", device=relay.device, channel=STREAM_NAMES[stream]):
        for entry in record["log"]:
            fields = entry.get("fields") or {}
            msg = fields.get("msg_cmd")
            if entry.get("dir") == "in" and msg and msg.get("cmd") == cmd:
                found.append(msg)
    return found


def test_the_calling_order_of_the_camera_core(relay, sim_cloud, tmp_path):
    probe = relay.probe
    assert api(relay, "param", channel=-1, buf_duration=10)["get"] == 0
    assert api(relay, "param", channel=1)["ret"] == -5996
    assert api(relay, "running", key=6, kind="byte", value=1)["ret"] == 0
    assert api(relay, "worklog_path", index=0, dir=str("/tmp/worklog"), device_id=relay.device)
    api(relay, "worklog_path", index=1, dir=None, device_id=relay.device)
    # The relay start is refused before the start.
    assert api(relay, "start_relay")["ret"] == -5997
    start(relay)
    assert len(relay_address_queries(relay)) == 1     # "qvga" came through the cache
    assert {c["channel"] for c in open_logged_in(relay, 0) + open_logged_in(relay, 1)} == {"720p", "qvga"}
    assert api(relay, "after_apply")["ret"] == 2
    assert api(relay, "state", stream=0)["profile_wait"] == 0
    queues = {s: api(relay, "state", stream=s)["queue"] for s in (0, 1)}

    # A disconnect closes both and keeps the addresses: the next start
    # asks the host for none.
    mark = probe.mark()
    assert api(relay, "disconnect")["ret"] == 0
    all_closed(relay)
    assert probe.call("cache")["entries"]
    assert api(relay, "start")["ret"] == 0
    assert api(relay, "start_relay")["ret"] == 0
    for stream in (0, 1):
        online(relay, stream, 2)
    assert not relay_address_queries(relay, since=mark)
    assert {s: api(relay, "state", stream=s)["queue"] for s in (0, 1)} == queues

    # A stop closes both and forgets the addresses; a second stop does nothing.
    assert api(relay, "stop")["ret"] == 0
    all_closed(relay)
    assert probe.call("cache")["entries"] == []
    assert api(relay, "stop")["ret"] == 0
    assert not api(relay, "state", stream=0)["write_thread"]


def test_the_cloud_ini_of_the_board_gives_the_relay_domain_and_the_auth_server(relay, sim_cloud):
    before = api(relay, "state")
    result = api(relay, "param", channel=0, ini_path="/etc/conf/cloud_sdk.ini", device_type="Doorbell")
    assert result["ret"] == 0
    state = api(relay, "state")
    assert state["relay_domain"] == sim_cloud.host("relay")
    assert state["auth_server"] == "https://" + sim_cloud.host("auth")
    assert state["low_power"] and not before["low_power"]
    assert api(relay, "param", channel=0, device_type="doorbell")["ret"] == 0
    assert not api(relay, "state")["low_power"]


def test_the_wired_binding_sends_the_login_message_once_per_connection(relay, sim_cloud):
    probe = relay.probe
    info = {"product_key": "PK-1", "model_id": "M-1", "device_id": relay.device,
            "device_type": "Camera", "sn": "SN-1", "add_token": "ADD-TOKEN-MARKER-4711"}
    api(relay, "running", key=DEVICE_INFO, kind="device", value=info)
    api(relay, "running", key=WIRED_ADD, kind="byte", value=1)
    start(relay, streams=(0,))
    deadline = time.monotonic() + HANG_LIMIT
    while not message_commands(relay, 100):
        assert time.monotonic() < deadline
        probe.advance(100)
        time.sleep(0.01)
    (msg,) = message_commands(relay, 100)
    (entry,) = msg["infos"]
    assert entry["type"] == 1
    pairs = [(p["key"], p["value"]) for p in entry["properties"]]
    assert pairs == [("addToken", info["add_token"]), ("channel_name", "720p"), ("channel_no", "0"),
                     ("device_id", relay.device), ("device_type", "Camera"), ("model_id", "M-1"),
                     ("product_key", "PK-1"), ("send_wired_quest", "0"), ("sn", "SN-1"),
                     ("version", "5.2")]
    assert not api(relay, "state", stream=0)["login_pending"]
    for _ in range(5):
        probe.advance(100)
    assert len(message_commands(relay, 100)) == 1

    # Again on the next connection while the binding runs.
    sim_cloud.call("relay_close", device=relay.device, channel="720p")
    probe.advance(3000)
    online(relay, 0, 2)
    deadline = time.monotonic() + HANG_LIMIT
    while len(message_commands(relay, 100)) < 2:
        assert time.monotonic() < deadline
        probe.advance(100)
        time.sleep(0.01)
    log = probe.log_text()
    assert "cable:send login cmd ok" in log
    assert "ADD-TOKEN-MARKER-4711" not in log
    assert "addToken:***" in log


def test_a_quick_reconnect_clears_the_addresses_and_reconnects_at_once(relay):
    probe = relay.probe
    start(relay, streams=(0,))
    mark = probe.mark()
    api(relay, "running", key=QUICK_RECONNECT, kind="byte", value=1)
    assert probe.call("cache")["entries"] == []
    # Armed within a second of the login: the drop comes once a second
    # has passed on the seam, and the reconnect without the 3 s pause.
    probe.advance(1100)
    online(relay, 0, 2, max_ms=1000)
    assert relay_address_queries(relay, since=mark)     # the cache was empty


def test_a_disallowed_connection_ends_with_reason_9_and_reconnects(relay):
    probe = relay.probe
    start(relay, streams=(0,))
    mark = probe.mark()
    api(relay, "running", key=CONNECT_ALLOWED, kind="byte", value=0)
    probe.advance(100)
    online(relay, 0, 2)
    assert any("reason,9" in line for line in probe.worklog_lines(mark))


def test_a_new_maximum_frame_length_restarts_the_write_thread(relay):
    probe = relay.probe
    start(relay, streams=(0,))
    mark = probe.mark()
    same = api(relay, "running", key=MAX_FRAME_LEN, kind="int", value=327680)
    assert same["ret"] == 0
    assert len(connections(relay, 0)) == 1
    assert api(relay, "running", key=MAX_FRAME_LEN, kind="int", value=400000)["ret"] == 0
    online(relay, 0, 2)
    log = probe.log_text()
    assert "update max frame len to 327680" in log
    assert "set max frame len:400000" in log


def test_the_relay_token_switch_off_clears_capability_bit_4_at_the_next_login(relay):
    start(relay, streams=(0,))
    first = connections(relay, 0)[-1]
    api(relay, "running", key=RELAY_TOKEN, kind="byte", value=0)
    relay.probe.advance(100)
    online(relay, 0, 2)
    logins = [r for r in relay.cloud.call("relay_log", device=relay.device, channel="720p")]
    capabilities = []
    for record in logins:
        for entry in record["log"]:
            login = (entry.get("fields") or {}).get("login_request")
            if entry.get("dir") == "in" and login:
                capabilities.append(login.get("capability", 0))
    assert first["logged_in"]
    assert capabilities[0] & 16 and not capabilities[-1] & 16, capabilities


def media_packets(relay, stream=0):
    found = []
    for record in relay.cloud.call("relay_log", device=relay.device, channel=STREAM_NAMES[stream]):
        for entry in record["log"]:
            if entry.get("dir") == "in" and entry.get("type") == 4:
                found.append((entry.get("fields") or {}).get("media_package") or entry["fields"])
    return found


def test_frames_handed_in_reach_the_relay_from_a_key_frame(relay, sim_cloud):
    """A lost login sends again for 20 s after the next login: frames handed
    in through the interface go out as media packages, a key frame behind
    its configuration package."""
    probe = relay.probe
    sim_cloud.call("relay_token", device=relay.device, token="1", duration="600", times=0)
    api(relay, "refresh")
    start(relay, streams=(0,))
    result = api(relay, "frames", stream=0, count=50, gop=25, step=40)
    assert result["results"] == [0] * 50
    deadline = time.monotonic() + HANG_LIMIT
    while len([p for p in media_packets(relay) if p]) < 10:
        assert time.monotonic() < deadline, media_packets(relay)[:3]
        probe.advance(100)
        time.sleep(0.01)
    packets = media_packets(relay)
    frames = [p for p in packets if p.get("type") == 2]
    keys = [p for p in frames if p.get("frame_type") == 1]
    assert keys and all(p.get("flags") == 1 for p in keys), packets[:3]
    assert frames[0].get("frame_type") == 1           # sending began at a key frame
    for i, p in enumerate(packets):                   # each key frame behind a type-4 package
        if p.get("type") == 2 and p.get("frame_type") == 1:
            assert i > 0 and packets[i - 1].get("type") == 4, packets[max(0, i - 2):i + 1]
    seqs = [p.get("seq") for p in frames]
    assert seqs == list(range(seqs[0], seqs[0] + len(seqs))), seqs
    assert all(p.get("event") == 1 for p in frames)


def test_frames_handed_in_end_the_idle_server_read(relay, sim_cloud):
    """The send loop rests in its server read for 100 ms of seam time, and
    the seam clock stands still here: only the wake-up of a frame written
    into the relay list lets the frames out."""
    sim_cloud.call("relay_token", device=relay.device, token="1", duration="600", times=0)
    api(relay, "refresh")
    start(relay, streams=(0,))
    assert api(relay, "frames", stream=0, count=25, gop=25, step=40)["results"] == [0] * 25
    deadline = time.monotonic() + HANG_LIMIT
    while len([p for p in media_packets(relay) if p.get("type") == 2]) < 25:
        assert time.monotonic() < deadline, len(media_packets(relay))
        time.sleep(0.05)


def rate_notices(relay):
    return [info["type"] for msg in message_commands(relay, 7) for info in msg.get("infos", [])
            if info.get("type") in (1, 2)]


def advance_until(relay, done):
    """Moves the seam clock 100 ms at a time, the send loop's round, and
    asks after every second of it whether done() holds: each question reads
    the relay's whole log, thousands of frames long. Some 1,300 steps: the
    limit only stops a hang, since a loaded machine takes minutes for them."""
    deadline = time.monotonic() + 300
    while not done():
        for _ in range(10):
            assert time.monotonic() < deadline, rate_notices(relay)
            relay.probe.advance(100)
            time.sleep(0.01)


def test_the_video_rate_limit_stops_sending_and_lets_it_go_again(relay, sim_cloud):
    """Duration 120 s: two closed minutes above the limit give message
    command 7 type 1 and host code 47 with 0; two below give type 2 and 47
    with 1. About 1000-byte frames at 25 fps are some 195 kbit/s."""
    probe = relay.probe
    start(relay, streams=(0,))
    api(relay, "running", key=9, kind="ints", value=[100, 100, 120])
    mark = probe.mark()
    # Paced: the session counts a frame in the minute its intake takes it,
    # so the clock moves on only once the intake has it.
    out = api(relay, "frames", stream=0, count=25 * 125, gop=25, step=40, size=1000, paced=True)
    assert "pace_lost" not in out
    advance_until(relay, lambda: 1 in rate_notices(relay))
    assert [c["data"] for c in probe.host_calls(code=47, since=mark)] == ["0"]
    assert any("ratelimit" in line for line in probe.worklog_lines(mark))

    api(relay, "running", key=9, kind="ints", value=[1000, 1000, 120])
    out = api(relay, "frames", stream=0, ts=25 * 125 * 40, count=25 * 125, gop=25, step=40, size=1000,
              paced=True)
    assert "pace_lost" not in out
    advance_until(relay, lambda: 2 in rate_notices(relay))
    assert rate_notices(relay) == [1, 2]
    assert [c["data"] for c in probe.host_calls(code=47, since=mark)] == ["0", "1"]


def test_a_call_answer_queues_message_12_and_is_reported_unanswered_after_15s(relay):
    """Key 45 with 1 goes out as message command 12 with one empty entry of
    type 1; without live viewing the host hears code 51 with 3 once 15 s of
    seam time have passed since the answer, not before."""
    probe = relay.probe
    start(relay, streams=(0,))
    api(relay, "after_apply")  # the event step waits for the host's profile
    mark = probe.mark()
    answered = probe.call("wall")["t"]
    assert api(relay, "running", key=CALL_ANSWER, kind="int", value=1)["ret"] == 0
    deadline = time.monotonic() + HANG_LIMIT  # a hang only
    while not message_commands(relay, 12):
        assert time.monotonic() < deadline
        probe.step(100)
        time.sleep(0.01)
    (msg,) = message_commands(relay, 12)
    (entry,) = msg["infos"]
    assert entry["type"] == 1 and not entry.get("properties")
    # Steps end at the deadlines of the probe's waits, so the report comes
    # at its seam time, not a step late.
    while True:
        assert time.monotonic() < deadline
        reports = probe.host_calls("pfSetConfigCB", 51, since=mark)
        if reports:
            break
        assert probe.call("wall")["t"] - answered < 16000
        probe.step(500)
        time.sleep(0.01)
    assert [c.get("data") for c in reports] == ["3"]
    assert 15000 <= reports[0]["t"] - answered < 16000

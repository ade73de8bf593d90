"""A cloud session's write thread against the simulated relay: connect,
login and rounds, the upload-mode notice, the pause between connections and
what cuts it short (network changes, login result 2027, a disallowed
connection, a quick reconnect), the clock check, the address-clear command
and a removed device. The probe runs on the manual clock: every pause is
seam time; the real-time limits only stop hangs."""
import time

import pytest

from conftest import HANG_LIMIT
from relay_fixture import make_relay

PAUSE_MS = 3000


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_relay(sim_cloud, cloud_probe)


def start(relay, sid="s", stream=0):
    probe = relay.probe
    probe.call("session_new", sid=sid, stream=stream)
    probe.call("session", sid=sid, op="start")
    probe.call("session", sid=sid, op="start_relay")


def state(relay, sid="s"):
    return relay.probe.call("session_state", sid=sid)


def wait_state(relay, pred, sid="s", timeout=HANG_LIMIT):
    deadline = time.monotonic() + timeout
    while True:
        current = state(relay, sid)
        if pred(current):
            return current
        assert time.monotonic() < deadline, current
        time.sleep(0.01)


def relay_answered(relay):
    """The relay has answered the login on the device's newest connection,
    which is still open."""
    conns = [c for c in relay.cloud.call("relay_connections") if c["device_id"] == relay.device]
    return bool(conns) and conns[-1]["open"] and conns[-1]["logged_in"]


def online_with(relay, connections, max_ms=2000, timeout=HANG_LIMIT):
    """Waits for the session to be logged in on its n-th connection. Before
    the login response an ordinary camera reads once per 100 ms, so once
    the relay has answered the clock moves in such steps, at most max_ms in
    all (below the 3 s pause: a reconnect that comes this way came without
    pause)."""
    deadline = time.monotonic() + timeout
    moved = 0
    while True:
        current = state(relay)
        if current["online"] and current["connections"] == connections:
            return current
        assert time.monotonic() < deadline, current
        if current["connections"] == connections and relay_answered(relay):
            assert moved < max_ms, current
            relay.probe.advance(100)
            moved += 100
        time.sleep(0.01)


def offline(relay):
    return wait_state(relay, lambda s: not s["online"])


def paused(relay):
    """Waits until the thread rests between connections; the seam time at
    which the rest ends."""
    return wait_state(relay, lambda s: s["pause_until"] > 0)["pause_until"]


def rests(relay, timeout=1.0):
    """Whether the thread comes to rest between connections within the
    (real) time given."""
    deadline = time.monotonic() + timeout
    while state(relay)["pause_until"] == 0:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def wait_login_request(relay, timeout=HANG_LIMIT):
    """Waits until the relay has read the device's login request on its
    newest connection."""
    deadline = time.monotonic() + timeout
    while not (relay.relay_log() and relay.packets_in(1)):
        assert time.monotonic() < deadline
        time.sleep(0.01)


def notices(relay, connection=-1):
    """Upload-mode notices (message command 7) the relay read on one
    connection of the device, as their types."""
    logs = relay.relay_log()
    found = []
    for entry in logs[connection]["log"]:
        fields = entry.get("fields") or {}
        cmd = fields.get("msg_cmd")
        if entry.get("dir") == "in" and entry.get("type") == 15 and cmd and cmd.get("cmd") == 7:
            found.append([info.get("type") for info in cmd.get("infos", [])])
    return found


def worklog_has(relay, text, since=0):
    return any(text in line for line in relay.probe.worklog_lines(since))


def test_logs_in_and_notifies_once_per_connection_and_pauses_3_s_after_a_drop(relay, sim_cloud):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    assert relay.wait_packets(15, 1) and notices(relay) == [[5]]
    assert probe.host_calls(code=22) and probe.host_calls(code=37)

    sim_cloud.call("relay_close", device=relay.device)
    offline(relay)
    now = probe.call("wall")["t"]
    assert paused(relay) == now + PAUSE_MS
    probe.advance(PAUSE_MS - 1)
    assert state(relay)["connections"] == 1
    probe.advance(1)
    online_with(relay, 2)
    relay.wait_packets(15, 1)
    assert notices(relay) == [[5]]           # again on the new connection


def test_an_ordinary_camera_sends_nothing_before_the_login_response(relay, sim_cloud):
    sim_cloud.call("relay_login", device=relay.device, answer=False)
    start(relay)
    wait_login_request(relay)
    for _ in range(10):
        relay.probe.advance(100)
    assert not state(relay)["online"]
    # The login request, the keep-alive ping and the web interface's own
    # requests (they do not wait for the login) only: no notice, no media.
    assert {p["type"] for p in relay.packets_in()} <= {1, 5, 10}


LOGIN_BUDGET_MS = 30000


def test_an_unanswered_login_is_dropped_once_its_budget_is_spent_and_the_next_logs_in(relay, sim_cloud):
    """A relay that takes the login, answers pings and never answers the
    login: the connection lives on until the login's 30 s are spent, then
    drops as after any failed step and the next connection logs in."""
    probe = relay.probe
    sim_cloud.call("relay_login", device=relay.device, answer=False)
    start(relay)
    wait_login_request(relay)
    sent_at = probe.call("wall")["t"]           # the clock stands still
    probe.advance(LOGIN_BUDGET_MS - 100)
    # Rounds past the keep-alive span keep the connection: the budget is
    # not spent yet.
    assert not rests(relay)
    assert relay.last_connection()["open"] and state(relay)["connections"] == 1
    # A round waits up to 100 ms for the server, then 100 ms before the
    # next: a round soon past the budget drops the connection.
    moved = 0
    while not rests(relay):
        assert moved < 1000
        probe.advance(100)
        moved += 100
    dropped_at = paused(relay) - PAUSE_MS
    assert dropped_at >= sent_at + LOGIN_BUDGET_MS
    assert relay.wait_closed() == "device"
    probe.advance(PAUSE_MS)
    online_with(relay, 2)
    assert relay.relay_log()[-1]["login"] and relay.last_connection()["logged_in"]


def test_a_low_power_camera_does_not_wait_for_the_login_response(relay, sim_cloud):
    relay.probe.call("device_type", type="LowPowerCam")
    sim_cloud.call("relay_login", device=relay.device, answer=False)
    start(relay)
    wait_login_request(relay)
    assert relay.wait_packets(15, 1)
    assert notices(relay) == [[5]]
    assert not state(relay)["online"]


def test_network_changes_reconnect_without_pause_four_times_then_once(relay, sim_cloud):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    probe.call("session", sid="s", op="network_change")
    probe.advance(100)                         # the round's read ends
    online_with(relay, 2)
    for connections in (3, 4, 5):
        sim_cloud.call("relay_close", device=relay.device)
        online_with(relay, connections)
    sim_cloud.call("relay_close", device=relay.device)
    paused(relay)
    assert state(relay)["connections"] == 5
    probe.advance(PAUSE_MS)
    online_with(relay, 6)

    probe.call("session", sid="s", op="network_change")
    probe.advance(100)
    online_with(relay, 7)
    sim_cloud.call("relay_close", device=relay.device)
    paused(relay)
    assert state(relay)["connections"] == 7
    probe.advance(PAUSE_MS)
    online_with(relay, 8)


def test_login_result_2027_reconnects_without_pause(relay, sim_cloud):
    sim_cloud.call("relay_login", device=relay.device, response={"result": 2027})
    start(relay)
    wait_login_request(relay)
    moved = 0
    while state(relay)["connections"] < 2:    # the refusal is read on a 100 ms round
        assert moved < 2000
        relay.probe.advance(100)
        moved += 100
        time.sleep(0.05)
    online_with(relay, 2)


def test_a_disallowed_connection_ends_with_reason_9_and_reconnects_at_once(relay):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    mark = probe.mark()
    probe.call("session", sid="s", op="connect_allowed", value=False)
    probe.advance(100)                         # the round's read ends
    online_with(relay, 2)
    assert worklog_has(relay, "reason,9", mark)


def test_a_quick_reconnect_drops_the_connection_once_its_deadline_passed(relay):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    probe.call("session", sid="s", op="quick_reconnect", in_ms=5000)
    probe.advance(4900)
    assert state(relay)["connections"] == 1
    probe.advance(200)
    online_with(relay, 2)


@pytest.mark.parametrize("minutes,drops", [(29, False), (31, True)])
def test_a_wall_clock_jump_over_30_minutes_drops_the_connection(relay, minutes, drops):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    mark = probe.mark()
    wall = probe.call("wall")["wall_ms"]
    probe.call("wall", ms=wall + minutes * 60000)
    probe.advance(100)
    probe.advance(100)
    if drops:
        offline(relay)
        assert worklog_has(relay, "reason,6", mark)
        assert probe.host_calls("pfStatusReportCB", code=16, since=mark)
        assert probe.call("cache")["entries"] == []
    else:
        assert state(relay)["online"] and state(relay)["connections"] == 1
        assert not worklog_has(relay, "reason,6", mark)


def test_address_clear_without_content_reconnects_through_a_new_assignment(relay, sim_cloud):
    probe = relay.probe
    start(relay)
    online_with(relay, 1)
    assigned = len(probe.host_calls("pfGetRelayServerIpCB"))
    mark = probe.mark()
    sim_cloud.call("relay_send", device=relay.device,
                   message={"server_cmd": {"client_count": 0, "type": 20}})
    paused(relay)
    assert probe.host_calls(code=77, since=mark)
    assert worklog_has(relay, "type,20", mark)
    assert probe.call("cache")["entries"] == []
    probe.advance(PAUSE_MS)
    online_with(relay, 2)
    assert len(probe.host_calls("pfGetRelayServerIpCB")) > assigned


def removals(relay):
    return sum("reason,7" in line for line in relay.probe.worklog_lines())


def test_a_removed_device_ends_every_login_with_reason_7(relay, sim_cloud):
    probe = relay.probe
    sim_cloud.call("relay_login", device=relay.device, response={"service_status": 44}, times=0)
    start(relay)
    for count in (1, 2):
        deadline = time.monotonic() + HANG_LIMIT
        while removals(relay) < count:
            assert time.monotonic() < deadline
            probe.advance(100)
            time.sleep(0.01)
        assert state(relay)["removed"] and not state(relay)["online"]
    assert probe.host_calls(code=5)


@pytest.mark.parametrize("listener,waiting", [
    ("unanswered", "connect in progress"),                        # a 15 s connect
    ("silent", "start to build SSL connect to relay server"),     # a 30 s handshake
])
def test_the_write_thread_stops_with_the_seam_held_still(relay, sim_cloud, listener, waiting):
    probe = relay.probe
    relay.answer_relay(relay.to(sim_cloud.relay_listener(listener)))
    start(relay)
    probe.wait_log(waiting)
    before = probe.call("wall")["t"]
    stopped = probe.call("session", sid="s", op="stop_write")
    assert stopped["t"] == before
    assert not state(relay)["write_thread"]
    assert state(relay)["connections"] == 0

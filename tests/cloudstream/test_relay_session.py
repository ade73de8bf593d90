"""A logged-in relay connection against the simulated relay: ping and pong,
relay tokens, held sends, writes to a relay that stops reading (time-out
and MTU steps), and a length word no packet may have."""
import base64
import os

import pytest

from relay_fixture import make_relay, set_product_setting

IDLE_MS = 20001      # just past the 20 s without traffic that sends a ping


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_relay(sim_cloud, cloud_probe)


def pings_in(relay, count=0):
    return len(relay.wait_packets(5, count))


def settle_pong(relay, conn="a"):
    """The first check pings at once; the relay's pong is read."""
    assert relay.probe.call("check", conn=conn)["ret"] == 1
    relay.probe.call("read", conn=conn, first_wait_ms=100)
    assert relay.probe.call("state", conn=conn)["pong_count"] == 1


@pytest.mark.parametrize("count,pings,drop_after", [(None, 3, 4), (1, 1, 2)])
def test_silent_relay_is_dropped_after_its_missed_pongs(relay, sim_cloud, count, pings, drop_after):
    probe = relay.probe
    if count is not None:
        sim_cloud.call("relay_login", device=relay.device, response={"ping_pong_check_count": count})
    relay.online()
    settle_pong(relay)
    sim_cloud.call("relay_pings", answer=False)
    before = pings_in(relay)
    mark = probe.mark()
    for step in range(1, drop_after + 1):
        probe.advance(IDLE_MS)
        healthy = probe.call("check", conn="a")["ret"]
        if step < drop_after:
            assert healthy == 1 and pings_in(relay, before + step) == before + step, step
    assert healthy == 0 and pings_in(relay, before + pings) == before + pings
    assert [e["value"] for e in probe.owner_calls(7, mark)] == [6]
    assert any(line.endswith("|reason,3") for line in probe.worklog_lines(mark))


def test_relay_ping_is_answered_and_round_trips_are_reported_below_20_s(relay, sim_cloud):
    probe = relay.probe
    relay.online()
    sim_cloud.call("relay_send", message={"ping": {"value": 0}}, device=relay.device)
    assert probe.call("read", conn="a")["received"] == 0
    assert len(relay.wait_packets(6, 1)) == 1

    sim_cloud.call("relay_pings", answer=False)
    for rtt, reported in ((19999, True), (20000, False)):
        probe.advance(IDLE_MS)
        assert probe.call("check", conn="a")["ret"] == 1       # a ping goes out
        probe.advance(rtt)
        mark = probe.mark()
        sim_cloud.call("relay_send", message={"pong": {"value": 0}}, device=relay.device)
        probe.call("read", conn="a")
        rtts = [int(e["data"]) for e in probe.host_calls(code=81, since=mark)]
        assert rtts == ([rtt] if reported else []), rtt


def test_read_without_wait_takes_what_the_tls_layer_holds(relay, sim_cloud):
    """Two pings in one raw write: the first read leaves the second in the
    TLS layer with the socket empty; a read without a wait answers it, and
    the next finds nothing."""
    probe = relay.probe
    relay.online()
    pongs = probe.call("state", conn="a")["pong_count"]
    ping = bytes([0, 0, 0, 6, 0x08, 0x05, 0x32, 0x02, 0x08, 0x00])
    sim_cloud.call("relay_send", raw_b64=base64.b64encode(ping * 2).decode(), device=relay.device)
    for wait_ms, pong_count in ((100, pongs + 1), (0, pongs + 2), (0, pongs + 2)):
        result = probe.call("read", conn="a", first_wait_ms=wait_ms)
        assert (result["ret"], result["received"]) == (0, 0), wait_ms
        assert probe.call("state", conn="a")["pong_count"] == pong_count, wait_ms
    assert len(relay.wait_packets(6, 2)) == 2


@pytest.mark.parametrize("allowed", ["0", "1"])
def test_pong_flags_arm_faults_only_where_the_product_allows(sim_cloud, cloud_probe, board, allowed):
    set_product_setting(board, "cloud_fault_injection", allowed)
    relay = make_relay(sim_cloud, cloud_probe)
    relay.online()
    sim_cloud.call("relay_send", message={"pong": {"value": 0, "flags": 0x1F0000}}, device=relay.device)
    relay.probe.call("read", conn="a")
    assert relay.probe.call("fault")["bits"] == (0x1F if allowed == "1" else 0)


def token_queries(relay, count, info_type=1):
    """The relay-token packets of an info type the relay has read, once
    there are count of them."""
    def wanted(p):
        cmd = p["fields"]["msg_cmd"]
        return cmd["cmd"] == 10 and cmd["infos"][0]["type"] == info_type
    return len(relay.wait_packets(15, count, wanted))


def test_relay_tokens(relay, sim_cloud):
    probe = relay.probe
    # Pings go unanswered and never drop the connection: the relay's only
    # packets are its token answers.
    sim_cloud.call("relay_login", device=relay.device, response={"ping_pong_check_count": 100})
    sim_cloud.call("relay_pings", answer=False)
    sim_cloud.call("relay_token_default", grant=False)
    relay.online(token_supported=True)
    assert relay.relay_log()[-1]["login"]["capability"] & 0x10
    probe.call("token_query", conn="a", on=True)
    probe.call("check", conn="a")
    assert token_queries(relay, 1) == 1                   # unanswered: asked again in 30 s

    # A 100 s grant is asked again once a fifth of it is left.
    sim_cloud.call("relay_token", device=relay.device, token=1, duration=100)
    probe.advance(30001)
    probe.call("check", conn="a")
    assert token_queries(relay, 2) == 2
    probe.call("read", conn="a")
    state = probe.call("state", conn="a")
    assert state["token_granted"] and state["token_valid"] and state["token_duration"] == 100
    probe.advance(79000)
    probe.call("check", conn="a")
    assert token_queries(relay, 2) == 2
    sim_cloud.call("relay_token", device=relay.device, token=0, interval=30, assignStrategy="2")
    probe.advance(1001)
    probe.call("check", conn="a")
    assert token_queries(relay, 3) == 3

    # A refusal waits its interval; a new strategy clears the addresses.
    mark = probe.mark()
    probe.call("read", conn="a")
    assert probe.call("cache")["entries"] == []
    assert probe.call("config_get")["strategy"] == "2"
    assert probe.call("config_get")["token_time"] == probe.call("wall")["t"]
    assert [e["code"] for e in probe.host_calls(code=74, since=mark)] == [74]
    assert any(line.endswith("|res,0|interval,30|strategy,2") for line in probe.worklog_lines(mark))
    sim_cloud.call("relay_token", device=relay.device, token=1, duration=100)
    probe.advance(29000)
    probe.call("check", conn="a")
    assert token_queries(relay, 3) == 3
    probe.advance(1001)
    probe.call("check", conn="a")
    assert token_queries(relay, 4) == 4

    # Queries switched off after a grant: the grant is cancelled.
    probe.call("read", conn="a")
    assert probe.call("state", conn="a")["token_granted"]
    probe.call("token_query", conn="a", on=False)
    probe.call("check", conn="a")
    assert token_queries(relay, 1, 2) == 1


def send(probe, bytes_, timeout_ms=20000, **more):
    return probe.pump(probe.start("send", conn="a", bytes=bytes_, timeout_ms=timeout_ms, **more))


def test_writes_to_a_relay_that_stops_reading_time_out_and_step_the_mtu(relay, sim_cloud):
    probe = relay.probe
    relay.online()
    sim_cloud.call("relay_reading", on=False, device=relay.device)
    sizes = []
    for _ in range(8):
        mark = probe.mark()
        start = probe.call("wall")["t"]
        result = send(probe, 4 << 20)
        assert result["ret"] == 0 and result["t"] - start >= 20000
        assert [e["value"] for e in probe.owner_calls(7, mark)] == [9]
        sizes += [int(e["data"]) for e in probe.host_calls(code=72, since=mark)]
    assert sizes == [1490, 1480, 1470, 1460, 1450, 1440]
    assert probe.call("state", conn="a")["mtu"] == 1440


def test_held_sends_arrive_whole_and_in_order_and_a_hold_ends_with_its_connection(relay, sim_cloud):
    """A tick's packets share socket writes while sends are held: a small
    packet, one over a gather of TLS records and another small one all
    reach the relay, whole and in order, once the hold is released. A hold
    left by a connection that closed holds nothing of the next one (its
    login would never go out)."""
    probe = relay.probe
    relay.online()
    probe.call("hold_sends", conn="a")
    lengths = [send(probe, size, seq=seq)["length"] for seq, size in ((1, 300), (2, 70000), (3, 100))]
    assert probe.call("release_sends", conn="a")["ret"] == 1
    media = relay.wait_packets(4, 3)
    assert [(p["fields"]["media_package"]["seq"], p["length"] + 4) for p in media] == \
        list(zip((1, 2, 3), lengths))

    probe.call("hold_sends", conn="a")
    send(probe, 200, seq=4)
    probe.call("shutdown", conn="a")
    assert probe.call("connect", conn="a")["ret"] == 0
    assert relay.login()["ret"] == 0
    assert send(probe, 200, seq=5)["ret"] == 1
    media = relay.wait_packets(4, 1)
    assert [p["fields"]["media_package"]["seq"] for p in media] == [5]


def test_large_packets_sent_first_prove_the_mtu(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe, CHECK_MTU_PKG_SIZE="1")
    probe = relay.probe
    relay.online()
    assert send(probe, 1600)["ret"] == 1     # one packet over 1500 bytes passes the 1 KiB
    sim_cloud.call("relay_reading", on=False, device=relay.device)
    mark = probe.mark()
    assert send(probe, 4 << 20)["ret"] == 0
    assert probe.host_calls(code=72, since=mark) == []
    assert "check mtu ok" in probe.log_text()


def test_oversize_length_word_drops_the_connection_without_allocating(sim_cloud, cloud_probe):
    # Any allocation above 8 MiB would end the probe.
    options = os.environ.get("ASAN_OPTIONS", "")
    relay = make_relay(sim_cloud, cloud_probe,
                       ASAN_OPTIONS=(options + ":" if options else "") +
                       "max_allocation_size_mb=8:allocator_may_return_null=0")
    probe = relay.probe
    relay.online()
    mark = probe.mark()
    sim_cloud.call("relay_send", raw_b64=base64.b64encode(b"\x7f\xff\xff\xff").decode(),
                   device=relay.device)
    result = probe.call("read", conn="a")
    assert result["ret"] == -5967
    assert [e["value"] for e in probe.owner_calls(7, mark)] == [8]
    assert probe.call("state", conn="a")["connected"] is False
    assert relay.wait_closed() == "device"

"""A cloud session's client messages and small reports against the
simulated relay: waiting XMPP sends and web-interface requests going out as
ipcam commands and their replies coming back as server commands, client
messages in to the host, P2P signalling out, the keep-alive, the
resolution, queued message-command packets and the device logs. The probe
runs on the manual clock: every wait is seam time; the real-time limits
only stop hangs."""
import base64
import json
import time

import pytest

from relay_fixture import make_relay
from test_session_loop import online_with, start, state


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe)
    start(relay)
    online_with(relay, 1)
    return relay


def rounds_until(relay, kind, count=1, pred=None, timeout=20.0):
    """The packets of a type the relay read on the newest connection, once
    there are count of them; the clock moves 100 ms at a time meanwhile (a
    round waits that long for the server when nothing else is to do)."""
    deadline = time.monotonic() + timeout
    while True:
        found = [p for p in relay.packets_in(kind) if pred is None or pred(p)]
        if len(found) >= count or time.monotonic() > deadline:
            return found
        relay.probe.advance(100)
        time.sleep(0.01)


def ipcam(relay, kind, count=1):
    """The ipcam commands of one type, once there are count of them."""
    found = rounds_until(relay, 10, count, lambda p: p["fields"]["ipcam_cmd"]["type"] == kind)
    return [p["fields"]["ipcam_cmd"] for p in found]


def op(relay, name, **args):
    return relay.probe.call("session", sid="s", op=name, **args)


def finish(relay, tag, step_ms=100, max_ms=60000):
    """Moves the clock in steps until the waiting send of tag returned."""
    moved = 0
    deadline = time.monotonic() + 20.0
    while True:
        result = op(relay, "send_result", tag=tag)
        if result["done"]:
            return result
        assert moved <= max_ms and time.monotonic() < deadline, result
        relay.probe.advance(step_ms)
        moved += step_ms
        time.sleep(0.005)


def server_cmd(relay, **fields):
    relay.cloud.call("relay_send", device=relay.device,
                     message={"type": 7, "server_cmd": {"client_count": 0, **fields}})


def test_client_messages_out_wait_for_their_write(relay):
    # The keep-alive goes out in the first rounds.
    assert ipcam(relay, 7)

    op(relay, "xmpp", tag="req", to="app-1", text="hello")
    sent = ipcam(relay, 33)
    assert sent and sent[0]["deviceid"] == "app-1" and sent[0]["message"] == "hello"
    assert finish(relay, "req")["ret"] == 0

    op(relay, "xmpp", tag="reply", to="app-1", text="ok", request=0, cmdid=7)
    sent = ipcam(relay, 34)
    assert sent and sent[0]["cmdid"] == 7 and sent[0]["message"] == "ok"
    assert finish(relay, "reply")["ret"] == 0

    # A reply without destination is refused; a negative time-out at once.
    op(relay, "xmpp", tag="bad", to="", text="ok", request=0, cmdid=7)
    assert finish(relay, "bad")["ret"] == -5988
    op(relay, "xmpp", tag="now", to="app-1", text="x", timeout_ms=-1)
    assert finish(relay, "now")["ret"] == -5987

    # P2P signalling is queued and goes out as a P2P message.
    assert op(relay, "p2p", **{"from": "cam", "to": "peer", "value": 3, "text": "offer"})["ret"] == 0
    p2p = rounds_until(relay, 11)
    assert p2p, relay.packets_in()
    fields = p2p[0]["fields"]["p2p_msg"]
    assert (fields["version"], fields["type"], fields["to"], fields["from"], fields["message"]) == \
        (1, 3, "peer", "cam", "offer")


def test_client_messages_in_reach_the_host(relay):
    probe = relay.probe
    mark = probe.mark()
    server_cmd(relay, type=33, deviceid="app-2", cmdid=5, channelno=0, content='{"x":1}')
    server_cmd(relay, type=34, deviceid="app-3", cmdid=6, content='{"y":2}')
    server_cmd(relay, type=34, deviceid="app-4", content="no command id")   # ignored
    server_cmd(relay, type=35, content='{"log_level":0}')
    deadline = time.monotonic() + 20.0
    while len(probe.host_calls("pfMessageCB", since=mark)) < 2 or state(relay)["device_log"] != 0:
        assert time.monotonic() < deadline, probe.host_calls("pfMessageCB", since=mark)
        probe.advance(100)
        time.sleep(0.01)
    calls = probe.host_calls("pfMessageCB", since=mark)
    request, response = calls[0], calls[1]
    assert request["data"] == '{"x":1}' and request["args"]["response"] == "0"
    assert json.loads(request["args"]["sender"]) == {"deviceid": "app-2", "cmdid": 5, "channelno": 0}
    assert response["data"] == '{"y":2}' and response["args"]["response"] == "1"
    assert json.loads(response["args"]["sender"]) == {"deviceid": "app-3"}
    assert len(calls) == 2


def test_web_interface_requests_wait_for_their_keyed_reply(relay):
    op(relay, "proxy", tag="gdl", body={"action": "GDL", "n": 1})
    sent = ipcam(relay, 100)
    assert sent, relay.packets_in(10)
    request = sent[0]
    assert json.loads(request["message"]) == {"action": "GDL", "n": 1}
    key = base64.b64decode(request["data"])
    assert len(key) == 30 and key.startswith(b"ac1d15a5") and request["data_size"] == 31
    assert request["deviceid"] == relay.device
    # A reply under another key changes nothing; the right one ends the wait.
    server_cmd(relay, type=100, proxy_key=base64.b64encode(b"ac1d15a5" + b"0" * 22).decode(), content="{}")
    server_cmd(relay, type=100, proxy_key=request["data"], content='{"code":0,"data":[]}')
    result = finish(relay, "gdl")
    assert (result["ret"], result["reply"]) == (0, '{"code":0,"data":[]}')

    # No reply within 30 s, and a reply larger than the caller's buffer.
    op(relay, "proxy", tag="silent", body={"action": "UDI"})
    assert len(ipcam(relay, 100, 2)) == 2
    assert finish(relay, "silent", step_ms=1000)["ret"] == -5987
    op(relay, "proxy", tag="wired", body={"action": "GWCIV2"}, size=512)
    wired = ipcam(relay, 100, 3)[-1]
    server_cmd(relay, type=100, proxy_key=wired["data"], content="z" * 600)
    assert finish(relay, "wired", step_ms=1000)["ret"] == -5987


def test_resolution_queued_packets_and_device_logs_go_out(relay):
    probe = relay.probe
    op(relay, "video_size", width=1920, height=1080)
    sizes = ipcam(relay, 5)
    assert sizes and (sizes[0]["width"], sizes[0]["height"]) == (1920, 1080)
    assert op(relay, "queue_packet", msg_cmd=6, info_type=9)["ret"]
    assert rounds_until(relay, 15, 1, lambda p: p["fields"]["msg_cmd"]["cmd"] == 6)

    probe.call("worklog", index=1, op="write", module="test", action="mark", message="k,v")
    logs = []
    deadline = time.monotonic() + 20.0
    while not logs:
        assert time.monotonic() < deadline, relay.packets_in()
        probe.advance(1100)                   # device logs go out at most once a second
        logs = [p for p in relay.packets_in(12) if "mark" in json.dumps(p["fields"])]
        time.sleep(0.01)
    # A prepared line sent at once through the session, waiting.
    op(relay, "device_log", tag="dl", text="rid,1@test,12|now,2024|k,v;")
    assert finish(relay, "dl")["ret"] == 0
    # Still exactly one resolution notice: the size did not change.
    assert len(ipcam(relay, 5)) == 1

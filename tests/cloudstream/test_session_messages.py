"""A cloud session's client messages and small reports against the
simulated relay: waiting XMPP sends and web-interface requests going out as
ipcam commands and their replies coming back as server commands, client
messages in to the host, P2P signalling out, the keep-alive, the
resolution, queued message-command packets and the device logs. The probe
runs on the manual clock: every wait is seam time; the real-time limits
only stop hangs."""
import base64
import hashlib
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


def web_request(relay, call, tag=None, **args):
    """Starts one web-interface call; the request the relay read for it
    (the ipcam command) and its JSON body."""
    before = len(ipcam(relay, 100, 0))
    op(relay, "web", tag=tag or call, call=call, **args)
    request = ipcam(relay, 100, before + 1)[-1]
    return request, json.loads(request["message"])


def web_result(relay, tag, step_ms=100):
    result = finish(relay, tag, step_ms=step_ms)
    return result["ret"], json.loads(result["reply"])


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def test_device_list_signatures_and_replies(relay):
    for email in (None, "me@example.com"):
        args = {"access_key": "AK1", "secret": "SEC1", "device_id": "dev-9"}
        if email:
            args["email"] = email
        request, body = web_request(relay, "DeviceListNew", tag=f"gdl-{email}", **args)
        data = body["data"]
        assert body["action"] == "GDL"
        assert ("useremail" in data) == bool(email)
        signed = "SEC1accessKey=AK1apiVersion=1.0deviceId=dev-9useremail=" + (email or "")
        assert data["signature"] == md5(signed)
        # One changed byte of what is signed gives another signature.
        assert data["signature"] != md5(signed.replace("dev-9", "dev-8"))
        server_cmd(relay, type=100, proxy_key=request["data"],
                   content=json.dumps({"data": {"failflag": "0", "data": [
                       {"deviceId": "d1", "msgProtoType": "2"}, {"deviceId": "d2", "msgProtoType": 5}]}}))
        ret, out = web_result(relay, f"gdl-{email}")
        assert ret == 0 and out["count"] == 2
        assert out["list"] == [{"deviceId": "d1", "msgProtoType": 2}, {"deviceId": "d2", "msgProtoType": 5}]


def test_settings_calls_and_their_replies(relay):
    request, body = web_request(relay, "GetNewCurrentSetting", device_id="dev-9", channel=0)
    assert body == {"action": "GDS", "data": {"device_id": "dev-9", "channel_no": "0"}}
    reply = json.dumps({"code": "200", "msg": "ok", "data": {"x": 1}})
    server_cmd(relay, type=100, proxy_key=request["data"], content=reply)
    assert web_result(relay, "GetNewCurrentSetting") == (0, {"reply": reply})

    request, body = web_request(relay, "SaveNewSettingByPaths", device_id="dev-9", settings='{"a":1}')
    assert body == {"action": "SDS", "data": {"device_id": "dev-9", "settings": '{"a":1}'}}
    server_cmd(relay, type=100, proxy_key=request["data"],
               content=json.dumps({"data": {"failflag": "12", "failmsg": "refused"}}))
    assert web_result(relay, "SaveNewSettingByPaths")[0] == 12


def test_wired_binding_keeps_its_token_out_of_the_log_and_its_buffer(relay, sim_cloud):
    probe = relay.probe
    request, body = web_request(relay, "GetWiredInfoV2", device_id="dev-9", serial="SN7",
                                add_token="ADD-MARK-77")
    assert body == {"action": "GWCIV2", "data": {"deviceId": "dev-9", "sn": "SN7"}, "addToken": "ADD-MARK-77"}
    server_cmd(relay, type=100, proxy_key=request["data"], content=json.dumps({"data": {
        "failflag": "0", "serverType": "3", "bindWiredCameraInfo": {
            "username": "wired-user", "token": "TOKEN-MARK-55", "appShortPK": "pk1", "locale": "en"}}}))
    ret, out = web_result(relay, "GetWiredInfoV2")
    assert ret == 0
    assert (out["user"], out["token"], out["short"], out["server_type"]) == ("wired-user", "TOKEN-MARK-55", "pk1", 3)

    # A reply longer than the wired call's 512 bytes is never copied: the
    # call times out (ASan watches the buffer).
    request, _ = web_request(relay, "GetWiredInfoV3", tag="long", device_id="dev-9", imei="IM1")
    server_cmd(relay, type=100, proxy_key=request["data"], content="z" * 600)
    assert web_result(relay, "long", step_ms=1000)[0] == -5987

    log = probe.log_text()
    assert "wired-user" in log
    for secret in ("TOKEN-MARK-55", "ADD-MARK-77"):
        assert secret not in log

    # Without a connected relay the wired calls answer at once.
    probe.call("session", sid="s", op="connect_allowed", value=False)
    deadline = time.monotonic() + 20.0
    while state(relay)["online"]:
        assert time.monotonic() < deadline
        probe.advance(100)
        time.sleep(0.01)
    op(relay, "web", tag="offline", call="GetWiredInfoV3", device_id="dev-9", imei="IM1")
    assert web_result(relay, "offline")[0] == -5969

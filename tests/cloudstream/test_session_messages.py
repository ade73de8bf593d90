"""A cloud session's client messages and small reports against the
simulated relay: waiting XMPP sends and web-interface requests going out as
ipcam commands and their replies coming back as server commands, client
messages in to the host, P2P signalling out, the keep-alive, the
resolution, queued message-command packets, the device logs, partner
messages both ways and the wake-up notification of a restore. The probe
runs on the manual clock: every wait is seam time; the real-time limits
only stop hangs."""
import base64
import hashlib
import json
import time
import urllib.parse

import pytest

from conftest import HANG_LIMIT
from relay_fixture import make_relay
from test_session_loop import online_with, start, state, wait_state


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe)
    start(relay)
    online_with(relay, 1)
    return relay


def rounds_until(relay, kind, count=1, pred=None, timeout=HANG_LIMIT):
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
    deadline = time.monotonic() + HANG_LIMIT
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
    deadline = time.monotonic() + HANG_LIMIT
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
    deadline = time.monotonic() + HANG_LIMIT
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
    requests = ipcam(relay, 100, before + 1)
    assert len(requests) == before + 1, (call, before, requests[before:])
    request = requests[-1]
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

    # Without a relay connection the wired calls answer at once.
    op(relay, "stop_write")
    op(relay, "web", tag="offline", call="GetWiredInfoV3", device_id="dev-9", imei="IM1")
    assert web_result(relay, "offline")[0] == -5969


def quote(text):
    return urllib.parse.quote(text, safe="-._~")


def signature_ok(body, secret):
    """The relay's own check of a request's signature, by action; unsigned
    actions pass."""
    action, data = body["action"], body["data"]
    if action in ("DADD", "GCS", "SBP", "SABP"):
        text = (secret + "_urlencode=1_urlencodeParams=jsonObjectaccessKey=" + data["accessKey"]
                + "jsonObject=" + data["jsonObject"])
        return data["signature"] == md5(text)
    if action == "GDL":
        text = (secret + "accessKey=" + data["accessKey"] + "apiVersion=1.0deviceId=" + data["deviceId"]
                + "useremail=" + data.get("useremail", ""))
        return data["signature"] == md5(text)
    if action == "UDI":
        text = "".join([secret] + [f"&{k}={data[k]}" for k in ("deviceId", "modelId", "productKey", "services")])
        return data["sig"] == md5(text)
    if action == "GDUS":
        keys = ["comment", "deviceId", "newServiceVersion", "productKey", "serviceType", "status", "totalSize"]
        keys += ["updateId"] if "updateId" in data else []
        return data["sig"] == md5("".join([secret] + [f"&{k}={data[k]}" for k in keys]))
    if action == "FSYNC":
        keys = ["client_id", "deadline", "deviceId"]
        keys += ["featureIdLimit", "personIdLimit"] if "personIdLimit" in data else []
        keys += ["token", "unifiedId"]
        return data["sign"] == md5("".join([secret] + [f"&{k}={data[k]}" for k in keys]))
    return True


def ok_reply(**data):
    return json.dumps({"data": {"failflag": "0", "failmsg": "", **data}})


WEB_ROWS = [
    # (call, arguments, reply, check of (body, outputs))
    ("CameraAddV2", dict(access_key="AK", secret="SEC", parameters='{"a b":"c/d+~"}'),
     ok_reply(token="TK-MARK-1", did="D1", devid="V1", status="1", unifiedId="U1", profile="PROFILE-MARK-2",
              newSecret="NS-MARK-3", region="eu"),
     lambda b, o: b["data"]["jsonObject"] == quote('{"a b":"c/d+~"}') and o["token"] == "TK-MARK-1"
     and o["status"] == 1 and o["profile"] == "PROFILE-MARK-2" and o["newSecret"] == "NS-MARK-3"
     and not o["removed"]),
    ("GetCurrentSetting", dict(access_key="AK", secret="SEC", device_id="dev-9", did="D1", token="TK", type=2),
     ok_reply(content="CFG"),
     lambda b, o: json.loads(b["data"]["jsonObject"]) == {"did": "D1", "token": "TK", "deviceid": "dev-9",
                                                          "type": "2"} and o["content"] == "CFG"),
    ("SaveSettingByPaths", dict(access_key="AK", secret="SEC", parameters='{"paths":["a"]}'), ok_reply(),
     lambda b, o: b["data"]["jsonObject"] == quote('{"paths":["a"]}')),
    ("SaveSettingAttrByPaths", dict(access_key="AK", secret="SEC", token="TK", device_id="dev-9",
                                    paths='{"p":1}', channel=0), ok_reply(),
     lambda b, o: json.loads(urllib.parse.unquote(b["data"]["jsonObject"])) ==
     {"token": "TK", "deviceid": "dev-9", "paths": {"p": 1}, "channelNo": "0"}),
    ("CheckMultiCameraV2", dict(language="en", **{"from": 1},
                                queries=[{"id": "cam1", "include_disabled": True}, {"id": "cam2"}]),
     json.dumps({"data": [{"failflag": 0, "updateinfo": {"updatetype": 2, "urltype": 1, "url": "http://u"},
                           "newestfirmwareversion": "2.0"}]}),
     lambda b, o: json.loads(b["data"]["jsonObject"]) == {
         "cameras": [{"cameraId": "cam1", "includeDisabled": "true"},
                     {"cameraId": "cam2", "includeDisabled": "false"}], "from": 1, "language": "en"}
     and "accessKey" not in b["data"]
     and o["results"][0] == {"failflag": 0, "url": "http://u", "newestfirmwareversion": "2.0", "updatetype": 2}
     and o["results"][1]["failflag"] == -1 and o["results"][1]["url"] == ""),
    ("UpdateDeviceInfo", dict(product_key="PK", secret="SEC", device_id="dev-9", model_id="M1"),
     ok_reply(), lambda b, o: b["data"]["services"] == "null"),
    ("UpdateDeviceInfo", dict(product_key="PK", secret="SEC", device_id="dev-9", model_id="M1", s2="v2", s4="v4"),
     ok_reply(), lambda b, o: json.loads(b["data"]["services"]) == {"2": "v2", "4": "v4"}),
    ("UpdateDeviceUpdateStatus", dict(product_key="PK", secret="SEC", device_id="dev-9", service_type=1,
                                      total_size=100, status=5, update_id="OLD", new_version="2.0", comment="c"),
     ok_reply(updateId=77), lambda b, o: "updateId" not in b["data"] and o["update_id"] == "77"),
    ("UpdateDeviceUpdateStatus", dict(product_key="PK", secret="SEC", device_id="dev-9", service_type=1,
                                      total_size=100, status=2, update_id="U9", new_version="2.0", comment="c"),
     ok_reply(updateId=78), lambda b, o: b["data"]["updateId"] == "U9" and o["update_id"] == "U9"),
    ("GetDeviceEntity", dict(entity_id="E1", ids=[3, 4], imei="IM", last_update=5),
     json.dumps({"data": {"code": 200, "data": {"attributeList": {"3": "x"}, "maxUpdateTimeValue": 99}}}),
     lambda b, o: b["data"]["attribute_list"] == [3, 4] and b["data"]["lastupdatetime"] == 5
     and b["data"]["dimension_list"] == [{"type": "imei", "name": "IM"}]
     and json.loads(o["result"]) == {"3": "x"} and o["last_update"] == 99),
    ("SetDeviceEntity", dict(entity_id="E1", ids=[3], values=['{"on": true}']),
     json.dumps({"data": {"code": 500, "msg": "no"}}),
     lambda b, o: b["data"]["attribute_list"] == [{"id": 3, "value": '{"on":true}'}]
     and b["data"]["cookie"] == "camera"),
    ("FaceDeviceSync", dict(client_id="C1", secret="SEC", token="TK", unified_id="U1", device_id="dev-9",
                            person_limit=0, feature_limit=5, deadline=1234),
     json.dumps({"data": {"code": 200, "data": {"persons": []}}}),
     lambda b, o: "personIdLimit" not in b["data"] and json.loads(o["data"]) == {"persons": []}),
]


def test_web_interface_calls_are_signed_and_parsed(relay):
    probe = relay.probe
    for index, (call, args, reply, check) in enumerate(WEB_ROWS):
        tag = f"{call}-{index}"
        request, body = web_request(relay, call, tag=tag, **args)
        secret = args.get("secret", "")
        assert signature_ok(body, secret), (call, body)
        # One changed byte of a signed member is refused by the same check.
        for member in ("deviceId", "accessKey", "jsonObject", "token"):
            if secret and member in body["data"]:
                changed = json.loads(json.dumps(body))
                changed["data"][member] += "x"
                assert not signature_ok(changed, secret), (call, member)
                break
        server_cmd(relay, type=100, proxy_key=request["data"], content=reply)
        ret, out = web_result(relay, tag)
        expected = 500 if call == "SetDeviceEntity" else 0
        assert ret == expected, (call, ret, out)
        assert check(body, out), (call, body, out)
    log = probe.log_text()
    for secret in ("TK-MARK-1", "PROFILE-MARK-2", "NS-MARK-3"):
        assert secret not in log, secret


def test_the_websocket_reply_waits_a_minute_and_ends_once_handled(relay):
    probe = relay.probe
    op(relay, "profile_applied")                       # command id 1
    replies = ipcam(relay, 21)
    assert (replies[0]["cmdid"], replies[0]["message"]) == (1, "true")
    probe.advance(30000)
    op(relay, "profile_applied")                       # id 2, 30 s after the reply
    probe.advance(29000)
    assert len(ipcam(relay, 21, 1)) == 1
    replies = ipcam(relay, 21, 2)                      # rounds move the clock past 60 s
    assert replies[1]["cmdid"] == 2, replies
    server_cmd(relay, type=21, cmdid=2)                # handled: no more replies
    probe.advance(61000)
    rounds_until(relay, 21, 3, timeout=2.0)
    assert len(ipcam(relay, 21, 2)) == 2


def test_the_relay_answers_signed_requests_and_refuses_wrong_signatures(relay, sim_cloud):
    key, secret = relay.record["product_key"], relay.record["product_secret"]
    sim_cloud.call("relay_web")
    op(relay, "web", tag="ok", call="SaveSettingByPaths", access_key=key, secret=secret, parameters='{"paths":[]}')
    assert web_result(relay, "ok")[0] == 0
    op(relay, "web", tag="bad", call="UpdateDeviceInfo", product_key=key, secret="wrong", device_id="d",
       model_id="m")
    assert web_result(relay, "bad")[0] == 4003
    sim_cloud.call("relay_web", action="GWCIV2", times=1,
                   content=json.dumps({"data": {"failflag": 5025, "serverType": "2"}}))
    op(relay, "web", tag="wired", call="GetWiredInfoV2", device_id="d", serial="s", add_token="a")
    ret, out = web_result(relay, "wired")
    assert (ret, out["server_type"], out["user"]) == (5025, 2, "")
    sim_cloud.call("relay_web", action="GDL", silent=True)
    op(relay, "web", tag="silent", call="DeviceListNew", access_key=key, secret=secret, device_id="d")
    assert web_result(relay, "silent", step_ms=1000)[0] == -5987
    # An update check offers the scripted package once, then none.
    sim_cloud.call("relay_web", action="CMD", times=1,
                   update={"url": "https://s.example/fw.bin", "checksum": "ab" * 16, "version": "4.1.7"})
    for tag, expected in (("update", {"failflag": 0, "url": "https://s.example/fw.bin",
                                      "newestfirmwareversion": "4.1.7", "updatetype": 1}),
                          ("no-update", {"failflag": -1, "url": "", "newestfirmwareversion": "", "updatetype": 0})):
        op(relay, "web", tag=tag, call="CheckMultiCameraV2", language="en", queries=[{"id": "d"}])
        ret, out = web_result(relay, tag)
        assert (ret, out["results"]) == (0, [expected]), tag
    sim_cloud.call("relay_web", off=True)


def partner(relay, key, **record):
    return op(relay, "partner", key=key, **record)["ret"]


def idle_round(relay, timeout=HANG_LIMIT):
    """Moves the clock 100 ms on and waits until the write thread waits idle
    for the server from the new time on. While the relay has nothing more to
    send, no round runs (nor sends) until the clock moves again."""
    deadline = time.monotonic() + timeout
    now = relay.probe.call("advance", ms=100)["t"]
    # A thread that was not yet waiting when the clock moved waits for the
    # next move: moved again when a second goes by without the wait.
    again = time.monotonic() + 1.0
    while state(relay)["server_wait_ms"] < now:
        assert time.monotonic() < deadline, state(relay)
        if time.monotonic() > again:
            now = relay.probe.call("advance", ms=100)["t"]
            again = time.monotonic() + 1.0
        time.sleep(0.005)


def test_partner_messages_between_the_relay_and_the_host(relay):
    probe = relay.probe
    mark = probe.mark()
    # Down messages: entries of type 1 with a text reach the host; one
    # without a text and one of another type do not.
    relay.cloud.call("relay_send", device=relay.device, message={
        "type": 15, "msg_cmd": {"cmd": 11, "infos": [
            {"type": 1, "properties": [{"key": "session", "value": "S" * 200},
                                       {"key": "msg", "value": "hello"}]},
            {"type": 1, "properties": [{"key": "session", "value": "S-2"}]},
            {"type": 3, "properties": [{"key": "msg", "value": "not down"}]}]}})
    deadline = time.monotonic() + HANG_LIMIT
    while not probe.host_calls(code=82, since=mark):
        assert time.monotonic() < deadline, relay.packets_in()
        probe.advance(100)
        time.sleep(0.01)
    probe.advance(500)
    notices = [c["data"] for c in probe.host_calls(code=82, since=mark)]
    # The session id is cut to the record's 127 characters.
    assert notices == ["S" * 127 + "|hello|0"]

    # The host's answers wait for the next server round and go out then;
    # the round the last step let go has ended first.
    idle_round(relay)
    assert partner(relay, 41, msg="done", session="S-1") == 0
    assert partner(relay, 41, code=404, session="S-3") == 0
    assert partner(relay, 42, msg="up!") == 0
    assert partner(relay, 42, msg="up with session", session="S-4") == 0
    # Refused: no session id to acknowledge, and too long for the room left.
    assert partner(relay, 41, msg="x") == -5958
    pending = state(relay)["pending_bytes"]
    assert pending > 0
    assert partner(relay, 42, msg="y", length=11164 - pending + 1) == -5959
    sent = rounds_until(relay, 15, 4, lambda p: p["fields"]["msg_cmd"]["cmd"] == 11)
    entries = [(i["type"], {kv["key"]: kv["value"] for kv in i["properties"]})
               for p in sent for i in p["fields"]["msg_cmd"]["infos"]]
    assert [(t, props.get("session"), props.get("msg")) for t, props in entries] == [
        (2, "S-1", None), (2, "S-3", None), (3, None, "up!"), (3, "S-4", "up with session")]
    # The acknowledgement's result: indented JSON, 0 sent as 200.
    assert json.loads(entries[0][1]["res"]) == {"code": 200, "message": "done"}
    assert "\n" in entries[0][1]["res"]
    assert json.loads(entries[1][1]["res"]) == {"code": 404, "message": ""}
    # The round empties the buffer once its write has gone out.
    wait_state(relay, lambda s: s["pending_bytes"] == 0)


def test_restore_notifies_the_relay_and_suspend_reports_the_spans(relay):
    result = op(relay, "suspend")
    assert (result["ret"], result["tcp"], result["udp"]) == (0, 30, 30)

    host, port = relay.address
    wakeup_port = relay.cloud.relay_listener("wakeup")[1]
    # The camera core hands over the letters and digits of its secret.
    secret = "".join(c for c in relay.record["product_secret"] if c.isalnum())
    result = op(relay, "restore", type=2, reason=5, notify=1, last_relay=f"{host}:{port}",
                notify_port=wakeup_port, product_secret=secret)
    assert result["ret"] == 0

    # The datagrams are sent when restore returns, not yet taken in by the
    # cloud's listener: wait for them (the limit only stops a hang).
    def device_wakeups():
        return [w for w in relay.cloud.call("relay_wakeups") if (w["body"] or {}).get("id") == relay.device]
    deadline = time.monotonic() + HANG_LIMIT
    while len(device_wakeups()) < 3 and time.monotonic() < deadline:
        time.sleep(0.05)
    wakeups = device_wakeups()
    assert len(wakeups) == 3, relay.cloud.call("relay_wakeups")
    body = wakeups[0]["body"]
    assert all(w["sig_ok"] and w["body"] == body for w in wakeups), wakeups
    assert (body["id"], body["pk"], body["uid"], body["type"]) == \
        (relay.device, relay.record["product_key"], relay.record["unified_id"], "2")
    assert (body["notify"], body["messageType"], body["mid"]) == (True, 16, str(result["event_id"]))
    # The next connection sends the buffered media from its oldest frame.
    assert state(relay)["refresh_flags"]
    # The secret signs the notification but never reaches the log.
    for text in (relay.record["product_secret"], secret):
        assert text not in relay.probe.log_text()

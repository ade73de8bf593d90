"""The camera core's signed web requests against the simulated cloud
(coreprobe web run), with python's hmac/hashlib as the signature's oracle
and openssl as a cross-check."""
import base64
import hashlib
import hmac
import json
import subprocess

import pytest

from conftest import run_core_probe
from cloudsim.webif import signature as cloud_signature

DEVICE = {"device_id": "xxxxS_aabbccddee01", "serial": "SNWEB01", "model": "M1"}
NOW_MS = 1700000000123


def oracle(key, time_text, path, secret, body: bytes) -> str:
    first = hmac.new(f"{key}|{time_text}|{path}".encode(), secret.encode(), hashlib.sha256).digest()
    return hmac.new(first, hashlib.sha256(body).digest(), hashlib.sha256).hexdigest()


def web(board, what, **args):
    return run_core_probe(board, "web", "run", what, json.dumps(args))


def core_log(board):
    path = board.path("/tmp/camerasdk.log")
    return path.read_text(errors="replace") if path.exists() else ""


@pytest.fixture
def cloud(sim_cloud, board):
    """Arguments every request takes: the default product key and secret,
    the device, the directory host and a fixed signing time."""
    base = dict(DEVICE, key=board.product_setting("product_key_id"),
                secret=board.product_setting("product_secret"), host=sim_cloud.host("dir"),
                now_ms=NOW_MS)
    return sim_cloud, base


def last_request(sim_cloud, path):
    entries = sim_cloud.web_log(path)
    assert entries, f"no request for {path}"
    entry = entries[-1]
    entry["raw"] = entry["text"].encode()
    return entry


def test_signing_chain_matches_python_and_openssl(board):
    out = web(board, "sign", key="pk", secret="s3", path="/camera/add", body='{"a":1}', now_ms=NOW_MS)
    assert out["time"] == "1700000000123"
    assert out["signature"] == oracle("pk", "1700000000123", "/camera/add", "s3", b'{"a":1}')
    # The same two steps through openssl.
    first = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt",
                            "key:pk|1700000000123|/camera/add", "-hex"], input=b"s3",
                           capture_output=True, check=True).stdout.split()[-1].decode()
    second = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + first,
                             "-hex"], input=hashlib.sha256(b'{"a":1}').digest(),
                            capture_output=True, check=True).stdout.split()[-1].decode()
    assert out["signature"] == second


def test_every_request_is_signed_over_the_bytes_sent(cloud, board, provisioned_device):
    sim, base = cloud
    sim.call("account", user_name="alice", binding_code="ST1", auth_code="AC9")
    token = provisioned_device["cloud_token"]
    user_token = provisioned_device["user_token"]
    api = sim.host("api")
    version = "281479271813224"
    rows = [
        # (request, arguments, path, token header and value, expected "data" members)
        ("register", {"direct_flow": 1}, "/camera/add/address", None,
         {"modelId": "M1", "directFlowStatus": 1, "imei": "SNWEB01", "version": version,
          "services": ["relay_server_ip", "doorbell_server_ip", "openapi_server_ip", "soul_server_ip",
                       "cert_url"]}),
        ("wired", {}, "/camera/wired/bind/address", None,
         {"modelId": "M1", "imei": "SNWEB01", "version": version, "services": ["relay_server_ip"]}),
        ("servers", {"token": token, "case_code": 8, "last_region": "eu"}, "/camera/service/get",
         ("deviceToken", token),
         {"modelId": "M1", "imei": "SNWEB01", "version": version, "caseCode": 8, "lastTimeRegion": "eu",
          "services": ["lookup_server_ip", "doorbell_server_ip", "openapi_server_ip", "cert_url",
                       "soul_server_ip"]}),
        ("servers", {"token": token, "case_code": 0, "last_region": ""}, "/camera/service/get",
         ("deviceToken", token),
         {"modelId": "M1", "imei": "SNWEB01", "version": version, "caseCode": 0,
          "services": ["lookup_server_ip", "doorbell_server_ip", "openapi_server_ip", "cert_url",
                       "soul_server_ip"]}),
        ("utc", {"token": token}, "/camera/service/get", ("deviceToken", token),
         {"modelId": "M1", "imei": "SNWEB01", "version": version, "caseCode": 9,
          "services": ["soul_server_ip"]}),
        ("utc", {"token": token, "device_type": "Doorbell"}, "/camera/service/get", ("deviceToken", token),
         {"modelId": "M1", "imei": "SNWEB01", "version": version, "caseCode": 9,
          "services": ["doorbell_server_ip"]}),
        ("relay", {"token": token, "strategy": 3, "direct_flow": 0, "host": sim.host("lookup")},
         "/lookup/camera/relay/assign", ("deviceToken", token),
         {"imei": "SNWEB01", "relayStrategy": "3", "directFlowStatus": 0, "version": version}),
        ("add", {"user": "alice", "short_token": "ST1", "comment": "c", "ability": '{"x":[1]}',
                 "locale": "0en_US", "fw": "1.0", "app": "2.0", "short_pk": "ab12", "add_token": "AT",
                 "host": api},
         "/camera/add", None,
         {"username": "alice", "shortToken": "ST1", "modelId": "M1", "comment": "c",
          "attributeList": {"x": [1]}, "locale": "0en_US", "fwVersion": "1.0", "appVersion": "2.0",
          "serialNumber": "SNWEB01", "shortPk": "ab12", "version": version, "addToken": "AT"}),
        ("add2", {"auth_code": "AC9", "comment": "c", "ability": "not json", "fw": "1.0", "app": "2.0",
                  "host": api},
         "/camera/bind/authorization", None,
         {"authCode": "AC9", "modelId": "M1", "comment": "c", "fwVersion": "1.0", "appVersion": "2.0",
          "serialNumber": "SNWEB01", "version": version}),
        ("faces", {"token": user_token, "host": api}, "/face/depot/device/sync",
         ("userToken", user_token), {}),
        ("facestatus", {"token": user_token, "person_id": "P7", "status": 2, "host": api},
         "/face/depot/device/modify", ("userToken", user_token), {"personIds": ["P7"], "status": 2}),
    ]
    for request, args, path, token_header, members in rows:
        out = web(board, request, **dict(base, **args))
        entry = last_request(sim, path)
        where = f"{request} {args}: {out}"
        assert out["result"] == 0, where
        headers = entry["headers"]
        names = [k for k, _ in headers]
        value = dict(headers)
        assert names.count("Content-Type") == 1 and value["Content-Type"] == "application/json", where
        assert int(value["Content-Length"]) == len(entry["raw"]) == entry["body_bytes"], where
        assert not entry["raw"].endswith(b"\n"), where
        sign_order = ["Accept-AccessKey", "Accept-Time", "Accept-Sign"]
        if request.startswith("add") or request.startswith("face"):
            sign_order = ["Accept-AccessKey", "Accept-Time", "Request-Version", "Accept-Sign"]
            assert value["Request-Version"] == "", where
        if token_header and token_header[0] == "userToken":
            sign_order.append("userToken")
        elif token_header:
            sign_order.append("deviceToken")
        assert [n for n in names if n in sign_order + ["deviceToken", "userToken"]] == sign_order, where
        if token_header:
            assert value[token_header[0]] == token_header[1], where
        assert value["Accept-Time"] == str(NOW_MS), where
        key = value["Accept-AccessKey"]
        assert key == base["key"], where
        assert value["Accept-Sign"] == oracle(key, str(NOW_MS), path, base["secret"], entry["raw"]), where
        # One byte changed and the server's check fails.
        changed = bytes([entry["raw"][0] ^ 1]) + entry["raw"][1:]
        assert cloud_signature(key, str(NOW_MS), path, base["secret"], changed) != value["Accept-Sign"]
        data = json.loads(entry["raw"])["data"]
        if request not in ("add2", "faces", "facestatus"):
            assert data.pop("productKey") == base["key"], where
        assert data.pop("deviceId") == DEVICE["device_id"], where
        assert data == members, where


def test_wrong_secret_or_token_is_refused(cloud, board, provisioned_device):
    sim, base = cloud
    rows = [
        ("register", dict(base, secret="wrong"), "/camera/add/address", -1),
        ("servers", dict(base, token="not-a-token"), "/camera/service/get", -1),
        ("servers", base, "/camera/service/get", -1),
    ]
    for request, args, path, result in rows:
        out = web(board, request, **args)
        assert out["result"] == result, (request, out)
    assert "wrong signature" in (sim.state / "cloud.log").read_text()


def script(sim, path, **reply):
    sim.web_script(path, **reply)


def test_reply_rules(cloud, board, provisioned_device):
    sim, base = cloud
    token = provisioned_device["cloud_token"]
    servers = dict(base, token=token)
    relay = dict(base, token=token, host=sim.host("lookup"), old_ip="9.9.9.9", old_ipv6="::9")
    api = sim.host("api")
    add = dict(base, host=api, user="u", short_token="s", comment="c", locale="0en", fw="1", app="2",
               short_pk="ab")
    big = {"code": 200, "data": {"timestamp": 1, "addresses": ["x" * 11000]}}
    rows = [
        # (request, arguments, path, scripted body, expected outputs)
        ("servers", servers, "/camera/service/get", {"code": 51002}, {"result": -10000}),
        ("servers", servers, "/camera/service/get", {"code": 200, "data": {"timestamp": 1600000000000}},
         {"result": -1, "timestamp": 1600000000000}),
        ("servers", servers, "/camera/service/get",
         {"data": {"timestamp": 5, "addresses": [{"name": "a", "url": "b"}]}},
         {"result": 0, "timestamp": 5, "addresses": '[{"name":"a","url":"b"}]\n'}),
        ("servers", servers, "/camera/service/get", {"code": "51002"}, {"result": -10000}),
        ("servers", servers, "/camera/service/get", big, {"result": -1}),
        ("utc", servers, "/camera/service/get", {"code": 200, "data": {"addresses": ["a"]}},
         {"result": -1, "addresses": '["a"]\n'}),
        ("register", base, "/camera/add/address", {"code": 500, "data": {"timestamp": 7, "addresses": ["a"]}},
         {"result": 0, "timestamp": 7, "stage": "get_server_ip"}),
        ("register", base, "/camera/add/address", {"data": {"addresses": ["a"]}},
         {"result": -1, "stage": "get_server_ip_fail"}),
        ("wired", base, "/camera/wired/bind/address", {"data": {"timestamp": 7, "addresses": ["a"]}},
         {"result": 0, "addresses": '["a"]'}),
        ("relay", relay, "/lookup/camera/relay/assign", {"code": 32009}, {"result": -10001}),
        ("relay", relay, "/lookup/camera/relay/assign", {"code": 32005}, {"result": -10000}),
        ("relay", relay, "/lookup/camera/relay/assign", {"code": 1}, {"result": -1}),
        ("relay", relay, "/lookup/camera/relay/assign", {"data": {"relayIp": "", "uploadPort": 443}},
         {"result": 0, "ip": "9.9.9.9", "ipv6_address": "::9", "port": 443, "ipv6_port": 443}),
        ("relay", relay, "/lookup/camera/relay/assign", {"data": {"relayIp": "1.2.3.4", "relayIpv6": "::1"}},
         {"result": 0, "ip": "1.2.3.4", "ipv6_address": "::1", "port": -1, "ipv6_port": -1}),
        ("relay", relay, "/lookup/camera/relay/assign", {"data": {"relayIp": "r" * 70, "uploadPort": 1}},
         {"result": -1, "ip": "9.9.9.9", "port": 0}),
        ("relay", relay, "/lookup/camera/relay/assign", {"code": 200}, {"result": -1}),
        ("add", add, "/camera/add", {"code": "200", "data": {}}, {"result": -1}),
        ("add", add, "/camera/add", {"code": 200, "data": {"token": "t", "unifiedId": "u",
                                                           "newProductKey": "k"}},
         {"result": -1, "record": {"unifiedId": "", "token": "", "did": "", "newProductKey": "",
                                   "newSecret": "", "lookupServer": "", "region": ""}}),
        ("add", add, "/camera/add", {"code": 200, "data": {"token": "t", "unifiedId": "u" * 300,
                                                           "newProductKey": "k", "newSecret": "s",
                                                           "did": 42, "lookupServer": "",
                                                           "region": "eu"}},
         {"result": 0, "record": {"unifiedId": "u" * 250, "token": "t", "did": "42", "newProductKey": "k",
                                  "newSecret": "s", "lookupServer": "", "region": "eu"}}),
        ("add2", dict(add, auth_code="a"), "/camera/bind/authorization",
         {"code": 200, "data": {"token": "t" * 200, "unifiedId": "u", "newProductKey": "k",
                                "newSecret": "s"}},
         {"result": 0, "record": {"unifiedId": "u", "token": "t" * 100, "did": "-1", "newProductKey": "k",
                                  "newSecret": "s", "lookupServer": "", "region": ""}}),
        ("add", dict(add, message_size=8), "/camera/add", {"code": 1601, "msg": "bad binding code"},
         {"result": -1, "message": "bad bin", "message_terminated": True}),
        ("add2", dict(add, auth_code="a"), "/camera/bind/authorization", {"code": 200},
         {"result": -1}),
        ("faces", dict(base, host=api, token="x"), "/face/depot/device/sync",
         {"code": 200, "data": {"list": [1, 2]}}, {"result": 0, "list": '{"list":[1,2]}'}),
        ("faces", dict(base, host=api, token="x", list_size=8), "/face/depot/device/sync",
         {"code": 200, "data": {"list": [1, 2]}}, {"result": -1}),
        ("faces", dict(base, host=api, token="x"), "/face/depot/device/sync", {"code": 200}, {"result": -1}),
        ("faces", dict(base, host=api, token="x"), "/face/depot/device/sync", {"code": 7, "data": 1},
         {"result": 7}),
        ("facestatus", dict(base, host=api, token="x"), "/face/depot/device/modify", {"msg": "x"},
         {"result": -1}),
        ("facestatus", dict(base, host=api, token="x"), "/face/depot/device/modify", {"code": 3},
         {"result": 3}),
    ]
    for request, args, path, body, expected in rows:
        script(sim, path, body=body)
        out = web(board, request, **args)
        assert {k: out.get(k) for k in expected} == expected, (request, body, out)
    # A reply that is not JSON.
    script(sim, "/face/depot/device/modify", raw="<html>")
    assert web(board, "facestatus", **dict(base, host=api, token="x"))["result"] == -1


def test_requests_of_the_stored_account(cloud, board, provisioned_device):
    sim, base = cloud
    api = sim.host("api")
    rows = [
        # (scripted body or None for the handler's, expected result, url)
        (None, 0, f"https://{sim.host('storage')}/audio/sample.wav"),
        ({"code": 200}, -1, ""),
        ({"code": 200, "data": {"downloadUrl": ""}}, -1, ""),
        ({"code": 500}, 500, ""),
        ({"data": {"downloadUrl": "https://x/y"}}, -1, ""),
    ]
    for body, result, url in rows:
        if body is not None:
            script(sim, "/zud/audio/getDownloadUrl", body=body)
        out = web(board, "download", **dict(base, web_address=api, request={"fileId": "F1"}))
        assert (out["result"], out["url"]) == (result, url), (body, out)
    entry = last_request(sim, "/zud/audio/getDownloadUrl")
    assert json.loads(entry["raw"]) == {"data": {"fileId": "F1"}}
    assert dict(entry["headers"])["deviceToken"] == provisioned_device["cloud_token"]
    assert dict(entry["headers"])["Accept-AccessKey"] == provisioned_device["product_key"]

    relay_rows = [(None, 0), ({"code": 405}, 405), ({"msg": "no code"}, -1)]
    for body, result in relay_rows:
        if body is not None:
            script(sim, "/third/device/relay/data", body=body)
        out = web(board, "relaydata", **dict(base, web_address=api, sim_id="SIM1", mac_id="M", user_id="U"))
        assert out["result"] == result, (body, out)
    data = json.loads(last_request(sim, "/third/device/relay/data")["raw"])["data"]
    assert data["type"] == 1
    assert data["content"] == '{"macId":"M","simInfo":{"simId":"SIM1"},"userId":"U"}'

    # No web-interface address: nothing is sent.
    before = len(sim.web_log("/zud/audio/getDownloadUrl"))
    out = web(board, "download", **dict(base, request={}))
    assert out["result"] == -1 and "invalid params" in core_log(board)
    assert len(sim.web_log("/zud/audio/getDownloadUrl")) == before


def test_transport_failures(cloud, board, provisioned_device):
    sim, base = cloud
    token = provisioned_device["cloud_token"]
    refused = dict(base, host="127.0.0.1:1", token=token)
    # The client's own code comes back (its connect failure is -1).
    register = web(board, "register", **refused)
    assert register["result"] < 0 and register["result"] != -10002, register
    assert register["stage"] == "get_server_ip_fail"
    for request in ("servers", "utc", "relay", "facestatus"):
        assert web(board, request, **refused)["result"] == -10002, request
    add = web(board, "add", **dict(refused, user="u", short_token="s"))
    assert add["result"] < 0 and add["result"] != -10002 and add["stage"] == "regist_fail", add
    # A server whose certificate no trusted root signs gets nothing.
    untrusted = sim.host("untrusted")
    out = web(board, "register", **dict(base, host=untrusted))
    assert out["result"] < 0
    assert [e for e in sim.web_log() if e["host"] == untrusted] == []


def test_credentials_stay_out_of_the_log(cloud, board):
    sim, base = cloud
    values = {"user": "alice-secret-user", "short_token": "ST-8812-XYZ", "add_token": "AT-eyJhbGciOi"}
    sim.call("account", user_name=values["user"], binding_code=values["short_token"])
    out = web(board, "add", **dict(base, host=sim.host("api"), comment="c", locale="0en", fw="1", app="2",
                                   short_pk="ab", **values))
    assert out["result"] == 0, out
    entry = last_request(sim, "/camera/add")
    log = core_log(board)
    assert f"soul url:https://{sim.host('api')}/camera/add, body: {entry['body_bytes']} bytes" in log
    for name, value in values.items():
        assert value not in log, name
    assert base["secret"] not in log


def decipher_secret(board, text):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = board.product_setting("config_cipher_key").encode()
    iv = board.product_setting("config_cipher_iv").encode()
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    data = decryptor.update(base64.b64decode(text)) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(data) + unpadder.finalize()).decode()


def test_camera_add_binds_to_an_account(cloud, board):
    sim, base = cloud
    account = sim.call("account", user_name="bob", binding_code="BC-1", short_pk="ab12", auth_code="AUTH-7",
                       device_key="dk-1")
    add = dict(base, host=sim.host("api"), user="bob", comment="c", locale="0en_US", fw="1", app="2",
               short_pk="ab12")
    now_s = sim.call("clock")["now_ms"] // 1000
    token = run_core_probe(board, "lookup", "run", "addtoken",
                           json.dumps({"now": now_s, "device_key": "dk-1"}))["token"]
    rows = [
        # (arguments over add, result, message)
        ({"short_token": "wrong"}, -1, "binding code not valid"),
        ({"short_token": "BC-1", "short_pk": "zz99"}, -1, "short product key not valid"),
        ({"short_token": "BC-1"}, -1, "no add token"),
        ({"short_token": "BC-1", "add_token": token.replace(".", ".x", 1)}, -1, "add token signature"),
    ]
    for args, result, message in rows:
        out = web(board, "add", **dict(add, **args))
        assert (out["result"], out["message"]) == (result, message), (args, out)
    assert sim.call("devices") == []

    out = web(board, "add", **dict(add, short_token="BC-1", add_token=token))
    assert out["result"] == 0, out
    [device] = sim.call("devices")
    assert device["user_name"] == "bob" and device["device_id"] == DEVICE["device_id"]
    record = out["record"]
    assert record["newProductKey"] == device["product_key"]
    assert decipher_secret(board, record["newSecret"]) == device["product_secret"]
    # The issued key and secret sign later requests.
    later = web(board, "servers", **dict(base, key=device["product_key"], secret=device["product_secret"],
                                         token=record["token"]))
    assert later["result"] == 0, later
    # The authorisation code binds too.
    out = web(board, "add2", **dict(add, auth_code="AUTH-7", add_token=token))
    assert out["result"] == 0, out

    # The phone's QR text for the account parses back to it.
    from qrtext import direct_text
    parsed = run_core_probe(board, "qr", "direct", direct_text(account, "HomeNet", "pw-1", mode=3))["direct"]
    assert {k: parsed[k] for k in ("short_pk", "user", "code", "ssid", "password", "locale", "mode")} == {
        "short_pk": "ab12", "user": "bob", "code": "BC-1", "ssid": "HomeNet", "password": "pw-1",
        "locale": "0en_US", "mode": 3}


def test_face_list_answers_the_persons_set_for_the_device(cloud, board, provisioned_device):
    sim, base = cloud
    api = sim.host("api")
    user_token = provisioned_device["user_token"]
    storage = sim.host("storage")
    persons = [{"personId": f"P{i}", "pics": [{"featureId": f"F{i}", "imageUrl": f"https://{storage}/faces/{i}.jpg",
                                                "md5sum": hashlib.md5(b"%d" % i).hexdigest()}]}
               for i in range(1, 4)]
    rows = [
        # (device the list is set for, persons set, persons answered)
        (DEVICE["device_id"], [], []),
        (DEVICE["device_id"], persons, persons),
        ("xxxxS_other", persons[:1], []),
    ]
    for device, given, answered in rows:
        sim.call("faces", device=DEVICE["device_id"], persons=[])
        sim.call("faces", device=device, persons=given)
        out = web(board, "faces", **dict(base, host=api, token=user_token, list_size=8192))
        assert out["result"] == 0, out
        assert json.loads(out["list"]) == {"personInfo": answered}, (device, out)

"""The simulated partner event service: signed presigned-URL requests and
event posts, the object store's check of presigned PUTs, and the relay's
scripted authorisation answer."""
import base64
import hashlib
import hmac
import json
import time
import urllib.parse

from cloud_client import RelayClient, https

import relay_codec

PRESIGN = "/third/storage/getPresignedUrls"
JPEG = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 8 + b"\xff\xd9"


def sign(secret, when, path, body):
    """The device's signing chain, written out on its own."""
    k = hmac.new(f"{secret}|{when}|{path}".encode(), secret.encode(), hashlib.sha256).digest()
    return hmac.new(k, hashlib.sha256(body).digest(), hashlib.sha256).hexdigest()


def signed_headers(record, token, path, body, bid=-1):
    when = str(int(time.time() * 1000))
    return [("Content-Type", "application/json"), ("Accept-AccessKey", record["product_key"]),
            ("Accept-Time", when), ("Request-Version", "1"), ("userToken", record["cloud_token"]),
            ("Accept-Sign", sign(record["product_secret"], when, path, body)),
            ("userExtendInfo", json.dumps({"bid": bid, "token": token}, separators=(",", ":")))]


def post(sim_cloud, board, path, body, headers):
    status, _, answer = https(sim_cloud, board, "events", "POST", path, body, dict(headers))
    assert status == 200
    return json.loads(answer)


def put(sim_cloud, board, url, data):
    parts = urllib.parse.urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    return https(sim_cloud, board, "storage", "PUT", target, data, {"Content-Type": "image/jpeg"},
                 host=parts.hostname)[0]


def test_presigned_pictures_and_an_event_post(sim_cloud, board):
    record = sim_cloud.provision_device("EVDEV1", "EVSN1")
    auth = sim_cloud.call("event_auth", device="EVDEV1")
    assert auth["support"] is True and auth["expireIn"] == 600
    assert auth["authHost"] == "https://" + sim_cloud.host("events")
    token = auth["authToken"]

    keys = [f"EVDEV1_1700000000000_{i:03d}.jpg" for i in range(5)]
    body = json.dumps([{"objectKey": k} for k in keys], separators=(",", ":")).encode()
    answer = post(sim_cloud, board, PRESIGN, body, signed_headers(record, token, PRESIGN, body))
    assert answer["code"] == 200 and len(answer["data"]) == 5
    now_ms = sim_cloud.call("clock")["now_ms"]
    for key, item in zip(keys, answer["data"]):
        url = urllib.parse.urlsplit(item["tempUrl"])
        assert (url.scheme, url.hostname, url.path) == ("https", "pelux-bucket." + sim_cloud.host("storage"),
                                                        "/" + key)
        assert "X-Amz-Signature=" in url.query and item["expiration"] > now_ms

    # Each URL stores its picture; a changed signature or another key under
    # the same query is refused and stores nothing.
    first = answer["data"][0]["tempUrl"]
    parts = urllib.parse.urlsplit(first)
    query = dict(urllib.parse.parse_qsl(parts.query))
    bad_signature = first.replace(query["X-Amz-Signature"], "0" * 64)
    other_key = first.replace(keys[0], "EVDEV1_other.jpg")
    for url in (bad_signature, other_key):
        assert put(sim_cloud, board, url, JPEG) == 403, url
    assert sim_cloud.call("objects") == []
    for item in answer["data"]:
        assert put(sim_cloud, board, item["tempUrl"], JPEG) == 200
    stored = sim_cloud.call("objects")
    assert [(o["key"], o["size"], o["presigned"]) for o in stored] == [(k, len(JPEG), True) for k in keys]
    assert (sim_cloud.state / "objects" / "pelux-bucket" / keys[2]).read_bytes() == JPEG

    # The event post naming a stored picture is recorded byte for byte.
    event = json.dumps({"deviceId": "EVDEV1", "endTime": "1700000000000", "eventType": "1",
                        "objectKey": keys[0], "productKey": record["product_key"],
                        "startTime": "1700000000000"}, separators=(",", ":"), sort_keys=True).encode()
    path = auth["eventUpload"]
    assert post(sim_cloud, board, path, event, signed_headers(record, token, path, event, bid=7))["code"] == 200
    posts = sim_cloud.call("event_posts")
    assert len(posts) == 1 and posts[0]["accepted"] and posts[0]["device"] == "EVDEV1"
    assert posts[0]["json"]["objectKey"] == keys[0]

    assert base64.b64decode(posts[0]["body_b64"]) == event
    order = [h for h, _ in signed_headers(record, token, path, event)]
    assert [h for h, _ in posts[0]["headers"] if h in order] == order


def test_requests_that_are_not_the_devices_are_refused(sim_cloud, board):
    record = sim_cloud.provision_device("EVDEV2", "EVSN2")
    other = sim_cloud.provision_device("EVDEV3", "EVSN3")
    token = sim_cloud.call("event_auth", device="EVDEV2")["authToken"]
    path = "/third/event/upload"
    body = b'{"eventType":"1"}'

    def changed(name, value):
        return [(h, value if h == name else v) for h, v in signed_headers(record, token, path, body)]

    good = signed_headers(record, token, path, body)
    cases = [
        # (what, headers, body sent, code expected)
        ("signed", good, body, 200),
        ("one body byte changed", good, b'{"eventType":"2"}', 403),
        ("signed for the other path", signed_headers(record, token, PRESIGN, body), body, 403),
        ("other device's secret", [(h, sign(other["product_secret"], dict(good)["Accept-Time"], path, body))
                                   if h == "Accept-Sign" else (h, v) for h, v in good], body, 403),
        ("other device's product key", changed("Accept-AccessKey", other["product_key"]), body, 403),
        ("other device's cloud token", changed("userToken", other["cloud_token"]), body, 401),
        ("token never issued", signed_headers(record, "f" * 32, path, body), body, 401),
        ("bid as text", changed("userExtendInfo", json.dumps({"bid": "-1", "token": token})), body, 400),
        ("userExtendInfo not JSON", changed("userExtendInfo", "bid=-1"), body, 400),
        ("no Request-Version", [(h, v) for h, v in good if h != "Request-Version"], body, 400),
    ]
    for what, headers, sent, code in cases:
        assert post(sim_cloud, board, path, sent, headers)["code"] == code, what
    assert [p["accepted"] for p in sim_cloud.call("event_posts")] == [c[3] == 200 for c in cases]

    # Presigning refuses what names no plain object key.
    for keys in ([], ["../x.jpg"], ["a/b.jpg"], [""]):
        sent = json.dumps([{"objectKey": k} for k in keys]).encode()
        assert post(sim_cloud, board, PRESIGN, sent, signed_headers(record, token, PRESIGN, sent))["code"] == 400, keys

    # Revoked tokens answer 401 until a new one is issued.
    sim_cloud.call("event_revoke")
    assert post(sim_cloud, board, path, body, signed_headers(record, token, path, body))["code"] == 401
    fresh = sim_cloud.call("event_auth", device="EVDEV2")["authToken"]
    assert post(sim_cloud, board, path, body, signed_headers(record, fresh, path, body))["code"] == 200


def test_scripted_answers_take_the_service_paths(sim_cloud, board):
    record = sim_cloud.provision_device("EVDEV4", "EVSN4")
    token = sim_cloud.call("event_auth", device="EVDEV4")["authToken"]
    body = b'[{"objectKey":"k.jpg"}]'
    sim_cloud.web_script(PRESIGN, host=sim_cloud.host("events"), body={"code": 200})
    status, _, answer = https(sim_cloud, board, "events", "POST", PRESIGN, body,
                              dict(signed_headers(record, token, PRESIGN, body)))
    assert (status, json.loads(answer)) == (200, {"code": 200})
    assert sim_cloud.call("event_requests") == []
    assert post(sim_cloud, board, PRESIGN, body, signed_headers(record, token, PRESIGN, body))["code"] == 200
    assert [r["keys"] for r in sim_cloud.call("event_requests")] == [["k.jpg"]]


def test_the_relay_answers_the_event_auth_query_as_scripted(sim_cloud, board):
    codec = relay_codec.Codec()
    record = sim_cloud.provision_device("EVDEV5", "EVSN5")
    client = RelayClient(sim_cloud, board, codec)
    assert client.login(record).message.login_response.result == 0
    query = {"msg_cmd": {"cmd": 6, "infos": [{"type": 5, "properties": [
        {"key": "spiName", "value": "imFilter"}, {"key": "action", "value": "auth"},
        {"key": "request", "value": ""}]}]}}

    def ask():
        client.send(query, partial=True)
        props = {p.key: p.value for p in client.recv().message.msg_cmd.infos[0].properties}
        assert (props["spiName"], props["action"]) == ("imFilter", "auth")
        return props["response"]

    sim_cloud.call("relay_event_auth", device="EVDEV5", codes=[10001, 10007])
    sim_cloud.call("relay_event_auth", device="EVDEV5", support=False, omit=["authInfo"])
    sim_cloud.call("relay_event_auth", device="EVDEV5", response="not json")
    first = json.loads(ask())
    assert first["eventList"] == {"recordDur": [{"type": 10001}, {"type": 10007}]}
    assert (first["support"], first["expireIn"], first["eventUpload"]) == (True, 600, "/third/event/upload")
    second = json.loads(ask())
    assert second["support"] is False and "authInfo" not in second
    assert second["authToken"] != first["authToken"]
    assert ask() == "not json"

    # The issued token signs at the event service.
    body = b'{"eventType":"1"}'
    path = first["eventUpload"]
    assert post(sim_cloud, board, path, body, signed_headers(record, first["authToken"], path, body))["code"] == 200

    # Without a script the query stays unanswered (the next packet is a pong).
    client.send(query, partial=True)
    client.send({"ping": {"value": 0}})
    assert client.recv().message.type == 6
    client.close()

"""The web interface frame and the object store of the simulated cloud:
unknown paths, scripted replies, the request log, and objects stored by
PUT."""
import base64
import hashlib
import http.client
import json
import socket

import pytest

from cloud_client import board_context, https


def test_unknown_paths_answer_code_404(sim_cloud, board):
    for label, method in (("dir", "POST"), ("api", "POST"), ("lookup", "GET"), ("auth", "POST")):
        status, _, body = https(sim_cloud, board, label, method, "/no/such/path", b"{}")
        assert (status, json.loads(body)) == (404, {"code": 404}), label


def test_scripted_replies_come_before_the_handlers(sim_cloud, board):
    api = sim_cloud.host("api")
    big = bytes(range(256)) * 48                      # over 10240 bytes
    cases = [
        # (script, (status, body) expected; None: the connection is dropped)
        ({"body": {"code": 1601, "msg": "bad binding code"}},
         (200, b'{"code":1601,"msg":"bad binding code"}')),
        ({"status": 500, "raw": "not json"}, (500, b"not json")),
        ({"raw_b64": base64.b64encode(big).decode(), "host": api}, (200, big)),
        ({"body": {"code": "200"}, "delay": 0.2}, (200, b'{"code":"200"}')),
        ({"drop": True}, None),
    ]
    for script, expected in cases:
        sim_cloud.web_script("/camera/add", **script)
        if expected is None:
            with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
                https(sim_cloud, board, "api", "POST", "/camera/add", b"{}")
        else:
            status, _, body = https(sim_cloud, board, "api", "POST", "/camera/add", b"{}")
            assert (status, body) == expected, script
        # A script is used once; then the path's handler answers again
        # (an unsigned request: refused).
        assert https(sim_cloud, board, "api", "POST", "/camera/add", b"{}")[0] == 401

    # A script for another host is not taken; one without an end stays.
    sim_cloud.web_script("/x", host=sim_cloud.host("dir"), body={"code": 200})
    assert https(sim_cloud, board, "api", "POST", "/x")[0] == 404
    assert https(sim_cloud, board, "dir", "POST", "/x")[0] == 200
    sim_cloud.web_script("/y", body={"code": 200}, times=0)
    assert [https(sim_cloud, board, "api", "GET", "/y")[0] for _ in range(3)] == [200, 200, 200]
    sim_cloud.call("web_scripts_clear")
    assert https(sim_cloud, board, "api", "GET", "/y")[0] == 404


def test_the_request_log_keeps_headers_in_order_and_the_raw_body(sim_cloud, board):
    sim_cloud.call("web_log_clear")
    headers = [("Accept-AccessKey", "QK7T"), ("Accept-Time", "1700000000000"), ("Accept-Sign", "ab" * 32),
               ("deviceToken", "tok"), ("Content-Type", "application/json")]
    body = b'{"data":{"deviceId":"D1"}}\xff'
    address, port = sim_cloud.endpoint("lookup")
    context = board_context(board)
    conn = http.client.HTTPSConnection(sim_cloud.host("lookup"), port, context=context)
    conn.sock = context.wrap_socket(socket.create_connection((address, port)),
                                    server_hostname=sim_cloud.host("lookup"))
    conn.putrequest("POST", "/lookup/camera/relay/assign?x=1", skip_accept_encoding=True)
    for name, value in headers:
        conn.putheader(name, value)
    conn.putheader("Content-Length", str(len(body)))
    conn.endheaders(body)
    reply = conn.getresponse()
    # The signature is made up: the handler refuses it.
    assert (reply.status, reply.read()) == (401, b'{"code":401}')
    # A chunked body is joined.
    conn.request("PUT", "/chunked", body=iter([b"ab", b"cd"]), encode_chunked=True)
    assert conn.getresponse().status == 404
    conn.close()

    first, second = sim_cloud.web_log()
    assert (first["method"], first["path"], first["query"], first["host"]) == (
        "POST", "/lookup/camera/relay/assign", "x=1", sim_cloud.host("lookup"))
    names = [name for name, _ in first["headers"]]
    assert names == ["Host"] + [name for name, _ in headers] + ["Content-Length"]
    assert first["headers"][1:-1] == [list(h) for h in headers]
    assert base64.b64decode(first["body"]) == body and "text" not in first
    assert (second["method"], second["text"]) == ("PUT", "abcd")
    assert [e["path"] for e in sim_cloud.web_log(path="/chunked")] == ["/chunked"]

    # Bad framing gets a clear answer and the server stays.
    raw = context.wrap_socket(socket.create_connection((address, port)), server_hostname=sim_cloud.host("lookup"))
    raw.sendall(b"POST /p HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
    assert raw.recv(4096).startswith(b"HTTP/1.1 400")
    raw.close()
    assert https(sim_cloud, board, "lookup", "GET", "/")[0] == 404


def test_object_storage_stores_puts_as_files(sim_cloud, board):
    bucket_host = "pelux-bucket." + sim_cloud.host("storage")
    data = bytes(range(256)) * 40
    status, headers, _ = https(sim_cloud, board, "storage", "PUT", "/rec/20240101/120000.tmp", data,
                               {"Content-Type": "application/octet-stream"}, host=bucket_host)
    assert status == 200 and ("ETag", '"%s"' % hashlib.md5(data).hexdigest()) in headers
    stored = sim_cloud.state / "objects" / "pelux-bucket" / "rec" / "20240101" / "120000.tmp"
    assert stored.read_bytes() == data
    assert https(sim_cloud, board, "storage", "GET", "/rec/20240101/120000.tmp", host=bucket_host)[2] == data
    # Path style on the bare storage host.
    assert https(sim_cloud, board, "storage", "PUT", "/other-bucket/a%20b.jpg", b"jpg")[0] == 200
    assert (sim_cloud.state / "objects" / "other-bucket" / "a b.jpg").read_bytes() == b"jpg"

    for path, host in (("/../../etc/x", bucket_host), ("/a/../../x", bucket_host), ("/", bucket_host),
                       ("/UPPER/x", None), ("/only-bucket", None)):
        status, _, body = https(sim_cloud, board, "storage", "PUT", path, b"x", host=host)
        assert status == 400, path
    assert https(sim_cloud, board, "storage", "DELETE", "/rec/x", host=bucket_host)[0] == 405

    objects = sim_cloud.call("objects")
    assert [(o["bucket"], o["key"], o["size"]) for o in objects] == [
        ("pelux-bucket", "rec/20240101/120000.tmp", len(data)), ("other-bucket", "a b.jpg", 3)]
    assert sim_cloud.wait_for(f"upload pelux-bucket/rec/20240101/120000.tmp {len(data)} bytes")
    assert not list((sim_cloud.state / "objects").rglob(".put-*"))


def test_short_scripts_announce_the_whole_length_and_cut_the_body(sim_cloud, board):
    bucket_host = "pelux-bucket." + sim_cloud.host("storage")
    data = bytes(range(256)) * 40
    assert https(sim_cloud, board, "storage", "PUT", "/fw/pkg.bin", data, host=bucket_host)[0] == 200
    cases = [
        # (script, request method, body bytes the client gets before the close)
        ({"short": 1000, "method": "GET"}, "GET", data[:1000]),
        ({"short": 0}, "GET", b""),
        ({"raw": "abcdef", "short": 2}, "GET", b"ab"),
    ]
    for script, method, partial in cases:
        sim_cloud.web_script("/fw/pkg.bin", host=bucket_host, **script)
        with pytest.raises(http.client.IncompleteRead) as cut:
            https(sim_cloud, board, "storage", method, "/fw/pkg.bin", host=bucket_host)
        assert cut.value.partial == partial, script
        assert cut.value.expected == (len(data) if "raw" not in script else 6) - len(partial), script
        # Used once: the object comes whole again.
        assert https(sim_cloud, board, "storage", "GET", "/fw/pkg.bin", host=bucket_host)[2] == data

    # A script for GET lets the HEAD before it pass with the object's length.
    sim_cloud.web_script("/fw/pkg.bin", host=bucket_host, short=10, method="GET")
    status, headers, _ = https(sim_cloud, board, "storage", "HEAD", "/fw/pkg.bin", host=bucket_host)
    assert status == 200 and ("Content-Length", str(len(data))) in headers
    with pytest.raises(http.client.IncompleteRead):
        https(sim_cloud, board, "storage", "GET", "/fw/pkg.bin", host=bucket_host)
    for bad in (-1, "5", True):
        with pytest.raises(Exception):
            sim_cloud.web_script("/fw/pkg.bin", short=bad)


def test_log_uploads_take_curls_multipart_form(sim_cloud, board, tmp_path):
    import subprocess
    from cloud_client import CA_BUNDLE
    address, port = sim_cloud.endpoint("api")
    name = sim_cloud.host("api")
    log = tmp_path / "camera_log.tar.gz"
    log.write_bytes(bytes(range(256)) * 20 + b"\r\n--tail")

    def curl(*fields):
        args = ["curl", "-sS", "--cacert", str(board.path(CA_BUNDLE)), "--resolve", f"{name}:{port}:{address}"]
        for f in fields:
            args += ["-F", f]
        return subprocess.run(args + [f"https://{name}:{port}/v1/log/upload"], capture_output=True,
                              timeout=30, check=True).stdout

    assert json.loads(curl("deviceId=dev-1", "productKey=pk", f"file=@{log}")) == {"code": 200}
    assert json.loads(curl("productKey=pk", f"file=@{log}"))["code"] == 400
    status, _, body = https(sim_cloud, board, "api", "POST", "/v1/log/upload", b"{}",
                            {"Content-Type": "application/json"})
    assert (status, json.loads(body)["code"]) == (400, 400)
    uploads = sim_cloud.call("log_uploads")
    assert [(u["deviceId"], u["productKey"], u["filename"], u["size"]) for u in uploads] == [
        ("dev-1", True, "camera_log.tar.gz", log.stat().st_size)]
    assert (sim_cloud.state / "logs" / "1.bin").read_bytes() == log.read_bytes()
    assert sim_cloud.wait_for(f"log upload dev-1 {log.stat().st_size} bytes")

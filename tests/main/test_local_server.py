"""The local command port of a running pelux, spoken to by a python client
(socket and struct) in a private network."""
import datetime
import hashlib
import hmac
import json
import socket
import struct

import pytest

from entry_support import LOCAL_PORT, exchange, frame, log_mark, log_text, start_ready, wait_log, without_setup

pytestmark = pytest.mark.usefixtures("private_net")


@pytest.fixture
def pelux(board, start_program):
    without_setup(board)
    run = start_ready(start_program, board)
    yield run
    assert run.stop() == 0, log_text(board)


def header(length, command):
    return struct.pack(">II", length, command)


def test_qrcode_reset(board, pelux):
    assert exchange(frame(0x900, "RESETQRCODE")) == bytes.fromhex("0000000000000901")
    assert wait_log(board, "================Reset=============")
    assert exchange(frame(0x900, "something else")) == header(0, 0x901)
    assert exchange(frame(0x900, "")) == header(0, 0x901)
    text = log_text(board)
    assert text.count("1 notice(QrcodeReset)") == 1
    assert text.count("================Reset=============") == 1


def test_qrcode_in_two_parts(board, start_program):
    # The network refuses the join, so the handler ends without a cloud.
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace("[USERINFO]\n", "[USERINFO]\nSupportWiFi=On\n", 1))
    board.path("/sim/ctl").mkdir(parents=True, exist_ok=True)
    board.path("/sim/ctl/wifi_stream").write_text("1\n")
    run = start_ready(start_program, board)
    try:
        assert exchange(frame(0x700, "1WIFI:home\nline two\nT1")) == header(0, 0x703)
        assert "2 notice(QrcodeSet)" not in log_text(board)
        assert exchange(frame(0x700, "2WIFI:home\nmiddle part\n5")) == header(0, 0x701)
        assert wait_log(board, "2 notice(QrcodeSet)")
        assert log_text(board).count("2 notice(QrcodeSet)") == 1
    finally:
        assert run.stop() == 0, log_text(board)


@pytest.mark.parametrize("request_,published", [
    ({"Name": "ConfigReset", "Detail": {"why": "test"}}, "notice(ConfigReset)"),
    ({"Name": "FactoryReset"}, "notice(FactoryReset)"),
    # The detail's own line feed is escaped too: a log entry is one line.
    ({"Name": "KeyEvent", "Detail": {"b": [1, 2], "a": "x"}}, 'detail({"a":"x","b":[1,2]}\\n) size(20)'),
    ({"Name": "bodyDetect", "Detail": {"x": 1}}, None),
    ({"Name": "NetworkManager", "Detail": "x"}, None),
    ({"Detail": 1}, None),
])
def test_notify(board, pelux, request_, published):
    assert exchange(frame(0xA01, json.dumps(request_))) == b""
    # The next request is served after the notice went out.
    assert exchange(frame(0xA03, "5")) == header(0, 0xA04)
    text = log_text(board)
    if published:
        assert published in text
        assert "notify name(%s) detail(" % request_["Name"] in text
    else:
        assert "notify name(" not in text
        assert "notice(" not in text
        if "Name" in request_:
            assert "local port does not publish %s" % request_["Name"] in text


def test_json_nested_too_deeply_is_refused_and_pelux_goes_on(board, pelux):
    deep = "[" * 1000 + "]" * 1000
    for command, payload in [(0xA01, "[" * 1000),
                             (0xA01, '{"Name":"KeyEvent","Detail":%s}' % deep),
                             (0x4001, '{"name":%s}' % deep)]:
        assert exchange(frame(command, payload)) == b""
        assert exchange(frame(0xA03, "5")) == header(0, 0xA04)
    assert pelux.proc.poll() is None
    text = log_text(board)
    assert text.count("notify: not a JSON object") == 2
    assert text.count("speech request: not a JSON object") == 1
    assert "notice(KeyEvent)" not in text


def test_outside_texts_forge_no_log_line_and_show_no_secret(board, pelux):
    assert exchange(frame(0x900, "x\n2030-01-01 00:00:00.000 forged reset")) == header(0, 0x901)
    assert exchange(frame(0xA03, "7\r\nforged tips")) == header(0, 0xA04)
    assert exchange(frame(0xA01, json.dumps({"Name": "Bad\nforged name"}))) == b""
    assert exchange(frame(0xA01, json.dumps({"Name": "KeyEvent",
                                             "Detail": {"password": "hunter2"}}))) == b""
    assert exchange(frame(0x900, "wifiPassword=hunter3")) == header(0, 0x901)
    reply = exchange(frame(0x4001, json.dumps({"name": "kitchen", "password": "hunter4"})))
    assert struct.unpack(">II", reply[:8])[1] == 0x4002
    assert pelux.stop() == 0
    text = log_text(board)
    assert "\n2030-01-01" not in text and "\nforged" not in text
    assert "x\\n2030-01-01 00:00:00.000 forged reset" in text
    assert "tips id(7\\r\\nforged tips)" in text
    assert "local port does not publish Bad\\nforged name" in text
    assert "notify name(KeyEvent) detail(***)" in text
    out = pelux.output()
    for secret in ("hunter2", "hunter3", "hunter4", "kitchen"):
        assert secret not in text and secret not in out, secret


def expected_token(name: str, request: bytes, when: datetime.datetime) -> str:
    key = name.encode()
    for word in (when.strftime("%Y%m%d%H%M"), "china", "internal", "tavrino_request"):
        key = hmac.new(key, word.encode(), hashlib.sha256).digest()
    return hmac.new(key, request, hashlib.sha256).hexdigest()


def test_speech_token_matches_an_independent_signature(board, pelux):
    assert exchange(frame(0x4001, "{bad json")) == b""
    request = json.dumps({"name": "kitchen", "text": "lights on"}).encode()
    before = datetime.datetime.now(datetime.timezone.utc)
    reply = exchange(frame(0x4001, request))
    after = datetime.datetime.now(datetime.timezone.utc)
    length, command = struct.unpack(">II", reply[:8])
    assert (command, length) == (0x4002, len(reply) - 8)
    text = reply[8:].decode()
    assert text.endswith("\n") and " " not in text
    body = json.loads(text)
    assert (body["name"], body["reply"], body["status"]) == ("SpeechRecognition", 1, 1)
    assert body["token"] in {expected_token("kitchen", request, before),
                             expected_token("kitchen", request, after)}
    assert before.timestamp() * 1000 - 1000 <= body["time"] <= after.timestamp() * 1000 + 1000
    assert body["token"] not in log_text(board)


def test_bad_connections_are_closed_and_others_served(board, pelux):
    assert exchange(frame(0x1234, "abc")) == b""
    assert exchange(header(64 * 1024 + 1, 0x900)) == b""
    assert exchange(header(0xFFFFFFFF, 0xA01)) == b""
    assert exchange(frame(0x900, "x" * 64 * 1024)) == header(0, 0x901)
    # A header split over sends is read whole. Count before connecting: the
    # server may start reading as soon as it accepts.
    begun = log_mark(board)
    with socket.create_connection(("127.0.0.1", LOCAL_PORT), timeout=20) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = frame(0x900, "RESETQRCODE")
        s.sendall(data[:5])
        # The server is inside the header read before the rest arrives.
        assert wait_log(board, "Begin___", after=begun)
        s.sendall(data[5:])
        assert s.recv(64) == header(0, 0x901)


def test_silent_client_does_not_hold_the_stop(board, start_program):
    run = start_ready(start_program, board)
    with socket.create_connection(("127.0.0.1", LOCAL_PORT), timeout=20) as s:
        s.sendall(b"\0\0")
        assert wait_log(board, "Begin___", run=run)
        assert run.stop() == 0
        # The connection ends with the program: a close, or a reset when the
        # two bytes were still unread in its socket at exit.
        try:
            assert s.recv(16) == b""
        except ConnectionResetError:
            pass


def test_port_taken_logs_once_and_runs_on(board, start_program):
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", LOCAL_PORT))
        holder.listen(1)
        run = start_program("pelux", "start")
        assert wait_log(board, "Server Bind Port : 9008 Failed!", run=run)
        assert wait_log(board, "Orvik start count = 0", run=run)
        assert run.proc.poll() is None
        assert run.stop() == 0
    assert log_text(board).count("Server Bind Port : 9008 Failed!") == 1

"""The relay connection's login against the simulated relay: every field of
the login request, what each login result does, the clock check, the
response's settings and data, and no secret in the core log."""
import base64
import re

import pytest

from relay_fixture import make_relay

MINUTE_MS = 60 * 1000


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_relay(sim_cloud, cloud_probe)


def test_login_request_fields_by_connection_kind(relay):
    probe = relay.probe
    probe.call("host_query", code=66, text="sdk-1.2.3")
    probe.call("host_query", code=76, number=0x10203)
    probe.call("host_query", code=87, text='{"iccid":"8986","imsi":"4600","msisdn":""}')
    rows = [
        # (connection, kinds, channel_name, main_stream, size, encode, capability)
        ("a", {"type": 0}, "720p", True, (1920, 1080), 2, 0b1001),
        ("b", {"type": 1, "new_event": True}, "qvga", False, (640, 360), 1, 0b1011),
        ("c", {"type": 4, "not_new_thumb": True}, "log", False, (1920, 1080), 2, 0b1000),
        ("d", {"type": 6, "token_supported": True}, "file_sdup", False, (1920, 1080), 2, 0b11001),
    ]
    for conn, kinds, name, main, size, encode, capability in rows:
        relay.online(conn, **kinds)
        login = relay.relay_log()[-1]["login"]
        assert login["channel_name"] == name, conn
        assert login["main_stream"] is main, conn
        assert (login["width"], login["height"]) == size, conn
        assert login["encode"] == encode and login["capability"] == capability, conn
        assert re.fullmatch(r"\d+_%s\.raw" % relay.device, login["raw_file_name"]), login
        assert login["device_id"] == relay.device and login["username"] == relay.record["user_name"]
        assert login["cloudtoken"] == relay.record["cloud_token"]
        assert login["unifiedid"] == relay.record["unified_id"]
        assert login["product_key"] == relay.record["product_key"]
        assert login["product_secret"] == relay.record["product_secret"]
        assert (login["codec_name"], login["login_kind"], login["version"]) == ("ipcamcodec01", 1, "5.2")
        assert login["request_version"] == 4 and login["support_flag"] is True
        assert login["clientid"] == "" and login["unused_2"] == ""
        assert login["sdk_version"] == "sdk-1.2.3" and int(login["sdk_version_new"]) == 0x10203
        assert login["simcardinfo"] == '{"iccid":"8986","imsi":"4600","msisdn":""}'

    # Without a unified id the field stays out; a client id goes in.
    probe.call("login_record", username=relay.record["user_name"],
               cloudtoken=relay.record["cloud_token"], product_key=relay.record["product_key"],
               product_secret=relay.record["product_secret"], cert_path="/opt/pelux/ca-bundle-add.crt")
    relay.online("e", type=0, client_id="viewer-7")
    login = relay.relay_log()[-1]["login"]
    assert "unifiedid" not in login and login["clientid"] == "viewer-7"

    # A connection of no kind has no stream name and does not connect.
    probe.call("new", conn="f", type=7)
    result = probe.call("connect", conn="f")
    assert result["ret"] == -1 and result["steps"][2] == {"text": "strm_err", "count": 1}


def test_login_results(relay, sim_cloud):
    probe = relay.probe
    probe.call("streams", streams=2, channels=2)
    probe.call("stream_config", stream=0, width=1920, height=1080, codec="h265")
    rows = [
        # (scripted response, login result, connect-error reason or None)
        ({"result": 2026, "combinespan": 9}, 0, None),
        ({"result": 2000}, -5981, 12),
        ({"result": 2027}, -5981, 12),
        ({"result": 2030}, -5981, 12),
    ]
    for response, expected, reason in rows:
        probe.call("online", channel=0, value=1)
        probe.call("cache", op="add", ip=relay.address[0], port=relay.address[1])
        mark = probe.mark()
        sim_cloud.call("relay_login", device=relay.device, response=response)
        conn = "r%d" % response["result"]
        assert relay.connect(conn)["ret"] == 0
        result = relay.login(conn)
        assert result["ret"] == expected, response
        reasons = [e["value"] for e in probe.owner_calls(7, mark)]
        assert reasons == ([reason] if reason else []), response
        if expected:
            assert result["steps"][4]["text"] == "res_err_%d" % response["result"]
        state = probe.call("state", conn=conn)
        notes = [e["code"] for e in probe.host_calls(since=mark)]
        online = probe.call("config_get")["online"]
        cache = probe.call("cache")["entries"]
        if response["result"] == 2026:
            assert notes == [] and online[0] == 1        # nothing applied
        if response["result"] == 2027:
            assert cache == [] and 77 in notes and state["relay_ips_cleared"]
        else:
            assert cache and not state["relay_ips_cleared"]
        if response["result"] == 2030:
            assert online[0] == 0
        probe.call("shutdown", conn=conn)

    # A response without a required field does not decode.
    sim_cloud.call("relay_login", device=relay.device, omit=["unused_5"])
    assert relay.connect("omit")["ret"] == 0
    result = relay.login("omit")
    assert result["ret"] == -5990 and result["steps"][4]["text"] == "pb_res"


def test_mock_result_accepts_a_refusal(sim_cloud, cloud_probe):
    relay = make_relay(sim_cloud, cloud_probe, MOCK_RELAY_RESPONSE_CODE="0")
    sim_cloud.call("relay_login", device=relay.device, response={"result": 2000})
    relay.online()
    assert "for test, response change to 0" in relay.probe.log_text()


@pytest.mark.parametrize("low_power", [False, True])
def test_busy_relay_backs_off_80_s_on_mains_and_200_ms_on_battery(relay, sim_cloud, low_power):
    probe = relay.probe
    if low_power:
        probe.call("device_type", type="LowPowerCam")
    sim_cloud.call("relay_login", device=relay.device, response={"result": 2001}, times=2)
    assert relay.connect()["ret"] == 0
    start = probe.call("wall")["t"]
    job = probe.start("login", conn="a")
    probe.wait_log("will sleep 80s for reconnect")
    result = probe.pump(job, step_ms=100 if low_power else 500)
    assert result["ret"] == -5981
    waited = result["t"] - start
    if low_power:
        assert 200 <= waited <= 1000, waited
    else:
        assert 80000 <= waited <= 82000, waited
        # The quick flag cuts the next one short.
        probe.call("shutdown", conn="a")
        assert probe.call("connect", conn="a")["ret"] == 0
        start = probe.call("wall")["t"]
        job = probe.start("login", conn="a")
        probe.wait_log("will sleep 80s for reconnect", count=2)
        probe.advance(10000)
        probe.call("quick", conn="a")
        result = probe.result(job)
        assert result["ret"] == -5981 and result["t"] - start < 80000


@pytest.mark.parametrize("offset_min,corrected,expected", [
    (29, None, 0), (-29, None, 0), (31, None, -5995), (-31, None, -5995), (31, 0, 0)])
def test_clock_check(relay, sim_cloud, offset_min, corrected, expected):
    probe = relay.probe
    sim_cloud.call("clock", offset_ms=offset_min * MINUTE_MS)
    if corrected is not None:
        probe.call("host_time", on=True, value=corrected)
    assert relay.connect()["ret"] == 0
    assert probe.call("cache")["entries"]
    mark = probe.mark()
    result = relay.login()
    assert result["ret"] == expected
    server_time = [int(e["data"]) for e in probe.host_calls(code=84, since=mark)]
    assert len(server_time) == 1
    resync = [int(e["data"]) for e in probe.host_calls(code=32, since=mark)]
    if expected:
        assert result["steps"][4]["text"] == "time_err"
        assert [e["value"] for e in probe.owner_calls(7, mark)] == [11]
        assert [e["code"] for e in probe.host_calls("pfStatusReportCB", since=mark)] == [16]
        assert probe.call("cache")["entries"] == []
        # The host is handed the server's time to set its clock with, once.
        assert resync == server_time
    else:
        assert probe.call("cache")["entries"]
        assert resync == []


def test_response_settings_reach_host_and_connection(relay, sim_cloud):
    probe = relay.probe
    ping, wake = b"\x01\x02\x03", b"wake-up!"
    data = bytes([len(ping)]) + ping + bytes([len(wake)]) + wake
    setting = ('{"udpPingSpan": 15, "tcpPingSpan": "25", "watermarkHash": "ab12", '
               '"motionStartSpan": 2, "soundStartSpan": 3, "uploadDelaySpan": 4, '
               '"callTimeout": 45, "actionSetting": {"light": 1}}')
    sim_cloud.call("relay_login", device=relay.device, response={
        "combinespan": 6, "setting_status": 2, "sound_threshold": 40, "ping_pong_check_count": 2,
        "relay_ip_ttl": 2, "camera_setting": setting, "region": "eu", "notice_value": 5,
        "log_level": 3, "data_size": len(data), "data": base64.b64encode(data).decode()})
    mark = probe.mark()
    relay.online()
    notes = {e["code"]: e.get("data") for e in probe.host_calls(since=mark)}
    assert notes[3] == "6" and notes[16] == "2" and notes[23] == "40" and notes[33] == "ab12"
    assert notes[38] == base64.b64encode(ping).decode()
    assert notes[39] == base64.b64encode(wake).decode()
    owner = {e["code"]: e.get("value") for e in probe.owner_calls(since=mark)}
    assert owner[0] == 15 and owner[1] == 25 and owner[2] == 4 and owner[3] == 5 and owner[4] == 3
    assert '"light" : 1' in owner[6]
    state = probe.call("state", conn="a")
    assert state["motion_start_span"] == 2 * MINUTE_MS and state["sound_start_span"] == 3 * MINUTE_MS
    assert state["call_timeout"] == 45 and state["region"] == "eu"
    assert state["ping_pong_check_count"] == 2 and state["relay_ip_ttl"] == 7200

    # The next address from an assignment is cached with the new lifetime.
    probe.call("shutdown", conn="a")
    probe.call("cache", op="clear")
    assert probe.call("connect", conn="a")["ret"] == 0
    assert [e["ttl"] for e in probe.call("cache")["entries"]] == [7200]


@pytest.mark.parametrize("data,size,ping,wake", [
    # (data bytes, data_size, ping handed over, wake handed over)
    (b"\x02ab\x03xyz", 200, b"ab", b"xyz"),            # a size past the data reads only the data
    (b"\x02ab\x05xyz", 7, b"ab", None),                # the wake length reaches past the data
    (b"\x09ab", 3, None, None),                        # the ping length does too
    (b"\x02ab\x01c" + bytes(200), 300, b"ab", b"c"),   # at most 128 bytes are held
    (bytes([100]) + bytes(100) + bytes([60]) + bytes(60), 300, bytes(100), None),
])
def test_login_data_never_read_past_what_came(relay, sim_cloud, data, size, ping, wake):
    probe = relay.probe
    sim_cloud.call("relay_login", device=relay.device,
                   response={"data_size": size, "data": base64.b64encode(data).decode()})
    mark = probe.mark()
    relay.online()
    notes = {e["code"]: e.get("data") for e in probe.host_calls(since=mark)}
    assert notes.get(38) == (base64.b64encode(ping).decode() if ping is not None else None)
    assert notes.get(39) == (base64.b64encode(wake).decode() if wake is not None else None)


def test_no_secret_in_the_core_log(relay):
    relay.online()
    text = relay.probe.log_text()
    assert "interact with relay server" in text
    for key in ("product_secret", "cloud_token", "unified_id"):
        assert relay.record[key] not in text, key

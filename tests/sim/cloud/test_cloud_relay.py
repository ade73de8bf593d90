"""The simulated relay against a Python client that speaks as the camera:
provisioned logins, pings, media written as files ffprobe decodes, and the
control interface's sends, closes, pauses and scripted logins."""
import base64
import hashlib
import json
import select
import socket
import ssl
import struct
import subprocess
import time

import pytest

from cloud_client import (RelayClient, adts_frames, audio_config, codec_word, login_fields,
                          media_message, video_frames)
from cloudsim.relay import ListeningSocket, unread_bytes
from cloudsim.storage import accept_queue
from conftest import HANG_LIMIT, replay_clips
from simcloud import SimCloudError

import media_fixtures
import relay_codec

RECORD_FIELDS = {"user_token", "device_id", "serial", "user_name", "cloud_token", "unified_id", "product_key",
                 "product_secret", "locale", "region"}


@pytest.fixture(scope="module")
def codec():
    return relay_codec.Codec()


def test_provisioned_devices_log_in_and_changed_credentials_are_refused(sim_cloud, board, codec):
    record = sim_cloud.provision_device("DEVA1", "SNA1")
    assert set(record) == RECORD_FIELDS and all(isinstance(v, str) and v for v in record.values())
    assert sim_cloud.provision_device("DEVA1", "SNA1") == record
    other = sim_cloud.provision_device("DEVA2", "SNA2")
    for key in ("cloud_token", "unified_id", "product_key", "product_secret"):
        assert record[key] != other[key], key
    default_key = board.product_setting("product_key_id")
    assert record["product_key"] != default_key
    with pytest.raises(SimCloudError):
        sim_cloud.provision_device("DEVA3", "SNA1")      # that serial is bound to DEVA1

    cases = [
        # (login changes, result, what the output line says)
        ({}, 0, "device DEVA1 logged in on 720p"),
        ({"channel_name": "qvga"}, 0, "device DEVA1 logged in on qvga"),
        ({"product_secret": record["product_secret"] + "x"}, 2000, "wrong product_secret"),
        ({"cloudtoken": other["cloud_token"]}, 2000, "wrong cloud_token"),
        ({"cloudtoken": None}, 2000, "wrong cloud_token"),
        ({"product_key": default_key}, 2000, "wrong product_key"),
        ({"device_id": "NOSUCH1"}, 2000, "device NOSUCH1 refused on 720p: unknown device"),
        ({"unused_2": None}, 2000, "incomplete request (login_request.unused_2)"),
    ]
    for changes, result, line in cases:
        before = sim_cloud.call("clock")["now_ms"]
        client = RelayClient(sim_cloud, board, codec)
        answer = client.login(record, **changes)
        client.close()
        after = sim_cloud.call("clock")["now_ms"]
        response = answer.message.login_response
        assert answer.complete and answer.message.type == 2, changes
        assert response.result == result, changes
        if result == 0:
            assert before <= int(response.server_time) <= after
        else:
            assert not response.HasField("server_time")
        assert sim_cloud.wait_for(line), (changes, sim_cloud.output())

    # The refusal is scripted; the clock moves the server time.
    assert sim_cloud.call("relay_refusal", result=2026) == 2026
    sim_cloud.call("clock", offset_ms=-31 * 60 * 1000)
    client = RelayClient(sim_cloud, board, codec)
    assert client.login(record, device_id="NOSUCH2").message.login_response.result == 2026
    client.close()
    client = RelayClient(sim_cloud, board, codec)
    now = sim_cloud.call("clock")["now_ms"]
    server_time = int(client.login(record).message.login_response.server_time)
    assert now <= server_time <= sim_cloud.call("clock")["now_ms"]
    client.close()


def test_pings_sends_closes_pauses_and_scripted_logins(sim_cloud, board, codec):
    record = sim_cloud.provision_device("DEVB1", "SNB1")
    client = RelayClient(sim_cloud, board, codec)
    client.send_raw(bytes.fromhex("00000006080532020800"))
    assert client.sock.recv(64) == bytes.fromhex("0000000608063a020800")
    assert client.login(record).message.login_response.result == 0

    # Any message given as fields, complete or with required fields left out.
    command = {"client_count": 2, "type": 16, "key_span": 4000, "time_span": 30000,
               "extra_info": '{"upmode":"1","duration":"30"}', "deviceid": "viewer-1",
               "proxy_key": base64.b64encode(b"ac1d15a5").decode()}
    assert sim_cloud.relay_send({"server_cmd": command}, device="DEVB1") == 1
    got = client.recv()
    assert got.complete and codec.to_fields(got.message) == {"type": 7, "server_cmd": command}
    sim_cloud.call("relay_send", message={"login_response": {"result": 2001}}, partial=True,
                   device="DEVB1", channel="720p")
    got = client.recv()
    assert got.message.login_response.result == 2001
    assert got.missing == ["login_response.unused_3", "login_response.unused_5",
                           "login_response.unused_6"]

    # Stop reading: a ping sent meanwhile is read only once reading resumes.
    assert sim_cloud.call("relay_reading", on=False, device="DEVB1") == 1
    client.send({"ping": {"value": 0}})
    sim_cloud.call("relay_reading", on=True, device="DEVB1")
    assert client.recv().message.type == 6
    (entry,) = sim_cloud.call("relay_log", device="DEVB1")
    events = [e.get("event") or ("in %s" % e.get("type") if e.get("dir") == "in" else None)
              for e in entry["log"]]
    events = [e for e in events if e]
    assert events[-3:] == ["reading off", "reading on", "in 5"], events

    # A scripted login answer: fields laid over the default, one left out.
    sim_cloud.call("relay_login", device="DEVB1", response={"result": 2001, "key_span": 5,
                                                           "camera_setting": '{"tcpPingSpan":30}'},
                   omit=["unused_5"])
    second = RelayClient(sim_cloud, board, codec)
    got = second.login(record, channel_name="qvga")
    assert (got.message.login_response.result, got.message.login_response.key_span) == (2001, 5)
    assert got.missing == ["login_response.unused_5"]
    assert second.login(record, channel_name="qvga").message.login_response.result == 0   # once only

    # Raw bytes go as they are, an oversize length word included.
    sim_cloud.call("relay_send", raw_b64=base64.b64encode(b"\xff\xff\xff\xf0").decode(),
                   device="DEVB1", channel="qvga")
    assert second.sock.recv(16) == b"\xff\xff\xff\xf0"

    # Close: the client sees the end, the relay says who closed.
    assert sim_cloud.call("relay_close", device="DEVB1", channel="720p") == 1
    assert client.recv() is None
    client.close()
    assert sim_cloud.wait_for("device DEVB1 left 720p (closed by relay)")
    closed = [c for c in sim_cloud.call("relay_connections") if c["channel"] == "720p"]
    assert [(c["open"], c["closed_by"]) for c in closed] == [(False, "relay")]
    second.close()


HELD_BYTES = 2 << 20     # what a relay that stopped reading may take: its buffers, about 1 MiB
BIG_BODY = 6 << 20


def write_until_held(sock, data, limit, stall_s=1.0):
    """Writes data without blocking until the peer takes nothing for stall_s
    or limit bytes went; the bytes written. A reading peer never holds the
    writes up for long, so the wait only tells full buffers apart from a
    slow machine; a peer that reads runs into the limit."""
    timeout = sock.gettimeout()
    sock.setblocking(False)
    sent = 0
    try:
        while sent < min(limit, len(data)):
            if not select.select([], [sock], [], stall_s)[1]:
                break
            try:
                sent += sock.send(data[sent:sent + 16384])
            except (ssl.SSLWantWriteError, ssl.SSLWantReadError, BlockingIOError):
                time.sleep(0.001)
    finally:
        sock.settimeout(timeout)
    return sent


@pytest.mark.parametrize("before", [0, 3 << 20], ids=["between packets", "inside a packet"])
def test_a_relay_that_stops_reading_holds_its_sender(sim_cloud, board, codec, before):
    """Stopped between packets or with a big packet half read (its reader
    pausing and resuming its transport on its own), the relay takes no more
    than its buffers hold until told to read again, and does not count what
    waits as owed; then the packet arrives whole."""
    client = RelayClient(sim_cloud, board, codec)
    # The camera's send buffer is fixed too: what the writes pile up is the relay's.
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
    client.send({"ping": {"value": 0}})
    assert client.recv().message.type == 6
    (conn,) = [c["id"] for c in sim_cloud.call("relay_connections") if c["open"]]
    packet = codec.encode(media_message(codec, 1, bytes(BIG_BODY)), partial=True)
    client.sock.sendall(packet[:before])
    assert sim_cloud.call("relay_reading", on=False, connection=conn) == 1
    held = write_until_held(client.sock, packet[before:], HELD_BYTES)
    assert held < HELD_BYTES, held
    assert sim_cloud.call("relay_busy") == 0, "input the relay was told to leave is not owed"
    assert sim_cloud.call("relay_reading", on=True, connection=conn) == 1
    client.sock.sendall(packet[before + held:])
    client.send({"ping": {"value": 0}})
    assert client.recv().message.type == 6
    log = sim_cloud.call("relay_log", connection=conn)[0]["log"]
    assert [e["length"] for e in log if e.get("dir") == "in" and e.get("type") == 4] == [len(packet) - 4]
    client.close()


def settled_busy(sim_cloud, limit_s=HANG_LIMIT):
    """The relay's busy count once it is 0, else the last one seen (the
    limit only stops a hang)."""
    deadline = time.monotonic() + limit_s
    while True:
        busy = sim_cloud.call("relay_busy")
        if busy == 0 or time.monotonic() > deadline:
            return busy
        time.sleep(0.01)


def eventually(check, limit_s=HANG_LIMIT):
    """check() once it holds (the loopback's last step may come a moment
    after the call that sent it; the limit only stops a hang)."""
    deadline = time.monotonic() + limit_s
    while not check() and time.monotonic() < deadline:
        time.sleep(0.01)
    return check()


def test_the_relays_listening_socket_shows_what_waits_for_it():
    with ListeningSocket() as listener, socket.socket() as client:
        listener.bind(("127.0.0.1", 0))
        listener.listen(4)
        client.connect(listener.getsockname())
        assert eventually(lambda: accept_queue(listener) == 1)
        server, _ = listener.accept()
        assert accept_queue(listener) == 0 and listener.accepted == [server]
        client.sendall(b"x" * 10)
        assert eventually(lambda: unread_bytes(server) == 10)
        server.recv(4)
        assert unread_bytes(server) == 6
        server.close()
        with socket.create_connection(listener.getsockname()):
            second, _ = listener.accept()
            assert listener.accepted == [second], "a closed connection is let go"
            second.close()


def test_the_relay_is_busy_only_with_what_it_owes(sim_cloud, board, codec):
    """Idle and while a scripted login answer waits the relay owes nothing;
    the answer comes once the pause is over."""
    record = sim_cloud.provision_device("DEVC1", "SNC1")
    client = RelayClient(sim_cloud, board, codec)
    assert client.login(record).message.login_response.result == 0
    assert settled_busy(sim_cloud) == 0

    sim_cloud.call("relay_login", device="DEVC1", delay=3)
    second = RelayClient(sim_cloud, board, codec)
    second.send(login_fields(record, channel_name="qvga"), partial=True)
    assert settled_busy(sim_cloud) == 0
    assert not select.select([second.sock], [], [], 0)[0], "the scripted answer came early"
    assert second.recv().message.login_response.result == 0
    second.close()
    client.close()


def test_bad_packets_end_only_their_connection(sim_cloud, board, codec):
    bad = [
        b"\x00\x00\x00\x02\xff\xff",           # not a message
        b"\xff\xff\xff\xff",                   # a length no reader should allocate
    ]
    for data in bad:
        client = RelayClient(sim_cloud, board, codec)
        client.send_raw(data)
        assert client.recv() is None, data
        client.close()
    client = RelayClient(sim_cloud, board, codec)
    client.send({"ping": {"value": 0}})
    assert client.recv().message.type == 6
    client.close()
    reasons = [c["closed_by"] for c in sim_cloud.call("relay_connections")][:2]
    assert reasons[0] == "relay (undecodable packet)"
    assert "announced length" in reasons[1]
    assert "undecodable" in (sim_cloud.state / "cloud.log").read_text()


def ffprobe(path, *options, stream="v:0"):
    r = subprocess.run(["ffprobe", "-v", "error", *options, "-count_frames", "-select_streams", stream,
                        "-show_entries", "stream=codec_name,nb_read_frames,sample_rate,channels,width,height",
                        "-of", "json", str(path)], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    (info,) = json.loads(r.stdout)["streams"]
    return info


def send_stream(client, codec, video_tag, audio_tag, param_sets, audio_cfg, video, audio):
    """As the cloud session sends: configurations, then frames with 40 ms steps."""
    config = codec_word(video_tag) + codec_word(audio_tag)
    if param_sets:
        client.send_message(media_message(codec, 4, config + param_sets, seq=1))
    if audio_tag:
        client.send_message(media_message(codec, 3, config + audio_cfg))
    for seq, (key, frame) in enumerate(video, 1):
        client.send_message(media_message(codec, 2, frame, frame_type=1 if key else 0,
                                          flags=1 if key else 0, seq=seq, starttime=40 * seq))
    for seq, frame in enumerate(audio, 1):
        client.send_message(media_message(codec, 1, frame, seq=seq, starttime=64 * seq, span=64))
    # The relay handles a connection's packets in order: the pong comes last.
    client.send({"ping": {"value": 0}})
    assert client.recv().message.type == 6


def test_channels_become_files_ffprobe_decodes(sim_cloud, board, codec):
    clips = replay_clips()
    h264, h264_sets = video_frames((clips / "main.h264").read_bytes())
    hevc, hevc_sets = video_frames((clips / "small.h265").read_bytes(), hevc=True)
    # One second of each sound (16 AAC frames of 1024 samples, 8000 A-law
    # bytes) and a picture, from the build tree's fixtures.
    aac = adts_frames(media_fixtures.fixture("audio_16k.aac").read_bytes())[:16]
    alaw = media_fixtures.fixture("audio_8k.alaw").read_bytes()[:8000]
    jpeg = media_fixtures.fixture("picture.jpg").read_bytes()
    assert len(h264) == 40 and h264[0][0] and hevc and hevc[0][0] and len(aac) > 10

    first = sim_cloud.provision_device("DEVM1", "SNM1")
    second = sim_cloud.provision_device("DEVM2", "SNM2")
    channels = [
        # (record, channel, encode, video, audio, send arguments)
        (first, "720p", 1, ("264 ", "aac ", h264_sets, audio_config(16000, 1), h264,
                            [payload for _, payload in aac])),          # ADTS built by the relay
        (first, "qvga", 2, ("hevc", "aac ", hevc_sets, audio_config(16000, 1), hevc,
                            [head + payload for head, payload in aac])),  # ADTS kept
        (second, "720p", 1, ("264 ", "711a", h264_sets, b"", h264[:20],
                             [alaw[i:i + 320] for i in range(0, len(alaw), 320)])),
    ]
    for record, channel, encode, stream in channels:
        client = RelayClient(sim_cloud, board, codec)
        assert client.login(record, channel_name=channel, encode=encode).message.login_response.result == 0
        send_stream(client, codec, *stream)
        if channel == "qvga":
            client.send_message(media_message(codec, 5, jpeg, span=2, seq=180))
            client.send_message(media_message(codec, 0, event=10000, seq=3, span=0))
            client.send({"ping": {"value": 0}})
            assert client.recv().message.type == 6
        client.close()

    media = {(m["device"], m["channel"]): m for m in sim_cloud.call("media")}
    main = media[("DEVM1", "720p")]
    assert main["counts"]["video"] == 40 and main["counts"]["key"] == 2
    assert main["counts"]["audio"] == len(aac)
    directory = sim_cloud.state / "media" / "DEVM1"
    assert ffprobe(directory / "720p" / "video.h264") == {
        "codec_name": "h264", "width": 1920, "height": 1080, "nb_read_frames": "40"}
    for channel in ("720p", "qvga"):
        info = ffprobe(directory / channel / "audio.aac", stream="a:0")
        assert (info["codec_name"], info["sample_rate"], info["channels"]) == ("aac", "16000", 1)
        assert info["nb_read_frames"] == str(len(aac)), channel
    info = ffprobe(directory / "qvga" / "video.h265")
    assert (info["codec_name"], info["width"], info["nb_read_frames"]) == ("hevc", 640, str(len(hevc)))
    assert ffprobe(directory / "qvga" / "picture-0001.jpg")["codec_name"] == "mjpeg"
    alaw_file = sim_cloud.state / "media" / "DEVM2" / "720p" / "audio.alaw"
    assert alaw_file.read_bytes() == alaw
    assert ffprobe(alaw_file, "-f", "alaw", "-ar", "8000", "-ac", "1", stream="a:0")["codec_name"] == "pcm_alaw"

    # The frame log: every package with its type, kind and times.
    lines = [json.loads(l) for l in (directory / "720p" / "frames.jsonl").read_text().splitlines()]
    assert [l["type"] for l in lines[:3]] == [4, 3, 2]
    keys = [l["seq"] for l in lines if l["type"] == 2 and l["frame_type"] == 1]
    assert keys == [1, 21] and all(l["ipcamtime"] > 0 for l in lines)
    assert sim_cloud.wait_for("device DEVM1 qvga: event 10000 (type 0)")
    assert sim_cloud.wait_for("device DEVM1 qvga: picture")


def test_face_entries_door_bells_face_information_and_face_deletions(sim_cloud, board, codec):
    record = sim_cloud.provision_device("DEVF1", "SNF1")
    client = RelayClient(sim_cloud, board, codec)
    assert client.login(record).message.login_response.result == 0
    jpeg = b"\xff\xd8recognised\xff\xd9"

    msg = codec.message()
    msg.type = 15
    msg.msg_cmd.cmd = 8
    for kind, props, data in ((5, {"faceid": "f1", "personid": "p1"}, jpeg), (4, {"hd_data": "{}"}, b""),
                              (15, {"usage": "u"}, b"")):     # a usage image is not a face entry
        info = msg.msg_cmd.infos.add()
        info.type = kind
        for key, value in props.items():
            kv = info.properties.add()
            kv.key, kv.value = key, value
        if data:
            info.data, info.data_size = data, len(data)
    client.send_message(msg)
    bell = codec.message()
    bell.type = 15
    bell.msg_cmd.cmd = 3
    entry = bell.msg_cmd.infos.add()
    entry.type = 4
    kv = entry.properties.add()
    kv.key, kv.value = "channel_no", "1"
    client.send_message(bell)
    faces = bytes([2]) + struct.pack("<IBBHHHH4x", 11, 1, 31, 40, 30, 100, 200) + \
        struct.pack("<IBBHHHH4x", 12, 2, 0, 4, 3, 7, 9)
    client.send_message(media_message(codec, 13, faces, starttime=1000, span=0, ipcamtime=7777))

    # Face-picture deletions: signed with the product secret, or refused.
    sim_cloud.call("relay_web")
    data = {"token": record["cloud_token"], "device_id": "DEVF1", "featureId": "f1",
            "client_id": record["product_key"], "timestamp": "1700000000000"}
    text = record["product_secret"] + "".join(f"&{k}={data[k]}" for k in
                                              ("client_id", "device_id", "featureId", "timestamp", "token"))
    answers = []
    for sign in (hashlib.md5(text.encode()).hexdigest(), "0" * 32):
        request = {"action": "FPD", "data": dict(data, sign=sign)}
        client.send({"ipcam_cmd": {"type": 100, "message": json.dumps(request),
                                   "data": base64.b64encode(b"rq").decode(), "data_size": 2, "cmdid": 0}},
                    partial=True)
        got = client.recv()
        while got.message.type != 7:
            got = client.recv()
        answers.append(json.loads(got.message.server_cmd.content)["data"]["code"])
    assert answers == [200, 4003]
    sim_cloud.call("relay_web", off=True)
    client.send({"ping": {"value": 0}})
    while client.recv().message.type != 6:
        pass
    client.close()

    (media,) = [m for m in sim_cloud.call("media") if m["device"] == "DEVF1"]
    assert [(e["type"], e["properties"], e["data_size"]) for e in media["entries"]] == [
        (5, {"faceid": "f1", "personid": "p1"}, len(jpeg)), (4, {"hd_data": "{}"}, 0)]
    stored = sim_cloud.state / "media" / "DEVF1" / "720p" / media["entries"][0]["file"]
    assert stored.read_bytes() == jpeg
    assert media["doorbells"] == [{"type": 4, "properties": {"channel_no": "1"}}]
    (info,) = media["face_infos"]
    assert (info["pts"], info["ipcamtime"], info["count"], info["length"]) == (1000, 7777, 2, 37)
    assert info["faces"][0] == {"offset": 11, "gender": 1, "age": 31, "h": 40, "w": 30, "x": 100, "y": 200}
    assert info["faces"][1]["x"] == 7

"""The device's relay builders read by decoders that share none of its code:
the simulated cloud's codec (Python protobuf over the same relay.proto)
decodes every packet the builders wrote to the field, the bytes come back
the same when re-serialised, and protoc --decode_raw, which does not read
our schema at all, shows the tag numbers and wire types of the protocol's
tables (a wrong tag in the shared schema would pass the first two)."""
import base64
import subprocess

import pytest

import relay_codec
from conftest import BUILD

LE = lambda n: n.to_bytes(4, "little")  # noqa: E731 - tag words as held in memory
H264, HEVC, AAC = 842413088, 1751479907, 1633772320
PARAM_SETS = bytes([0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE])


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def props(*pairs):
    return [{"key": k, "value": v} for k, v in pairs]


def msg_cmd(cmd, *infos, extra=None):
    body = {"cmd": cmd}
    if infos:
        body["infos"] = list(infos)
    if extra is not None:
        body["extra"] = extra
    return {"type": 15, "msg_cmd": body}


FILE_PROPS = [("span", "60000"), ("begintime", "1700000000000"), ("endtime", "1700000060000"),
              ("size", "1048576"), ("res", "640x360"), ("filetype", "H264"), ("gopnum", "30"),
              ("staticgopnum", "2")]
UPLOAD_PROPS = [("dvrdays", "7"), ("cost", "1234"), ("idx", "dev/1700000000000.raw"),
                ("encodetype", "1"), ("key", "k3y")]

# file written by tests/cloudstream/packet_writer.cpp -> the fields of each
# packet in it, as the protobuf JSON mapping gives them.
EXPECTED = {
    "ping": [{"type": 5, "ping": {"value": 0}}],
    "pong": [{"type": 6, "pong": {"value": 0}}],
    "login_request": [{"type": 1, "login_request": {
        "clientid": "", "unused_2": "", "username": "camera", "device_id": "DEV0001",
        "raw_file_name": "1700000000_DEV0001.raw", "codec_name": "ipcamcodec01", "login_kind": 1,
        "version": "6.8", "channel_name": "720p", "cloudtoken": "token", "main_stream": True,
        "request_version": 4, "width": 640, "height": 360, "product_key": "Ga1b2",
        "support_flag": True, "encode": 1, "capability": 27, "sdk_version_new": str(1 << 40)}}],
    "media_frame": [{"type": 4, "media_package": {
        "type": 2, "event": 1, "frame_type": 1, "span": 33, "size": 6, "starttime": 1000, "seq": 7,
        "data": b64(bytes([0, 0, 0, 1, 0x65, 0x88])), "audiotalkid": "viewer1",
        "ipcamtime": "1700000000123", "flags": 1, "extra_info": "evt"}}],
    # No data: no tag 8 (the reader lists it missing), size 0, an empty
    # talk id, no extra text and no flags.
    "media_nodata": [{"type": 4, "media_package": {
        "type": 0, "event": 12, "frame_type": 3, "span": 0, "size": 0, "starttime": 0, "seq": 9,
        "audiotalkid": "", "ipcamtime": "1700000000000"}}],
    "avcfg_audio": [
        {"type": 4, "media_package": {
            "type": 4, "event": 1, "frame_type": 0, "span": 0x100, "size": 20, "starttime": 5000,
            "seq": 1, "data": b64(LE(H264) + LE(AAC) + PARAM_SETS), "audiotalkid": "",
            "ipcamtime": "1700000000000"}},
        {"type": 4, "media_package": {
            "type": 3, "event": 1, "frame_type": 0, "span": 0, "size": 10, "starttime": 5000,
            "seq": 0, "data": b64(LE(H264) + LE(AAC) + bytes([0x12, 0x10])), "audiotalkid": "",
            "ipcamtime": "1700000000000"}},
    ],
    "avcfg_video": [{"type": 4, "media_package": {
        "type": 4, "event": 0, "frame_type": 0, "span": 16, "size": 36, "starttime": 6000, "seq": 1,
        "data": b64(LE(HEVC) + LE(0) + PARAM_SETS + bytes([0xAB] * 16)), "audiotalkid": "",
        "ipcamtime": "1700000000001"}}],
    "msgcmd_info": [msg_cmd(8, {"type": 14, "properties": props(("extendInfo", "x")),
                                "data": b64(b"ABC"), "data_size": 3})],
    "msgcmd_list": [msg_cmd(9, {"type": 1}, {"type": 2, "properties": props(("channel_no", "1"))},
                            extra="door")],
    "file_desc_record": [msg_cmd(2, {"type": 6, "properties": props(*FILE_PROPS), "id": 0})],
    "file_desc_data": [msg_cmd(2, {"type": 6, "id": 42, "data": b64(b"chunk"), "data_size": 5})],
    "msg_properties": [msg_cmd(11, {"type": 2, "properties": props(("a", "1"), ("res", "ok"),
                                                                   ("session", "s1"))})],
    "msg_no_properties": [msg_cmd(12, {"type": 1})],
    "xmpp_p2p": [{"type": 11, "p2p_msg": {"type": 4, "version": 1, "to": "viewer", "from": "cam",
                                          "message": '{"type":1}'}}],
    "xmpp_request": [{"type": 10, "ipcam_cmd": {"type": 33, "message": "hello", "deviceid": "viewer",
                                                "cmdid": 77}}],
    "xmpp_response": [{"type": 10, "ipcam_cmd": {"type": 34, "message": "bye"}}],
    # The bad middle item is left out; the first pair of each line becomes
    # LOGKEY, then the module id, then its value as "time".
    "worklog": [
        {"type": 12, "work_log": {
            "requestid": "DEV00011700000000000001", "deviceid": "DEV0001", "time": "1700000000000",
            "actions": [{"type": 12, "properties": props(
                ("LOGKEY", "talk"), ("modelid", "MOD9"), ("time", "2024-03-01_08:15:42"),
                ("act", "1"), ("src", "v1"))}]}},
        {"type": 12, "work_log": {
            "requestid": "req2", "deviceid": "DEV0001", "time": "1700000000999",
            "actions": [{"type": 8, "properties": props(
                ("LOGKEY", "wakeup"), ("modelid", "MOD9"), ("time", "2024-03-01_08:15:43"),
                ("type", "3"), ("reason", "4"))}]}},
    ],
    "storage_info": [msg_cmd(2, {"type": 1}, {"type": 2})],
    "storage_info_second": [msg_cmd(2, {"type": 2})],
    "storage_info_none": [msg_cmd(2)],
    "storage_index_file": [msg_cmd(2, {"type": 5, "properties": props(*FILE_PROPS, *UPLOAD_PROPS)})],
    "storage_index_block": [msg_cmd(2, {"type": 7, "properties": props(
        ("ipcamtime", "1700000000500"), ("size", "2048"), *UPLOAD_PROPS)})],
    "token_query": [msg_cmd(10, {"type": 1})],
    "token_cancel": [msg_cmd(10, {"type": 2})],
    "time_zone": [msg_cmd(6, {"type": 2, "properties": props(("time_zone", "Europe/Berlin"))})],
    "third_auth": [msg_cmd(6, {"type": 5, "properties": props(
        ("spiName", "imFilter"), ("action", "auth"), ("request", ""))})],
    "reject_playback": [msg_cmd(4, {"type": 6, "properties": props(("client_id", "viewer9"))})],
}

MISSING = {"media_nodata": ["media_package.data"]}

# Face events: their data holds a second schema and a picture block, read
# by the test below.
FACES = ("face_event", "face_event_bare")


@pytest.fixture(scope="module")
def packets(tmp_path_factory):
    writer = BUILD / "tests" / "cloudstream_packet_writer"
    if not writer.exists():
        pytest.fail(f"{writer} is not built")
    out = tmp_path_factory.mktemp("packets")
    subprocess.run([str(writer), str(out)], check=True, capture_output=True, timeout=60)
    return {p.stem: p.read_bytes() for p in out.glob("*.bin")}


@pytest.fixture(scope="module")
def codec():
    return relay_codec.Codec()


def test_every_builder_packet_decodes_to_its_fields(packets, codec):
    assert sorted(packets) == sorted([*EXPECTED, *FACES])
    for name, expected in EXPECTED.items():
        bodies = codec.split(packets[name])
        assert len(bodies) == len(expected), name
        for body, fields in zip(bodies, expected):
            decoded = codec.decode(body)
            assert decoded.missing == MISSING.get(name, []), name
            assert codec.to_fields(decoded.message) == fields, name
            # Ascending tags, nothing the schema does not know: the same bytes.
            assert decoded.message.SerializePartialToString() == body, name
    # The H.264 tag word travels as it is held in memory.
    video = codec.decode(codec.split(packets["avcfg_audio"])[0]).message.media_package
    assert video.data[:8] == bytes.fromhex("20343632") + bytes.fromhex("20636161")


def face_parts(codec, packet):
    """The face event's properties, face message and what follows it."""
    bodies = codec.split(packet)
    assert len(bodies) == 1
    decoded = codec.decode(bodies[0])
    assert decoded.missing == []
    fields = codec.to_fields(decoded.message)
    assert fields["type"] == 15 and fields["msg_cmd"]["cmd"] == 8
    (info,) = fields["msg_cmd"]["infos"]
    assert info["type"] == 1
    data = base64.b64decode(info["data"])
    assert info["data_size"] == len(data)
    (face_body,) = codec.split(data[:4 + int.from_bytes(data[:4], "big")])
    face = codec.decode(face_body, kind="CameraFaceMessage")
    assert face.missing == []
    return info["properties"], face_body, codec.to_fields(face.message), data[4 + len(face_body):]


def test_face_event_carries_the_face_message_and_its_picture(packets, codec):
    properties, body, face, rest = face_parts(codec, packets["face_event"])
    assert properties == props(
        ("personAge", "33"), ("personGender", "1"), ("startTime", "1234"), ("quality", "2000"),
        ("ipcamTime", "1700000000777"), ("posx", "100"), ("posy", "50"), ("posw", "60"),
        ("posh", "80"), ("isMark", "1"), ("imgId", "4001"), ("notify", "0"))
    assert face == {
        "record_word": 7, "start_time": 1234, "record_value": 0xBEEF,
        "info": {
            "record_word_1": 11, "record_word_2": 12, "angle": 1500, "face_id": 99,
            "track_id": "track-9", "camera_time": "1700000000777", "age": 33, "gender": 1,
            "clarity": 500, "score": 250, "picture_size": 8, "always_zero": 0, "quality": 2750,
            "face_value": 125, "event_value_1": 3000, "event_value_2": -500, "device_id": "DEV0001",
            "event_int_1": 21, "event_int_2": 22, "event_int_3": 23, "event_int_4": 24,
            "event_int_5": 25, "event_bytes_1": b64(bytes([1, 2, 3])), "event_bytes_2": b64(b"\xaa"),
            "event_text": "door", "library_version": "fl-2.1", "event_int_6": 26}}
    jpeg = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9])
    assert rest == (10100).to_bytes(2, "big") + len(jpeg).to_bytes(4, "big") + jpeg
    # The tags as a reader without our schema sees them.
    raw = relay_codec.decode_raw(body)
    for pair in [("1", "7"), ("2", "1234"), ("3", "48879"), ("4.3", "1500"), ("4.6", "1700000000777"),
                 ("4.19", '"DEV0001"'), ("4.29", r'"\001\002\003"'), ("4.33", "26")]:
        assert pair in raw, (pair, raw)


def test_a_face_with_nothing_set_leaves_the_unset_values_out(packets, codec):
    properties, _, face, rest = face_parts(codec, packets["face_event_bare"])
    assert properties == props(("personAge", "-10000"), ("personGender", "0"), ("startTime", "5"),
                               ("ipcamTime", "1700000000000"), ("imgId", "11"))
    assert face == {"record_word": 1, "start_time": 5, "record_value": 0,
                    "info": {"record_word_1": 0, "record_word_2": 0, "camera_time": "1700000000000",
                             "gender": 0, "always_zero": 0, "device_id": "DEV0001"}}
    assert rest == b""


# One packet of each kind the device sends: pairs protoc --decode_raw must
# show. Varints print as numbers, length-delimited fields as quoted bytes
# or nested blocks, so the wire type is checked with the tag.
RAW = {
    "ping": [("1", "5"), ("6.1", "0")],
    "pong": [("1", "6"), ("7.1", "0")],
    "login_request": [("1", "1"), ("2.1", '""'), ("2.2", '""'), ("2.3", '"camera"'),
                      ("2.4", '"DEV0001"'), ("2.5", '"1700000000_DEV0001.raw"'),
                      ("2.6", '"ipcamcodec01"'), ("2.7", "1"), ("2.9", '"6.8"'), ("2.11", '"720p"'),
                      ("2.13", '"token"'), ("2.14", "1"), ("2.16", "4"), ("2.18", "640"),
                      ("2.19", "360"), ("2.20", '"Ga1b2"'), ("2.22", "1"), ("2.30", "1"), ("2.31", "27"),
                      ("2.32", str(1 << 40))],
    "media_frame": [("1", "4"), ("5.1", "2"), ("5.2", "1"), ("5.3", "1"), ("5.4", "33"), ("5.5", "6"),
                    ("5.6", "1000"), ("5.7", "7"), ("5.8", r'"\000\000\000\001e\210"'),
                    ("5.9", '"viewer1"'), ("5.10", "1700000000123"), ("5.11", "1"), ("5.12", '"evt"')],
    "xmpp_p2p": [("1", "11"), ("12.1", "4"), ("12.2", "1"), ("12.3", '"viewer"'), ("12.4", '"cam"'),
                 ("12.5", r'"{\"type\":1}"')],
    "xmpp_request": [("1", "10"), ("11.1", "33"), ("11.2", '"hello"'), ("11.3", '"viewer"'),
                     ("11.10", "77")],
    "msgcmd_info": [("1", "15"), ("16.1", "8"), ("16.2.1", "14"), ("16.2.2.1", '"extendInfo"'),
                    ("16.2.2.2", '"x"'), ("16.2.4", '"ABC"'), ("16.2.5", "3")],
    "msgcmd_list": [("16.3", '"door"')],
    "file_desc_data": [("16.2.3", "42")],
    "worklog": [("1", "12"), ("13.1", '"DEV00011700000000000001"'), ("13.2", '"DEV0001"'),
                ("13.3.1", "12"), ("13.3.2.1", '"LOGKEY"'), ("13.3.2.2", '"talk"'),
                ("13.6", "1700000000000")],
}


def test_decode_raw_shows_the_tags_and_wire_types_of_the_tables(packets, codec):
    assert packets["ping"] == bytes.fromhex("00000006080532020800")
    assert packets["pong"] == bytes.fromhex("0000000608063a020800")
    for name, expected in RAW.items():
        got = relay_codec.decode_raw(codec.split(packets[name])[0])
        missing = [pair for pair in expected if pair not in got]
        assert not missing, (name, missing, got)

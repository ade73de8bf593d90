"""The relay codec of the simulated cloud (sim/pylib/relay_codec.py) over
the schema the device is built from: every message round-trips, partial
messages parse with their missing fields listed, and protoc --decode_raw,
which does not read our schema, shows the tags and wire types of the
device's tables."""
import pytest
from google.protobuf import json_format
from google.protobuf.descriptor import FieldDescriptor as F

import relay_codec


@pytest.fixture(scope="module")
def codec():
    return relay_codec.Codec()


def filled(message, depth=0):
    """Every field of message set to a value of its own (repeated fields
    twice), sub-messages filled the same way."""
    for field in message.DESCRIPTOR.fields:
        n = field.number
        values = {
            F.TYPE_UINT32: 1000 + n, F.TYPE_UINT64: (1 << 40) + n, F.TYPE_INT32: -1000 * n,
            F.TYPE_BOOL: n % 2 == 0, F.TYPE_STRING: f"text-{n}", F.TYPE_BYTES: bytes([n, 0, 255]),
            F.TYPE_FIXED32: 0xDEADBE00 + n,
        }
        repeated = field.label == F.LABEL_REPEATED
        if field.type == F.TYPE_MESSAGE:
            for _ in range(2 if repeated else 1):
                sub = getattr(message, field.name).add() if repeated else getattr(message, field.name)
                filled(sub, depth + 1)
        elif repeated:
            getattr(message, field.name).extend([values[field.type]] * 2)
        else:
            setattr(message, field.name, values[field.type])
    return message


def test_every_message_of_the_schema_round_trips(codec):
    names = sorted(codec.pb.DESCRIPTOR.message_types_by_name)
    assert {"RelayMessage", "LoginRequest", "LoginResponse", "MediaPackage", "CameraFaceMessage",
            "FaceInfo", "FaceFeature", "WorkLog", "MsgCmd"} <= set(names)
    for name in names:
        message = filled(codec.message(name))
        packet = codec.encode(message)
        decoded = codec.decode_packet(packet, name)
        assert decoded.complete, (name, decoded.missing)
        assert decoded.message == message, name
        assert decoded.message.SerializeToString() == packet[4:], name


# (fields of a RelayMessage, pairs protoc --decode_raw must show among its output)
RAW_CASES = [
    ({"ping": {"value": 0}}, [("1", "5"), ("6.1", "0")]),
    ({"pong": {"value": 0, "flags": 65536}}, [("1", "6"), ("7.1", "0"), ("7.2", "65536")]),
    ({"login_request": {"clientid": "", "unused_2": "", "username": "camera", "device_id": "DEV",
                        "raw_file_name": "17_DEV.raw", "codec_name": "ipcamcodec01", "login_kind": 1,
                        "version": "6.8", "channel_name": "720p", "main_stream": True,
                        "request_version": 4, "width": 640, "height": 360, "support_flag": True,
                        "encode": 2, "capability": 24, "sdk_version_new": "281479271813224",
                        "simcardinfo": "sim"}},
     [("1", "1"), ("2.1", '""'), ("2.2", '""'), ("2.3", '"camera"'), ("2.4", '"DEV"'),
      ("2.5", '"17_DEV.raw"'), ("2.6", '"ipcamcodec01"'), ("2.7", "1"), ("2.9", '"6.8"'),
      ("2.11", '"720p"'), ("2.14", "1"), ("2.16", "4"), ("2.18", "640"), ("2.19", "360"),
      ("2.22", "1"), ("2.30", "2"), ("2.31", "24"), ("2.32", "281479271813224"), ("2.34", '"sim"')]),
    ({"login_response": {"result": 0, "server_time": "7000000000000", "unused_3": 0, "unused_5": "",
                         "unused_6": 0, "key_span": 3, "relay_ip_ttl": 2, "region": "eu",
                         "data_size": 2, "data": "AQI="}},
     [("1", "2"), ("3.1", "0"), ("3.2", '"7000000000000"'), ("3.3", "0"), ("3.5", '""'), ("3.6", "0"),
      ("3.15", "3"), ("3.17", "2"), ("3.22", '"eu"'), ("3.23", "2"), ("3.24", r'"\001\002"')]),
    ({"media_package": {"type": 2, "event": 0, "frame_type": 1, "span": 40, "size": 2, "starttime": 7,
                        "seq": 9, "data": "AAE=", "audiotalkid": "", "ipcamtime": "1700000000000",
                        "flags": 1, "extra_info": "x"}},
     [("1", "4"), ("5.1", "2"), ("5.3", "1"), ("5.4", "40"), ("5.5", "2"), ("5.6", "7"), ("5.7", "9"),
      ("5.8", r'"\000\001"'), ("5.9", '""'), ("5.10", "1700000000000"), ("5.11", "1"), ("5.12", '"x"')]),
    ({"server_cmd": {"client_count": 1, "type": 100, "proxy_key": "aWQ=", "content": "{}",
                     "key_span": 5, "channelno": 1, "extra_info": "{}"}},
     [("1", "7"), ("8.1", "1"), ("8.2", "100"), ("8.6", '"{}"'), ("8.11", '"id"'), ("8.14", "5"),
      ("8.15", "1"), ("8.16", '"{}"')]),
    ({"ipcam_cmd": {"type": 100, "message": "{}", "data": "aWQ=", "data_size": 2, "cmdid": 3}},
     [("1", "10"), ("11.1", "100"), ("11.2", '"{}"'), ("11.10", "3"), ("11.11", '"id"'), ("11.12", "2")]),
    ({"p2p_msg": {"type": 4, "version": 1, "to": "viewer", "from": "cam", "message": "{}"}},
     [("1", "11"), ("12.1", "4"), ("12.2", "1"), ("12.3", '"viewer"'), ("12.4", '"cam"'), ("12.5", '"{}"')]),
    ({"msg_cmd": {"cmd": 10, "infos": [{"type": 1, "properties": [{"key": "token", "value": "1"}],
                                         "id": 7, "data": "AA==", "data_size": 1}], "extra": "e"}},
     [("1", "15"), ("16.1", "10"), ("16.2.1", "1"), ("16.2.2.1", '"token"'), ("16.2.2.2", '"1"'),
      ("16.2.3", "7"), ("16.2.4", r'"\000"'), ("16.2.5", "1"), ("16.3", '"e"')]),
    ({"type": 12, "work_log": {"requestid": "r", "deviceid": "d", "time": "5",
                               "actions": [{"type": 7, "properties": [{"key": "LOGKEY", "value": "v"}]}]}},
     [("1", "12"), ("13.1", '"r"'), ("13.2", '"d"'), ("13.3.1", "7"), ("13.3.2.1", '"LOGKEY"'),
      ("13.6", "5")]),
    ({"client_cmd": {"cmdtype": 3, "deviceid": "v", "message": "{}", "cmdid": 2, "channelno": 1}},
     [("1", "9"), ("10.1", "3"), ("10.2", '"v"'), ("10.5", '"{}"'), ("10.10", "2"), ("10.15", "1")]),
]


def test_decode_raw_shows_the_tags_and_wire_types_of_the_tables(codec):
    assert codec.encode_fields({"ping": {"value": 0}}) == bytes.fromhex("00000006080532020800")
    assert codec.encode_fields({"pong": {"value": 0}}) == bytes.fromhex("0000000608063a020800")
    for fields, expected in RAW_CASES:
        packet = codec.encode_fields(fields)
        got = relay_codec.decode_raw(packet[4:])
        missing = [pair for pair in expected if pair not in got]
        assert not missing, (list(fields), missing, got)
    face = codec.message("CameraFaceMessage")
    face.record_word, face.start_time, face.record_value = 1, 2, 3
    face.info.record_word_1, face.info.record_word_2, face.info.camera_time = 4, 5, 6
    face.info.device_id, face.info.angle, face.feature.value_12 = "d", -5, 0xDEADBEEF
    got = relay_codec.decode_raw(face.SerializeToString())
    # int32 -5 is a 10-byte varint; the feature values are fixed32.
    for pair in [("4.3", "18446744073709551611"), ("4.6", "6"), ("4.19", '"d"'), ("5.12", "0xdeadbeef")]:
        assert pair in got, (pair, got)


PARTIAL_CASES = [
    # (fields, what must be listed missing)
    ({"type": 1, "login_request": {"device_id": "DEV", "channel_name": "720p"}},
     ["login_request.clientid", "login_request.codec_name", "login_request.login_kind",
      "login_request.raw_file_name", "login_request.unused_2", "login_request.username",
      "login_request.version"]),
    ({"type": 4, "media_package": {"type": 0, "event": 12, "frame_type": 0, "span": 0, "size": 0,
                                   "starttime": 5, "seq": 0}},
     ["media_package.data"]),
    ({"type": 2, "login_response": {"result": 0, "server_time": "1"}},
     ["login_response.unused_3", "login_response.unused_5", "login_response.unused_6"]),
    ({"login_response": {"result": 0, "unused_3": 0, "unused_5": "", "unused_6": 0}}, ["type"]),
]


def test_partial_messages_parse_with_their_missing_fields_listed(codec):
    for fields, missing in PARTIAL_CASES:
        message = codec.message()
        json_format.ParseDict(fields, message)
        with pytest.raises(ValueError):
            codec.encode(message)
        decoded = codec.decode(message.SerializePartialToString())
        assert decoded.missing == missing, fields
        # What was there is kept.
        assert decoded.message == message


def test_the_reader_refuses_bad_input_with_a_clear_error(codec):
    ping = codec.encode_fields({"ping": {"value": 0}})
    pong = codec.encode_fields({"pong": {"value": 0}})
    assert codec.split(ping + pong + codec.frame(b"")) == [ping[4:], pong[4:], b""]
    # An unknown tag (99, varint) is skipped.
    assert codec.decode(ping[4:] + bytes([0x98, 0x06, 0x01])).message.type == 5

    small = relay_codec.Codec(max_length=1024)
    bad = [
        (lambda: codec.split(ping + pong[:7]), "cut"),
        (lambda: codec.split(ping + b"\x00\x00"), "no length word"),
        (lambda: small.split(b"\xff\xff\xff\xff"), "announced length"),
        (lambda: codec.decode(b"\x0a\xff\xff\xff\xff\x0f"), "undecodable"),
        (lambda: codec.decode(b"\x08"), "undecodable"),
        (lambda: codec.decode_packet(ping[:-1]), "length word"),
        (lambda: codec.from_fields({"ping": {"no_such_field": 1}}), None),
    ]
    for call, text in bad:
        with pytest.raises((relay_codec.PacketError, ValueError)) as e:
            call()
        assert text is None or text in str(e.value)

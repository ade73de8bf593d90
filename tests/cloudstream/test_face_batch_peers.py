"""The batch-picture packets and the face-box SEI units read by peers that
share none of the device's code: the simulated cloud's codec (Python
protobuf over relay.proto) and protoc --decode_raw read the batch packets,
Python's struct and json check each block against its description; ffmpeg's
trace_headers reads the SEI units spliced into ffmpeg-made H.264 and H.265
access units, and ffmpeg still decodes both streams. The inputs are those
of tests/cloudstream/face_batch_writer.cpp."""
import base64
import json
import re
import struct
import subprocess

import pytest

import relay_codec
from conftest import BUILD

UUID = bytes.fromhex("C2E6EBF108B668BCF0A1767B4636AA20")


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    writer = BUILD / "tests" / "cloudstream_face_batch_writer"
    if not writer.exists():
        pytest.fail(f"{writer} is not built")
    out = tmp_path_factory.mktemp("face_batch")
    subprocess.run([str(writer), str(out)], check=True, capture_output=True, timeout=60)
    return {p.stem: p.read_bytes() for p in out.glob("*.bin")}


@pytest.fixture(scope="module")
def codec():
    return relay_codec.Codec()


def batch_entry(codec, packet):
    """The one entry of a batch packet, its properties and its block."""
    (body,) = codec.split(packet)
    decoded = codec.decode(body)
    assert decoded.missing == []
    assert decoded.message.SerializePartialToString() == body
    fields = codec.to_fields(decoded.message)
    assert fields["type"] == 15
    assert fields["msg_cmd"]["cmd"] == 8
    assert set(fields["msg_cmd"]) == {"cmd", "infos"}  # no text fields
    (entry,) = fields["msg_cmd"]["infos"]
    assert entry["type"] == 12
    assert "id" not in entry
    block = base64.b64decode(entry["data"])
    assert entry["data_size"] == len(block)
    props = {p["key"]: p["value"] for p in entry["properties"]}
    assert [p["key"] for p in entry["properties"]] == ["eventType", "dataInfo"]
    return props, block


def walk_block(block):
    """(kind, offset of the bytes, bytes) of every picture of a block."""
    mark, rest = struct.unpack_from(">II", block, 0)
    assert mark == 1 and rest == len(block) - 8
    at, out = 8, []
    while at < len(block):
        kind, size = struct.unpack_from(">II", block, at)
        out.append((kind, at + 8, block[at + 8:at + 8 + size]))
        assert block[at + 8 + size:at + 12 + size] == b"\0\0\0\0"
        at += 12 + size
    assert at == len(block)
    return out


def test_a_background_alone(written, codec):
    props, block = batch_entry(codec, written["batch_background"])
    assert props["eventType"] == "10000"  # motion's start code
    assert len(block) == 120
    assert struct.unpack_from(">I", block, 4)[0] == 112
    assert walk_block(block) == [(1, 16, bytes(range(100)))]
    assert json.loads(props["dataInfo"]) == {
        "background": {"picOffset": "16", "picSize": "100", "width": "640", "height": "360"}}
    assert "\n" not in props["dataInfo"] and ", " not in props["dataInfo"]  # compact


def test_a_hundred_thumbnails_match_their_description(written, codec):
    props, block = batch_entry(codec, written["batch_thumbs"])
    assert props["eventType"] == "10004"  # people's start code
    pictures = walk_block(block)
    assert [kind for kind, _, _ in pictures] == [1] + [2] * 100
    info = json.loads(props["dataInfo"])
    assert info["background"]["picOffset"] == str(pictures[0][1])
    assert len(info["thumb"]) == 100
    for i, (thumb, (_, offset, data)) in enumerate(zip(info["thumb"], pictures[1:])):
        assert thumb["picOffset"] == str(offset), i
        assert thumb["picSize"] == "100" and data == bytes([i]) * 100, i
        assert (thumb["width"], thumb["height"]) == (str(10 + i), str(20 + i)), i
        if i % 3 == 2:
            assert "extend" not in thumb, i  # did not parse
        else:
            assert thumb["extend"] == {"id": i, "label": "person"}, i


def test_decode_raw_shows_the_command_and_its_entry(written, codec):
    (body,) = codec.split(written["batch_background"])
    raw = relay_codec.decode_raw(body)
    assert ("1", "15") in raw
    assert ("16.1", "8") in raw
    assert ("16.2.1", "12") in raw
    assert ("16.2.5", "120") in raw
    names = [v for k, v in raw if k == "16.2.2.1"]
    assert names == ['"eventType"', '"dataInfo"']
    assert not [k for k, _ in raw if k in ("16.3", "16.4", "16.5", "16.2.3")]


# --- SEI units -----------------------------------------------------------

def expected_boxes(count):
    """The writer's boxes as written: x, y, width, height (u16 LE), 12 zeros."""
    out = b""
    for i in range(min(count, 255)):
        x, y = (i * 37) % 1800, (i * 53) % 1000
        out += struct.pack("<HHHH", x, y, 16 + i % 200, 1 + i % 3) + bytes(12)
    return out


@pytest.fixture(scope="module")
def streams(tmp_path_factory):
    out = tmp_path_factory.mktemp("sei_streams")
    made = {}
    for name, args in (("h264", ["-c:v", "libx264", "-f", "h264"]),
                       ("h265", ["-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"])):
        path = out / f"plain.{name}"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                        "-frames:v", "3", *args, "-y", str(path)], check=True, timeout=120)
        made[name] = path.read_bytes()
    return out, made


def splice(stream, unit, codec):
    """The unit in front of the first slice of the first access unit (after
    the parameter sets and the encoder's own SEI)."""
    for m in re.finditer(b"\x00\x00\x01", stream):
        header = stream[m.end()]
        vcl = (header & 0x1F) in (1, 5) if codec == "h264" else ((header >> 1) & 0x3F) < 32
        if vcl:
            at = m.start() - 1 if m.start() > 0 and stream[m.start() - 1] == 0 else m.start()
            return stream[:at] + unit + stream[at:]
    raise AssertionError("no slice")


FIELD = re.compile(r"\]\s+\d+\s+(\S+)\s+[01]+ = (-?\d+)$")
TITLE = re.compile(r"\]\s+([A-Za-z][^=]*)$")


def sei_messages(trace):
    """Every user-data SEI message in a trace: type, size, UUID, payload."""
    out, cur = [], None
    for line in trace.splitlines():
        title = TITLE.search(line)
        if title:
            if "Supplemental Enhancement Information" in title.group(1):
                cur = {"type": None, "size": 0, "uuid": b"", "data": b""}
                out.append(cur)
            continue
        field = FIELD.search(line)
        if not field or cur is None:
            continue
        name, value = field.group(1), int(field.group(2))
        if name == "last_payload_type_byte":
            cur["type"] = value
        elif name == "ff_byte" and cur["type"] is not None and not cur["uuid"]:
            cur["size"] += 255
        elif name == "last_payload_size_byte":
            cur["size"] += value
        elif name.startswith("uuid_iso_iec_11578"):
            cur["uuid"] += bytes([value])
        elif name.startswith("user_data_payload_byte"):
            cur["data"] += bytes([value])
    return out


@pytest.mark.parametrize("codec_name", ["h264", "h265"])
@pytest.mark.parametrize("count", [1, 12, 255])
def test_trace_headers_reads_the_face_unit_and_the_stream_decodes(written, streams, codec_name, count):
    out, plain = streams
    unit = written[f"sei_{codec_name}_{count}"]
    path = out / f"faces_{count}.{codec_name}"
    path.write_bytes(splice(plain[codec_name], unit, codec_name))
    trace = subprocess.run(["ffmpeg", "-hide_banner", "-i", str(path), "-c", "copy", "-bsf:v", "trace_headers",
                            "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    assert trace.returncode == 0, trace.stderr[-2000:]
    ours = [m for m in sei_messages(trace.stderr) if m["uuid"] == UUID]
    assert len(ours) == 1
    (sei,) = ours
    assert sei["type"] == 5
    assert sei["size"] == 17 + 20 * count
    assert sei["data"] == bytes([count]) + expected_boxes(count)
    decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", str(path), "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    assert decode.returncode == 0 and decode.stderr == "", decode.stderr

"""Helpers of the pelux program tests: the board log, a python client of
the local command protocol and packages made with openssl."""
import datetime
import hashlib
import json
import os
import pathlib
import re
import socket
import struct
import subprocess

import numpy

import frame_log
from conftest import HANG_LIMIT, log_mark, log_text, wait_log, watch_log  # noqa: F401  (the board log, for these tests)
from provision import add_wifi_link

LOCAL_PORT = 9008


# --- the board log -------------------------------------------------------------

LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) ")


def log_lines(board) -> list:
    return log_text(board).splitlines()


def line_time(line) -> datetime.datetime:
    m = LOG_TIME.match(line)
    assert m, line
    return datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")


def in_order(lines, texts) -> list:
    """The index of each text's first line after the previous one's; -1 for
    the first text not found in order."""
    found = []
    pos = 0
    for t in texts:
        while pos < len(lines) and t not in lines[pos]:
            pos += 1
        if pos == len(lines):
            found.append(-1)
            break
        found.append(pos)
        pos += 1
    return found


def start_ready(start_program, board, ready_limit=120.0, **env):
    """Starts pelux and waits until its local port listens (ready_limit
    only stops a hang)."""
    ready = "LocalServer listening on 127.0.0.1:9008"
    for name in ("/tmp/camera.log", "/tmp/camerasdk.log"):
        log = board.path(name)
        if log.exists():
            # An earlier run's lines would read as this run's.
            log.rename(log.with_name(log.name + ".prev"))
    run = start_program("pelux", "start", **env)
    watch_log(board, run)
    assert wait_log(board, ready, run=run, timeout=ready_limit), log_text(board) + run.output()
    return run


# --- the provisioned camera of the road tests -----------------------------------

MAC, SERIAL = "AA:BB:CC:00:00:42", "SNPELUX1"
DEVICE_ID = "xxxxS_aabbcc000042"  # the core's id for the MAC


def camera(board, user_lines=""):
    """The camera's version facts (MAC, serial), its Wi-Fi interface with the
    MAC (call it once the simulated cloud runs: the cloud knows the test's
    namespace by the loopback alone) and extra user settings."""
    add_wifi_link(MAC)
    board.path("/sim/ctl").mkdir(parents=True, exist_ok=True)
    board.path("/sim/ctl/getver").write_text(f"mac = {MAC}\ndid = {SERIAL}\n")
    set_user_options(board, user_lines)


def set_user_options(board, user_lines):
    """Sets USERINFO options ("Key=Value" lines) in the product configuration,
    in place of the board's own values."""
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    keys = {line.split("=", 1)[0] + "=" for line in user_lines.splitlines() if "=" in line}
    kept = [line for line in conf.read_text().splitlines(keepends=True)
            if not line.startswith(tuple(keys))] if keys else conf.read_text().splitlines(keepends=True)
    conf.write_text("".join(kept).replace("[USERINFO]\n", "[USERINFO]\n" + user_lines, 1))


def logged_in(sim_cloud):
    """The relay channels the camera is logged in on."""
    return {c["channel"] for c in sim_cloud.call("relay_connections")
            if c["device_id"] == DEVICE_ID and c["logged_in"] and c["open"]}


def watermarks(board, mask):
    """The product's watermark set (logo 0x08, name list 0x10, people
    outlines 0x40 ...)."""
    conf = board.path("/opt/conf/base_conf.ini")
    conf.write_text(re.sub(r"^WaterMarkSet=.*$", f"WaterMarkSet={mask}", conf.read_text(), count=1,
                           flags=re.M))


def relay_media(sim_cloud, channel):
    """The relay's folder of one of the camera's channels, or None."""
    media = next((m for m in sim_cloud.call("media") if m["device"] == DEVICE_ID and m["channel"] == channel), None)
    return pathlib.Path(media["dir"]) if media else None


def relay_video_count(sim_cloud, channel):
    """Video frames of a channel the relay received."""
    folder = relay_media(sim_cloud, channel)
    if not folder:
        return 0
    return sum(1 for package in frame_log.packages(folder / "frames.jsonl") if package["type"] == 2)


# ffprobe's answers by its options, the file's name and a digest of its
# bytes: the same bytes are often probed again (the channels' relay files of
# a codec, the microphone's sound of each run), and each ffprobe start loads
# two hundred libraries. Answers that may hold the file's path (the format
# section) are not kept.
_FFPROBE_SEEN = {}


def ffprobe(*args):
    """ffprobe's JSON answer; the file to read is the last argument."""
    *options, path = map(str, args)
    key = None
    if not any("format" in o for o in options if o.startswith("-show") or "=" in o):
        key = (tuple(options), os.path.basename(path), hashlib.sha256(pathlib.Path(path).read_bytes()).digest())
    if key not in _FFPROBE_SEEN:
        out = subprocess.run(["ffprobe", "-v", "error", "-of", "json", *options, path], check=True,
                             capture_output=True, text=True, timeout=60)
        if key is None:
            return json.loads(out.stdout)
        _FFPROBE_SEEN[key] = out.stdout
    return json.loads(_FFPROBE_SEEN[key])


# --- local command protocol ---------------------------------------------------


def frame(command, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode()
    return struct.pack(">II", len(payload), command) + payload


def exchange(data, port=LOCAL_PORT, timeout=HANG_LIMIT) -> bytes:
    """Sends data on a fresh connection and reads until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(4096)
            except ConnectionResetError:
                # Closed with bytes of ours unread: a close all the same.
                return out
            if not chunk:
                return out
            out += chunk


# --- on-device setup -----------------------------------------------------------


def without_setup(board):
    """Keeps a fresh board out of on-device setup (a camera without an
    account enters it on its own and publishes its setup notices), for
    tests that count notices and prompts of their own."""
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace("[USERINFO]\n", "[USERINFO]\nAutoSoftReset=Off\n", 1))


# --- packages -----------------------------------------------------------------


def evp_bytes_to_key(passphrase: bytes, salt: bytes, count=3):
    """OpenSSL's EVP_BytesToKey with SHA-1: 16 key bytes, 16 IV bytes."""
    out = b""
    block = b""
    while len(out) < 32:
        block = hashlib.sha1(block + passphrase + salt).digest()
        for _ in range(count - 1):
            block = hashlib.sha1(block).digest()
        out += block
    return out[:16], out[16:32]


def pack_stream(entries) -> bytes:
    """The package entry stream: "PAK\\n", name, size, body per entry."""
    data = b""
    for name, body in entries:
        data += b"PAK\n" + name.encode() + b"\n" + str(len(body)).encode() + b"\n" + body
    return data


def make_package(plain: bytes, passphrase: str, salt_hex: str, path, tmp_path):
    key, iv = evp_bytes_to_key(passphrase.encode(), bytes.fromhex(salt_hex))
    src = tmp_path / ("plain-%d" % len(plain))
    src.write_bytes(plain)
    subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(),
                    "-in", str(src), "-out", str(path)], check=True)
    return path


def stream_tail(video, keep):
    """The end of an Annex B stream file the relay is still writing: from the
    last parameter sets (each key frame comes behind them) that have more
    than `keep` pictures after them, else the whole file; and the number of
    pictures in it. Only the end is decoded: the file holds the stream since
    login, and decoding all of it at every look grows with the test and runs
    for minutes on a loaded machine."""
    data = pathlib.Path(video).read_bytes()
    hevc = stream_format(video) == "hevc"
    opened = []   # (position, pictures before it) of the parameter sets that open a key frame
    pictures = 0
    at = data.find(b"\x00\x00\x01")
    while at >= 0 and at + 4 < len(data):
        header = data[at + 3]
        if hevc:
            kind = (header >> 1) & 0x3F
            opens, picture = kind == 32, kind < 32 and at + 5 < len(data) and data[at + 5] & 0x80
        else:
            kind = header & 0x1F
            opens, picture = kind == 7, kind in (1, 5) and data[at + 4] & 0x80
        if opens:
            # A four-byte start code begins one byte earlier.
            opened.append((at - 1 if at > 0 and data[at - 1] == 0 else at, pictures))
        if picture:
            pictures += 1
        at = data.find(b"\x00\x00\x01", at + 3)
    begin, inside = 0, pictures
    for start, before in opened:
        if pictures - before > keep:
            begin, inside = start, pictures - before
    return data[begin:], inside


def last_luma_planes(video, width, height, keep, tail=None):
    """The luma planes of at least the last `keep` pictures of a stream file
    the relay is still writing (ffmpeg), newest last, as a numpy array of
    pictures; `tail` is the file's stream_tail when the caller has it."""
    tail, pictures = tail or stream_tail(video, keep)
    first = max(0, pictures - keep - 1)
    raw = subprocess.run(["ffmpeg", "-v", "quiet", "-f", stream_format(video), "-i", "-", "-vf",
                          f"select=gte(n\\,{first})", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                          "gray", "-"], input=tail, capture_output=True, timeout=120).stdout
    count = len(raw) // (width * height)
    return numpy.frombuffer(raw[:count * width * height], dtype=numpy.uint8).reshape(count, height, width)


def stream_format(video):
    """ffmpeg's name of a stream file's raw format."""
    return "hevc" if str(video).endswith(".h265") else "h264"

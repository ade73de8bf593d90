"""An independent reader of the recorder's microSD card tree, written from
the card's record format alone (stdlib only), for tests of the writer and
the reader:

- check(root, key): every problem of a card tree as a list of texts (empty
  when clean): folder and file names, 0775 folder modes, frame blocks,
  index lines against the blocks, and whole list records. The root is a
  device folder (/mnt/sdcard/<device id>) or the card root above it, whose
  device folders are each checked; a folder that holds none is a problem;
- check_timeline(root): the timeline's sections against the frames the
  finished raw files hold (a section covers only recorded frames);
- read_file(path): the blocks of a raw file, version 1 or 2;
- extract(path, out_dir, key): the payloads of a raw file, unscrambled, as
  an Annex B video file and an ADTS or G.711 audio file;
- write_v2 / write_v1 / static_tag: files the writer never makes (old
  version 1 files, odd and broken ones) for the C++ reader.

    python3 sdcard_check.py check ROOT [--key KEY]    (device folder or card root)
    python3 sdcard_check.py extract FILE OUTDIR [--key KEY]
"""
import argparse
import collections
import os
import re
import stat
import struct
import sys

MIN_UTC = 1602402475001
MAX_UTC = 4756002474999
MAX_SPAN = 1980000

AUDIO, VIDEO = 1, 2
OTHER, KEY, TAG = 0, 1, 3
CODEC_WORDS = {1: b"264 ", 4: b"aac ", 5: b"726 ", 6: b"711a", 7: b"711u", 8: b"hevc"}
VIDEO_CODECS = {1: "h264", 8: "hevc"}
AUDIO_CODECS = {4: "aac", 5: "g726", 6: "alaw", 7: "mulaw"}

Block = collections.namedtuple(
    "Block", "offset media kind codec scrambled pts sequence utc payload version")

HEADER = struct.Struct("<BBBBIIIq")  # 24 bytes
V1_HEADER = struct.Struct("<BBxxIII")  # 16 bytes after the big-endian length


class CardError(Exception):
    pass


def valid_utc(t):
    return MIN_UTC <= t <= MAX_UTC


def scramble(payload, key):
    """Scrambles or restores a payload (the operation undoes itself)."""
    data = bytearray(payload)
    if not key:
        return bytes(data)
    j = 0
    for block in range(0, len(data) - 63, 64):
        p = ord(key[j]) & 0x3F or 1
        data[block + p] ^= data[block + p - 1]
        j = (j + 1) % len(key)
    return bytes(data)


def codec_word(codec):
    """The 4 bytes of a codec's tag word as stored (little-endian)."""
    return CODEC_WORDS.get(codec, b"\0\0\0\0")[::-1]


def codec_from_word(stored):
    for codec, word in CODEC_WORDS.items():
        if stored == word[::-1]:
            return codec
    return 0


def detect_version(first):
    if len(first) < 4:
        return 0
    if len(first) >= 28:
        length = struct.unpack_from("<I", first)[0]
        media, kind, _, _, plen = HEADER.unpack_from(first, 4)[:5]
        if media == VIDEO and kind == KEY and length >= 24 and plen == length - 24:
            return 2
    return 1 if struct.unpack_from(">I", first)[0] < 512 else 2


def block_bytes(media, kind, codec, payload, pts=0, sequence=0, utc=MIN_UTC, scrambled=0):
    """One version 2 block."""
    return (struct.pack("<I", 24 + len(payload)) +
            HEADER.pack(media, kind, codec, scrambled, len(payload), pts, sequence, utc) + payload)


def static_tag(key_block, write_type, span, key_info, sequence):
    """A 40-byte static tag block for the key frame block given."""
    media, _, codec, _, _, pts, _, utc = HEADER.unpack_from(key_block, 4)
    return (struct.pack("<I", 36) + HEADER.pack(media, TAG, codec, 0, 12, pts, sequence, utc) +
            struct.pack("<III", write_type, span, key_info))


def write_v2(path, blocks):
    """Writes version 2 blocks (bytes); returns the index lines of its key
    frames and tags ("utc offset pts")."""
    lines, offset = [], 0
    with open(path, "wb") as f:
        for b in blocks:
            media, kind, _, _, _, pts, _, utc = HEADER.unpack_from(b, 4)
            if media == VIDEO and kind in (KEY, TAG):
                lines.append("%d %d %d\n" % (utc, offset, pts))
            f.write(b)
            offset += len(b)
    return lines


def v1_block(kind_type, key, payload, pts=0, sequence=0, utc=MIN_UTC):
    """One version 1 block: big-endian length, 16-byte header, payload, and a
    utc after audio and video payloads."""
    body = V1_HEADER.pack(kind_type, key, len(payload), pts, sequence) + payload
    if kind_type in (1, 2):
        body += struct.pack("<q", utc)
    return struct.pack(">I", 16 + len(payload)) + body


def v1_codec_info(video, audio):
    return v1_block(4, 0, codec_word(video) + codec_word(audio))


def write_v1(path, blocks):
    with open(path, "wb") as f:
        for b in blocks:
            f.write(b)


def read_file(path):
    with open(path, "rb") as f:
        data = f.read()
    version = detect_version(data[:28])
    return read_v1(data) if version == 1 else read_v2(data)


def read_v2(data):
    blocks, at = [], 0
    while at < len(data):
        if at + 28 > len(data):
            raise CardError("torn block header at %d" % at)
        length = struct.unpack_from("<I", data, at)[0]
        media, kind, codec, scrambled, plen, pts, seq, utc = HEADER.unpack_from(data, at + 4)
        if length < 24 or plen != length - 24:
            raise CardError("block at %d: length %d, payload %d" % (at, length, plen))
        if media not in (AUDIO, VIDEO) or kind not in (OTHER, KEY, TAG) or (media == AUDIO and kind):
            raise CardError("block at %d: media %d kind %d" % (at, media, kind))
        if at + 28 + plen > len(data):
            raise CardError("torn payload at %d" % at)
        blocks.append(Block(at, media, kind, codec, scrambled, pts, seq, utc,
                            data[at + 28:at + 28 + plen], 2))
        at += 28 + plen
    return blocks


def read_v1(data):
    blocks, at, video_codec, audio_codec = [], 0, 0, 0
    while at < len(data):
        if at + 20 > len(data):
            raise CardError("torn v1 block at %d" % at)
        length = struct.unpack_from(">I", data, at)[0]
        btype, key, plen, pts, seq = V1_HEADER.unpack_from(data, at + 4)
        trailer = 8 if btype in (1, 2) else 0
        end = at + 4 + length + trailer
        if length < 16 or plen != length - 16 or end > len(data):
            raise CardError("v1 block at %d: length %d" % (at, length))
        payload = data[at + 20:at + 20 + plen]
        if btype == 4:
            if len(payload) < 8:
                raise CardError("short codec block at %d" % at)
            video_codec, audio_codec = codec_from_word(payload[:4]), codec_from_word(payload[4:8])
        elif btype in (1, 2):
            utc = struct.unpack_from("<q", data, at + 20 + plen)[0]
            media = AUDIO if btype == 1 else VIDEO
            codec = audio_codec if media == AUDIO else video_codec
            blocks.append(Block(at, media, KEY if key == 1 and media == VIDEO else OTHER, codec, 0,
                                pts, seq, utc, payload, 1))
        at = end
    return blocks


def payload_of(block, key):
    return scramble(block.payload, key) if block.scrambled else block.payload


def extract(path, out_dir, key=None):
    """Writes video.<codec> (Annex B) and audio.<codec> of a raw file; returns
    the written paths by media ("video"/"audio")."""
    os.makedirs(out_dir, exist_ok=True)
    outs = {}
    for b in read_file(path):
        if b.kind == TAG:
            continue
        if b.media == VIDEO:
            name = "video." + VIDEO_CODECS.get(b.codec, "bin")
        else:
            name = "audio." + AUDIO_CODECS.get(b.codec, "bin")
        target = os.path.join(out_dir, name)
        with open(target, "ab") as f:
            f.write(payload_of(b, key))
        outs["video" if b.media == VIDEO else "audio"] = target
    return outs


DAY = re.compile(r"^(\d{4})-(\d{2})-(\d{2})$")
HOUR = re.compile(r"^([01]\d|2[0-3])$")
RAW = re.compile(r"^(\d+)(\.tmp|\.txt|\.jpg)?$")


def _mode_problem(path):
    mode = stat.S_IMODE(os.lstat(path).st_mode)
    return [] if mode == 0o775 else ["%s: mode %o" % (path, mode)]


def check_raw(path, index_path, key=None):
    """Problems of one raw file and its index."""
    problems = []
    try:
        blocks = read_file(path)
    except CardError as e:
        return ["%s: %s" % (path, e)]
    if not blocks:
        return ["%s: empty" % path]
    if blocks[0].media != VIDEO or blocks[0].kind != KEY:
        problems.append("%s: does not open on a key frame" % path)
    by_offset = {b.offset: b for b in blocks}
    for b in blocks:
        if not valid_utc(b.utc):
            problems.append("%s: block at %d has utc %d" % (path, b.offset, b.utc))
        if b.kind == TAG:
            if len(b.payload) != 12:
                problems.append("%s: tag at %d is %d bytes" % (path, b.offset, len(b.payload)))
                continue
            key_info = struct.unpack_from("<I", b.payload, 8)[0]
            target = by_offset.get(key_info)
            if not target or target.kind != KEY:
                problems.append("%s: tag at %d points at %d" % (path, b.offset, key_info))
    expected = ["%d %d %d" % (b.utc, b.offset, b.pts) for b in blocks
                if b.media == VIDEO and b.kind in (KEY, TAG)]
    if blocks[0].version == 2:
        if not os.path.exists(index_path):
            problems.append("%s: no index" % path)
        else:
            with open(index_path) as f:
                lines = [line.rstrip("\n") for line in f]
            if lines != expected:
                problems.append("%s: index %r, blocks %r" % (index_path, lines[:4], expected[:4]))
    return problems


def check_list(path, size):
    if not os.path.exists(path):
        return []
    length = os.path.getsize(path)
    return [] if length % size == 0 else ["%s: %d bytes, not whole %d-byte records" % (path, length, size)]


def list_records(path, size=32):
    """The records of a list file: (start, end, valid, type, id) or, for
    24-byte records, (start, end, type, uploaded)."""
    with open(path, "rb") as f:
        data = f.read()
    fmt = "<qqiiq" if size == 32 else "<qqii"
    return [struct.unpack_from(fmt, data, at) for at in range(0, len(data) - size + 1, size)]


# What a device folder of the recorder holds (any of them marks one).
RECORD_ENTRIES = ("rawdata", "eventsynclist", "eventlist", "offlineevent", "lastframe", "systime")


def is_record_root(path):
    return os.path.isdir(path) and any(os.path.exists(os.path.join(path, e)) for e in RECORD_ENTRIES)


def record_roots(root):
    """The device folders a check covers: the root itself when it is one,
    else those right below it (the card root holds one per device)."""
    if is_record_root(root):
        return [root]
    if not os.path.isdir(root):
        return []
    return [os.path.join(root, name) for name in sorted(os.listdir(root))
            if is_record_root(os.path.join(root, name))]


def check(root, key=None):
    """Every problem of the card tree at a device folder or a card root; a
    folder with no device folder is one (nothing checked is no pass)."""
    roots = record_roots(root)
    if not roots:
        return ["%s: no device folder (none holds %s)" % (root, " or ".join(RECORD_ENTRIES))]
    problems = []
    for record_root in roots:
        problems += check_record_root(record_root, key)
    return problems


def check_record_root(root, key=None):
    """Every problem of the card tree below one device folder."""
    problems = []
    raw = os.path.join(root, "rawdata")
    for name, size in (("rawdata/section", 32), ("eventsynclist", 32), ("eventlist", 32),
                       ("offlineevent", 24)):
        problems += check_list(os.path.join(root, name), size)
    for name in ("lastframe", "systime"):
        p = os.path.join(root, name)
        if os.path.exists(p) and os.path.getsize(p) != 8:
            problems.append("%s: %d bytes" % (p, os.path.getsize(p)))
    if not os.path.isdir(raw):
        return problems
    problems += _mode_problem(raw)
    for day in sorted(os.listdir(raw)):
        day_path = os.path.join(raw, day)
        if day == "section" and not os.path.isdir(day_path):
            continue
        m = DAY.match(day)
        if not m or not os.path.isdir(day_path) or not (1 <= int(m.group(2)) <= 12 and 1 <= int(m.group(3)) <= 31):
            problems.append("%s: not a day folder" % day_path)
            continue
        problems += _mode_problem(day_path)
        for hour in sorted(os.listdir(day_path)):
            hour_path = os.path.join(day_path, hour)
            if not HOUR.match(hour) or not os.path.isdir(hour_path):
                problems.append("%s: not an hour folder" % hour_path)
                continue
            problems += _mode_problem(hour_path)
            for name in sorted(os.listdir(hour_path)):
                m = RAW.match(name)
                path = os.path.join(hour_path, name)
                if not m or not valid_utc(int(m.group(1))):
                    problems.append("%s: unexpected name" % path)
                    continue
                if m.group(2) in (None, ".tmp"):
                    problems += check_raw(path, os.path.join(hour_path, m.group(1) + ".txt"), key)
    return problems


def raw_files(record_root):
    """The finished raw files below a device folder, by name."""
    raw = os.path.join(record_root, "rawdata")
    out = []
    for folder, _, names in os.walk(raw):
        out += [os.path.join(folder, n) for n in names if n.isdigit() and valid_utc(int(n))]
    return sorted(out, key=lambda p: int(os.path.basename(p)))


def check_timeline(root, max_hole_ms=1000):
    """Problems of the timeline against the finished raw files below a
    device folder or card root: a valid section ends no earlier than it
    starts, and one that shows on the timeline (start < end) starts and ends
    at frames the files hold, with no stretch of more than max_hole_ms
    between them that the files lack."""
    import bisect
    problems = []
    for record_root in record_roots(root):
        section_path = os.path.join(record_root, "rawdata", "section")
        if not os.path.exists(section_path):
            continue
        utcs = []
        for path in raw_files(record_root):
            try:
                utcs += [b.utc for b in read_file(path)]
            except CardError as e:
                problems.append("%s: %s" % (path, e))
        utcs.sort()
        for start, end, valid, _, ident in list_records(section_path):
            if not valid:
                continue
            name = "section %d (%d..%d)" % (ident, start, end)
            if end < start:
                problems.append(name + ": ends before it starts")
                continue
            if end == start:
                continue
            inside = utcs[bisect.bisect_left(utcs, start):bisect.bisect_right(utcs, end)]
            if not inside or inside[0] != start:
                problems.append(name + ": no frame at its start")
            if not inside or inside[-1] != end:
                problems.append(name + ": no frame at its end")
            holes = [(a, b) for a, b in zip(inside, inside[1:]) if b - a > max_hole_ms]
            if holes:
                problems.append(name + ": no frames from %d to %d" % holes[0])
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check")
    c.add_argument("root")
    c.add_argument("--key")
    e = sub.add_parser("extract")
    e.add_argument("file")
    e.add_argument("out_dir")
    e.add_argument("--key")
    args = parser.parse_args(argv)
    if args.command == "check":
        problems = check(args.root, args.key)
        for p in problems:
            print(p)
        return 1 if problems else 0
    try:
        for media, path in sorted(extract(args.file, args.out_dir, args.key).items()):
            print(media, path)
    except CardError as err:
        print(err, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""An independent reader of the raw-data saver's "stream_data" files, written
from the file format alone (stdlib only), for tests of the saver:

- check(data): every problem of one file as a list of texts (empty when
  whole): the index header and its 1024-byte block (size, span, entry
  count, entries against the records' offsets and times, unused bytes
  zero), the record walk, configuration records in front of every key
  frame and replacing static flag, frame and static-flag fields;
- read(data): the file as a StreamData (records, index, groups);
- extract(data): the video as an Annex B stream (the configuration's
  parameter sets put in front of a key frame that lacks them) and the audio
  payloads with their configuration bytes.

    python3 stream_data_check.py FILE [--video OUT] [--audio OUT]

prints a JSON summary and exits 1 when the file has problems.
"""
import argparse
import collections
import json
import struct
import sys

HEADER = struct.Struct("<BBHIII")  # kind, sync, span, length, time, seq
HEADER_BYTES = HEADER.size
INDEX_BYTES = 1024
HEAD_BYTES = HEADER_BYTES + INDEX_BYTES
ENTRIES_MAX = 126
FRAME_SPAN = 33

AUDIO, VIDEO, AUDIO_CONFIG, VIDEO_CONFIG, INDEX = 1, 2, 3, 4, 5
SYNC_FRAME, SYNC_KEY, SYNC_STATIC = 0, 1, 3

VIDEO_TAGS = {b"264 ": "h264", b"hevc": "hevc"}
AUDIO_TAGS = {b"aac ", b"726 ", b"711a", b"711u"}

Record = collections.namedtuple("Record", "offset kind sync span length time seq payload")
Index = collections.namedtuple("Index", "size span entries")


class StreamData:
    """A file walked: its records, its index block and its key groups (the
    offset of each configuration record, its time, and whether the frame it
    leads is a static flag)."""

    def __init__(self):
        self.records = []
        self.index = Index(0, 0, [])
        self.groups = []
        self.problems = []
        self.video_codec = None
        self.static_span = None


def tag_bytes(value):
    """A codec tag stored as the u32 whose bytes, most significant first,
    spell it."""
    return struct.pack(">I", value)


def _walk(data, out):
    at = 0
    while at < len(data):
        if at + HEADER_BYTES > len(data):
            out.problems.append(f"{len(data) - at} bytes after the last record at {at}")
            return
        kind, sync, span, length, time, seq = HEADER.unpack_from(data, at)
        end = at + HEADER_BYTES + length
        if end > len(data):
            out.problems.append(f"record at {at} (kind {kind}) runs {end - len(data)} bytes past the end")
            return
        out.records.append(Record(at, kind, sync, span, length, time, seq, data[at + HEADER_BYTES:end]))
        at = end


def _read_index(data, out):
    if len(data) < HEAD_BYTES:
        out.problems.append(f"{len(data)} bytes: shorter than the {HEAD_BYTES}-byte head")
        return False
    head = HEADER.unpack_from(data, 0)
    if head != (INDEX, 0, 0, INDEX_BYTES, 0, 0):
        out.problems.append(f"index header {head}, expected {(INDEX, 0, 0, INDEX_BYTES, 0, 0)}")
        return False
    size, span, count = struct.unpack_from("<III", data, HEADER_BYTES)
    if count > ENTRIES_MAX:
        out.problems.append(f"{count} index entries, at most {ENTRIES_MAX}")
        count = ENTRIES_MAX
    entries = [struct.unpack_from("<II", data, HEADER_BYTES + 12 + 8 * i) for i in range(count)]
    unused = data[HEADER_BYTES + 12 + 8 * count:HEAD_BYTES]
    if any(unused):
        out.problems.append("index bytes after the last entry are not zero")
    out.index = Index(size, span, entries)
    if size != len(data):
        out.problems.append(f"index size {size}, file {len(data)} bytes")
    return True


def _check_config(rec, out, where):
    if rec.length < 8:
        out.problems.append(f"{where}: configuration of {rec.length} bytes")
        return None, None
    video, audio = struct.unpack_from("<II", rec.payload, 0)
    if tag_bytes(video) not in VIDEO_TAGS:
        out.problems.append(f"{where}: video tag {tag_bytes(video)!r}")
    if audio and tag_bytes(audio) not in AUDIO_TAGS:
        out.problems.append(f"{where}: audio tag {tag_bytes(audio)!r}")
    if rec.sync or rec.seq:
        out.problems.append(f"{where}: sync {rec.sync}, seq {rec.seq} in a configuration record")
    return video, audio


def _check_records(out):
    records = out.records[1:]
    i = 0
    previous = None  # the last video frame record
    while i < len(records):
        rec = records[i]
        where = f"record at {rec.offset}"
        if rec.kind == INDEX:
            out.problems.append(f"{where}: a second index record")
        elif rec.kind == AUDIO_CONFIG:
            out.problems.append(f"{where}: audio configuration without a video one in front")
        elif rec.kind == VIDEO_CONFIG:
            video, audio = _check_config(rec, out, where)
            if video is not None and tag_bytes(video) in VIDEO_TAGS:
                codec = VIDEO_TAGS[tag_bytes(video)]
                if out.video_codec not in (None, codec):
                    out.problems.append(f"{where}: codec {codec} after {out.video_codec}")
                out.video_codec = codec
            j = i + 1
            if audio:
                if j < len(records) and records[j].kind == AUDIO_CONFIG:
                    a_video, a_audio = _check_config(records[j], out, f"record at {records[j].offset}")
                    if (a_video, a_audio) != (video, audio) or records[j].time != rec.time:
                        out.problems.append(f"record at {records[j].offset}: audio configuration "
                                            "differs from the video one's tags or time")
                    j += 1
                else:
                    out.problems.append(f"{where}: audio tag set but no audio configuration follows")
            if j >= len(records) or records[j].kind != VIDEO or records[j].sync not in (SYNC_KEY, SYNC_STATIC):
                out.problems.append(f"{where}: configuration not followed by a key frame or static flag")
                i = j
                continue
            frame = records[j]
            if frame.time != rec.time:
                out.problems.append(f"{where}: configuration time {rec.time}, its frame's {frame.time}")
            out.groups.append((rec.offset, rec.time, frame.sync == SYNC_STATIC))
            _check_frame(frame, out, f"record at {frame.offset}")
            previous = frame
            i = j + 1
            continue
        elif rec.kind == VIDEO:
            if rec.sync == SYNC_KEY:
                out.problems.append(f"{where}: key frame without configuration records")
            elif rec.sync == SYNC_STATIC:
                # The extra flag: a copy of the key frame just written.
                if (previous is None or previous.sync != SYNC_KEY or previous.time != rec.time
                        or previous.seq != rec.seq):
                    out.problems.append(f"{where}: static flag neither replacing nor after a key frame")
        elif rec.kind != AUDIO:
            out.problems.append(f"{where}: unknown kind {rec.kind}")
        if rec.kind == VIDEO:
            _check_frame(rec, out, where)
            previous = rec
        elif rec.kind == AUDIO and rec.span != FRAME_SPAN:
            out.problems.append(f"{where}: audio span {rec.span}")
        i += 1


def _check_frame(rec, out, where):
    if rec.sync == SYNC_STATIC:
        if rec.length:
            out.problems.append(f"{where}: static flag with {rec.length} payload bytes")
        if out.static_span not in (None, rec.span):
            out.problems.append(f"{where}: static span {rec.span} after {out.static_span}")
        out.static_span = rec.span
    elif rec.sync in (SYNC_FRAME, SYNC_KEY):
        if rec.span != FRAME_SPAN:
            out.problems.append(f"{where}: frame span {rec.span}")
        if not rec.length:
            out.problems.append(f"{where}: frame without payload")
    else:
        out.problems.append(f"{where}: sync {rec.sync}")


def read(data):
    """The file walked and checked; problems in .problems."""
    out = StreamData()
    if not _read_index(data, out):
        return out
    _walk(data, out)
    if not out.records:
        return out
    _check_records(out)
    if out.groups:
        first = out.records[1] if len(out.records) > 1 else None
        if first is None or first.kind != VIDEO_CONFIG or first.offset != HEAD_BYTES or first.time != 0:
            out.problems.append("the file does not open with a key group at offset "
                                f"{HEAD_BYTES}, time 0")
    elif len(out.records) > 1:
        out.problems.append("frames without any key group")
    entries = [(offset, time) for offset, time, _ in out.groups]
    if len(out.index.entries) != min(len(entries), ENTRIES_MAX) or out.index.entries != entries[:ENTRIES_MAX]:
        out.problems.append(f"index entries {out.index.entries[:4]}... ({len(out.index.entries)}), "
                            f"key groups {entries[:4]}... ({len(entries)})")
    if len(entries) > ENTRIES_MAX:
        out.problems.append(f"{len(entries)} key groups, the index holds {ENTRIES_MAX}")
    last = max((r.time for r in out.records[1:] if r.kind == VIDEO), default=0)
    if out.index.span < last:
        out.problems.append(f"span {out.index.span} ends before the last video frame at {last}")
    return out


def check(data):
    """Every problem of a file, as texts; empty when the file is whole."""
    return read(data).problems


def extract(data):
    """(video Annex B bytes, audio payload bytes, audio configuration
    bytes) of a file; static flags carry no picture and give nothing."""
    out = read(data)
    video, audio = bytearray(), bytearray()
    params, audio_config = b"", b""
    for rec in out.records:
        if rec.kind == VIDEO_CONFIG:
            params = rec.payload[8:]
        elif rec.kind == AUDIO_CONFIG:
            audio_config = rec.payload[8:]
        elif rec.kind == VIDEO and rec.sync != SYNC_STATIC:
            if rec.sync == SYNC_KEY and params and params not in rec.payload:
                video += params
            video += rec.payload
        elif rec.kind == AUDIO:
            audio += rec.payload
    return bytes(video), bytes(audio), audio_config


def summary(data):
    out = read(data)
    kinds = collections.Counter(r.kind for r in out.records)
    return {"size": out.index.size, "span": out.index.span, "entries": len(out.index.entries),
            "codec": out.video_codec,
            "key_frames": sum(1 for r in out.records if r.kind == VIDEO and r.sync == SYNC_KEY),
            "static_flags": sum(1 for r in out.records if r.kind == VIDEO and r.sync == SYNC_STATIC),
            "replacing_static": sum(1 for g in out.groups if g[2]),
            "video_frames": kinds[VIDEO], "audio_frames": kinds[AUDIO], "problems": out.problems}


def main(argv):
    parser = argparse.ArgumentParser(description="Checks a raw-data stream_data file.")
    parser.add_argument("file")
    parser.add_argument("--video", help="write the video as an Annex B stream here")
    parser.add_argument("--audio", help="write the audio payloads here")
    args = parser.parse_args(argv)
    with open(args.file, "rb") as f:
        data = f.read()
    result = summary(data)
    if args.video or args.audio:
        video, audio, _ = extract(data)
        if args.video:
            with open(args.video, "wb") as f:
                f.write(video)
        if args.audio:
            with open(args.audio, "wb") as f:
                f.write(audio)
    print(json.dumps(result))
    return 1 if result["problems"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

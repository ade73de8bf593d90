"""The record format module against an independent reader: files the C++
side writes pass the Python checker and read back alike, files Python
writes (version 1, a 65,512-byte first key frame, broken ones) read in C++,
and the checker itself finds the faults later tests rely on it to find. A
card that fails for a while (the card's fault layer) and a clock set back
leave whole files and a timeline that lists only what the card holds."""
import os
import select
import struct
import subprocess

import pytest

import sdcard_check as card
from conftest import simctl
from media_fixtures import decode_errors, framemd5, framemd5_many
from stepped_probe import run_stepped
from conftest import BUILD, HANG_LIMIT

KEY = "aabbcc0deeff"
START = 1709335800000


class ServedProbe:
    """One sdcard_format_probe answering the file's "write" and "read"
    requests (its "serve" mode) as a probe of their own would: each start
    of a sanitized program costs more processor time than the two modes'
    work. Its standard error goes to a log, the part of each request told
    with the answer."""

    def __init__(self, log):
        self._log = log
        with open(log, "wb") as err:
            self._proc = subprocess.Popen([str(BUILD / "tests" / "sdcard_format_probe"), "serve"],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        self._pending = b""

    def _errors(self, since=0):
        with open(self._log, "rb") as f:
            f.seek(since)
            return f.read().decode(errors="replace")

    def _take(self, until):
        """Answer bytes up to `until` (a count or b"\n"), waiting at most
        HANG_LIMIT for each piece."""
        while (len(self._pending) < until) if isinstance(until, int) else (until not in self._pending):
            ready, _, _ = select.select([self._proc.stdout], [], [], HANG_LIMIT)
            piece = os.read(self._proc.stdout.fileno(), 65536) if ready else b""
            assert piece, "the probe stopped answering: " + self._errors()
            self._pending += piece
        n = until if isinstance(until, int) else self._pending.index(until) + 1
        taken, self._pending = self._pending[:n], self._pending[n:]
        return taken

    def run(self, *args, check=True):
        words = [str(a) for a in args]
        assert not any(c in w for w in words for c in "\t\n"), words
        since = os.path.getsize(self._log)
        self._proc.stdin.write(("\t".join(words) + "\n").encode())
        self._proc.stdin.flush()
        mark, code, length = self._take(b"\n").split()
        assert mark == b"=", mark
        out = self._take(int(length)).decode()
        r = subprocess.CompletedProcess(words, int(code), out, self._errors(since))
        if check:
            assert r.returncode == 0, r.stdout + r.stderr
        return r

    def close(self):
        """Ends the probe; what the sanitizers found at its exit fails the
        test that was last."""
        self._proc.stdin.close()
        code = self._proc.wait(timeout=HANG_LIMIT)
        self._proc.stdout.close()
        assert code == 0 and not self._pending, self._errors()


@pytest.fixture(scope="module")
def served_probe(tmp_path_factory):
    p = ServedProbe(tmp_path_factory.mktemp("served_probe") / "stderr")
    yield p
    p.close()


@pytest.fixture
def probe(served_probe):
    return served_probe.run


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def python_lines(path, key):
    """What the probe prints, as the Python reader sees the file."""
    return ["%d %d %d %d %d %d %d %d %d %s" % (b.version, b.media, b.kind, b.codec, b.scrambled,
                                                len(b.payload), b.utc, b.pts, b.sequence,
                                                fnv(card.payload_of(b, key)))
            for b in card.read_file(path)]


def card_tree(tmp_path, key):
    """A record root holding one C++-written recording."""
    hour = tmp_path / "rawdata" / "2024-03-01" / "23"
    hour.mkdir(parents=True)
    for d in (tmp_path / "rawdata", hour.parent, hour):
        os.chmod(d, 0o775)
    raw, index = hour / str(START), hour / ("%d.txt" % START)
    return raw, index


@pytest.mark.parametrize("key", ["", KEY])
def test_files_written_in_cpp_pass_the_checker_and_read_alike(probe, tmp_path, key):
    raw, index = card_tree(tmp_path, key)
    probe("write", raw, index, key)
    assert card.check(str(tmp_path), key or None) == []
    blocks = card.read_file(raw)
    assert blocks[0].offset == 0 and blocks[0].kind == card.KEY and len(blocks[0].payload) == 300
    # Key frames and audio scrambled with a key, other video never.
    assert [b.scrambled for b in blocks] == ([1, 1, 0, 0, 1, 1] if key else [0] * 6)
    tag = [b for b in blocks if b.kind == card.TAG][0]
    assert struct.unpack("<III", tag.payload) == (1, 30, 0)
    assert probe("read", raw, key).stdout.splitlines() == python_lines(raw, key)
    # The restored payloads are the bytes the probe made.
    first = card.payload_of(blocks[0], key)
    assert first == bytes((i * 7 + 1) & 0xFF for i in range(300))
    out = card.extract(str(raw), str(tmp_path / "out"), key)
    assert os.path.getsize(out["video"]) == 300 + 90 + 64
    assert os.path.getsize(out["audio"]) == 160 + 170


def test_files_written_in_python_read_in_cpp(probe, tmp_path):
    big = card.block_bytes(card.VIDEO, card.KEY, 8, bytes(range(256)) * 255 + bytes(232), utc=START)
    assert struct.unpack(">I", big[:4])[0] < 512  # reads as version 1 by the old test
    blocks = [big, card.block_bytes(card.AUDIO, card.OTHER, 4, b"\x01" * 50, pts=20, utc=START + 20)]
    blocks.append(card.static_tag(big, 2, 60, 0, 9))
    v2 = tmp_path / "v2"
    card.write_v2(v2, blocks)
    assert probe("read", v2, "").stdout.splitlines() == python_lines(v2, None)
    assert probe("read", v2, "").stdout.splitlines()[0].split()[:6] == ["2", "2", "1", "8", "0", "65512"]

    v1 = tmp_path / "v1"
    card.write_v1(v1, [card.v1_codec_info(1, 6), card.v1_block(2, 1, b"\x00\x00\x00\x01\x65" * 30, utc=START),
                       card.v1_block(3, 0, b"skip me"), card.v1_block(1, 0, b"\xd5" * 80, pts=20, utc=START + 20)])
    lines = probe("read", v1, "").stdout.splitlines()
    assert lines == python_lines(v1, None)
    assert [line.split()[:4] for line in lines] == [["1", "2", "1", "1"], ["1", "1", "0", "6"]]


def test_broken_files_are_refused_by_both_readers(probe, tmp_path):
    good = card.block_bytes(card.VIDEO, card.KEY, 1, b"k" * 100, utc=START)
    cases = {
        "torn payload": good[:-1],
        "length disagrees": good[:4] + good[4:8] + struct.pack("<I", 99) + good[12:],
        "short codec block": card.v1_block(4, 0, b"264 "),
    }
    for name, data in cases.items():
        path = tmp_path / name.replace(" ", "_")
        path.write_bytes(data)
        assert probe("read", path, "", check=False).returncode == 3, name
        with pytest.raises(card.CardError):
            card.read_file(path)


def test_the_checker_finds_what_is_wrong_with_a_tree(probe, tmp_path):
    def fresh(name):
        root = tmp_path / name
        raw, index = card_tree(root, "")
        probe("write", raw, index, "")
        return root, raw, index

    faults = {
        "folder mode": lambda root, raw, index: os.chmod(raw.parent, 0o755),
        "day name": lambda root, raw, index: (root / "rawdata" / "tmp").mkdir(),
        "file name": lambda root, raw, index: (raw.parent / "notes").write_text("x"),
        "index offset": lambda root, raw, index: index.write_text(
            index.read_text().replace(" 0 0\n", " 4 0\n", 1)),
        "missing index line": lambda root, raw, index: index.write_text(index.read_text().split("\n", 1)[1]),
        "torn block": lambda root, raw, index: raw.write_bytes(raw.read_bytes()[:-3]),
        "section list": lambda root, raw, index: (root / "rawdata" / "section").write_bytes(b"\0" * 40),
        "gap list": lambda root, raw, index: (root / "offlineevent").write_bytes(b"\0" * 32),
        "systime": lambda root, raw, index: (root / "systime").write_bytes(b"\0" * 3),
        "tag target": lambda root, raw, index: raw.write_bytes(
            raw.read_bytes().replace(struct.pack("<III", 1, 30, 0), struct.pack("<III", 1, 30, 28))),
    }
    for name, spoil in faults.items():
        root, raw, index = fresh(name.replace(" ", "_"))
        assert card.check(str(root)) == [], name
        spoil(root, raw, index)
        assert card.check(str(root)) != [], name
    assert subprocess.run(["/usr/bin/python3", card.__file__, "check", str(tmp_path / "day_name")],
                          capture_output=True).returncode == 1


def test_the_timeline_check_finds_sections_the_files_do_not_hold(probe, tmp_path):
    raw, index = card_tree(tmp_path, "")
    probe("write", raw, index, "")
    utcs = [b.utc for b in card.read_file(raw)]
    section = tmp_path / "rawdata" / "section"

    def sections(*records):
        section.write_bytes(b"".join(struct.pack("<qqiiq", s, e, 1, 0, s) for s, e in records))
        return card.check_timeline(str(tmp_path), max_hole_ms=60)
    assert sections((utcs[0], utcs[-1]), (utcs[0], utcs[0])) == []
    for name, record in {"past the last frame": (utcs[0], utcs[-1] + 1000),
                         "before the first frame": (utcs[0] - 500, utcs[-1]),
                         "ends before it starts": (utcs[-1], utcs[0])}.items():
        assert sections(record) != [], name
    # Frames 40 ms apart: a hole to a section that allows only 10 ms.
    sections((utcs[0], utcs[-1]))
    assert card.check_timeline(str(tmp_path), max_hole_ms=10) != []


@pytest.mark.parametrize("scramble", [0, 1])
def test_recordings_of_the_writer_pass_the_checker(board, build_dir, tmp_path, scramble):
    env = board.env()
    r = subprocess.run([str(build_dir / "tests" / "sdcard_format_probe"), "record", "/mnt/sdcard/dev1", "130",
                        str(scramble)], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    root = board.path("/mnt/sdcard/dev1")
    key = KEY if scramble else None
    assert card.check(str(root), key) == []
    raws = sorted(p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit())
    assert [int(p.name) - START for p in raws] == [0, 62000, 124000]
    assert [s[:3] for s in card.list_records(str(root / "rawdata" / "section"))] == [(START, START + 128500, 1)]
    # Extracted payloads are the frames' bytes, in order, plain or restored.
    video, audio, seq = b"", b"", 0
    for t in range(0, 130000, 2000):
        for length, is_video in ((9000, True), (700, True), (320, False)):
            data = bytes((i * 5 + seq * 3) % 253 + 1 for i in range(length))
            if is_video:
                video += data
            else:
                audio += data
            seq += 1
    got_video, got_audio = b"", b""
    for raw in raws:
        out = card.extract(str(raw), str(tmp_path / raw.name), key)
        got_video += open(out["video"], "rb").read()
        got_audio += open(out["audio"], "rb").read()
    assert got_video == video
    assert got_audio == audio
    blocks = card.read_file(raws[0])
    assert [b.scrambled for b in blocks[:3]] == ([1, 0, 1] if scramble else [0, 0, 0])


def source_frames(count):
    """The frames the probe records, in order: (seq, is_video, payload)."""
    out = []
    for seq in range(count):
        length, is_video = ((9000, True), (700, True), (320, False))[seq % 3]
        out.append((seq, is_video, bytes((i * 5 + seq * 3) % 253 + 1 for i in range(length))))
    return out


def kill_probe_at(board, argv, stop):
    """Runs the probe a frame at a time and kills it, waiting before its next
    frame, once stop(seq, key) says so; returns the sequence number of the
    last key frame it reported."""
    import signal
    probe = subprocess.Popen([str(a) for a in argv], env=board.env(PROBE_STEP="1"), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    last_key = -1
    while True:
        probe.stdin.write("\n")
        probe.stdin.flush()
        line = probe.stdout.readline()
        assert line, "the probe ended early"
        words = line.split()
        while len(words) != 3 or words[0] != "W":  # its log lines
            line = probe.stdout.readline()
            assert line, "the probe ended early"
            words = line.split()
        seq, key = int(words[1]), words[2] == "1"
        if key:
            last_key = seq
        if stop(seq, key):
            break
    probe.send_signal(signal.SIGKILL)
    probe.wait(timeout=60)
    probe.stdout.close()
    probe.stdin.close()
    return last_key


def recover(board, build_dir):
    r = subprocess.run([str(build_dir / "tests" / "sdcard_format_probe"), "recover", "/mnt/sdcard/dev1"],
                       env=board.env(), capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    root = board.path("/mnt/sdcard/dev1")
    assert not list((root / "rawdata").glob("*/*/*.tmp"))
    assert card.check(str(root), KEY) == []
    assert os.path.getsize(root / "rawdata" / "section") % 32 == 0
    return sorted(p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit())


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_a_recording_killed_anywhere_is_recovered_whole(board, build_dir, tmp_path, seed):
    import random
    stop_after = random.Random(seed).randrange(1, 180)
    argv = [build_dir / "tests" / "sdcard_format_probe", "record", "/mnt/sdcard/dev1", "130", "1"]
    last_key = kill_probe_at(board, argv, lambda seq, key: seq + 1 >= stop_after)
    assert (board.path("/mnt/sdcard/dev1/rawdata") / "2024-03-01" / "23").exists()
    assert list((board.path("/mnt/sdcard/dev1/rawdata")).glob("*/*/*.tmp"))  # cut short, not closed

    recovered_prefix(board, build_dir, last_key)


def recovered_prefix(board, build_dir, last_key):
    """Recovers the card and checks what is left: an in-order prefix of the
    source, holding every frame before the last key frame the probe
    reported, the newest section ending at its last frame."""
    root = board.path("/mnt/sdcard/dev1")
    raws = recover(board, build_dir)
    blocks = [b for raw in raws for b in card.read_file(raw)]
    source = source_frames(len(blocks))
    assert [(b.sequence, card.payload_of(b, KEY)) for b in blocks] == [(s, p) for s, _, p in source]
    assert len(blocks) >= last_key
    if blocks:
        sections = card.list_records(str(root / "rawdata" / "section"))
        assert sections[-1][1] == blocks[-1].utc
    return blocks


def kill_writer_at(board, argv, point, **env):
    """Runs the probe until the writer stops at `point` ("NAME:N"), kills it
    there; returns the sequence number of the last key frame it reported."""
    import signal
    probe = subprocess.Popen([str(a) for a in argv], env=board.env(PROBE_POINT=point, **env),
                             stdout=subprocess.PIPE, text=True)
    last_key = -1
    try:
        for line in probe.stdout:
            words = line.split()
            if words[:1] == ["P"]:
                break
            if len(words) == 3 and words[0] == "W" and words[2] == "1":
                last_key = int(words[1])
        else:
            pytest.fail("the probe ended before the writer reached " + point)
    finally:
        probe.send_signal(signal.SIGKILL)
        probe.wait(timeout=60)
        probe.stdout.close()
    return last_key


# Points inside the writer where a scrambled recording is killed: the point's
# name and how often the writer passes it first, the probe's settings, and
# whether the card is left torn (a line past the file's end, a cut block)
# for the recovery to mend. A key frame after a pause flushes the groups
# before it ahead of the new section: killed in the section's append, the
# file holds them whole.
WRITER_POINTS = {
    "after a key frame's index line": ("index line:4", {}, True),
    "mid scrambled payload": ("scrambled piece:5", {}, True),
    "between a block's header and payload": ("block prefix:20", {}, True),
    "between close and create at rotation": ("rotation:1", {}, False),
    "mid section append": ("section append:2", {"PROBE_GAP_AT_S": 20}, False),
}


@pytest.mark.parametrize("where", sorted(WRITER_POINTS))
def test_a_recording_killed_inside_the_writer_is_recovered_whole(board, build_dir, where):
    point, env, torn = WRITER_POINTS[where]
    argv = [build_dir / "tests" / "sdcard_format_probe", "record", "/mnt/sdcard/dev1", "130", "1"]
    last_key = kill_writer_at(board, argv, point, **env)
    assert bool(card.check(str(board.path("/mnt/sdcard/dev1")), KEY)) == torn
    blocks = recovered_prefix(board, build_dir, last_key)
    assert blocks and last_key > 0
    sections = card.list_records(str(board.path("/mnt/sdcard/dev1/rawdata/section")))
    # Only the pause starts a second section, and its record never reached
    # the file before the kill.
    assert len(sections) == 1


def test_a_recording_killed_mid_compaction_keeps_the_whole_list(board, build_dir):
    # Twelve stale records at the head of the list: the first new section
    # compacts it.
    rawdata = board.path("/mnt/sdcard/dev1/rawdata")
    rawdata.mkdir(parents=True)
    for d in (rawdata.parent, rawdata):
        os.chmod(d, 0o775)
    stale = [(START - 9000000 + i * 60000, START - 9000000 + i * 60000 + 30000, 0, 0, i) for i in range(12)]
    kept = [(START - 600000, START - 300000, 1, 0, 12), (START - 200000, START - 100000, 1, 0, 13)]
    seeded = b"".join(struct.pack("<qqiiq", *r) for r in stale + kept)
    (rawdata / "section").write_bytes(seeded)
    argv = [build_dir / "tests" / "sdcard_format_probe", "record", "/mnt/sdcard/dev1", "10", "1"]
    kill_writer_at(board, argv, "compaction:1")
    assert (rawdata / "section$$$$").exists()
    recover(board, build_dir)
    assert not (rawdata / "section$$$$").exists()
    assert (rawdata / "section").read_bytes() == seeded


STREAMS = {
    "h264+aac": ("h264_320x240.h264", 1, "h264", "audio_16k.aac", 4, "aac"),
    "h265+alaw": ("h265_320x240.h265", 8, "hevc", "audio_8k.alaw", 6, "alaw"),
}
FEED_SECONDS = 65


def clip_video(clip, seconds):
    """The video the feeder gives for `seconds`: the clip's units looped."""
    import media_fixtures
    source = media_fixtures.fixture(clip).read_bytes()
    units = media_fixtures.read_index(clip + ".index")
    span = units[-1].time_ms + (units[1].time_ms - units[0].time_ms)
    return b"".join(source[u.offset:u.offset + u.size]
                    for loop in range(seconds * 1000 // span + 1) for u in units
                    if loop * span + u.time_ms < seconds * 1000)


def playback(board, build_dir, tmp_path):
    """The recordings read back from the first one's start through the
    recorder's flat read functions: (video bytes, audio bytes, the probe's
    "R seq media type" lines)."""
    video, audio = tmp_path / "played.video", tmp_path / "played.audio"
    r = subprocess.run([str(build_dir / "tests" / "sdcard_format_probe"), "playback", "/mnt/sdcard/dev1",
                        str(START), str(video), str(audio)],
                       env=board.env(), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    frames = [line.split()[1:] for line in r.stdout.splitlines() if line.startswith("R ")]
    return video.read_bytes(), audio.read_bytes(), frames


def feed_argv(build_dir, stream, seconds, scramble):
    import media_fixtures
    clip, vcodec, _, audio, acodec, _ = STREAMS[stream]
    return [build_dir / "tests" / "sdcard_format_probe", "feed", "/mnt/sdcard/dev1", media_fixtures.fixture(clip),
            media_fixtures.fixture(clip + ".index"), vcodec, media_fixtures.fixture(audio), acodec, seconds,
            scramble]


@pytest.mark.parametrize("scramble", [0, 1])
@pytest.mark.parametrize("stream", sorted(STREAMS))
def test_recorded_clips_extract_to_their_source_frames(board, build_dir, tmp_path, stream, scramble):
    import media_fixtures
    clip, _, vfmt, audio, _, afmt = STREAMS[stream]
    r = subprocess.run([str(a) for a in feed_argv(build_dir, stream, FEED_SECONDS, scramble)],
                       env=board.env(), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    root = board.path("/mnt/sdcard/dev1")
    key = KEY if scramble else None
    assert card.check(str(root), key) == []
    raws = sorted(p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit())
    assert len(raws) == 2  # rotated at the first key frame after 60 s

    # Key frames and audio are scrambled with the product definition, other video never.
    blocks = card.read_file(raws[0])
    for b in blocks[:60]:
        assert b.scrambled == (1 if scramble and (b.media == 1 or b.kind == 1) else 0), b[:7]

    got_video, got_audio = b"", b""
    for raw in raws:
        out = card.extract(str(raw), str(tmp_path / raw.name), key)
        got_video += open(out["video"], "rb").read()
        got_audio += open(out["audio"], "rb").read()
    want = clip_video(clip, FEED_SECONDS)
    assert got_video == want
    (tmp_path / "want.video").write_bytes(want)
    (tmp_path / "got.video").write_bytes(got_video)
    assert framemd5(tmp_path / "got.video", vfmt) == framemd5(tmp_path / "want.video", vfmt)

    looped = media_fixtures.fixture(audio).read_bytes() * 4
    assert len(got_audio) > len(looped) // 4 * 3  # more than three rounds of the track
    assert got_audio == looped[:len(got_audio)]
    (tmp_path / "got.audio").write_bytes(got_audio)
    decode = ["-f", afmt] + (["-ar", "8000", "-ac", "1"] if afmt == "alaw" else [])
    code, errors = decode_errors(tmp_path / "got.audio", decode)
    assert code == 0 and not errors, errors

    # Read back as playback reads it: across both files, unscrambled, the
    # frames in order and equal to the source.
    played_video, played_audio, frames = playback(board, build_dir, tmp_path)
    assert played_video == want
    assert played_audio == got_audio
    sequences = [int(seq) for seq, _, _ in frames]
    assert sequences == sorted(sequences) and len(sequences) == len(set(sequences))
    assert framemd5(tmp_path / "played.video", vfmt) == framemd5(tmp_path / "want.video", vfmt)


# Where a scrambled clip recording is killed: the key frame that opens the
# second file (its index line written), and the 20th frame after a key frame.
# Arguments: key frames so far, frames since the last one, this one a key.
KILL_POINTS = {
    "rotation key frame": lambda keys, since_key, key: key and keys == 61,
    "inside a GOP": lambda keys, since_key, key: keys == 30 and since_key == 20,
}


@pytest.mark.parametrize("point", sorted(KILL_POINTS))
def test_a_killed_clip_recording_keeps_a_decodable_prefix(board, build_dir, tmp_path, point):
    clip, _, vfmt, _, _, _ = STREAMS["h264+aac"]
    keys, frames_in_gop = 0, 0

    def stop(seq, key):
        nonlocal keys, frames_in_gop
        keys += 1 if key else 0
        frames_in_gop = 0 if key else frames_in_gop + 1
        return KILL_POINTS[point](keys, frames_in_gop, key)

    kill_probe_at(board, feed_argv(build_dir, "h264+aac", 90, 1), stop)
    raws = recover(board, build_dir)
    blocks = [b for raw in raws for b in card.read_file(raw)]
    video = b"".join(card.payload_of(b, KEY) for b in blocks if b.media == 2 and b.kind != 3)
    want = clip_video(clip, 90)
    assert video == want[:len(video)]
    # Every GOP before the last reported key frame is kept (that key frame
    # itself may still have sat in the file's buffer).
    kept_keys = sum(1 for b in blocks if b.media == 2 and b.kind == 1)
    assert kept_keys >= keys - 1
    (tmp_path / "got.video").write_bytes(video)
    assert len(framemd5(tmp_path / "got.video", vfmt)) == sum(1 for b in blocks if b.media == 2)
    # Playback reads the same prefix back, unscrambled.
    played_video, _, _ = playback(board, build_dir, tmp_path)
    assert played_video == video
    assert framemd5(tmp_path / "played.video", vfmt) == framemd5(tmp_path / "got.video", vfmt)


def test_files_cut_short_by_a_full_card_stay_whole_and_recording_goes_on(board, build_dir, tmp_path):
    # No file may grow past 100 kB: writes fail there as on a full card.
    limit = 100000
    r = subprocess.run([str(a) for a in feed_argv(build_dir, "h265+alaw", 65, 0)],
                       env=board.env(PROBE_FSIZE=str(limit)), capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    written = [int(line.split()[1]) for line in r.stdout.splitlines() if line.startswith("W ")]
    root = board.path("/mnt/sdcard/dev1")
    assert card.check(str(root)) == []
    raws = sorted(p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit())
    assert len(raws) >= 3  # each cut file is followed by a new one at the next key frame
    want = clip_video("h265_320x240.h265", 65)
    sequences, parts, counts = [], [], []
    for n, raw in enumerate(raws):
        assert os.path.getsize(raw) <= limit
        blocks = card.read_file(raw)
        assert blocks[0].media == 2 and blocks[0].kind == 1, raw
        video = b"".join(b.payload for b in blocks if b.media == 2)
        assert want.find(video) >= 0, raw  # a run of whole source frames
        parts.append(tmp_path / ("part%d.video" % n))
        parts[-1].write_bytes(video)
        counts.append(sum(1 for b in blocks if b.media == 2))
        sequences += [b.sequence for b in blocks]
    # Each file's video decodes, frame for frame.
    assert [len(lines) for lines in framemd5_many(parts, "hevc")] == counts, raws
    assert sequences == sorted(sequences) and set(sequences) < set(written)


def blocked_lock_of(pid):
    """Whether /proc/locks shows a POSIX lock request of pid waiting."""
    with open("/proc/locks") as f:
        return any("->" in line and " %d " % pid in line for line in f)


def test_event_lists_are_whole_records_written_under_the_readers_lock(board, build_dir):
    import fcntl
    import time
    home = board.path("/mnt/sdcard/dev1")
    home.mkdir(parents=True, exist_ok=True)
    probe = subprocess.Popen([str(build_dir / "tests" / "sdcard_format_probe"), "lists", "/mnt/sdcard/dev1"],
                             env=board.env(PROBE_STEP="1"), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
    try:
        while probe.stdout.readline().strip() != "ready":
            assert probe.poll() is None, "the probe ended early"
        # A reader holds the tag list: the tag's end waits for it.
        with open(home / "eventlist", "ab") as held:
            fcntl.lockf(held, fcntl.LOCK_EX)
            probe.stdin.write("\n")
            probe.stdin.flush()
            deadline = time.monotonic() + HANG_LIMIT  # only stops a hang
            while not blocked_lock_of(probe.pid):
                assert time.monotonic() < deadline and probe.poll() is None
                time.sleep(0.01)
            assert card.list_records(str(home / "eventlist")) == []
            fcntl.lockf(held, fcntl.LOCK_UN)
        while probe.stdout.readline().strip() != "written":
            assert probe.poll() is None, "the probe ended early"
        assert probe.wait(timeout=60) == 0
    finally:
        if probe.poll() is None:
            probe.kill()
        probe.stdin.close()
        probe.stdout.close()

    # Read as another program reads them: whole records, in the card's layout.
    assert card.check_list(str(home / "eventlist"), 32) == []
    assert card.list_records(str(home / "eventlist")) == [(START + 1000, START + 6000, 1, 3, START + 1000)]
    # The sync event, marked deleted in place.
    assert card.list_records(str(home / "eventsynclist")) == [(START + 2000, START + 9000, 0, 5, START + 2000)]
    gaps = card.list_records(str(home / "offlineevent"), 24)
    assert gaps == [(START + 10000, START + 70000, 2, 0)]


# Faults of the card while a clip is recorded: from a frame (or from the
# writer's stop on) to a frame (or to the end), each short enough (30 frames,
# about half a second) that the recorder does not give up (61 failures).
OK = ("card", "ok")
CARD_FAULTS = {
    "failing writes": (("card", "eio"), 300, OK, 330),
    "a full card": (("card", "full"), 300, OK, 330),
    "a failing flush": (("card", "flush"), 300, OK, 330),
    "a failing final flush": (("card", "flush"), "stop", OK, None),
    "a card pulled and put back": (("sd", "pull"), 300, ("sd", "insert", "--fs", "vfat"), 330),
}


@pytest.mark.parametrize("fault", sorted(CARD_FAULTS))
def test_a_card_failing_for_a_while_keeps_whole_files_and_a_true_timeline(board, build_dir, card_faults, fault):
    fail, start, heal, end = CARD_FAULTS[fault]
    seen, keys = [], []

    def on_frame(count, seq, key, pid):
        seen.append(seq)
        if key:
            keys.append(seq)
        if count == start:
            simctl(board, *fail)
        elif count == end:
            simctl(board, *heal)
    code, _ = run_stepped(feed_argv(build_dir, "h265+alaw", 20, 0), board.env(), on_frame,
                          on_stop=lambda pid: simctl(board, *fail) if start == "stop" else None)
    assert code == 0
    if end is None:
        simctl(board, *heal)
    root = board.path("/mnt/sdcard/dev1")
    # Nothing the writer named finished is torn: what a failed flush left for
    # the recovery is made whole by the next start.
    for raw in (root / "rawdata").glob("*/*/*"):
        if raw.name.isdigit():
            assert card.check_raw(str(raw), str(raw) + ".txt") == [], raw
    raws = recover(board, build_dir)
    assert card.check_timeline(str(root)) == []
    want = clip_video("h265_320x240.h265", 20)
    sequences = []
    for raw in raws:
        blocks = card.read_file(raw)
        assert blocks[0].media == card.VIDEO and blocks[0].kind == card.KEY, raw
        assert want.find(b"".join(b.payload for b in blocks if b.media == card.VIDEO)) >= 0, raw
        sequences += [b.sequence for b in blocks]
    assert sequences == sorted(sequences) and set(sequences) <= set(seen)
    # The frames before the fault are on the card, and so are those after
    # it: recording came back.
    assert keys[0] in sequences
    if end is not None:
        assert seen[-1] in sequences
        # The fault cost frames, and the files around it are apart on the
        # timeline.
        assert len(sequences) < len(seen)
        assert len(card.list_records(str(root / "rawdata" / "section"))) >= 2


def test_a_clock_set_back_starts_a_file_with_its_key_frame_and_loses_nothing(board, build_dir):
    # The clock goes back an hour 7 s into the recording.
    env = board.env(PROBE_JUMP_AT_MS=7000, PROBE_JUMP_MS=-3600000)
    r = subprocess.run([str(a) for a in feed_argv(build_dir, "h264+aac", 20, 0)], env=env,
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    written = [int(line.split()[1]) for line in r.stdout.splitlines() if line.startswith("W ")]
    root = board.path("/mnt/sdcard/dev1")
    assert card.check(str(root)) == []
    assert card.check_timeline(str(root)) == []
    raws = sorted(p for p in (root / "rawdata").glob("*/*/*") if p.name.isdigit())
    assert len(raws) == 2
    # Each file opens on a key frame and holds a run of the source: the
    # group of pictures after the step went into the new file with its key
    # frame, and no frame was lost.
    want = clip_video("h264_320x240.h264", 20)
    sequences = []
    for raw in sorted(raws, key=lambda p: card.read_file(p)[0].sequence):
        blocks = card.read_file(raw)
        assert blocks[0].media == card.VIDEO and blocks[0].kind == card.KEY, raw
        assert want.find(b"".join(b.payload for b in blocks if b.media == card.VIDEO)) >= 0, raw
        sequences += [b.sequence for b in blocks]
    assert sorted(sequences) == sorted(written)
    sections = card.list_records(str(root / "rawdata" / "section"))
    assert len(sections) == 2 and all(start < end for start, end, _, _, _ in sections)

"""The card road through the real pelux: a provisioned camera with a card,
told by the simulated cloud that it has a service and asked by its profile
to record all the time, records its main stream to the card; a restart goes
on in a new file. The card it leaves passes the independent checker, its
frames decode with ffmpeg, and the recorder's own read calls play it back
across both files as the checker extracts it. Asked over the relay, the
camera plays its first recording back to a viewer on a connection of its
own: the frames the relay receives decode to the recording's frames. A
timeline request over the relay lists the section the camera recorded.
With record format 1 the camera writes MP4 files instead: one per minute
of wall time, each readable by ffprobe and ffmpeg; a killed run leaves its
open file playable to its last checkpoint, named by the next start."""
import base64
import json
import pathlib
import re
import signal
import subprocess

import pytest

import sdcard_check as card
from media_fixtures import framemd5
from timeline_reply import section_reply
import mp4_boxes
from conftest import provision_into_store, run_core_probe, simctl, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, ffprobe, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

# Continuous recording (record model 3) in the profile the cloud hands out.
PROFILE = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
           "<status support=\"1\">On</status><statusLight>On</statusLight>"
           "<sdCard support=\"1\"><recordModel>3</recordModel></sdCard>"
           "</general></profile>")
VIEWER = "viewer-p"
# Media package flags of a playback: the recording begins, and it ended.
FLAG_BEGIN, FLAG_END = 201, 200
VIDEO_CONFIG, AUDIO_CONFIG, VIDEO, AUDIO = 4, 3, 2, 1
VIDEO_FORMATS = {"h264": "h264", "hevc": "hevc"}
AUDIO_DECODE = {"aac": ["-f", "aac"], "alaw": ["-f", "alaw", "-ar", "8000", "-ac", "1"],
                "mulaw": ["-f", "mulaw", "-ar", "8000", "-ac", "1"]}


def raw_files(root, suffix=""):
    """The raw files of a record root in time order ("" finished, ".tmp" open)."""
    return sorted((p for p in (root / "rawdata").glob("*/*/*")
                   if p.name.endswith(suffix) and p.name[:len(p.name) - len(suffix)].isdigit()),
                  key=lambda p: int(p.name.split(".")[0]))


def indexed_keys(root):
    """Key frames indexed in the open raw file."""
    open_files = raw_files(root, ".tmp")
    if not open_files:
        return 0
    index = open_files[-1].with_name(open_files[-1].name.split(".")[0] + ".txt")
    return len(index.read_text().splitlines()) if index.exists() else 0


def record_a_while(board, start_program, root, keys, meanwhile=None):
    """One pelux run that logs in and records until `keys` key frames of a
    new file are indexed, then does `meanwhile`; SIGINT then ends it."""
    before = len(raw_files(root))
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: indexed_keys(root) >= keys), log_text(board)[-8000:]
        if meanwhile:
            meanwhile()
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    # The stop closes the open file under its final name.
    assert raw_files(root, ".tmp") == [] and len(raw_files(root)) == before + 1


def playback_media(sim_cloud):
    for media in sim_cloud.call("media"):
        if media.get("client_id") == VIEWER:
            return media
    return None


def playback_packages(sim_cloud):
    """The playback connection's packages in order (frames.jsonl)."""
    media = playback_media(sim_cloud)
    log = pathlib.Path(media["dir"]) / "frames.jsonl" if media else None
    if not log or not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines() if line.endswith("}")]


def play_back(board, sim_cloud, start_ms):
    """Asks, on the camera's main relay connection, for a playback of
    channel 0 from start_ms and waits until the recording's end is sent."""
    def info(kind, **extra):
        props = dict(channel_no="0", client_id=VIEWER, **extra)
        return {"type": kind, "properties": [{"key": k, "value": str(v)} for k, v in props.items()]}
    message = {"type": 15, "msg_cmd": {"cmd": 4, "infos": [info(4), info(1, start_time=start_ms)]}}
    assert sim_cloud.call("relay_send", message=message, device=DEVICE_ID, channel="720p") == 1
    assert wait_until(lambda: any(p["flags"] == FLAG_END for p in playback_packages(sim_cloud))), \
        (playback_packages(sim_cloud)[-5:], log_text(board)[-8000:])


def ask_timeline(board, sim_cloud, start_ms, end_ms, client="viewer-t"):
    """Asks for the card's timeline in server command 10 on the camera's
    main relay connection (the newest without a viewer's client id); the
    decoded section reply."""
    main = max(c["connection"] for c in sim_cloud.call("relay_log", device=DEVICE_ID, channel="720p")
               if not (c["login"] or {}).get("clientid"))
    request = {"type": 100, "clientid": client, "starttime": start_ms, "endtime": end_ms}
    message = {"type": 7, "server_cmd": {"client_count": 0, "type": 10, "deviceid": client,
                                         "content": json.dumps(request)}}
    assert sim_cloud.call("relay_send", message=message, connection=main) == 1

    def replies():
        log = sim_cloud.call("relay_log", connection=main)[0]["log"]
        commands = [e["fields"]["ipcam_cmd"] for e in log
                    if e.get("dir") == "in" and "ipcam_cmd" in e.get("fields", {})]
        return [c for c in commands if c.get("type") == 3 and c.get("deviceid") == client]
    assert wait_until(replies), log_text(board)[-6000:]
    return section_reply(base64.b64decode(replies()[0]["data"]))


def test_pelux_records_to_the_card_and_it_plays_back(board, sim_cloud, start_program, build_dir, tmp_path):
    camera(board, "SDCard=On\n")
    simctl(board, "sd", "insert", "--fs", "vfat")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # The relay answers the camera's web requests (its profile among them).
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
    # A paid service in every login answer: the core records only once it
    # knows its service.
    sim_cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)
    root = board.path("/mnt/sdcard") / DEVICE_ID
    record_a_while(board, start_program, root, 3)
    first_start = int(raw_files(root)[0].name)
    timeline = []

    def viewers():
        play_back(board, sim_cloud, first_start)
        timeline.append(ask_timeline(board, sim_cloud, first_start - 60000, first_start + 3600000))
    # After the restart a viewer asks for the first recording over the relay,
    # then for the card's timeline.
    record_a_while(board, start_program, root, 3, meanwhile=viewers)

    assert card.check(str(root)) == []
    raws = raw_files(root)
    video, audio = b"", b""
    blocks = []
    for raw in raws:
        blocks += card.read_file(raw)
        out = card.extract(str(raw), str(tmp_path / raw.name))
        video += open(out["video"], "rb").read()
        audio += open(out["audio"], "rb").read()
    media = [b for b in blocks if b.kind != card.TAG]
    vcodec = card.VIDEO_CODECS[media[0].codec]
    acodec = card.AUDIO_CODECS[next(b.codec for b in media if b.media == card.AUDIO)]
    (tmp_path / "card.video").write_bytes(video)
    (tmp_path / "card.audio").write_bytes(audio)

    # Each file opens on a key frame; the frames decode in order, the
    # recorder's key frames being the decoder's.
    frames = [b for b in media if b.media == card.VIDEO]
    info = ffprobe("-f", VIDEO_FORMATS[vcodec], "-count_frames", "-show_streams",
                   "-show_entries", "frame=key_frame", str(tmp_path / "card.video"))
    assert int(info["streams"][0]["nb_read_frames"]) == len(frames)
    assert [f["key_frame"] for f in info["frames"]] == [int(b.kind == card.KEY) for b in frames]
    # Sound time never runs back within a file: each frame's stamp is past
    # the one before, whatever lag the pictures' own stamps had.
    for raw in raws:
        sequences = [b.sequence for b in card.read_file(raw) if b.media == card.VIDEO]
        assert sequences == sorted(set(sequences)), raw
        sound_times = [b.pts for b in card.read_file(raw) if b.media == card.AUDIO]
        assert all(a < b for a, b in zip(sound_times, sound_times[1:])), (raw, sound_times)
    sound = ffprobe(*AUDIO_DECODE[acodec], "-count_frames", "-show_streams", str(tmp_path / "card.audio"))
    assert int(sound["streams"][0]["nb_read_frames"]) > 0

    # The recorder's read calls play the card back from the first file's
    # start, over into the second, frame for frame as extracted.
    start = int(raws[0].name)
    r = subprocess.run([str(build_dir / "tests" / "sdcard_format_probe"), "playback",
                        "/mnt/sdcard/" + DEVICE_ID, str(start), str(tmp_path / "played.video"),
                        str(tmp_path / "played.audio")],
                       env=board.env(), capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
    assert (tmp_path / "played.video").read_bytes() == video
    assert (tmp_path / "played.audio").read_bytes() == audio
    recorded = framemd5(tmp_path / "card.video", VIDEO_FORMATS[vcodec])
    assert framemd5(tmp_path / "played.video", VIDEO_FORMATS[vcodec]) == recorded

    # The playback connection: the begin flag first, the configuration
    # before the first frame, frames in order from the recording's first key
    # frame, the end flag once.
    packages = playback_packages(sim_cloud)
    assert packages[0]["flags"] == FLAG_BEGIN, packages[:3]
    assert [p["flags"] for p in packages].count(FLAG_END) == 1
    media_packages = [p for p in packages if p["type"] in (VIDEO_CONFIG, AUDIO_CONFIG, VIDEO, AUDIO)]
    first_video = next(i for i, p in enumerate(media_packages) if p["type"] == VIDEO)
    assert media_packages[first_video]["frame_type"] == 1
    assert [p["type"] for p in media_packages[:first_video]] == [VIDEO_CONFIG, AUDIO_CONFIG]
    sent = [p for p in media_packages if p["type"] == VIDEO]
    assert [p["seq"] for p in sent] == sorted({p["seq"] for p in sent})
    folder = pathlib.Path(playback_media(sim_cloud)["dir"])
    played = framemd5(next(folder.glob("video.*")), VIDEO_FORMATS[vcodec])
    first_file = sum(1 for b in card.read_file(raws[0]) if b.media == card.VIDEO)
    assert len(sent) == len(played) >= first_file
    assert played == recorded[:len(played)]
    sound = ffprobe(*AUDIO_DECODE[acodec], "-count_frames", "-show_streams", str(next(folder.glob("audio.*"))))
    assert int(sound["streams"][0]["nb_read_frames"]) > 0

    # The timeline: the first run's section, named by its first frame (the
    # key frame that opened the file) and ending on the last frame the
    # recorder took. Sound and pictures reach it from their own threads, so
    # that last frame need not be the latest: a sound frame a millisecond
    # later may have been written just before it.
    kind, result, more, sections = timeline[0]
    assert (kind, result, more) == (100, 0, 0) and sections, sections
    first_utcs = [b.utc for b in card.read_file(raws[0]) if b.kind != card.TAG]
    all_utcs = [b.utc for b in blocks if b.kind != card.TAG]
    assert (first_utcs[0], first_utcs[0], first_utcs[-1]) in sections, sections
    assert all(min(all_utcs) <= start <= end <= max(all_utcs) for _, start, end in sections), sections


# --- MP4 recording (record format 1) ----------------------------------------

def mp4_files(root, suffix=".mp4"):
    return sorted((root / "mp4").glob("*/*/*" + suffix))


def mp4_checkpointed(path):
    """A movie box among the top-level boxes before the media data."""
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        return False
    kinds = []
    at = 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        kinds.append(data[at + 4:at + 8])
        if size < 8 or data[at + 4:at + 8] == b"mdat":
            break
        at += size
    return b"moov" in kinds and kinds[-1:] == [b"mdat"] and int.from_bytes(data[at:at + 4], "big") > 16


def mp4_plays(path, acodec, steady=True, cut=False):
    """ffprobe and ffmpeg -xerror read the file: one video and one audio
    stream, sound times rising, a key frame first and, for a file the clock
    did not jump in, the duration frames ÷ rate within a frame. A file a
    card fault cut (cut) may hold no sound: the fault can come before the
    sound of its first pictures reached the card, and how far the sound
    lags depends on how busy the machine is. Answers the file's pictures
    and sound packets."""
    # The streams and every packet's time in one ffprobe run: a start loads
    # its two hundred libraries.
    r = subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams",
                        "-show_entries", "packet=pts_time,stream_index", str(path)],
                       capture_output=True, text=True, timeout=120)
    # A text, not a tuple: pytest cuts a long tuple's repr short in the middle.
    assert r.returncode == 0 and not r.stderr, f"{path}\n{r.stderr}\n{mp4_boxes.outline(path)}"
    answer = json.loads(r.stdout)
    streams = answer["streams"]
    assert [s["codec_type"] for s in streams] == ["video", "audio"], streams
    packets = answer.get("packets", [])
    assert streams[1]["codec_name"] == acodec
    video = streams[0]
    frames = int(video["nb_frames"])
    # The simulated encoder keeps its pace only roughly on a busy machine:
    # the duration is taken against the pictures' own times, the span of
    # frames - 1 intervals plus one average interval, within one frame.
    times = [float(p["pts_time"]) for p in packets if p["stream_index"] == 0]
    assert len(times) == frames
    times.sort()
    interval = (times[-1] - times[0]) / max(frames - 1, 1)
    if steady:
        assert abs(float(video["duration"]) - (times[-1] - times[0] + interval)) <= interval + 1e-3, video
    else:
        assert float(video["duration"]) >= times[-1] - times[0], video
    sound_times = [float(p["pts_time"]) for p in packets if p["stream_index"] == 1]
    assert sound_times or cut, (path, frames, times[-1] - times[0])
    assert all(a < b for a, b in zip(sound_times, sound_times[1:])), sound_times
    first = ffprobe("-select_streams", "v", "-read_intervals", "%+#1", "-show_entries", "frame=key_frame", str(path))
    # No frame: the first picture did not decode, or readers left it out.
    assert first.get("frames") and first["frames"][0]["key_frame"] == 1, (path, frames, first)
    r = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-xerror", "-i", str(path), "-f", "null", "-"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and not r.stderr, r.stderr
    mp4_boxes.walk(path.read_bytes())
    return frames, len(sound_times)


@pytest.mark.parametrize("payload,acodec", [("aac", "aac"), ("g711a", "pcm_alaw")])
def test_pelux_records_mp4_files_and_a_killed_run_keeps_its_checkpoint(board, sim_cloud, start_program,
                                                                      payload, acodec):
    camera(board, "SDCard=On\n")
    para = board.path("/opt/conf/QC_palteron_PT21_para.ini")
    para.write_text(para.read_text().replace("[STREAMSET]\n", f"[STREAMSET]\nAudioPayload={payload}\n", 1))
    simctl(board, "sd", "insert", "--fs", "vfat")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    assert run_core_probe(board, "store", "batch", json.dumps([[124, "1"]]))["result"] == 0
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
    sim_cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)
    root = board.path("/mnt/sdcard") / DEVICE_ID

    # (1) Two rotations and more: the clock moves a minute on at a time.
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: any(mp4_checkpointed(p) for p in mp4_files(root, ".mp4.tmp"))), \
            log_text(board)[-8000:]
        for rotation in range(2):
            closed = len(mp4_files(root))
            simctl(board, "clock", "advance", "61")
            assert wait_until(lambda: len(mp4_files(root)) > closed), log_text(board)[-8000:]
            # The new file holds a GOP or more before the run goes on.
            assert wait_until(lambda: any(mp4_checkpointed(p) for p in mp4_files(root, ".mp4.tmp"))), log_text(board)[-8000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    # (2) Named by the local day, hour and minute; nothing left open.
    files = mp4_files(root)
    assert len(files) >= 3 and mp4_files(root, ".mp4.tmp") == []
    newest = max(files, key=lambda p: p.stat().st_mtime)
    for path in files:
        assert re.fullmatch(r"\d{4}-\d\d-\d\d/\d\d/\d\d(_\d+)?\.mp4",
                            path.relative_to(root / "mp4").as_posix()), path
        # (3) Every file plays. A clock step lands inside the file it ends (the
        # pictures up to the next key frame carry the step); the last file,
        # opened after the last step, runs steadily.
        try:
            frames = mp4_plays(path, acodec, steady=path == newest)[0]
        except AssertionError as error:
            # With what the camera's recorder said of its files.
            said = [line for line in log_text(board).splitlines() if "sdcard_mp4_" in line]
            raise AssertionError(f"{error}\n" + "\n".join(said[-80:])) from None
        assert frames > 0
    kept = {p: p.read_bytes() for p in files}

    # (4) A run killed after a few key frames: the closed files stay as they
    # were, the open one plays to its last checkpoint, the next start names it.
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: any(mp4_checkpointed(p) for p in mp4_files(root, ".mp4.tmp"))), \
            log_text(board)[-8000:]
    finally:
        run_.proc.send_signal(signal.SIGKILL)
        run_.proc.wait(timeout=30)
    assert all(p.read_bytes() == data for p, data in kept.items())
    cut = mp4_files(root, ".mp4.tmp")
    assert len(cut) == 1
    run_ = start_ready(start_program, board)
    try:
        named = cut[0].with_name(cut[0].name[:-4])
        assert wait_until(named.exists), log_text(board)[-8000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert mp4_plays(named, acodec)[0] > 0

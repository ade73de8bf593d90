"""Raw-data files of the cloud library end to end against the simulated
cloud: the relay hands the session its object-storage parameters, the
saver closes files of the fed clip, the direct uploader PUTs them to the
simulated bucket, whose signature check (botocore's S3SigV4Auth) accepts
them, and the relay gets their storage index; descrambled with the key of
that index each object is a whole raw-data file whose video decodes. With
every PUT refused the same files reach the relay over connections of
their own, byte for byte, and are deleted once the relay confirmed them.
The probe runs on the manual clock; the real-time limits only stop hangs."""
import hashlib
import pathlib
import subprocess
import sys

import media_fixtures
import pytest

from test_brook_api import api, make_api_relay, message_commands, start

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import stream_data_check  # noqa: E402

MAIN = "720p"
GOP = 25
CLIP = "h264_640x360.h264"
CLIP_UNITS = 500                  # 20 s at 25 fps
FOLDER = "/data/rawsave"
FW_DIRECT, RAWDATA_FOLDER, DIRECT_SPEED = 1, 38, 49


@pytest.fixture
def direct(sim_cloud, cloud_probe, board):
    board.path(FOLDER).mkdir(parents=True)
    relay = make_api_relay(sim_cloud, cloud_probe)
    # Every fed frame stays queued until it is written.
    assert api(relay, "param", channel=0, buffer_size=8 << 20, direct=True)["ret"] == 0
    api(relay, "running", key=FW_DIRECT, kind="byte", value=1)
    api(relay, "running", key=RAWDATA_FOLDER, kind="text", value=FOLDER)
    api(relay, "running", key=DIRECT_SPEED, kind="int", value=0)
    sim_cloud.call("relay_token", device=relay.device, token="1", duration="600", times=0)
    api(relay, "refresh")
    start(relay, streams=(0,))
    api(relay, "after_apply")
    return relay


def hand_out(relay, **settings):
    """The relay hands the session the bucket's parameters; the credentials."""
    creds = relay.cloud.call("relay_direct_storage", device=relay.device, channel=MAIN, did=relay.device,
                             **settings)
    assert creds["sent"] == 1
    return creds


def feed_seconds(relay, seconds):
    """Hands in `seconds` of the clip (video only), the clip again from its
    start every 20 s, the times going on. Each frame moves the clock 40 ms,
    so a GOP at a time, and none while the storage serves a PUT."""
    fed = 0
    while fed < seconds * 25:
        relay.storage_idle()
        first = fed % CLIP_UNITS
        count = min(GOP, CLIP_UNITS - first, seconds * 25 - fed)
        result = api(relay, "media", stream=0, video=str(media_fixtures.fixture(CLIP)),
                     index=str(media_fixtures.fixture(CLIP + ".index")), codec="h264",
                     first=first, count=count, ts=fed * 40)
        assert set(result["results"]) == {0}, result["results"]
        fed += count


def close_last_file(relay):
    """The send switch off closes the file the saver still writes (a file
    stays open across GOPs until its time, size or entry limit)."""
    assert api(relay, "send_data", mode=0)["ret"] == 0


def wait(relay, done, limit=240.0, step=200, board=None):
    """Moves the clock in steps until done() answers (`Relay.settle`: the
    clock stands while the storage serves a PUT). The limit only ends a
    hang."""
    return relay.settle(done, step, limit, 0.03, why=lambda: why_unsettled(relay, board))


# Lines of the writer's per-frame questions, which would fill a log tail.
CHATTER = ("RawDataSaveCallback type 2", "RawDataSaveCallback type 3")


def why_unsettled(relay, board):
    """What a wait that ran out found: files left, objects, indexes, and the
    log without the writer's per-frame questions."""
    left = [f.name for f in saved_files(board)] if board else []
    objects = [o["key"] for o in relay.cloud.call("objects")]
    indexes = [(i.get("idx"), i.get("span")) for i in storage_indexes(relay)]
    lines = [line for line in relay.probe.log_text().splitlines() if not any(c in line for c in CHATTER)]
    return "left %s\nobjects %s\nindexes %s\n%s" % (left, objects, indexes, "\n".join(lines[-80:]))


def storage_indexes(relay):
    """The storage-index entries (message command 2, info type 5) the
    session sent: their properties."""
    found = []
    for msg in message_commands(relay, 2):
        for info in msg.get("infos", []):
            if info.get("type") == 5:
                found.append({p["key"]: p.get("value", "") for p in info.get("properties", [])})
    return found


def saved_files(board):
    return sorted(board.path(FOLDER).rglob("stream_data/*.tmp"))


def decode(video: bytes, tmp_path):
    path = tmp_path / "object.h264"
    path.write_bytes(video)
    done = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", str(path), "-f", "null", "-"],
                          capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr[-2000:]


def test_files_reach_the_bucket_signed_and_scrambled_and_the_relay_gets_their_index(direct, board, tmp_path):
    relay = direct
    creds = hand_out(relay, provider="ModeS3AWS", key_length=8)
    feed_seconds(relay, 62)
    close_last_file(relay)
    # The session sends one index at a time, again until the cloud confirms
    # it by its begin time.
    confirmed = set()

    def settled():
        """(objects by key, indexes) once every file is uploaded and indexed."""
        if saved_files(board):
            return None
        by_key = {o["key"]: o for o in relay.cloud.call("objects")}
        indexes = {i["idx"]: i for i in storage_indexes(relay)}
        for i in indexes.values():
            if i["begintime"] not in confirmed:
                confirmed.add(i["begintime"])
                relay.cloud.call("relay_send", device=relay.device, channel=MAIN, message={"msg_cmd": {
                    "cmd": 2, "infos": [{"type": 5, "properties": [{"key": "begintime", "value": i["begintime"]}]}]}})
        # The saver writes from the switch to direct uploads on (after the
        # session's first stretch on the relay).
        enough = sum(int(i.get("span") or 0) for i in indexes.values()) >= 20000
        return (by_key, list(indexes.values())) if enough and set(indexes) == set(by_key) else None
    by_key, indexes = wait(relay, settled, board=board)
    objects = relay.cloud.call("objects")
    assert len({o["key"] for o in objects}) == len(objects), "one object per file"
    assert relay.cloud.call("storage_refused") == []
    log = relay.probe.log_text()
    for name in ("ak", "sk", "token"):
        assert creds[name] not in log, name
    assert "Signature=" not in log
    keys = set()
    for index in indexes:
        obj = by_key[index["idx"]]
        assert obj["bucket"] == "pelux-bucket" and obj["signed"] == "v4", obj
        assert obj["family"] in ("ipv4", "ipv6")
        assert obj["key"].startswith("7/%s/" % relay.device) and obj["key"].endswith(".tmp"), obj["key"]
        assert index["encodetype"] == "XOR128" and index["size"] == str(obj["size"]), index
        scramble = index["key"]
        assert len(scramble) == 8 and scramble.isalnum(), index
        keys.add(scramble)
        plain = pathlib.Path(relay.cloud.call("storage_descramble", bucket="pelux-bucket", key=obj["key"],
                                              scramble_key=scramble)).read_bytes()
        assert plain != pathlib.Path(obj["path"]).read_bytes(), "scrambled on the way"
        assert stream_data_check.check(plain) == [], obj["key"]
        assert stream_data_check.read(plain).index.span == int(index["span"])
        video, _, _ = stream_data_check.extract(plain)
        decode(video, tmp_path)
    assert len(keys) == len(indexes), "a fresh key for each upload"


def test_refused_puts_send_the_files_over_the_relay_and_they_are_deleted(direct, board):
    relay = direct
    relay.cloud.call("relay_raw_finish", mode="never")
    relay.cloud.call("storage_script", fault="refuse", times=0)
    hand_out(relay, provider="ModeS3AWS")
    feed_seconds(relay, 62)
    close_last_file(relay)

    def arrived():
        for summary in relay.cloud.call("relay_raw_files"):
            if summary["device"] == relay.device and summary["files"]:
                return summary["files"]
        return None
    # Unconfirmed, the files stay on the board: each arrived byte for byte.
    sent = wait(relay, arrived, board=board)
    local = {f.name: f.read_bytes() for f in saved_files(board)}
    for f in sent:
        name = f["description"]["begintime"] + ".tmp"
        assert hashlib.sha256(local[name]).hexdigest() == f["sha256"], name
        assert f["description"]["size"] == str(len(local[name]))
        assert stream_data_check.check(local[name]) == [], name
    assert relay.cloud.call("objects") == []
    refused = relay.cloud.call("storage_refused")
    assert len(refused) >= 2 and all(r["scheme"] == "v4" for r in refused), refused
    # Confirmed, every file is deleted.
    relay.cloud.call("relay_raw_finish", mode="after")
    wait(relay, lambda: not saved_files(board), board=board)
    assert relay.cloud.call("objects") == []

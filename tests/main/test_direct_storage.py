"""Direct storage through the real pelux: a provisioned camera with a paid
service, asked by its profile to record all the time and to use direct
storage, saves its main stream in raw-data files under the board's /tmp.
Once the relay hands it the bucket's parameters (the "ModeS3AWS" provider,
128-byte scrambling) it PUTs each file it closes to the simulated bucket,
whose signature check (botocore's S3SigV4Auth) accepts it, sends the relay
the file's storage index and deletes the file. Each object, descrambled
with its index's key, is a whole raw-data file whose video decodes. With
every PUT refused the files reach the relay over connections of their own,
byte for byte, and are deleted once the relay confirmed them."""
import hashlib
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, start_ready

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tools"))
import stream_data_check  # noqa: E402

pytestmark = pytest.mark.usefixtures("private_net")

# Continuous recording (record model 3) and direct storage in the profile
# the cloud hands out.
PROFILE = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
           "<status support=\"1\">On</status><statusLight>On</statusLight>"
           "<directStorage>On</directStorage>"
           "<sdCard support=\"1\"><recordModel>3</recordModel></sdCard>"
           "</general></profile>")
MAIN = "720p"
SAVED = "/tmp/" + DEVICE_ID + "/stream_data"
CLOSED = re.compile(r"close file (\S+/stream_data/(\d+)\.tmp), span")


def logged_in_camera(board, sim_cloud, start_program):
    """A provisioned camera with the profile above and a paid service in
    every login answer, started and logged in; its run."""
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID, text=PROFILE)
    sim_cloud.call("relay_login", device=DEVICE_ID, response={"service_status": 0}, times=0)
    run_ = start_ready(start_program, board)
    assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
    return run_


def hand_out(sim_cloud, **settings):
    """The relay hands the main channel the bucket's parameters; the
    credentials."""
    creds = sim_cloud.call("relay_direct_storage", device=DEVICE_ID, channel=MAIN, provider="ModeS3AWS",
                           did=DEVICE_ID, **settings)
    assert creds["sent"] == 1, creds
    return creds


def storage_indexes(sim_cloud):
    """The storage-index entries (message command 2, info type 5) the main
    channel sent: their properties."""
    found = []
    for record in sim_cloud.call("relay_log", device=DEVICE_ID, channel=MAIN):
        for entry in record["log"]:
            msg = (entry.get("fields") or {}).get("msg_cmd")
            if entry.get("dir") == "in" and msg and msg.get("cmd") == 2:
                for info in msg.get("infos", []):
                    if info.get("type") == 5:
                        found.append({p["key"]: p.get("value", "") for p in info.get("properties", [])})
    return found


def confirm(sim_cloud, begintime):
    """The cloud confirms an index by its begin time (the camera sends one
    index at a time, again until it is confirmed)."""
    sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN, message={"msg_cmd": {
        "cmd": 2, "infos": [{"type": 5, "properties": [{"key": "begintime", "value": begintime}]}]}})


def closed_files(board):
    """The raw-data files the saver closed for upload: name -> board path."""
    return {m.group(2): m.group(1) for m in CLOSED.finditer(log_text(board))}


def saved_names(board):
    folder = board.path(SAVED)
    return {p.name[:-4] for p in folder.glob("*.tmp")} if folder.exists() else set()


def decodes(video: bytes, tmp_path):
    path = tmp_path / "object.h264"
    path.write_bytes(video)
    done = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-xerror", "-i", str(path), "-f", "null", "-"],
                          capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0 and not done.stderr, done.stderr[-2000:]


def test_closed_files_reach_the_bucket_signed_and_the_relay_gets_their_index(board, sim_cloud, start_program,
                                                                              tmp_path):
    run_ = logged_in_camera(board, sim_cloud, start_program)
    indexes, found, wanted = {}, {}, set()
    try:
        creds = hand_out(sim_cloud, key_length=8)

        def all_in():
            """The first two files closed are each in the bucket, indexed at
            the relay and gone from the board. (The camera goes on closing
            files meanwhile: a busy host may never catch up with all of
            them at one moment.)"""
            for index in storage_indexes(sim_cloud):
                if index["begintime"] not in indexes:
                    indexes[index["begintime"]] = index
                    confirm(sim_cloud, index["begintime"])
            if not wanted:
                closed = closed_files(board)
                if len(closed) < 2:
                    return False
                wanted.update(sorted(closed, key=int)[:2])
            if not wanted <= set(indexes) or wanted & saved_names(board):
                return False
            objects = {o["key"]: o for o in sim_cloud.call("objects")}
            if not {indexes[name]["idx"] for name in wanted} <= set(objects):
                return False
            found.update(objects)
            return True
        assert wait_until(all_in), \
            (wanted, closed_files(board), indexes, sim_cloud.call("objects"), log_text(board)[-8000:])
        objects = found
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    log = log_text(board) + run_.output()
    assert sim_cloud.call("storage_refused") == []

    # Credentials and signatures stay out of the logs and the output.
    for name in ("ak", "sk", "token"):
        assert creds[name] not in log, name
    assert "Signature=" not in log

    # Each object, descrambled with its own key, is a whole raw-data file.
    keys = set()
    for begintime in sorted(wanted):
        index = indexes[begintime]
        obj = objects[index["idx"]]
        assert (obj["bucket"], obj["signed"]) == ("pelux-bucket", "v4"), obj
        assert obj["key"].startswith("7/%s/" % DEVICE_ID) and obj["key"].endswith(".tmp"), obj["key"]
        assert index["encodetype"] == "XOR128" and index["size"] == str(obj["size"]), index
        assert len(index["key"]) == 8 and index["key"].isalnum(), index
        keys.add(index["key"])
        plain = pathlib.Path(sim_cloud.call("storage_descramble", bucket="pelux-bucket", key=obj["key"],
                                            scramble_key=index["key"])).read_bytes()
        assert plain != pathlib.Path(obj["path"]).read_bytes(), "scrambled on the way"
        assert stream_data_check.check(plain) == [], begintime
        data = stream_data_check.read(plain)
        assert data.index.span == int(index["span"]) and data.index.size == len(plain), index
        video, _, _ = stream_data_check.extract(plain)
        decodes(video, tmp_path)
    assert len(keys) == len(wanted), "a fresh key for each upload"
    # Every file indexed was one the camera closed, each with its own object.
    assert set(indexes) <= set(closed_files(board)), (indexes, closed_files(board))
    assert len({i["idx"] for i in indexes.values()}) == len(indexes), indexes


def test_refused_puts_send_the_files_over_the_relay_and_they_are_deleted(board, sim_cloud, start_program):
    sim_cloud.call("relay_raw_finish", mode="never")
    sim_cloud.call("storage_script", fault="refuse", times=0)
    run_ = logged_in_camera(board, sim_cloud, start_program)
    try:
        hand_out(sim_cloud)

        def arrived():
            for summary in sim_cloud.call("relay_raw_files"):
                if summary["device"] == DEVICE_ID and summary["files"]:
                    return summary["files"]
            return None
        # Unconfirmed, a file stays on the board: it arrived byte for byte.
        assert wait_until(arrived), (sim_cloud.call("storage_refused"), log_text(board)[-8000:])
        sent = arrived()
        for f in sent:
            name = f["description"]["begintime"]
            local = board.path(SAVED) / (name + ".tmp")
            data = local.read_bytes()
            assert hashlib.sha256(data).hexdigest() == f["sha256"], name
            assert f["description"]["size"] == str(len(data))
            assert stream_data_check.check(data) == [], name
        refused = sim_cloud.call("storage_refused")
        assert len(refused) >= 2 and all(r["scheme"] == "v4" for r in refused), refused
        # Confirmed, the files sent are deleted.
        sim_cloud.call("relay_raw_finish", mode="after")
        names = {f["description"]["begintime"] for f in sent}
        assert wait_until(lambda: not names & saved_names(board)), \
            (names, saved_names(board), log_text(board)[-8000:])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert sim_cloud.call("objects") == []

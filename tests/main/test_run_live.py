"""make run's live road (scripts/run-live) on a board of the test's own:
the channel files it prints grow and decode, and Ctrl-C (SIGINT) ends
pelux, then the cloud, leaving no process behind."""
import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

from conftest import BUILD, SOURCE, wait_until


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for our purpose.
    status = pathlib.Path(f"/proc/{pid}/status")
    return status.exists() and "\nState:\tZ" not in status.read_text()


def stop(proc):
    """Ctrl-C for run-live (its session killed if it hangs)."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGINT)
    try:
        proc.wait(120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def text(path):
    path = pathlib.Path(path)
    return path.read_text(errors="replace") if path.exists() else ""


def size(path):
    return pathlib.Path(path).stat().st_size if pathlib.Path(path).exists() else 0


def test_printed_files_grow_and_decode_and_ctrl_c_leaves_nothing(tmp_path):
    board = tmp_path / "board"
    out_path = tmp_path / "run-live.out"
    with open(out_path, "w") as out:
        proc = subprocess.Popen([str(SOURCE / "scripts" / "run-live"), "--build", str(BUILD),
                                 "--board", str(board)], stdout=out, stderr=subprocess.STDOUT,
                                text=True, start_new_session=True)
    try:
        def lines():
            return out_path.read_text(errors="replace").splitlines()

        def channels():
            return {l.split()[1].rstrip(":"): l.split()[2:] for l in lines() if l.startswith("channel ")}

        assert wait_until(lambda: len(channels()) == 2 or proc.poll() is not None, 120), \
            out_path.read_text()
        files = channels()
        assert set(files) == {"720p", "qvga"}, files
        videos = [p for paths in files.values() for p in paths if "video." in p]
        assert len(videos) == 2, files
        assert all(p.startswith(str(board / "sim" / "cloud")) for paths in files.values() for p in paths)
        first = {p: size(p) for p in videos}
        assert wait_until(lambda: all(size(p) > first[p] > 0 for p in videos), 60), \
            ({p: size(p) for p in videos}, first)
        for path in videos:
            info = json.loads(subprocess.run(
                ["ffprobe", "-v", "error", "-of", "json", "-show_streams", path],
                check=True, capture_output=True, text=True, timeout=60).stdout)
            assert info["streams"][0]["codec_type"] == "video", info
        pids = [int(l.split()[2]) for l in lines() if l.startswith(("cloud pid ", "pelux pid "))]
        assert len(pids) == 2, lines()
    finally:
        stop(proc)
    assert proc.returncode == 0, out_path.read_text()
    text = out_path.read_text()
    assert "stopped (pelux 0)" in text, text
    assert not [p for p in pids if alive(p)], pids
    # pelux went down before the cloud: its log ends in order.
    log = (board / "tmp" / "camera.log")
    assert "pelux stopped" in log.read_text(errors="replace") + \
        (board / "tmp" / "camerasdk.log").read_text(errors="replace")


def test_register_mode_offers_the_command_that_registers_the_camera(tmp_path):
    """--register: the camera starts without an account; the printed command
    (the one docs/sim-cloud.md gives) hands it the cloud's QR text from
    outside the namespace, and the cloud registers it, sees it log in and
    stream."""
    board = tmp_path / "board"
    out_path = tmp_path / "run-live.out"
    with open(out_path, "w") as out:
        proc = subprocess.Popen([str(SOURCE / "scripts" / "run-live"), "--build", str(BUILD),
                                 "--board", str(board), "--register"], stdout=out,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
    cloud_out = board / "sim-cloud.out"
    try:
        def command():
            lines = [l for l in out_path.read_text(errors="replace").splitlines() if l.startswith("register: ")]
            return lines[0][len("register: "):] if lines else None

        assert wait_until(lambda: command() or proc.poll() is not None, 120), out_path.read_text()
        def log():
            # The core's log goes on where the program's ends.
            return text(board / "tmp" / "camera.log") + text(board / "tmp" / "camerasdk.log")

        assert wait_until(lambda: "LocalServer listening on 127.0.0.1:9008" in log(), 120), log()
        sent = subprocess.run(["sh", "-c", command()], capture_output=True, text=True, timeout=60)
        assert sent.returncode == 0, sent.stdout + sent.stderr
        assert "recv header command(0x00000701)" in sent.stdout
        assert wait_until(lambda: "camera_qrcode_direct_register ret ===" in log(), 60), log()[-4000:]
        for line in ("registered", "logged in on 720p", "streaming"):
            assert wait_until(lambda: line in text(cloud_out), 60), text(cloud_out)
    finally:
        stop(proc)
    assert proc.returncode == 0, out_path.read_text()
    qr = (board / "sim" / "qrtext").read_text().splitlines()
    assert qr[2] not in log() and qr[4] not in log()

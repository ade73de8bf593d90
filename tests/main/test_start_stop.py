"""pelux start on a fresh board: start-up and teardown order, the single
instance, stop, signals, the secret file and the start counter."""
import os
import signal
import stat
import subprocess
import time
import wave

import numpy
import pytest

from conftest import simctl
from entry_support import (in_order, line_time, log_lines, log_text, set_user_options, start_ready, wait_log,
                           without_setup)
from scramblers import secret_scramble as scramble, secret_unscramble as unscramble
from test_cli import run

pytestmark = pytest.mark.usefixtures("private_net")

START_ORDER = [
    "pelux starting ...",
    "CCameraApp::loop(): entering loop!",
    "start component(device box)",
    "start component(Manager::IConfigManager)",
    "start component(Manager::DetectManager)",
    "start component(N10ZudovOzodi9TProtocolILi3EEE): absent, skipped",
    "start component(Iot::IClientManager): absent, skipped",
    "start component(Media::IMedia)",
    "start component(CloudApp::ICloudApp)",
    "start component(local server)",
    "Orvik start count = 0",
]

TEARDOWN_ORDER = [
    "message recieved! msgtype(1)",
    "loop exiting",
    "stop component(local server)",
    "stop component(CloudApp::ICloudApp)",
    "stop component(Media::IMedia)",
    "stop component(N10ZudovOzodi9TProtocolILi3EEE): absent, skipped",
    "stop component(Iot::IClientManager): absent, skipped",
    "stop component(Manager::DetectManager)",
    "stop component(Manager::IConfigManager)",
    "stop component(device box)",
    "loop exited!",
    "pelux stopped",
]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_start_then_signal_tears_down_in_order(board, start_program, sig):
    run_ = start_ready(start_program, board)
    # The main thread logs the count after the local port's thread listens.
    assert wait_log(board, START_ORDER[-1], run=run_)
    assert -1 not in in_order(log_lines(board), START_ORDER), log_text(board)
    pidfile = board.path("/var/run/pelux.pid")
    assert pidfile.read_text().strip() == str(run_.proc.pid)
    assert run_.stop(sig) == 0, log_text(board)
    assert -1 not in in_order(log_lines(board), TEARDOWN_ORDER), log_text(board)
    assert not pidfile.exists()
    text = log_text(board)
    assert board.product_setting("product_secret") not in text


def test_started_program_carries_video(board, start_program):
    """The device box starts the video road: the main and second encoder
    channels deliver their first frames; the adaptor's stop ends the road
    (it stops the video encoder) before the box stops. The frames take the
    packet road into the stream sources."""
    set_user_options(board, "CompactBuffer=Off\n")
    run_ = start_ready(start_program, board)
    for channel in (0, 2):
        assert wait_log(board, f"ParseEncodeSpecific {channel}", run=run_), log_text(board)
    assert run_.stop(signal.SIGINT) == 0, log_text(board)
    assert -1 not in in_order(log_lines(board), [
        "video manager started", "stop component(CloudApp::ICloudApp)", "video manager stopped",
        "stop stream listener success.", "stop component(device box)", "pelux stopped"]), log_text(board)
    assert "reboot_by" not in log_text(board)


def test_start_refused_without_board_root(board):
    env = board.env()
    del env["PELUX_ROOT"]
    r = subprocess.run([str(board.program("pelux")), "start"], env=env,
                       capture_output=True, timeout=20)
    assert r.returncode == 255


def test_second_start_refused_and_stop_ends_the_first(board, start_program):
    first = start_ready(start_program, board)
    before = log_text(board)
    r = run(board, "start")
    assert (r.returncode, r.stderr) == (255, "pelux is already running!\n")
    # The running instance's log is left alone (it goes on growing).
    after = log_text(board)
    assert after.startswith(before)
    assert after.count("pelux starting ...") == 1
    r = run(board, "stop")
    assert (r.returncode, r.stdout) == (0, "pelux stopping ...\n")
    assert first.proc.wait(timeout=20) == 0
    assert "loop exited!" in log_text(board)
    assert any(l.startswith("sys kill %d 2" % first.proc.pid) for l in board.journal())


def process_state(pid) -> str:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return ""


def kernel_thread_pid():
    """A kernel thread (a process without a program), or None where the
    host shows none."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            os.readlink(f"/proc/{name}/exe")
        except FileNotFoundError:
            if process_state(name) not in ("", "Z"):
                return int(name)
        except OSError:
            pass
    return None


@pytest.mark.parametrize("holder", ["kernel thread", "zombie"])
def test_pid_file_naming_a_process_without_a_program_is_stale(board, start_program, holder):
    zombie = None
    if holder == "zombie":
        zombie = subprocess.Popen(["true"])
        for _ in range(2000):
            if process_state(zombie.pid) == "Z":
                break
            time.sleep(0.01)
        pid = zombie.pid
    else:
        pid = kernel_thread_pid()
        if pid is None:
            pytest.skip("no kernel thread visible")
    try:
        pidfile = board.path("/var/run/pelux.pid")
        pidfile.write_text(f"{pid}\n")
        r = run(board, "stop")
        assert (r.returncode, r.stdout) == (255, "pelux stopping ...\npelux is not running! ret(-12)\n")
        pidfile.write_text(f"{pid}\n")
        run_ = start_ready(start_program, board)
        assert pidfile.read_text() == f"{run_.proc.pid}\n"
        assert run_.stop() == 0
        assert not any(l.startswith(f"sys kill {pid} ") for l in board.journal())
    finally:
        if zombie:
            zombie.wait()


def test_dangling_pid_file_link_creates_nothing_outside_the_board(board, start_program, tmp_path):
    outside = tmp_path / "outside" / "pelux.pid"
    outside.parent.mkdir()
    pidfile = board.path("/var/run/pelux.pid")
    pidfile.symlink_to(outside)
    run_ = start_ready(start_program, board)
    assert not pidfile.is_symlink()
    assert pidfile.read_text() == f"{run_.proc.pid}\n"
    assert run_.stop() == 0
    assert list(outside.parent.iterdir()) == []


def test_start_with_a_config_nested_too_deeply_uses_the_backup(board, start_program):
    deep = "[" * 5000 + "]" * 5000
    board.path("/etc/conf/config.json").write_text('{"Volume": %s}' % deep)
    board.path("/etc/conf/config_bak.json").write_text('{"Volume": 3}')
    # Setup's scanning lines would rotate the log past the lines read here.
    without_setup(board)
    run_ = start_ready(start_program, board)
    assert run_.stop() == 0, log_text(board)
    assert -1 not in in_order(log_lines(board), [
        "parse json from configure file failed! filename(/etc/conf/config.json)",
        "load config failed! try to load backup file!",
        "pelux stopped"]), log_text(board)
    assert "parse json from configure file failed! filename(/etc/conf/config_bak.json)" \
        not in log_text(board)


def test_two_sigints_exit_cleanly_and_sigusr2_changes_the_led(board, start_program):
    run_ = start_ready(start_program, board)
    run_.proc.send_signal(signal.SIGUSR2)
    assert wait_log(board, "sim is Inserted", run=run_)
    assert "handle SIGUSR2! to change led." in log_text(board)
    assert run_.proc.poll() is None
    run_.proc.send_signal(signal.SIGINT)
    run_.proc.send_signal(signal.SIGINT)
    assert run_.proc.wait(timeout=20) == 0
    # The camera core logs its own "loop exited!" when it stops.
    assert log_text(board).count("LoopRun]Info: loop exited!") == 1


def kest(board):
    return board.path("/etc/kest")


def test_secret_file_written_then_kept(board, start_program):
    secret = board.product_setting("product_secret")
    assert not kest(board).exists()
    run_ = start_ready(start_program, board)
    assert run_.stop() == 0, run_.output()[-3000:]
    data = kest(board).read_bytes()
    assert len(data) == 64
    text = data.rstrip(b"\0").decode()
    assert data == text.encode() + b"\0" * (64 - len(text))
    assert unscramble(text) == secret
    assert stat.S_IMODE(os.stat(kest(board)).st_mode) == 0o600

    run_ = start_ready(start_program, board)
    assert run_.stop() == 0
    assert kest(board).read_bytes() == data


@pytest.mark.parametrize("content", [b"", scramble("another secret", 4).encode()])
def test_secret_file_rewritten_when_empty_or_another_secret(board, start_program, content):
    kest(board).write_bytes(content)
    os.chmod(kest(board), 0o644)
    run_ = start_ready(start_program, board)
    assert run_.stop() == 0
    text = kest(board).read_bytes().rstrip(b"\0").decode()
    assert unscramble(text) == board.product_setting("product_secret")
    assert stat.S_IMODE(os.stat(kest(board)).st_mode) == 0o600


@pytest.mark.parametrize("script,module", [
    (None, "QN-C21"),
    ("#!/bin/sh\necho UNKNOWN\n", ""),
    ("#!/bin/sh\nexit 0\n", ""),
])
def test_module_id_from_the_version_script(board, start_program, script, module):
    if script is not None:
        p = board.path("/opt/pelux/getver.sh")
        p.write_text(script)
        p.chmod(0o755)
    run_ = start_ready(start_program, board)
    assert run_.stop() == 0
    assert "adaptor module id(%s)\n" % module in log_text(board)
    assert "cmd /opt/pelux/getver.sh 'moduleid'" in board.journal()


@pytest.mark.parametrize("count", [None, "0", "garbage"])
def test_start_count_unset_or_zero_does_nothing(board, start_program, count):
    without_setup(board)  # setup would play its own prompt
    env = {} if count is None else {"ORVIK_START_COUNT": count}
    run_ = start_ready(start_program, board, **env)
    assert wait_log(board, "Orvik start count = 0", run=run_)
    assert run_.stop() == 0
    text = log_text(board)
    assert "PlayTips(" not in text and "work log(" not in text


def test_start_count_one_plays_the_welcome_prompt_after_two_seconds(board, start_program):
    without_setup(board)  # setup would play its own prompt
    run_ = start_ready(start_program, board, ORVIK_START_COUNT="1")
    # The main thread logs the count and then waits; the board's clock is
    # moved past the wait, so the prompt comes at once and the log's stamps
    # (board time) show the two seconds however slowly the host ran.
    assert wait_log(board, "Orvik start count = 1", run=run_)
    simctl(board, "clock", "advance", "2")
    assert wait_log(board, "PlayTips(1)", run=run_)
    assert run_.stop() == 0
    lines = log_lines(board)
    counted, played = in_order(lines, ["Orvik start count = 1", "PlayTips(1)"])
    assert played > 0
    # The log's wall clock and the wait's monotonic one move together on
    # the board but for the host's slewing of its wall clock.
    assert (line_time(lines[played]) - line_time(lines[counted])).total_seconds() >= 1.99
    assert log_text(board).count("PlayTips(") == 1
    assert "work log(" not in log_text(board)


def test_welcome_prompt_plays_into_the_speaker_recording(board, start_program):
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace(
        "[USERINFO]\n", "[USERINFO]\nPlayWelcometips=On\nSupportMicphone=On\n", 1))
    run_ = start_ready(start_program, board, ORVIK_START_COUNT="1")
    try:
        assert wait_log(board, "Play file: [/opt/pelux/../audio/tips_8k_16bit/welcome.wav]", run=run_), \
            log_text(board)
        assert wait_log(board, "end thread!", run=run_)
    finally:
        assert run_.stop() == 0
    with wave.open(str(board.path("/sim/audio/speaker.wav"))) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (8000, 1, 2)
        samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    # Decoded A-law is never 0: the sound is the prompt, 0.2 s of it.
    sound = samples[samples != 0].astype(float)
    assert len(sound) == 1600
    peak = numpy.argmax(numpy.abs(numpy.fft.rfft(sound))) * 8000 / len(sound)
    assert abs(peak - 400) <= 10, "welcome.wav is the 400 Hz prompt"


def test_start_count_above_one_writes_the_work_log(board, start_program):
    without_setup(board)
    run_ = start_ready(start_program, board, ORVIK_START_COUNT="3")
    assert wait_log(board, "work log(1) level(11) dsts/launch text(exp,cnt_3)", run=run_)
    assert run_.stop() == 0
    assert "PlayTips(" not in log_text(board)

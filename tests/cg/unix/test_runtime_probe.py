"""Process-level behaviour of the runtime: record locks against another
process, ini saves waiting for a lock, the application loop's signals, the
pid file and the fatal-signal handler. Peers: Python's fcntl, os.kill and
configparser."""
import configparser
import fcntl
import os
import resource
import signal
import subprocess
import time

import pytest

from conftest import HANG_LIMIT

IDENTITY = "cg_runtime_probe"


@pytest.fixture
def probe(build_dir, board, tmp_path):
    """Runs the probe on the board; start() keeps it in the background."""
    exe = build_dir / "tests" / "cg_runtime_probe"
    if not exe.exists():
        pytest.fail(f"{exe} is not built")
    started = []

    class Probe:
        def run(self, *args, **env):
            out = subprocess.run([str(exe), *args], env=board.env(**env), cwd=tmp_path,
                                 capture_output=True, text=True, timeout=30)
            return out.returncode, out.stdout + out.stderr

        def start(self, *args, preexec_fn=None, **env):
            log = tmp_path / f"probe{len(started)}.out"
            proc = subprocess.Popen([str(exe), *args], env=board.env(**env), cwd=tmp_path,
                                    stdout=open(log, "wb"), stderr=subprocess.STDOUT,
                                    preexec_fn=preexec_fn)
            started.append(proc)
            proc.log = log
            proc.output = lambda: log.read_text(errors="replace")
            return proc

    yield Probe()
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def wait_until(cond, timeout=HANG_LIMIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.01)
    return cond()


def blocked_lock_of(pid):
    """True when /proc/locks shows a lock request of pid waiting."""
    with open("/proc/locks") as f:
        return any("->" in line and f" {pid} " in line for line in f)


@pytest.mark.parametrize("held, flags, expect", [
    (fcntl.LOCK_EX, 5, "0xc0000001"),  # shared, no wait: refused at once
    (fcntl.LOCK_EX, 4, "0xc0000001"),  # exclusive, no wait
    (fcntl.LOCK_SH, 5, "0x00000000"),  # shared next to shared
    (fcntl.LOCK_SH, 4, "0xc0000001"),
    (None, 4, "0x00000000"),
])
def test_record_locks_against_another_process(probe, board, held, flags, expect):
    path = board.path("/tmp/locked")
    path.write_text("data\n")
    with open(path, "r+") as f:
        if held is not None:
            fcntl.lockf(f, held)
        rc, out = probe.run("lock", "/tmp/locked", str(flags))
    assert rc == 0, out
    assert f"lock {expect}" in out


def test_ini_save_waits_for_a_lock_and_reads_back(probe, board):
    path = board.path("/etc/conf/probe.ini")
    path.write_text("[Old]\nkeep=1\n")
    with open(path, "r+") as f:
        fcntl.lockf(f, fcntl.LOCK_EX)
        proc = probe.start("ini-set", "/etc/conf/probe.ini",
                           "Net", "ip", "1.2.3.4",
                           "Net", "Name", "cam one = front",
                           "Old", "keep", "2")
        assert wait_until(lambda: blocked_lock_of(proc.pid)), proc.output()
        assert proc.poll() is None
        assert path.read_text() == "[Old]\nkeep=1\n"
    assert proc.wait(timeout=20) == 0, proc.output()
    assert "saved 0x00000000" in proc.output()
    assert not board.path("/etc/conf/probe.ini$$$$").exists()

    parser = configparser.ConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str
    parser.read_string(path.read_text())
    assert parser.sections() == ["Old", "Net"]
    assert dict(parser["Old"]) == {"keep": "2"}
    assert dict(parser["Net"]) == {"ip": "1.2.3.4", "Name": "cam one = front"}


def pid_file(board):
    return board.path(f"/var/run/{IDENTITY}.pid")


def test_sigterm_ends_the_loop_and_removes_the_pid_file(probe, board):
    proc = probe.start("loop", "3")
    assert wait_until(lambda: "ready" in proc.output()), proc.output()
    assert pid_file(board).read_text() == f"{proc.pid}\n"
    os.kill(proc.pid, signal.SIGTERM)
    assert proc.wait(timeout=20) == 0
    out = proc.output()
    assert "msg 1\n" in out
    assert "loop returned" in out and "destroyed" in out
    assert not pid_file(board).exists()


def test_hup_pipe_and_stop_through_the_pid_file(probe, board):
    proc = probe.start("loop", "3")
    assert wait_until(lambda: "ready" in proc.output()), proc.output()

    # A second instance is refused; the check sees the running one.
    rc, out = probe.run("loop", "1")
    assert "create failed 0xc0000001" in out
    rc, out = probe.run("check", IDENTITY)
    assert f"check 0 pid {proc.pid}" in out

    os.kill(proc.pid, signal.SIGHUP)
    assert wait_until(lambda: "msg 2\n" in proc.output()), proc.output()
    # SIGPIPE neither ends the process nor reaches the message functions;
    # the loop logs it.
    os.kill(proc.pid, signal.SIGPIPE)
    assert wait_until(lambda: "SIGPIPE signal catched." in proc.output()), proc.output()

    rc, out = probe.run("send", IDENTITY, "2")
    assert "send 0x00000000" in out
    assert wait_until(lambda: proc.output().count("msg 2\n") == 2), proc.output()
    assert any(line == f"sys kill {proc.pid} {int(signal.SIGHUP)}" for line in board.journal())

    rc, out = probe.run("send", IDENTITY, "1")  # SIGINT
    assert "send 0x00000000" in out
    assert proc.wait(timeout=20) == 0
    assert "msg 1\n" in proc.output()
    assert proc.output().count("msg ") == 3

    rc, out = probe.run("check", IDENTITY)
    assert "check -9 " in out
    rc, out = probe.run("send", IDENTITY, "1")
    assert "send 0xc0000001" in out


def test_fatal_signal_removes_the_pid_file_and_dumps(probe, board):
    def no_core_file():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    proc = probe.start("crash", preexec_fn=no_core_file, ASAN_OPTIONS="handle_segv=0")
    assert proc.wait(timeout=20) == -signal.SIGSEGV, proc.output()
    out = proc.output()
    assert "ready" in out
    assert "Fatal signal catched: 11." in out
    assert not pid_file(board).exists()


def test_fatal_signal_line_reaches_the_log_file(probe, board):
    def no_core_file():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    logdir = board.path("/var/log/probe")
    for sig in (signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS):
        logdir.mkdir(parents=True, exist_ok=True)
        proc = probe.start("crash-log", "/var/log/probe", str(int(sig)), preexec_fn=no_core_file,
                           ASAN_OPTIONS="handle_segv=0:handle_abort=0:handle_sigbus=0")
        assert proc.wait(timeout=20) == -sig, proc.output()
        assert f"Fatal signal catched: {int(sig)}." in proc.output()
        # Written through the descriptor the log made before the signal.
        log = (logdir / "probe.log").read_text(errors="replace")
        assert f"_cg_app_fatal_signal_handler]Error: Fatal signal catched: {int(sig)}.\n" in log, log
        assert not pid_file(board).exists()
        (logdir / "probe.log").unlink()

"""Shared pytest fixtures: the source and build trees, a fresh board, a
private network and the simulated cloud."""
import codecs
import contextlib
import ctypes
import importlib.machinery
import importlib.util
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("PELUX_SOURCE",
                                     pathlib.Path(__file__).resolve().parents[1]))
BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", SOURCE / "build" / "asan"))

# The real-time limit of a wait for something a program or peer brings
# about. It only ends a hang: on a busy machine a process may wait its turn
# for seconds, so it is minutes, never a measure of speed.
HANG_LIMIT = 180.0

# Python shared by the simulation and the tests (sim never imports tests),
# the tests' media fixtures and the cloud probe's driver.
for _shared in (SOURCE / "sim" / "pylib", SOURCE / "sim" / "cloud", SOURCE / "sim" / "netns",
                SOURCE / "tests" / "support",
                SOURCE / "tests" / "support" / "cloudprobe"):
    if str(_shared) not in sys.path:
        sys.path.insert(0, str(_shared))

import media_fixtures  # noqa: E402
from media_fixtures import replay_clips  # noqa: E402,F401
from simcloud import SimCloud  # noqa: E402
import provision  # noqa: E402
from board_template import lay_board  # noqa: E402
from clock_control import advance_clock, clock_advance  # noqa: E402
from provision import PROVISIONED_KEYS  # noqa: E402,F401
from cloudprobe_driver import CloudProbe  # noqa: E402


class BoardTree:
    """A simulated board laid in a fresh directory (sim/pylib/board_template)."""

    def __init__(self, root: pathlib.Path):
        self.root = root

    def path(self, device_path: str) -> pathlib.Path:
        return self.root / device_path.lstrip("/")

    def journal(self) -> list[str]:
        p = self.path("/sim/journal")
        return p.read_text().splitlines() if p.exists() else []

    def env(self, **extra) -> dict:
        env = dict(os.environ)
        env["PELUX_ROOT"] = str(self.root)
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def program(self, name: str) -> pathlib.Path:
        """The board's own copy of a program, in the product directory."""
        return self.path("/opt/pelux") / name

    def product_setting(self, key: str) -> str:
        """A value of the board's product settings (/opt/pelux/product.conf)."""
        for line in self.path("/opt/pelux/product.conf").read_text().splitlines():
            name, sep, value = line.partition("=")
            if sep and name.strip() == key:
                return value.strip()
        raise KeyError(key)


@pytest.fixture
def source_dir() -> pathlib.Path:
    return SOURCE


@pytest.fixture
def build_dir() -> pathlib.Path:
    return BUILD


def make_board(root: pathlib.Path) -> BoardTree:
    """A fresh board at `root`, with the overlay data the build made (laid
    as scripts/make-board lays it, without a process per step)."""
    return BoardTree(lay_board(root, BUILD / "bin"))


@pytest.fixture
def board(tmp_path) -> BoardTree:
    return make_board(tmp_path / "board")


SIMCTL = SOURCE / "sim" / "tools" / "simctl"


def simctl_program(board, *args) -> str:
    """Runs the board's control interface (sim/tools/simctl) as a program
    on the board, as a user does; its output."""
    return subprocess.run([str(SIMCTL), "--root", str(board.root), *map(str, args)], check=True,
                          capture_output=True, text=True, timeout=HANG_LIMIT).stdout


_SIMCTL_MODULE = None
_SIMCTL_LOCK = threading.Lock()


def simctl(board, *args) -> str:
    """The board's control interface (sim/tools/simctl) called in this
    process, as its program would run it; its output. A test calls it
    hundreds of times, and each start of its program costs a Python start.
    A failing command raises CalledProcessError, as the program's would."""
    global _SIMCTL_MODULE
    argv = ["--root", str(board.root), *map(str, args)]
    with _SIMCTL_LOCK:
        if _SIMCTL_MODULE is None:
            loader = importlib.machinery.SourceFileLoader("simctl", str(SIMCTL))
            module = importlib.util.module_from_spec(importlib.util.spec_from_loader("simctl", loader))
            loader.exec_module(module)
            _SIMCTL_MODULE = module
        out, err = io.StringIO(), io.StringIO()
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                code = _SIMCTL_MODULE.main(argv)
        except SystemExit as end:
            # sys.exit's rules: None is success, a message is printed and fails.
            code = end.code if end.code is None or isinstance(end.code, int) else 1
            if code == 1 and not isinstance(end.code, int):
                err.write(f"{end.code}\n")
    if code:
        raise subprocess.CalledProcessError(code, [str(SIMCTL), *argv], out.getvalue(), err.getvalue())
    return out.getvalue()


class BoardClock:
    """The board's monotonic clock as its programs read it: the host's plus
    the advance of its clock control, which only grows. Times a test reads
    from it are board times; a test moves it rather than waiting out a
    time-out, and bounds what it measures from below only, since the host's
    clock runs on beneath it at whatever pace the machine allows."""

    def __init__(self, board):
        self.board = board
        # The clock control is read and moved in this process (as simctl
        # does it): a wait that moves the clock every half second would
        # otherwise start a program per step.
        self.advance_s = clock_advance(board.root)

    def now_ms(self):
        return time.monotonic() * 1000 + self.advance_s * 1000

    def advance(self, seconds):
        self.advance_s = advance_clock(self.board.root, float("%.3f" % seconds))

    def move_to(self, board_ms):
        # Whole milliseconds, as the clock control takes them: a moment
        # less than half a millisecond away passes by itself.
        step_ms = round(board_ms - self.now_ms())
        if step_ms > 0:
            self.advance(step_ms / 1000)

    def advance_until(self, done, seconds, every=0.5, limit=None):
        """Moves the clock on by `seconds` every `every` seconds of real time
        until done() holds: a wait that had not begun at one move ends at
        the next. Whether done() came to hold (the limit only ends a hang)."""
        deadline = time.monotonic() + (HANG_LIMIT if limit is None else limit)
        while not done():
            if time.monotonic() > deadline:
                return False
            self.advance(seconds)
            end = time.monotonic() + every
            while not done() and time.monotonic() < end:
                time.sleep(0.01)
        return True


LOG_FILES = ("/tmp/camera.log", "/tmp/camerasdk.log")


def log_text(board) -> str:
    """The board's camera log; once pelux started the camera core, the
    process's lines go on in the core's log, which follows. While a run
    started by start_ready is watched, everything logged since it started,
    also what the log's wraps took from the files."""
    watch = getattr(board, "log_watch", None)
    if watch is not None:
        return watch.text()
    text = ""
    for name in LOG_FILES:
        p = board.path(name)
        if p.exists():
            text += p.read_text(errors="replace")
    return text


class LogFollower:
    """One board log file read as it grows, kept across the logger's wraps:
    a full log (some thousand lines) is emptied in place and starts over, so
    a line a waiter has not read yet may be gone from the file when it looks
    again. Everything read since the follower began is kept."""

    TAIL = 64  # bytes before the read position that must still stand there

    def __init__(self, path: pathlib.Path):
        self.path = path
        self.inode = None
        self.offset = 0
        self.tail = b""
        self.data = ""  # everything read, decoded
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")

    def poll(self):
        try:
            f = open(self.path, "rb")
        except FileNotFoundError:
            return
        with f:
            st = os.fstat(f.fileno())
            start = self.offset
            if st.st_ino != self.inode or st.st_size < self.offset:
                start = 0
            elif self.tail:
                # Emptied and written past the old end between two looks:
                # the bytes before the read position changed.
                f.seek(self.offset - len(self.tail))
                if f.read(len(self.tail)) != self.tail:
                    start = 0
            f.seek(start)
            new = f.read()
        self.inode = st.st_ino
        self.offset = start + len(new)
        self.tail = ((self.tail if start else b"") + new)[-self.TAIL:]
        if not start:
            self.decoder.reset()
        if new:
            self.data += self.decoder.decode(new)

    def text(self) -> str:
        return self.data


def follow_log(board) -> list:
    """Followers of the board log's files, each read once."""
    followers = [LogFollower(board.path(name)) for name in LOG_FILES]
    for f in followers:
        f.poll()
    return followers


def followed_text(followers) -> str:
    for f in followers:
        f.poll()
    return "".join(f.text() for f in followers)


def wait_until(check, limit=HANG_LIMIT) -> bool:
    """Polls until check() holds; the limit only ends a hang."""
    deadline = time.monotonic() + limit
    while not check():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class LogMark:
    """The board log as read at one moment: a wait after it counts only
    lines written later, also when the log wrapped in between (a count taken
    from log_text before an action may be more than the log holds after)."""

    def __init__(self, board, whole=False):
        self.lock = threading.Lock()
        self.followers = follow_log(board)
        self.starts = [0 if whole else len(f.data) for f in self.followers]

    def poll(self):
        with self.lock:
            for f in self.followers:
                f.poll()

    def text(self) -> str:
        self.poll()
        with self.lock:
            return "".join(f.data[start:] for f, start in zip(self.followers, self.starts))

    def count(self, text) -> int:
        self.poll()
        with self.lock:
            return sum(f.data.count(text, start) for f, start in zip(self.followers, self.starts))


def watch_log(board, run):
    """Reads the board log every few milliseconds while the run lives, so a
    line is read before a wrap can take it; log_text gives what was read."""
    watch = LogMark(board, whole=True)
    board.log_watch = watch

    def follow():
        while run.proc.poll() is None:
            watch.poll()
            time.sleep(0.01)
        watch.poll()

    threading.Thread(target=follow, name="board-log", daemon=True).start()
    return watch


def log_mark(board) -> LogMark:
    return LogMark(board)


def wait_log(board, text, count=1, timeout=HANG_LIMIT, run=None, after=None) -> bool:
    """Waits until text is in the board log count times (or the program
    ended); with a LogMark as `after`, count times after it. The limit only
    stops a hang (on two busy cores pelux took over 20 s to start). Lines
    written while it waits count even when the log wrapped before they were
    read."""
    if after is None and getattr(board, "log_watch", None) is not None:
        seen = lambda: board.log_watch.count(text)  # noqa: E731
    elif after is None:
        followers = follow_log(board)
        seen = lambda: followed_text(followers).count(text)  # noqa: E731
    else:
        seen = lambda: after.count(text)  # noqa: E731
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if seen() >= count:
            return True
        if run is not None and run.proc.poll() is not None:
            break
        time.sleep(0.02)
    return seen() >= count


class Running:
    """A program started on the board, its output collected in a file."""

    def __init__(self, proc, log_path):
        self.proc = proc
        self.log_path = log_path

    def output(self) -> str:
        return self.log_path.read_text(errors="replace")

    def wait_for(self, text: str, timeout: float = HANG_LIMIT) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.proc.poll() is not None:
                return text in self.output()
            time.sleep(0.05)
        return False

    def stop(self, sig=signal.SIGINT, timeout: float = HANG_LIMIT) -> int:
        # The limit only ends a hang: a stop on a busy two-core host has
        # been seen to take more than 20 s.
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)


# The simulated encoders replay clips of the one media-fixture set while
# pelux runs in a test: live encoding of the board's full-size main stream
# takes most of a core per running program.
REPLAY_CONTROL = """backend = replay
replay.h265 = /sim/media/main.h265
replay.h265.640x360 = /sim/media/small.h265
replay.h264 = /sim/media/main.h264
replay.jpeg = /sim/media/snap.mjpeg
"""


def select_replay(board: BoardTree):
    """Lets the board's encoders replay the clips, unless the test chose."""
    control = board.path("/sim/ctl/encoder")
    if control.exists():
        return
    media = board.path("/sim/media")
    media.mkdir(parents=True, exist_ok=True)
    cache = replay_clips()
    for name in media_fixtures.REPLAY_CLIPS:
        shutil.copyfile(cache / name, media / name)
    control.parent.mkdir(parents=True, exist_ok=True)
    control.write_text(REPLAY_CONTROL)


@pytest.fixture
def start_program(board, tmp_path):
    """Starts a program of the board's product directory in the background;
    pelux runs with replaying encoders."""
    started = []

    def start(name, *args, **env):
        if name == "pelux":
            select_replay(board)
        # A program started here writes over the log a watched run kept.
        board.log_watch = None
        log = tmp_path / f"{name}.out"
        with open(log, "wb") as out:
            proc = subprocess.Popen([str(board.program(name)), *args],
                                    cwd=board.path("/opt/pelux"), env=board.env(**env),
                                    stdout=out, stderr=subprocess.STDOUT)
        run = Running(proc, log)
        started.append(run)
        return run

    yield start
    for run in started:
        if run.proc.poll() is None:
            run.proc.kill()
            run.proc.wait()


# --- a network of the test's own ------------------------------------------

CLONE_NEWNET = 0x40000000
CLONE_NEWUSER = 0x10000000
_LIBC = ctypes.CDLL(None, use_errno=True)


def _become_user_namespace_root():
    """Without root: this process becomes root of a user namespace of its
    own, with a network namespace of its own as the one tests return to
    (the host's cannot be entered again from inside). Once per process."""
    if os.geteuid() == 0:
        return True
    uid, gid = os.getuid(), os.getgid()
    if _LIBC.unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0:
        return False
    pathlib.Path("/proc/self/setgroups").write_text("deny")
    pathlib.Path("/proc/self/uid_map").write_text(f"0 {uid} 1")
    pathlib.Path("/proc/self/gid_map").write_text(f"0 {gid} 1")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    return True


@pytest.fixture
def private_net():
    """Runs the test (and every program it starts) in a network namespace
    of its own with the loopback up, so fixed ports (9008, 443) are free and
    tests can run side by side."""
    if not _become_user_namespace_root():
        pytest.skip("no user namespace: errno %d" % ctypes.get_errno())
    home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    if _LIBC.unshare(CLONE_NEWNET) != 0:
        os.close(home)
        pytest.skip("no private network namespace: errno %d" % ctypes.get_errno())
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        yield
    finally:
        _LIBC.setns(home, CLONE_NEWNET)
        os.close(home)


@pytest.fixture
def card_faults(board, tmp_path):
    """The board's card with the faults of a real one: a card is inserted
    (unless the slot holds one) and the card's fault layer (sim/cardfault)
    mounted over its folder in a mount namespace of the test's own, for
    every program the test starts; `simctl card ...` switches its faults."""
    from card_layer import CardLayer
    missing = CardLayer.available()
    if missing:
        pytest.skip(missing)
    if not board.path("/dev/mmcblk0").exists():
        simctl(board, "sd", "insert", "--fs", "vfat")
    with CardLayer(board.root, BUILD / "bin" / "sim_cardfault", log=tmp_path / "cardfault.out") as layer:
        yield layer


@pytest.fixture
def loopback_stun_peer(private_net):
    """The independent STUN peer (tests/support/stun_peer.py) on 127.0.0.1
    in the test's own network namespace."""
    from stun_peer import StunPeer
    p = StunPeer("127.0.0.1")
    yield p
    p.close()


@pytest.fixture
def p2p_probe(private_net):
    """tests/support/p2p_probe in the test's own network namespace."""
    from p2p_probe_driver import P2PProbe
    p = P2PProbe()
    yield p
    p.close()


@pytest.fixture
def sim_cloud(private_net, board, tmp_path):
    """The simulated cloud for the board, inside the test's network
    namespace, attached to the board; ended with SIGTERM (SIGKILL after a
    grace period)."""
    cloud = SimCloud.start(board.root, tmp_path / "sim-cloud.out")
    try:
        yield cloud
    finally:
        cloud.stop()


@pytest.fixture
def cloud_probe(board, tmp_path):
    """Starts tests/support/cloudprobe on the board (environment given as
    keywords); every probe started is closed at the end."""
    probes = []

    def start(**env):
        probe = CloudProbe(BUILD / "tests" / "cloudprobe", board,
                           tmp_path / f"cloudprobe-{len(probes)}.err", **env)
        probes.append(probe)
        return probe

    yield start
    for probe in probes:
        probe.close()


# --- the camera core ----------------------------------------------------------

def run_core_probe(board, *args, dir_path=None, **popen):
    """Runs tests/support/coreprobe once on the board; its JSON answer."""
    argv = [str(BUILD / "tests" / "coreprobe")]
    if dir_path:
        argv += ["--dir", dir_path]
    argv += [str(a) for a in args]
    done = subprocess.run(argv, env=board.env(), capture_output=True, text=True, timeout=60,
                          check=False, **popen)
    # The core's threads print their own start and stop lines on the same
    # output: the answer is the last JSON line.
    lines = [line for line in done.stdout.strip().splitlines() if line.startswith(("{", "["))]
    assert lines, f"coreprobe {args}: no answer ({done.stdout[-1000:]} {done.stderr[-2000:]})"
    return json.loads(lines[-1])


@pytest.fixture
def core_probe(board):
    """Runs a camera core entry point through coreprobe on the board:
    core_probe("store", "get", 22) -> {"init": 0, "result": 0, "value": 50020}."""
    def run(*args, dir_path=None):
        return run_core_probe(board, *args, dir_path=dir_path)
    return run


def config_cipher_text(board, plain: str) -> str:
    """A secret as the service hands it out and registration stores it."""
    return provision.config_cipher_text(board.root, plain)


@pytest.fixture
def provisioned_device(sim_cloud, board):
    """A device provisioned by the simulated cloud and written into the
    board's config.cfg through coreprobe, as registration leaves it; the
    cloud's record of it."""
    return provision_into_store(sim_cloud, board, "PROVDEV1", "PROVSN1")


def provision_into_store(sim_cloud, board, device_id, serial):
    """Provisions the device at the simulated cloud and writes its account
    into the board's config.cfg as registration leaves it; the cloud's record."""
    record = sim_cloud.provision_device(device_id, serial)
    batch = provision.store_batch(board.root, record)
    answer = run_core_probe(board, "store", "batch", json.dumps(batch))
    assert answer == {"init": 0, "result": 0}, answer
    return record

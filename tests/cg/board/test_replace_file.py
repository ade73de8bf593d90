"""Whole-file replacement seen from outside: a file size limit (ulimit -f)
or a kill -9 at any step of Board::ReplaceFile leaves the old file or the
new one, never a cut one; and the product's writers of config.json, the
reboot-cause record and ini files, killed while writing, leave no empty
file. strace kills a program as it enters a chosen system call on a chosen
path, before the call does anything."""
import json
import os
import resource
import shutil
import signal
import subprocess

import pytest

TARGET = "/etc/conf/replaced.cfg"
OLD = b"the old content\n"
NEW = bytes(range(256)) * 256  # 64 KiB
LIMIT = 4096


@pytest.fixture
def strace():
    if not shutil.which("strace"):
        pytest.fail("strace is missing: run scripts/install-deps")
    if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine does not allow tracing")

    def killed_at(syscalls, path, argv, **kwargs):
        r = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(path),
                            "-e", f"inject={syscalls}:error=EIO:signal=KILL:when=1", *argv],
                           capture_output=True, timeout=120, **kwargs)
        assert r.returncode == -signal.SIGKILL, (r.returncode, r.stdout, r.stderr)

    return killed_at


def replace(board, build_dir, data, wrap=(), **kwargs):
    argv = [str(build_dir / "tests" / "replace_file_probe"), TARGET, "640"]
    return subprocess.run([*wrap, *argv], input=data, env=board.env(), capture_output=True,
                          timeout=60, **kwargs)


def test_a_file_size_limit_keeps_the_old_file(board, build_dir):
    target, temp = board.path(TARGET), board.path(TARGET + "$$$$")
    for ignored in (True, False):
        target.write_bytes(OLD)

        def small_files():
            if ignored:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, resource.RLIM_INFINITY))

        r = replace(board, build_dir, NEW, preexec_fn=small_files)
        assert target.read_bytes() == OLD
        if ignored:
            # The step is reported and the cut temporary file removed.
            assert (r.returncode, r.stdout) == (1, b"write 27\n"), r
            assert not temp.exists()
        else:
            # Killed by the limit: a cut copy that never became the file.
            assert r.returncode == -signal.SIGXFSZ, r
            assert temp.stat().st_size == LIMIT
        r = replace(board, build_dir, NEW)
        assert (r.returncode, r.stdout) == (0, b"ok\n"), r
        assert target.read_bytes() == NEW
        assert oct(target.stat().st_mode & 0o777) == oct(0o640)
        assert not temp.exists()


@pytest.mark.parametrize("syscalls, on, survives", [
    ("write", "temporary file", "old"),
    ("fsync", "temporary file", "old"),
    ("rename,renameat,renameat2", "temporary file", "old"),
    ("fsync", "folder", "new"),
])
def test_a_kill_between_the_steps_leaves_the_old_or_the_new_file(board, build_dir, strace,
                                                                  syscalls, on, survives):
    target = board.path(TARGET)
    target.write_bytes(OLD)
    path = board.path(TARGET + "$$$$") if on == "temporary file" else target.parent
    strace(syscalls, path, [str(build_dir / "tests" / "replace_file_probe"), TARGET, "640"],
           input=NEW, env=board.env())
    assert target.read_bytes() == {"old": OLD, "new": NEW}[survives]
    # Whatever the dead writer left, the next one replaces the file.
    r = replace(board, build_dir, NEW[:100])
    assert (r.returncode, r.stdout) == (0, b"ok\n"), r
    assert target.read_bytes() == NEW[:100]
    assert not board.path(TARGET + "$$$$").exists()


WRITERS = {
    # what: (file, old text, where the old text survives, probe and arguments,
    #        what the file holds after a run that is not killed)
    "config.json": ("/etc/conf/config.json", '{"Volume":1}\n', "/etc/conf/config_bak.json",
                    ["config_probe", "set", "Volume", "2"], '"Volume":2'),
    "reboot-cause record": ("/etc/conf/exception_record.cfg", '{"reboot_by_no_video":2}\n',
                            "/etc/conf/exception_record.cfg",
                            ["exception_probe", "write", "reboot_by_no_video"],
                            '"reboot_by_no_video":3'),
    "ini file": ("/etc/conf/probe.ini", "[Old]\nkeep=1\n", "/etc/conf/probe.ini",
                 ["cg_runtime_probe", "ini-set", "/etc/conf/probe.ini", "Old", "keep", "2"],
                 "keep=2"),
}


@pytest.mark.parametrize("what", WRITERS)
def test_writers_killed_while_writing_leave_no_empty_file(board, build_dir, strace, tmp_path,
                                                          what):
    path, old, survivor, probe, after = WRITERS[what]
    board.path(path).write_text(old)
    argv = [str(build_dir / "tests" / probe[0]), *probe[1:]]
    env = board.env(CAMERA_LOGPATH="/tmp", CAMERA_LOGNAME="camera.log", CAMERA_LOGLEVEL=0)
    strace("write", board.path(path + "$$$$"), argv, env=env, cwd=tmp_path)
    # The file is the old one, or gone with the old text kept as the backup.
    assert board.path(survivor).read_text() == old
    assert not board.path(path).exists() or board.path(path).read_text() == old
    r = subprocess.run(argv, env=env, cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert after in board.path(path).read_text()
    if path.endswith((".json", ".cfg")):
        json.loads(board.path(path).read_text())
    assert not os.path.exists(board.path(path + "$$$$"))

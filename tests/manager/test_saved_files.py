"""The configuration manager's saved files read back by python3's json:
compact text with one line feed, owner-only modes, the backup rotation, a
failed write that leaves a good file behind, and passwords kept out of the
log."""
import json
import os
import resource
import signal
import stat
import subprocess

import pytest

MAIN = "/etc/conf/config.json"
BACKUP = "/etc/conf/config_bak.json"


@pytest.fixture
def probe(board, build_dir):
    # The log directory is a device path, on the board.
    def run(*args, check=True, preexec_fn=None):
        env = board.env(CAMERA_LOGPATH="/tmp", CAMERA_LOGNAME="camera.log",
                        CAMERA_LOGLEVEL=0)
        r = subprocess.run([str(build_dir / "tests" / "config_probe"), *args], env=env,
                           capture_output=True, text=True, timeout=60, preexec_fn=preexec_fn)
        if check:
            assert r.returncode == 0, r.stderr
        return r

    return run


def saved(board, path):
    raw = board.path(path).read_bytes()
    assert raw.endswith(b"\n") and not raw.endswith(b"\n\n"), raw[-20:]
    assert raw.count(b"\n") == 1
    return raw, json.loads(raw)


def mode(board, path):
    return stat.S_IMODE(os.stat(board.path(path)).st_mode)


def test_saved_text_is_compact_json_with_one_line_feed(board, probe):
    items = {
        "Text": "quote\" back\\ tab\t nl\n é ☃ 😀 /",
        "Nested": {"b": [1, -2, 9223372036854775807, True, False, None], "a": {}},
        "Empty": [],
    }
    probe("set", *[x for k, v in items.items() for x in (k, json.dumps(v))])
    raw, data = saved(board, MAIN)
    assert data == items
    # The same text python writes compactly, ASCII only, keys in order.
    assert raw.decode("ascii") == json.dumps(items, separators=(",", ":"), sort_keys=True) + "\n"
    assert mode(board, MAIN) == 0o600


def test_comments_are_read_and_the_backup_rotates(board, probe):
    board.path(MAIN).write_text('// by hand\n{"Volume": 3, /* old */ "Name": "cam"}\n')
    assert probe("get", "Volume").stdout.splitlines()[0] == "3"
    probe("set", "Volume", "4")
    _, first = saved(board, MAIN)
    assert first == {"Volume": 4, "Name": "cam"}
    # The hand-written file, comments and all, is now the backup.
    assert "/* old */" in board.path(BACKUP).read_text()
    probe("set", "Name", '"door"')
    _, second = saved(board, MAIN)
    _, backup = saved(board, BACKUP)
    assert second == {"Volume": 4, "Name": "door"}
    assert backup == first
    assert mode(board, MAIN) == mode(board, BACKUP) == 0o600


def test_restore_writes_the_defaults(board, probe):
    probe("set", "Volume", "9", "Old", "true")
    probe("restore")
    _, data = saved(board, MAIN)
    assert data == json.loads(board.path("/opt/pelux/config.default.json").read_text())


def test_failed_write_leaves_a_parsable_file(board, probe):
    probe("set", "Volume", "1")
    _, before = saved(board, MAIN)

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.RLIM_INFINITY))

    r = probe("set", "Big", json.dumps("x" * 4096), preexec_fn=small_files)
    assert "saved=0" in r.stdout and "failed=0" not in r.stdout, r.stdout
    # No cut file: the previous content survives as the backup.
    assert not board.path(MAIN).exists()
    _, backup = saved(board, BACKUP)
    assert backup == before
    # The next run starts from the backup and saves normally.
    assert probe("get", "Volume").stdout.splitlines()[0] == "1"
    probe("set", "Volume", "2")
    _, after = saved(board, MAIN)
    assert after == {"Volume": 2}


DEEP = "[" * 5000 + "]" * 5000


@pytest.mark.parametrize("main, backup, users, volume, user", [
    ('{"Volume": %s}' % DEEP, '{"Volume": 6}', None, "6", '["admin"]'),
    ('{"Volume": %s}' % DEEP, '{"Volume": %s}' % DEEP, None, "absent", '["admin"]'),
    ('{"Volume": 6}', None, '[{"Username": %s}]' % DEEP, "6", "[]"),
])
def test_files_nested_too_deeply_do_not_parse(board, probe, main, backup, users, volume, user):
    """The backup, then the defaults, take the place of a file that nests
    too deeply; the program goes on."""
    board.path(MAIN).write_text(main)
    if backup:
        board.path(BACKUP).write_text(backup)
    if users:
        board.path("/opt/pelux/users.default.json").write_text(users)
    assert probe("get", "Volume").stdout.splitlines()[0] == volume
    assert probe("users").stdout.splitlines()[0] == user


def test_passwords_are_stored_for_the_peer_but_never_logged(board, probe):
    secret = "Pw-4d1b7a-never-in-the-log"
    assert probe("users").stdout.splitlines()[0] == '["admin"]'
    probe("passwd", "admin", secret)
    log = board.path("/tmp/camera.log").read_text(errors="replace")
    assert "start save config" in log
    assert secret not in log
    _, data = saved(board, MAIN)
    assert data["User"] == [{"Username": "admin", "Password": secret}]
    assert mode(board, MAIN) == 0o600
    assert probe("passwd", "nobody", "x", check=False).returncode == 3


"""The camera core's parameter store through coreprobe on a board: files
as python's json reads them, the order of a save under strace, stores that
survive a kill at any moment, and a device provisioned by the simulated
cloud."""
import json
import os
import random
import re
import resource
import signal
import subprocess
import time

from conftest import BUILD, PROVISIONED_KEYS, config_cipher_text

CONF = "/etc/conf"
DEVICENAME = 0


def read_store(board, name="config.cfg"):
    return json.loads(board.path(f"{CONF}/{name}").read_text())


def test_saved_files_are_plain_json_of_strings(board, core_probe):
    assert core_probe("store", "set", 22, 40000) == {"init": 0, "result": 0}
    assert core_probe("store", "set", 0, "Hall/1 \u00e9")["result"] == 0
    assert core_probe("store", "batch", json.dumps([[5, 1600000000], [43, 2 ** 40]]))["result"] == 0
    main = board.path(f"{CONF}/config.cfg").read_bytes()
    assert main == board.path(f"{CONF}/config.cfg.bak").read_bytes()
    assert main.startswith(b"{ ") and main.endswith(b" }")
    store = read_store(board)
    assert len(store) == 126
    assert all(isinstance(v, str) for v in store.values())
    assert store["relayudpport"] == "40000"
    assert store["devicename"] == "Hall/1 \u00e9"
    assert store["turnontime"] == "1600000000"
    assert store["updatetime"] == str(2 ** 40)
    assert core_probe("store", "get", 43) == {"init": 0, "result": 0, "value": 2 ** 40}


def strace_probe(board, tmp_path, *args):
    """coreprobe under strace; the traced calls on the store's files."""
    trace = tmp_path / "trace"
    subprocess.run(["strace", "-f", "-qq", "-o", str(trace),
                    "-e", "trace=openat,fcntl,flock,fsync,rename",
                    str(BUILD / "tests" / "coreprobe"), *map(str, args)],
                   # The leak checker cannot run under ptrace.
                   env=board.env(ASAN_OPTIONS="detect_leaks=0"), check=True,
                   capture_output=True, timeout=60)
    conf = str(board.path(CONF))
    calls = []
    fds = {}
    for line in trace.read_text().splitlines():
        m = re.match(r"\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
        if not m:
            continue
        name, args_text, result = m.group(1), m.group(2), int(m.group(3))
        if name == "openat" and conf in args_text and result >= 0:
            path = re.search(r'"([^"]*)"', args_text).group(1)
            fds[result] = path.replace(conf, CONF)
            writing = "O_WRONLY" in args_text or "O_RDWR" in args_text
            calls.append(("open-w" if writing else "open", fds[result]))
        elif name in ("fsync", "flock", "fcntl"):
            fd = int(args_text.split(",")[0])
            if fd in fds:
                calls.append((name, fds[fd]))
        elif name == "rename" and conf in args_text:
            paths = [p.replace(conf, CONF) for p in re.findall(r'"([^"]*)"', args_text)]
            calls.append(("rename", *paths))
    return calls


def test_a_save_writes_each_file_through_its_own_temporary_file(board, tmp_path, core_probe):
    core_probe("store", "get", 0)  # the defaults exist
    calls = strace_probe(board, tmp_path, "store", "set", 1, "dave")
    writes = [c for c in calls if c[0] in ("open-w", "fsync", "rename")]
    main, bak = f"{CONF}/config.cfg", f"{CONF}/config.cfg.bak"
    assert writes == [
        ("open-w", main + "$$$$"), ("fsync", main + "$$$$"), ("rename", main + "$$$$", main),
        ("fsync", CONF),
        ("open-w", bak + "$$$$"), ("fsync", bak + "$$$$"), ("rename", bak + "$$$$", bak),
        ("fsync", CONF),
    ]
    # Writers take turns on each temporary file.
    assert ("flock", main + "$$$$") in calls and ("flock", bak + "$$$$") in calls
    assert read_store(board)["username"] == "dave"
    assert read_store(board, "config.cfg.bak")["username"] == "dave"

    # The value it holds already: nothing written at all.
    calls = strace_probe(board, tmp_path, "store", "set", 1, "dave")
    assert [c for c in calls if c[0] in ("open-w", "rename", "fsync")] == []


def loop_until_killed(board, rounds, rng, limit_bytes=None):
    """Runs `store loop` on devicename, kills it at a random moment, starts
    the store again and checks it; rounds times."""
    def limits():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if limit_bytes:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))

    before = read_store(board)["devicename"]
    for _ in range(rounds):
        proc = subprocess.Popen([str(BUILD / "tests" / "coreprobe"), "store", "loop", str(DEVICENAME)],
                                env=board.env(), stdout=subprocess.PIPE, text=True,
                                preexec_fn=limits)
        time.sleep(rng.uniform(0.05, 0.4))
        proc.send_signal(signal.SIGKILL)
        out, _ = proc.communicate(timeout=30)
        tried = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
        tries = [line["try"] for line in tried if "try" in line]
        done = [line["done"] for line in tried if "done" in line]

        after = subprocess.run([str(BUILD / "tests" / "coreprobe"), "store", "get", str(DEVICENAME)],
                               env=board.env(), capture_output=True, text=True, timeout=60)
        answer = json.loads(after.stdout.strip().splitlines()[-1])
        assert answer["init"] == 0 and answer["result"] == 0, answer
        value = answer["value"]
        number = int(re.match(r"\d+", value).group()) if value[:1].isdigit() else None
        for name in ("config.cfg", "config.cfg.bak"):
            store = read_store(board, name)
            assert len(store) == 126 and all(isinstance(v, str) for v in store.values())
        if limit_bytes:
            # Saves over the limit fail whole: some value tried, or the one before.
            assert value == before or number in tries, (value, tries[-3:])
        else:
            allowed = {done[-1], done[-1] + 1} if done else {1}
            assert value == before or number in allowed, (value, done[-2:], tries[-2:])
            if done:
                assert number in allowed, (value, done[-2:])
        before = value


def test_every_restart_after_a_kill_finds_the_old_or_the_new_value(board, core_probe):
    core_probe("store", "get", 0)
    size = len(board.path(f"{CONF}/config.cfg").read_bytes())
    for seed, limit in ((1, None), (2, None), (3, size + 50)):
        loop_until_killed(board, rounds=8, rng=random.Random(seed), limit_bytes=limit)


def test_provisioned_device_holds_the_clouds_account(board, core_probe, provisioned_device):
    # The secret is kept as the service hands it out: enciphered.
    expected = dict(provisioned_device,
                    product_secret=config_cipher_text(board, provisioned_device["product_secret"]))
    for field, index in PROVISIONED_KEYS.items():
        assert core_probe("store", "get", index)["value"] == expected[field], field
    stored = read_store(board)
    assert stored["cloudtoken"].startswith("magic:")
    assert provisioned_device["cloud_token"] not in board.path(f"{CONF}/config.cfg").read_text()
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    for field in ("user_name", "cloud_token", "product_key", "product_secret"):
        assert provisioned_device[field] not in log, field
    assert os.stat(board.path(f"{CONF}/config.cfg")).st_mode & 0o777 == 0o600

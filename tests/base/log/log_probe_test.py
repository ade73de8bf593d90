"""Both loggers and the shared back end in fresh processes: output before
any file is open, the environment, the shared current file, terminal
colours, scrambled files and lines logged while the process exits."""
import os
import pty
import re
import subprocess

import pytest

CLOCK = "1709280942123456"  # 2024-03-01 08:15:42.123456 UTC
FILE_LINE = re.compile(
    r"2024-03-01 08:15:42\.123456 \[(\d+)\] (\[[^\]]*\])(Debug: |Trace: |Info: |Warn: |"
    r"Critical: |Error: | )(.*)")
CONSOLE_LINE = re.compile(r"20240301 08:15:42\.123456 \[(\d+)\] (\[[^\]]*\])(.*)")
LOG_VARIABLES = ("CAMERA_LOGPATH", "CAMERA_LOGNAME", "CAMERA_LOGLEVEL", "CAMERA_LOGMAXLINE",
                 "cc_api_LOGNAME", "cc_api_LOGLEVEL", "cc_api_LOGMAXLINE")


@pytest.fixture
def probe(board, build_dir):
    program = build_dir / "tests" / "log_probe"
    if not program.exists():
        pytest.fail(f"{program} is not built")

    def env(extra):
        e = board.env(TZ="UTC")
        for v in LOG_VARIABLES:
            e.pop(v, None)
        e.update(extra)
        return e

    def run(*args, env_extra=None, **kw):
        done = subprocess.run([str(program), *args], env=env(env_extra or {}),
                              capture_output=True, timeout=60, **kw)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
        return done.stdout.decode(errors="replace")

    run.program = program
    run.env = env
    return run


def parsed(text, pattern=FILE_LINE):
    rows = []
    for line in text.splitlines():
        m = pattern.fullmatch(line)
        assert m, f"line out of format: {line!r}"
        rows.append(m.groups()[1:])
    return rows


def test_before_any_open_only_error_and_level_seven_lines_reach_stdout(probe):
    out = probe("clock", CLOCK, "cg", "5", "five", "cg", "6", "six", "cg", "7", "seven",
                "base", "3", "info", "base", "8", "error", "sdk", "9", "critical",
                "sdk", "8", "core error")
    assert "\x1b" not in out, "no colours off a terminal"
    assert parsed(out) == [
        ("[probe]", "Error: ", "six"),
        ("[probe]", " ", "seven"),
        ("[Probe(7) Main]", "Error: ", "error"),
        ("[Probe(7) Main]", "Error: ", "core error"),
    ]


@pytest.mark.parametrize("variables, path, level, first, debug", [
    ({}, "/tmp/camera.log", 1, 6001, True),
    ({"CAMERA_LOGPATH": "/var/logs"}, "/var/logs/camera.log", 1, 6001, True),
    ({"CAMERA_LOGNAME": "other.log"}, "/tmp/other.log", 1, 6001, True),
    ({"CAMERA_LOGLEVEL": "3"}, "/tmp/camera.log", 3, 6001, False),
    ({"CAMERA_LOGMAXLINE": "7"}, "/tmp/camera.log", 1, 6000, True),
])
def test_environment_defaults_and_overrides(probe, board, variables, path, level, first, debug):
    board.path("/var/logs").mkdir(parents=True, exist_ok=True)
    out = probe("clock", CLOCK, "base-init", "-", "-", "show", "lines", "6003",
                "base", "1", "debug line", env_extra=variables)
    directory = path.rsplit("/", 1)[0]
    assert f"show level={level} dir={directory} " in out
    rows = parsed(board.path(path).read_text())
    info = [r for r in rows if r[1] == "Info: "]
    assert [r[2] for r in info] == [f"line {n}" for n in range(first, 6004)]
    assert all(r[0].startswith("[log_probe.cpp(") and r[0].endswith(") main]") for r in info)
    debug_rows = [r for r in rows if r[1] == "Debug: "]
    assert debug_rows == ([("[Probe(7) Main]", "Debug: ", "debug line")] if debug else [])
    assert len(rows) == len(info) + len(debug_rows)


def test_core_file_receives_the_component_lines_too(probe, board):
    board.path("/tmp/sdk").mkdir()
    out = probe("clock", CLOCK, "show", "base-init", "/tmp", "a.log", "base", "3", "before",
                "sdk-init", "/tmp/sdk", "-", "base", "3", "component", "sdk", "3", "core", "show")
    shows = [l for l in out.splitlines() if l.startswith("show ")]
    assert "sdkdir=/tmp sdkname=camerasdk.log" in shows[0]
    assert "sdkdir=/tmp/sdk sdkname=camerasdk.log" in shows[1]
    assert parsed(board.path("/tmp/a.log").read_text()) == [
        ("[Probe(7) Main]", "Info: ", "before")]
    assert parsed(board.path("/tmp/sdk/camerasdk.log").read_text()) == [
        ("[Probe(7) Main]", "Info: ", "component"),
        ("[Probe(7) Main]", "Info: ", "core")]


def test_core_level_before_any_directory_sends_lines_to_stdout(probe):
    out = probe("clock", CLOCK, "sdk-init", "-", "given.log", "show", "sdk-level", "2",
                "sdk", "1", "dropped", "sdk", "3", "hello", "base", "7", "component")
    lines = out.splitlines()
    assert "sdkdir=/tmp sdkname=camerasdk.log" in lines[0]
    assert parsed(lines[1] + "\n", CONSOLE_LINE) == [("[Probe(7) Main]", "hello")]
    # The back end's minimum followed the core's level: level 7 maps to Warn (4).
    assert parsed(lines[2] + "\n") == [("[Probe(7) Main]", "Warn: ", "component")]
    assert len(lines) == 3


def run_on_pty(program, args, env):
    master, slave = pty.openpty()
    proc = subprocess.Popen([str(program), *args], stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE, env=env)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    os.close(master)
    assert proc.wait(timeout=60) == 0, proc.stderr.read().decode(errors="replace")
    return b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")


def test_terminal_colours(probe, board):
    out = run_on_pty(probe.program,
                     ["clock", CLOCK, "cg-level", "1", "cg", "3", "on the terminal",
                      "base-init", "/tmp", "t.log", "base", "3", "in the file",
                      "base-file", "off", "base", "8", "console red", "base", "0", "zero",
                      "base", "10", "never"], probe.env({}))
    esc = "\x1b"
    info = re.fullmatch(
        esc + r"\[34m2024-03-01 08:15:42\.123456 \[(\d+)\] \[probe\]Info: on the terminal\n" +
        esc + r"\[34m" +
        esc + r"\[31m20240301 08:15:42\.123456 \[\1\] \[Probe\(7\) Main\]console red\n" +
        esc + r"\[0m" +
        esc + r"\[0m20240301 08:15:42\.123456 \[\1\] \[Probe\(7\) Main\]zero\n" + esc + r"\[0m",
        out)
    assert info, repr(out)
    text = board.path("/tmp/t.log").read_text()
    assert esc not in text
    assert parsed(text) == [("[Probe(7) Main]", "Info: ", "in the file")]


def test_scrambled_file_turns_back_into_plain_lines(probe, board, source_dir):
    messages = ["first line", "second ~!{} line with\ttab", "caf\u00e9 third"]
    probe("clock", CLOCK, "sdk-init", "/tmp", "s.log", "scramble", "on",
          "sdk", "3", messages[0], "sdk", "8", messages[1], "base", "7", messages[2])
    raw = board.path("/tmp/s.log").read_bytes()
    assert raw.startswith(b"AAAA")
    assert all(m.encode() not in raw for m in messages)
    script = source_dir / "scripts" / "unscramble-log"
    plain = subprocess.run([str(script), str(board.path("/tmp/s.log"))], capture_output=True,
                           check=True).stdout.decode()
    assert parsed(plain) == [("[Probe(7) Main]", "Info: ", messages[0]),
                             ("[Probe(7) Main]", "Error: ", messages[1]),
                             ("[Probe(7) Main]", "Warn: ", messages[2])]
    piped = subprocess.run([str(script)], input=raw, capture_output=True, check=True).stdout
    assert piped.decode() == plain
    missing = subprocess.run([str(script), str(board.path("/tmp/none.log"))],
                             capture_output=True)
    assert missing.returncode == 1 and b"none.log" in missing.stderr


def test_lines_logged_during_exit_go_to_stdout(probe, board):
    out = probe("clock", CLOCK, "exit-log", "goodbye", "base-init", "/tmp", "e.log",
                "base", "8", "in the file")
    assert parsed(board.path("/tmp/e.log").read_text()) == [
        ("[Probe(7) Main]", "Error: ", "in the file")]
    assert parsed(out) == [("[Probe(9) Exit]", "Error: ", "goodbye")]

"""Shared pytest fixtures: the source and build trees and a fresh board."""
import os
import pathlib
import signal
import subprocess
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("PELUX_SOURCE",
                                     pathlib.Path(__file__).resolve().parents[1]))
BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", SOURCE / "build" / "asan"))


class BoardTree:
    """A simulated board laid by scripts/make-board in a fresh directory."""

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


@pytest.fixture
def source_dir() -> pathlib.Path:
    return SOURCE


@pytest.fixture
def build_dir() -> pathlib.Path:
    return BUILD


@pytest.fixture
def board(tmp_path) -> BoardTree:
    root = tmp_path / "board"
    subprocess.run([str(SOURCE / "scripts" / "make-board"), str(root),
                    str(BUILD / "bin")], check=True)
    return BoardTree(root)


class Running:
    """A program started on the board, its output collected in a file."""

    def __init__(self, proc, log_path):
        self.proc = proc
        self.log_path = log_path

    def output(self) -> str:
        return self.log_path.read_text(errors="replace")

    def wait_for(self, text: str, timeout: float = 20.0) -> bool:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.proc.poll() is not None:
                return text in self.output()
            time.sleep(0.05)
        return False

    def stop(self, sig=signal.SIGINT, timeout: float = 20.0) -> int:
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)


@pytest.fixture
def start_program(board, tmp_path):
    """Starts a program of the board's product directory in the background."""
    started = []

    def start(name, *args, **env):
        log = tmp_path / f"{name}.out"
        out = open(log, "wb")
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

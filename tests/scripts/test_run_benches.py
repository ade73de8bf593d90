"""scripts/run-benches against a small tree of its own: three benchmarks
registered with pelux_bench (one program, fixtures/fake_bench.cpp, under
three names), one of them made to go wrong in each way a benchmark can."""
import os
import stat
import subprocess

import pytest

from conftest import SOURCE

NAMES = ["alpha_bench", "beta_bench", "gamma_bench"]

PROJECT = """cmake_minimum_required(VERSION 3.25)
project(fake_benches CXX)
set(CMAKE_CXX_STANDARD 17)
set(PELUX_SANITIZE "" CACHE STRING "")
include("{source}/cmake/Pelux.cmake")
include_directories("{source}")
enable_testing()
foreach(name {names})
  pelux_bench(${{name}} SOURCES "{source}/tests/scripts/fixtures/fake_bench.cpp")
endforeach()
pelux_finish()
"""


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    top = tmp_path_factory.mktemp("fake-benches")
    src, build = top / "src", top / "build"
    src.mkdir()
    (src / "CMakeLists.txt").write_text(PROJECT.format(source=SOURCE, names=" ".join(NAMES)))
    for cmd in (["cmake", "-S", src, "-B", build, "-G", "Ninja"],
                ["cmake", "--build", build, "-j", "2"]):
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=600)
        assert r.returncode == 0, r.stdout + r.stderr
    # An executable in the benchmarks' folder that no target made: listing
    # the folder would run it.
    stray = build / "bench" / "aaa_stray"
    stray.write_text("#!/bin/sh\ntouch \"$0.ran\"\n")
    stray.chmod(stray.stat().st_mode | stat.S_IXUSR)
    return build


def run_benches(tree, fault="", timeout="600"):
    env = dict(os.environ, FAKE_BENCH_FAULT=fault, PELUX_BENCH_TIMEOUT=timeout, JOBS="2",
               PELUX_BENCH_SMOKE="1")
    r = subprocess.run([SOURCE / "scripts" / "run-benches", tree], capture_output=True, text=True,
                       errors="replace", env=env, timeout=900)
    return r.returncode, r.stdout, r.stderr


def rows_of(report, name):
    return [line for line in report.splitlines() if line.startswith("| %s |" % name)]


@pytest.mark.parametrize("fault, timeout, why", [
    ("", "600", None),
    ("beta_bench:exit", "600", "exit status 3"),
    ("beta_bench:abort", "600", "killed by signal 6"),
    ("beta_bench:hang", "5", "timed out after 5 s"),
    ("beta_bench:silent", "600", "printed no figures"),
    ("beta_bench:garbled", "600", "unreadable figure line"),
])
def test_every_benchmark_runs_and_failures_are_named(tree, fault, timeout, why):
    status, out, err = run_benches(tree, fault, timeout)
    report = (tree / "bench-report.md").read_text()
    assert out.endswith(report), out
    assert status == (1 if why else 0), out + err
    assert not (tree / "bench" / "aaa_stray.ran").exists()
    # In target order, each once, the one after the failure too.
    echoed = out[:len(out) - len(report)]
    ran = [line.split(" ")[0] for line in echoed.splitlines() if " ran: " in line]
    assert ran == NAMES
    for name in NAMES:
        runs = [r for r in rows_of(report, name) if "| ok |" in r or "| failed: " in r]
        assert len(runs) == 1, report
        if why and name == "beta_bench":
            assert "| failed: %s |" % why in runs[0]
            assert "### beta_bench failed: %s" % why in report
        else:
            assert "| ok |" in runs[0]
            # The plain figure, and the AES one in both forms; "|" in a text
            # does not split its cell.
            figures = rows_of(report.split("\n## ")[0], name)
            assert figures == [
                "| %s | plain work \\| of %s | 2 ms | plain tool 4 ms | 0.50 | lower |" % (name, name),
                "| %s | aes work | 25 MB/s | aes tool 100 MB/s (as they are) | 0.25 | higher |" % name,
                "| %s | aes work | 25 MB/s | aes tool 50 MB/s (AES masked) | 0.50 | higher |" % name,
            ], report
            assert "| %s | aes work (aes tool) | 0.25 | 0.50 |" % name in report
    if fault == "beta_bench:exit":
        assert "beta_bench: made to fail" in report


def test_benchmarks_run_for_real_inside_the_tree_on_loopback_only(tree):
    status, out, _ = run_benches(tree)
    assert status == 0
    lines = [line for line in out.splitlines() if " ran: " in line]
    for name, line in zip(NAMES, lines):
        fields = dict(f.split("=", 1) for f in line.split(" ")[2:])
        work = str(tree / "bench-run" / name)
        assert fields["cwd"] == work and fields["tmpdir"] == work
        assert fields["smoke"] == "-"
        if "a network namespace of its own" in out:
            assert fields["net"] == "lo"
    # Nothing left behind, nothing to report.
    assert not (tree / "bench-run").exists() or not any((tree / "bench-run").iterdir())
    assert "Files left behind" not in out


@pytest.mark.parametrize("args, text", [
    (["--help"], "usage: run-benches"),
    (["/nonexistent/tree"], "is not a configured build tree"),
])
def test_a_wrong_tree_is_a_clear_error(args, text):
    r = subprocess.run([SOURCE / "scripts" / "run-benches", *args], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 2
    assert text in r.stderr

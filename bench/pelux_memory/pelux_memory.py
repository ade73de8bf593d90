#!/usr/bin/python3
"""The whole pelux program's memory and threads while it works, beside the
same program on the same board with nothing to send.

Both runs: a fresh board with a card, the camera provisioned at the
simulated cloud, continuous recording in its profile and a paid service in
its login answers, the board's encoders replaying the media fixtures (no
live encoding in the process).
  streaming  the cloud is up: both channels log in at the relay and stream
             while the main stream records to the card, until the relay has
             FRAMES video frames of each channel;
  floor      the cloud is down (an offline camera): nothing logs in, nothing
             streams or records; it runs as long as the streaming run did.
Reported for each: peak resident size (VmHWM), the resident size by kind
(the product's own anonymous memory and heap, the program's code and data,
the shared libraries), the thread count and the threads without a name of
their own (their name is the program's). Figures: the streaming run beside
the floor. Then (not in the smoke run, nor with --no-breakdown) a third,
streaming run under heaptrack names the largest holders of heap at its
peak.

  pelux_memory.py [--frames N] [--smoke] [--no-breakdown]
Environment: PELUX_SOURCE, PELUX_BUILD (a tree with bin/pelux and
tests/coreprobe).
"""
import argparse
import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(os.environ.get("PELUX_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
os.environ.setdefault("PELUX_SOURCE", str(SOURCE))
os.environ.setdefault("PELUX_BUILD", str(SOURCE / "build" / "release"))
for folder in (SOURCE / "tests", SOURCE / "tests" / "main"):
    sys.path.insert(0, str(folder))

import conftest  # noqa: E402
import entry_support as camera_support  # noqa: E402

CLONE_NEWNET = 0x40000000
PROFILE = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
           "<status support=\"1\">On</status><statusLight>On</statusLight>"
           "<sdCard support=\"1\"><recordModel>3</recordModel></sdCard>"
           "</general></profile>")
CHANNELS = ("720p", "qvga")
READY = "LocalServer listening on 127.0.0.1:9008"


def own_network():
    """This process and what it starts from now on in a fresh network
    namespace of its own (each run adds the camera's Wi-Fi interface)."""
    if not conftest._become_user_namespace_root():
        sys.exit("pelux_memory: no user namespace")
    if conftest._LIBC.unshare(CLONE_NEWNET) != 0:
        sys.exit("pelux_memory: no network namespace (errno %d)" % ctypes.get_errno())
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def status(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return fields


def kib(value):
    return int(value.split()[0])


def resident_by_kind(pid, program):
    """Resident KiB of the anonymous mappings and heap, the program's own
    file, and the shared libraries."""
    kinds = {"anonymous": 0, "program": 0, "libraries": 0}
    kind = None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                name = fields[5] if len(fields) > 5 else ""
                if name in ("", "[heap]") or name.startswith("[stack"):
                    kind = "anonymous"
                elif name == program:
                    kind = "program"
                elif name.startswith("/"):
                    kind = "libraries"
                else:
                    kind = None
            elif fields[0] == "Rss:" and kind:
                kinds[kind] += int(fields[1])
    return kinds


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            names.append(pathlib.Path(f"/proc/{pid}/task/{task}/comm").read_text().strip())
        except OSError:
            pass
    return names


def video_frames(cloud, channel):
    try:
        return camera_support.relay_video_count(cloud, channel)
    except (OSError, ValueError, KeyError):
        return 0


def run(work, streaming, frames, seconds, limit, breakdown=False):
    """One run; its figures and how long it ran. With breakdown, pelux
    runs under heaptrack and the figures name its largest holders."""
    own_network()
    board = conftest.make_board(work / "board")
    cloud = conftest.SimCloud.start(board.root, work / "sim-cloud.out")
    try:
        camera_support.camera(board, "SDCard=On\n")
        conftest.simctl(board, "sd", "insert", "--fs", "vfat")
        conftest.provision_into_store(cloud, board, camera_support.DEVICE_ID, camera_support.SERIAL)
        cloud.call("relay_web")
        cloud.call("relay_profile", device=camera_support.DEVICE_ID, text=PROFILE)
        cloud.call("relay_login", device=camera_support.DEVICE_ID, response={"service_status": 0}, times=0)
    except BaseException:
        cloud.stop()
        raise
    if not streaming:
        cloud.stop()  # offline: the camera finds no cloud
    conftest.select_replay(board)
    program = str(board.program("pelux"))
    with open(work / "pelux.out", "wb") as out:
        prefix = ["heaptrack", "-o", str(work / "heaptrack")] if breakdown else []
        proc = subprocess.Popen(prefix + [program, "start"], cwd=board.path("/opt/pelux"), env=board.env(),
                                stdout=out, stderr=subprocess.STDOUT)
    figures = {}
    pid = proc.pid
    began = time.monotonic()
    try:
        log = board.path("/tmp/camerasdk.log")
        while READY not in (log.read_text(errors="replace") if log.exists() else ""):
            if proc.poll() is not None or time.monotonic() - began > limit:
                raise RuntimeError("pelux did not start: %s" % (work / "pelux.out"))
            time.sleep(0.1)
        began = time.monotonic()
        while True:
            if proc.poll() is not None:
                raise RuntimeError("pelux ended early: %s" % (work / "pelux.out"))
            elapsed = time.monotonic() - began
            if streaming and all(video_frames(cloud, c) >= frames for c in CHANNELS):
                break
            if not streaming and elapsed >= seconds:
                break
            if elapsed > limit:
                raise RuntimeError("the relay got %s video frames in %d s" % (
                    [video_frames(cloud, c) for c in CHANNELS], limit))
            time.sleep(0.2)
        elapsed = time.monotonic() - began
        pid = pelux_pid(proc.pid, program) if breakdown else proc.pid
        fields = status(pid)
        names = thread_names(pid)
        figures = {
            "peak": kib(fields["VmHWM"]),
            "resident": kib(fields["VmRSS"]),
            "kinds": resident_by_kind(pid, os.path.realpath(program)),
            "threads": len(names),
            "unnamed": sorted(n for n in names if n == "pelux")[1:],  # the main thread keeps it
            "seconds": elapsed,
        }
        if streaming:
            figures["card_files"] = len(list(board.path("/mnt/sdcard").rglob("*.txt")))
    finally:
        if proc.poll() is None:
            # Under heaptrack the signal goes to pelux, not to heaptrack's script.
            os.kill(pid, 2)
            try:
                proc.wait(600 if breakdown else 90)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if streaming:
            cloud.stop()
    if proc.returncode != 0:
        raise RuntimeError("pelux stopped with %s: %s" % (proc.returncode, work / "pelux.out"))
    if breakdown:
        traces = sorted(work.glob("heaptrack*.zst")) + sorted(work.glob("heaptrack*.gz"))
        if traces:
            done = subprocess.run(["heaptrack_print", "-f", str(traces[-1]), "--print-peaks", "1",
                                   "--print-allocators", "0", "--print-temporary", "0",
                                   "--print-leaks", "0", "--peak-limit", "12", "--sub-peak-limit", "2"],
                                  capture_output=True, text=True, timeout=600)
            figures["breakdown"] = holders(done.stdout)
    return figures


def holders(report):
    """heaptrack_print's peak consumers, one line each (size, calls, the
    allocating function), and its heap and resident peaks."""
    lines = report.splitlines()
    out = []
    for i, line in enumerate(lines):
        if "peak memory consumed over" in line and i + 1 < len(lines):
            out.append("  %s %s" % (line.split(" peak memory")[0].rjust(8),
                                    lines[i + 1].strip()[:100] + " (" + line.split("over ")[1].split(" from")[0] + ")"))
        elif line.startswith(("peak heap memory", "peak RSS")):
            out.append("  " + line)
    return "\n".join(out)


def pelux_pid(parent, program):
    """pelux's own pid under heaptrack (its child)."""
    for _ in range(100):
        for task in os.listdir(f"/proc/{parent}/task"):
            try:
                children = pathlib.Path(f"/proc/{parent}/task/{task}/children").read_text().split()
            except OSError:
                continue
            for child in children:
                try:
                    if os.path.realpath(f"/proc/{child}/exe") == os.path.realpath(program):
                        return int(child)
                except OSError:
                    pass
        time.sleep(0.05)
    return parent


def figure(what, unit, ours, reference, value):
    print("@figure\twhat=%s\tunit=%s\tbetter=lower\tours=%g\treference=%s\treference_value=%g"
          % (what, unit, ours, reference, value), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--no-breakdown", dest="breakdown", action="store_false",
                        help="leave out the third run under heaptrack")
    args = parser.parse_args()
    frames = 20 if args.smoke else args.frames
    args.breakdown = args.breakdown and not args.smoke
    limit = 300
    with tempfile.TemporaryDirectory(prefix="pelux-memory-") as tmp:
        work = pathlib.Path(tmp)
        (work / "streaming").mkdir()
        (work / "floor").mkdir()
        try:
            ours = run(work / "streaming", True, frames, 0, limit)
            floor = run(work / "floor", False, 0, ours["seconds"], limit)
            if args.breakdown:
                (work / "breakdown").mkdir()
                traced = run(work / "breakdown", True, frames, 0, limit * 4, breakdown=True)
        except RuntimeError as e:
            for name in ("streaming/pelux.out", "floor/pelux.out"):
                path = work / name
                if path.exists():
                    sys.stderr.write(path.read_text(errors="replace")[-3000:])
            sys.exit("pelux_memory: %s" % e)
    for name, f in (("streaming", ours), ("floor", floor)):
        k = f["kinds"]
        print("%-9s peak %6d KiB, resident %6d KiB: anonymous and heap %6d, program %5d, libraries %6d; "
              "%d threads, %d without a name of their own; %.1f s"
              % (name, f["peak"], f["resident"], k["anonymous"], k["program"], k["libraries"],
                 f["threads"], len(f["unnamed"]), f["seconds"]))
    print("streaming: %d video frames of each channel at the relay, %d card index files" %
          (frames, ours["card_files"]))
    if args.breakdown:
        print("largest holders at the peak of the streaming run (heaptrack):")
        print(traced.get("breakdown", "no heaptrack data"))
    reference = "the same pelux offline (nothing streams or records)"
    figure("pelux streaming two channels and recording, peak resident size", "KiB", ours["peak"],
           reference, floor["peak"])
    figure("pelux streaming two channels and recording, anonymous and heap resident", "KiB",
           ours["kinds"]["anonymous"], reference, floor["kinds"]["anonymous"])
    figure("pelux streaming two channels and recording, threads", "threads", ours["threads"],
           reference, floor["threads"])
    print("summary: streaming adds %d KiB of peak resident size and %d threads to the offline floor; "
          "the product's anonymous memory and heap while streaming: %.1f MiB (goal at most 24 MiB)"
          % (ours["peak"] - floor["peak"], ours["threads"] - floor["threads"],
             ours["kinds"]["anonymous"] / 1024.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())

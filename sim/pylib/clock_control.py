"""The board's clock control file (/sim/ctl/clock): how far the board's
clock runs ahead of the host's, and moving it on. simctl's `clock` command
uses it, and the tests call it in their own process, since a test that
moves the clock in small steps would otherwise start a program per step."""
import math
import os
import pathlib
import tempfile

CLOCK = "sim/ctl/clock"


def _pairs(path: pathlib.Path):
    pairs = []
    if path.exists():
        for line in path.read_text().splitlines():
            line = line.strip()
            if line and not line.startswith("#") and "=" in line:
                key, value = line.split("=", 1)
                pairs.append((key.strip(), value.strip()))
    return pairs


def clock_advance(root) -> float:
    """Seconds the board's clock runs ahead of the host's (the last valid
    "advance" line, as the programs read it)."""
    total = 0.0
    for key, value in _pairs(pathlib.Path(root) / CLOCK):
        try:
            seconds = float(value.split("#", 1)[0])
        except ValueError:
            continue
        if key == "advance" and math.isfinite(seconds) and seconds >= 0:
            total = seconds
    return total


def seconds_text(seconds: float) -> str:
    return f"{seconds:.6f}".rstrip("0").rstrip(".")


def advance_clock(root, seconds: float) -> float:
    """Moves the board's clock forward by seconds (above 0); the new total.
    The file is replaced whole, so a program never reads half of it; its
    other lines stay."""
    if not (math.isfinite(seconds) and seconds > 0):
        raise ValueError("the clock advances by a number of seconds above 0")
    path = pathlib.Path(root) / CLOCK
    total = clock_advance(root) + seconds
    pairs = [p for p in _pairs(path) if p[0] != "advance"] + [("advance", seconds_text(total))]
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, temp = tempfile.mkstemp(dir=path.parent, prefix=".simctl-")
    with os.fdopen(fd, "w") as out:
        out.write("".join(f"{k} = {v}\n" for k, v in pairs))
    os.replace(temp, path)
    return clock_advance(root)

"""The motors' acceleration tables against a numpy oracle of the ramp:
period = 1e9 / ((s - t) / (2.7 ** (k * factor) + 1) + t), t = s // 3, with
k * factor in single precision, the rest in double, truncated."""
import json
import subprocess

import numpy as np

from conftest import BUILD

PROBE = BUILD / "tests" / "motor_probe"

RAMPS = [(199, 30, -0.13), (399, 40, -0.12), (599, 40, -0.11), (799, 50, -0.09), (1 << 30, 50, -0.08)]


def oracle(speed):
    top, half, factor = next(r for r in RAMPS if speed <= r[0])
    k = np.arange(-half, half + 2, dtype=np.float32)
    exponent = (k * np.float32(factor)).astype(np.float64)
    third = speed // 3
    rate = (speed - third) / (np.power(2.7, exponent) + 1.0) + third
    return np.trunc(1e9 / rate).astype(np.uint64).tolist()


def test_tables_equal_the_oracle():
    speeds = [100, 199, 200, 300, 1000, 0, -5]
    out = subprocess.run([str(PROBE), *map(str, speeds)], capture_output=True, text=True,
                         check=True, timeout=60).stdout
    rows = [json.loads(l) for l in out.splitlines()]
    assert [r["speed"] for r in rows] == speeds
    for row in rows:
        if row["speed"] <= 0:
            assert row["rc"] == -1
            continue
        expected = oracle(row["speed"])
        assert row["periods"] == expected, row["speed"]
        assert row["count"] == len(expected) - 2
    first, last = rows[0]["periods"][0], rows[0]["periods"][-1]
    assert abs(first - 29.10e6) < 0.01e6 and abs(last - 10.12e6) < 0.01e6


def test_the_node_keeps_the_table_and_target(board):
    """The driver node's JSON, read back by python: the table sent for the
    speed and the target, clamped to the range."""
    env = board.env()
    start = json.loads(board.path("/dev/mi_moter").read_text())["position"]
    subprocess.run([str(PROBE), "move", "300", "100", "5000"], env=env, check=True, timeout=60)
    state = json.loads(board.path("/dev/mi_moter").read_text())
    assert state["table"] == oracle(300)
    assert state["speed"] == 300
    assert state["target"] == [start[0] + 100, state["range"][1]]
    assert "motor table 80" in board.journal() and "motor move 100 5000" in board.journal()

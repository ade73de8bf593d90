"""Motion end to end on real analysis frames of the simulated chip: the
scene's moving stripes go through the motion detector, the detection hub and
the detection manager's event filter (motion_events_probe, a manual clock it
moves on); the probe prints the "Detect" notices, the board triggers and the
still/moving verdicts."""
import json
import subprocess

import pytest

from conftest import BUILD, simctl

# The user's one region: the upper-left 2 x 2 cells of the 5 x 5 grid.
REGION = ["--sensitivity", "100", "--region", "0,0,2,2"]


def run(board, *args):
    done = subprocess.run([str(BUILD / "tests" / "motion_events_probe"), *map(str, args)], env=board.env(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    assert lines and lines[-1] == {"done": True}, done.stdout[-2000:]
    return lines[:-1]


@pytest.fixture
def quiet(board):
    """The synthetic scene without its moving square and frame counter."""
    simctl(board, "scene", "object", "off")
    simctl(board, "scene", "counter", "off")
    return board


@pytest.mark.parametrize("where,inside", [("0 0 3000 3000", True), ("7000 7000 3000 3000", False)])
def test_stripes_publish_detect_only_inside_the_region(quiet, where, inside):
    simctl(quiet, "motion", *where.split())
    lines = run(quiet, *REGION, 5)
    detects = [line for line in lines if "detect" in line]
    triggers = [line for line in lines if "trigger" in line]
    if inside:
        assert detects and detects[0] == {"detect": 0, "action": 0}, lines
        assert triggers and all(t == {"trigger": 1} for t in triggers)
        assert {"status": "moving"} in lines
    else:
        assert detects == [] and triggers == [], lines


def test_a_still_scene_is_reported_still(quiet):
    lines = run(quiet, *REGION, 3)
    assert lines == [{"status": "still"}]

"""The control interface of the simulated board, seen from outside: simctl
changes what the lens, keys and card slot show, and a raw analysis frame
taken from the simulated chip (sim_grab) reflects it."""
import json
import subprocess

import pytest

from conftest import BUILD, SOURCE, simctl_program as simctl


def grab(board, tmp_path, width=640, height=360):
    """A raw analysis frame at the QR-code size, as its luma plane (PGM)."""
    out = tmp_path / "frame.pgm"
    subprocess.run([str(BUILD / "bin" / "sim_grab"), str(width), str(height), str(out)],
                   env=board.env(), check=True, timeout=60)
    return out


def mean_luma(pgm):
    data = pgm.read_bytes()
    header = data.split(b"\n", 3)
    w, h = map(int, header[1].split())
    pixels = header[3][: w * h]
    return sum(pixels) / len(pixels)


def test_qr_code_shown_to_the_lens_reads_back_from_a_raw_frame(board, tmp_path):
    text = "WIFI:S:pelux-test;T:WPA;P:correct horse;;"
    qr = tmp_path / "qr.png"
    subprocess.run(["qrencode", "-o", str(qr), "-s", "4", text], check=True)
    simctl(board, "show", str(qr))
    frame = grab(board, tmp_path)
    decoded = subprocess.run(["zbarimg", "-q", "--raw", str(frame)], capture_output=True, text=True)
    assert decoded.stdout.strip() == text

    simctl(board, "hide")
    decoded = subprocess.run(["zbarimg", "-q", "--raw", str(grab(board, tmp_path))],
                             capture_output=True, text=True)
    assert decoded.stdout.strip() == ""


def test_light_level_darkens_the_scene(board, tmp_path):
    daylight = mean_luma(grab(board, tmp_path))
    simctl(board, "light", "0")
    dark = mean_luma(grab(board, tmp_path))
    assert daylight > 60
    assert dark < 20


@pytest.mark.parametrize("level, adc, sensor", [(0, 0, "1"), (19, 38, "1"), (20, 40, "0"), (100, 200, "0")])
def test_light_level_moves_the_photosensors(board, level, adc, sensor):
    simctl(board, "light", str(level))
    assert json.loads(board.path("/dev/sar").read_text())["value"] == adc
    # BoardAutoIRCut of the board's files, read raw: '1' is night.
    assert board.path("/sys/class/gpio/gpio100/value").read_text().strip() == sensor


def test_photosensors_set_alone(board):
    simctl(board, "light", "100")
    simctl(board, "photosensor", "1")
    assert board.path("/sys/class/gpio/gpio100/value").read_text().strip() == "1"
    simctl(board, "adc", "7")
    assert json.loads(board.path("/dev/sar").read_text())["value"] == 7
    assert board.path("/sys/class/gpio/gpio100/value").read_text().strip() == "1"


@pytest.mark.parametrize("action, level", [("hold", "0"), ("release", "1"), ("press", "1")])
def test_reset_key_drives_its_configured_active_low_pin(board, action, level):
    # The board's parameter files give BoardReset = -83: GPIO 83, active low.
    simctl(board, "key", action, "reset", "--ms", "10")
    assert board.path("/sys/class/gpio/gpio83/value").read_text().strip() == level


def test_card_insert_and_pull(board):
    simctl(board, "sd", "insert", "--fs", "vfat", "--mib", "8")
    assert board.path("/dev/mmcblk0").exists()
    assert "/dev/mmcblk0 /mnt/sdcard vfat" in board.path("/proc/mounts").read_text()
    simctl(board, "sd", "pull")
    assert not board.path("/dev/mmcblk0").exists()
    assert "mmcblk" not in board.path("/proc/mounts").read_text()


def test_encoder_controls_keep_each_others_keys(board, tmp_path):
    clip = tmp_path / "clip.h264"
    clip.write_bytes(b"\0\0\0\1")
    simctl(board, "stall", "0", "2")
    simctl(board, "backend", "replay")
    simctl(board, "replay", "h264", str(clip))
    simctl(board, "replay", "h265", str(clip), "--size", "640x360")
    simctl(board, "resume", "2")
    text = board.path("/sim/ctl/encoder").read_text()
    assert "replay.h265.640x360 = /sim/media/replay_h265_640x360.h264\n" in text
    assert "stall = 0\n" in text
    assert "backend = replay\n" in text
    assert "replay.h264 = /sim/media/replay_h264.h264\n" in text
    assert board.path("/sim/media/replay_h264.h264").read_bytes() == b"\0\0\0\1"


def test_journal_prints_the_boards_acts(board):
    with open(board.path("/sim/journal"), "a") as j:
        j.write("sys reboot\n")
    assert simctl(board, "journal").splitlines()[-1] == "sys reboot"


def test_sensor_settings_and_the_state_dump(board, tmp_path):
    simctl(board, "sensor", "1280x720@25", "640x360@15", "--capture", "1280x720")
    text = board.path("/sim/ctl/sensor").read_text()
    assert "resolutions = 1280x720@25 640x360@15\n" in text
    assert "capture = 1280x720\n" in text
    with pytest.raises(subprocess.CalledProcessError):
        simctl(board, "sensor", "1280x720")  # no frame rate
    simctl(board, "sensor", "default")
    assert board.path("/sim/ctl/sensor").read_text() == ""
    with pytest.raises(subprocess.CalledProcessError):
        simctl(board, "state")  # the chip has not run on this board yet
    # A run of the chip leaves its last state on the board.
    grab(board, tmp_path)
    state = simctl(board, "state")
    assert "sys = down\n" in state
    assert "isp.flicker = 0\n" in state


def test_clock_advance_adds_up_and_refuses_going_back(board):
    assert simctl(board, "clock", "show") == "0\n"
    for seconds, total in [("30", "30"), ("0.5", "30.5"), ("3600", "3630.5")]:
        assert simctl(board, "clock", "advance", seconds) == total + "\n"
    assert board.path("/sim/ctl/clock").read_text() == "advance = 3630.5\n"
    for bad in ("0", "-5", "nan", "inf", "soon"):
        with pytest.raises(subprocess.CalledProcessError):
            simctl(board, "clock", "advance", bad)
    assert simctl(board, "clock", "show") == "3630.5\n"


@pytest.mark.parametrize("content, expected", [
    ('{"range": [3750, 630], "position": [1875, 510], "target": [3750, 510], "moving": 1}',
     "position 1875 510\ntarget 3750 510\nmoving 1\n"),
    ('{"position": [1, 2, 3], "target": "x"}', "position 0 0\ntarget 0 0\nmoving 0\n"),
])
def test_motor_prints_the_head_from_its_node(board, content, expected):
    board.path("/dev/mi_moter").write_text(content)
    assert simctl(board, "motor") == expected


def test_motor_without_a_readable_node_is_a_clear_error(board):
    board.path("/dev/mi_moter").write_text("{not json")
    run = subprocess.run([str(SOURCE / "sim" / "tools" / "simctl"), "--root", str(board.root), "motor"],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode != 0 and "no motor node" in run.stderr


def test_people_stand_where_placed_in_the_person_colour(board, tmp_path):
    simctl(board, "people", "2500", "2500", "2500", "5000", "--score", "40")
    text = board.path("/sim/ctl/scene").read_text()
    assert "people = 2500 2500 2500 5000\n" in text and "people_score = 40\n" in text
    data = grab(board, tmp_path).read_bytes().split(b"\n", 3)[3]
    row = data[180 * 640:181 * 640]
    # Columns 160 to 319 of the 640-wide frame: the person's luma (145).
    assert set(row[160:320]) == {145} and 145 not in set(row[100:150])
    simctl(board, "people", "--walk", "0", "3000", "1000", "4000", "8000", "3000", "--seconds", "2.5")
    assert "people_walk = 0 3000 1000 4000 8000 3000 2500\n" in board.path("/sim/ctl/scene").read_text()
    simctl(board, "people", "off")
    assert "people" not in board.path("/sim/ctl/scene").read_text()
    for bad in (["1", "2", "3"], ["--walk", "0", "0", "10", "10", "20000", "0"],
                ["--walk", "0", "0", "10", "10", "20", "0", "--seconds", "0"]):
        with pytest.raises(subprocess.CalledProcessError):
            simctl(board, "people", *bad)

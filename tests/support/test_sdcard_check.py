"""The card checker itself: it looks wherever it is pointed. Given the card
root it finds the device folders below it, a folder holding none is refused,
and a broken file fails the check from either place."""
import os
import subprocess

import sdcard_check as card

START = 1700000000000


def device_folder(card_root, device):
    """A device folder with one clean recording: a key frame, audio, a
    second key frame, and their index."""
    hour = card_root / device / "rawdata" / "2023-11-14" / "22"
    hour.mkdir(parents=True)
    for d in (hour.parent.parent, hour.parent, hour):
        os.chmod(d, 0o775)
    raw = hour / str(START)
    lines = card.write_v2(raw, [
        card.block_bytes(card.VIDEO, card.KEY, 8, b"\x00\x00\x00\x01\x26" * 20, utc=START),
        card.block_bytes(card.AUDIO, card.OTHER, 6, b"\xd5" * 80, pts=20, utc=START + 20),
        card.block_bytes(card.VIDEO, card.KEY, 8, b"\x00\x00\x00\x01\x26" * 20, pts=40, utc=START + 40),
    ])
    (hour / ("%d.txt" % START)).write_text("".join(lines))
    return card_root / device, raw


def run_check(path):
    return subprocess.run(["/usr/bin/python3", card.__file__, "check", str(path)],
                          capture_output=True, text=True, timeout=60)


def test_the_card_root_is_checked_through_its_device_folders(tmp_path):
    root = tmp_path / "sdcard"
    first, _ = device_folder(root, "xxxxS_aabbcc000001")
    second, raw = device_folder(root, "xxxxS_aabbcc000002")
    (root / "lost+found").mkdir()
    for place in (root, first, second):
        assert card.check(str(place)) == [], place
        assert run_check(place).returncode == 0, place
    # A torn block in the second device's file fails from every place that
    # covers it, the card root included.
    raw.write_bytes(raw.read_bytes()[:-3])
    for place in (root, second):
        problems = card.check(str(place))
        assert problems and all(str(raw) in p for p in problems), (place, problems)
        result = run_check(place)
        assert result.returncode == 1 and str(raw) in result.stdout, place
    assert card.check(str(first)) == []


def test_a_folder_without_a_device_folder_is_refused(tmp_path):
    empty = tmp_path / "sdcard"
    (empty / "lost+found").mkdir(parents=True)
    for place in (empty, tmp_path / "missing"):
        problems = card.check(str(place))
        assert len(problems) == 1 and "no device folder" in problems[0], problems
        assert run_check(place).returncode == 1

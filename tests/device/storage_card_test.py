"""The card service on a simulated card, checked by independent peers:
dosfstools' and exfatprogs' checkers and blkid read the card image, and
the card's size and use are measured beside the service."""
import json
import os
import subprocess

import pytest

MiB = 1 << 20


@pytest.fixture
def card(board, build_dir):
    """The board's card control and the storage probe, run on the board."""
    class Card:
        image = board.path("/dev/mmcblk0")
        mount_point = board.path("/mnt/sdcard")

        def control(self, *args):
            subprocess.run([str(board.path("/sim/bin/sdcard")), *args],
                           env=board.env(), check=True, capture_output=True)

        def status(self):
            return subprocess.run([str(board.path("/sim/bin/sdcard")), "status"],
                                  env=board.env(), check=True, capture_output=True,
                                  text=True).stdout.strip()

        def probe(self, op):
            out = subprocess.run([str(build_dir / "tests" / "storage_probe"), op],
                                 env=board.env(), check=True, capture_output=True,
                                 text=True, timeout=60).stdout
            return json.loads(out)

        def ran(self, kind="prog"):
            return [line[len(kind) + 1:] for line in board.journal()
                    if line.startswith(kind + " ")]

    return Card()


def fs_type(image):
    # -p probes the image itself: no blkid cache is read or written.
    return subprocess.run(["blkid", "-p", "-o", "value", "-s", "TYPE", str(image)],
                          capture_output=True, text=True).stdout.strip()


def fsck_clean(tool, image):
    run = subprocess.run([tool, "-n", str(image)], capture_output=True, text=True)
    return run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize("inserted, formatter, fs, checker", [
    # An unformatted card gets FAT; an exFAT card stays exFAT.
    ("blank", "mkfs.vfat", "vfat", "fsck.fat"),
    ("exfat", "mkfs.exfat", "exfat", "fsck.exfat"),
])
def test_format_leaves_a_clean_mounted_card(card, inserted, formatter, fs, checker):
    card.control("insert", inserted)
    assert card.probe("state")["result"] == (2 if inserted == "blank" else 3)

    assert card.probe("format")["result"] == 0

    expected = [f"{formatter} /dev/mmcblk0", "mount /dev/mmcblk0 /mnt/sdcard"]
    if inserted != "blank":
        expected.insert(0, "umount -l /mnt/sdcard")
    assert card.ran() == expected
    assert fs_type(card.image) == fs
    clean, report = fsck_clean(checker, card.image)
    assert clean, report
    assert card.status() == f"present {fs} mounted on /mnt/sdcard"
    assert card.probe("state")["result"] == 3


def test_partition_totals_are_those_of_the_inserted_card(card):
    """The card's size is the image's; what is written below the mount
    point is taken off its free space. The host's disk plays no part."""
    card.control("insert", "-s", "96", "vfat")
    got = card.probe("partitions")
    assert got["count"] == 1
    assert (got["name"], got["fs"]) == ("/dev/mmcblk0", "fat32")
    assert got["total"] == card.image.stat().st_size == 96 * MiB
    assert got["free"] == got["total"]

    folder = card.mount_point / "DCIM" / "2026"
    folder.mkdir(parents=True)
    (folder / "clip.mp4").write_bytes(os.urandom(3 * MiB))
    used = sum(os.lstat(os.path.join(d, n)).st_blocks * 512
               for d, dirs, files in os.walk(card.mount_point) for n in dirs + files)
    got = card.probe("partitions")
    assert got["total"] == 96 * MiB
    assert got["free"] == 96 * MiB - used and used >= 3 * MiB

    # A card fuller than its size reports nothing free.
    (folder / "big.bin").write_bytes(os.urandom(94 * MiB))
    assert card.probe("partitions")["free"] == 0


def test_pulled_card_is_gone_for_the_service(card):
    card.control("insert", "exfat")
    card.control("pull")
    assert card.probe("state")["result"] == 1
    assert card.probe("partitions")["count"] == 0
    assert card.probe("umount")["result"] == -1
    assert card.probe("format")["result"] == -1
    assert card.ran("exec") == []
    assert not card.image.exists()


@pytest.mark.parametrize("program, args", [
    ("mkfs.vfat", ["/dev/../../../etc/passwd"]),
    ("mkfs.exfat", ["relative-card"]),
    ("mkfs.vfat", ["/dev/link-out"]),
    ("mount", ["/dev/link-out", "/mnt/sdcard"]),
    ("mount", ["/dev/sda1", "/mnt/sdcard"]),
    ("mount", ["/dev/mmcblk0", "/mnt/nowhere"]),
])
def test_stand_ins_act_only_on_the_boards_card(card, board, tmp_path, program, args):
    victim = tmp_path / "host-file"
    victim.write_bytes(b"host data" * 1000)
    os.symlink(victim, board.path("/dev/link-out"))
    card.control("insert", "blank")
    table = board.path("/proc/mounts").read_text()

    run = subprocess.run([str(board.path("/sim/bin") / program), *args],
                         env=board.env(), capture_output=True, text=True)
    assert run.returncode != 0
    assert victim.read_bytes() == b"host data" * 1000
    assert board.path("/proc/mounts").read_text() == table
    assert fs_type(card.image) == ""


def test_card_laid_by_simctl_formats_too(card, board, source_dir):
    # simctl hands the card to the board's own card tool.
    simctl = source_dir / "sim" / "tools" / "simctl"
    subprocess.run([str(simctl), "--root", str(board.root), "sd", "insert", "--fs", "exfat"],
                   check=True, capture_output=True, timeout=30)
    assert card.probe("format")["result"] == 0
    assert card.ran() == ["umount -l /mnt/sdcard", "mkfs.exfat /dev/mmcblk0",
                          "mount /dev/mmcblk0 /mnt/sdcard"]
    clean, report = fsck_clean("fsck.exfat", card.image)
    assert clean, report
    assert card.probe("partitions")["name"] == "/dev/mmcblk0"
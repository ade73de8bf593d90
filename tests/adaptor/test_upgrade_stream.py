"""The product's upgrade callback (word 7 of the core's table) as the core
calls it through its wrappers, on a fresh board: upgrade_probe over the
real upgrader and the board's update script, secret and salt. Packages are
built here (the "PAK" stream, openssl enc with the package key,
containers with struct) and fed in random chunks of 1 byte to 256 KiB."""
import filecmp
import hashlib
import os
import random
import struct
import subprocess
import sys

import pytest

from conftest import BUILD, log_text

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "main"))
from entry_support import make_package, pack_stream  # noqa: E402

CONF = "/opt/conf/QC_palteron_PT21_conf.ini"
MAGIC = 0x50454C58
HW = 0x2A
URL = "https://fw.example.test/cam/pkg.bin?token=Zq81secretToken&Expires=99"
PREPARE = "prog fwup_cmd.sh prepare"
PREINST = "prog fwup_cmd.sh preinst"
REBOOT = "sys reboot"


class Probe:
    def __init__(self, board):
        self.board = board
        self.proc = subprocess.Popen([str(BUILD / "tests" / "upgrade_probe")], env=board.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        reply = self.proc.stdout.readline()
        assert reply.startswith("ok state="), f"{line!r}: {reply!r}"
        return int(reply.split("=")[1])

    def info(self, size, md5, url=URL, type_=0, raw=False):
        return self.send(f"{'rawinfo' if raw else 'info'} {type_} {size} {md5 or '-'} {url or '-'}")

    def feed(self, path, sizes):
        return self.send(f"feed {path} {','.join(map(str, sizes)) or '-'}")

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=60) == 0


@pytest.fixture
def probe(board):
    p = Probe(board)
    yield p
    p.close()


def configure(board, **values):
    conf = board.path(CONF)
    lines = "".join(f"{k}={v}\n" for k, v in values.items())
    conf.write_text(conf.read_text().replace("[DEVINFO]\n", "[DEVINFO]\n" + lines, 1))


def container_texts(board):
    configure(board, HardwareId=hex(HW), UpgradeMagic=hex(MAGIC), UpgradeVer="01")


def package(board, tmp_path, members, name):
    """The enciphered package of members ({name: body}) with the board's key."""
    plain = pack_stream(members.items())
    return make_package(plain, board.product_setting("product_secret"),
                        board.product_setting("package_salt"), tmp_path / name, tmp_path)


def container(parts, tmp_path, name="container.bin", tail=b""):
    """A container of (hardware id, payload bytes) pairs, then tail."""
    data = struct.pack(">II", MAGIC, 1)
    for hw, payload in parts:
        data += struct.pack(">II", hw, len(payload)) + hashlib.md5(payload).digest() + payload
    data += tail
    path = tmp_path / name
    path.write_bytes(data)
    return path


def random_sizes(total, seed, first=()):
    rng = random.Random(seed)
    sizes = list(first)
    done = sum(sizes)
    while done < total:
        n = rng.choice((rng.randint(1, 64), rng.randint(1, 4096), rng.randint(1, 256 * 1024)))
        sizes.append(n)
        done += n
    return sizes


def md5_of(path):
    return hashlib.md5(path.read_bytes()).hexdigest()


def staged(board, members, dir_="/etc/fwup"):
    for name, body in members.items():
        staged_file = board.path(f"{dir_}/{name}")
        assert staged_file.exists(), name
        plain = board.root.parent / f"expected-{name}"
        plain.write_bytes(body)
        assert subprocess.run(["cmp", str(staged_file), str(plain)]).returncode == 0, name


def nothing_staged(board, dir_="/etc/fwup"):
    """The staging folder holds no member and no checksum (or is absent)."""
    folder = board.path(dir_)
    left = sorted(p.name for p in folder.iterdir()) if folder.exists() else []
    assert left == [], left


def journal_count(board, text):
    return sum(1 for line in board.journal() if line.startswith(text))


def causes(board):
    p = board.path("/etc/conf/reboot_cause.log")
    return p.read_text() if p.exists() else ""


MEMBERS = {"app.bin": random.Random(1).randbytes(300_000), "ver.txt": b"4.1.7\n"}


def test_plain_package_staged_and_installed_and_url_kept_from_the_log(board, tmp_path, probe):
    pkg = package(board, tmp_path, MEMBERS, "plain.bin")
    assert probe.info(pkg.stat().st_size, md5_of(pkg).upper()) == 8
    assert board.path("/etc/conf/upgrade.url").read_text() == URL
    assert probe.feed(pkg, random_sizes(pkg.stat().st_size, 3)) == 10
    assert board.path("/etc/fwup/checksum").read_text() == md5_of(pkg).upper()
    assert probe.send("execute") == 0
    staged(board, MEMBERS)
    assert journal_count(board, PREPARE) == 1
    assert journal_count(board, PREINST) == 1
    assert journal_count(board, "cmd echo 1 > /proc/sys/vm/drop_caches") == 1
    assert board.path("/etc/fwup/checksum").read_text() == ""
    assert journal_count(board, REBOOT) == 0
    log = log_text(board)
    assert "upgrader executed, ready to reboot!" in log
    assert "Zq81secretToken" not in log and "Expires" not in log
    assert "info->url: https://fw.example.test/cam/pkg.bin" in log


def test_wrong_digest_is_refused_with_its_last_byte_and_leaves_nothing_staged(board, tmp_path, probe):
    pkg = package(board, tmp_path, MEMBERS, "plain.bin")
    probe.info(pkg.stat().st_size, "0" * 32)
    # Refused as the last chunk arrives: the core hears of it then.
    assert probe.feed(pkg, random_sizes(pkg.stat().st_size, 4)) == 11
    assert "md5check check fail" in log_text(board)
    nothing_staged(board)
    probe.send("execute")
    assert "refused package not installed" in log_text(board)
    assert journal_count(board, PREINST) == 0
    assert journal_count(board, REBOOT) == 1
    assert "reboot_by_md5check_fail" in causes(board)


def test_container_takes_only_the_matching_sub_package(board, tmp_path, probe):
    container_texts(board)
    big = package(board, tmp_path, {"other.bin": random.Random(2).randbytes(10_000_000)}, "big.bin")
    match = package(board, tmp_path, MEMBERS, "match.bin")
    tail = package(board, tmp_path, {"tail.bin": b"t" * 5000}, "tail.bin")
    path = container([(7, big.read_bytes()), (HW, match.read_bytes()), (9, tail.read_bytes())],
                     tmp_path)
    # The head split 5 + 3, the first header split 10 + 14.
    sizes = random_sizes(path.stat().st_size, 5, first=(5, 3, 10, 14))
    assert probe.info(path.stat().st_size, "ignored") == 1
    assert probe.feed(path, sizes) == 10
    assert board.path("/etc/fwup/checksum").read_text() == md5_of(match)
    probe.send("execute")
    staged(board, MEMBERS)
    assert not board.path("/etc/fwup/other.bin").exists()
    assert not board.path("/etc/fwup/tail.bin").exists()
    assert journal_count(board, PREINST) == 1
    log = log_text(board)
    assert "multiple packages" in log and "found match sub package" in log


def test_container_without_match_reboots(board, tmp_path, probe):
    container_texts(board)
    other = package(board, tmp_path, MEMBERS, "other.bin")
    # The last sub-package claims far more than the download holds.
    past_end = struct.pack(">II", 9, 0x7FFFFFFF) + bytes(16) + b"p" * 1000
    path = container([(7, other.read_bytes()), (8, other.read_bytes())], tmp_path,
                     tail=past_end)
    probe.info(path.stat().st_size, md5_of(path))
    assert probe.feed(path, random_sizes(path.stat().st_size, 6)) == 11
    assert "NO match package" in log_text(board)
    probe.send("execute")
    assert journal_count(board, PREPARE) == 0
    assert journal_count(board, REBOOT) == 1
    assert "reboot_by_no_match_package" in causes(board)


def test_whole_package_when_the_head_is_not_a_container(board, tmp_path, probe):
    container_texts(board)
    pkg = package(board, tmp_path, MEMBERS, "plain.bin")
    probe.info(pkg.stat().st_size, md5_of(pkg))
    assert probe.feed(pkg, random_sizes(pkg.stat().st_size, 7, first=(3,))) == 10
    probe.send("execute")
    assert "whole package" in log_text(board)
    staged(board, MEMBERS)
    assert journal_count(board, PREINST) == 1


def refusing_package(board, tmp_path):
    """A package whose stream breaks just past the first two pieces of
    plain text (64 KiB chunks): the extractor refuses the third."""
    first = random.Random(8).randbytes(68_000)
    plain = pack_stream([("app.bin", first)]) + b"JUNK\nnot a package entry\n" + b"z" * 4000
    return make_package(plain, board.product_setting("product_secret"),
                        board.product_setting("package_salt"), tmp_path / "refused.bin", tmp_path)


@pytest.mark.parametrize("case", ["refused piece", "truncated cipher"])
def test_failed_pieces_take_the_digest_failure_path(board, tmp_path, probe, case):
    if case == "refused piece":
        path = refusing_package(board, tmp_path)
        sizes = [65536] * (path.stat().st_size // 65536 + 1)
    else:
        pkg = package(board, tmp_path, MEMBERS, "plain.bin")
        path = tmp_path / "cut.bin"
        path.write_bytes(pkg.read_bytes()[:-5])
        sizes = random_sizes(path.stat().st_size, 9)
    # The digest is right: only the pieces tell.
    probe.info(path.stat().st_size, md5_of(path))
    assert probe.feed(path, sizes) == 11
    nothing_staged(board)
    probe.send("execute")
    log = log_text(board)
    assert "download write failed" in log
    assert "md5check check fail" not in log
    assert journal_count(board, PREINST) == 0
    assert journal_count(board, REBOOT) == 1
    assert "reboot_by_md5check_fail" in causes(board)


def test_package_size_below_the_head_is_no_package(board, tmp_path, probe):
    container_texts(board)
    pkg = package(board, tmp_path, MEMBERS, "plain.bin")
    probe.info(5, md5_of(pkg))
    assert probe.feed(pkg, random_sizes(pkg.stat().st_size, 10)) == 11
    assert journal_count(board, PREPARE) == 0
    assert "NO match package" in log_text(board)
    probe.send("execute")
    assert "reboot_by_no_match_package" in causes(board)


def test_new_description_starts_over_and_type_3_is_refused(board, tmp_path, probe):
    pkg = package(board, tmp_path, MEMBERS, "plain.bin")
    size, digest = pkg.stat().st_size, md5_of(pkg)
    # Type 3 never gets past the core's wrapper: straight into word 7.
    assert probe.info(size, digest, type_=3, raw=True) == 0
    assert probe.feed(pkg, random_sizes(size, 11)) == 0
    assert journal_count(board, PREPARE) == 0
    # Half a download, then the description again: a fresh start.
    assert probe.info(size, digest) == 8
    half = tmp_path / "half.bin"
    half.write_bytes(pkg.read_bytes()[: size // 2])
    assert probe.feed(half, random_sizes(size // 2, 12)) == 9
    # A negative length from the core is no chunk.
    assert probe.send("negative") == 9
    assert "chunk length 18446744073709551615 refused" in log_text(board)
    # The half package leaves the staging folder when the download starts over.
    assert board.path("/etc/fwup/checksum").exists()
    assert probe.info(size, digest) == 8
    nothing_staged(board)
    assert probe.feed(pkg, random_sizes(size, 13)) == 10
    probe.send("execute")
    staged(board, MEMBERS)
    assert journal_count(board, PREINST) == 1


def test_in_place_update_records_the_cause_and_clears_the_checksum(board, tmp_path):
    configure(board, UpgradeInplace=1)
    probe = Probe(board)
    try:
        pkg = package(board, tmp_path, MEMBERS, "plain.bin")
        probe.info(pkg.stat().st_size, md5_of(pkg))
        assert probe.feed(pkg, random_sizes(pkg.stat().st_size, 14)) == 10
        assert board.path("/tmp/fwup/checksum").read_text() == md5_of(pkg)
        probe.send("execute")
        staged(board, MEMBERS, "/tmp/fwup")
        assert board.path("/tmp/fwup/checksum").read_text() == ""
        assert "reboot_by_update" in causes(board)
        assert journal_count(board, f"{PREINST} /tmp/fwup") == 1
    finally:
        probe.close()


def test_download_failure_reboots_after_three_seconds(board, probe):
    probe.send("fail")
    probe.send("advance 2999000")
    assert "reboot_by_download_fail" not in causes(board)
    assert journal_count(board, REBOOT) == 0
    probe.send("join")
    assert "reboot_by_download_fail" in causes(board)
    assert journal_count(board, REBOOT) == 1
    # Operations 5 and 6 are answered and do nothing.
    probe.send("call 5")
    probe.send("call 6")
    assert "cmd[5] not legality" in log_text(board)

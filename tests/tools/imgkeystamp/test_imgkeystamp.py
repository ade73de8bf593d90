"""imgkeystamp: the KEY= stamp, the update-image headers and the block mask,
checked against an independent CRC oracle (python3-crcmod)."""
import os
import random
import resource
import subprocess

import crcmod
import pytest

# Update-image stamp: reflected CRC-16s from 0xFFFF, no final XOR.
CRC_A = crcmod.mkCrcFun(0x1080B, initCrc=0xFFFF, rev=True, xorOut=0)
CRC_B = crcmod.mkCrcFun(0x18005, initCrc=0xFFFF, rev=True, xorOut=0)
KEY_HEADER_MASK, PACK_HEADER_MASK, LEAD_MASK = 0x5A, 0xA5, 0x3C


def stamp_value(data: bytes) -> int:
    half = len(data) // 2
    return CRC_A(data[:half]) << 16 | CRC_B(data[half:])


def stamp_pos(data: bytes) -> int:
    text = data.split(b"\0", 1)[0]
    return text.index(b"=", text.index(b"KEY") + 3) + 1


def expected_stamp(data: bytes) -> bytes:
    pos = stamp_pos(data)
    zeroed = data[:pos] + bytes(16) + data[pos + 16:]
    return b"%08x%08d" % (stamp_value(zeroed), len(data))


def xor(data: bytes, mask: int) -> bytes:
    return bytes(b ^ mask for b in data)


@pytest.fixture
def run(board, tmp_path):
    def run_tool(*args):
        r = subprocess.run([str(board.program("imgkeystamp")), *map(str, args)],
                           cwd=tmp_path, capture_output=True, timeout=60)
        return r.returncode, r.stdout.decode(errors="replace")
    return run_tool


@pytest.fixture
def stamped_text(tmp_path):
    path = tmp_path / "cloud.ini"
    path.write_bytes(b"[DEVINFO]\nname=x\nKEY=" + b"0" * 16 + b"\nmode=1\n")
    return path


def test_oracle_matches_catalogue_check_values():
    assert CRC_A(b"123456789") == 0xA066
    assert CRC_B(b"123456789") == 0x4B37


def test_write_then_verify_and_every_other_byte_counts(run, stamped_text):
    rc, out = run("-w", stamped_text, "-t", stamped_text, "-r", stamped_text)
    assert rc == 0, out
    data = stamped_text.read_bytes()
    stamp = expected_stamp(data)
    pos = stamp_pos(data)
    assert data[pos:pos + 16] == stamp
    assert f"write key into {stamped_text} succeed." in out
    assert "file not changed." in out
    assert "KEY=" + stamp.decode() in out

    # Only the 8 value digits are compared: the length digits may change.
    stamped_text.write_bytes(data[:pos + 8] + b"99999999" + data[pos + 16:])
    assert run("-t", stamped_text) == (0, "file not changed.\n")

    for where in (0, pos - 6, pos + 16, len(data) - 1):
        changed = bytearray(data)
        changed[where] ^= 0x01
        stamped_text.write_bytes(bytes(changed))
        rc, out = run("-t", stamped_text, "-w", stamped_text)
        # "file changed." ends the run at once: the -w after it never runs.
        assert (rc, out) == (1, "file changed.\n"), where
        assert stamped_text.read_bytes() == bytes(changed)


def test_write_twice_writes_the_same_text(run, stamped_text):
    run("-w", stamped_text)
    first = stamped_text.read_bytes()
    run("-w", stamped_text)
    assert stamped_text.read_bytes() == first


@pytest.mark.parametrize("size", [1, 2, 257, 4096, 4097])
def test_value_over_both_halves_matches_crcmod(run, tmp_path, size):
    rnd = random.Random(size)
    body = bytes(rnd.randrange(1, 256) for _ in range(size))
    data = b"KEY=" + b"0" * 16 + b"\n" + body
    path = tmp_path / "img"
    path.write_bytes(data)
    rc, out = run("-r", path)
    assert rc == 0
    assert out.splitlines()[-1] == "KEY=" + expected_stamp(data).decode()


@pytest.mark.parametrize("content, why", [
    (b"KEY=" + b"0" * 16, "nothing after the stamp"),
    (b"x\nKEY=" + b"0" * 15 + b"\n", "16 bytes after '=' are not enough"),
    (b"name=1\n\0KEY=" + b"0" * 16 + b"\n", "zero byte before KEY"),
    (b"KEY\0=" + b"0" * 20, "zero byte between KEY and '='"),
    (b"no stamp at all, just text\n", "no KEY"),
])
def test_files_without_a_usable_stamp(run, tmp_path, content, why):
    path = tmp_path / "f"
    path.write_bytes(content)
    rc, out = run("-r", path)
    assert rc == 2, why
    assert out.splitlines()[-2:] == ["getKeyPos failed...", "getKeyByData error."], why
    rc, out = run("-w", path)
    assert rc == 2 and out.endswith("write key error.\n"), why
    assert path.read_bytes() == content, why
    assert run("-t", path)[0] == 1, why


def test_missing_file_fails_with_status_2_and_later_options_still_run(run, tmp_path,
                                                                      stamped_text):
    rc, out = run("-r", tmp_path / "absent", "-w", stamped_text)
    assert rc == 2
    assert f"Can not open file {tmp_path / 'absent'}." in out
    assert f"write key into {stamped_text} succeed." in out


def test_usage_on_unknown_option_or_no_option(run):
    usage = "use:\n  -w filename\n  -t filename\n  -u filename\n  -a filename\n" \
            "  -n filename\n  -r filename\n"
    rc, out = run("-x", "f")
    assert rc == 2 and out == usage
    assert run() == (2, usage)


def test_key_header_covers_the_bytes_that_follow(run, tmp_path):
    data = bytes(random.Random(7).randrange(256) for _ in range(1234))
    path = tmp_path / "uImage"
    path.write_bytes(data)
    rc, out = run("-u", path)
    assert rc == 0, out
    value = stamp_value(data)
    signed = value - (1 << 32) if value & 0x80000000 else value
    assert f"key:{signed} filenum:{len(data)}" in out
    result = path.read_bytes()
    assert xor(result[:24], KEY_HEADER_MASK) == b"KEY=%12d%08d" % (signed, len(data))
    assert result[24:] == data


@pytest.mark.parametrize("name, tag", [
    ("u-boot.bin", b"c1\n"),
    ("uImage", b"c2\n"),
    ("rootfs.squashfs.img", b"c3\n"),
    ("user.squashfs.img", b"c4\n"),
    ("sub/uImage", b"c2\n"),
    ("uImage.old", b"\0\0\0"),
])
def test_package_header_fields_and_masks(run, tmp_path, name, tag):
    data = bytes(random.Random(name).randrange(256) for _ in range(300))
    path = tmp_path / name
    path.parent.mkdir(exist_ok=True)
    path.write_bytes(data)
    assert run("-a", path) == (0, "")
    out = path.read_bytes()
    assert len(out) == 15 + 300 + 1
    assert out[:4] == b"PAK\n"
    assert xor(out[4:15], PACK_HEADER_MASK) == tag + b"300\0\0\0\0\n"
    assert out[15:15 + 256] == xor(data[:256], LEAD_MASK)
    assert out[15 + 256:-1] == data[256:]
    assert out[-1:] == b"\n"


def test_package_header_length_field_at_its_limits(run, tmp_path):
    short = tmp_path / "short"
    short.write_bytes(b"s" * 255)
    rc, out = run("-a", short)
    assert rc == 2 and "too short" in out
    assert short.read_bytes() == b"s" * 255

    big = tmp_path / "big"
    with open(big, "wb") as f:
        f.truncate(10_000_000)
    rc, out = run("-a", big)
    assert rc == 2 and "too long" in out
    assert os.path.getsize(big) == 10_000_000

    largest = tmp_path / "largest"
    with open(largest, "wb") as f:
        f.truncate(9_999_999)
    assert run("-a", largest)[0] == 0
    with open(largest, "rb") as f:
        assert xor(f.read(15)[4:], PACK_HEADER_MASK) == b"\0\0\0" + b"9999999\n"


def test_block_mask_round_trip_and_small_files(run, tmp_path):
    data = bytes(random.Random(3).randrange(256) for _ in range(1001))
    path = tmp_path / "img"
    path.write_bytes(data)
    rc, out = run("-e", path)
    assert rc == 0 and out == "file_len 1001\nwlen 1001 \n"
    masked = path.read_bytes()
    assert masked[:100] == data[500:600]
    assert masked[500:600] == bytes(a ^ b for a, b in zip(data[:100], data[500:600]))
    assert masked[100:500] == data[100:500] and masked[600:] == data[600:]
    assert run("-d", path)[0] == 0
    assert path.read_bytes() == data
    # Both in one run, in the order given.
    assert run("-e", path, "-d", path)[0] == 0
    assert path.read_bytes() == data

    small = tmp_path / "small"
    small.write_bytes(b"z" * 200)
    assert run("-e", small) == (0, "file_len 200\n")
    assert small.read_bytes() == b"z" * 200


def test_board_name_line(run, tmp_path):
    (tmp_path / "sd_updata_tmp.txt").write_bytes(b"SSC335DE_V2_extra\n")
    path = tmp_path / "img"
    path.write_bytes(b"payload")
    rc, out = run("-n", path)
    assert rc == 0, out
    assert out == f"filename is {path}\nlength1:9\nlength:16\n"
    assert (tmp_path / "sd_updata_tmp.txt").read_bytes() == b"SSC335DE\n"
    assert path.read_bytes() == b"SSC335DE\npayload"


@pytest.mark.parametrize("name_file, message", [
    (None, "getBoardName1"),
    (b"_starts_with_underscore", "getBoardName1"),
    (b"X" * 60, "getBoardName1"),
])
def test_board_name_failures_leave_the_file(run, tmp_path, name_file, message):
    if name_file is not None:
        (tmp_path / "sd_updata_tmp.txt").write_bytes(name_file)
    path = tmp_path / "img"
    path.write_bytes(b"payload")
    rc, out = run("-n", path)
    assert rc == 2 and message in out
    assert path.read_bytes() == b"payload"


def files_beside(path):
    """The files in the image's folder (the board lives there too): no
    temporary file may be left behind."""
    return sorted(p.name for p in path.parent.iterdir() if p.name != "board")


def limited_file_size(limit):
    """A file-size limit (ulimit -f) for the tool's process only."""
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
    return apply


@pytest.mark.parametrize("option", ["-w", "-u", "-a", "-n", "-e", "-d"])
def test_failed_rewrite_leaves_the_image_byte_identical(board, tmp_path, option):
    (tmp_path / "sd_updata_tmp.txt").write_bytes(b"BOARD\n")
    data = b"KEY=" + b"0" * 16 + b"\n" + random.Random(option).randbytes(9000)
    path = tmp_path / "uImage"
    path.write_bytes(data)
    os.chmod(path, 0o640)
    # The limit lets a file shorter than the image be written, not the image.
    r = subprocess.run([str(board.program("imgkeystamp")), option, str(path)], cwd=tmp_path,
                       capture_output=True, timeout=60, preexec_fn=limited_file_size(4096))
    assert r.returncode == 2, r.stdout
    assert path.read_bytes() == data
    assert os.stat(path).st_mode & 0o777 == 0o640
    assert files_beside(path) == ["sd_updata_tmp.txt", "uImage"]


@pytest.mark.parametrize("option", ["-w", "-u", "-a", "-e"])
def test_rewrite_keeps_the_mode(run, tmp_path, option):
    data = b"KEY=" + b"0" * 16 + b"\n" + random.Random(option).randbytes(500)
    path = tmp_path / "img"
    path.write_bytes(data)
    os.chmod(path, 0o751)
    assert run(option, path)[0] == 0
    assert path.read_bytes() != data
    assert os.stat(path).st_mode & 0o777 == 0o751
    assert files_beside(path) == ["img"]


def test_empty_file_has_no_stamp(run, tmp_path):
    path = tmp_path / "empty"
    path.write_bytes(b"")
    rc, out = run("-r", path)
    assert rc == 2
    assert out.splitlines()[-2:] == ["getKeyPos failed...", "getKeyByData error."]
    rc, out = run("-w", path)
    assert rc == 2 and out.endswith("write key error.\n")
    assert run("-t", path) == (1, "getKeyPos failed...\nfile changed.\n")
    assert path.read_bytes() == b""

"""regpoke on the simulated I2C bus: transfers as the journal records them,
values and exit statuses."""
import json
import subprocess

import pytest

USAGE = "usage:\nregpoke r dev_addr slave_addr\nregpoke w dev_addr slave_addr value\n"


@pytest.fixture
def regpoke(board):
    def run(*words):
        r = subprocess.run([str(board.program("regpoke")), *words], env=board.env(),
                           cwd=board.path("/opt/pelux"), capture_output=True, timeout=30)
        return r.returncode, r.stdout.decode()
    return run


def i2c_lines(board):
    return [l for l in board.journal() if l.startswith("i2c ")]


def test_read_8bit_register_on_bus_1(board, regpoke):
    assert regpoke("r", "0xA0", "0x10") == (0x21, "value is 0x21\n")
    # One write of the register address, one 1-byte read, as one transfer.
    assert i2c_lines(board) == ["i2c /dev/i2c-1 rdwr {0x50 0x0000 1 10} {0x50 0x0001 1 21}"]


@pytest.mark.parametrize("dev, reg", [("160", "16"), ("0240", "020"), ("0xa0", "0x10")])
def test_numbers_take_any_base(regpoke, dev, reg):
    assert regpoke("r", dev, reg) == (0x21, "value is 0x21\n")


def test_read_16bit_register_on_another_bus(board, regpoke):
    board.path("/dev/i2c-2").write_text(json.dumps({"devices": {"0x3c": {
        "register_bytes": 2, "registers": {"0x3008": "0x7e", "0x0008": "0x11"}}}}))
    assert regpoke("2", "r", "0x78", "0x3008") == (0x7E, "value is 0x7e\n")
    assert i2c_lines(board) == ["i2c /dev/i2c-2 rdwr {0x3c 0x0000 2 30 08} {0x3c 0x0001 1 7e}"]


@pytest.mark.parametrize("write, read, journal", [
    (["w", "0xA0", "0x10", "0x5A"], ["r", "0xA0", "0x10"],
     "i2c /dev/i2c-1 write {0x50 0x0000 2 10 5a}"),
    (["1", "w", "0xA0", "0x20", "0x1A5"], ["1", "r", "0xA0", "0x20"],
     "i2c /dev/i2c-1 write {0x50 0x0000 2 20 a5}"),
    # A 16-bit register is written with both address bytes.
    (["w", "0x78", "0x3008", "0x5A"], ["r", "0x78", "0x3008"],
     "i2c /dev/i2c-1 write {0x3c 0x0000 3 30 08 5a}"),
])
def test_write_then_read_back(board, regpoke, write, read, journal):
    assert regpoke(*write) == (0, "")
    assert i2c_lines(board) == [journal]
    value = int(journal.split()[-1].rstrip("}"), 16)
    assert regpoke(*read) == (value, f"value is {value:#x}\n")


def test_missing_bus_node(board, regpoke):
    assert regpoke("3", "r", "0xA0", "0x10") == (0, "open /dev/i2c-3 fail!\ni2c init failed\n")
    assert i2c_lines(board) == []


@pytest.mark.parametrize("words, message", [
    (["r", "0xA2", "0x10"], "read i2c error!!!\n"),
    (["r", "0xA2", "0x1000"], "ioctl I2C_RDWR fail\n"),
    (["w", "0xA2", "0x10", "1"], "write value error!\n"),
])
def test_absent_device_is_a_nack_and_prints_no_value(board, regpoke, words, message):
    assert regpoke(*words) == (0, message)
    lines = i2c_lines(board)
    assert len(lines) == 1 and lines[0].endswith("} nack") and "{0x51 " in lines[0]


@pytest.mark.parametrize("words", [
    [], ["x"], ["r"], ["r", "0xA0"], ["r", "0xA0", "0x10", "5"], ["w", "0xA0", "0x10"],
    ["1", "x", "0xA0", "0x10"], ["r", "zz", "0x10"], ["r", "0xA0", "-1"], ["-1", "r", "1", "2"],
])
def test_other_forms_print_usage(board, regpoke, words):
    assert regpoke(*words) == (0, USAGE)
    assert i2c_lines(board) == []

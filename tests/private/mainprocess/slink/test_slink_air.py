"""The smart-link decoders against an independent encoder of the air
format (sim/pylib/smartlink_air.py, CRC-16/GSM from python3-crcmod):
frames shuffled, repeated and mixed with noise from a seeded generator go
through slink_probe, which prints what each decoder delivers."""
import random
import re
import subprocess

import pytest

import smartlink_air as air

SSID_AND_PASSWORD = b"HomeNet-5\nPa55w0rd!x"  # 20 characters
REGISTRATION = b"k7Qz\nuser@example.org\nQ7TbX2\nHomeNet-5\nPa55w0rd!x\nen_US\n1"
PHONE = bytes.fromhex("02a1b2c3d4e5")
AP = bytes.fromhex("10223344556a")


def run_probe(build_dir, board, lines):
    done = subprocess.run([str(build_dir / "tests" / "slink_probe")], input="\n".join(lines) + "\n",
                          env=board.env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    results = [line[2:].split() for line in done.stdout.splitlines() if line.startswith("= ")]
    log = [line for line in done.stdout.splitlines() if not line.startswith("= ")]
    return results, log


def m_line(src, dst, bssid=AP):
    return f"M {src.hex()} {dst.hex()} {bssid.hex() if bssid else '-'}"


def l_line(src, length, bssid=AP):
    return f"L {src.hex()} {length} {bssid.hex()}"


def delivered(results, kind):
    return [r[1:] for r in results if r[0] == kind]


def test_worked_example_and_crc_oracle():
    assert air.symbol_length(100, 2, 5) == 116
    assert air.air_lengths(b"", 100)[:4] == [100, 101, 104, 106]
    assert air.crc16_gsm(b"123456789") == 0xCE3C


@pytest.mark.parametrize("control_late", [False, True])
def test_block_channel_delivers_the_registration_text(build_dir, board, control_late):
    rng = random.Random(83 + control_late)
    frames = air.block_addresses(REGISTRATION)
    marker, control, blocks = frames[0], frames[1], frames[2:]
    lines = [m_line(PHONE, marker)]
    rounds = [air.arrival(blocks, rng, repeats=2) for _ in range(2)]
    if control_late:
        lines += [m_line(PHONE, d) for d in rounds[0]] + [m_line(PHONE, control)]
    else:
        lines += [m_line(PHONE, control)] + [m_line(PHONE, d) for d in rounds[0]]
    # Other senders chatter on the same destinations, with and without markers.
    for _ in range(300):
        lines.insert(rng.randrange(1, len(lines)),
                     m_line(air.mac(rng), air.address(rng.randrange(0x80), rng.randrange(256),
                                                      rng.randrange(256))))
    results, _ = run_probe(build_dir, board, lines)
    assert delivered(results, "info") == [[REGISTRATION.hex()]]
    assert delivered(results, "route") == []


def test_route_blocks_deliver_ssid_and_password(build_dir, board):
    rng = random.Random(7)
    frames = air.route_addresses(SSID_AND_PASSWORD, marker=1)
    lines = [m_line(PHONE, frames[0])] + [m_line(PHONE, d) for d in air.arrival(frames[1:], rng)]
    results, _ = run_probe(build_dir, board, lines)
    assert delivered(results, "route") == [["10:22:33:44:55:6A", SSID_AND_PASSWORD.hex()]]


@pytest.mark.parametrize("base", [40, 100, 300])
def test_length_channel_decodes_in_any_order(build_dir, board, base):
    rng = random.Random(base)
    lengths = air.arrival(air.air_lengths(SSID_AND_PASSWORD, base), rng, repeats=3)
    lines = []
    for k, length in enumerate(lengths):
        lines.append(l_line(PHONE, length))
        if k % 7 == 0:
            lines.append("Q")
    results, _ = run_probe(build_dir, board, lines)
    assert delivered(results, "air") == [[PHONE.hex(), "10:22:33:44:55:6A",
                                          SSID_AND_PASSWORD.hex()]]


def test_length_channel_beside_noise_of_other_senders(build_dir, board):
    rng = random.Random(2024)
    lines = [l_line(PHONE, n) for n in air.arrival(air.air_lengths(SSID_AND_PASSWORD, 150), rng)]
    senders = [air.mac(rng) for _ in range(20)]
    for _ in range(1000):
        lines.insert(rng.randrange(len(lines) + 1),
                     l_line(rng.choice(senders), rng.randrange(1, 1500), air.mac(rng)))
    for k in range(0, len(lines), 40):
        lines.insert(k, "Q")
    results, _ = run_probe(build_dir, board, lines)
    decoded = delivered(results, "air")
    assert [PHONE.hex(), "10:22:33:44:55:6A", SSID_AND_PASSWORD.hex()] in decoded
    combinations = int(delivered(results, "combinations")[0][0])
    assert combinations <= 4096


def test_no_log_line_holds_the_texts_or_their_bytes(build_dir, board):
    rng = random.Random(5)
    phone2 = bytes.fromhex("02a1b2c3d4e6")
    lines = [m_line(PHONE, d) for d in air.block_addresses(REGISTRATION)]
    lines += [m_line(phone2, d) for d in air.route_addresses(SSID_AND_PASSWORD)]
    lines += [l_line(PHONE, n) for n in air.arrival(air.air_lengths(SSID_AND_PASSWORD, 90), rng)]
    results, log = run_probe(build_dir, board, lines)
    assert len(delivered(results, "info")) == 1
    assert len(delivered(results, "route")) == 1
    assert len(delivered(results, "air")) == 1
    assert log, "the probe writes the decoders' log"
    text = "\n".join(log)
    secrets = [b"Pa55w0rd!x", b"HomeNet-5", b"user@example.org", b"Q7TbX2"]
    for secret in secrets:
        assert secret.decode() not in text
        assert secret.hex() not in text.lower()
    # Each block's two bytes as decimal numbers side by side.
    pad, blocks, data = air.block_payload(REGISTRATION)
    pairs = {f"{data[2 * n]:3d}  {data[2 * n + 1]:3d}" for n in range(blocks)}
    pairs |= {f"{x:3d}  {y:3d}" for _, x, y in air.route_blocks(SSID_AND_PASSWORD)}
    for pair in pairs:
        assert pair not in text
    assert not re.search(r"raw data|data: \[", text)

"""An independent encoder of the smart-link air format, as a phone sends it:
the multicast channel's destination addresses (start marker, control frame,
two-byte blocks closed by an XOR check byte; or route blocks led by checksum
and length) and the length channel's frame lengths (preamble, then tagged
4-bit symbols with a CRC-16/GSM). Written from the air format alone, so the
camera's decoders are checked against a second reading of it."""
import random

import crcmod

MULTICAST_PREFIX = bytes([0x01, 0x00, 0x5E])
START_MARKERS = (bytes([0x7F, 0x89, 0x5D]), bytes([0x7F, 0xFF, 0xFF]))
CONTROL_BIT = 0x40
PAD_BIT = 0x20
WIDTH_BIT = 0x10
PREAMBLE_OFFSETS = (0, 1, 4, 6)
MAX_AIR_PAYLOAD = 31

# CRC-16/GSM (register starts at 0, result inverted). crcmod's initCrc is
# the start value already XORed with xorOut, hence 0xFFFF for a start of 0.
crc16_gsm = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=False, xorOut=0xFFFF)


def _xor(data: bytes) -> int:
    value = 0
    for b in data:
        value ^= b
    return value


def address(command: int, x: int, y: int, prefix: bytes = MULTICAST_PREFIX) -> bytes:
    return prefix + bytes([command, x, y])


def block_payload(text: bytes):
    """(pad flag, block count, data bytes with the check byte and any pad)."""
    body = bytes(text) + bytes([_xor(text)])
    pad = len(body) % 2
    return pad, (len(body) + 1) // 2, body + bytes(pad)


def control_address(blocks: int, pad: int, width: int = 2) -> bytes:
    command = CONTROL_BIT | (WIDTH_BIT if width == 2 else 0) | (PAD_BIT if pad else 0)
    return address(command, (blocks >> 8) & 0x3F, blocks & 0xFF)


def block_addresses(text: bytes, marker: int = 0):
    """Start marker, control frame and data blocks for the full text."""
    pad, blocks, data = block_payload(text)
    frames = [MULTICAST_PREFIX + START_MARKERS[marker], control_address(blocks, pad)]
    frames += [address(n, data[2 * n], data[2 * n + 1]) for n in range(blocks)]
    return frames


def route_blocks(text: bytes):
    """Route-decoder blocks (number, x, y): block 0 holds checksum and length."""
    data = bytes([_xor(text), len(text)]) + bytes(text)
    if len(data) % 2:
        data += b"\0"
    return [(n, data[2 * n], data[2 * n + 1]) for n in range(len(data) // 2)]


def route_addresses(text: bytes, marker: int = 0):
    frames = [MULTICAST_PREFIX + START_MARKERS[marker]]
    return frames + [address(n, x, y) for n, x, y in route_blocks(text)]


def symbol_length(base: int, tag: int, value: int) -> int:
    return base - 21 + 16 * tag + value


def air_lengths(text: bytes, base: int):
    """Preamble, CRC nibbles (tags 2..5), length nibbles (6, 7), then the
    payload's low and high nibbles (tags 8 on)."""
    text = bytes(text)
    if len(text) > MAX_AIR_PAYLOAD:
        raise ValueError("the length channel carries at most 31 bytes")
    crc = crc16_gsm(text)
    nibbles = [(crc >> (4 * k)) & 0xF for k in range(4)]
    nibbles += [len(text) & 0xF, len(text) >> 4]
    for b in text:
        nibbles += [b & 0xF, b >> 4]
    lengths = [base + k for k in PREAMBLE_OFFSETS]
    lengths += [symbol_length(base, tag + 2, v) for tag, v in enumerate(nibbles)]
    return lengths


def arrival(frames, rng: random.Random, repeats: int = 1):
    """The frames in a random order, each sent `repeats` times or more."""
    sent = list(frames) * repeats + rng.sample(list(frames), k=min(len(frames), 3))
    rng.shuffle(sent)
    return sent


def mac(rng: random.Random) -> bytes:
    return bytes([rng.randrange(256) & 0xFE] + [rng.randrange(256) for _ in range(5)])

"""Saved captures of what a phone in smart-link setup puts on the air, as a
monitor-mode radio would record them: 802.11 data frames (plain, QoS,
four-address, to- and from-DS) under a radiotap header with chained
present-flag words, a Prism or AVS header, bare, or as Ethernet frames, in
the classic pcap file format. Standard library only."""
import random
import struct

LINK_ETHERNET = 1
LINK_IEEE80211 = 105
LINK_PRISM = 119
LINK_RADIOTAP = 127
LINK_AVS = 163

AP = bytes.fromhex("10223344556a")
DS_BITS = {1: 0x0000, 2: 0x0200, 3: 0x0100, 4: 0x0300}


def data_frame(destination: bytes, source: bytes, body: int, direction: int = 1, qos: bool = False,
               bssid: bytes = AP, subtype_bits: int = 0x0008) -> bytes:
    """An 802.11 frame whose body is `body` bytes; the addresses are placed
    for the direction (1 none, 2 from-DS, 3 to-DS, 4 both)."""
    control = subtype_bits | DS_BITS[direction] | (0x0080 if qos else 0)
    if direction == 1:
        a = [destination, source, bssid]
    elif direction == 2:
        a = [destination, bssid, source]
    elif direction == 3:
        a = [bssid, source, destination]
    else:
        a = [bssid, bssid, destination]
    header = struct.pack("<HH", control, 0) + b"".join(a) + b"\x10\x00"
    if direction == 4:
        header += source
    if qos:
        header += b"\x04\x00"  # TID 4: no extra header bytes follow
    # An LLC/SNAP header opens the body, as in unencrypted frames.
    return header + bytes((0xAA + i * 7) & 0xFF for i in range(body))


def management_frame(source: bytes) -> bytes:
    return struct.pack("<HH", 0x0080, 0) + b"\xff" * 6 + source + AP + b"\x00\x00" + b"\x00" * 12


def radiotap(frame: bytes, extra_words: int = 1) -> bytes:
    # Present words chained by bit 31, then one flags byte and padding.
    words = [0x80000002] * extra_words + [0x00000002]
    body = b"".join(struct.pack("<I", w) for w in words) + b"\x00"
    length = 4 + len(body)
    length += (-length) % 4
    return struct.pack("<BBH", 0, 0, length) + body + b"\x00" * (length - 4 - len(body)) + frame


def prism(frame: bytes) -> bytes:
    header = struct.pack("<II", 0x44, 144) + b"wlan0".ljust(16, b"\x00")
    return header + b"\x00" * (144 - len(header)) + frame


def avs(frame: bytes) -> bytes:
    return struct.pack(">II", 0x80211001, 64) + b"\x00" * 56 + frame


def ethernet(destination: bytes, source: bytes, payload: int = 20) -> bytes:
    return destination + source + b"\x08\x00" + b"\x45" + b"\x00" * (payload - 1)


WRAP = {LINK_IEEE80211: lambda f: f, LINK_PRISM: prism, LINK_RADIOTAP: radiotap, LINK_AVS: avs}


def write_pcap(path, link_type: int, packets, snaplen: int = 2048):
    """packets: bytes, or (bytes, original length) for a cut packet."""
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, snaplen, link_type))
        for n, p in enumerate(packets):
            data, length = (p, len(p)) if isinstance(p, (bytes, bytearray)) else p
            out.write(struct.pack("<IIII", 1700000000 + n // 1000, (n % 1000) * 1000, len(data), length))
            out.write(data)


def noise(rng: random.Random, count: int, source_of=None):
    """Frames that must change nothing: management frames, unicast data,
    multicast frames from made-up senders."""
    frames = []
    for _ in range(count):
        src = source_of(rng) if source_of else bytes([2] + [rng.randrange(256) for _ in range(5)])
        kind = rng.randrange(3)
        if kind == 0:
            frames.append(management_frame(src))
        elif kind == 1:
            frames.append(data_frame(bytes([0x02, 1, 2, 3, 4, 5]), src, rng.randrange(20, 300)))
        else:
            dst = bytes([0x01, 0x00, 0x5E, rng.randrange(0x40), rng.randrange(256), rng.randrange(256)])
            frames.append(data_frame(dst, src, rng.randrange(20, 300), direction=rng.choice((1, 2, 3))))
    return frames

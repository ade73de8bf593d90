"""The capture's frame path on saved captures: the phone's transmissions
(sim/pylib/smartlink_air.py) written by sim/pylib/pcap_frames.py under each
link-layer header, checked by tshark, read by slink_pcap_probe through
ParsePcapFile into the decoders."""
import random
import subprocess

import pytest

import pcap_frames as pf
import smartlink_air as air

REGISTRATION = b"k7Qz\nuser@example.org\nQ7TbX2\nHomeNet-5\nPa55w0rd!x\nen_US\n1"
SSID_AND_PASSWORD = b"Pa55w0rd!x\nHomeNet-5"
PHONE = bytes.fromhex("02a1b2c3d4e5")
BROADCAST = b"\xff" * 6


def run_probe(build_dir, board, device, *extra):
    done = subprocess.run([str(build_dir / "tests" / "slink_pcap_probe"), device, *extra],
                          env=board.env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    return [line[2:].split() for line in done.stdout.splitlines() if line.startswith("= ")], done.stdout


def board_file(board, name):
    """The device path and its host path on the board."""
    device = f"/var/slink/{name}"
    host = board.path(device)
    host.parent.mkdir(parents=True, exist_ok=True)
    return device, host


def tshark_fields(path, field):
    done = subprocess.run(["tshark", "-n", "-r", str(path), "-T", "fields", "-e", field],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    return done.stdout.splitlines()


def multicast_frames(rng, text):
    frames = air.block_addresses(text)
    sent = frames[:2] + air.arrival(frames[2:], rng, repeats=2)
    shapes = [dict(direction=1), dict(direction=2, qos=True), dict(direction=3), dict(direction=4)]
    return [pf.data_frame(d, PHONE, 40 + n % 7, **shapes[n % 4]) for n, d in enumerate(sent)]


def length_frames(rng, text, base=200):
    lengths = air.arrival(air.air_lengths(text, base), rng, repeats=2)
    return [pf.data_frame(BROADCAST, PHONE, n, direction=2, qos=bool(i % 2)) for i, n in enumerate(lengths)]


def mixed(rng, frames):
    out = list(frames)
    for frame in pf.noise(rng, 200):
        out.insert(rng.randrange(len(out) + 1), frame)
    return out


LINKS = [pf.LINK_IEEE80211, pf.LINK_PRISM, pf.LINK_RADIOTAP, pf.LINK_AVS]


@pytest.mark.parametrize("link", LINKS)
def test_each_header_decodes_one_transmission_to_one_text(build_dir, board, tmp_path, link):
    rng = random.Random(link)
    for channel, frames, kind, text in (
            ("multicast", multicast_frames(rng, REGISTRATION), "info", REGISTRATION),
            ("length", length_frames(rng, SSID_AND_PASSWORD), "route", SSID_AND_PASSWORD)):
        packets = [pf.WRAP[link](f) for f in mixed(rng, frames)]
        device, path = board_file(board, f"{channel}-{link}.pcap")
        pf.write_pcap(path, link, packets)
        # An independent reader sees 802.11 frames to the phone's destinations.
        destinations = set(tshark_fields(path, "wlan.da"))
        assert ("ff:ff:ff:ff:ff:ff" if channel == "length" else "01:00:5e:7f:89:5d") in destinations
        results, log = run_probe(build_dir, board, device)
        delivered = [r for r in results if r[0] in ("info", "route")]
        assert len(delivered) == 1, (channel, log[-3000:])
        assert delivered[0][0] == kind
        assert bytes.fromhex(delivered[0][-1]) == text
        if kind == "route":
            assert delivered[0][1] == "10:22:33:44:55:6A"
        assert ["sender", PHONE.hex()] in results
        assert ["read", "1"] in results


def test_ethernet_carries_the_multicast_channel(build_dir, board, tmp_path):
    rng = random.Random(1)
    frames = air.block_addresses(REGISTRATION)
    sent = frames[:2] + air.arrival(frames[2:], rng)
    packets = [pf.ethernet(d, PHONE) for d in sent]
    device, path = board_file(board, "ethernet.pcap")
    pf.write_pcap(path, pf.LINK_ETHERNET, packets)
    assert "01:00:5e:7f:89:5d" in tshark_fields(path, "eth.dst")
    results, log = run_probe(build_dir, board, device)
    assert [r[0] for r in results if r[0] in ("info", "route")] == ["info"], log[-3000:]
    assert bytes.fromhex(next(r for r in results if r[0] == "info")[1]) == REGISTRATION


@pytest.mark.parametrize("link", LINKS)
def test_cut_and_lying_packets_are_dropped(build_dir, board, tmp_path, link):
    rng = random.Random(7)
    frames = multicast_frames(rng, REGISTRATION)
    packets = []
    for frame in frames:
        whole = pf.WRAP[link](frame)
        # Cut anywhere, inside the link header or the 802.11 header.
        packets.append((whole[:rng.randrange(1, len(whole))], len(whole)))
    radiotap_lie = bytearray(pf.radiotap(frames[0]))
    radiotap_lie[2:4] = (4000).to_bytes(2, "little")
    avs_lie = bytearray(pf.avs(frames[0]))
    avs_lie[4:8] = (7).to_bytes(4, "big")
    packets += [bytes(radiotap_lie), bytes(avs_lie), b"\x00" * 3]
    device, path = board_file(board, f"cut-{link}.pcap")
    pf.write_pcap(path, link, packets)
    results, log = run_probe(build_dir, board, device)
    assert ["read", "1"] in results, log[-2000:]


def test_a_refused_route_leaves_the_capture_running(build_dir, board, tmp_path):
    rng = random.Random(3)
    text = b"no newline here"
    device, path = board_file(board, "refused.pcap")
    pf.write_pcap(path, pf.LINK_RADIOTAP, [pf.radiotap(f) for f in length_frames(rng, text)])
    results, log = run_probe(build_dir, board, device, "refuse")
    assert [r[0] for r in results].count("route") == 1, log[-2000:]
    assert not [r for r in results if r[0] == "sender"]

"""Pseudo-TCP across two network namespaces of the test's own, joined by
tunlink through the link model (one TUN device in each): 1 MiB each way over
UDP sockets with loss, reordering and duplication, equal SHA-256 both ways,
and every datagram read back by a decoder written from the segment header
table (field order, big-endian, the connect segment, the advertised window,
timestamp echoes). tunlink itself passes packets both ways and none at 100 %
loss."""
import json
import struct
import subprocess

import pytest

import p2p_topology

A_IP, B_IP = "10.77.0.1", "10.77.0.2"
PORT = 4700
MIB = 1 << 20


@pytest.fixture
def linked(private_net, build_dir):
    """Starts tunlink between two fresh namespaces with the given options."""
    spaces, links = [], []

    def make(*options):
        a, b = p2p_topology.Namespace("a"), p2p_topology.Namespace("b")
        spaces.extend((a, b))
        link = subprocess.Popen([str(build_dir / "bin" / "tunlink"), "--ns-a", a.path, "--ns-b", b.path] +
                                [str(o) for o in options],
                                stdout=subprocess.PIPE, text=True)
        links.append(link)
        assert link.stdout.readline().strip() == "ready"
        for space, ip in ((a, A_IP), (b, B_IP)):
            space.run("ip", "addr", "add", ip + "/24", "dev", "tl0")
            space.run("ip", "link", "set", "tl0", "up")
        return a, b, link

    yield make
    for link in links:
        if link.poll() is None:
            link.terminate()
            link.wait(timeout=20)
    for space in spaces:
        space.close()


def finish(link):
    """Stops tunlink; its counters per direction."""
    link.terminate()
    out, _ = link.communicate(timeout=20)
    counters = {}
    for line in out.splitlines():
        name, _, rest = line.partition(" ")
        if name in ("a->b", "b->a"):
            counters[name] = {k: int(v) for k, v in (f.split("=") for f in rest.split())}
    return counters


def run_pair(build_dir, a, b, tmp_path, size, limit_s):
    probe = str(build_dir / "tests" / "p2p_pseudotcp_udp_probe")
    ends = []
    for space, me, peer, seed, extra in ((b, B_IP, A_IP, 2, []), (a, A_IP, B_IP, 1, ["--connect"])):
        capture = tmp_path / ("capture-%d.jsonl" % seed)
        ends.append((space.popen([probe, "--bind", "%s:%d" % (me, PORT), "--peer", "%s:%d" % (peer, PORT),
                                  "--bytes", str(size), "--seed", str(seed), "--capture", str(capture),
                                  "--limit-s", str(limit_s)] + extra,
                                 stdout=subprocess.PIPE, text=True), capture))
    results = []
    for proc, capture in ends:
        out, _ = proc.communicate(timeout=limit_s + 30)
        results.append((proc.returncode, json.loads(out.strip().splitlines()[-1]), capture))
    return results  # passive side first


HEADER = struct.Struct(">IIIBBHII")


def decode(hex_text):
    raw = bytes.fromhex(hex_text)
    assert len(raw) >= 24, "short datagram"
    conv, seq, ack, reserved, flags, window, ts, echo = HEADER.unpack_from(raw)
    return dict(conv=conv, seq=seq, ack=ack, reserved=reserved, flags=flags, window=window, ts=ts, echo=echo,
                data=raw[24:])


def check_capture(path):
    """Every datagram sent decodes; returns how many were read."""
    seen_ts = {0}
    count = 0
    controls = 0
    for line in path.read_text().splitlines():
        record = json.loads(line)
        seg = decode(record["hex"])
        assert seg["conv"] == 0
        assert seg["flags"] & ~0x06 == 0
        if record["d"] == "in":
            seen_ts.add(seg["ts"])
            continue
        count += 1
        assert seg["reserved"] == 0
        assert seg["window"] == record["free"] >> 1, record
        assert seg["echo"] in seen_ts, "echo of a timestamp the peer never sent"
        if seg["flags"] & 0x02:
            controls += 1
            assert seg["data"] == bytes([0, 3, 1, 1])
    assert controls >= 1
    return count


@pytest.mark.parametrize("loss,passes", [(0.0, True), (1.0, False)])
def test_tunlink_carries_both_ways_and_none_at_full_loss(linked, build_dir, tmp_path, loss, passes):
    a, b, link = linked("--delay-ms", 5, "--loss", loss, "--seed", 3)
    results = run_pair(build_dir, a, b, tmp_path, 4096, 3 if not passes else 20)
    counters = finish(link)
    if passes:
        assert all(code == 0 for code, _, _ in results)
        assert counters["a->b"]["delivered"] > 0 and counters["b->a"]["delivered"] > 0
    else:
        assert all(code != 0 for code, _, _ in results)
        assert counters["a->b"]["offered"] > 0
        assert counters["a->b"]["delivered"] == 0 and counters["b->a"]["delivered"] == 0


def test_one_mib_each_way_over_a_lossy_link(linked, build_dir, tmp_path):
    a, b, link = linked("--delay-ms", 10, "--jitter-ms", 2, "--loss", 0.01, "--reorder", 0.01,
                        "--reorder-ms", 5, "--duplicate", 0.01, "--seed", 7)
    (code_b, passive, capture_b), (code_a, active, capture_a) = run_pair(build_dir, a, b, tmp_path, MIB, 120)
    counters = finish(link)
    assert code_a == 0 and code_b == 0, (active, passive)
    assert active["received"] == MIB and passive["received"] == MIB
    assert active["sent_sha256"] == passive["received_sha256"]
    assert passive["sent_sha256"] == active["received_sha256"]
    assert active["mss"] == 1284 and passive["mss"] == 1284
    assert counters["a->b"]["lost"] > 0
    assert check_capture(capture_a) > 100
    assert check_capture(capture_b) > 100

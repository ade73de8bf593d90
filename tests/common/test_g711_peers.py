"""Our G.711 routines against Python's audioop, an independent coder."""
import subprocess
import warnings

import pytest

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # Debian 12's Python 3.11 still has it

ALL_SAMPLES = b"".join(x.to_bytes(2, "little", signed=True) for x in range(-32768, 32768))
ALL_CODES = bytes(range(256))


def convert(build_dir, mode, data):
    tool = build_dir / "tests" / "g711_convert"
    if not tool.exists():
        pytest.fail(f"{tool} is not built")
    return subprocess.run([str(tool), mode], input=data, capture_output=True,
                          check=True).stdout


def first_difference(ours, theirs, width):
    for i in range(0, len(ours), width):
        if ours[i:i + width] != theirs[i:i + width]:
            return i // width
    return None


@pytest.mark.parametrize("mode,data,oracle,width", [
    ("alaw-enc", ALL_SAMPLES, lambda d: audioop.lin2alaw(d, 2), 1),
    ("alaw-dec", ALL_CODES, lambda d: audioop.alaw2lin(d, 2), 2),
    ("ulaw-dec", ALL_CODES, lambda d: audioop.ulaw2lin(d, 2), 2),
], ids=["alaw-enc", "alaw-dec", "ulaw-dec"])
def test_bit_exact_with_audioop(build_dir, mode, data, oracle, width):
    ours = convert(build_dir, mode, data)
    theirs = oracle(data)
    assert len(ours) == len(theirs)
    assert ours == theirs, f"first difference at item {first_difference(ours, theirs, width)}"


def test_ulaw_encoder_agrees_with_its_own_decoder_and_audioop_decoding(build_dir):
    # audioop's mu-law encoder follows another reference, so the encoder is
    # checked through decoding: every code we emit must decode (by audioop)
    # within half a step of the sample, for every sample in range.
    codes = convert(build_dir, "ulaw-enc", ALL_SAMPLES)
    decoded = audioop.ulaw2lin(codes, 2)
    for i in range(65536):
        x = i - 32768
        back = int.from_bytes(decoded[2 * i:2 * i + 2], "little", signed=True)
        exponent = ((~codes[i]) >> 4) & 7
        step = 4 << (exponent + 1)
        magnitude = x if x >= 0 else ~x
        if magnitude > 32124 + step // 2:
            continue
        assert abs(back - x) <= step // 2 + 1, (x, codes[i], back)

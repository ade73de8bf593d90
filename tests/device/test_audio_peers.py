"""The microphone road checked by independent peers: sox for the A-law bytes,
the raw PCM and the noise before and after the speexdsp suppressor; ffprobe
and ffmpeg for the AAC stream. The audio manager runs in the probe
(audio_probe) on a fresh board, one frame at a time on a manual clock; the
microphone hears what simctl tells it."""
import array
import re
import subprocess
import wave

import pytest

from conftest import BUILD, simctl

PROBE = BUILD / "tests" / "audio_probe"
FRAME_SAMPLES = 640  # 80 ms at 8000 Hz


def sox(*args):
    return subprocess.run(["sox", *map(str, args)], check=True, capture_output=True, text=True, timeout=120)


def probe(board, out, *args):
    out.mkdir(exist_ok=True)
    done = subprocess.run([str(PROBE), *map(str, args), "--out", str(out)], env=board.env(),
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    packets = []
    for line in done.stdout.splitlines():
        words = line.split()
        if words[:1] == ["packet"]:
            stream, codec, pts, length, seq = map(int, words[1:])
            packets.append({"stream": stream, "codec": codec, "pts": pts, "length": length, "seq": seq})
    specific = next(line.split()[1] for line in done.stdout.splitlines() if line.startswith("specific "))
    return packets, specific


def stat(path, *raw):
    """sox's "stat" figures of a sound file (or raw 8 kHz mono s16 with raw)."""
    text = sox(*raw, path, "-n", "stat").stderr
    return {m.group(1).strip(): float(m.group(2)) for m in re.finditer(r"^([^:\n]+):\s+(-?[\d.]+)", text, re.M)}


RAW = ["-t", "raw", "-r", "8000", "-e", "signed", "-b", "16", "-c", "1"]


def test_pcm_is_what_the_microphone_heard_and_g711_is_what_sox_makes_of_it(board, tmp_path):
    # A sweep over most of the range covers the A-law segments. A-law keeps
    # 13 bits: sox rounds the 3 bits below, G.711 drops them, so the sweep
    # holds none.
    sweep = tmp_path / "sweep.wav"
    sox("-n", "-r", "8000", "-b", "16", "-c", "1", sweep, "synth", "2", "sine", "60-3800", "vol", "0.95")
    wav = tmp_path / "heard.wav"
    with wave.open(str(sweep)) as w:
        samples = array.array("h", w.readframes(w.getnframes()))
        with wave.open(str(wav), "wb") as out:
            out.setparams(w.getparams())
            out.writeframes(array.array("h", (s & ~7 for s in samples)).tobytes())
    simctl(board, "audio", "wav", wav)
    frames = 12
    packets, _ = probe(board, tmp_path / "out", "--payload", "g711a", "--pcm", "on", "--frames", frames)

    with wave.open(str(wav)) as w:
        heard = w.readframes(frames * FRAME_SAMPLES)
    pcm = (tmp_path / "out" / "pcm.raw").read_bytes()
    assert pcm == heard

    ours = (tmp_path / "out" / "g711.alaw").read_bytes()
    sox("-D", *RAW, tmp_path / "out" / "pcm.raw", "-t", "raw", "-e", "a-law", tmp_path / "ref.al")
    assert ours == (tmp_path / "ref.al").read_bytes()
    assert len(ours) == frames * FRAME_SAMPLES

    # Two A-law packets per frame: 320 codes each, 40 apart; one counter.
    g711 = [p for p in packets if p["codec"] == 6]
    raw = [p for p in packets if p["codec"] == 3]
    assert len(raw) == frames and len(g711) == 2 * frames
    for i, p in enumerate(g711):
        assert p["length"] == 320 and p["stream"] == 0
        assert p["pts"] == raw[i // 2]["pts"] + 40 * (i % 2)
        assert p["seq"] == g711[0]["seq"] + i


def frequency(path):
    return stat(path)["Rough   frequency"]


def ffprobe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries", entries, "-of",
                          "default=nw=1", str(path)], check=True, capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines())


def test_ten_seconds_of_a_tone_make_an_aac_stream_of_that_tone(board, tmp_path):
    simctl(board, "audio", "tone", 1000, 30)
    packets, specific = probe(board, tmp_path / "out", "--payload", "aac", "--pcm", "off", "--frames", 125)
    adts = tmp_path / "out" / "aac.adts"
    info = ffprobe(adts, "stream=codec_name,profile,sample_rate,channels,nb_read_packets")
    assert info["codec_name"] == "aac"
    assert info["profile"] == "LC"
    assert info["sample_rate"] == "8000"
    assert info["channels"] == "1"
    seconds = int(info["nb_read_packets"]) * 1024 / 8000
    assert 9.5 <= seconds <= 10.2, seconds
    assert all(p["codec"] == 4 for p in packets) and len(packets) == int(info["nb_read_packets"])
    assert specific == "1588"  # the advertised configuration: LC, 8000 Hz, mono

    decoded = tmp_path / "decoded.wav"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(adts), str(decoded)], check=True, timeout=120)
    assert abs(frequency(decoded) - 1000) < 30


def test_at_16khz_the_adts_rate_and_the_advertised_configuration_agree(board, tmp_path):
    simctl(board, "audio", "tone", 1000, 30)
    _, specific = probe(board, tmp_path / "out", "--rate", 16000, "--payload", "aac", "--pcm", "off",
                        "--frames", 25)
    adts = tmp_path / "out" / "aac.adts"
    assert ffprobe(adts, "stream=sample_rate")["sample_rate"] == "16000"
    config = bytes.fromhex(specific)
    index = ((config[0] & 7) << 1) | (config[1] >> 7)
    assert index == 8  # 16000 Hz in the MPEG-4 table
    decoded = tmp_path / "decoded.wav"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(adts), str(decoded)], check=True, timeout=120)
    assert abs(frequency(decoded) - 1000) < 30, "plays at its own speed"


@pytest.mark.parametrize("suppression", [0, -30])
def test_speexdsp_suppressor_lowers_noise(board, tmp_path, suppression):
    noise = tmp_path / "noise.wav"
    sox("-n", "-r", "8000", "-b", "16", "-c", "1", noise, "synth", "6", "whitenoise", "vol", "0.3")
    simctl(board, "audio", "wav", noise)
    probe(board, tmp_path / "out", "--payload", "pcm", "--pcm", "on", "--speex", suppression, "--frames", 60)
    # The suppressor learns the noise in the first second.
    settled = tmp_path / "settled.raw"
    sox(*RAW, tmp_path / "out" / "pcm.raw", *RAW, settled, "trim", "1")
    before = stat(noise)["RMS     amplitude"]
    after = stat(settled, *RAW)["RMS     amplitude"]
    if suppression == 0:
        assert after == pytest.approx(before, rel=0.05)
    else:
        assert after < before / 4, (before, after)

"""Audio files from a URL through the core's URL player and audio playback
into the recording product table: sox and ffmpeg files served by python's
http.server, the product's bytes against ffmpeg's own A-law decode."""
import functools
import http.server
import subprocess
import threading

import pytest

START, STOP, DATA = 0, 1, 2


@pytest.fixture
def served(tmp_path):
    """A directory behind http.server on loopback: (directory, url of a name)."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield tmp_path, lambda name: "http://127.0.0.1:%d/%s" % (server.server_address[1], name)
    server.shutdown()
    thread.join()


def run(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def alaw(path):
    return subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "alaw", "-"],
                          check=True, capture_output=True).stdout


@pytest.mark.parametrize("maker", ["sox", "ffmpeg"])
def test_a_wave_file_reaches_the_product_as_its_samples(board, core_probe, served, maker):
    directory, url = served
    wav = directory / "tone.wav"
    if maker == "sox":
        run("sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", str(wav), "synth", "0.5", "sine", "400")
    else:
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=400:duration=0.5",
            "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw", str(wav))
    answer = core_probe("play", url("tone.wav"), 1, 4)
    assert answer["result"] == 0
    assert bytes.fromhex(answer["audio"]) == alaw(wav)
    ops = answer["ops"]
    assert ops[0][0] == START and ops[-1][0] == STOP
    assert {op[1] for op in ops if op[0] == DATA} == {4}


def test_raw_audio_repeats_from_its_first_byte(board, core_probe, served):
    directory, url = served
    raw = directory / "tone.g711"
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=600:duration=0.3",
        "-ar", "8000", "-ac", "1", "-f", "alaw", str(raw))
    answer = core_probe("play", url("tone.g711"), 3, 6)
    assert answer["result"] == 0
    assert bytes.fromhex(answer["audio"]) == raw.read_bytes() * 3
    assert core_probe("play", url("missing.g711"), 1, 6)["result"] == -1
    assert core_probe("play", url("tone.g711"), 0, 6)["result"] == -1

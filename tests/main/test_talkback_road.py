"""Talk-back through the real pelux: a provisioned board logs in at the
simulated relay, which splits its packages at random bytes; a viewer's
voice (sox, A-law, 8 kHz) sent as talk packages comes out of the board's
speaker whole, in order, once. A usage request from the server brings the
camera's snapshot to the relay."""
import base64
import json
import pathlib
import re
import subprocess
import wave

import numpy
import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, ffprobe, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
TONES = (400, 800, 1200)


def voice():
    """One second of each tone, A-law at 8 kHz."""
    return b"".join(subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "raw", "-",
                                    "synth", "1", "sine", str(tone)],
                                   capture_output=True, check=True, timeout=30).stdout for tone in TONES)


def decoded(alaw: bytes):
    """sox's decode of the A-law source as 16-bit samples."""
    pcm = subprocess.run(["sox", "-t", "raw", "-r", "8000", "-c", "1", "-e", "a-law", "-",
                          "-t", "raw", "-e", "signed", "-b", "16", "-"],
                         input=alaw, capture_output=True, check=True, timeout=30).stdout
    return numpy.frombuffer(pcm, dtype="<i2").astype(float)


def dominant(samples) -> float:
    return numpy.argmax(numpy.abs(numpy.fft.rfft(samples))) * 8000 / len(samples)


def media_dir(sim_cloud):
    for m in sim_cloud.call("media"):
        if m["device"] == DEVICE_ID and m["channel"] == MAIN:
            return pathlib.Path(m["dir"])
    return None


def usage_stored(sim_cloud, stem):
    d = media_dir(sim_cloud)
    return d is not None and (d / f"{stem}.json").exists()


def test_a_viewers_voice_reaches_the_speaker_and_a_usage_request_the_relay(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_split", on=True, seed=11)
    source = voice()
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        talk = sim_cloud.call("relay_talk", device=DEVICE_ID, channel=MAIN, viewer="app-7",
                              audio_b64=base64.b64encode(source).decode())
        assert wait_until(lambda: sim_cloud.call("relay_talks")[str(talk)]["done"])
        assert wait_log(board, "audio talk end, talk dur:", run=run_), log_text(board)[-6000:]

        sim_cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                       message={"type": 7, "server_cmd": {"client_count": 0, "type": 53,
                                                          "content": '{"usage":"door"}'}})
        assert wait_until(lambda: usage_stored(sim_cloud, "usage-0001")), \
            (sim_cloud.call("media"), log_text(board)[-6000:])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    log = log_text(board)
    assert len(re.findall(r"audio talk from app-7 started \d+, at", log)) == 1
    assert log.count("audio talk end, talk dur:") == 1

    with wave.open(str(board.path("/sim/audio/speaker.wav"))) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (8000, 1, 2)
        samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    # Decoded A-law is never 0, so the zero samples are the speaker's gaps.
    heard = samples[samples != 0].astype(float)
    expected = decoded(source)
    assert abs(len(heard) - len(expected)) <= 320, (len(heard), len(expected))
    n = min(len(heard), len(expected))
    heard, expected = heard[:n], expected[:n]
    # The speaker plays at the camera's volume, a whole number of decibels,
    # and clips at full scale: the source goes through the same before the
    # two are compared.
    loud = numpy.abs(expected) > 1000
    unclipped = loud & (numpy.abs(heard) < 32767)
    db = round(20 * numpy.log10(numpy.median(heard[unclipped] / expected[unclipped])))
    played = numpy.clip(numpy.round(expected * 10 ** (db / 20)), -32768, 32767)
    assert numpy.corrcoef(heard, played)[0, 1] > 0.99, db
    third = n // 3
    assert [round(dominant(heard[i * third:(i + 1) * third])) for i in range(3)] == list(TONES)

    props = json.loads((media_dir(sim_cloud) / "usage-0001.json").read_text())
    assert props["usage"] == "door" and props["fileType"] == "1"
    picture = media_dir(sim_cloud) / "usage-0001.jpg"
    stream = ffprobe("-show_streams", str(picture))["streams"][0]
    assert (stream["width"], stream["height"]) > (0, 0)

"""The audio keys of the customer configuration through the real pelux and
the simulated cloud's entity store behind the relay, with the speaker volume
on: the first login uploads the product's default volume, a pushed volume
sets the speaker's output gain (heard in the speaker recording), and a
pushed key parameter is stored and never logged."""
import re
import wave

import numpy
import pytest

from conftest import provision_into_store, run_core_probe, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, exchange, frame, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

KEYPARA = 103


def speaker_sound(board):
    """The sound in the speaker recording: its samples without the silence
    (zeros; decoded A-law never is 0)."""
    with wave.open(str(board.path("/sim/audio/speaker.wav"))) as w:
        assert (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (8000, 1, 2)
        samples = numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return samples[samples != 0].astype(float)


def prompts_ended(board):
    return sum(1 for line in log_text(board).splitlines() if "SpeakerManager" in line and "end thread!" in line)


def rms(sound):
    return float(numpy.sqrt(numpy.mean(sound * sound)))


def output_volumes(board):
    """The device volumes the product gave the speaker, in order."""
    return [int(v) for v in re.findall(r"Audio Out Device Volume : (-?\d+)", log_text(board))]


def play_prompt(board, run_):
    """Prompt 3 (played once) through the local port, waited for until it played out (the
    speaker thread ends once the output has drained; the next change of
    gain records what is left at the old one)."""
    ended = prompts_ended(board)
    assert exchange(frame(0xA03, "3")) == bytes.fromhex("0000000000000a04")
    assert wait_until(lambda: prompts_ended(board) > ended), log_text(board)[-3000:]


def test_volume_and_key_parameter_from_the_cloud(board, sim_cloud, start_program):
    camera(board, "SpeakerVolume=On\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        # (1) The first login uploads the product's default volume with the
        # other defaults and pulls again; that pull applies the kept volume
        # and ends with the IP report the product does not support.
        default = int(re.search(r"s_volume_normal_value is (-?\d+)", log_text(board)).group(1))
        assert wait_log(board, "not support report ip", count=2, run=run_), log_text(board)[-6000:]
        assert sim_cloud.call("entity", device=DEVICE_ID)["1017"]["value"] == {"vol": default}

        # (2) Loud, then quiet: the same prompt after each.
        gains = []
        for volume in (90, 10):
            set_before = len(output_volumes(board))
            told = sim_cloud.call("entity_push", device=DEVICE_ID, cookie="app",
                                  attributes=[{"key": 1017, "value": '{"vol":%d}' % volume}])
            assert told == 1
            assert wait_log(board, "CC_CMD_SET_VOLUME value=%d" % volume, run=run_), \
                log_text(board)[-4000:]
            assert wait_until(lambda: len(output_volumes(board)) > set_before), log_text(board)[-4000:]
            gains.append(output_volumes(board)[-1])
            play_prompt(board, run_)

        # (3) The key parameter.
        told = sim_cloud.call("entity_push", device=DEVICE_ID, cookie="app",
                              attributes=[{"key": 1044, "value": '{"key":"secretkey1"}'}])
        assert told == 1
        assert wait_log(board, "key: (10 bytes)", run=run_), log_text(board)[-4000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]

    # The prompt twice, loud then quiet; nothing else sounded.
    sound = speaker_sound(board)
    assert len(sound) % 2 == 0 and len(sound) > 1000, len(sound)
    loud, quiet = sound[:len(sound) // 2], sound[len(sound) // 2:]
    # The simulated speaker's gain in dB is 0.94 per volume step below -64.
    db = [int(v * 0.94 - 64) for v in gains]
    expected = 10 ** ((db[0] - db[1]) / 20)
    assert rms(loud) / rms(quiet) == pytest.approx(expected, rel=0.05), (gains, rms(loud), rms(quiet))

    assert run_core_probe(board, "store", "get", str(KEYPARA))["value"] == "secretkey1"
    assert "secretkey1" not in log_text(board)

"""Talk-back through the simulated relay: a viewer's voice (sox, A-law,
8 kHz) sent as type-1 media packages, cut at random bytes, reaches the
host's talk-back callback whole and in order, with one end call at the end
marker; the host can ask who talks while it lasts; a viewer that stops
sending is cut off after 15 s of silence (seam time). The probe runs on the
manual clock; the real-time limits only stop hangs."""
import base64
import subprocess
import time

import pytest

from test_brook_api import api, make_api_relay, start


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    relay = make_api_relay(sim_cloud, cloud_probe)
    start(relay, streams=(0,))
    relay.cloud.call("relay_split", on=True, seed=7)
    return relay


def voice(seconds=1.0, tones=(400, 800, 1200)):
    """A-law at 8 kHz: the tones one after the other."""
    part = seconds / len(tones)
    out = b""
    for tone in tones:
        out += subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-t", "raw", "-",
                               "synth", str(part), "sine", str(tone)],
                              capture_output=True, check=True, timeout=30).stdout
    return out


def heard(relay):
    calls = relay.probe.host_calls("pfAudioTalkCB")
    audio = b"".join(bytes.fromhex(c["data"]) for c in calls if "data" in c)
    return audio, sum(1 for c in calls if "data" not in c)


def talk(relay, viewer, audio, **args):
    return relay.cloud.call("relay_talk", device=relay.device, channel="720p", viewer=viewer,
                            audio_b64=base64.b64encode(audio).decode(), **args)


def rounds_until(relay, done, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not done():
        assert time.monotonic() < deadline
        relay.probe.advance(100)
        time.sleep(0.005)


def test_a_viewers_voice_reaches_the_host_whole_and_ends_once(relay):
    source = voice()
    talk_id = talk(relay, "app-7", source)
    seen = []

    def progress():
        if not seen:
            peer = api(relay, "talking")["peer"]
            if peer:
                seen.append(peer)
        return heard(relay)[1] >= 1
    rounds_until(relay, progress)
    audio, ends = heard(relay)
    assert audio == source
    assert ends == 1
    assert seen == ["app-7"]
    assert relay.cloud.call("relay_talks")[str(talk_id)]["done"]
    assert api(relay, "talking")["peer"] == ""
    log = relay.probe.log_text()
    assert log.count(": audio talk from app-7 started 320, at") == 1
    assert log.count("audio talk end, talk dur:") == 1


def test_a_viewer_that_falls_silent_is_cut_off_after_15_s(relay):
    source = voice(0.4, (600,))
    talk(relay, "app-9", source, stop_after=5)
    rounds_until(relay, lambda: len(heard(relay)[0]) >= 5 * 320)
    assert heard(relay)[1] == 0
    relay.probe.advance(15000)
    assert api(relay, "talking")["peer"] == "app-9"
    rounds_until(relay, lambda: heard(relay)[1] >= 1)
    assert heard(relay)[0] == source[:5 * 320]
    assert "stopped because 15s no audio data received" in relay.probe.log_text()

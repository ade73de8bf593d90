"""Talk-back and usage images through the simulated relay. A viewer's
voice (sox, A-law, 8 kHz) sent as type-1 media packages, cut at random
bytes, reaches the host's talk-back callback whole and in order, with one
end call at the end marker; the host can ask who talks while it lasts; a
viewer that stops sending is cut off after 15 s of silence (seam time).
Server command 53 asks the host for a picture (query 88), which reaches
the relay as a usage image ffprobe reads; a bad request is answered at once
without one. The probe runs on the manual clock; the real-time limits only
stop hangs."""
import base64
import json
import pathlib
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
    # Hearing the audio lags its arrival by a few rounds of the clock, so
    # the exact 15 s edge belongs to the unit test on the manual clock;
    # here the talk outlives its audio and the silence ends it.
    assert api(relay, "talking")["peer"] == "app-9"
    relay.probe.advance(15000)
    rounds_until(relay, lambda: heard(relay)[1] >= 1)
    assert heard(relay)[0] == source[:5 * 320]
    assert "stopped because 15s no audio data received" in relay.probe.log_text()


# --- usage images ---------------------------------------------------------


def server_cmd(relay, **fields):
    relay.cloud.call("relay_send", device=relay.device, channel="720p",
                     message={"type": 7, "server_cmd": {"client_count": 0, **fields}})


def media_dir(relay):
    for m in relay.cloud.call("media"):
        if m["device"] == relay.device and m["channel"] == "720p":
            return pathlib.Path(m["dir"])
    return None


def usage_stored(relay, stem):
    d = media_dir(relay)
    return d is not None and (d / f"{stem}.json").exists()


def test_a_usage_request_brings_the_hosts_picture_to_the_relay(relay, tmp_path):
    jpeg = tmp_path / "door.jpg"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1",
                    str(jpeg)], check=True, timeout=60)
    server_cmd(relay, type=53, content='{"usage":"door"}')
    rounds_until(relay, lambda: any(c.get("data") == "door"
                                    for c in relay.probe.host_calls("pfGetConfigCB", code=88)))
    assert api(relay, "usage_image", file=str(jpeg), usage="door")["ret"] == 0
    rounds_until(relay, lambda: usage_stored(relay, "usage-0001"))
    stored = media_dir(relay) / "usage-0001.jpg"
    assert stored.read_bytes() == jpeg.read_bytes()
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", str(stored)],
                                      capture_output=True, check=True, timeout=60).stdout)
    assert (probe["streams"][0]["width"], probe["streams"][0]["height"]) == (320, 240)
    props = json.loads((media_dir(relay) / "usage-0001.json").read_text())
    assert props["usage"] == "door" and props["fileType"] == "1" and props["upMode"] == "1"
    assert json.loads(props["cameraStatus"]) == {"status": 0}

    # A request without a usable usage is answered at once, without a picture.
    server_cmd(relay, type=53, content="door")
    rounds_until(relay, lambda: usage_stored(relay, "usage-0002"))
    props = json.loads((media_dir(relay) / "usage-0002.json").read_text())
    assert json.loads(props["cameraStatus"]) == {"status": 2}
    assert "fileType" not in props
    assert not (media_dir(relay) / "usage-0002.jpg").exists()

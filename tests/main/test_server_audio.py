"""Audio the server orders, through the real pelux on a provisioned board
logged in at the simulated relay: a sound file from the cloud's storage
host played twice (one download, then the cache) and an RTMP broadcast
from the test's nginx, both heard in the speaker's WAV file."""
import base64
import socket
import subprocess
import wave

import numpy
import pytest

from conftest import log_mark, provision_into_store, wait_log, wait_until
from entry_support import log_text, start_ready
from test_live_road import DEVICE_ID, SERIAL, camera, logged_in
from test_server_messages import MAIN, command, send

pytestmark = pytest.mark.usefixtures("private_net")


def tone_wav(tmp_path, freq, seconds):
    path = tmp_path / f"tone{freq}.wav"
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", str(path), "synth", str(seconds),
                    "sine", str(freq)], check=True, capture_output=True)
    return path.read_bytes()


def speaker(board):
    """The speaker file's samples (16-bit, 8 kHz)."""
    with wave.open(str(board.path("/sim/audio/speaker.wav"))) as w:
        return numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def peak_hz(samples):
    sound = samples.astype(float)
    return numpy.argmax(numpy.abs(numpy.fft.rfft(sound))) * 8000 / len(sound)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        socket.create_connection(("127.0.0.1", port), 1).close()
        return True
    except OSError:
        return False


@pytest.fixture
def rtmp_server(tmp_path):
    """nginx with one "live" application on loopback and ffmpeg publishing
    440 Hz A-law into it: the stream's URL."""
    port = free_port()
    conf = tmp_path / "nginx.conf"
    conf.write_text(f"daemon off;\nmaster_process off;\nworker_processes 1;\n"
                    f"error_log {tmp_path}/error.log warn;\npid {tmp_path}/nginx.pid;\n"
                    "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                    "events { worker_connections 64; }\n"
                    f"rtmp {{ server {{ listen 127.0.0.1:{port}; application live {{ live on; }} }} }}\n")
    server = subprocess.Popen(["nginx", "-p", str(tmp_path), "-c", str(conf), "-e", f"{tmp_path}/error.log"])
    url = f"rtmp://127.0.0.1:{port}/live/s"
    publisher = None
    try:
        assert wait_until(lambda: port_open(port) or server.poll() is not None)
        assert server.poll() is None, (tmp_path / "error.log").read_text()
        publisher = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                      "sine=f=440:d=60", "-ar", "8000", "-ac", "1", "-c:a", "pcm_alaw", "-f", "flv",
                                      url])
        yield url
    finally:
        for child in (publisher, server):
            if child:
                child.terminate()
                child.wait(10)


def token_of(sim_cloud):
    return next(d for d in sim_cloud.call("devices") if d.get("device_id") == DEVICE_ID)["cloud_token"]


def test_server_ordered_audio_reaches_the_speaker(board, sim_cloud, start_program, tmp_path, rtmp_server):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    storage = sim_cloud.host("storage")
    sim_cloud.web_script("/audio/alarm.wav", host=storage, times=0,
                         raw_b64=base64.b64encode(tone_wav(tmp_path, 600, 0.5)).decode())
    sim_cloud.call("web_log_clear")
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")

        # The sound file, twice: the second time from the cache.
        stops = log_mark(board)
        assert send(sim_cloud, 41, command(0x1004, subRequest=529, requestParams={
            "action": "audio", "fmt": "g711a", "times": 2, "volume": -1,
            "url": f"https://{storage}/audio/alarm.wav?sig=abc"})) >= 1
        assert wait_log(board, "StartPlay end.", run=run_), log_text(board)[-6000:]
        assert wait_log(board, "__audio play stop....", after=stops, run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: numpy.count_nonzero(speaker(board)) >= 7500), \
            "\n".join(l for l in log_text(board).splitlines()[-400:] if "rolling" not in l)
        # Decoded A-law is never 0, but the speaker's gain rounds the
        # quietest samples near each zero crossing down to 0; a pause between
        # the two plays is silence.
        samples = speaker(board)
        played = numpy.flatnonzero(samples)
        assert 7500 <= len(played) <= 8000, "two stretches of half a second"
        assert 8000 <= played[-1] + 1 - played[0] <= 10000
        sound = samples[played]
        for half in (sound[:len(sound) // 2], sound[len(sound) // 2:]):
            assert abs(peak_hz(half) - 600) <= 10
        gets = [r for r in sim_cloud.web_log("/audio/alarm.wav") if r["method"] == "GET"]
        assert len(gets) == 1, gets

        # The RTMP broadcast: 440 Hz until stopped (in the same speaker file
        # or a new one).
        before = len(speaker(board))

        def since_start():
            now = speaker(board)
            tail = now[before:] if len(now) >= before else now
            return tail[tail != 0]
        assert send(sim_cloud, 42, command(0x1004, subRequest=529, requestParams={
            "action": "rtmpStart", "url": rtmp_server})) >= 1
        assert wait_log(board, "connect stream ok", run=run_), log_text(board)[-6000:]
        assert wait_until(lambda: len(since_start()) >= 8000), log_text(board)[-4000:]
        assert abs(peak_hz(since_start()[:8000]) - 440) <= 10
        assert send(sim_cloud, 43, command(0x1004, subRequest=529, requestParams={"action": "rtmpStop"})) >= 1
        assert wait_log(board, "stop rtmp end", run=run_)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    token = token_of(sim_cloud)
    assert token and token not in log_text(board)

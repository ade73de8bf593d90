"""The live road through the real pelux: the adaptor starts the camera core
against the real cloud library and the simulated cloud; a provisioned
camera, known by the MAC and serial of its version facts, logs in at the
relay on both of its channels, and SIGINT ends pelux in order. The relay
cuts its replies into pieces, as TCP and TLS may hand them over."""
import json
import pathlib
import subprocess

import pytest

import frame_log

from conftest import provision_into_store, simctl, wait_log, wait_until
from entry_support import (DEVICE_ID, SERIAL, camera, ffprobe, in_order, log_lines, log_text,
                           logged_in, start_ready)

pytestmark = pytest.mark.usefixtures("private_net")


def test_provisioned_camera_logs_in_at_the_relay_on_both_channels(board, sim_cloud, start_program):
    camera(board)
    record = provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_split", on=True)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        # Main and second stream: two channels of the one device.
        assert wait_until(lambda: len(logged_in(sim_cloud)) == 2), sim_cloud.call("relay_connections")
        login = sim_cloud.call("relay_log", device=DEVICE_ID)[0]["login"]
        assert (login["cloudtoken"], login["product_key"]) == (record["cloud_token"], record["product_key"])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert -1 not in in_order(log_lines(board), [
        "stop component(CloudApp::ICloudApp)", "stop stream listener success.",
        "stop component(device box)", "pelux stopped"]), log_text(board)[-4000:]


def test_a_relay_of_another_name_gets_no_session_and_the_camera_goes_on(board, sim_cloud, start_program):
    """The relay assignment leads to a relay whose certificate comes from the
    trusted root but names other.pelux-sim.com: the camera refuses it inside
    the handshake, sends it nothing, asks again and logs in once the right
    relay answers."""
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    other = sim_cloud.relay_listener("other_name")
    wrong = 2
    sim_cloud.web_script("/lookup/camera/relay/assign", times=wrong, body={
        "code": 200, "data": {"relayIp": other[0], "relayIpv6": "", "uploadPort": other[1]}})
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: len(logged_in(sim_cloud)) == 2), sim_cloud.call("relay_connections")
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    # Every wrong answer was taken and refused for its name, then the
    # camera asked once more.
    assert len(sim_cloud.web_log("/lookup/camera/relay/assign")) > wrong
    log = log_text(board)
    assert log.count(f"relay certificate does not name {sim_cloud.host('relay')}") == wrong, log[-6000:]
    assert "relay domain unknown" not in log
    # The other relay had no session, so no login, token, key or secret:
    # every connection the cloud recorded is the relay's own.
    connections = sim_cloud.call("relay_connections")
    assert {c["listener"] for c in connections} == {"relay"}, connections
    events = [json.loads(line) for line in
              (board.root / "sim" / "cloud" / "relay.log").read_text().splitlines()]
    assert {e.get("listener") for e in events if e.get("event") == "connect"} == {"relay"}


def send_qr_text(board, text):
    """lexoclient hands the text to the local command port as one part."""
    sent = subprocess.run([str(board.program("lexoclient")), str(0x700), text],
                          capture_output=True, text=True, timeout=30)
    assert sent.returncode == 0, sent.stdout
    assert "recv header command(0x00000701) length(0)\n" in sent.stdout


def test_qr_text_on_the_local_port_registers_the_camera(board, sim_cloud, start_program):
    """A fresh camera: the phone's QR text for a cloud account, handed to the
    local command port, joins the network it names, binds the camera at the
    cloud, and the camera logs in with what it was issued."""
    from qrtext import direct_text
    camera(board, "SupportWiFi=On\n")
    account = sim_cloud.call("account", user_name="erin@example.net", binding_code="BIND-5151",
                             short_pk="ab12")
    sim_cloud.call("relay_web")
    text = direct_text(account, "HomeNet", "wifi-pass-Qx77", locale="en_US")
    run_ = start_ready(start_program, board)
    try:
        send_qr_text(board, text)
        assert wait_log(board, "switch wifi ssid=HomeNet,key=***", run=run_), log_text(board)[-6000:]
        # The handler logs the registration's result once join and add ended.
        assert wait_log(board, "camera_qrcode_direct_register ret ===", run=run_), log_text(board)[-6000:]
        assert "camera_qrcode_direct_register ret === 0x0\n" in log_text(board)
        assert wait_until(lambda: any(l.startswith("prog wifi_stream.sh managed HomeNet ")
                                      for l in board.journal())), board.journal()
        assert sim_cloud.wait_for(f"device {DEVICE_ID} registered"), sim_cloud.output()
        listed = [d for d in sim_cloud.call("devices") if d["device_id"] == DEVICE_ID]
        assert [d["user_name"] for d in listed] == ["erin@example.net"]
        assert wait_until(lambda: "erin@example.net" in board.path("/etc/conf/config.cfg").read_text(
            errors="replace")), log_text(board)[-6000:]
        assert wait_until(lambda: logged_in(sim_cloud)), sim_cloud.call("relay_connections")
        assert wait_log(board, "server_status(3)=CC_SERVER_STATUS_ONLINE", run=run_), log_text(board)[-6000:]
        assert wait_log(board, "LED state 9", run=run_), log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
        logs = log_text(board) + run_.output()
        for secret in ("BIND-5151", "wifi-pass-Qx77", text.splitlines()[2], text.splitlines()[4]):
            assert secret not in logs, secret


PRODUCT_CONF = "/opt/conf/QC_palteron_PT21_conf.ini"
# The server's live order: one viewer, renewed by its feedback.
LIVE = {"client_count": 1, "type": 16, "key_span": 5000, "time_span": 10000, "deviceid": "viewer-1"}
# Encoder channel 0 (main stream) and 2 (second stream) as the relay names
# their channels.
CHANNELS = ("720p", "qvga")
# The size each replays; the board's replay set has no small H.264 clip, so
# the second stream carries the main one then.
SIZES = {("h265", "720p"): (1920, 1080), ("h265", "qvga"): (640, 360),
         ("h264", "720p"): (1920, 1080), ("h264", "qvga"): (1920, 1080)}


def channel_media(sim_cloud, channel):
    for media in sim_cloud.call("media"):
        if media["device"] == DEVICE_ID and media["channel"] == channel:
            return media
    return None


def relay_frames(sim_cloud, channel):
    """The relay's frame log of a channel (video 2, audio 1, configs 3, 4)."""
    media = channel_media(sim_cloud, channel)
    return frame_log.packages(pathlib.Path(media["dir"]) / "frames.jsonl") if media else []


def video_count(sim_cloud, channel):
    return sum(1 for f in relay_frames(sim_cloud, channel) if f["type"] == 2)


def media_out_of_order(sim_cloud):
    """Per relay connection of the camera, the frames that came before their
    configuration (audio, video): a relay decodes neither."""
    return {c["id"]: (c["audio_before_config"], c["video_before_config"])
            for c in sim_cloud.call("relay_connections") if c["device_id"] == DEVICE_ID
            and (c["audio_before_config"] or c["video_before_config"])}


def unanswered_logins(sim_cloud):
    return sum(1 for conn in sim_cloud.call("relay_log", device=DEVICE_ID) for e in conn["log"]
               if e.get("event") == "login left unanswered")


def test_an_unanswered_login_is_dropped_and_made_again(board, sim_cloud, start_program):
    """A relay that takes the login of both channels and answers neither
    (pings it still answers): once the login's 30 s are spent (the board's
    clock moved on) the camera drops both connections, connects again and
    logs in, as the relay answers again. Its replies come cut into pieces."""
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_split", on=True)
    sim_cloud.call("relay_login", device=DEVICE_ID, answer=False, times=2)
    run_ = start_ready(start_program, board)
    try:
        assert wait_until(lambda: unanswered_logins(sim_cloud) == 2), sim_cloud.call("relay_connections")
        first = {c["id"] for c in sim_cloud.call("relay_connections") if c["device_id"] == DEVICE_ID}
        assert not logged_in(sim_cloud)
        simctl(board, "clock", "advance", "31")
        assert wait_until(lambda: logged_in(sim_cloud) == set(CHANNELS)), \
            (sim_cloud.call("relay_connections"), log_text(board)[-6000:])
        conns = {c["id"]: c for c in sim_cloud.call("relay_connections") if c["device_id"] == DEVICE_ID}
        assert all(conns[i]["closed_by"] == "device" for i in first), conns
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        assert "no login response within" in log_text(board)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]


@pytest.mark.parametrize("codec", [None, "h264"], ids=["as-laid", "h264"])
def test_live_frames_reach_the_relay_after_the_server_asks(board, sim_cloud, start_program, codec):
    """The board as make-board lays it is a camera that streams: its product
    configuration puts the encoded frames on the road to the cloud and has a
    microphone; nothing of the product's files is edited."""
    laid = board.path(PRODUCT_CONF).read_text()
    camera(board)
    if codec:
        board.path("/etc/conf/encode.cfg").write_text(codec + "\n")
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_split", on=True)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), \
            log_text(board)[-6000:]
        assert wait_until(lambda: logged_in(sim_cloud) == set(CHANNELS)), \
            sim_cloud.call("relay_connections")
        for channel in CHANNELS:
            assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID,
                                  channel=channel) == 1
        # Two seconds of each channel, key frames every second.
        assert wait_until(lambda: all(video_count(sim_cloud, c) >= 45 for c in CHANNELS)), \
            (sim_cloud.call("media"), log_text(board)[-6000:])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert board.path(PRODUCT_CONF).read_text() == laid
    # Each kind of media behind its configuration, on every connection.
    assert media_out_of_order(sim_cloud) == {}
    for channel in CHANNELS:
        media = channel_media(sim_cloud, channel)
        folder = pathlib.Path(media["dir"])
        # As laid, the board's own codec: the relay names its file after it.
        codec = codec or next(p.suffix[1:] for p in folder.glob("video.*"))
        video = [f for f in relay_frames(sim_cloud, channel) if f["type"] == 2]
        # From a key frame on, every frame in order.
        assert video[0]["frame_type"] == 1, video[0]
        assert [f["seq"] for f in video] == list(range(video[0]["seq"], video[0]["seq"] + len(video)))
        info = ffprobe("-count_frames", "-show_streams", "-show_entries", "frame=key_frame,pict_type",
                       str(folder / ("video." + codec)))
        stream = info["streams"][0]
        assert stream["codec_name"] == {"h265": "hevc", "h264": "h264"}[codec]
        assert (stream["width"], stream["height"]) == SIZES[codec, channel]
        assert int(stream["nb_read_frames"]) == len(video)
        # The key frames the camera marked are the decoder's intra pictures.
        keys = [i for i, f in enumerate(info["frames"]) if f["key_frame"]]
        assert keys == [i for i, f in enumerate(video) if f["frame_type"] == 1]
        assert all(info["frames"][i]["pict_type"] == "I" for i in keys)
        # Sound time only goes forward on the road to the relay.
        sound_times = [f["starttime"] for f in relay_frames(sim_cloud, channel) if f["type"] == 1]
        assert sound_times and all(a < b for a, b in zip(sound_times, sound_times[1:])), sound_times
        # G.711 (A-law, 8 kHz) decodes.
        audio = ffprobe("-f", "alaw", "-ar", "8000", "-count_frames", "-show_streams",
                        str(folder / "audio.alaw"))["streams"][0]
        assert audio["codec_name"] == "pcm_alaw" and int(audio["nb_read_frames"]) > 0


def test_code_on_the_lens_reaches_registration(board, sim_cloud, start_program, tmp_path):
    """A fresh camera without an account: pelux enters on-device setup and
    scans the lens; the cloud account's QR code shown there reaches the
    core's direct registration and its Wi-Fi join, and none of its secrets
    reaches the log. The program is stopped right after the join: a
    registration that would begin then must not hold the stop."""
    from qrtext import direct_text
    camera(board)
    account = sim_cloud.call("account", user_name="erin@example.net", binding_code="BIND-7531",
                             short_pk="pl4x")
    text = direct_text(account, "HomeNet", "wifi-pass-Z9q", locale="en_US")
    (tmp_path / "code.txt").write_text(text)
    subprocess.run(["qrencode", "-l", "M", "-m", "2", "-s", "8", "-o", str(tmp_path / "code.png"),
                    "-r", str(tmp_path / "code.txt")], check=True, timeout=60)
    # The code in the middle of a wider scene, as a phone held to the lens.
    subprocess.run(["convert", "-size", "1280x720", "xc:white", str(tmp_path / "code.png"),
                    "-gravity", "center", "-composite", str(tmp_path / "lens.png")], check=True, timeout=60)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "SDK camera register", run=run_), log_text(board)[-6000:]
        assert wait_log(board, "QrcodeThread.cpp", run=run_), log_text(board)[-6000:]
        simctl(board, "show", str(tmp_path / "lens.png"))
        assert wait_log(board, "qrcode full(%d characters)" % len(text), run=run_), \
            log_text(board)[-6000:]
        assert wait_log(board, "switch wifi ssid=HomeNet", run=run_), log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, run_.output()[-4000:]
    log = log_text(board)
    for secret in ("BIND-7531", "wifi-pass-Z9q"):
        assert secret not in log, secret
    assert -1 not in in_order(log_lines(board), [
        "notice(QrcodeReset)", "qrcode full(", "notice(QrcodeSet)", "switch wifi ssid=HomeNet",
        "pelux stopped"]), log[-4000:]
    # The success prompt of the product directory (the attempt the QR-key
    # request started skipped the start prompt).
    assert -1 not in in_order(log_lines(board), ["qrcode full(", "/opt/pelux/qrcode_ok_II.wav]"]), \
        log[-4000:]
    # Once the core stopped the cloud library, the registration the code
    # began does not start it again: its threads would run on into the
    # program's teardown and read what it frees.
    lines = log_lines(board)
    stopped = in_order(lines, ["stop component(CloudApp::ICloudApp)", "Brook_Stream_Stop."])[-1]
    assert stopped >= 0, log[-4000:]
    restarted = [l for l in lines[stopped:] if "Brook_Stream_Start" in l]
    assert restarted == [], restarted


def test_code_on_the_lens_registers_and_streams(board, sim_cloud, start_program, tmp_path):
    """Main road B: a fresh camera with no account scans the cloud account's
    code on its lens, joins the Wi-Fi it names, is bound at the cloud, keeps
    the account, logs in at the relay and, once the server asks for live,
    sends frames that decode."""
    from qrtext import direct_text
    camera(board)
    board.path("/etc/conf/encode.cfg").write_text("h265\n")
    account = sim_cloud.call("account", user_name="erin@example.net", binding_code="BIND-8642",
                             short_pk="pl4x")
    sim_cloud.call("relay_web")
    text = direct_text(account, "HomeNet", "wifi-pass-R4d", locale="en_US")
    (tmp_path / "code.txt").write_text(text)
    subprocess.run(["qrencode", "-l", "M", "-m", "2", "-s", "8", "-o", str(tmp_path / "code.png"),
                    "-r", str(tmp_path / "code.txt")], check=True, timeout=60)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "QrcodeThread.cpp", run=run_), log_text(board)[-6000:]
        simctl(board, "show", str(tmp_path / "code.png"))
        assert sim_cloud.wait_for(f"device {DEVICE_ID} registered"), (sim_cloud.output(),
                                                                       log_text(board)[-6000:])
        listed = [d for d in sim_cloud.call("devices") if d["device_id"] == DEVICE_ID]
        assert [d["user_name"] for d in listed] == ["erin@example.net"]
        assert wait_until(lambda: "erin@example.net" in board.path("/etc/conf/config.cfg").read_text(
            errors="replace")), log_text(board)[-6000:]
        assert wait_until(lambda: logged_in(sim_cloud) == set(CHANNELS)), \
            sim_cloud.call("relay_connections")
        for channel in CHANNELS:
            assert sim_cloud.call("relay_send", message={"server_cmd": LIVE}, device=DEVICE_ID,
                                  channel=channel) == 1
        assert wait_until(lambda: all(video_count(sim_cloud, c) >= 20 for c in CHANNELS)), \
            (sim_cloud.call("media"), log_text(board)[-6000:])
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    for channel in CHANNELS:
        media = channel_media(sim_cloud, channel)
        stream = ffprobe("-count_frames", "-show_streams",
                         str(pathlib.Path(media["dir"]) / "video.h265"))["streams"][0]
        assert stream["codec_name"] == "hevc" and int(stream["nb_read_frames"]) > 0, stream
    logs = log_text(board) + run_.output()
    for secret in ("BIND-8642", "wifi-pass-R4d"):
        assert secret not in logs, secret

"""Numbers out of range from the cloud and from a viewer, against the whole
pelux on a board (the P2P topology of test_p2p_viewing, the simulated cloud
in site 1): a client message (server command 33) whose request is 2^32,
server command 35 with a log level of 2^32, server command 7 with 1e10
record days, and a viewer's play command starting at 2^63. Each once made
pelux abort (an exception out of the JSON library); now each is refused and
the camera answers the next command: the client message that follows, and
a new live preview on the viewer's session."""
import json

import pytest

import p2p_viewer as pv
from conftest import log_text, wait_log, wait_until
from entry_support import DEVICE_ID, logged_in
from test_p2p_viewing import (VIEWER, after_last_start, open_channel, open_session, received,  # noqa: F401
                               world)  # world: the topology fixture
from test_server_messages import MAIN, answer_to, command

pytestmark = pytest.mark.usefixtures("private_net")


def server_cmd(cloud, **fields):
    return cloud.call("relay_send", device=DEVICE_ID, channel=MAIN,
                      message={"type": 7, "server_cmd": {"client_count": 0, **fields}})


def client_message(cloud, cmdid, text):
    return server_cmd(cloud, type=33, deviceid="app-7", cmdid=cmdid, channelno=0, content=text)


def test_numbers_out_of_range_are_refused_and_the_next_command_answered(world, board):  # noqa: F811
    w = world.make(("masquerade", "masquerade"))
    run_ = w.run()
    viewer = w.viewer()
    try:
        assert wait_until(lambda: MAIN in logged_in(w.cloud)), w.cloud.call("relay_connections")
        envelope = {"msgSession": 5150, "msgSequence": 3, "msgCategory": "camera"}
        triggers = [
            # Read by the core and then by the session's check of every client
            # message, right after the session logs its arrival.
            ("client message", lambda: client_message(
                w.cloud, 40, json.dumps({**envelope, "msgContent": {"request": 4294967296, "subRequest": 160}})),
             "receive xmpp msg from app-7, cmdid is 40:1"),
            ("log level", lambda: server_cmd(w.cloud, type=35, content='{"log_level":4294967296}'),
             "server cmd 35, log_level out of range, ignored."),
            ("record days", lambda: server_cmd(w.cloud, type=7, status=0, content='{"dvrDays":1e10}'),
             "server cmd 7, dvrDays out of range, ignored."),
        ]
        for cmdid, (what, send, witness) in enumerate(triggers, start=41):
            assert send() >= 1, what
            assert wait_log(board, witness, run=run_), (what, log_text(board)[-6000:])
            # The next command is answered: pelux still runs and serves the channel.
            assert client_message(w.cloud, cmdid, command(0x1009, subRequest=1)) >= 1, what
            assert wait_until(lambda: answer_to(w.cloud, cmdid) is not None), (what, log_text(board)[-6000:])
            assert run_.proc.poll() is None, what

        channel, _ = open_channel(viewer)
        media = open_session(viewer, channel)
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER, {"channel": 0})) > 0
        live = received(viewer, media, lambda p: pv.streams(p)["frames"] >= 10)
        starts = [p.kind for p in live].count(pv.FLAG_START)
        # The play command's text as a peer writes it: 2^63 does not fit the 64-bit time.
        refused = '{"channel":0,"starttime":9223372036854775808,"endtime":9223372036854775809}'
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER, refused)) > 0
        assert wait_log(board, "p2p playback cmd refused, starttime, endtime or channel out of range.",
                        run=run_, timeout=60), log_text(board)[-6000:]
        # The next command restarts live preview: a new start flag, then frames.
        assert viewer.send(media, pv.command(pv.CMD_PLAY, VIEWER, {"channel": 0})) > 0
        received(viewer, media, lambda p: [k.kind for k in p].count(pv.FLAG_START) > starts and
                 pv.streams(after_last_start(p))["frames"] >= 10)
    finally:
        viewer.close()
        assert run_.stop() == 0, log_text(board)[-4000:]

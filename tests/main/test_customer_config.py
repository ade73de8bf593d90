"""The customer configuration through the real pelux and the simulated
cloud's entity store behind the relay: the first login finds no ability
description, uploads the defaults with it and pulls again; a change the
phone application pushes is read, its secret never logged; a restart
uploads nothing more."""
import json

import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")


def config_lines(board):
    """The log lines of the configuration and the core's queue."""
    return "\n".join(line for line in log_text(board).splitlines()
                     if "Brisko" in line or "message type:15" in line or "ignored message" in line
                     or "brisko" in line)


def descriptions(sim_cloud):
    """The ability descriptions the camera uploaded, in order."""
    found = []
    for upload in sim_cloud.call("entity_uploads", device=DEVICE_ID):
        for attribute in upload:
            if attribute["key"] == 501:
                found.append(json.loads(attribute["value"]))
    return found


def test_first_login_describes_the_device_and_pushed_secrets_stay_unlogged(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_split", on=True)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_), log_text(board)[-6000:]
        # The full pull finds no description: the defaults go up once with
        # it and the configuration is pulled again.
        assert wait_until(lambda: descriptions(sim_cloud)), log_text(board)[-6000:]
        assert wait_log(board, "full load ", count=2, run=run_), config_lines(board)
        # The second pull finds the description and applies the kept values.
        assert wait_log(board, "ApplyBriskoMessage]Info: begin", run=run_), config_lines(board)
        desc = descriptions(sim_cloud)
        assert len(desc) == 1 and len(desc[0]["desc"]) == 6, desc
        stored = sim_cloud.call("entity", device=DEVICE_ID)["501"]
        assert stored["by"] == "camera" and stored["value"] == desc[0]
        assert log_text(board).count("no ability desc") == 1
        # The upload came back as a change of the camera's own: ignored.
        assert "cookie:camera" in log_text(board)

        # The phone application's change reaches the camera at once; the
        # key parameter it carries is never written to a log.
        told = sim_cloud.call("entity_set", device=DEVICE_ID, key=1044, value={"key": "secretkey1"},
                              push=True, cookie="app")
        assert told == 1
        assert wait_log(board, "cookie:app", run=run_), log_text(board)[-6000:]
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert "secretkey1" not in log_text(board)

    # A restart pulls in full again, finds its own description and uploads
    # nothing more.
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "ApplyBriskoMessage]Info: begin", run=run_), config_lines(board)
    finally:
        assert run_.stop() == 0, log_text(board)[-4000:]
    assert "no ability desc" not in log_text(board)
    assert len(sim_cloud.call("entity_uploads", device=DEVICE_ID)) == 1

"""The live road through the real pelux: the adaptor starts the camera core
against the real cloud library and the simulated cloud; a provisioned
camera, known by the MAC and serial of its version facts, logs in at the
relay on both of its channels, and SIGINT ends pelux in order."""
import pytest

from conftest import provision_into_store, wait_log, wait_until
from entry_support import in_order, log_lines, log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAC, SERIAL = "AA:BB:CC:00:00:42", "SNPELUX1"
DEVICE_ID = "xxxxS_aabbcc000042"  # the core's id for the MAC


def camera(board, user_lines=""):
    board.path("/sim/ctl").mkdir(parents=True, exist_ok=True)
    board.path("/sim/ctl/getver").write_text(f"mac = {MAC}\ndid = {SERIAL}\n")
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace("[USERINFO]\n", "[USERINFO]\n" + user_lines, 1))


def logged_in(sim_cloud):
    return {c["channel"] for c in sim_cloud.call("relay_connections")
            if c["device_id"] == DEVICE_ID and c["logged_in"] and c["open"]}


def test_provisioned_camera_logs_in_at_the_relay_on_both_channels(board, sim_cloud, start_program):
    camera(board, "SupportMicphone=On\n")
    record = provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    run_ = start_ready(start_program, board)
    try:
        assert wait_log(board, "status 0x0105: STATUS_LOGGED", run=run_, timeout=60), \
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

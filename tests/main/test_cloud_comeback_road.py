"""The real pelux finds its way back to the cloud: a CA copy that a torn
first start left empty is made again at the next start."""
import pytest

from conftest import provision_into_store, wait_until
from entry_support import DEVICE_ID, SERIAL, camera, log_text, logged_in, start_ready

pytestmark = pytest.mark.usefixtures("private_net")

MAIN = "720p"
CERT_COPY = "/etc/conf/cert.ini"
BUNDLE = "/opt/pelux/ca-bundle-add.crt"


def test_an_empty_ca_copy_from_a_torn_start_is_made_again(board, sim_cloud, start_program):
    camera(board)
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    board.path(CERT_COPY).write_bytes(b"")
    run = start_ready(start_program, board)
    try:
        assert wait_until(lambda: MAIN in logged_in(sim_cloud)), sim_cloud.call("relay_connections")
    finally:
        assert run.stop() == 0, log_text(board)[-4000:]
    assert board.path(CERT_COPY).read_bytes() == board.path(BUNDLE).read_bytes()
    assert "new_ca_file_path:/etc/conf/cert.ini" in log_text(board)
    assert "verify cert failed" not in log_text(board)

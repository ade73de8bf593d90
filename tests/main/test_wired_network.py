"""The wired network inside the running program: with "WiredNic" on, the
device box's network-change monitor reports a wired interface the test
brings up in a network namespace of its own; the camera application hears
of the address and the wired script is run (journaled on the board)."""
import subprocess

import pytest

from conftest import wait_log
from entry_support import log_text, start_ready

pytestmark = pytest.mark.usefixtures("private_net")


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


def test_wired_interface_and_address_reach_the_program(board, start_program):
    conf = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    conf.write_text(conf.read_text().replace("[USERINFO]\n", "[USERINFO]\nWiredNic=On\n", 1))
    ip("link", "add", "eth0", "type", "veth", "peer", "name", "peer0")
    run_ = start_ready(start_program, board)
    try:
        # The present state first: the loopback's address changes nothing.
        assert wait_log(board, "NetworkManager address add: 127.0.0.1 - lo(lo)", run=run_)
        assert "4 notice(DeviceNetChg)" not in log_text(board)

        ip("link", "set", "peer0", "up")
        ip("link", "set", "eth0", "up")
        assert wait_log(board, "NetworkManager link up: eth0", run=run_)
        ip("addr", "add", "192.0.2.2/24", "dev", "eth0")
        assert wait_log(board, "NetworkManager address add: 192.0.2.2 - eth0(eth0)", run=run_)
        assert wait_log(board, "4 notice(DeviceNetChg)", run=run_), log_text(board)
    finally:
        assert run_.stop() == 0
    assert any(line.startswith("prog eth_cmd.sh start eth0") for line in board.journal())

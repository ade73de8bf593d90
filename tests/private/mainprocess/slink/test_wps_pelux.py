"""The WPS mode in the real pelux: the local command "WPSModeSet" opens the
WPS capture on the board's "wlan0" (a veth made by the test, in its own
network namespace); with nothing of the phone on the air, 300 seconds of
board time later the radio is back in managed mode and no WPS connect ran."""
import subprocess
import time

from conftest import HANG_LIMIT, simctl, wait_log


def iw(board, mode):
    return [line for line in board.journal() if "iwconfig" in line and mode in line]


def test_wps_mode_ends_after_its_limit_without_connecting(private_net, board, start_program):
    subprocess.run(["ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "wlanpeer0"], check=True)
    subprocess.run(["ip", "link", "set", "wlan0", "up"], check=True)
    subprocess.run(["ip", "link", "set", "wlanpeer0", "up"], check=True)
    pelux = start_program("pelux", "start")
    assert wait_log(board, "LocalServer listening on 127.0.0.1:9008", run=pelux)
    r = subprocess.run([str(board.program("lexoclient")), str(0xA01), '{"Name":"WPSModeSet"}'],
                       capture_output=True, text=True, timeout=30)
    # The notice goes on without an answer on the socket.
    assert "send msg ok" in r.stdout, r.stdout
    deadline = time.monotonic() + HANG_LIMIT
    while not iw(board, "monitor"):
        assert time.monotonic() < deadline, "\n".join(board.journal()[-30:])
        time.sleep(0.1)
    managed_before = len(iw(board, "managed"))
    simctl(board, "clock", "advance", "301")
    deadline = time.monotonic() + HANG_LIMIT
    while len(iw(board, "managed")) <= managed_before:
        assert time.monotonic() < deadline, "\n".join(board.journal()[-30:])
        time.sleep(0.1)
    assert not [line for line in board.journal() if "wifi_stream.sh" in line and "wps" in line]
    assert pelux.stop() == 0

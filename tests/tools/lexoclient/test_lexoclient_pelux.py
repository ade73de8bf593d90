"""lexoclient against the local command port of a running pelux, both in a
network namespace of their own (the port is the fixed 9008)."""
import subprocess

from conftest import wait_log


def test_reset_qrcode_against_pelux(private_net, board, start_program):
    assert board.program("lexoclient").exists(), "lexoclient is built with pelux"
    pelux = start_program("pelux", "start")
    assert wait_log(board, "LocalServer listening on 127.0.0.1:9008", run=pelux)
    r = subprocess.run([str(board.program("lexoclient")), "2304", "RESETQRCODE"],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stdout
    assert "send cmd(0x900) msg(RESETQRCODE)\n" in r.stdout
    assert "recv header command(0x00000901) length(0)\n" in r.stdout
    assert "result=" not in r.stdout
    assert wait_log(board, "1 notice(QrcodeReset)", run=pelux)
    assert pelux.stop() == 0

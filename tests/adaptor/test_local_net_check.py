"""The local-network watchdog's gateway and ping links on the device side of
a test network (sim/netns), never the host's: an offline pass behind a
gateway the peer kernel answers clears the offline period, one behind a
silent gateway, or without a default route, starts or keeps it."""
import json
import subprocess

import pytest

from conftest import BUILD
from netns import Net

PROBE = BUILD / "tests" / "local_net_probe"

pytestmark = pytest.mark.skipif(Net.available() is not None, reason=str(Net.available()))


class Probe:
    """The probe on the device side; one offline pass per call."""

    def __init__(self, net, board):
        self.proc = net.popen("device", [PROBE], env=board.env(), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.output = []

    def run_pass(self):
        self.proc.stdin.write("pass\n")
        self.proc.stdin.flush()
        while True:
            line = self.proc.stdout.readline()
            assert line, "probe ended: " + "".join(self.output[-20:])
            self.output.append(line)
            at = line.find('{"offline_since"')
            if at >= 0:
                return json.loads(line[at:])

    def logged(self, text):
        return sum(text in line for line in self.output)

    def close(self):
        self.proc.stdin.close()
        assert self.proc.wait(timeout=60) == 0


def test_an_answering_gateway_clears_the_offline_period(board):
    with Net() as net:
        probe = Probe(net, board)
        try:
            # No default route: no gateway to ask, the period starts.
            first = probe.run_pass()
            assert first["offline_since"] != 0
            assert probe.logged("offline: gatway is off.") == 1

            # A gateway that does not answer keeps it.
            net.add_default_route()
            net.set_peer_echo(False)
            assert probe.run_pass()["offline_since"] == first["offline_since"]
            assert probe.logged("offline: gatway is off.") == 2

            # The peer kernel answers: cleared.
            net.set_peer_echo(True)
            assert probe.run_pass()["offline_since"] == 0
            assert probe.logged("offline: gatway is on.") == 1

            # Silent again: a new period.
            net.set_peer_echo(False)
            last = probe.run_pass()
            assert last["offline_since"] > first["offline_since"]
            # The card is mounted and nothing was long enough: no report.
            assert (last["exceptions"], last["restarts"]) == (0, 0)
        finally:
            probe.close()
    assert not [line for line in board.journal() if "udhcpc" in line]

"""The relay connection's login against the simulated relay."""
import re

import pytest

from relay_fixture import make_relay


@pytest.fixture
def relay(sim_cloud, cloud_probe):
    return make_relay(sim_cloud, cloud_probe)


def test_smoke(relay):
    relay.online()
    print(relay.relay_log()[-1]["login"])

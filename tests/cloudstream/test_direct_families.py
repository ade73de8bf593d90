"""The direct uploader's address family, through cloudprobe's uploader
against the simulated storage: the bucket's name resolves to an IPv4
address and to ::1 (in the test's own network namespace), and every object
records the family it came over. The uploader follows the HTTP client's
IPv6 preference, which the camera core sets; after three uploads in a row
over IPv4 it asks for IPv4 first until an upload goes over IPv6, and it
leaves the preference as it found it. When the family it tries first
refuses the connection, the upload goes over the other one. The probe runs
on the manual clock; no pacing and no refused PUT, so the clock never
needs to move; the real-time limits only stop hangs."""
import os
import time
import types

import pytest

from cloudsim import names, storage
from conftest import HANG_LIMIT

CA_FILE = "/opt/pelux/ca-bundle-add.crt"
FW_DIRECT, DIRECT_SPEED = 16, 21
DONE = 101
DEVICE = "DEVFAM001"
FOLDER = "/data/direct"
PATH = ["{@DeviceId}", "/", "{@DateTime}", "/", "{@FileName}"]


class Uploader:
    def __init__(self, probe, cloud, board):
        self.probe = probe
        self.cloud = cloud
        self.board = board
        self.files = 0

    def call(self, op, **args):
        return self.probe.call("directupload", op=op, **args)

    def hand_over(self, bucket):
        """The cloud's parameters for a bucket, as the session passes them on."""
        creds = self.cloud.call("storage_credentials", provider="ModeS3AWS", bucket=bucket)
        message = storage.direct_storage_message("ModeS3AWS", bucket, self.cloud.host("storage"),
                                                 types.SimpleNamespace(**creds), path=PATH, did=DEVICE,
                                                 direct=False)
        for info in message["msg_cmd"]["infos"]:
            for p in info["properties"]:
                self.call("param", type=info["type"], key=p["key"], value=p["value"], ca=CA_FILE)

    def prefer_ipv6(self, flag):
        assert self.probe.call("ipv6_first", flag=flag)["flag"] == flag

    def preference(self):
        return self.probe.call("ipv6_first")["flag"]

    def upload(self):
        """Offers one file; the family its object came over."""
        self.files += 1
        name = f"f{self.files}.tmp"
        data = os.urandom(3000)
        local = self.board.path(FOLDER) / name
        local.parent.mkdir(parents=True, exist_ok=True)
        local.write_bytes(data)
        before = len(self.call("results")["results"])
        self.call("file", path=f"{FOLDER}/{name}", span=3000, endtime=int(time.time() * 1000))
        deadline = time.monotonic() + HANG_LIMIT
        while True:
            results = self.call("results")["results"][before:]
            if results:
                break
            assert time.monotonic() < deadline, "no result"
            time.sleep(0.01)
        assert [r["code"] for r in results] == [DONE], results
        key = results[0]["objectKey"]
        found = [o for o in self.cloud.call("objects") if o["key"] == key]
        assert len(found) == 1 and found[0]["size"] == len(data), found
        return found[0]["family"]


@pytest.fixture
def uploader(sim_cloud, cloud_probe, board):
    probe = cloud_probe()
    assert probe.call("config", key=FW_DIRECT, value=1)["ret"] == 1
    probe.call("config", key=DIRECT_SPEED, value=0)
    u = Uploader(probe, sim_cloud, board)
    assert u.call("create", provider=1)["ret"]
    u.hand_over(names.BUCKET)
    yield u
    u.call("destroy")
    assert sim_cloud.call("storage_refused") == []


def test_the_preference_is_followed_and_three_ipv4_uploads_make_the_next_prefer_ipv4(uploader, sim_cloud, board):
    u = uploader
    u.prefer_ipv6(1)
    assert u.upload() == "ipv6"
    u.prefer_ipv6(0)
    assert [u.upload() for _ in range(4)] == ["ipv4"] * 4
    # Asking for IPv4 first for one upload leaves the camera's setting as it was.
    assert u.preference() == 0
    u.prefer_ipv6(1)
    assert u.upload() == "ipv4", "after three IPv4 uploads the next prefers IPv4"
    assert u.preference() == 1
    # IPv4 refused: the upload goes over IPv6, which ends the IPv4 run.
    assert sim_cloud.call("storage_listen", family="ipv4", on=False) == 1
    assert u.upload() == "ipv6"
    assert sim_cloud.call("storage_listen", family="ipv4", on=True) == 1
    # The refused address is forgotten for the first name: a second bucket
    # whose name has both addresses shows the preference followed again.
    second = "pelux-bucket2." + sim_cloud.host("storage")
    with open(board.path("/etc/hosts"), "a") as hosts:
        hosts.write("%s %s\n::1 %s\n" % (sim_cloud.endpoint("storage")[0], second, second))
    u.hand_over("pelux-bucket2")
    assert u.upload() == "ipv6"
    u.prefer_ipv6(0)
    assert u.upload() == "ipv4"


@pytest.mark.parametrize("first, refused, other", [(1, "ipv6", "ipv4"), (0, "ipv4", "ipv6")])
def test_a_refused_family_gives_way_to_the_other(uploader, sim_cloud, first, refused, other):
    u = uploader
    u.prefer_ipv6(first)
    assert u.upload() == refused
    assert sim_cloud.call("storage_listen", family=refused, on=False) == 1
    assert u.upload() == other
    assert u.preference() == first

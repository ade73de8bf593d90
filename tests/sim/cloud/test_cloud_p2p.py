"""The simulated cloud's P2P signalling broker against Python clients on its
Unix socket: registration, kind-1 texts carried to the registered id (whole
lines out of pieces, the broker's own lines split), ICE-server requests
answered by the script, and bad lines refused without harm."""
import json
import os
import socket

import pytest

import p2p_topology
from simcloud import SimCloudError


class BrokerClient:
    def __init__(self, cloud):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)  # stops a hang only
        # A deep test folder outgrows sun_path: connected through the folder's descriptor.
        folder = os.open(cloud.state, os.O_PATH | os.O_DIRECTORY)
        try:
            self.sock.connect(f"/proc/self/fd/{folder}/p2p.sock")
        finally:
            os.close(folder)
        self.pending = b""

    def send_raw(self, data: bytes):
        self.sock.sendall(data)

    def send(self, **fields):
        self.send_raw(json.dumps(fields).encode() + b"\n")

    def line(self):
        while b"\n" not in self.pending:
            try:
                data = self.sock.recv(4096)
            except ConnectionResetError:  # closed with our bytes unread
                return None
            if not data:
                return None
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def register(self, who):
        self.send(op="register", id=who)
        assert self.line() == {"op": "registered", "id": who}

    def close(self):
        self.sock.close()


@pytest.fixture
def broker(sim_cloud):
    made = []

    def connect():
        c = BrokerClient(sim_cloud)
        made.append(c)
        return c

    yield connect
    for c in made:
        c.close()


def test_kind_one_reaches_the_registered_id_in_pieces_and_split(sim_cloud, broker):
    sim_cloud.call("p2p_split", on=True, seed=5)
    camera, viewer = broker(), broker()
    camera.register("camera-1")
    viewer.register("viewer-1")
    texts = [json.dumps({"type": t, "chanEncryKey": "k" * 8, "candidates": ["x" * 300]}) for t in (1, 2, 5)]
    for t in texts:
        # A line cut across writes is still one message.
        line = json.dumps(dict(op="send", kind=1, **{"from": "viewer-1", "to": "camera-1"}, text=t)).encode()
        for cut in range(0, len(line), 37):
            viewer.send_raw(line[cut:cut + 37])
        viewer.send_raw(b"\n")
    for t in texts:
        assert camera.line() == {"op": "message", "kind": 1, "from": "viewer-1", "to": "camera-1", "text": t}

    # Nobody under that id: kept in the list, handed to no one.
    viewer.send(op="send", kind=1, text="{}", **{"from": "viewer-1", "to": "nobody"})
    # Other kinds, and kind 3 to anyone but "server", are dropped.
    viewer.send(op="send", kind=2, text="{}", **{"from": "viewer-1", "to": "camera-1"})
    viewer.send(op="send", kind=3, text="{}", **{"from": "viewer-1", "to": "camera-1"})
    viewer.send(op="send", kind=1, text="last", **{"from": "viewer-1", "to": "camera-1"})
    assert camera.line()["text"] == "last"
    listed = sim_cloud.call("p2p_messages")
    assert listed["registered"] == ["camera-1", "viewer-1"]
    assert [(m["kind"], m["to"], m["delivered"]) for m in listed["messages"]] == \
        [(1, "camera-1", True)] * 3 + [(1, "nobody", False), (2, "camera-1", False), (3, "camera-1", False),
                                       (1, "camera-1", True)]
    assert [m["seq"] for m in sim_cloud.call("p2p_messages", since=5)["messages"]] == [5, 6]

    # A closed connection leaves the table; its id is free again.
    camera.close()
    again = broker()
    again.register("camera-1")
    viewer.send(op="send", kind=1, text="again", **{"from": "viewer-1", "to": "camera-1"})
    assert again.line()["text"] == "again"


def test_ice_requests_are_answered_by_the_script(sim_cloud, broker, board):
    user, password = board.product_setting("turn_username"), board.product_setting("turn_password")
    cases = [
        # (script, the answer's text or None for silence)
        ({}, {"failflag": "0", "uris": [
            {"type": 1, "address": p2p_topology.A, "port": 3478, "proto": 17, "lifetime": 600},
            {"type": 2, "address": p2p_topology.C, "port": 3478, "proto": 17, "lifetime": 600,
             "username": user, "password": password}]}),
        ({"failflag": "1", "failmsg": "x"}, {"failflag": "1", "failmsg": "x"}),
        ({"lifetimes": [600, 300]}, {"failflag": "0", "uris": [
            {"type": 1, "address": p2p_topology.A, "port": 3478, "proto": 17, "lifetime": 600},
            {"type": 2, "address": p2p_topology.C, "port": 3478, "proto": 17, "lifetime": 300,
             "username": user, "password": password}]}),
        ({"uris": [{"type": 1, "address": "stun.example.com", "port": 3478, "lifetime": 0}]},
         {"failflag": "0", "uris": [{"type": 1, "address": "stun.example.com", "port": 3478, "proto": 17,
                                     "lifetime": 0}]}),
        ({"silent": True}, None),
        ({"failflag": "1", "failmsg": "late", "delay": 0.3}, {"failflag": "1", "failmsg": "late"}),
    ]
    sim_cloud.call("p2p_split", on=True, seed=11)
    client = broker()
    client.register("camera-1")
    for script, answer in cases:
        sim_cloud.call("p2p_ice", **script) if script else None
        client.send(op="send", kind=3, text='{"serverType":3}', **{"from": "", "to": "server"})
        if answer is None:
            continue  # the next row's answer is the next line: this request got none
        got = client.line()
        assert (got["op"], got["kind"], got["from"]) == ("message", 3, "server"), script
        assert json.loads(got["text"]) == answer, script
        # The answer is listed before it is written: the last two are this request and its answer.
        request, reply = sim_cloud.call("p2p_messages")["messages"][-2:]
        assert (request["to"], reply["from"]) == ("server", "server")
        assert reply["at_ms"] - request["at_ms"] >= 1000 * script.get("delay", 0), script

    # A script for several answers, then until cleared.
    sim_cloud.call("p2p_ice", failflag="2", failmsg="a", times=2)
    sim_cloud.call("p2p_ice", failflag="3", failmsg="b", times=0)
    flags = []
    for _ in range(4):
        client.send(op="send", kind=3, text="{}", **{"from": "", "to": "server"})
        flags.append(json.loads(client.line()["text"])["failflag"])
    assert flags == ["2", "2", "3", "3"]
    assert sim_cloud.call("p2p_ice", clear=True) == 0
    with pytest.raises(SimCloudError):
        sim_cloud.call("p2p_ice", colour="red")


def test_bad_lines_get_an_error_and_the_connection_goes_on(sim_cloud, broker):
    client = broker()
    for bad in [b"not json", b"[1,2]", b'{"op":"dance"}', b'{"op":"register"}', b'{"op":"register","id":""}',
                b'{"op":"send","kind":"1","from":"a","to":"b","text":"t"}',
                b'{"op":"send","kind":1,"from":"a","to":"b"}', b"\xff\xfe{"]:
        client.send_raw(bad + b"\n")
        assert client.line()["op"] == "error", bad
    client.register("camera-1")
    client.send(op="send", kind=1, text="self", **{"from": "camera-1", "to": "camera-1"})
    assert client.line()["text"] == "self"

    # A line without an end past the limit closes that connection only.
    try:
        client.send_raw(b"x" * (300 * 1024))
    except (BrokenPipeError, ConnectionResetError):
        pass  # closed while we were still writing
    assert client.line() is None
    other = broker()
    other.register("viewer-1")
    assert sim_cloud.call("p2p_messages")["registered"] == ["viewer-1"]


def test_cameras_on_the_relay_talk_to_broker_clients(sim_cloud, broker, board):
    import relay_codec
    from cloud_client import RelayClient
    codec = relay_codec.Codec()
    record = sim_cloud.provision_device("DEVP1", "SNP1")
    camera = RelayClient(sim_cloud, board, codec)
    assert camera.login(record).message.login_response.result == 0
    device = record["device_id"]
    viewer = broker()
    viewer.register("viewer-1")

    def next_p2p():
        while True:
            got = camera.recv()
            assert got is not None
            if got.message.type == 11:
                return got.message.p2p_msg

    # A viewer's kind 1 to the camera's id goes out on its relay connection.
    viewer.send(op="send", kind=1, text='{"type":1}', **{"from": "viewer-1", "to": device})
    m = next_p2p()
    assert (m.type, m.version, getattr(m, "from"), m.to, m.message) == (1, 1, "viewer-1", device, '{"type":1}')
    # The camera's answer reaches the viewer.
    camera.send({"p2p_msg": {"type": 1, "version": 1, "to": "viewer-1", "from": device, "message": '{"type":2}'}})
    assert viewer.line() == {"op": "message", "kind": 1, "from": device, "to": "viewer-1", "text": '{"type":2}'}
    # Its ICE-server request is answered on the relay as type 3 from "server".
    sim_cloud.call("p2p_ice", failflag="1", failmsg="camera")
    camera.send({"p2p_msg": {"type": 3, "version": 1, "to": "server", "from": device, "message": "{}"}})
    m = next_p2p()
    assert (m.type, getattr(m, "from"), m.to) == (3, "server", device)
    assert json.loads(m.message) == {"failflag": "1", "failmsg": "camera"}
    camera.close()

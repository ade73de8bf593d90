"""The camera core against the real cloud library and the simulated cloud:
started as the adaptor starts it (tests/support/coreprobe/corecloud), it
finds no account and rests, or logs in at the relay with a provisioned one,
sleeps and wakes up (SIGUSR1); SIGINT ends it cleanly."""
import http.client
import json
import signal
import socket
import ssl
import subprocess
import types

import pytest
from conftest import BUILD, log_text, provision_into_store, wait_until, watch_log

# The probe's device: the core makes its id from the MAC address.
MAC, SERIAL, DEVICE_ID = "AA:BB:CC:00:00:01", "SNCORE01", "xxxxS_aabbcc000001"


def core_log(board):
    """What the core logged while it ran: the log is followed as it grows,
    so lines a wrap of the full log emptied from the file still count."""
    return log_text(board)


def brief_log(board):
    """The core log without the store's per-key lines, for failure messages."""
    lines = [l for l in core_log(board).splitlines() if "ConfigSetParamEx" not in l]
    return "\n".join(lines[-80:])


def next_answer(proc):
    """The probe's next JSON line; the core's threads print their own
    begin and end lines on the same output."""
    while True:
        line = proc.stdout.readline()
        if not line or line.startswith("{"):
            return json.loads(line)


@pytest.fixture
def core(board, tmp_path):
    """Starts the core on the board; its started line. Ended by SIGINT."""
    procs = []

    def start(*args):
        err = open(tmp_path / f"corecloud-{len(procs)}.err", "w")
        proc = subprocess.Popen([str(BUILD / "tests" / "corecloud"), "core", *args],
                                env=board.env(), stdout=subprocess.PIPE, stderr=err, text=True)
        procs.append(proc)
        watch_log(board, types.SimpleNamespace(proc=proc))
        return proc, next_answer(proc)

    yield start
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def stop(proc, ops=None):
    """Ends the core; its stop and uninit results. The product's device and
    network operations ([op, first int32 of the argument]) go into ops."""
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=120)
    assert proc.returncode == 0
    ended = json.loads([line for line in out.splitlines() if line.startswith("{")][-1])
    if ops is not None:
        ops.update({k: ended[k] for k in ("device_ops", "network_ops")})
    return {k: ended[k] for k in ("stop", "uninit")}


def test_without_account_core_reports_and_rests(board, sim_cloud, core):
    proc, started = core()
    assert (started["init"], started["device"], started["start"]) == (0, 0, 0), brief_log(board)
    assert wait_until(lambda: "status 0x0101: STATUS_NOACCOUNT" in core_log(board)), brief_log(board)
    assert stop(proc) == {"stop": 0, "uninit": 0}
    assert sim_cloud.call("relay_connections") == []


def web_requests(sim_cloud, action, device=DEVICE_ID):
    """The device's web-interface requests of one action the relay got (on
    its logged-in connections, or on any with device None): the JSON texts
    among the logged packets' fields whose "action" is it."""
    def texts(value):
        if isinstance(value, str):
            yield value
        elif isinstance(value, dict):
            for v in value.values():
                yield from texts(v)
        elif isinstance(value, list):
            for v in value:
                yield from texts(v)

    found = []
    for conn in sim_cloud.call("relay_log", device=device):
        for text in texts(conn["log"]):
            try:
                body = json.loads(text)
            except ValueError:
                continue
            if isinstance(body, dict) and body.get("action") == action:
                found.append(body)
    return found


def test_provisioned_core_logs_in_at_the_relay(board, sim_cloud, core):
    record = provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # The service keeps a profile for the device; the relay answers the
    # core's requests for it.
    sim_cloud.call("relay_web")
    sim_cloud.call("relay_profile", device=DEVICE_ID,
                   text="<profile><general><status support=\"1\">On</status>"
                        "<timeZone>Europe/Paris offset 3600</timeZone><soundDetection/></general></profile>")
    proc, started = core(MAC, SERIAL)
    assert (started["device"], started["start"]) == (0, 0), brief_log(board)
    assert wait_until(lambda: "STATUS_LOGGED" in core_log(board)), brief_log(board)
    # After the login the core asks for its profile, takes it and tells the
    # service which items it supports.
    assert wait_until(lambda: sim_cloud.call("relay_support", device=DEVICE_ID)), brief_log(board)
    assert web_requests(sim_cloud, "GCS"), sim_cloud.call("relay_log", device=DEVICE_ID)
    paths = sim_cloud.call("relay_support", device=DEVICE_ID)[0]
    assert any(p["path"] == "profile/general/webSocket" for p in paths), paths
    profile = board.path("/etc/conf/config.xml")
    assert wait_until(lambda: "Europe/Paris offset 3600" in profile.read_text())
    subprocess.run(["xmllint", "--noout", str(profile)], check=True)
    assert wait_until(lambda: "end__ res = 1\n" in core_log(board)), brief_log(board)
    log = core_log(board)
    for name in ("cloud_token", "product_secret"):
        assert record[name] not in log, name
    conns = sim_cloud.call("relay_connections")
    assert {c["device_id"] for c in conns} == {DEVICE_ID}
    assert any(c["logged_in"] and c["open"] for c in conns), conns
    # The bridge's login record: the role "camera" and the stored account,
    # its secret deciphered (the relay checks key and secret against the
    # cloud's record).
    login = sim_cloud.call("relay_log", device=DEVICE_ID)[0]["login"]
    assert (login["username"], login["cloudtoken"], login["product_key"]) == \
        ("camera", record["cloud_token"], record["product_key"])

    # The relay drops the connection: the core comes back online by itself.
    assert sim_cloud.call("relay_close", device=DEVICE_ID) >= 1
    assert wait_until(lambda: sum(c["logged_in"] and c["open"] and c["closed_by"] is None
                                  for c in sim_cloud.call("relay_connections")) >= 1
                      and len(sim_cloud.call("relay_connections")) > len(conns)), \
        sim_cloud.call("relay_connections")

    # The service removes the camera from its account: the stored account is
    # cleared and the core reports that it has none.
    assert "STATUS_NOACCOUNT" not in core_log(board)
    assert sim_cloud.call("relay_send", device=DEVICE_ID,
                          message={"server_cmd": {"client_count": 0, "type": 7, "status": 44}}) >= 1
    assert wait_until(lambda: "status 0x0101: STATUS_NOACCOUNT" in core_log(board)), brief_log(board)
    store = json.loads(board.path("/etc/conf/config.cfg").read_text())
    assert (store["username"], store["newsecret"]) == ("", "")
    assert stop(proc) == {"stop": 0, "uninit": 0}


def test_sleep_and_wake_up_reach_the_relay(board, sim_cloud, core):
    """A low-power sleep and wake-up through the bridge and the real
    library: the keep-alive record from the login's ping and wake-up data
    and the relay addresses, and on waking the signed notification the
    relay takes on its UDP port."""
    import base64
    record = provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    ping, wake = b"\x01PING\x02", b"WAKE-UP"
    data = bytes([len(ping)]) + ping + bytes([len(wake)]) + wake
    sim_cloud.call("relay_login", device=DEVICE_ID, times=0,
                   response={"data": base64.b64encode(data).decode(), "data_size": len(data)})
    proc, started = core(MAC, SERIAL, "lowpower")
    assert (started["device"], started["start"]) == (0, 0), brief_log(board)
    assert wait_until(lambda: "STATUS_LOGGED" in core_log(board)), brief_log(board)
    assert wait_until(lambda: "CFG_RTSP2MP4CB_SET_PING_DATA" in core_log(board)), brief_log(board)
    relay_host, relay_port = sim_cloud.endpoint("relay")
    # A low-power camera keeps the relay it was given for its wake-up.
    assert wait_until(lambda: f"update relay ip port to config file:[{relay_host}:{relay_port}]"
                      in core_log(board)), brief_log(board)

    proc.send_signal(signal.SIGUSR1)
    slept = next_answer(proc)
    assert (slept["suspend"], slept["restore"]) == (0, 0), brief_log(board)
    assert (slept["interval"], slept["ping"], slept["wakeup"]) == (30, ping.hex(), wake.hex())
    assert slept["servers"] == [[relay_host, relay_port]]

    # Sent before the restore returns; the relay's loop takes them at once.
    assert wait_until(lambda: len(sim_cloud.call("relay_wakeups")) >= 3), sim_cloud.call("relay_wakeups")
    wakeups = sim_cloud.call("relay_wakeups")
    assert len(wakeups) == 3 and all(w["sig_ok"] for w in wakeups), wakeups
    body = wakeups[0]["body"]
    # The device id without its mark; no notify without the silent-period feature.
    assert (body["id"], body["pk"], body["type"]) == (DEVICE_ID[6:], record["product_key"], "1")
    assert "notify" not in body and "messageType" not in body
    log = core_log(board)
    assert "restore start external,type:1,reason:9,notify:0" in log
    for name in ("cloud_token", "product_secret"):
        assert record[name] not in log, name
    assert stop(proc) == {"stop": 0, "uninit": 0}


# (binding code in the text, the relay's scripted add answer, result,
# registered, camera adds by the web request)
ADD_ROWS = [
    # A refusal above 1000 is the service's word: no fallback.
    ("BIND-9999", None, 1601, False, 0),
    ("BIND-4242", {"code": 1500, "msg": "device locked"}, 1500, False, 0),
    # 800 leaves the relay's add for the web request, which binds.
    ("BIND-4242", {"code": 800, "msg": "try later"}, 0, True, 1),
    # Already bound (to this account): a success with what was issued.
    ("BIND-4242", {"code": 30006, "msg": "already added", "bound": True}, 0, True, 0),
    ("BIND-4242", None, 0, True, 0),
]


@pytest.mark.parametrize("code,script,result,registered,web_adds", ADD_ROWS)
def test_scanned_text_registers_at_the_cloud(board, sim_cloud, core, code, script, result, registered,
                                             web_adds):
    """A direct-registration text for a cloud account: the core joins the
    network the text names (the product answers 0) and the relay's camera
    add binds it to the account, or refuses and nothing is stored."""
    from qrtext import direct_text
    account = sim_cloud.call("account", user_name="dora@example.net", binding_code="BIND-4242",
                             short_pk="ab12")
    sim_cloud.call("relay_web", **(dict(script, action="DADD", times=1) if script else {}))
    text = direct_text(dict(account, binding_code=code), "HomeNet", "wifi-pass-S3cret", locale="en_US")
    proc, started = core(MAC, SERIAL, "register", text)
    assert started.get("init") == 0, started
    assert next_answer(proc) == {"register": result}, brief_log(board)
    adds = web_requests(sim_cloud, "DADD", device=None)
    assert len(adds) == 1, adds
    assert len(sim_cloud.call("web_log", path="/camera/add")) == web_adds
    listed = [d for d in sim_cloud.call("devices") if d.get("device_id") == DEVICE_ID]
    assert bool(listed) == registered, sim_cloud.call("devices")
    stored = board.path("/etc/conf/config.cfg").read_text(errors="replace")
    assert ("dora@example.net" in stored) == registered
    log = core_log(board)
    for secret in ("BIND-4242", "BIND-9999", "wifi-pass-S3cret"):
        assert secret not in log, secret
    if registered:
        assert listed[0]["user_name"] == "dora@example.net"
    if registered and not script:
        # The core logs in again with what the cloud issued (the relay
        # checks the new key and secret), and its profile request, signed
        # with the issued key, is answered, not refused.
        assert wait_until(lambda: any(c["logged_in"] for c in sim_cloud.call("relay_connections")
                                      if c["device_id"] == DEVICE_ID)), brief_log(board)
        assert wait_until(lambda: web_requests(sim_cloud, "GCS")), brief_log(board)
        assert web_requests(sim_cloud, "GCS")[0]["data"]["accessKey"] == listed[0]["product_key"]
        # The requests that follow the profile end before the stop, which
        # would leave one waiting for a reply that cannot come.
        assert wait_until(lambda: "end__ res = 1\n" in core_log(board)), brief_log(board)
        assert "sign error" not in json.dumps(sim_cloud.call("relay_log", device=DEVICE_ID))
    stop(proc)


def test_cable_binding_registers_without_joining_a_network(board, sim_cloud, core):
    """Cable mode against the relay: the cloud's wired binding names an
    account, and the core binds the camera to it with no Wi-Fi step."""
    account = sim_cloud.call("account", user_name="wired@example.net", binding_code="BIND-7373",
                             short_pk="cd34")
    sim_cloud.call("relay_web")
    sim_cloud.call("wired_binding", device=DEVICE_ID, user_name=account["user_name"], locale="en_US")
    proc, started = core(MAC, SERIAL, "cable")
    assert (started["init"], started["device"], started["start"]) == (0, 0, 0), brief_log(board)
    assert next_answer(proc) == {"start_register": 0}
    assert sim_cloud.wait_for(f"device {DEVICE_ID} registered"), brief_log(board)
    assert [d["user_name"] for d in sim_cloud.call("devices")] == ["wired@example.net"]
    assert web_requests(sim_cloud, "GWCIV3", device=None)
    assert wait_until(lambda: "wired@example.net" in board.path("/etc/conf/config.cfg").read_text(
        errors="replace")), brief_log(board)
    ops = {}
    assert stop(proc, ops) == {"stop": 0, "uninit": 0}
    assert 1 not in [op for op, _ in ops["network_ops"]], ops
    log = core_log(board)
    assert "BIND-7373" not in log


def put_object(sim_cloud, board, path, data):
    """Stores an object at the simulated object store over HTTPS, trusting
    the board's bundle as the camera does; its URL."""
    address, port = sim_cloud.endpoint("storage")
    name = sim_cloud.host("storage")
    context = ssl.create_default_context(cafile=str(board.path("/opt/pelux/ca-bundle-add.crt")))
    conn = http.client.HTTPSConnection(name, port, context=context, timeout=30)
    conn.sock = context.wrap_socket(socket.create_connection((address, port), timeout=30), server_hostname=name)
    try:
        conn.request("PUT", path, body=data)
        assert conn.getresponse().status == 200
    finally:
        conn.close()
    return f"https://{name}{path}"


def face_statuses(sim_cloud):
    """(person, status) of every face status report the web interface got."""
    found = []
    for entry in sim_cloud.web_log("/face/depot/device/modify"):
        data = json.loads(entry["text"])["data"]
        found += [(p, data["status"]) for p in data["personIds"]]
    return found


def face_cfg(board):
    path = board.path("/etc/conf/face.cfg")
    if not path.exists():
        return []
    return sorted((f["personid"], f["featureid"], f["md5sum"]) for f in json.loads(path.read_text())["facecfg"])


def test_faces_follow_the_cloud_list_when_the_core_comes_online(board, sim_cloud, core, tmp_path):
    provision_into_store(sim_cloud, board, DEVICE_ID, SERIAL)
    # The relay answers the core's pulls at login, as the cloud does; left
    # unanswered, each holds the core's queue for its whole time-out.
    sim_cloud.call("relay_web")
    sim_cloud.call("web_log_clear")
    persons = []
    for i, colour in ((1, "red"), (2, "blue")):
        picture = tmp_path / f"p{i}.jpg"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", f"color=c={colour}:s=64x64", "-frames:v", "1",
                        str(picture)], check=True)
        md5 = subprocess.run(["md5sum", str(picture)], capture_output=True, text=True,
                             check=True).stdout.split()[0]
        url = put_object(sim_cloud, board, f"/faces/p{i}.jpg", picture.read_bytes())
        persons.append({"personId": f"P{i}", "pics": [{"featureId": f"F{i}", "imageUrl": url, "md5sum": md5}]})
    sim_cloud.call("faces", device=DEVICE_ID, persons=persons)
    expected = sorted((p["personId"], p["pics"][0]["featureId"], p["pics"][0]["md5sum"]) for p in persons)

    proc, started = core(MAC, SERIAL, "faces")
    assert (started["device"], started["features"], started["start"]) == (0, 0, 0), brief_log(board)
    # Online, the core syncs: each face registered with the product is
    # reported with status 2, and only then kept in face.cfg.
    assert wait_until(lambda: face_cfg(board) == expected), (face_statuses(sim_cloud), brief_log(board))
    assert sorted(face_statuses(sim_cloud)) == [("P1", 2), ("P2", 2)]

    # The cloud drops P2; after the relay reconnects, P2 leaves face.cfg.
    sim_cloud.call("faces", device=DEVICE_ID, persons=persons[:1])
    conns = sim_cloud.call("relay_connections")
    assert sim_cloud.call("relay_close", device=DEVICE_ID) >= 1
    assert wait_until(lambda: len(sim_cloud.call("relay_connections")) > len(conns))
    assert wait_until(lambda: face_cfg(board) == expected[:1]), brief_log(board)
    assert stop(proc) == {"stop": 0, "uninit": 0}

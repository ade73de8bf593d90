"""The simulated cloud as a process: its ready line and addresses, its exit
on SIGTERM with its files complete, two of them side by side on port 443,
free loopback ports when run by hand, and what it attaches to the board."""
import json
import pathlib
import re
import signal
import subprocess

import pytest

from cloud_client import RelayClient, https
from conftest import wait_log
from simcloud import SimCloud, SimCloudError

import relay_codec


@pytest.fixture(scope="module")
def codec():
    return relay_codec.Codec()


def secrets_of(record):
    return [record[k] for k in ("cloud_token", "product_key", "product_secret", "unified_id")]


def test_ready_line_addresses_and_a_clean_exit_on_sigterm(sim_cloud, board, codec):
    out = sim_cloud.output()
    assert re.search(r"^sim cloud ready: control 127\.0\.0\.1:\d+, namespace mode", out, re.M), out
    status = sim_cloud.call("status")
    assert json.loads((sim_cloud.state / "addresses.json").read_text()) == status
    addresses = [entry["address"] for entry in status["names"].values()]
    assert len(set(addresses)) == len(addresses), "one address per name"
    for host, entry in status["names"].items():
        assert host.endswith(".com") and "cn" not in host and host.count("com") == 1, host
        assert entry["address"].startswith("127.0.1.") and entry["port"] == 443, (host, entry)

    # Traffic of every kind, so that each file has something to flush.
    record = sim_cloud.provision_device("DEVSTOP1", "SNSTOP1")
    client = RelayClient(sim_cloud, board, codec)
    assert client.login(record).message.login_response.result == 0
    status_code, _, _ = https(sim_cloud, board, "api", "POST", "/no/such/path", b"{}",
                              {"deviceToken": record["cloud_token"]})
    assert status_code == 404

    assert sim_cloud.stop() == 0
    client.close()
    out = sim_cloud.output()
    assert out.rstrip().endswith("sim cloud stopped"), out
    relay_lines = [json.loads(l) for l in (sim_cloud.state / "relay.log").read_text().splitlines()]
    assert relay_lines[-1]["event"] == "close" and relay_lines[-1]["by"] == "relay (stopped)"
    web_lines = [json.loads(l) for l in (sim_cloud.state / "web.log").read_text().splitlines()]
    assert [e["path"] for e in web_lines] == ["/no/such/path"]
    assert ["deviceToken", "(withheld)"] in web_lines[0]["headers"]

    # No line of its output or files carries a key, secret or token.
    texts = [out] + [p.read_text(errors="replace") for p in sim_cloud.state.rglob("*")
                     if p.is_file() and p.suffix in (".log", ".json", ".jsonl")]
    for secret in secrets_of(record):
        assert not any(secret in text for text in texts), "a secret reached a log"


def test_two_namespaces_side_by_side_both_bind_443(sim_cloud, board, tmp_path, source_dir):
    other = tmp_path / "other-board"
    subprocess.run([str(source_dir / "scripts" / "make-board"), str(other)], check=True)
    second = SimCloud.start(other, tmp_path / "second.out", wrap=[
        "unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"])
    try:
        for cloud in (sim_cloud, second):
            relay = cloud.addresses["names"][cloud.host("relay")]
            assert (relay["address"], relay["port"]) == ("127.0.1.5", 443)
        # The first one is undisturbed by the second.
        assert https(sim_cloud, board, "dir", "GET", "/")[0] == 404
    finally:
        assert second.stop() == 0


def host_namespace() -> bool:
    """The network this process started in has more than a loopback (it
    has not entered a namespace of its own for good, as private_net does
    without root)."""
    lines = pathlib.Path("/proc/self/net/dev").read_text().splitlines()[2:]
    return [line.split(":", 1)[0].strip() for line in lines] != ["lo"]


def test_by_hand_it_takes_free_ports_on_loopback(board, tmp_path, codec):
    if not host_namespace():
        pytest.skip("this process no longer runs in the host's network namespace")
    # Outside any namespace of the test's own: the product's ports are refused...
    r = subprocess.run([str(SimCloud.RUN), "--board", str(board.root), "--mode", "namespace"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode != 0 and "refusing the product's ports" in r.stderr
    # ...and the default takes free ports on 127.0.0.1.
    cloud = SimCloud.start(board.root, tmp_path / "by-hand.out", mode="auto")
    try:
        status = cloud.call("status")
        assert status["mode"] == "local"
        ports = [e["port"] for e in status["names"].values()]
        assert all(e["address"] == "127.0.0.1" for e in status["names"].values())
        assert 443 not in ports and len(set(ports)) == len(ports)
        assert https(cloud, board, "dir", "POST", "/x", b"{}")[2] == b'{"code":404}'
        client = RelayClient(cloud, board, codec)
        client.send({"ping": {"value": 0}})
        assert client.recv().message.type == 6
        client.close()
    finally:
        assert cloud.stop(sig=signal.SIGINT) == 0
    assert cloud.output().rstrip().endswith("sim cloud stopped")


def cut(value: str) -> str:
    """The cloud ini reader's cut: after the first "cn", else after the
    first "com", else the whole line."""
    for mark in ("cn", "com"):
        i = value.find(mark)
        if i >= 0:
            return value[:i + len(mark)]
    return value


def test_board_bundle_hosts_and_stamped_ini_files(sim_cloud, board, build_dir):
    bundle = board.path("/opt/pelux/ca-bundle-add.crt")
    assert bundle.read_text().count("BEGIN CERTIFICATE") == 1
    for label, trusted in (("relay", True), ("dir", True), ("storage", True), ("untrusted", False)):
        address, port = sim_cloud.endpoint(label)
        host = sim_cloud.host(label)
        r = subprocess.run(["openssl", "s_client", "-connect", f"{address}:{port}", "-servername", host,
                            "-verify_hostname", host, "-CAfile", str(bundle), "-verify_return_error",
                            "-brief"], input=b"", capture_output=True, timeout=60)
        verified = r.returncode == 0 and b"Verification: OK" in r.stderr
        assert verified == trusted, (label, r.stderr.decode(errors="replace"))

    hosts = board.path("/etc/hosts").read_text()
    for host, entry in sim_cloud.addresses["names"].items():
        assert re.search(rf"^{re.escape(entry['address'])}\t.*\b{re.escape(host)}\b", hosts, re.M), host
    assert board.path("/etc/cloud_conf").read_text() == "sim\n"

    files = [f"{d}/{n}" for d in ("/etc/conf", "/opt/pelux")
             for n in ("cloud_sdk.ini", "cloud_sdk_0.ini", "cloud_sdk_1.ini", "cloud_sdk_2.ini")]
    stamp_file = SimCloud.RUN.parents[2] / "scripts" / "stamp-file"
    r = subprocess.run([str(stamp_file), "--check", *[str(board.path(f)) for f in files]],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.count("file not changed.") == 8, r.stdout + r.stderr
    for f in files:
        r = subprocess.run([str(build_dir / "tests" / "crypto_probe"), "stamp-check", f],
                           capture_output=True, env=board.env(), timeout=60)
        assert r.returncode == 0 and b"file not changed." in r.stdout, f
        lines = dict(line.split("=", 1) for line in board.path(f).read_text().splitlines())
        # The reader keeps the line end; the cut must leave each name whole.
        assert cut(lines["relay_server_domain_name"] + "\n") == sim_cloud.host("relay")
        assert cut(lines["dns_url"] + "\n") == sim_cloud.host("dir")
        assert cut(lines["cloud_auth_server_name"] + "\n") == sim_cloud.host("auth")


def test_pelux_start_keeps_the_cloud_ini_files(sim_cloud, board, start_program):
    files = [board.path(f"/etc/conf/cloud_sdk_{i}.ini") for i in range(3)]
    before = [f.read_bytes() for f in files]
    ready = "LocalServer listening on 127.0.0.1:9008"
    run = start_program("pelux", "start")
    assert wait_log(board, ready, run=run), run.output()
    assert run.stop() == 0
    assert [f.read_bytes() for f in files] == before

    # The counter-proof: without our environment file the product's own
    # environment rewrites them.
    board.path("/etc/cloud_conf").unlink()
    for name in ("/tmp/camera.log", "/tmp/camerasdk.log"):
        board.path(name).unlink(missing_ok=True)
    run = start_program("pelux", "start")
    assert wait_log(board, ready, run=run), run.output()
    assert run.stop() == 0
    assert [f.read_bytes() for f in files] != before


def test_a_second_start_replaces_its_own_root_and_keeps_other_roots(sim_cloud, board, tmp_path):
    other_root = board.path("/opt/pelux/other-root.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", str(tmp_path / "k.pem"), "-out", str(other_root), "-subj",
                    "/CN=other", "-days", "1"], check=True, capture_output=True, timeout=60)
    bundle = board.path("/opt/pelux/ca-bundle-add.crt")
    first_root = bundle.read_text()
    bundle.write_text(other_root.read_text() + "# a comment\n" + first_root)
    assert sim_cloud.stop() == 0
    again = SimCloud.start(board.root, tmp_path / "again.out")
    try:
        text = bundle.read_text()
        assert text.count("BEGIN CERTIFICATE") == 2
        assert text.startswith(other_root.read_text()) and first_root not in text
        assert (again.state / "ca" / "trusted-root.crt").read_text() in text
        assert "comment" not in text
        assert board.path("/etc/hosts").read_text().count("simulated cloud: begin") == 1
    finally:
        again.stop()


def test_bad_calls_get_clear_errors(sim_cloud):
    bad = [
        ("no_such_operation", {}),
        ("provision_device", {"device_id": "", "serial": "S"}),
        ("provision_device", {"serial": "S"}),
        ("web_script", {"path": "no-slash"}),
        ("relay_send", {"message": {"ping": {"value": 0}}, "device": "nobody"}),
        ("relay_send", {"message": {"no_such_body": {}}}),
        ("relay_login", {"response": {"result": "not a number"}}),
    ]
    for op, args in bad:
        with pytest.raises(SimCloudError):
            sim_cloud.call(op, **args)
    assert sim_cloud.call("status")["mode"] == "namespace"

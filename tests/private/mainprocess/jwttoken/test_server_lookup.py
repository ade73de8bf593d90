"""The server lookup against the simulated cloud (coreprobe lookup run):
the relay-address callback's paths, the add token checked by python3-jwt,
and the CA bundle update checked with md5 and openssl."""
import base64
import hashlib
import json
import re
import subprocess
import uuid

import jwt
import pytest

from conftest import run_core_probe

BUNDLE = "/opt/pelux/ca-bundle-add.crt"


def lookup(board, what, **args):
    return run_core_probe(board, "lookup", "run", what, json.dumps(args))


def core_log(board):
    path = board.path("/tmp/camerasdk.log")
    return path.read_text(errors="replace") if path.exists() else ""


def relay_address(sim):
    return sim.endpoint("relay")


def test_callback_while_registering_asks_the_register_address(sim_cloud, board):
    # Registration has stored the user's locale: "0..." picks cloud_sdk_0.ini.
    assert run_core_probe(board, "store", "set", 3, "0en_US")["result"] == 0
    out = lookup(board, "callback", register_flag=True)
    address, port = relay_address(sim_cloud)
    assert out["results"] == [0], out
    assert out["records"][0]["is_proxy"] == 1
    assert (out["records"][0]["ip1"], out["records"][0]["port1"]) == (address, port)
    assert [e["path"] for e in sim_cloud.web_log()] == ["/camera/add/address"]
    assert out["lastrelayipport"] == f"{address}:{port}"


def test_callback_finds_lookup_then_relay(sim_cloud, board, provisioned_device):
    device = {"device_id": "AA:BB:CC:DD:EE:01", "serial": "SNLOOK1"}
    out = lookup(board, "callback", **device)
    address, port = relay_address(sim_cloud)
    assert out["results"] == [0], out
    record = out["records"][0]
    assert (record["is_proxy"], record["ip1"], record["port1"]) == (0, address, port)
    assert out["lookup"] == f"{sim_cloud.host('lookup')}:443" and out["region"] == "sim"
    assert out["web_address"] == sim_cloud.host("api")
    assert out["keepliveserver"] == f"{address}:{port}"
    paths = [e["path"] for e in sim_cloud.web_log()]
    # The bundle named by the list is the board's own: nothing downloaded.
    assert paths == ["/camera/service/get", "/lookup/camera/relay/assign"], paths
    body = json.loads(sim_cloud.web_log("/camera/service/get")[0]["text"])["data"]
    assert body["caseCode"] == 0 and "lastTimeRegion" not in body

    # A region error clears the lookup; the next list asks with case 8 and the region.
    sim_cloud.web_script("/lookup/camera/relay/assign", body={"code": 32009})
    out = lookup(board, "callback", lookup=f"{sim_cloud.host('lookup')}:443", region="eu", **device)
    assert out["results"] == [-10001] and out["lookup"] == "" and out["case_code"] == 8, out
    sim_cloud.call("web_log_clear")
    out = lookup(board, "callback", case_code=8, region="eu", lookup="", **device)
    first = json.loads(sim_cloud.web_log("/camera/service/get")[0]["text"])["data"]
    assert first["caseCode"] == 8, first
    assert out["results"] == [0], out

    # Busy lookups: the callback gives the code and the interval grows.
    sim_cloud.web_script("/lookup/camera/relay/assign", body={"code": 32005})
    out = lookup(board, "callback", lookup=f"{sim_cloud.host('lookup')}:443", region="sim", **device)
    assert out["results"] == [-10000] and out["lookup_interval"] == 60, out


def test_add_token_is_a_valid_six_hour_jwt(board):
    now = 1700000000
    out = lookup(board, "addtoken", now=now, device_key="dev-key-123", serial="SN-JWT-1")
    token = out["token"]
    header = token.split(".")[0]
    assert header == base64.urlsafe_b64encode(b'{"typ":"JWT","alg":"HS256"}').decode().rstrip("=")
    claims = jwt.decode(token, "dev-key-123", algorithms=["HS256"], audience="DEVICE_AUTH_PLATFORM",
                        options={"verify_exp": False, "verify_nbf": False, "verify_iat": False})
    assert claims["exp"] - claims["iat"] == 21600 and claims["iat"] == now
    assert claims["nbf"] == now - 900
    assert uuid.UUID(claims["jti"]).version == 4
    assert claims["macId"] == "SN-JWT-1"
    assert list(claims) == ["aud", "exp", "iat", "jti", "macId", "nbf"]
    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(token, "other", algorithms=["HS256"], audience="DEVICE_AUTH_PLATFORM",
                   options={"verify_exp": False, "verify_nbf": False, "verify_iat": False})
    assert token.split(".")[2] not in core_log(board)
    assert lookup(board, "addtoken", now=now)["token"] == ""


def bundle_bytes(board):
    return board.path(BUNDLE).read_bytes()


def test_ca_bundle_update(sim_cloud, board):
    api = sim_cloud.host("api")
    ca_dir = sim_cloud.state / "ca"
    original = bundle_bytes(board)
    assert sim_cloud.call("cert_bundle")["md5"] == hashlib.md5(original).hexdigest()

    # The local bundle's MD5: no download.
    path = sim_cloud.call("cert_bundle")["path"]
    lookup(board, "cert", url=f"https://{api}{path}")
    assert sim_cloud.web_log(path) == []

    # Failures keep the old file byte for byte.
    new_bundle = (ca_dir / "trusted-root.crt").read_bytes() + b"\n" + original
    new_md5 = hashlib.md5(new_bundle).hexdigest()
    big = b"x" * (1024 * 1024 + 1)
    cases = [
        # (served bundle, scripts for /cert/<new md5> in order, host label)
        ("body of another md5", new_bundle, [{"raw_b64": base64.b64encode(original).decode(), "times": 2}],
         "api"),
        ("body longer than announced", new_bundle,
         [{"raw_b64": base64.b64encode(new_bundle[:100]).decode()},
          {"raw_b64": base64.b64encode(new_bundle).decode()}], "api"),
        ("over 1 MiB", new_bundle, [{"raw_b64": base64.b64encode(big).decode(), "times": 2}], "api"),
        ("no certificate, md5 matching", b"not a certificate\n", [], "api"),
        ("untrusted server", new_bundle, [], "untrusted"),
    ]
    for name, served, scripts, label in cases:
        md5 = sim_cloud.call("cert_bundle", raw_b64=base64.b64encode(served).decode())["md5"]
        for script in scripts:
            sim_cloud.web_script(f"/cert/{md5}", **script)
        lookup(board, "cert", url=f"https://{sim_cloud.host(label)}/cert/{md5}")
        sim_cloud.call("web_scripts_clear")
        assert bundle_bytes(board) == original, name

    # Another MD5 with a good bundle: downloaded and in place.
    sim_cloud.call("cert_bundle", raw_b64=base64.b64encode(new_bundle).decode())
    lookup(board, "cert", url=f"https://{api}/cert/{new_md5}")
    assert bundle_bytes(board) == new_bundle
    md5sum = subprocess.run(["md5sum", str(board.path(BUNDLE))], capture_output=True, text=True, check=True)
    assert md5sum.stdout.split()[0] == new_md5
    verify = subprocess.run(["openssl", "verify", "-CAfile", str(board.path(BUNDLE)), str(ca_dir / "api.crt")],
                            capture_output=True, text=True, check=False)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    assert re.search(r"cert md5 diffrent", core_log(board))

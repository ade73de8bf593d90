"""The object store's direct uploads: PUTs signed in each provider's scheme
(the signatures made by the independent signers the uploader's own tests
hold against the device) are kept, a changed byte is refused; scripted
refusals, resets and slow reads; the bucket's IPv6 loopback; the
descrambler; the parameter message the relay hands a camera."""
import hashlib
import http.client
import os
import pathlib
import socket
import ssl
import sys
import time

import pytest

from cloud_client import board_context, https
from conftest import HANG_LIMIT

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "cloudstream" / "directstorage" / "upload"))
import storage_sign_peer as peer  # noqa: E402

TOKEN_HEADERS = {"ModeS3AWS": "x-amz-security-token", "ModeS3OSS": "x-oss-security-token",
                 "ModeS3OBS": "x-obs-security-token", "ModeS3COS": "x-cos-security-token",
                 "ModeS3BOS": "x-bce-security-token"}
TAGS = {"ModeS3AWS": "s3", "ModeS3OSS": "OSS", "ModeS3OBS": "OBS", "ModeS3COS": "COS", "ModeS3BOS": "BOS"}


def signed_headers(cloud, provider, scheme, creds, key, length, t=None):
    """The headers the camera sends for a PUT of `length` bytes signed at t."""
    t = int(time.time()) if t is None else t
    r = {"ak": creds["ak"], "sk": creds["sk"], "token": creds["token"], "bucket": "pelux-bucket",
         "endpoint": cloud.host("storage"), "key": key, "region": creds["region"],
         "tokenHeader": TOKEN_HEADERS[provider], "tag": TAGS[provider], "length": length, "time": t}
    date = peer.http_date(t)
    token = (TOKEN_HEADERS[provider], creds["token"])
    octet = ("Content-Type", "application/octet-stream")
    if scheme == "v4":
        amz = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(t))
        return [("Authorization", peer.v4(r)), ("date", date), ("x-amz-content-sha256", "UNSIGNED-PAYLOAD"),
                ("x-amz-date", amz), octet, token]
    if scheme == "v2":
        return [("date", date), ("Authorization", peer.v2(r)), octet, token]
    if scheme == "oss":
        return [("Date", date), octet, token, ("Authorization", peer.oss(r))]
    if scheme == "cos":
        return [token, ("Authorization", peer.cos(r))]
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
    return [("Authorization", peer.bos(r)), octet, ("Host", "pelux-bucket." + cloud.host("storage")),
            ("x-bce-date", stamp), token]


def put(cloud, board, key, data, headers, address=None):
    host = "pelux-bucket." + cloud.host("storage")
    if address is None:
        return https(cloud, board, "storage", "PUT", "/" + key, data, dict(headers), host=host)[0]
    port = cloud.endpoint("storage")[1]
    context = board_context(board)
    conn = http.client.HTTPSConnection(host, port, context=context, timeout=30)
    conn.sock = context.wrap_socket(socket.create_connection((address, port), timeout=30), server_hostname=host)
    try:
        conn.request("PUT", "/" + key, body=data, headers=dict(headers))
        return conn.getresponse().status
    finally:
        conn.close()


SCHEMES = [("ModeS3AWS", "v4"), ("ModeS3AWS", "v2"), ("ModeS3OSS", "v2"), ("ModeS3OSS", "oss"),
           ("ModeS3OBS", "oss"), ("ModeS3COS", "cos"), ("ModeS3BOS", "bos")]


def flip(text):
    """The text with its last signature character changed."""
    return text[:-2] + ("A" if text[-2] != "A" else "B") + text[-1] if text.endswith("=") else \
        text[:-1] + ("0" if text[-1] != "0" else "1")


def test_each_scheme_is_kept_when_signed_and_refused_for_any_changed_byte(sim_cloud, board):
    data = os.urandom(3000)
    for n, (provider, scheme) in enumerate(SCHEMES):
        creds = sim_cloud.call("storage_credentials", provider=provider, region="eu-west-3")
        key = f"7/DEV/20260101/12000{n}.tmp"
        headers = signed_headers(sim_cloud, provider, scheme, creds, key, len(data))
        assert put(sim_cloud, board, key, data, headers) == 200, (provider, scheme)
        stored = [o for o in sim_cloud.call("objects") if o["key"] == key]
        assert stored and stored[-1]["signed"] == {"v4": "v4", "v2": "v2", "cos": "COS", "bos": "BOS"}.get(
            scheme, TAGS[provider]), (provider, scheme)
        assert stored[-1]["sha256"] == hashlib.sha256(data).hexdigest()

        changed = [(k, flip(v) if k == "Authorization" else v) for k, v in headers]
        wrong_token = [(k, v + "x" if k == TOKEN_HEADERS[provider] else v) for k, v in headers]
        other_key = key.replace(".tmp", "b.tmp")
        stale = signed_headers(sim_cloud, provider, scheme, creds, key, len(data), int(time.time()) - 7200)
        for case, hs, k in (("signature", changed, key), ("token", wrong_token, key),
                            ("object key", headers, other_key), ("time", stale, key)):
            if case == "time" and scheme == "cos":
                continue     # a COS signature is good for its hour, wherever it starts
            assert put(sim_cloud, board, k, data, hs) == 403, (provider, scheme, case)
    refused = sim_cloud.call("storage_refused")
    assert all(r["reason"] and r["family"] == "ipv4" for r in refused)
    # Credentials of another issue no longer sign.
    earlier = sim_cloud.call("storage_credentials", provider="ModeS3AWS")
    current = sim_cloud.call("storage_credentials", provider="ModeS3AWS")
    for creds, status in ((earlier, 403), (current, 200)):
        headers = signed_headers(sim_cloud, "ModeS3AWS", "v4", creds, "x/y.tmp", 1)
        assert put(sim_cloud, board, "x/y.tmp", b"z", headers) == status


def test_scripted_refusals_resets_and_slow_reads_meet_signed_puts_only(sim_cloud, board):
    creds = sim_cloud.call("storage_credentials", provider="ModeS3AWS")
    data = os.urandom(40000)

    def signed(key):
        return signed_headers(sim_cloud, "ModeS3AWS", "v4", creds, key, len(data))

    sim_cloud.call("storage_script", fault="refuse", times=2)
    assert [put(sim_cloud, board, f"r/{i}.tmp", data, signed(f"r/{i}.tmp")) for i in range(3)] == [403, 403, 200]
    # An unsigned PUT is no signed upload: no fault takes it.
    sim_cloud.call("storage_script", fault="reset", times=1)
    assert put(sim_cloud, board, "plain.bin", b"x", {}) == 200
    with pytest.raises((ConnectionError, ssl.SSLError, http.client.HTTPException, OSError)):
        put(sim_cloud, board, "reset.tmp", data, signed("reset.tmp"))
    assert put(sim_cloud, board, "reset.tmp", data, signed("reset.tmp")) == 200
    sim_cloud.call("storage_script", fault="slow", times=1, value=40000)
    assert put(sim_cloud, board, "slow.tmp", data, signed("slow.tmp")) == 200
    # Read in tenths of a second's worth, a pause after each: the whole
    # body, paced, whatever the host's speed.
    assert sim_cloud.call("storage_slow_reads") == [{"bytes": 40000, "parts": 10, "rate": 40000}]
    assert [o["key"] for o in sim_cloud.call("objects")] == ["r/2.tmp", "plain.bin", "reset.tmp", "slow.tmp"]
    with pytest.raises(Exception):
        sim_cloud.call("storage_script", fault="slow", value=0)


def test_the_bucket_name_has_the_ipv6_loopback_too_and_each_family_closes_and_opens(sim_cloud, board):
    hosts = board.path("/etc/hosts").read_text()
    assert any(line.split()[:2] == ["::1", "pelux-bucket." + sim_cloud.host("storage")]
               for line in hosts.splitlines() if line.strip())
    creds = sim_cloud.call("storage_credentials", provider="ModeS3AWS")
    for address, family in (("::1", "ipv6"), (sim_cloud.endpoint("storage")[0], "ipv4")):
        key = f"fam/{family}.tmp"
        assert put(sim_cloud, board, key, b"abc",
                   signed_headers(sim_cloud, "ModeS3AWS", "v4", creds, key, 3), address) == 200
        assert [o["family"] for o in sim_cloud.call("objects") if o["key"] == key] == [family]
    # Either family's listener closes (connections refused) and opens again.
    for address, family in (("::1", "ipv6"), (sim_cloud.endpoint("storage")[0], "ipv4")):
        key = f"fam/again-{family}.tmp"
        headers = signed_headers(sim_cloud, "ModeS3AWS", "v4", creds, key, 3)
        assert sim_cloud.call("storage_listen", family=family, on=False) == 1
        with pytest.raises(ConnectionRefusedError):
            put(sim_cloud, board, key, b"abc", headers, address)
        assert sim_cloud.call("storage_listen", family=family, on=True) == 1
        assert put(sim_cloud, board, key, b"abc", headers, address) == 200


def test_the_descrambler_undoes_the_128_byte_scheme(sim_cloud, board):
    creds = sim_cloud.call("storage_credentials", provider="ModeS3AWS")
    plain = bytes(range(256)) + bytes(44)          # two whole blocks and 44 bytes
    key_text = "aZ09bY18"
    # One byte of each whole block: block b, c = key[b] & 0x7f, byte c ^= byte c-1.
    scrambled = bytearray(plain)
    for b in range(2):
        c = ord(key_text[b]) & 0x7F
        scrambled[b * 128 + c] ^= scrambled[b * 128 + c - 1]
    assert scrambled != plain and scrambled[256:] == plain[256:]
    headers = signed_headers(sim_cloud, "ModeS3AWS", "v4", creds, "s/300.tmp", len(scrambled))
    assert put(sim_cloud, board, "s/300.tmp", bytes(scrambled), headers) == 200
    path = sim_cloud.call("storage_descramble", bucket="pelux-bucket", key="s/300.tmp", scramble_key=key_text)
    assert pathlib.Path(path).read_bytes() == plain
    with pytest.raises(Exception):
        sim_cloud.call("storage_descramble", bucket="pelux-bucket", key="../x", scramble_key=key_text)


def test_the_storage_is_busy_while_a_client_waits_for_it(sim_cloud, board):
    """A test moving a camera's clock asks this: a connection waiting to be
    accepted or to send its request is an exchange the storage holds up; a
    body coming in is not (the uploader paces it by that clock), an
    answered request and a closed connection are not either."""
    def busy_until(count, limit=HANG_LIMIT):
        # The server notes a state change right after it (the answer
        # written, the head read).
        deadline = time.monotonic() + limit
        while sim_cloud.call("storage_busy") != count and time.monotonic() < deadline:
            time.sleep(0.01)
        return sim_cloud.call("storage_busy")

    assert sim_cloud.call("storage_busy") == 0
    host = "pelux-bucket." + sim_cloud.host("storage")
    raw = socket.create_connection(sim_cloud.endpoint("storage"), timeout=30)
    assert busy_until(1) == 1
    tls = board_context(board).wrap_socket(raw, server_hostname=host)
    try:
        time.sleep(0.2)
        assert sim_cloud.call("storage_busy") == 1, "no request yet"
        head = f"PUT /busy/a.bin HTTP/1.1\r\nHost: {host}\r\nContent-Length: 10\r\n\r\n".encode()
        tls.sendall(head + b"01234")
        assert busy_until(0) == 0, "the body comes at the client's pace"
        tls.sendall(b"56789")
        reply = tls.recv(4096)
        assert reply.startswith(b"HTTP/1.1 200"), reply
        assert busy_until(0) == 0
        # The kept connection's next request: the same.
        tls.sendall(head + b"0123456789")
        assert tls.recv(4096).startswith(b"HTTP/1.1 200")
        assert busy_until(0) == 0
    finally:
        tls.close()
    # A connection that ends without a request holds nothing.
    socket.create_connection(sim_cloud.endpoint("storage"), timeout=30).close()
    assert busy_until(0) == 0
    assert [o["key"] for o in sim_cloud.call("objects")] == ["busy/a.bin", "busy/a.bin"]

"""The QR-code and direct-registration parsers (coreprobe qr) on texts
scrambled by the phone-side scrambler."""
import json

from conftest import run_core_probe
from scramblers import scramble

PW = "wifi-pass-S3cret"
CODE = "BIND-CODE-7788"
USER_KEY = "ukey-9f8e7d"
USER = "alice.name@example"


def scan(board, *texts):
    return run_core_probe(board, "qr", "scan", json.dumps(list(texts)))


def full_code(spk="ab12", user=USER, ssid="HomeNet", locale="0en_US", mode=None, user_key=None,
              drop=()):
    lines = [spk, user, scramble(CODE), ssid, scramble(PW), locale]
    if mode is not None:
        lines.append(mode)
        if user_key is not None:
            lines.append(user_key)
    lines = [line for i, line in enumerate(lines) if i not in drop]
    return scramble("\n".join(lines))


def part1(user=USER, locale="0en_US", key="1KEY"):
    return scramble("\n".join([key, user, scramble(CODE), locale]))


def part2(spk="ab12", locale=None, mode="4", user_key=USER_KEY):
    lines = ["2" + spk + "zz", "HomeNet", scramble(PW)]
    if locale is not None:
        lines.append(locale)
    lines += [mode, user_key]
    return scramble("\n".join(lines))


def pick(out, *names):
    return {n: out[n] for n in names}


def test_versioned_codes(board):
    rows = [
        # (plain text, expected fields)
        ("1\nCODE\nssid\npw\n0zh_CN\nz", {"result": 0, "versioned": 1, "user": "undefined", "code": "CODE",
                                          "ssid": "ssid", "password": "pw", "locale": "0zh_CN",
                                          "language": "z", "mode": 255}),
        ("1\nCODE\nssid\npw\n0zh_CN\nz\n3", {"result": 0, "mode": 3}),
        ("1\nCODE\n\npw\n0zh_CN\nz", {"result": -1}),
        ("1\nCODE\nssid\npw\n\nz", {"result": -1}),
    ]
    for plain, expected in rows:
        out = scan(board, scramble(plain))["scans"][0]
        assert pick(out, *expected) == expected, (plain, out)
    refused = scan(board, scramble("3\nCODE\nssid\npw\n0zh_CN\nz"))
    assert refused["scans"][0]["result"] == -1
    assert refused.get("ops") == [137], refused


def test_full_code(board):
    every = {"result": 0, "short_pk": "ab12", "user": USER, "code": CODE, "ssid": "HomeNet", "password": PW,
             "locale": "0en_US", "mode": 2, "user_key": USER_KEY, "versioned": 0}
    rows = [
        (full_code(mode="2", user_key=USER_KEY), every),
        (full_code(), {"result": 0, "mode": 255, "user_key": ""}),
        (full_code(drop=(5,)), {"result": -1}),
        (full_code(user="u" * 500), {"result": 0, "user": "u" * 260}),
        (full_code(spk="k" * 100), {"result": 0, "short_pk": "k" * 67}),
    ]
    for text, expected in rows:
        out = scan(board, text)["scans"][0]
        assert pick(out, *expected) == expected, (expected, out)


def test_two_parts(board):
    fields = ("result", "short_pk", "user", "code", "ssid", "password", "locale", "mode", "user_key")
    both = scan(board, part1(), part2())["scans"]
    assert both[0]["result"] == -1
    expected = {"result": 0, "short_pk": "ab12", "user": USER, "code": CODE, "ssid": "HomeNet",
                "password": PW, "locale": "0en_US", "mode": 4, "user_key": USER_KEY}
    assert pick(both[1], *fields) == expected
    reverse = scan(board, part2(), part1())["scans"]
    assert reverse[0]["result"] == -1 and pick(reverse[1], *fields) == expected
    # Part 1 twice: the second counts.
    again = scan(board, part1(user="first"), part1(user="second"), part2())["scans"]
    assert [s["result"] for s in again] == [-1, -1, 0] and again[2]["user"] == "second"
    # Locale from part 2 only when part 1 had none.
    late = scan(board, part1(locale=""), part2(locale="1de_DE"))["scans"][1]
    assert pick(late, "result", "locale", "mode", "user_key") == {"result": 0, "locale": "1de_DE", "mode": 4,
                                                                   "user_key": USER_KEY}
    # Parts are discarded after each pair attempt.
    after = scan(board, part1(), part2(), part2())["scans"]
    assert [s["result"] for s in after] == [-1, 0, -1]


def test_direct_layout(board):
    text = "\n".join(["ab12", USER, scramble(CODE), "HomeNet", scramble(PW), "0en_US"])
    out = run_core_probe(board, "qr", "direct", text)
    assert pick(out["direct"], "result", "code", "password", "user", "ssid", "mode") == {
        "result": 0, "code": CODE, "password": PW, "user": USER, "ssid": "HomeNet", "mode": 255}
    assert out["null"] == -1


def test_credentials_stay_out_of_the_log(board):
    scan(board, full_code(mode="2", user_key=USER_KEY), part1(), part2(),
         scramble("1\nAUTHCODE-55\nssid\nPW-v1-secret\n0zh_CN\nz"))
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    assert "HomeNet" in log
    for secret in (PW, CODE, USER_KEY, USER, "AUTHCODE-55", "PW-v1-secret"):
        assert secret not in log, secret


def test_wifi_name_reaches_the_log_escaped(board):
    """A network name is outside text: a carriage return, an escape sequence
    or a delete in it is written out, never sent raw to the log."""
    ssid = "Home\rNet\x1b[2J\x7f\tX"
    out = scan(board, full_code(ssid=ssid))["scans"][0]
    assert out["result"] == 0 and out["ssid"] == ssid, out
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    assert "ssid is Home\\rNet\\x1b[2J\\x7f\\tX\n" in log, log[-2000:]
    assert "\x1b" not in log and "\x7f" not in log and "\r" not in log

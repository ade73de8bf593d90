"""pelux unpack against packages made with openssl: whole packages come out
equal, and every failure is a failure."""
import os

import pytest

from entry_support import make_package, pack_stream
from test_cli import run


@pytest.fixture
def keys(board):
    return board.product_setting("product_secret"), board.product_setting("package_salt")


def files_below(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, fs in os.walk(root) for f in fs)


def test_package_unpacks_equal_to_its_sources(board, keys, tmp_path):
    secret, salt = keys
    big = os.urandom(20000)  # many 1024-byte reads, not block aligned
    entries = [("first.bin", big), ("empty", b""), ("text.txt", b"hello\n" * 50)]
    pkg = make_package(pack_stream(entries), secret, salt, board.path("/tmp/fw.pkg"), tmp_path)
    out = board.path("/tmp/out")
    out.mkdir()
    # Device paths: resolved under the board root.
    r = run(board, "unpack", "/tmp/fw.pkg", "/tmp/out")
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.startswith("unpack /tmp/fw.pkg...\ndecrypt...")
    assert files_below(out) == sorted(n for n, _ in entries)
    for name, body in entries:
        assert (out / name).read_bytes() == body
    assert pkg.exists()


def test_empty_package_writes_nothing(board, keys, tmp_path):
    secret, salt = keys
    pkg = make_package(b"", secret, salt, board.path("/tmp/empty.pkg"), tmp_path)
    assert pkg.stat().st_size == 16
    out = board.path("/tmp/out")
    out.mkdir()
    r = run(board, "unpack", str(pkg), str(out))
    assert r.returncode == 0, r.stderr
    assert files_below(out) == []


def test_wrong_secret_fails_with_249(board, keys, tmp_path):
    _, salt = keys
    pkg = make_package(pack_stream([("a", b"x" * 100)]), "not the secret", salt,
                       board.path("/tmp/fw.pkg"), tmp_path)
    out = board.path("/tmp/out")
    out.mkdir()
    r = run(board, "unpack", str(pkg), str(out))
    assert r.returncode == 249
    assert "failed to decrypt %s!\n" % pkg in r.stderr
    assert files_below(out) == []


@pytest.mark.parametrize("plain", [
    pack_stream([("a", b"x" * 100)])[:-10],        # ends inside a body
    pack_stream([("a", b"x" * 10)]) + b"PAK\nb\n",  # ends inside a header
    b"NOT A PACKAGE\n" * 10,                        # no header at all
])
def test_package_that_does_not_unpack_whole_fails(board, keys, tmp_path, plain):
    secret, salt = keys
    pkg = make_package(plain, secret, salt, board.path("/tmp/fw.pkg"), tmp_path)
    out = board.path("/tmp/out")
    out.mkdir()
    r = run(board, "unpack", str(pkg), str(out))
    assert r.returncode == 249, r.stderr


def test_entry_names_stay_below_the_output_directory(board, keys, tmp_path):
    secret, salt = keys
    plain = pack_stream([("../x", b"escaped"), ("ok", b"fine")])
    pkg = make_package(plain, secret, salt, board.path("/tmp/fw.pkg"), tmp_path)
    out = board.path("/tmp/out/inner")
    out.mkdir(parents=True)
    r = run(board, "unpack", str(pkg), str(out))
    assert r.returncode == 249
    assert not board.path("/tmp/out/x").exists()
    assert not board.path("/tmp/x").exists()
    assert files_below(board.path("/tmp/out")) == []


def test_refusals(board, keys, tmp_path):
    secret, salt = keys
    pkg = make_package(pack_stream([("a", b"x")]), secret, salt, board.path("/tmp/fw.pkg"),
                       tmp_path)
    out = board.path("/tmp/out")
    out.mkdir()
    r = run(board, "unpack", "/tmp/missing.pkg", "/tmp/out")
    assert (r.returncode, r.stderr) == (253, "src /tmp/missing.pkg is invalid!\n")
    r = run(board, "unpack", "/tmp/fw.pkg", "/tmp/nodir")
    assert (r.returncode, r.stderr) == (251, "failed to open /tmp/nodir!\n")
    conf = board.path("/opt/pelux/product.conf")
    conf.write_text("".join(l + "\n" for l in conf.read_text().splitlines()
                            if not l.startswith("package_salt")))
    r = run(board, "unpack", "/tmp/fw.pkg", "/tmp/out")
    assert (r.returncode, r.stderr) == (250, "failed to generate key and iv!\n")
    assert files_below(out) == []

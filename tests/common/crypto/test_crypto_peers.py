"""The crypto wrappers against independent peers: openssl, Python's hashlib
and hmac, python3-cryptography and python3-crcmod, through crypto_probe."""
import hashlib
import hmac
import random
import re
import subprocess

import crcmod
import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


@pytest.fixture
def probe(board, build_dir):
    tool = build_dir / "tests" / "crypto_probe"

    def run(*args, stdin=b"", check=True):
        r = subprocess.run([str(tool), *map(str, args)], input=stdin, capture_output=True,
                           env=board.env(), timeout=60)
        if check:
            assert r.returncode == 0, r.stderr.decode(errors="replace")
        return r
    return run


def package_salt(board) -> bytes:
    for line in board.path("/opt/pelux/product.conf").read_text().splitlines():
        name, _, value = line.partition("=")
        if name.strip() == "package_salt":
            return bytes.fromhex(value.strip())
    raise AssertionError("no package_salt")


def bytes_to_key(data: bytes, salt: bytes, count: int, md=hashlib.sha1):
    """OpenSSL's EVP_BytesToKey for a 16-byte key and a 16-byte IV."""
    out, block = b"", b""
    while len(out) < 32:
        block = md(block + data + salt).digest()
        for _ in range(count - 1):
            block = md(block).digest()
        out += block
    return out[:16], out[16:32]


def derived(probe, digest, salt, count, passphrase):
    text = probe("derive", digest, salt.hex() if salt else "-", count, passphrase).stdout.decode()
    fields = dict(line.split("=", 1) for line in text.split())
    return bytes.fromhex(fields["key"]), bytes.fromhex(fields["iv"])


def openssl(*args, stdin=b""):
    r = subprocess.run(["openssl", *args], input=stdin, capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr.decode(errors="replace")
    return r.stdout


@pytest.mark.parametrize("passphrase", ["", "x", "product-secret-0123", "k" * 100])
def test_package_derivation_matches_hashlib(board, probe, passphrase):
    salt = package_salt(board)
    for digest, md in (("SHA", hashlib.sha1), ("MD5", hashlib.md5), ("SHA256", hashlib.sha256)):
        assert derived(probe, digest, salt, 3, passphrase) == \
            bytes_to_key(passphrase.encode(), salt, 3, md)


@pytest.mark.parametrize("passphrase", ["X", "longer pass phrase"])
def test_single_round_derivation_matches_openssl(board, probe, passphrase):
    salt = package_salt(board)
    for salt_args, salt_used in ((["-S", salt.hex()], salt), (["-nosalt"], b"")):
        text = openssl("enc", "-aes-128-cbc", "-md", "sha1", *salt_args, "-pass",
                       f"pass:{passphrase}", "-P").decode()
        key = re.search(r"key\s*=\s*([0-9A-F]+)", text).group(1)
        iv = re.search(r"iv\s*=\s*([0-9A-F]+)", text).group(1)
        assert derived(probe, "SHA", salt_used, 1, passphrase) == \
            (bytes.fromhex(key), bytes.fromhex(iv))


@pytest.mark.parametrize("length", [0, 1, 15, 16, 17, 100, 4099])
def test_aes_both_directions_match_openssl_and_cryptography(probe, length):
    rnd = random.Random(length)
    key, iv = rnd.randbytes(16), rnd.randbytes(16)
    plain = rnd.randbytes(length)
    ours = probe("aes-enc", key.hex(), iv.hex(), stdin=plain).stdout
    assert ours == openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), stdin=plain)
    padder = padding.PKCS7(128).padder()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    assert ours == enc.update(padder.update(plain) + padder.finalize()) + enc.finalize()
    theirs = openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), stdin=plain)
    assert probe("aes-dec", key.hex(), iv.hex(), stdin=theirs).stdout == plain


@pytest.mark.parametrize("length,cipher_length", [(8, 16), (16, 32), (128, 144), (0, 16), (4099, 4112)])
@pytest.mark.parametrize("seed", [1, 2])
def test_streaming_encryption_in_pieces_equals_openssl_one_shot(probe, length, cipher_length, seed):
    rnd = random.Random(length * 7 + seed)
    key, iv = rnd.randbytes(16), rnd.randbytes(16)
    plain = rnd.randbytes(length)
    ours = probe("evp-enc", key.hex(), iv.hex(), seed, stdin=plain).stdout
    assert len(ours) == cipher_length
    assert ours == openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(), stdin=plain)
    assert probe("evp-dec", key.hex(), iv.hex(), seed, stdin=ours).stdout == plain


def test_aes_decryption_refuses_what_openssl_refuses(probe):
    key, iv = bytes(range(16)), bytes(16)
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    bad_pad = enc.update(b"A" * 15 + b"\x00") + enc.finalize()  # pad count 0
    assert probe("aes-dec", key.hex(), iv.hex(), stdin=bad_pad, check=False).returncode != 0
    r = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex()],
                       input=bad_pad, capture_output=True, timeout=60)
    assert r.returncode != 0


def test_digests_match_openssl_dgst(board, probe):
    data = random.Random(1).randbytes(3 * 8192 + 77)
    board.path("/tmp/digest.bin").write_bytes(data)
    host = str(board.path("/tmp/digest.bin"))
    for kind in ("md5", "sha1", "sha256"):
        expected = openssl("dgst", f"-{kind}", "-r", host).split()[0].decode()
        assert probe("digest", kind, "/tmp/digest.bin").stdout.decode().strip() == expected
    md5 = openssl("dgst", "-md5", "-r", host).split()[0].decode()
    assert probe("md5file", "/tmp/digest.bin").stdout.decode().strip() == md5
    assert probe("md5file", "/tmp/missing.bin").stdout.decode().strip() == "-1"


def test_scoped_signature_matches_the_hmac_chain(probe):
    scope = ["202401311259", "china", "internal", "tavrino_request"]
    secret, message = "device-secret", '{"cmd":1,"data":"x"}'
    key = secret.encode()
    for text in scope:
        key = hmac.new(key, text.encode(), hashlib.sha256).digest()
    expected = hmac.new(key, message.encode(), hashlib.sha256).hexdigest()
    assert probe("sign", *scope, secret, message).stdout.decode().strip() == expected


def build_package(entries) -> bytes:
    return b"".join(b"PAK\n" + name.encode() + b"\n" + str(len(body)).encode() + b"\n" + body
                    for name, body in entries)


def test_encrypted_package_unpacks_in_random_pieces(board, probe):
    rnd = random.Random(8)
    entries = [("uImage", rnd.randbytes(70001)), ("empty.cfg", b""),
               ("etc/version.txt", b"2.3.0.12247\n"), ("rootfs.img", rnd.randbytes(12345)),
               ("last.empty", b"")]
    passphrase = "0123456789abcdefPRODUCT"
    key, iv = bytes_to_key(passphrase.encode(), package_salt(board), 3)
    cipher = openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(),
                     stdin=build_package(entries))
    board.path("/tmp/package.bin").write_bytes(cipher)
    for seed in (1, 2, 3):
        out = board.path(f"/tmp/unpacked{seed}")
        (out / "etc").mkdir(parents=True)
        probe("unpack", passphrase, "/tmp/package.bin", f"/tmp/unpacked{seed}", seed)
        for name, body in entries:
            expected = board.path(f"/tmp/expected-{seed}")
            expected.write_bytes(body)
            subprocess.run(["cmp", str(expected), str(out / name)], check=True, timeout=60)

    # Another pass phrase never yields the package, and says so.
    out = board.path("/tmp/wrong")
    out.mkdir()
    assert probe("unpack", "not-the-secret", "/tmp/package.bin", "/tmp/wrong", 1,
                 check=False).returncode != 0
    # A package cut inside a member is reported, not taken as complete.
    board.path("/tmp/cut.bin").write_bytes(
        openssl("enc", "-aes-128-cbc", "-K", key.hex(), "-iv", iv.hex(),
                stdin=build_package(entries)[:50000]))
    (board.path("/tmp/cut") / "etc").mkdir(parents=True)
    assert probe("unpack", passphrase, "/tmp/cut.bin", "/tmp/cut", 1, check=False).returncode != 0


INI = (b"[CLOUD]\n# stamped file: the last line protects it\n"
       b"server=relay.example\nport=9100\nkey=0000000000000000\n")


def crcmod_check(data: bytes) -> bool:
    """An independent reading of the stamp: the script's own logic is not used."""
    crc_a = crcmod.mkCrcFun(0x18005, rev=True, initCrc=0xFFFF, xorOut=0)
    crc_b = crcmod.mkCrcFun(0x11021, rev=True, initCrc=0xFFFF, xorOut=0)
    pos = data.index(b"=", data.index(b"key") + 3) + 1
    zeroed = bytearray(data)
    zeroed[pos:pos + 16] = bytes(16)
    half = len(zeroed) // 2
    value = crc_a(bytes(zeroed[:half])) << 16 | crc_b(bytes(zeroed[half:]))
    return data[pos:pos + 16] == b"%08x%08d" % (value, len(data))


@pytest.fixture
def stamp_file(source_dir):
    return source_dir / "scripts" / "stamp-file"


def test_stamp_script_and_library_agree(board, probe, stamp_file):
    path = board.path("/etc/conf/cloud_test.ini")
    path.write_bytes(INI)
    subprocess.run([str(stamp_file), str(path)], check=True, capture_output=True, timeout=60)
    assert crcmod_check(path.read_bytes())
    r = probe("stamp-check", "/etc/conf/cloud_test.ini")
    assert b"file not changed." in r.stdout

    changed = bytearray(path.read_bytes())
    changed[changed.index(b"9100")] = ord("8")
    path.write_bytes(bytes(changed))
    r = probe("stamp-check", "/etc/conf/cloud_test.ini", check=False)
    assert r.returncode != 0 and b"file changed." in r.stdout
    r = subprocess.run([str(stamp_file), "--check", str(path)], capture_output=True, timeout=60)
    assert r.returncode == 1 and b"file changed." in r.stdout

    path.write_bytes(INI)
    probe("stamp-write", "/etc/conf/cloud_test.ini")
    assert crcmod_check(path.read_bytes())
    r = subprocess.run([str(stamp_file), "--check", str(path)], capture_output=True, timeout=60)
    assert r.returncode == 0 and b"file not changed." in r.stdout


def test_stamp_script_refuses_files_without_a_stamp(tmp_path, stamp_file):
    path = tmp_path / "plain.ini"
    path.write_bytes(b"[CLOUD]\nserver=x\n")
    r = subprocess.run([str(stamp_file), str(path)], capture_output=True, timeout=60)
    assert r.returncode == 1 and path.read_bytes() == b"[CLOUD]\nserver=x\n"
    path.write_bytes(b"key=0000000000000000")  # nothing after the stamp
    r = subprocess.run([str(stamp_file), "--check", str(path)], capture_output=True, timeout=60)
    assert r.returncode == 1 and b"file changed." in r.stdout

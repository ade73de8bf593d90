"""Attaching the simulated cloud to a board: files below the board root only.

- the trusted test root into the HTTP client's default CA bundle
  "/opt/pelux/ca-bundle-add.crt" (other roots of the bundle stay; the root
  of an earlier run is replaced);
- the names into the board's "/etc/hosts", inside a block of our own;
- the cloud ini files "cloud_sdk.ini" and "cloud_sdk_0.ini" to "_2.ini" in
  "/etc/conf" and in the product directory (the copies the product restores
  from), stamped with scripts/stamp-file;
- "/etc/cloud_conf" = "sim", which names no cloud environment of the
  product, so that its start keeps these ini files.

Every file is replaced whole: written beside, synced, renamed over.
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import pathlib
import re
import tempfile

from . import names

STAMP_FILE = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "stamp-file"
INI_FILES = ["cloud_sdk.ini", "cloud_sdk_0.ini", "cloud_sdk_1.ini", "cloud_sdk_2.ini"]
INI_DIRS = ["/etc/conf", "/opt/pelux"]
BUNDLE = "/opt/pelux/ca-bundle-add.crt"
HOSTS = "/etc/hosts"
CLOUD_ENV = "/etc/cloud_conf"
HOSTS_BEGIN = "# simulated cloud: begin"
HOSTS_END = "# simulated cloud: end"
_stamp = None


def stamp(path: str):
    """Stamps a file in place with scripts/stamp-file's own code."""
    global _stamp
    if _stamp is None:
        loader = importlib.machinery.SourceFileLoader("stamp_file", str(STAMP_FILE))
        spec = importlib.util.spec_from_loader("stamp_file", loader)
        _stamp = importlib.util.module_from_spec(spec)
        loader.exec_module(_stamp)
    with contextlib.redirect_stdout(io.StringIO()):
        _stamp.write(path)


PEM_BLOCK = re.compile(rb"-----BEGIN CERTIFICATE-----.+?-----END CERTIFICATE-----\n?", re.S)


class Board:
    def __init__(self, root: pathlib.Path):
        self.root = pathlib.Path(root)

    def path(self, device_path: str) -> pathlib.Path:
        return self.root / device_path.lstrip("/")

    def replace(self, device_path: str, data: bytes, mode=0o644, stamped=False):
        target = self.path(device_path)
        target.parent.mkdir(parents=True, exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix="." + target.name + ".", dir=target.parent)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
                f.flush()
                os.fchmod(f.fileno(), mode)
            if stamped:
                stamp(temp)
            with open(temp, "rb+") as f:
                os.fsync(f.fileno())
            os.replace(temp, target)
        except BaseException:
            if os.path.exists(temp):
                os.unlink(temp)
            raise

    def read(self, device_path: str) -> bytes:
        try:
            return self.path(device_path).read_bytes()
        except FileNotFoundError:
            return b""

    # --- the pieces --------------------------------------------------------

    def attach_bundle(self, root_pem: bytes, earlier_pem: bytes):
        """The board's other roots, then ours; text between them and the
        root of an earlier run go."""
        kept = [b for b in PEM_BLOCK.findall(self.read(BUNDLE))
                if b.strip() != earlier_pem.strip() and b.strip() != root_pem.strip()]
        blocks = [b if b.endswith(b"\n") else b + b"\n" for b in kept]
        self.replace(BUNDLE, b"".join(blocks) + root_pem)

    def attach_hosts(self, entries: list):
        """entries: (address, [host names]) pairs."""
        lines = []
        inside = False
        for line in self.read(HOSTS).decode(errors="replace").splitlines():
            if line.strip() == HOSTS_BEGIN:
                inside = True
            elif line.strip() == HOSTS_END:
                inside = False
            elif not inside:
                lines.append(line)
        lines.append(HOSTS_BEGIN)
        lines += [f"{address}\t{' '.join(hosts)}" for address, hosts in entries]
        lines.append(HOSTS_END)
        self.replace(HOSTS, ("\n".join(lines) + "\n").encode())

    def attach_ini_files(self):
        body = "".join(f"{key}={names.by_label(label).host}\n" for key, label in names.INI_KEYS)
        text = (body + "key=" + "0" * 16 + "\n").encode()
        for directory in INI_DIRS:
            for name in INI_FILES:
                self.replace(f"{directory}/{name}", text, stamped=True)

    def attach(self, root_pem: bytes, earlier_pem: bytes, host_entries: list):
        self.attach_bundle(root_pem, earlier_pem)
        self.attach_hosts(host_entries)
        self.attach_ini_files()
        self.replace(CLOUD_ENV, b"sim\n")

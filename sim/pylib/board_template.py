"""Lays a fresh simulated board: the board template (sim/board) copied to
ROOT (which must not exist or be empty) and, with a build's BINDIR, the
built programs in the product directory, where the camera keeps them, and
the overlay data the build made (BINDIR/osd-data: GBK font, code point
table, logos). scripts/make-board runs it; the tests lay their boards with
it in their own process, one board per test."""
import os
import pathlib
import shutil

TEMPLATE = pathlib.Path(__file__).resolve().parents[1] / "board"
PROGRAMS = ("pelux", "kest", "imgkeystamp", "regpoke", "lexoclient")
SECRET_FILES = ("opt/pelux/product.conf", "opt/pelux/users.default.json")


def lay_board(root, bindir=None) -> pathlib.Path:
    root = pathlib.Path(root)
    # The board belongs to whoever lays it (also the root of a user
    # namespace): modes and times are kept, owners are not.
    shutil.copytree(TEMPLATE, root, symlinks=True, dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns(".keep"))
    for name in SECRET_FILES:
        if (root / name).is_file():
            os.chmod(root / name, 0o600)
    (root / "sim" / "journal").write_bytes(b"")
    if bindir:
        bindir = pathlib.Path(bindir)
        if (bindir / "osd-data").is_dir():
            shutil.copytree(bindir / "osd-data", root, symlinks=True, dirs_exist_ok=True)
        # The programs are linked, not copied, where the board and the build
        # share a file system: a sanitizer build of pelux is a hundred
        # megabytes, and a test run lays hundreds of boards. Nothing on a
        # board writes into its programs (an update stages beside them).
        for name in PROGRAMS:
            program = bindir / name
            if not (program.is_file() and os.access(program, os.X_OK)):
                continue
            target = root / "opt" / "pelux" / name
            target.unlink(missing_ok=True)
            try:
                os.link(program, target)
            except OSError:
                shutil.copy(program, target)
    return root

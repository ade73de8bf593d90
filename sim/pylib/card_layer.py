"""The board's card with the faults of a real one: the card's fault layer
(sim_cardfault, sim/cardfault) mounted over a board's card folder in a
mount namespace of the calling thread's own, so the programs it starts
afterwards see the layer and the host never does.

    with CardLayer(board_root, program) as layer:
        ...   # programs started here write through the layer;
              # simctl card ... switches its faults

The namespace is left when the block ends (the layer unmounts itself on
SIGTERM; a namespace nothing uses any more goes with its mounts whatever
happens). Root, or root of a user namespace, with /dev/fuse readable: else
CardLayer.available() names what is missing."""
import ctypes
import os
import pathlib
import subprocess
import time

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
_LIBC = ctypes.CDLL(None, use_errno=True)


def _mounted(path):
    """Whether a file system of the layer sits on path (this namespace)."""
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            if fields[4] == str(path) and "fuse.cardfault" in line:
                return True
    return False


class CardLayer:
    def __init__(self, board_root, program, log=None):
        self.root = pathlib.Path(board_root).resolve()
        self.program = str(program)
        self.mountpoint = self.root / "mnt" / "sdcard"
        self.log = log
        self._home = None
        self._proc = None
        self._out = None

    @staticmethod
    def available():
        """None when the layer can be mounted here, else why not."""
        if not os.access("/dev/fuse", os.R_OK | os.W_OK):
            return "no access to /dev/fuse"
        r = subprocess.run(["unshare", "-m", "true"] if os.geteuid() == 0 else ["unshare", "-Urm", "true"],
                           capture_output=True, text=True, timeout=10)
        return None if r.returncode == 0 else "no mount namespaces: " + r.stderr.strip()

    def __enter__(self):
        self.mountpoint.mkdir(parents=True, exist_ok=True)
        self._home = os.open("/proc/thread-self/ns/mnt", os.O_RDONLY)
        if _LIBC.unshare(CLONE_NEWNS) != 0:
            err = ctypes.get_errno()
            os.close(self._home)
            raise OSError(err, "unshare of the mount namespace: " + os.strerror(err))
        try:
            # Nothing mounted here travels back to the namespace left.
            if _LIBC.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
                err = ctypes.get_errno()
                raise OSError(err, "private mounts: " + os.strerror(err))
            self._out = open(self.log, "ab") if self.log else subprocess.DEVNULL
            self._proc = subprocess.Popen([self.program, str(self.root)], stdin=subprocess.DEVNULL,
                                          stdout=self._out, stderr=self._out)
            deadline = time.monotonic() + 30  # only ends a hang
            while not _mounted(self.mountpoint):
                if self._proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the card's fault layer did not mount")
                time.sleep(0.01)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self._proc is not None:
            if self._proc.poll() is None:
                self._proc.terminate()
                try:
                    self._proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    self._proc.kill()
                    self._proc.wait()
            self._proc = None
        if _mounted(self.mountpoint):
            _LIBC.umount2(str(self.mountpoint).encode(), MNT_DETACH)
        if self._out not in (None, subprocess.DEVNULL):
            self._out.close()
        self._out = None
        if self._home is not None:
            _LIBC.setns(self._home, CLONE_NEWNS)
            os.close(self._home)
            self._home = None
        return False

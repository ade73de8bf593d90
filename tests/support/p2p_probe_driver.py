"""Drives tests/support/p2p_probe one command at a time: each call writes a
JSON line and returns the command's result line; log lines and events that
came before it are kept in `logs` and `events`."""
import json
import os
import pathlib
import subprocess
import threading


class P2PProbe:
    def __init__(self, build=None, prefix=(), pass_fds=()):
        """prefix: a command the probe runs under (nsenter into a namespace);
        pass_fds: descriptors the probe inherits under their numbers."""
        build = pathlib.Path(build or os.environ.get("PELUX_BUILD", "build/asan"))
        self.proc = subprocess.Popen([*prefix, str(build / "tests" / "p2p_probe")],
                                     stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1, pass_fds=pass_fds)
        self.logs = []
        self.events = []
        self._timer = None

    def call(self, cmd, **fields):
        line = dict(cmd=cmd, **fields)
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        # A hang guard only: a command that never answers ends the probe.
        timer = threading.Timer(60, self.proc.kill)
        timer.start()
        try:
            while True:
                text = self.proc.stdout.readline()
                if not text:
                    raise RuntimeError("p2p_probe ended on %r" % line)
                out = json.loads(text)
                if "log" in out:
                    self.logs.append(out["log"])
                elif "event" in out:
                    self.events.append(out)
                else:
                    return out
        finally:
            timer.cancel()

    def events_named(self, name):
        return [e for e in self.events if e["event"] == name]

    def logged(self, part):
        return [l for l in self.logs if part in l]

    def close(self):
        self.proc.stdin.close()
        rc = self.proc.wait(timeout=60)
        assert rc == 0, "p2p_probe exited %d" % rc

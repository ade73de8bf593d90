"""Drives tests/support/cloudprobe: JSON lines in, JSON lines out.

    probe = CloudProbe(build_dir / "tests" / "cloudprobe", board)
    probe.call("new", conn="a", type=0)              # waits for its answer
    job = probe.start("connect", conn="a")           # runs on the connection's thread
    probe.wait_log("connect in progress")            # the core log on the board
    probe.call("advance", ms=15000)                  # the manual clock
    result = probe.result(job)

Every line the probe writes is kept in order (probe.events()); host
callbacks come as {"ev": "host"}, owner callbacks as {"ev": "owner"},
work-log lines as {"ev": "worklog"}. Limits on waits only stop hangs.
"""
import bisect
import itertools
import json
import subprocess
import threading
import time

LOG = "/tmp/camerasdk.log"
# Real time a wait for the probe may take; it only ends a hang (a busy
# machine may keep the probe waiting its turn for seconds).
HANG_LIMIT = 180.0


class ProbeError(Exception):
    """The probe answered a command with an error, or did not answer."""


class CloudProbe:
    def __init__(self, program, board, log_path, **env):
        self.board = board
        self._ids = itertools.count(1)
        # Everything the probe wrote, in order; beside it the positions of
        # each kind of event and the first answer to each command, so that
        # a look costs what it finds and not the whole run's length (a
        # stepped test sends thousands of commands).
        self._events = []
        self._kinds = {}        # ev -> ([position], [event])
        self._answers = {}      # command id -> its "done" or "error" event
        self._exited = False
        self._cond = threading.Condition()
        self._stderr = open(log_path, "wb")
        self.proc = subprocess.Popen([str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self._stderr, env=board.env(**env), text=True,
                                     bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_event(lambda e: e.get("ev") == "ready")

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if not line:
                continue
            try:
                event = json.loads(line)
            except ValueError:
                event = {"ev": "text", "text": line}
            with self._cond:
                self._add(event)
        with self._cond:
            self._exited = True
            self._add({"ev": "exit"})

    def _add(self, event):
        kind = event.get("ev")
        positions, found = self._kinds.setdefault(kind, ([], []))
        positions.append(len(self._events))
        found.append(event)
        self._events.append(event)
        if kind in ("done", "error") and "id" in event:
            self._answers.setdefault(event["id"], event)
        self._cond.notify_all()

    # --- commands --------------------------------------------------------------

    def start(self, cmd, **args) -> int:
        """Sends a command; its id (the answer comes later)."""
        ident = next(self._ids)
        line = dict(args, cmd=cmd, id=ident)
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        return ident

    def result(self, ident, timeout=HANG_LIMIT) -> dict:
        deadline = time.monotonic() + timeout
        with self._cond:
            while ident not in self._answers:
                if self._exited:
                    raise ProbeError("the probe ended:\n" + self.stderr_text())
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProbeError("no answer to %d; last: %r" % (ident, self._events[-5:]))
                self._cond.wait(left)
            event = self._answers[ident]
        if event["ev"] == "error":
            raise ProbeError(event.get("error"))
        return event

    def call(self, cmd, timeout=HANG_LIMIT, **args) -> dict:
        return self.result(self.start(cmd, **args), timeout)

    def advance(self, ms):
        self.call("advance", ms=ms)

    def step(self, max_ms, settle_ms=50) -> float:
        """One step of the clock once the probe's threads are idle: to the
        next deadline of a timed wait in progress, by at most max_ms; the ms
        it moved (0 when the threads did not settle within settle_ms of real
        time)."""
        return self.call("step", ms=max_ms, settle_ms=settle_ms)["moved_us"] / 1000.0

    def pump(self, ident, step_ms=500, max_ms=600000, settle=0.02, limit=HANG_LIMIT) -> dict:
        """Steps the clock until the command answers; the answer. Each step
        waits until the probe is idle and ends at the next deadline of a
        wait at the latest, so a wait ends at its own time however slowly
        the host runs the probe; between steps a few real milliseconds pass
        for the peers outside the probe. `limit` (real seconds) only ends a
        hang."""
        moved = 0
        end = time.monotonic() + limit
        while True:
            with self._cond:
                event = self._answers.get(ident)
            if event is not None:
                if event["ev"] == "error":
                    raise ProbeError(event.get("error"))
                return event
            if moved >= max_ms or time.monotonic() > end:
                raise ProbeError(f"no answer to {ident} after {moved} ms of clock")
            moved += self.step(step_ms)
            time.sleep(settle)

    # --- what came out -----------------------------------------------------------

    def events(self, ev=None, since=0) -> list:
        with self._cond:
            if ev is None:
                return self._events[since:]
            positions, found = self._kinds.get(ev, ((), ()))
            return found[bisect.bisect_left(positions, since):]

    def mark(self) -> int:
        """A position in the event list, for events(since=...)."""
        with self._cond:
            return len(self._events)

    def find(self, pred, since=0):
        with self._cond:
            for event in self._events[since:]:
                if pred(event):
                    return event
        return None

    def wait_event(self, pred, timeout=HANG_LIMIT, since=0) -> dict:
        deadline = time.monotonic() + timeout
        with self._cond:
            looked = since   # events before this one did not match
            while True:
                while looked < len(self._events):
                    event = self._events[looked]
                    looked += 1
                    if pred(event):
                        return event
                if self._exited:
                    raise ProbeError("the probe ended:\n" + self.stderr_text())
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ProbeError("no such event; last: %r" % self._events[-5:])
                self._cond.wait(left)

    def host_calls(self, fn="pfSetConfigCB", code=None, since=0) -> list:
        return [e for e in self.events("host", since)
                if e.get("fn") == fn and (code is None or e.get("code") == code)]

    def owner_calls(self, code=None, since=0) -> list:
        return [e for e in self.events("owner", since) if code is None or e.get("code") == code]

    def worklog_lines(self, since=0) -> list:
        return [e["line"] for e in self.events("worklog", since)]

    def log_text(self) -> str:
        path = self.board.path(LOG)
        return path.read_text(errors="replace") if path.exists() else ""

    def wait_log(self, text, count=1, timeout=HANG_LIMIT):
        """Waits until the core log holds text count times in all."""
        deadline = time.monotonic() + timeout
        while self.log_text().count(text) < count:
            if time.monotonic() > deadline:
                raise ProbeError(f"no {text!r} in the core log")
            if self.proc.poll() is not None:
                raise ProbeError("the probe ended:\n" + self.stderr_text())
            time.sleep(0.01)

    def stderr_text(self) -> str:
        self._stderr.flush()
        with open(self._stderr.name, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self, timeout=HANG_LIMIT) -> int:
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(json.dumps({"cmd": "quit"}) + "\n")
                self.proc.stdin.flush()
                self.proc.stdin.close()
                self.proc.wait(timeout)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()
        return self.proc.returncode

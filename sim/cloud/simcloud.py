#!/usr/bin/python3
"""Starts, stops and scripts the simulated cloud (sim/cloud/run).

As a library (tests/conftest.py's sim_cloud fixture uses it):

    cloud = SimCloud.start(board_root, log_path)      # waits for the ready line
    record = cloud.provision_device("AB12CD34", "SN0001")
    cloud.call("web_script", path="/camera/add", status=200, body={"code": 1601})
    cloud.stop()                                       # SIGTERM, kill after a grace period

By hand, against a running instance (its addresses file names the control
port):

    sim/cloud/simcloud.py --board ROOT status
    sim/cloud/simcloud.py --board ROOT provision_device '{"device_id": "AB12", "serial": "SN1"}'
"""
import argparse
import http.client
import json
import pathlib
import signal
import subprocess
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
RUN = HERE / "run"
READY = "sim cloud ready"


class SimCloudError(Exception):
    """The control interface refused a call, or the service did not start."""


def addresses_file(board_root) -> pathlib.Path:
    return pathlib.Path(board_root) / "sim" / "cloud" / "addresses.json"


class SimCloud:
    RUN = RUN
    # Calls go over one connection per thread, kept open between them: a
    # test polls the cloud up to a hundred times a second, and a connection
    # (with a server thread) for each look cost more processor time than
    # the look. One left unused this long is opened anew, well before the
    # server's idle limit (60 s) could close it under a request.
    IDLE_S = 20.0

    def __init__(self, board_root, proc=None, log_path=None):
        self.board_root = pathlib.Path(board_root)
        self._local = threading.local()
        self.proc = proc
        self.log_path = pathlib.Path(log_path) if log_path else None
        self.addresses = json.loads(addresses_file(board_root).read_text())
        host, _, port = self.addresses["control"].rpartition(":")
        self.control = (host, int(port))

    # --- the process -------------------------------------------------------

    @classmethod
    def start(cls, board_root, log_path, mode="namespace", timeout=60.0, wrap=()):
        """Runs sim/cloud/run for the board (behind the command prefix wrap,
        such as one that makes a namespace), its output into log_path, and
        waits for the ready line (the limit only stops a hang)."""
        log_path = pathlib.Path(log_path)
        with open(log_path, "wb") as out:
            proc = subprocess.Popen([*wrap, str(RUN), "--board", str(board_root), "--mode", mode],
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while READY not in log_path.read_text(errors="replace"):
            if proc.poll() is not None or time.monotonic() > deadline:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                raise SimCloudError("sim/cloud did not start:\n" + log_path.read_text(errors="replace"))
            time.sleep(0.05)
        return cls(board_root, proc, log_path)

    def stop(self, grace=10.0, sig=signal.SIGTERM) -> int:
        """SIGTERM (or sig), then SIGKILL after the grace period; the exit code."""
        if self.proc is None:
            return 0
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def output(self) -> str:
        return self.log_path.read_text(errors="replace") if self.log_path else ""

    def wait_for(self, text, timeout=180.0) -> bool:
        """Waits for a line of the service's output (the limit only stops a hang)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.output():
                return True
            if self.proc is not None and self.proc.poll() is not None:
                break
            time.sleep(0.05)
        return text in self.output()

    # --- names ---------------------------------------------------------------

    @property
    def state(self) -> pathlib.Path:
        return self.board_root / "sim" / "cloud"

    def host(self, label) -> str:
        """The host name of a label ("relay", "dir", "storage" ...)."""
        for host in self.addresses["names"]:
            if host.split(".", 1)[0] == label:
                return host
        raise KeyError(label)

    def endpoint(self, label):
        """(address, port) of a name's server."""
        entry = self.addresses["names"][self.host(label)]
        return entry["address"], entry["port"]

    def relay_listener(self, label):
        """(address, port) of one of the relay's special listeners
        ("untrusted", "other_name", "subdomain", "x25519", "silent", "unanswered")."""
        entry = self.addresses["relay_listeners"][label]
        return entry["address"], entry["port"]

    # --- control -------------------------------------------------------------

    def _connection(self):
        local = self._local
        conn = getattr(local, "conn", None)
        if conn is not None and time.monotonic() - local.used > self.IDLE_S:
            conn.close()
            conn = None
        if conn is None:
            conn = local.conn = http.client.HTTPConnection(*self.control, timeout=60)
        return conn

    def call(self, op, **args):
        """One control operation; its result, or SimCloudError."""
        body = json.dumps(args).encode()
        conn = self._connection()
        try:
            conn.request("POST", "/" + op, body, {"Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read() or b"{}")
        except BaseException:
            # Whatever the state of the exchange, the next call starts clean.
            conn.close()
            self._local.conn = None
            raise
        self._local.used = time.monotonic()
        if not reply.get("ok"):
            raise SimCloudError(f"{op}: {reply.get('error')}")
        return reply.get("result")

    def provision_device(self, device_id, serial, **extra) -> dict:
        return self.call("provision_device", device_id=device_id, serial=serial, **extra)

    def web_script(self, path, **reply):
        return self.call("web_script", path=path, **reply)

    def web_log(self, path=None) -> list:
        return self.call("web_log", path=path)

    def relay_send(self, message, **target):
        return self.call("relay_send", message=message, **target)


def main(argv) -> int:
    p = argparse.ArgumentParser(description="Calls a running simulated cloud.")
    p.add_argument("--board", required=True)
    p.add_argument("op")
    p.add_argument("args", nargs="?", default="{}", help="a JSON object of arguments")
    a = p.parse_args(argv)
    try:
        result = SimCloud(a.board).call(a.op, **json.loads(a.args))
    except (OSError, SimCloudError, ValueError) as e:
        print(f"simcloud: {e}", file=sys.stderr)
        return 1
    print(json.dumps(result, indent=1))
    return 0


if __name__ == "__main__":
    sys.dont_write_bytecode = True
    sys.exit(main(sys.argv[1:]))

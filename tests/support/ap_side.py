"""The phone's side of the camera's access point for tests: a network
namespace held by a sleeping child, one end of a veth in it; the other end,
named as the camera's Wi-Fi interface ("wlan0" by default), stays in the
test's own namespace (private_net). Nothing reaches the host's networks.

    side = PhoneSide()              # camera 192.168.88.1, phone 192.168.88.2
    side.phone([{"request": 1}])   # tests/support/ap_phone.py in the phone's namespace
    side.close()
"""
import json
import os
import pathlib
import subprocess
import time

PHONE = pathlib.Path(__file__).resolve().parent / "ap_phone.py"
PORT = 20188


class PhoneSide:
    def __init__(self, device_link="wlan0", device_address="192.168.88.1", phone_link="phone0",
                 phone_address="192.168.88.2", route=False):
        self.device_link = device_link
        self.device_address = device_address
        subprocess.run(["ip", "link", "add", device_link, "type", "veth", "peer", "name", phone_link],
                       check=True)
        subprocess.run(["ip", "addr", "add", f"{device_address}/24", "dev", device_link], check=True)
        subprocess.run(["ip", "link", "set", device_link, "up"], check=True)
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "600"])
        # The link moves only once the child is in a namespace of its own.
        own = os.stat("/proc/self/ns/net").st_ino
        deadline = time.monotonic() + 180  # stops a hang only
        while os.stat(f"/proc/{self.holder.pid}/ns/net").st_ino == own:
            assert time.monotonic() < deadline, "no namespace for the phone"
            time.sleep(0.01)
        subprocess.run(["ip", "link", "set", phone_link, "netns", str(self.holder.pid)], check=True)
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "addr", "add", f"{phone_address}/24", "dev", phone_link],
                    ["ip", "link", "set", phone_link, "up"]):
            self.run(*cmd)
        if route:
            self.run("ip", "route", "add", "default", "dev", phone_link)
        # Carrier comes a moment after "up"; the limit only stops a hang.
        deadline = time.monotonic() + 180  # stops a hang only
        while "NO-CARRIER" in subprocess.run(["ip", "link", "show", device_link], capture_output=True,
                                             text=True).stdout and time.monotonic() < deadline:
            time.sleep(0.05)

    def run(self, *cmd, **kw):
        return subprocess.run(["nsenter", "-t", str(self.holder.pid), "-n", *cmd], check=True,
                              capture_output=True, text=True, **kw)

    def phone(self, steps, address=None, port=PORT):
        out = self.run("/usr/bin/python3", str(PHONE), address or self.device_address, str(port),
                       json.dumps(steps), timeout=120)
        return [json.loads(line) for line in out.stdout.splitlines()]

    def close(self):
        self.holder.kill()
        self.holder.wait()
        subprocess.run(["ip", "link", "del", self.device_link], capture_output=True)


def udp_listening(port=PORT) -> bool:
    """Whether a UDP socket of this namespace listens on the port (ss -lun)."""
    out = subprocess.run(["ss", "-lunH"], capture_output=True, text=True, check=True).stdout
    return any(line.split()[3].endswith(f":{port}") or f":{port}%" in line.split()[3]
               for line in out.splitlines() if len(line.split()) > 3)

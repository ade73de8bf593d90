"""The simulated cloud for the direct upload bench's relay figures: a fresh
board (scripts/make-board) with the cloud attached in the bench's own
network namespace, one provisioned device, and raw-data files confirmed
after their description. Once ready it writes "<name>=<value>" lines
(root, relay_ip, relay_port, relay_host, device, username, cloudtoken,
unifiedid, product_key, product_secret) to the info file; it runs until
it is ended with SIGTERM, then stops the cloud.

    relay_peer.py WORK_DIR INFO_FILE
"""
import pathlib
import signal
import subprocess
import sys
import threading

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "sim" / "cloud"))

from simcloud import SimCloud  # noqa: E402

DEVICE, SERIAL = "BENCH0001", "SNBENCH01"


def main():
    work, info = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    root = work / "board"
    subprocess.run([str(SOURCE / "scripts" / "make-board"), str(root)], check=True)
    cloud = SimCloud.start(root, work / "sim-cloud.out")
    try:
        record = cloud.provision_device(DEVICE, SERIAL)
        cloud.call("relay_raw_finish", mode="after")
        ip, port = cloud.endpoint("relay")
        lines = {"root": root, "relay_ip": ip, "relay_port": port, "relay_host": cloud.host("relay"),
                 "device": DEVICE, "username": record["user_name"], "cloudtoken": record["cloud_token"],
                 "unifiedid": record["unified_id"], "product_key": record["product_key"],
                 "product_secret": record["product_secret"]}
        temp = info.with_name(info.name + ".part")
        temp.write_text("".join(f"{k}={v}\n" for k, v in lines.items()))
        temp.rename(info)
        while not stop.wait(0.5):
            pass
    finally:
        cloud.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

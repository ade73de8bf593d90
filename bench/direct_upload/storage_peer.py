"""The simulated object storage alone, for the direct upload bench: its
HTTPS server on 127.0.0.1:<port> (the bench's own network namespace) with
a certificate of a fresh test root for the storage's names, credentials
issued for the default bucket. Once listening it writes "<name>=<value>"
lines (ca, host, bucket, ak, sk, token, region) to the info file; it serves
until it is ended with SIGTERM.

    storage_peer.py STATE_DIR PORT INFO_FILE
"""
import pathlib
import signal
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "sim" / "cloud"))

from cloudsim import names  # noqa: E402
from cloudsim.certs import TestCa  # noqa: E402
from cloudsim.storage import ObjectStore, StorageServer  # noqa: E402
from cloudsim.web import WebFrame  # noqa: E402


def main():
    state, port, info = pathlib.Path(sys.argv[1]), int(sys.argv[2]), pathlib.Path(sys.argv[3])
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    ca = TestCa(state / "ca")
    host = names.by_label("storage").host
    cert, key = ca.server("storage", "trusted", [host, f"*.{host}"], ["127.0.0.1"])
    frame = WebFrame()
    store = ObjectStore(state / "objects", lambda text: None)
    store.register(frame)
    server = StorageServer(("127.0.0.1", port), host, cert, key, frame, lambda text: None, store)
    creds = store.issue(names.BUCKET, "ModeS3AWS")
    threading.Thread(target=server.serve_forever, args=(0.1,), daemon=True).start()
    lines = {"ca": ca.dir / "trusted-root.crt", "host": host, "bucket": names.BUCKET, "ak": creds.ak,
             "sk": creds.sk, "token": creds.token, "region": creds.region}
    temp = info.with_name(info.name + ".part")
    temp.write_text("".join(f"{k}={v}\n" for k, v in lines.items()))
    temp.rename(info)
    while not stop.wait(0.5):
        pass
    server.shutdown()
    server.server_close()
    refused = len(store.refused)
    if refused:
        print(f"storage peer: {refused} PUTs refused", file=sys.stderr)
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())

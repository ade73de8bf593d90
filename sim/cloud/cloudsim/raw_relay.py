"""Raw-data files a device sends over a "file_sdup" relay connection.

Each file comes as message commands 2 with one info of type 6: data chunks
(id = the chunk's sequence number, from 1) and then the description (the
file's properties, no data). The chunks are put together by sequence
number once the description arrives, and kept as <begintime>.tmp in the
device's folder. The upload-finished answer (command 2, a property of key
6) goes out as the finish mode says: "after" the description (default),
"never", or "before" it, on the first chunk.
"""
import hashlib
import time

from .media import safe_name

FINISH_MODES = ("after", "never", "before")
FINISH_ANSWER = {"msg_cmd": {"cmd": 2, "infos": [{"type": 6, "properties": [{"key": "6", "value": "1"}]}]}}


class RawFiles:
    def __init__(self, directory, device):
        self.dir = directory / safe_name(device) / "raw"
        self.dir.mkdir(parents=True, exist_ok=True)
        self.files = []
        self.pending = {}          # connection id -> {seq: bytes}

    def handle(self, body, connection, mode) -> list:
        """Takes one message command; the answers to send back."""
        answers = []
        for info in body.infos:
            if info.type != 6:
                continue
            props = {p.key: p.value for p in info.properties}
            chunks = self.pending.setdefault(connection, {})
            if not props:
                if not chunks and mode == "before":
                    answers.append(FINISH_ANSWER)
                chunks[info.id] = bytes(info.data)
                continue
            data = b"".join(chunks[s] for s in sorted(chunks))
            name = safe_name(props.get("begintime") or "unnamed") + ".tmp"
            (self.dir / name).write_bytes(data)
            self.files.append({
                "connection": connection, "t": int(time.time() * 1000), "name": name,
                "path": str(self.dir / name), "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
                "seqs": [s for s in chunks], "chunk_sizes": [len(chunks[s]) for s in chunks],
                "description": props,
            })
            self.pending.pop(connection, None)
            if mode == "after":
                answers.append(FINISH_ANSWER)
        return answers

    def summary(self) -> dict:
        return {"dir": str(self.dir), "files": list(self.files)}

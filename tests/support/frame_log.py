"""The simulated relay's log of a channel's packages (frames.jsonl: one
JSON object a line, written as the packages arrive), read as it grows. A
test that waits on the log reads it again at every step; parsing the whole
log each time cost more processor time than the rest of the wait."""
import json
import os

# The log's path -> (its inode, the bytes read, the packages of those bytes).
_READ = {}


def packages(path):
    """The packages of the log's whole lines so far, oldest first; [] while
    there is no log. A line still being written waits for its end."""
    path = os.fspath(path)
    try:
        log = open(path, "rb")
    except FileNotFoundError:
        return []
    with log:
        inode = os.fstat(log.fileno()).st_ino
        seen_inode, offset, read = _READ.get(path, (None, 0, []))
        if seen_inode != inode or os.fstat(log.fileno()).st_size < offset:
            offset, read = 0, []
        log.seek(offset)
        data = log.read()
    end = data.rfind(b"\n") + 1
    read = read + [json.loads(line) for line in data[:end].decode().splitlines() if line.endswith("}")]
    _READ[path] = (inode, offset + end, read)
    return list(read)

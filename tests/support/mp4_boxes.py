"""Walks the boxes of an MP4 file (standard library only): every size must
nest inside its parent with no byte left over. Used by the MP4 tests; as a
program it prints the tree:

    python3 mp4_boxes.py FILE
"""
import struct
import sys

# Boxes whose payload is a list of boxes.
CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"dinf", b"stbl", b"udta", b"edts"}


class Box:
    def __init__(self, kind, offset, size, header):
        self.type = kind.decode("latin-1")
        self.offset = offset
        self.size = size
        self.header = header
        self.children = []

    def find(self, path):
        return find(self.children, path)

    def __repr__(self):
        return f"Box({self.type!r}, offset={self.offset}, size={self.size})"


class BoxError(ValueError):
    pass


def walk(data: bytes, start: int = 0, end: int = None):
    """The boxes of data[start:end]; BoxError when a size does not nest."""
    end = len(data) if end is None else end
    boxes = []
    at = start
    while at < end:
        if end - at < 8:
            raise BoxError(f"{end - at} stray bytes at {at}")
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            if end - at < 16:
                raise BoxError(f"cut largesize at {at}")
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            raise BoxError(f"box {kind!r} at {at} of size {size} does not fit in {end}")
        box = Box(kind, at, size, header)
        if kind in CONTAINERS:
            payload = at + header
            box.children = walk(data, payload, at + size)
        boxes.append(box)
        at += size
    return boxes


def find(boxes, path):
    """The first box along "moov/trak/mdia", or None."""
    head, _, rest = path.partition("/")
    for box in boxes:
        if box.type == head:
            return box.find(rest) if rest else box
    return None


def find_all(boxes, kind):
    """Every box of a type, depth first."""
    found = []
    for box in boxes:
        if box.type == kind:
            found.append(box)
        found += find_all(box.children, kind)
    return found


def tree(boxes, depth=0):
    lines = []
    for box in boxes:
        lines.append(f"{'  ' * depth}{box.type} {box.size} @{box.offset}")
        lines += tree(box.children, depth + 1)
    return lines


def outline(path) -> str:
    """What a file holds at its top, for a failure message: its size and its
    top-level boxes as far as their sizes hold, and the first bytes where
    they stop holding. Never raises on what it reads."""
    try:
        data = open(path, "rb").read()
    except OSError as error:
        return f"{path}: {error}"
    parts = []
    at = 0
    while at + 8 <= len(data) and len(parts) < 32:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1 and at + 16 <= len(data):
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = len(data) - at
        parts.append(f"{kind!r} {size} @{at}")
        if size < 8:
            break
        at += size
    if at < len(data):
        parts.append(f"then {data[at:at + 16].hex()} @{at}")
    return f"{len(data)} bytes: " + ", ".join(parts)


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[0], "rb") as f:
        data = f.read()
    try:
        boxes = walk(data)
    except BoxError as error:
        print(f"mp4_boxes: {error}", file=sys.stderr)
        return 1
    print("\n".join(tree(boxes)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

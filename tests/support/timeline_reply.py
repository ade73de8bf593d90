"""Decoding of a camera's timeline replies (ipcam command 3's data)."""
import struct


def section_reply(data):
    """A timeline section reply: big-endian words, each section's id in
    little-endian order. Returns kind, result, more and (id, start, end)
    per section."""
    kind, result, width, count, more = struct.unpack_from(">iiIII", data)
    assert width == 8
    sections, at = [], 20
    for _ in range(count):
        (size,) = struct.unpack_from(">I", data, at)
        (ident,) = struct.unpack_from("<q", data, at + 4)
        start, end = struct.unpack_from(">qq", data, at + 12)
        assert size == 24
        sections.append((ident, start, end))
        at += 4 + size
    assert at == len(data)
    return kind, result, more, sections


def event_reply(data):
    """A timeline event reply: big-endian words. Returns kind, result, more
    and (start, server event type, end) per event."""
    kind, result, width, count, more = struct.unpack_from(">iiIII", data)
    assert width == 8
    events, at = [], 20
    for _ in range(count):
        size, ident, server, start, end, _ = struct.unpack_from(">IqIqqI", data, at)
        assert size == 32 and ident == start
        events.append((start, server, end))
        at += 4 + size
    assert at == len(data)
    return kind, result, more, events

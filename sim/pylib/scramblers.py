"""The two printable-character scramblers of the camera's texts.

The phone application's side of the camera's setup texts: the inverse of
the camera's printable-character descrambler, built from its formula alone.

Descrambling a text of n characters whose last one is the key k: the shift
s starts at (n - 1)^2; each of the first n - 1 characters c in 33..126
becomes c - s when s < c - 32, else 126 - ((s - c + 33) mod 94); other
characters stay; after each character s grows by k - 33. Scrambling
searches, per character, for the printable character that descrambles to
it.
"""

PRINTABLE = range(33, 127)


def descramble_char(c: int, shift: int) -> int:
    if c < 33 or c > 126:
        return c
    return c - shift if shift < c - 32 else 126 - ((shift - c + 33) % 94)


def scramble(plain: str, key: str = "K") -> str:
    """plain scrambled with the key character appended; ValueError when a
    character has no printable image under this key."""
    k = ord(key)
    n = len(plain) + 1
    shift = (n - 1) * (n - 1)
    out = []
    for ch in plain:
        p = ord(ch)
        if p < 33 or p > 126:
            out.append(ch)
        else:
            found = [c for c in PRINTABLE if descramble_char(c, shift) == p]
            if not found:
                raise ValueError(f"no image for {ch!r} under key {key!r}")
            out.append(chr(found[0]))
        shift += k - 33
    return "".join(out) + key


def descramble(text: str) -> str:
    """The camera's descrambler (for checking the scrambler)."""
    if not text:
        raise ValueError("empty text")
    k = ord(text[-1])
    n = len(text)
    shift = (n - 1) * (n - 1)
    out = []
    for ch in text[:-1]:
        out.append(chr(descramble_char(ord(ch), shift)))
        shift += k - 33
    return "".join(out)


# --- the product's own scramble ------------------------------------------------
# The stored product secret ("/etc/kest") and whole scrambled setup texts:
# each character of 33..126 moves forward by a running offset that starts at
# (7 * N) mod 94 and grows by step + 3 after each character; the step (1..9)
# follows as a digit.


def secret_scramble(text: str, step: int) -> str:
    if not 1 <= step <= 9:
        raise ValueError("step must be 1..9")
    offset = (7 * len(text)) % 94
    out = []
    for ch in text:
        c = ord(ch)
        if 33 <= c <= 126:
            c = 33 + (c - 33 + offset) % 94
        out.append(chr(c))
        offset = (offset + step + 3) % 94
    return "".join(out) + chr(ord("0") + step)


def secret_unscramble(text: str) -> str:
    step = ord(text[-1]) - ord("0") if text else 0
    if not 1 <= step <= 9:
        raise ValueError("no step at the end of the text")
    body = text[:-1]
    offset = (7 * len(body)) % 94
    out = []
    for ch in body:
        c = ord(ch)
        if 33 <= c <= 126:
            c = 33 + (c - 33 - offset) % 94
        out.append(chr(c))
        offset = (offset + step + 3) % 94
    return "".join(out)

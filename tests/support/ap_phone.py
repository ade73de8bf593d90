"""The phone's side of the access-point exchange (stdlib sockets and
python3-cryptography), run inside the phone's network namespace:

    ap_phone.py DEVICE_ADDRESS PORT 'STEPS'

STEPS is a JSON list; each step sends one datagram and prints one JSON line
{"step": i, "reply": <parsed reply or null>, "text": <reply text>,
 "form": "indented" | "compact" | "other" | null}:
  {"request": N}               a plain request
  {"raw": "text"}              a datagram as given
  {"credentials": {...}}       request 3: "ssid", "password", "user" and
                               "token" enciphered with the key and IV of the
                               last request 1; the other members ("locale",
                               "qkey", "of", "mode", "hide", "regtype", ...)
                               plain, as given
  "as_is": {...}               members added to request 3 unenciphered (a
                               field that is not Base64, a number ...)
  "wait": seconds to wait for a reply (default 3; 0.5 for raw datagrams)

The form tells how the reply is written: "indented" (one member a line,
indented, as the camera writes replies 2 and 4), "compact" (one line ending
in a line feed, as reply 6), anything else "other".
"""
import base64
import json
import re
import socket
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KEY_TEXT = re.compile(r"^[0-9A-Za-z]{16}$")
CIPHERED = ("ssid", "password", "user", "token")


def encipher(key: bytes, iv: bytes, text: str) -> str:
    padder = padding.PKCS7(128).padder()
    data = padder.update(text.encode()) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return base64.b64encode(enc.update(data) + enc.finalize()).decode()


INDENTED = re.compile(r"^\{\n(?:[ \t]+\S.*\n)+\}\n?$")


def reply_form(data: bytes, reply) -> str:
    text = data.decode(errors="replace")
    if INDENTED.match(text):
        return "indented"
    compact = json.dumps(reply, separators=(",", ":"), ensure_ascii=False) + "\n"
    if text == compact:
        return "compact"
    return "other"


def key_bytes(reply: dict, name: str) -> bytes:
    """The 16 characters a request-1 reply carries, checked."""
    text = base64.b64decode(reply[name]).decode()
    if not KEY_TEXT.match(text):
        raise ValueError(f"{name} is not 16 characters of [0-9A-Za-z]")
    return text.encode()


def run(address: str, port: int, steps: list):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    key = iv = None
    for i, step in enumerate(steps):
        if "raw" in step:
            payload = step["raw"].encode()
        elif "credentials" in step:
            message = {"request": 3}
            for name, value in step["credentials"].items():
                message[name] = encipher(key, iv, value) if name in CIPHERED else value
            message.update(step.get("as_is", {}))
            payload = json.dumps(message).encode()
        else:
            payload = json.dumps({"request": step["request"]}).encode()
        sock.settimeout(float(step.get("wait", 0.5 if "raw" in step else 3)))
        sock.sendto(payload, (address, port))
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            data = None
        reply = json.loads(data) if data else None
        if reply and reply.get("reply") == 2:
            key, iv = key_bytes(reply, "key"), key_bytes(reply, "iv")
        print(json.dumps({"step": i, "reply": reply, "text": data.decode() if data else None,
                          "form": reply_form(data, reply) if data else None}), flush=True)


if __name__ == "__main__":
    run(sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]))

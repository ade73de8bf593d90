#!/usr/bin/python3
"""An ICMP echo peer with a raw socket, for the peer side of a test network
(the kernel's own echo switched off there). Each echo request is checked
(type, code, length, identifier, sequence, checksum, zero tail) and recorded; how it is
answered is the mode:

  answer   a reply as the kernel gives it
  foreign  a reply with another identifier
  sender   a reply from the peer's second address
  third    a reply to every third request only (sequence 1, 4, 7 ...)

Prints "ready" once listening; after --count requests (or on SIGTERM)
writes the records as JSON to --out and ends.
Usage: icmp_responder.py MODE --count N --out FILE [--second ADDR]
"""
import argparse
import json
import signal
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def reply_for(icmp, identifier):
    body = struct.pack("!BBH", 0, 0, 0) + struct.pack("=H", identifier) + icmp[6:]
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=("answer", "foreign", "sender", "third"))
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--second", default="192.0.2.3")
    a = ap.parse_args()
    records = []

    def finish(*_):
        with open(a.out, "w") as f:
            json.dump(records, f)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    listen = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    other = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    other.bind((a.second, 0))
    print("ready", flush=True)
    while len(records) < a.count:
        packet, (sender, _) = listen.recvfrom(4096)
        icmp = packet[(packet[0] & 0x0F) * 4:]
        if len(icmp) < 8 or icmp[0] != 8:
            continue
        ident = struct.unpack("=H", icmp[4:6])[0]
        seq = struct.unpack("!H", icmp[6:8])[0]
        zeroed = icmp[:2] + b"\0\0" + icmp[4:]
        records.append({
            "type": icmp[0], "code": icmp[1], "length": len(icmp), "identifier": ident,
            "sequence": seq, "checksum_ok": checksum(zeroed) == struct.unpack("!H", icmp[2:4])[0],
            "tail_zero": icmp[16:] == bytes(len(icmp) - 16), "from": sender,
        })
        if a.mode == "answer":
            listen.sendto(reply_for(icmp, ident), (sender, 0))
        elif a.mode == "foreign":
            listen.sendto(reply_for(icmp, (ident + 1) & 0xFFFF), (sender, 0))
        elif a.mode == "sender":
            other.sendto(reply_for(icmp, ident), (sender, 0))
        elif a.mode == "third" and seq % 3 == 1:
            listen.sendto(reply_for(icmp, ident), (sender, 0))
    finish()


if __name__ == "__main__":
    main()

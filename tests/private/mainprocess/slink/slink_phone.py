"""The phone's side of smart-link setup, run inside the phone's namespace:

  inject IFACE HEX...        sends each hex Ethernet frame on IFACE (AF_PACKET)
  respond PORT AFTER TEXT    answers the camera's request with TEXT once AFTER
                             requests came (0: never); prints the count
                             seen when the first answer went, as JSON
  listen PORT COUNT          prints the first COUNT datagrams as JSON

respond and listen print "ready" once bound.
"""
import json
import socket
import sys


def inject(iface, frames):
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW) as s:
        s.bind((iface, 0))
        for frame in frames:
            s.send(bytes.fromhex(frame))


def respond(port, after, text):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("", port))
        print("ready", flush=True)
        s.settimeout(60)
        seen = 0
        while True:
            data, peer = s.recvfrom(2048)
            seen += 1
            assert data == b"v1.0.0\nqrcode\n", data
            if after and seen == after:
                s.sendto(text.encode(), peer)
                print(json.dumps({"answered_after": seen}), flush=True)
                return


def listen(port, count):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("", port))
        print("ready", flush=True)
        s.settimeout(30)
        got = [s.recvfrom(2048)[0].hex() for _ in range(count)]
        print(json.dumps(got), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "inject":
        inject(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "respond":
        respond(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4])
    elif sys.argv[1] == "listen":
        listen(int(sys.argv[2]), int(sys.argv[3]))

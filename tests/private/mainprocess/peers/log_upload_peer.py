#!/usr/bin/python3
"""A log-upload server for the core's HTTP log upload tests.

Usage: log_upload_peer.py PORT OUTDIR REPLY

Each POST's body is parsed as a multipart form with python's email parser;
OUTDIR/upload.json gets the form's fields, the file's bytes go to
OUTDIR/file.bin, and "layout" tells whether the body equals the form
rebuilt byte for byte (CR LF line ends, the fixed boundary, "deviceId",
"productKey", then "file" named camera_log.tar.gz). REPLY is the body of
every answer (status 200).
"""
import email.parser
import email.policy
import http.server
import json
import os
import sys

BOUNDARY = "------------------------ccc04542698cfd28"


def rebuild(device_id, product_key, content):
    def field(name, value, filename=None):
        head = b"--" + BOUNDARY.encode() + b"\r\n"
        head += b'Content-Disposition: form-data; name="' + name.encode() + b'"'
        if filename:
            head += b'; filename="' + filename.encode() + b'"\r\n'
            head += b"Content-Type: application/octet-stream"
        return head + b"\r\n\r\n" + value + b"\r\n"

    return (field("deviceId", device_id) + field("productKey", product_key) +
            field("file", content, "camera_log.tar.gz") +
            b"--" + BOUNDARY.encode() + b"--\r\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ctype = self.headers.get("Content-Type", "")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
        fields = {}
        content = b""
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            data = part.get_payload(decode=True) or b""
            if name == "file":
                content = data
                fields["filename"] = part.get_filename()
            else:
                fields[name] = data.decode("utf-8", "replace")
        fields["contentType"] = ctype
        fields["accept"] = self.headers.get("Accept", "")
        fields["layout"] = body == rebuild(fields.get("deviceId", "").encode(),
                                           fields.get("productKey", "").encode(), content)
        with open(os.path.join(OUT, "file.bin"), "wb") as f:
            f.write(content)
        with open(os.path.join(OUT, "upload.json.tmp"), "w") as f:
            json.dump(fields, f)
        os.replace(os.path.join(OUT, "upload.json.tmp"), os.path.join(OUT, "upload.json"))
        reply = REPLY.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    OUT = sys.argv[2]
    REPLY = sys.argv[3]
    server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()

"""Log uploads: "/v1/log/upload" on the API host takes a multipart form
(deviceId, productKey, file) as `curl -F deviceId=... -F productKey=...
-F file=@...` sends it, parsed with python's email parser. Each file is kept
below <state>/logs/ and listed with its form fields; the answer is
{"code": 200}, or 400 for a body that is no such form. Scripted replies
(web_script) take the place of the answer as for any path.
"""
import email.parser
import email.policy
import os
import pathlib
import tempfile
import threading

from .web import WebReply

PATH = "/v1/log/upload"


class LogUploads:
    def __init__(self, directory: pathlib.Path, announce):
        self.dir = directory
        self.announce = announce
        self._lock = threading.Lock()
        self._uploads = []

    def register(self, frame):
        frame.add_handler(PATH, self.handle)

    def handle(self, request):
        if request.method != "POST":
            return WebReply(405, {"code": 405})
        ctype = request.header("Content-Type", "")
        if not ctype.lower().startswith("multipart/form-data"):
            return WebReply(400, {"code": 400, "msg": "not a form"})
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + request.body)
        fields, content, filename = {}, None, None
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            data = part.get_payload(decode=True) or b""
            if name == "file":
                content, filename = data, part.get_filename()
            elif name:
                fields[name] = data.decode("utf-8", "replace")
        if content is None or "deviceId" not in fields:
            return WebReply(400, {"code": 400, "msg": "no file or device id"})
        with self._lock:
            number = len(self._uploads) + 1
            self.dir.mkdir(parents=True, exist_ok=True)
            fd, temp = tempfile.mkstemp(prefix=".up-", dir=self.dir)
            with os.fdopen(fd, "wb") as f:
                f.write(content)
            path = self.dir / f"{number}.bin"
            os.replace(temp, path)
            self._uploads.append({"deviceId": fields["deviceId"],
                                  "productKey": bool(fields.get("productKey")),
                                  "filename": filename, "size": len(content), "path": str(path)})
        self.announce(f"log upload {fields['deviceId']} {len(content)} bytes")
        return WebReply(200, {"code": 200})

    def uploads(self) -> list:
        with self._lock:
            return [dict(u) for u in self._uploads]

"""Object storage: PUT stores an object as a file, GET and HEAD read it back.

Buckets are named by host ("<bucket>.storage.<domain>", as the uploaders
address them) or, on the bare storage host, by the first path segment.
Objects live below <state>/objects/<bucket>/<key>; keys that would leave
that folder are refused. Each provider's signature check comes with the
uploads that sign for it: a PUT presigned by the event service ("X-Amz-*"
in its query) is checked with that service's signer and refused (403) when
the signature does not cover it.
"""
import hashlib
import os
import pathlib
import re
import tempfile
import threading
import urllib.parse

from . import names
from .web import WebReply

BUCKET_NAME = re.compile(r"^[a-z0-9][a-z0-9.-]{0,62}$")
MAX_KEY = 1024


class ObjectStore:
    def __init__(self, directory: pathlib.Path, announce, presigned=None):
        self.dir = directory
        self.announce = announce
        self.presigned = presigned          # checks "X-Amz-*" presigned PUTs
        self._lock = threading.Lock()
        self._objects = []

    def register(self, frame):
        frame.add_host_route(names.storage_host, self.handle)

    def locate(self, request):
        """(bucket, key) of a request, or a reason why it names no object."""
        storage = names.by_label("storage").host
        path = urllib.parse.unquote(request.path)
        if request.host == storage:
            bucket, _, key = path.lstrip("/").partition("/")
        else:
            bucket, key = request.host[:-len(storage) - 1], path.lstrip("/")
        if not BUCKET_NAME.match(bucket):
            return None, "bad bucket name"
        parts = key.split("/")
        if (not key or len(key) > MAX_KEY or "\0" in key or key.startswith("/")
                or any(p in (".", "..") for p in parts)):
            return None, "bad object key"
        return (bucket, key), None

    def handle(self, request):
        where, why = self.locate(request)
        if not where:
            return WebReply(400, {"code": 400, "msg": why})
        bucket, key = where
        path = self.dir / bucket / key
        if request.method == "PUT":
            presigned = "X-Amz-Signature" in urllib.parse.parse_qs(request.query)
            if presigned:
                why = (self.presigned.check("PUT", request.header("Host", request.host), request.path,
                                            request.query) if self.presigned else "no signer")
                if why:
                    self.announce(f"upload {bucket}/{key} refused: {why}")
                    return WebReply(403, {"code": 403, "msg": why})
            try:
                self._store(path, request.body)
            except OSError as e:
                return WebReply(409, {"code": 409, "msg": e.strerror or "cannot store"})
            with self._lock:
                self._objects.append({"bucket": bucket, "key": key, "size": len(request.body),
                                      "host": request.host, "presigned": presigned,
                                      "content_type": request.header("Content-Type", "")})
            self.announce(f"upload {bucket}/{key} {len(request.body)} bytes")
            return WebReply(200, b"", [("ETag", '"%s"' % hashlib.md5(request.body).hexdigest())])
        if request.method in ("GET", "HEAD"):
            if not path.is_file():
                return WebReply(404, {"code": 404})
            data = path.read_bytes()
            return WebReply(200, data, content_type="application/octet-stream")
        return WebReply(405, {"code": 405})

    def _store(self, path: pathlib.Path, data: bytes):
        path.parent.mkdir(parents=True, exist_ok=True)
        fd, temp = tempfile.mkstemp(prefix=".put-", dir=path.parent)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)

    def objects(self) -> list:
        with self._lock:
            return [dict(o, path=str(self.dir / o["bucket"] / o["key"])) for o in self._objects]

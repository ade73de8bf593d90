"""The device entities the cloud keeps: per device, values under numeric key
ids that the phone application sets and the camera reads (GDEV2) and writes
(SDE) through the relay's web interface.

Each value keeps who set it ("camera" for the device's own uploads, else
the cookie given) and an update time from a counter that only rises, so a
pull since a time answers exactly the keys changed after it. A change that
is pushed becomes server command 50 on the device's main connection,
{"utopiaNotifyType":0,"utopiaNotifyTypeId":0,"notifyString": message} with
the message {"cookie":..,"attributes":[{"key":id,"value":text},..]}; the
camera's own uploads are echoed that way with cookie "camera", as the real
service does.
"""
import json
import threading
import time


def _parsed(text):
    """A value text as the store keeps it: the JSON it holds, else the text."""
    if not isinstance(text, str):
        return text
    try:
        return json.loads(text)
    except ValueError:
        return text


def _text(value) -> str:
    return value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))


class EntityStore:
    def __init__(self):
        self._lock = threading.Lock()
        self._values = {}    # device -> {key id: {"value", "by", "time"}}
        self._uploads = {}   # device -> the attribute lists of its SDE requests, in order
        self._requests = {}  # device -> the GDEV2 requests (ids, since), in order
        self._clock = int(time.time() * 1000)

    def _tick(self) -> int:
        self._clock = max(self._clock + 1, int(time.time() * 1000))
        return self._clock

    def pull(self, device: str, ids, since) -> dict:
        """The GDEV2 reply data: the requested keys changed after `since`,
        and the newest update time of the device (`since` when none)."""
        try:
            since = int(since or 0)
        except (TypeError, ValueError):
            since = 0
        wanted = {str(i) for i in ids or [] if isinstance(i, int)}
        with self._lock:
            self._requests.setdefault(device, []).append({"ids": sorted(wanted, key=int), "since": since})
            values = self._values.get(device, {})
            answer = {key: {"value": item["value"]} for key, item in values.items()
                      if key in wanted and item["time"] > since}
            newest = max([item["time"] for item in values.values()] + [since])
        return {"attributeList": answer, "maxUpdateTimeValue": newest}

    def store(self, device: str, pairs, by: str) -> list:
        """Keeps each (key id, value text) pair; the attributes of the change."""
        attributes = []
        with self._lock:
            values = self._values.setdefault(device, {})
            for key, text in pairs:
                values[str(key)] = {"value": _parsed(text), "by": by, "time": self._tick()}
                attributes.append({"key": int(key), "value": _text(text)})
            if by == "camera":
                self._uploads.setdefault(device, []).append([dict(a) for a in attributes])
        return attributes

    def upload(self, device: str, attribute_list) -> list:
        """An SDE request's attribute list ({"id", "value"} objects) kept as
        the camera's; malformed entries are skipped."""
        pairs = [(a["id"], a.get("value", "")) for a in attribute_list or []
                 if isinstance(a, dict) and isinstance(a.get("id"), int) and not isinstance(a.get("id"), bool)]
        return self.store(device, pairs, "camera")

    def entity(self, device: str) -> dict:
        with self._lock:
            return {key: dict(item) for key, item in self._values.get(device, {}).items()}

    def uploads(self, device: str) -> list:
        with self._lock:
            return [list(u) for u in self._uploads.get(device, [])]

    def pulls(self, device: str) -> list:
        with self._lock:
            return [dict(r) for r in self._requests.get(device, [])]

    @staticmethod
    def push_fields(attributes, cookie=None) -> dict:
        """Server command 50 carrying the change to the camera."""
        message = {"attributes": [{"key": a["key"], "value": a["value"]} for a in attributes]}
        if cookie is not None:
            message["cookie"] = cookie
        notify = {"utopiaNotifyType": 0, "utopiaNotifyTypeId": 0, "notifyString": json.dumps(message)}
        return {"type": 7, "server_cmd": {"client_count": 0, "type": 50, "content": json.dumps(notify)}}

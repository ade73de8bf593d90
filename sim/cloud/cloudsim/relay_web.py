"""The cloud web interface as the relay serves it: a camera's request is an
ipcam command 100 whose message is the JSON request and whose data is the
request id; the answer is server command 100 with `proxy_key` = those data
bytes and `content` = the reply.

Signed actions are checked with the relay's own code (hashlib, and
urllib's quoting for the URL-encoded "jsonObject"), with the secret of the
access or product key (the default product's, or one a device was issued);
a wrong signature is answered with failflag 4003 (a face-picture deletion,
"FPD", is signed by its "sign" over its fields). Unsigned actions pass.
Answers are scripted per action (a reply text, or silence); without a
script the action's success reply in its parser's shape is sent: the
current-setting request (GCS) gets the device's stored profile (the default
profile until a test stores one), and a support-attribute save (SABP) or
a setting save (SBP) is accepted and its paths kept per device. A camera add (DADD) binds the
device to the account its object names, as the web interface's camera add
does, and answers what the cloud issued in the device's reply shape; a
DADD script may instead give a result code ("code", with "msg"), the
binding still done when it says "bound". A CMD (update check) script may
give an "update" record (url, checksum, urltype, version, autoinstall),
answered in the check's reply shape. The relay answers only once a test
switched this on (tests may answer by hand).
"""
import base64
import hashlib
import json
import urllib.parse

from .entity import EntityStore

SIGNED_OBJECT = ("DADD", "GCS", "SBP", "SABP")

DEFAULT_REPLIES = {
    "GDL": {"data": {"failflag": "0", "failmsg": "", "data": []}},
    "GDS": {"code": "200", "msg": "ok", "data": {}},
    "GDEV2": {"data": {"code": 200, "msg": "ok", "data": {"attributeList": {}}}},
    "SDE": {"data": {"code": 200, "msg": "ok", "data": {"attributeList": {}}}},
    "FSYNC": {"data": {"code": 200, "msg": "ok", "data": {}}},
    "FPD": {"data": {"code": 200, "msg": "ok"}},
    "CMD": {"data": []},
    "GWCIV2": {"data": {"failflag": "0", "serverType": "1", "bindWiredCameraInfo": None}},
    "GWCIV3": {"data": {"code": 200, "data": {"bindWiredCameraInfo": None}}},
}
# What the service keeps for a device nobody configured yet.
DEFAULT_PROFILE = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><profile><general>"
                   "<status support=\"1\">On</status><statusLight>On</statusLight>"
                   "<nightVision>Auto</nightVision><motionDetection>On</motionDetection>"
                   "<motionSensitivity>80</motionSensitivity><soundDetection>Off</soundDetection>"
                   "<timeZone>Asia/Shanghai (GMT+08:00) offset 28800</timeZone>"
                   "</general></profile>")
GENERAL_REPLY = {"data": {"failflag": "0", "failmsg": "", "content": None}}
REFUSED_REPLY = {"data": {"failflag": "4003", "failmsg": "sign error", "code": 4003}}


def md5(text: str) -> str:
    return hashlib.md5(text.encode()).hexdigest()


def _pairs(secret, data, keys):
    return md5("".join([secret] + [f"&{k}={data.get(k, '')}" for k in keys]))


def signed_object(body: dict) -> dict:
    """The request's "jsonObject" parsed (URL-encoded or not); {} when it is
    not an object."""
    text = (body.get("data") or {}).get("jsonObject", "")
    for candidate in (text, urllib.parse.unquote_plus(text)):
        try:
            value = json.loads(candidate)
        except ValueError:
            continue
        return value if isinstance(value, dict) else {}
    return {}


def signature_ok(body: dict, secret_for) -> bool:
    """Whether the request's signature is the one its key's secret gives."""
    action, data = body.get("action"), body.get("data") or {}
    if action in SIGNED_OBJECT or action == "GDL":
        secret = secret_for(data.get("accessKey", ""))
        if secret is None:
            return False
        if action == "GDL":
            text = (secret + "accessKey=" + data.get("accessKey", "") + "apiVersion=1.0deviceId="
                    + data.get("deviceId", "") + "useremail=" + data.get("useremail", ""))
        else:
            text = (secret + "_urlencode=1_urlencodeParams=jsonObjectaccessKey=" + data.get("accessKey", "")
                    + "jsonObject=" + data.get("jsonObject", ""))
        return data.get("signature") == md5(text)
    if action == "FPD":
        secret = secret_for(data.get("client_id", ""))
        return secret is not None and data.get("sign") == _pairs(
            secret, data, ("client_id", "device_id", "featureId", "timestamp", "token"))
    if action == "UDI":
        secret = secret_for(data.get("productKey", ""))
        return secret is not None and data.get("sig") == _pairs(
            secret, data, ("deviceId", "modelId", "productKey", "services"))
    if action == "GDUS":
        secret = secret_for(data.get("productKey", ""))
        keys = ["comment", "deviceId", "newServiceVersion", "productKey", "serviceType", "status", "totalSize"]
        keys += ["updateId"] if "updateId" in data else []
        return secret is not None and data.get("sig") == _pairs(secret, data, keys)
    return True


class RelayWeb:
    """Scripts and the answer of one request."""

    def __init__(self, secret_for, add_camera=None):
        self.secret_for = secret_for
        # object of a DADD -> (code, why, issued fields); 200 is bound
        self.add_camera = add_camera
        self.on = False
        self.scripts = []   # {"action", "content" | "silent", "times"}
        self.profiles = {}  # device id -> profile text
        self.support = {}   # device id -> the paths of each support save, in order
        self.saves = {}     # device id -> the paths of each setting save (SBP), in order
        self.wired = {}     # device id -> the account its cable binding query is answered with
        self.entities = EntityStore()
        self.pushes = []    # (device id, server command fields) waiting for the relay to send

    def profile_for(self, device_id: str) -> str:
        return self.profiles.get(device_id, DEFAULT_PROFILE)

    def _default_content(self, action, body) -> str:
        inner = signed_object(body)
        device = str(inner.get("deviceid", ""))
        if action == "GCS":
            return json.dumps({"data": {"failflag": "0", "failmsg": "", "content": self.profile_for(device)}})
        if action == "SABP":
            self.support.setdefault(device, []).append(inner.get("paths"))
        if action == "SBP":
            self.saves.setdefault(device, []).append(inner.get("paths"))
        if action == "DADD":
            return self._camera_add(inner)
        if action == "GWCIV3":
            return self._wired_binding(body)
        if action in ("GDEV2", "SDE"):
            return self._entity(action, body)
        return json.dumps(DEFAULT_REPLIES.get(action, GENERAL_REPLY))

    def _entity(self, action, body):
        """A pull answers the keys changed since the request's time; an upload
        is kept and echoed to the device with cookie "camera"."""
        data = body.get("data") or {}
        device = str(data.get("entity_id", ""))
        if action == "GDEV2":
            answer = self.entities.pull(device, data.get("attribute_list"), data.get("lastupdatetime"))
        else:
            attributes = self.entities.upload(device, data.get("attribute_list"))
            if attributes:
                self.pushes.append((device, EntityStore.push_fields(attributes, "camera")))
            answer = {"attributeList": {}}
        return json.dumps({"data": {"code": 200, "msg": "ok", "data": answer}})

    def take_pushes(self) -> list:
        pushes, self.pushes = self.pushes, []
        return pushes

    def _wired_binding(self, body):
        """The cable binding query: the account a test bound the device to
        (its user, binding code, short product key and locale), else none."""
        device = str((body.get("data") or {}).get("deviceId", ""))
        account = self.wired.get(device)
        if account is None:
            return json.dumps(DEFAULT_REPLIES["GWCIV3"])
        bind = {"username": account["user_name"], "shortToken": account["binding_code"],
                "shortCode": account.get("short_pk", ""), "locale": account.get("locale", "")}
        return json.dumps({"data": {"code": 200, "data": {"bindWiredCameraInfo": bind}}})

    def _camera_add(self, inner, script=None):
        """The reply to a camera add: the binding's fields with failflag 0,
        or its refusal code; a script's code takes the place of the result."""
        code, why, issued = (self.add_camera(inner) if self.add_camera and (not script or script.get("bound"))
                             else (None, "", None))
        data = dict(issued or {})
        if script:
            flag, message = int(script["code"]), str(script.get("msg", ""))
        elif code == 200:
            flag, message = 0, ""
        else:
            flag, message = (code if code is not None else 1), why or "camera add not served"
        data.update({"failflag": str(flag), "failmsg": message})
        return json.dumps({"data": data})

    @staticmethod
    def _update_record(update: dict) -> str:
        """The update check's answer offering one package."""
        info = {"updatetype": 1, "urltype": int(update.get("urltype", 1)), "url": str(update["url"]),
                "checksum": str(update.get("checksum", ""))}
        version = str(update.get("version", ""))
        record = {"failflag": "0", "failmsg": "", "updateinfo": info, "newestfirmwareversion": version,
                  "newestcameraappversion": version, "autoinstall": int(update.get("autoinstall", 1))}
        return json.dumps({"data": [record]})

    def add_script(self, script: dict):
        if not isinstance(script, dict) or not script.get("action"):
            raise ValueError("a web script names its action")
        if "update" in script:
            update = script.pop("update")
            if script["action"] != "CMD" or not isinstance(update, dict) or not isinstance(update.get("url"), str):
                raise ValueError("an update record, with its url, is for CMD only")
            script["content"] = self._update_record(update)
        if "code" in script:
            if script["action"] != "DADD" or isinstance(script["code"], bool) or not isinstance(script["code"], int):
                raise ValueError("a scripted code is an integer, for DADD only")
        self.scripts.append(dict(script))

    def _take(self, action):
        for script in self.scripts:
            if script["action"] == action:
                if script.get("times", 0) == 1:
                    self.scripts.remove(script)
                elif script.get("times", 0) > 1:
                    script["times"] -= 1
                return script
        return None

    def answer(self, ipcam) -> dict:
        """The server command fields answering an ipcam command 100, or None
        (switched off, silence, or not a request at all)."""
        if not self.on:
            return None
        try:
            body = json.loads(ipcam.message)
        except ValueError:
            return None
        if not isinstance(body, dict):
            return None
        action = body.get("action")
        if not signature_ok(body, self.secret_for):
            content = json.dumps(REFUSED_REPLY)
        else:
            script = self._take(action)
            if script and script.get("silent"):
                return None
            if script and "code" in script:
                content = self._camera_add(signed_object(body), script)
            else:
                content = script["content"] if script else self._default_content(action, body)
        return {"server_cmd": {"client_count": 0, "type": 100,
                               "proxy_key": base64.b64encode(ipcam.data).decode(), "content": content}}

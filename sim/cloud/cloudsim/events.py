"""The partner event service on its own host ("events.<domain>"): the
presigned-URL request and the event posts of the camera's event reporter.

Both requests carry the seven signed headers. The service checks the
product key and the cloud token against the provisioned devices, the token
inside "userExtendInfo" against the tokens it issued, and recomputes
"Accept-Sign" from the raw body with the device's issued secret:
    k    = HMAC-SHA256(key = secret "|" time "|" path, message = secret)
    sign = hex HMAC-SHA256(key = k, message = SHA-256(body))
A bad or missing token answers code 401, anything else wrong code 400 or
403; the HTTP status stays 200 as the real service answers.

"/third/storage/getPresignedUrls" answers one URL per requested object
key, presigned for the object store's bucket with botocore's query signer
("X-Amz-*"); the store checks each PUT against it. The event upload path
records every post byte for byte. Scripted replies (web_script) come first
as for every path.
"""
import base64
import hashlib
import hmac
import json
import secrets
import threading
import urllib.parse

from . import names
from .web import WebReply

PRESIGN_PATH = "/third/storage/getPresignedUrls"
UPLOAD_PATH = "/third/event/upload"
SIGNED_HEADERS = ["Content-Type", "Accept-AccessKey", "Accept-Time", "Request-Version", "userToken",
                  "Accept-Sign", "userExtendInfo"]
REGION = "us-east-1"
URL_LIFETIME = 900                 # seconds a presigned URL is good for
MAX_KEYS = 20


def accept_sign(secret: str, time_text: str, path: str, body: bytes) -> str:
    key = f"{secret}|{time_text}|{path}".encode()
    k = hmac.new(key, secret.encode(), hashlib.sha256).digest()
    return hmac.new(k, hashlib.sha256(body).digest(), hashlib.sha256).hexdigest()


class PresignedUrls:
    """The object store's credentials: signs PUT URLs and checks them.
    botocore is loaded at the first signature: its import is most of the
    cloud's start, and most runs never presign."""

    def __init__(self):
        self.access_key = "SIM" + secrets.token_hex(8).upper()
        self.secret_key = secrets.token_urlsafe(30)

    def _signer(self, expires):
        from botocore.auth import S3SigV4QueryAuth
        from botocore.credentials import Credentials
        return S3SigV4QueryAuth(Credentials(self.access_key, self.secret_key), "s3", REGION,
                                expires=expires)

    def presign(self, netloc: str, key: str) -> str:
        from botocore.awsrequest import AWSRequest
        request = AWSRequest(method="PUT", url=f"https://{netloc}/{urllib.parse.quote(key)}")
        self._signer(URL_LIFETIME).add_auth(request)
        return request.url

    def check(self, method: str, host: str, raw_path: str, query: str):
        """None when the query signs this request, else the reason."""
        params = urllib.parse.parse_qsl(query, keep_blank_values=True)
        fields = dict(params)
        if "X-Amz-Signature" not in fields:
            return "not presigned"
        if not fields.get("X-Amz-Credential", "").startswith(self.access_key + "/"):
            return "unknown access key"
        try:
            expires = int(fields.get("X-Amz-Expires", ""))
        except ValueError:
            return "bad expiry"
        rest = [(k, v) for k, v in params if k != "X-Amz-Signature"]
        url = urllib.parse.urlunsplit(("https", host, raw_path,
                                       urllib.parse.urlencode(rest, quote_via=urllib.parse.quote), ""))
        from botocore.awsrequest import AWSRequest
        request = AWSRequest(method=method, url=url)
        request.context["timestamp"] = fields.get("X-Amz-Date", "")
        signer = self._signer(expires)
        try:
            expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
        except (ValueError, KeyError) as e:
            return f"cannot sign: {e}"
        if not hmac.compare_digest(expected, fields["X-Amz-Signature"]):
            return "signature does not match"
        return None


class EventService:
    def __init__(self, cloud, signer: PresignedUrls):
        self.cloud = cloud
        self.signer = signer
        self._lock = threading.Lock()
        self._tokens = {}              # token -> device id
        self._requests = []            # presigned-URL requests: device, keys, verdict
        self._posts = []               # event posts, body byte for byte

    def register(self, frame):
        host = names.by_label("events").host
        frame.add_host_route(lambda h: h == host, self.handle)

    # --- authorisation -------------------------------------------------------

    def issue(self, device_id: str, expire_in=600, event_upload=UPLOAD_PATH) -> dict:
        """A fresh token for a device and the authorisation answer naming it."""
        token = secrets.token_hex(16)
        with self._lock:
            self._tokens[token] = device_id
        return {"support": True, "authHost": "https://" + self._netloc("events"), "authToken": token,
                "expireIn": int(expire_in), "eventUpload": event_upload, "authInfo": "sim"}

    def revoke(self):
        """Every issued token refused from now on (code 401)."""
        with self._lock:
            self._tokens.clear()

    def _netloc(self, label: str) -> str:
        host = names.by_label(label).host
        port = self.cloud.addresses.get(host, {}).get("port", names.PRODUCT_PORT)
        return host if port == names.PRODUCT_PORT else f"{host}:{port}"

    def _check(self, request):
        """(device id, None) for a well signed request, else (None, reply)."""
        missing = [h for h in SIGNED_HEADERS if request.header(h) is None]
        if missing:
            return None, WebReply(200, {"code": 400, "msg": "missing " + ",".join(missing)})
        try:
            extend = json.loads(request.header("userExtendInfo"))
            token = extend["token"]
            bid = extend["bid"]
        except (ValueError, KeyError, TypeError):
            return None, WebReply(200, {"code": 400, "msg": "bad userExtendInfo"})
        if not isinstance(bid, int):
            return None, WebReply(200, {"code": 400, "msg": "bid is no number"})
        with self._lock:
            device = self._tokens.get(token)
        if device is None:
            return None, WebReply(200, {"code": 401, "msg": "invalid token"})
        devices = self.cloud.devices
        record = devices.find(device)
        secret = devices.secret_for(request.header("Accept-AccessKey"))
        if not record or secret is None or record["product_key"] != request.header("Accept-AccessKey"):
            return None, WebReply(200, {"code": 403, "msg": "unknown product key"})
        if request.header("userToken") != record["cloud_token"]:
            return None, WebReply(200, {"code": 401, "msg": "bad user token"})
        expected = accept_sign(secret, request.header("Accept-Time"), request.path, request.body)
        if not hmac.compare_digest(expected, request.header("Accept-Sign").lower()):
            return None, WebReply(200, {"code": 403, "msg": "bad signature"})
        return device, None

    # --- requests ------------------------------------------------------------

    def handle(self, request):
        if request.method != "POST":
            return WebReply(405, {"code": 405})
        device, refusal = self._check(request)
        if request.path == PRESIGN_PATH:
            return self._presign(request, device, refusal)
        entry = {"path": request.path, "device": device, "accepted": refusal is None,
                 "headers": request.headers, "body_b64": base64.b64encode(request.body).decode()}
        if refusal is None:
            try:
                entry["json"] = json.loads(request.body)
            except ValueError:
                refusal = WebReply(200, {"code": 400, "msg": "not json"})
                entry["accepted"] = False
        with self._lock:
            self._posts.append(entry)
        if refusal:
            return refusal
        self.cloud.announce(f"event post {device} type {entry['json'].get('eventType')}")
        return WebReply(200, {"code": 200, "msg": "ok"})

    def _presign(self, request, device, refusal):
        keys = None
        if refusal is None:
            try:
                items = json.loads(request.body)
                keys = [item["objectKey"] for item in items]
                if not keys or len(keys) > MAX_KEYS or not all(
                        isinstance(k, str) and k and "/" not in k and ".." not in k for k in keys):
                    raise ValueError("bad keys")
            except (ValueError, KeyError, TypeError):
                refusal = WebReply(200, {"code": 400, "msg": "bad object keys"})
        with self._lock:
            self._requests.append({"device": device, "keys": keys, "accepted": refusal is None})
        if refusal:
            return refusal
        bucket = f"{names.BUCKET}.{self._netloc('storage')}"
        expiration = self.cloud.now_ms() + URL_LIFETIME * 1000
        data = [{"tempUrl": self.signer.presign(bucket, key), "expiration": expiration} for key in keys]
        return WebReply(200, {"code": 200, "data": data})

    def requests(self) -> list:
        with self._lock:
            return [dict(r) for r in self._requests]

    def posts(self) -> list:
        with self._lock:
            return [dict(p, headers=[list(h) for h in p["headers"]]) for p in self._posts]

"""The web interface of the account service: the signed requests of the
camera core (server lists, clock, relay assignment, camera add, face lists,
audio download addresses, relayed SIM data).

Every request is checked as the service does: "Accept-Sign" is recomputed
from the raw body, "Accept-Time" and the path with the secret of
"Accept-AccessKey" (the default product key, or a key a device was issued);
a wrong signature, or a missing or unknown token where the request carries
one, is HTTP 401 {"code":401}. There is no time window: devices sign before
their clock is set.
"""
import base64
import hashlib
import hmac
import threading

from . import names
from .devices import DEFAULT_REGION
from .web import WebReply

# path -> the token header it carries (None: none)
TOKEN_HEADERS = {
    "/camera/add/address": None,
    "/camera/wired/bind/address": None,
    "/camera/service/get": "deviceToken",
    "/lookup/camera/relay/assign": "deviceToken",
    "/camera/add": None,
    "/camera/bind/authorization": None,
    "/zud/audio/getDownloadUrl": "deviceToken",
    "/face/depot/device/sync": "userToken",
    "/face/depot/device/modify": "userToken",
    "/third/device/relay/data": "deviceToken",
}


def signature(access_key: str, time_text: str, path: str, secret: str, body: bytes) -> str:
    """The device's signature: HMAC-SHA256 keyed by "key|time|path" over the
    secret, then HMAC-SHA256 keyed by that over SHA-256 of the body."""
    first = hmac.new(f"{access_key}|{time_text}|{path}".encode(), secret.encode(), hashlib.sha256).digest()
    return hmac.new(first, hashlib.sha256(body).digest(), hashlib.sha256).hexdigest()


def refused():
    return WebReply(401, {"code": 401})


class WebInterface:
    def __init__(self, cloud):
        self.cloud = cloud
        self._faces_lock = threading.Lock()
        self._faces = {}  # device id -> persons of its face list
        # The CA bundle "cert_url" names: the board's bundle once attached.
        self.bundle = b""

    def set_bundle(self, data: bytes):
        self.bundle = bytes(data)

    def bundle_md5(self) -> str:
        return hashlib.md5(self.bundle).hexdigest()

    def register(self, frame):
        handlers = {
            "/camera/add/address": self.register_address,
            "/camera/wired/bind/address": self.register_address,
            "/camera/service/get": self.service_get,
            "/lookup/camera/relay/assign": self.relay_assign,
            "/camera/add": self.camera_add,
            "/camera/bind/authorization": self.camera_add,
            "/zud/audio/getDownloadUrl": self.download_url,
            "/face/depot/device/sync": self.face_list,
            "/face/depot/device/modify": self.ok,
            "/third/device/relay/data": self.ok,
        }
        for path, handler in handlers.items():
            frame.add_handler(path, self._checked(path, handler))
        frame.add_prefix_handler("/cert/", self.cert)

    # --- the check ---------------------------------------------------------

    def _checked(self, path, handler):
        def serve(request):
            why = self.check(request, path)
            if why:
                self.cloud.report(f"{path}: refused, {why}")
                return refused()
            data = (request.json() or {}).get("data")
            return handler(request, data if isinstance(data, dict) else {})
        return serve

    def check(self, request, path):
        """None for a request signed and carrying a known token; else why
        not (names only, no values)."""
        key = request.header("Accept-AccessKey") or ""
        time_text = request.header("Accept-Time") or ""
        sign = request.header("Accept-Sign") or ""
        secret = self.cloud.devices.secret_for(key)
        if secret is None:
            return "unknown access key"
        if not hmac.compare_digest(sign.encode(), signature(key, time_text, path, secret,
                                                          request.body).encode()):
            return "wrong signature"
        token_header = TOKEN_HEADERS[path]
        if token_header:
            token = request.header(token_header) or ""
            # A camera holds only its cloud token and sends it as the user
            # token of the face requests; the account's own token is good too.
            fields = ("user_token", "cloud_token") if token_header == "userToken" else ("cloud_token",)
            if not any(self.cloud.devices.token_known(token, f) for f in fields):
                return f"missing or unknown {token_header}"
        return None

    # --- replies -----------------------------------------------------------

    def addresses(self, services):
        relay = self.cloud.addresses.get(names.by_label("relay").host, {})
        relay_url = f"{relay.get('address', '127.0.0.1')}:{relay.get('port', names.PRODUCT_PORT)}"
        web = names.by_label("api").host
        lookup = names.by_label("lookup").host
        table = {
            "relay_server_ip": relay_url,
            "relay_server_ipv6": f"::1:{relay.get('port', names.PRODUCT_PORT)}",
            # Where the relay takes wake-up notifications.
            "relay_server_udp_port": f"{relay.get('address', '127.0.0.1')}:"
                                     f"{getattr(self.cloud.relay, 'wakeup_port', 0) or names.PRODUCT_PORT}",
            "doorbell_server_ip": relay_url,
            "openapi_server_ip": web,
            "soul_server_ip": web,
            "lookup_server_ip": f"{DEFAULT_REGION}:{lookup}:{names.PRODUCT_PORT}",
            "cert_url": f"https://{web}/cert/{self.bundle_md5()}" if self.bundle else "",
        }
        wanted = services if isinstance(services, list) else list(table)
        return [{"name": n, "url": table[n]} for n in wanted if isinstance(n, str) and table.get(n)]

    def register_address(self, request, data):
        return WebReply(200, {"code": 200, "data": {"timestamp": self.cloud.now_ms(),
                                                    "addresses": self.addresses(data.get("services"))}})

    def service_get(self, request, data):
        region = data.get("lastTimeRegion")
        self.cloud.announce(f"service list asked, case {data.get('caseCode')}"
                            + (f", last region {region}" if isinstance(region, str) else ""))
        return self.register_address(request, data)

    def cert(self, request):
        """HEAD and GET of the bundle under its MD5; other MD5s are unknown."""
        if request.path != f"/cert/{self.bundle_md5()}" or not self.bundle:
            return WebReply(404, {"code": 404})
        return WebReply(200, self.bundle, content_type="application/x-pem-file")

    def relay_assign(self, request, data):
        relay = self.cloud.addresses.get(names.by_label("relay").host, {})
        return WebReply(200, {"code": 200, "data": {"relayIp": relay.get("address", ""), "relayIpv6": "",
                                                    "uploadPort": relay.get("port", names.PRODUCT_PORT)}})

    def camera_add(self, request, data):
        """Binds the device to the account its body names, when the binding
        (or authorisation) code and the add token hold; the issued secret
        goes out enciphered under the board's configuration cipher."""
        code, msg, issued = self.bind(data, request.path)
        if code != 200:
            return WebReply(200, {"code": code, "msg": msg})
        return WebReply(200, {"code": 200, "data": issued})

    def bind(self, data, where):
        """(200, "", what the cloud issues) for a camera add that names its
        device and an account whose codes and add token hold; else (code,
        why, None). `where` names the road in the report."""
        device_id, serial = data.get("deviceId"), data.get("serialNumber")
        if not isinstance(device_id, str) or not device_id or not isinstance(serial, str) or not serial:
            return 400, "deviceId and serialNumber needed", None
        account, refusal = self.cloud.accounts.for_add(data, self.cloud.now_ms() / 1000)
        if refusal:
            self.cloud.report(f"{where}: refused, {refusal[1]}")
            return refusal[0], refusal[1], None
        try:
            record = self.cloud.devices.provision(device_id, serial, data.get("locale"),
                                                  user_name=account["user_name"])
        except ValueError as e:
            return 400, str(e), None
        self.cloud.announce(f"device {device_id} registered")
        return 200, "", {
            "token": record["cloud_token"], "unifiedId": record["unified_id"], "did": 1,
            "newProductKey": record["product_key"],
            "newSecret": self.encipher_secret(record["product_secret"]),
            "lookupServer": f"{names.by_label('lookup').host}:{names.PRODUCT_PORT}",
            "region": record["region"]}

    def relay_add(self, inner):
        """The relay's camera add ("DADD"): its object names the same things
        as the web request's body, in the core's words."""
        data = {"deviceId": inner.get("deviceid"), "serialNumber": inner.get("serialNumber"),
                "username": inner.get("useremail"), "shortToken": inner.get("password"),
                "shortPk": inner.get("appShortPK"), "addToken": inner.get("addToken"),
                "locale": inner.get("local")}
        return self.bind({k: v for k, v in data.items() if v is not None}, "relay DADD")

    def encipher_secret(self, secret: str) -> str:
        """base64 of AES-128-CBC (PKCS#7) under the board's configuration
        cipher, as the device stores it."""
        from cryptography.hazmat.primitives import padding
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        devices = self.cloud.devices
        padder = padding.PKCS7(128).padder()
        data = padder.update(secret.encode()) + padder.finalize()
        encryptor = Cipher(algorithms.AES(devices.cipher_key.encode()),
                           modes.CBC(devices.cipher_iv.encode())).encryptor()
        return base64.b64encode(encryptor.update(data) + encryptor.finalize()).decode()

    def download_url(self, request, data):
        storage = names.by_label("storage").host
        return WebReply(200, {"code": 200, "data": {"downloadUrl": f"https://{storage}/audio/sample.wav"}})

    def set_faces(self, device_id: str, persons: list) -> int:
        """The persons the face list answers for one device: each
        {"personId", "pics": [{"featureId", "imageUrl", "md5sum"}]}."""
        with self._faces_lock:
            self._faces[device_id] = list(persons)
        return len(persons)

    def face_list(self, request, data):
        device_id = data.get("deviceId") if isinstance(data, dict) else None
        with self._faces_lock:
            persons = list(self._faces.get(device_id, []))
        return WebReply(200, {"code": 200, "data": {"personInfo": persons}})

    def ok(self, request, data):
        return WebReply(200, {"code": 200})

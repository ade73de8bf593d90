"""User accounts a camera can be bound to: a user name with its binding
code (the "shortToken" of a camera add), an optional short product key, an
optional authorisation code (the versioned QR code's) and an optional
device key, with which the camera's add token (an HS256 JWT, audience
"DEVICE_AUTH_PLATFORM") is checked. Nothing here is written to disk or
printed."""
import base64
import hashlib
import hmac
import json
import threading
import time

from .devices import same

AUDIENCE = "DEVICE_AUTH_PLATFORM"


def _b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def check_add_token(token: str, device_key: str, now_s: float):
    """None for a token signed with device_key, for the audience, and valid
    now; else why not."""
    try:
        header, payload, signature = token.split(".")
        expected = hmac.new(device_key.encode(), f"{header}.{payload}".encode(), hashlib.sha256).digest()
        if not hmac.compare_digest(expected, _b64url_decode(signature)):
            return "add token signature"
        claims = json.loads(_b64url_decode(payload))
        if json.loads(_b64url_decode(header)).get("alg") != "HS256":
            return "add token algorithm"
    except (ValueError, TypeError):
        return "add token form"
    if claims.get("aud") != AUDIENCE:
        return "add token audience"
    if not (claims.get("nbf", 0) <= now_s < claims.get("exp", 0)):
        return "add token time"
    return None


class Accounts:
    def __init__(self):
        self._lock = threading.Lock()
        self._by_user = {}

    def add(self, user_name, binding_code, short_pk=None, auth_code=None, device_key=None) -> dict:
        if not isinstance(user_name, str) or not user_name or not isinstance(binding_code, str) or not binding_code:
            raise ValueError("user_name and binding_code must be non-empty texts")
        record = {"user_name": user_name, "binding_code": binding_code, "short_pk": short_pk or "",
                  "auth_code": auth_code or "", "device_key": device_key or ""}
        with self._lock:
            self._by_user[user_name] = record
        return dict(record)

    def find(self, user_name):
        with self._lock:
            record = self._by_user.get(user_name)
        return dict(record) if record else None

    def for_add(self, data: dict, now_s=None):
        """(account, None) when a camera add's body names an account with its
        binding code (or authorisation code) and a good add token; else
        (None, (code, message))."""
        now_s = time.time() if now_s is None else now_s
        with self._lock:
            accounts = list(self._by_user.values())
        account = None
        if "authCode" in data:
            account = next((a for a in accounts if a["auth_code"] and same(data.get("authCode"), a["auth_code"])),
                           None)
            if not account:
                return None, (1601, "authorization code not valid")
        else:
            name = data.get("username")
            account = next((a for a in accounts if isinstance(name, str) and a["user_name"] == name), None)
            if not account or not same(data.get("shortToken"), account["binding_code"]):
                return None, (1601, "binding code not valid")
            if account["short_pk"] and not same(data.get("shortPk"), account["short_pk"]):
                return None, (1602, "short product key not valid")
        if account["device_key"]:
            token = data.get("addToken")
            why = check_add_token(token, account["device_key"], now_s) if isinstance(token, str) else "no add token"
            if why:
                return None, (2015, why)
        return account, None

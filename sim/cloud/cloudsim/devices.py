"""Devices the simulated cloud knows, and the keys it checks.

The default product key and secret are the board's product settings
`product_key_id` and `product_secret`. A provisioned device is already bound
to a test user and has its own issued key, secret, cloud token and unified
id, random per run; logins and signed requests are checked against this
table. Nothing here is written to disk or printed.
"""
import hmac
import secrets
import threading

DEFAULT_LOCALE = "0en_US"
DEFAULT_REGION = "sim"

# Record fields, in the order they are handed out.
FIELDS = ["device_id", "serial", "user_name", "cloud_token", "unified_id", "product_key",
          "product_secret", "locale", "region", "user_token"]


def read_product_settings(path) -> dict:
    """Lines "key = value" ('#' comments) of the board's product.conf."""
    settings = {}
    try:
        text = path.read_text(errors="replace")
    except OSError:
        return settings
    for line in text.splitlines():
        line = line.split("#", 1)[0]
        key, sep, value = line.partition("=")
        if sep and key.strip():
            settings[key.strip()] = value.strip()
    return settings


def same(a, b) -> bool:
    return isinstance(a, str) and isinstance(b, str) and hmac.compare_digest(a.encode(), b.encode())


class Devices:
    def __init__(self, product_settings: dict):
        self.default_key = product_settings.get("product_key_id", "")
        self.default_secret = product_settings.get("product_secret", "")
        self.cipher_key = product_settings.get("config_cipher_key", "")
        self.cipher_iv = product_settings.get("config_cipher_iv", "")
        self._lock = threading.Lock()
        self._by_serial = {}
        self._by_id = {}

    def provision(self, device_id: str, serial: str, locale=None, region=None, user_name=None) -> dict:
        """A device bound to a test user; the same serial again gives the
        same record. ValueError for empty ids or a serial bound to another
        device id."""
        if not isinstance(device_id, str) or not device_id or not isinstance(serial, str) or not serial:
            raise ValueError("device_id and serial must be non-empty texts")
        with self._lock:
            record = self._by_serial.get(serial)
            if record:
                if record["device_id"] != device_id:
                    raise ValueError(f"serial {serial} is bound to device {record['device_id']}")
                return dict(record)
            if device_id in self._by_id:
                raise ValueError(f"device {device_id} is bound to another serial")
            record = {
                "device_id": device_id,
                "serial": serial,
                "user_name": user_name or "simuser-" + secrets.token_hex(4),
                "cloud_token": secrets.token_hex(16),
                "unified_id": "U" + secrets.token_hex(12),
                "product_key": "SK" + secrets.token_hex(6).upper(),
                "product_secret": secrets.token_urlsafe(15),
                "locale": locale or DEFAULT_LOCALE,
                "region": region or DEFAULT_REGION,
                "user_token": secrets.token_hex(16),
            }
            self._by_serial[serial] = record
            self._by_id[device_id] = record
            return dict(record)

    def find(self, device_id: str):
        with self._lock:
            record = self._by_id.get(device_id)
            return dict(record) if record else None

    def all(self) -> list:
        with self._lock:
            return [dict(r) for r in self._by_id.values()]

    def secret_for(self, access_key: str):
        """The secret that signs with access_key: the default product's or
        a device's issued one; None for a key we never gave out."""
        if access_key and same(access_key, self.default_key):
            return self.default_secret
        with self._lock:
            for record in self._by_id.values():
                if same(access_key, record["product_key"]):
                    return record["product_secret"]
        return None

    def token_known(self, token: str, field="cloud_token") -> bool:
        """Whether a device holds this token (its cloud token, or the user
        token of its account)."""
        if not token:
            return False
        with self._lock:
            return any(same(token, r[field]) for r in self._by_id.values())

    def check_login(self, device_id, cloud_token, product_key, product_secret):
        """(True, record) for a known device whose token, issued key and
        secret all match; (False, reason) otherwise. The reason names the
        field, never its value."""
        record = self.find(device_id) if device_id else None
        if not record:
            return False, "unknown device"
        for field, given in (("cloud_token", cloud_token), ("product_key", product_key),
                             ("product_secret", product_secret)):
            if not same(given, record[field]):
                return False, f"wrong {field}"
        return True, record

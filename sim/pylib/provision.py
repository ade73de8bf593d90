"""A device's account as registration leaves it in the board's parameter
store: the simulated cloud's record of the device, its secret under the
board's configuration cipher, as (key index, value) pairs for coreprobe's
"store batch"."""
import base64
import pathlib

# The parameter store's indexes of the account a provisioned device holds.
PROVISIONED_KEYS = {"user_name": 1, "unified_id": 2, "locale": 3, "cloud_token": 10,
                    "device_id": 11, "product_key": 18, "product_secret": 19}


def product_setting(board_root, key: str) -> str:
    """A value of the board's product settings (/opt/pelux/product.conf)."""
    conf = pathlib.Path(board_root) / "opt" / "pelux" / "product.conf"
    for line in conf.read_text().splitlines():
        name, sep, value = line.partition("=")
        if sep and name.strip() == key:
            return value.strip()
    raise KeyError(key)


def config_cipher_text(board_root, plain: str) -> str:
    """A secret as the service hands it out and registration stores it:
    base64 of AES-128-CBC (PKCS#7) under the board's configuration cipher."""
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    key = product_setting(board_root, "config_cipher_key").encode()
    iv = product_setting(board_root, "config_cipher_iv").encode()
    padder = padding.PKCS7(128).padder()
    data = padder.update(plain.encode()) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return base64.b64encode(encryptor.update(data) + encryptor.finalize()).decode()


def store_batch(board_root, record: dict) -> list:
    """The cloud's record of a device as [[index, value], ...]."""
    stored = dict(record, product_secret=config_cipher_text(board_root, record["product_secret"]))
    return [[index, stored[field]] for field, index in PROVISIONED_KEYS.items()]


def add_wifi_link(mac: str, name: str = "wlan0"):
    """Gives the current (private) network namespace the camera's Wi-Fi
    interface with its MAC: one end of a veth pair, which a user namespace
    may make. The network service reads the device's MAC there. Nothing is
    made in the host's namespace."""
    import subprocess
    from cloudsim.names import other_namespace
    if subprocess.run(["ip", "link", "show", name], capture_output=True).returncode == 0:
        return
    if not other_namespace():
        raise RuntimeError("add_wifi_link: not in a network namespace of its own")
    subprocess.run(["ip", "link", "add", name, "type", "veth", "peer", "name", name + "peer"],
                   check=True)
    subprocess.run(["ip", "link", "set", name, "address", mac.lower()], check=True)

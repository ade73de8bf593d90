"""The QR text the phone application shows for an account, in the camera's
direct-registration layout: short product key, user name, scrambled
binding code, SSID, scrambled Wi-Fi password, locale and, when given, the
Wi-Fi mode."""
from scramblers import scramble


def direct_text(account: dict, ssid: str, password: str, locale: str = "0en_US", mode=None) -> str:
    """account: the simulated cloud's account record (user_name,
    binding_code, short_pk)."""
    lines = [account.get("short_pk") or "", account["user_name"], scramble(account["binding_code"]), ssid,
             scramble(password), locale]
    if mode is not None:
        lines.append(str(mode))
    return "\n".join(lines)

"""The simulated cloud's host names, their addresses and ports.

Each name gets an address of its own. Inside a network namespace of the
test's own the servers listen on the product's own port (443) on loopback
addresses 127.0.1.N, which the board's hosts file maps to the names, so no
text the device parses carries a port of ours. Run by hand outside a
namespace everything takes free ports on 127.0.0.1.

The names end in ".com" and hold no "cn" and no other "com", so that the
cloud ini reader's cut (after the first "cn", else after the first "com")
leaves them whole; none holds "key", the stamp marker of those files.
"""
import dataclasses
import os
import pathlib

DOMAIN = "pelux-sim.com"
BUCKET = "pelux-bucket"       # the object store's default bucket
PRODUCT_PORT = 443            # web interface, object storage and the relay
WAKEUP_PORT = 50020           # the relay's UDP port for wake-up notifications (the camera's default)
NAMESPACE_NET = "127.0.1."    # addresses of the names inside a namespace


@dataclasses.dataclass
class Name:
    label: str                # first label; the host is label + "." + DOMAIN
    role: str                 # "web" (HTTPS frame) or "relay" (TLS relay)
    root: str = "trusted"     # which test root signs its certificate
    aliases: tuple = ()       # further labels on the same address
    wildcard: bool = False    # its certificate also covers *.host

    @property
    def host(self) -> str:
        return f"{self.label}.{DOMAIN}"

    def hosts(self) -> list:
        return [self.host] + [f"{a}.{DOMAIN}" for a in self.aliases]


# Later handlers add rows here; the order fixes the namespace addresses.
NAMES = [
    Name("dir", "web"),                # directory server ("dns_url")
    Name("lookup", "web"),             # relay assignment
    Name("api", "web"),                # the web interface of the account
    Name("auth", "web"),               # "cloud_auth_server_name"
    Name("relay", "relay"),            # "relay_server_domain_name"
    Name("storage", "web", aliases=(f"{BUCKET}.storage",), wildcard=True),
    Name("untrusted", "web", root="untrusted"),   # signed by a root no board trusts
    Name("events", "web"),             # the partner event service
]

# The relay's listeners for the device's TLS checks, each on an address of
# its own: (label, kind, root, DNS names, groups). "relay" names the relay's
# own host; the addresses follow the names' (RELAY_LISTENER_BASE + index).
RELAY_LISTENERS = [
    ("untrusted", "tls", "untrusted", ["relay"], None),      # a root no board trusts
    ("other_name", "tls", "trusted", ["other"], None),       # trusted, another name
    ("subdomain", "tls", "trusted", ["r2.relay"], None),     # trusted, below the relay's name
    ("x25519", "tls", "trusted", ["relay"], "X25519"),       # no group the device offers
    ("silent", "silent", None, [], None),                    # never answers the handshake
    ("unanswered", "unanswered", None, [], None),            # accept queue full
]
RELAY_LISTENER_BASE = 101

# Keys of the cloud ini files and the names they carry.
INI_KEYS = [("dns_url", "dir"), ("relay_server_domain_name", "relay"),
            ("cloud_auth_server_name", "auth")]


def by_label(label: str) -> Name:
    for name in NAMES:
        if name.label == label:
            return name
    raise KeyError(label)


def storage_host(host: str) -> bool:
    storage = by_label("storage").host
    return host == storage or host.endswith("." + storage)


def other_namespace() -> bool:
    """True when this process runs in a network namespace other than the
    host's: one whose namespace differs from pid 1's or, where that cannot
    be read, one with no interface but the loopback (as a namespace a test
    makes for itself)."""
    try:
        return os.stat("/proc/self/ns/net").st_ino != os.stat("/proc/1/ns/net").st_ino
    except OSError:
        pass
    try:
        lines = pathlib.Path("/proc/self/net/dev").read_text().splitlines()[2:]
    except OSError:
        return False
    return [line.split(":", 1)[0].strip() for line in lines] == ["lo"]


def namespace_address(index: int) -> str:
    return f"{NAMESPACE_NET}{index + 1}"

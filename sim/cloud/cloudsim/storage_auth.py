"""Signature checks of the object store's signed PUTs.

A camera that uploads its raw-data files straight to the bucket signs each
PUT with the credentials the cloud handed it (`Credentials` below) in the
scheme of the bucket's provider. The store takes the scheme from the
Authorization header and recomputes the signature: AWS signature version 4
and version 2 with botocore's own signers, the OSS/OBS, COS and BOS
schemes here from their published rules. A check returns None when the
request is covered, else the reason it is not.
"""
import base64
import calendar
import dataclasses
import hashlib
import hmac
import re
import time
import urllib.parse

# botocore is imported by the checks that use it, at the first signed PUT:
# its import is most of the cloud's start.

# Token header of each provider tag.
TOKEN_HEADERS = {"s3": "x-amz-security-token", "OSS": "x-oss-security-token",
                 "OBS": "x-obs-security-token", "COS": "x-cos-security-token",
                 "BOS": "x-bce-security-token"}
# Signed requests older or newer than this are refused, as the services do.
CLOCK_SKEW_S = 900


@dataclasses.dataclass
class Credentials:
    ak: str
    sk: str
    token: str
    region: str = "us-east-1"


def _header(headers, name):
    lower = name.lower()
    for key, value in headers:
        if key.lower() == lower:
            return value
    return None


def _equal(a: str, b: str) -> bool:
    return hmac.compare_digest(a.encode(), b.encode())


def _http_date(text):
    try:
        return calendar.timegm(time.strptime(text or "", "%a, %d %b %Y %H:%M:%S GMT"))
    except ValueError:
        return None


def _fresh(t, now) -> bool:
    return t is not None and abs(t - now) <= CLOCK_SKEW_S


def _token(headers, tag, creds):
    value = _header(headers, TOKEN_HEADERS[tag])
    if value is None:
        return None, "no security token"
    if not _equal(value, creds.token):
        return None, "wrong security token"
    return value, None


def _split(host, path):
    """(bucket, key) of a virtual-hosted request; the key as it was sent."""
    bucket, _, endpoint = host.partition(".")
    return bucket, endpoint, path.lstrip("/")


def check_v4(method, host, path, headers, creds, now):
    auth = _header(headers, "Authorization") or ""
    m = re.fullmatch(r"AWS4-HMAC-SHA256 Credential=([^/,]+)/(\d{8})/([^/,]+)/s3/aws4_request,"
                     r"SignedHeaders=([a-z0-9;-]+),Signature=([0-9a-f]{64})", auth)
    if not m:
        return "malformed v4 authorization"
    ak, day, region, signed, _ = m.groups()
    if not _equal(ak, creds.ak):
        return "unknown access key"
    if region != creds.region:
        return "wrong region"
    _, why = _token(headers, "s3", creds)
    if why:
        return why
    amz = _header(headers, "x-amz-date") or ""
    try:
        t = calendar.timegm(time.strptime(amz, "%Y%m%dT%H%M%SZ"))
    except ValueError:
        return "bad x-amz-date"
    if not _fresh(t, now) or amz[:8] != day:
        return "request time too skewed"
    names = signed.split(";")
    if "host" not in names or "x-amz-date" not in names:
        return "host and x-amz-date must be signed"
    picked = {}
    for name in names:
        if name == "host":
            continue
        value = _header(headers, name)
        if value is None:
            return f"signed header {name} missing"
        picked[name] = value
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials as BotoCredentials
    request = AWSRequest(method=method, url="https://%s%s" % (host, path), headers=picked)
    request.context["timestamp"] = amz
    signer = S3SigV4Auth(BotoCredentials(creds.ak, creds.sk, creds.token), "s3", creds.region)
    canonical = signer.canonical_request(request)
    signature = signer.signature(signer.string_to_sign(request, canonical), request)
    expect = ("AWS4-HMAC-SHA256 Credential=%s/%s/%s/s3/aws4_request,SignedHeaders=%s,Signature=%s"
              % (creds.ak, day, creds.region, signer.signed_headers(signer.headers_to_sign(request)), signature))
    return None if _equal(auth, expect) else "v4 signature does not match"


def _string_to_sign_v1(method, date, token_header, token, bucket, key):
    return "%s\n\napplication/octet-stream\n%s\n%s:%s\n/%s/%s" % (method, date, token_header, token, bucket, key)


def _v1_fields(pattern, headers, tag, creds, now):
    """(match, token, date) of an HMAC-SHA1 scheme's request, or a reason
    string when its access key, token, date or content type do not hold."""
    auth = _header(headers, "Authorization") or ""
    m = re.fullmatch(pattern, auth)
    if not m:
        return "malformed %s authorization" % tag
    if not _equal(m.group("ak"), creds.ak):
        return "unknown access key"
    token, why = _token(headers, tag, creds)
    if why:
        return why
    date = _header(headers, "Date")
    if not _fresh(_http_date(date), now):
        return "request time too skewed"
    if _header(headers, "Content-Type") != "application/octet-stream":
        return "content type not signed"
    return m, token, date


def check_v2(method, host, path, headers, tag, creds, now):
    fields = _v1_fields(r"AWS (?P<ak>[^:]+):[A-Za-z0-9+/=]+", headers, tag, creds, now)
    if isinstance(fields, str):
        return fields
    _, token, date = fields
    bucket, _, key = _split(host, path)
    from botocore.auth import HmacV1Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials as BotoCredentials
    signer = HmacV1Auth(BotoCredentials(creds.ak, creds.sk, None))
    signer._get_date = lambda: date
    if tag == "s3":
        # botocore signs x-amz-* headers itself; the resource names the bucket.
        request = AWSRequest(method=method, url="https://%s%s" % (host, path),
                             headers={"Date": date, "Content-Type": "application/octet-stream",
                                      TOKEN_HEADERS[tag]: token})
        text = signer.canonical_string(method, urllib.parse.urlsplit(request.url), request.headers,
                                       auth_path="/%s/%s" % (bucket, key))
    else:
        text = _string_to_sign_v1(method, date, TOKEN_HEADERS[tag], token, bucket, key)
    auth = _header(headers, "Authorization")
    return None if _equal(auth, "AWS %s:%s" % (creds.ak, signer.sign_string(text))) else "v2 signature does not match"


def check_oss(method, host, path, headers, tag, creds, now):
    fields = _v1_fields(r"(?P<tag>OSS|OBS) (?P<ak>[^:]+):[A-Za-z0-9+/=]+", headers, tag, creds, now)
    if isinstance(fields, str):
        return fields
    m, token, date = fields
    if m.group("tag") != tag:
        return "malformed %s authorization" % tag
    bucket, _, key = _split(host, path)
    text = _string_to_sign_v1(method, date, TOKEN_HEADERS[tag], token, bucket, key)
    mac = hmac.new(creds.sk.encode(), text.encode(), hashlib.sha1).digest()
    expect = "%s %s:%s" % (tag, creds.ak, base64.b64encode(mac).decode())
    return None if _equal(_header(headers, "Authorization"), expect) else "%s signature does not match" % tag


def check_cos(method, host, path, headers, creds, now):
    auth = _header(headers, "Authorization") or ""
    fields = dict(urllib.parse.parse_qsl(auth, keep_blank_values=True))
    if fields.get("q-sign-algorithm") != "sha1" or "q-signature" not in fields:
        return "malformed COS authorization"
    if not _equal(fields.get("q-ak", ""), creds.ak):
        return "unknown access key"
    _, why = _token(headers, "COS", creds)
    if why:
        return why
    key_time = fields.get("q-key-time", "")
    m = re.fullmatch(r"(\d+);(\d+)", key_time)
    if not m or fields.get("q-sign-time") != key_time:
        return "bad COS key time"
    if not int(m.group(1)) - CLOCK_SKEW_S <= now <= int(m.group(2)):
        return "COS signature expired"
    _, _, key = _split(host, path)
    sign_key = hmac.new(creds.sk.encode(), key_time.encode(), hashlib.sha1).hexdigest()
    http_string = "%s\n/%s\n\n\n" % (method.lower(), key)
    to_sign = "sha1\n%s\n%s\n" % (key_time, hashlib.sha1(http_string.encode()).hexdigest())
    expect = hmac.new(sign_key.encode(), to_sign.encode(), hashlib.sha1).hexdigest()
    return None if _equal(fields["q-signature"], expect) else "COS signature does not match"


# The characters BOS's canonical header values carry as %XX.
_BOS_RESERVED = set(":/?#[]@!$&'()*+,;=")


def _bos_quote(value: str) -> str:
    out = []
    for ch in value:
        if ch == " ":
            out.append("+")
        elif ch in _BOS_RESERVED:
            out.append("%%%02X" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def check_bos(method, host, path, headers, creds, now):
    auth = _header(headers, "Authorization") or ""
    m = re.fullmatch(r"bce-auth-v1/([^/]+)/(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)/(\d+)/([a-z0-9;-]+)/([0-9a-f]{64})", auth)
    if not m:
        return "malformed BOS authorization"
    ak, stamp, expires, signed, _ = m.groups()
    if not _equal(ak, creds.ak):
        return "unknown access key"
    _, why = _token(headers, "BOS", creds)
    if why:
        return why
    t = calendar.timegm(time.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ"))
    if not t - CLOCK_SKEW_S <= now <= t + int(expires):
        return "BOS signature expired"
    names = signed.split(";")
    for needed in ("host", "x-bce-date"):
        if needed not in names:
            return f"{needed} must be signed"
    if _header(headers, "x-bce-date") != stamp:
        return "x-bce-date differs from the signature's time"
    lines = []
    for name in sorted(names):
        value = _header(headers, name)
        if value is None:
            return f"signed header {name} missing"
        lines.append("%s:%s" % (name, _bos_quote(value.strip())))
    prefix = "bce-auth-v1/%s/%s/%s" % (ak, stamp, expires)
    canonical = "%s\n%s\n\n%s" % (method, path, "\n".join(lines))
    signing_key = hmac.new(creds.sk.encode(), prefix.encode(), hashlib.sha256).hexdigest()
    signature = hmac.new(signing_key.encode(), canonical.encode(), hashlib.sha256).hexdigest()
    return None if _equal(auth, "%s/%s/%s" % (prefix, signed, signature)) else "BOS signature does not match"


def scheme(headers) -> str:
    """Which scheme the Authorization header names; "" without one."""
    auth = _header(headers, "Authorization") or ""
    for prefix, name in (("AWS4-HMAC-SHA256 ", "v4"), ("AWS ", "v2"), ("OSS ", "OSS"), ("OBS ", "OBS"),
                         ("q-sign-algorithm=", "COS"), ("bce-auth-v1/", "BOS")):
        if auth.startswith(prefix):
            return name
    return "unknown" if auth else ""


def check(method, host, path, headers, tag, creds, now=None):
    """(scheme, reason): the scheme the PUT was signed with and why it is
    refused, or None when its signature holds for the credentials. `tag`
    is the provider tag whose token header goes with a v2 signature."""
    now = time.time() if now is None else now
    name = scheme(headers)
    if name == "v4":
        return name, check_v4(method, host, path, headers, creds, now)
    if name == "v2":
        return name, check_v2(method, host, path, headers, tag if tag in TOKEN_HEADERS else "s3", creds, now)
    if name in ("OSS", "OBS"):
        return name, check_oss(method, host, path, headers, name, creds, now)
    if name == "COS":
        return name, check_cos(method, host, path, headers, creds, now)
    if name == "BOS":
        return name, check_bos(method, host, path, headers, creds, now)
    return name, "no signature" if not name else "unknown signature scheme"


def scramble(data: bytes, key: str) -> bytes:
    """The uploader's 128-byte block scrambling, counted from the start of
    the file; applying it twice gives the bytes back (each block's changed
    byte is XORed with the one before it, which stays as it was)."""
    if not key:
        return bytes(data)
    out = bytearray(data)
    i = 0
    for start in range(0, len(out) - len(out) % 128, 128):
        c = ord(key[i]) & 0x7F or 1
        out[start + c] ^= out[start + c - 1]
        i = (i + 1) % len(key)
    return bytes(out)


descramble = scramble

#!/usr/bin/python3
"""What the object-storage services compute for a device's PUT.

  storage_sign_peer.py REQUESTS.json

REQUESTS: a list of {"ak", "sk", "token", "bucket", "endpoint", "key", "region",
"tokenHeader", "tag", "length", "time"} (time: UTC seconds). Prints a JSON
list, per request: the Authorization each signer must send ("v4" and "v2" from botocore,
"oss", "cos" and "bos" recomputed here from the services' rules) and the
date texts.
"""
import base64
import calendar
import hashlib
import hmac
import json
import sys
import time
import urllib.parse

from botocore.auth import HmacV1Auth, S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def http_date(t):
    return time.strftime("%a, %d %b %Y %H:%M:%S GMT", time.gmtime(t))


def v4(r):
    amz = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(r["time"]))
    url = "https://%s.%s/%s" % (r["bucket"], r["endpoint"], r["key"])
    req = AWSRequest(method="PUT", url=url, headers={
        "date": http_date(r["time"]),
        "x-amz-content-sha256": "UNSIGNED-PAYLOAD",
        "x-amz-date": amz,
        "x-amz-security-token": r["token"],
    })
    auth = S3SigV4Auth(Credentials(r["ak"], r["sk"], r["token"]), "s3", r["region"])
    req.context["timestamp"] = amz
    canonical = auth.canonical_request(req)
    signature = auth.signature(auth.string_to_sign(req, canonical), req)
    scope = "%s/%s/s3/aws4_request" % (amz[:8], r["region"])
    return ("AWS4-HMAC-SHA256 Credential=%s/%s,SignedHeaders=%s,Signature=%s"
            % (r["ak"], scope, auth.signed_headers(auth.headers_to_sign(req)), signature))


def v2(r):
    url = "https://%s.%s/%s" % (r["bucket"], r["endpoint"], r["key"])
    req = AWSRequest(method="PUT", url=url, headers={
        "Date": http_date(r["time"]),
        "Content-Type": "application/octet-stream",
        r["tokenHeader"]: r["token"],
    })
    auth = HmacV1Auth(Credentials(r["ak"], r["sk"], None))
    # Signed at the request's second, not now.
    auth._get_date = lambda: http_date(r["time"])
    # HmacV1Auth signs x-amz-* headers only; other services' token headers
    # are signed the same way under their own prefix.
    text = auth.canonical_string("PUT", urllib.parse.urlsplit(url), req.headers)
    if not r["tokenHeader"].startswith("x-amz-"):
        text = "PUT\n\napplication/octet-stream\n%s\n%s:%s\n/%s/%s" % (
            http_date(r["time"]), r["tokenHeader"], r["token"], r["bucket"], r["key"])
    else:
        # botocore names the bucket from the host (virtual-hosted style).
        text = text.replace("\n/%s" % r["key"], "\n/%s/%s" % (r["bucket"], r["key"]))
    return "AWS %s:%s" % (r["ak"], auth.sign_string(text))


def oss(r):
    text = "PUT\n\napplication/octet-stream\n%s\n%s:%s\n/%s/%s" % (
        http_date(r["time"]), r["tokenHeader"], r["token"], r["bucket"], r["key"])
    mac = hmac.new(r["sk"].encode(), text.encode(), hashlib.sha1).digest()
    return "%s %s:%s" % (r["tag"], r["ak"], base64.b64encode(mac).decode())


def cos(r):
    key_time = "%d;%d" % (r["time"], r["time"] + 3600)
    sign_key = hmac.new(r["sk"].encode(), key_time.encode(), hashlib.sha1).hexdigest()
    http_string = "put\n/%s\n\n\n" % r["key"]
    to_sign = "sha1\n%s\n%s\n" % (key_time, hashlib.sha1(http_string.encode()).hexdigest())
    signature = hmac.new(sign_key.encode(), to_sign.encode(), hashlib.sha1).hexdigest()
    return ("q-sign-algorithm=sha1&q-ak=%s&q-sign-time=%s&q-key-time=%s"
            "&q-header-list=&q-url-param-list=&q-signature=%s" % (r["ak"], key_time, key_time, signature))


def bos(r):
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(r["time"]))
    prefix = "bce-auth-v1/%s/%s/1800" % (r["ak"], stamp)
    headers = {
        "content-length": str(r["length"]),
        "content-type": "application/octet-stream",
        "host": "%s.%s" % (r["bucket"], r["endpoint"]),
        "x-bce-date": stamp,
        "x-bce-security-token": r["token"],
    }
    quote = lambda v: urllib.parse.quote_plus(v, safe="-_.~<>\"{}|\\^`")
    canonical = "\n".join("%s:%s" % (k, quote(headers[k])) for k in sorted(headers))
    request = "PUT\n/%s\n\n%s" % (r["key"], canonical)
    signing_key = hmac.new(r["sk"].encode(), prefix.encode(), hashlib.sha256).hexdigest()
    signature = hmac.new(signing_key.encode(), request.encode(), hashlib.sha256).hexdigest()
    return "%s/%s/%s" % (prefix, ";".join(sorted(headers)), signature)


def main():
    with open(sys.argv[1]) as f:
        requests = json.load(f)
    print(json.dumps([{"v4": v4(r), "v2": v2(r), "oss": oss(r), "cos": cos(r), "bos": bos(r),
                       "date": http_date(r["time"])} for r in requests]))


if __name__ == "__main__":
    main()

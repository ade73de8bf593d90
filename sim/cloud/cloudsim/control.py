"""The control interface: JSON over plain HTTP on 127.0.0.1, a port of its
own. POST /<operation> with a JSON object of arguments (GET for those that
take none); the answer is {"ok": true, "result": ...} or {"ok": false,
"error": "..."} with status 400. sim/cloud/simcloud.py is its client;
sim/cloud/README.md lists the operations.

Answers may carry what the device sent, secrets included (tests compare
them); they go to the caller only, never to a log.
"""
import base64
import http.server
import json
import resource
import socketserver
import threading

from . import events, names, storage
from .web import script_from_fields


class Control:
    def __init__(self, cloud):
        self.cloud = cloud
        self.ops = {name[3:]: getattr(self, name) for name in dir(self) if name.startswith("op_")}

    # --- the service ---------------------------------------------------------

    def op_status(self):
        return self.cloud.status()

    def op_stop(self):
        self.cloud.request_stop()
        return "stopping"

    def op_clock(self, offset_ms=None):
        """The cloud's clock (ms since 1970) and its offset from the host's;
        an offset given moves it."""
        if offset_ms is not None:
            self.cloud.clock_offset_ms = int(offset_ms)
        return {"now_ms": self.cloud.now_ms(), "offset_ms": self.cloud.clock_offset_ms}

    def op_usage(self):
        """The service's own CPU time and memory, for benchmarks that
        report it beside theirs."""
        usage = resource.getrusage(resource.RUSAGE_SELF)
        return {"cpu_user_s": usage.ru_utime, "cpu_system_s": usage.ru_stime,
                "max_rss_kib": usage.ru_maxrss}

    # --- devices -------------------------------------------------------------

    def op_provision_device(self, device_id, serial, locale=None, region=None):
        record = self.cloud.devices.provision(device_id, serial, locale, region)
        self.cloud.announce(f"device {device_id} provisioned")
        return record

    def op_account(self, user_name, binding_code, short_pk=None, auth_code=None, device_key=None):
        """An account a camera add may bind to (the same user name again
        replaces it)."""
        record = self.cloud.accounts.add(user_name, binding_code, short_pk, auth_code, device_key)
        self.cloud.announce("account added")
        return record

    def op_devices(self):
        return self.cloud.devices.all()

    # --- web interface -------------------------------------------------------

    def op_web_script(self, **fields):
        self.cloud.web.add_script(script_from_fields(fields))
        return "scripted"

    def op_web_scripts_clear(self):
        self.cloud.web.clear_scripts()
        return "cleared"

    def op_cert_bundle(self, raw_b64=None):
        """The CA bundle "cert_url" names (raw_b64 replaces it): its MD5 and
        the address."""
        if raw_b64 is not None:
            self.cloud.webif.set_bundle(base64.b64decode(raw_b64))
        md5 = self.cloud.webif.bundle_md5()
        return {"md5": md5, "path": f"/cert/{md5}"}

    def op_faces(self, device, persons=None):
        """The face list "/face/depot/device/sync" answers for the device:
        persons with their pictures (feature id, object-store URL, MD5)."""
        return self.cloud.webif.set_faces(device, persons or [])

    def op_web_log(self, path=None, since=0):
        return self.cloud.web.log(path, int(since))

    def op_web_log_clear(self):
        self.cloud.web.clear_log()
        return "cleared"

    # --- relay ---------------------------------------------------------------

    def op_relay_connections(self):
        return self.cloud.relay.list_connections()

    def op_relay_log(self, connection=None, device=None, channel=None):
        return self.cloud.relay.packet_log({"connection": connection, "device": device, "channel": channel})

    def op_relay_send(self, message=None, raw_b64=None, partial=False, connection=None, device=None,
                      channel=None):
        target = {"connection": connection, "device": device, "channel": channel}
        return self.cloud.relay.send(target, message, raw_b64, bool(partial))

    def op_relay_wakeups(self):
        """The wake-up notifications the relay's UDP port took, oldest first:
        peer, text, body (null when not JSON) and sig_ok."""
        return self.cloud.relay.wakeup_log()

    def op_relay_close(self, connection=None, device=None, channel=None):
        return self.cloud.relay.close({"connection": connection, "device": device, "channel": channel})

    def op_relay_reading(self, on, connection=None, device=None, channel=None):
        target = {"connection": connection, "device": device, "channel": channel}
        return self.cloud.relay.set_reading(target, bool(on))

    def op_relay_busy(self):
        """Exchanges waiting for the relay: connections waiting to be
        accepted, unread input of connections it reads, packets being
        handled or written."""
        return self.cloud.relay.busy()

    def op_relay_login(self, **script):
        """A scripted login answer: device (else any), response (fields laid
        over the default answer), omit (required fields left out), delay
        (s), answer (false: none at all), times (0: until stopped)."""
        self.cloud.relay.add_login_script(script)
        return "scripted"

    def op_relay_pings(self, answer, connection=None, device=None, channel=None):
        """Pings answered (true) or left without pong (false); without a
        target for every connection, now and later."""
        target = {"connection": connection, "device": device, "channel": channel}
        return self.cloud.relay.set_pings(target, bool(answer))

    def op_relay_split(self, on, seed=None):
        """Relay packets written cut at random bytes, in pieces apart (on),
        or whole (off); seed repeats the cuts."""
        self.cloud.relay.set_split(bool(on), seed)
        return bool(on)

    def op_relay_token(self, **script):
        """The answer to the next relay-token query: its properties (token,
        duration, interval, assignStrategy), device, times."""
        self.cloud.relay.add_token_script(script)
        return "scripted"

    def op_relay_event_auth(self, **script):
        """The answer to the next partner-event authorisation query: codes
        (the "recordDur" types), members over a freshly issued answer
        (support, authHost, authToken, expireIn, eventUpload, authInfo),
        omit, or response (the text as it goes), answer (false: none),
        device, times."""
        self.cloud.relay.add_event_auth_script(script)
        return "scripted"

    def op_relay_web(self, **script):
        """Web-interface requests answered by the relay (signatures checked):
        action with content or silent (times), or off."""
        self.cloud.relay.set_web(script)
        return "scripted"

    def op_wired_binding(self, device, user_name, locale=None):
        """The device's cable binding query (GWCIV3 over the relay) answers
        the account's user, binding code and short product key from now on."""
        account = self.cloud.accounts.find(user_name)
        if not isinstance(device, str) or not device or account is None:
            raise ValueError("wired_binding takes a device id and the user name of an account")
        self.cloud.relay.set_wired(device, dict(account, locale=locale or ""))
        return "bound"

    def op_relay_profile(self, device, text):
        """The profile the device's current-setting request is answered with."""
        if not isinstance(text, str) or not isinstance(device, str):
            raise ValueError("relay_profile takes a device id and a profile text")
        self.cloud.relay.set_profile(device, text)
        return "stored"

    def op_entity_set(self, device, key, value, push=False, cookie="app"):
        """Sets a value of the device's entity as the phone application does
        (value: JSON or its text); push tells the device at once with the
        cookie. How many connections were told."""
        if not isinstance(device, str) or isinstance(key, bool) or not isinstance(key, int):
            raise ValueError("entity_set takes a device id and an integer key")
        return self.cloud.relay.entity_set(device, key, value, bool(push), cookie)

    def op_entity(self, device):
        """The device's entity: key -> value, who set it ("camera" or the
        cookie) and its update time."""
        return self.cloud.relay.web.entities.entity(str(device))

    def op_entity_uploads(self, device):
        """The attribute lists the device uploaded, in order."""
        return self.cloud.relay.web.entities.uploads(str(device))

    def op_entity_push(self, device, attributes, cookie=None):
        """Sends a change message ({"key", "value"} attributes, cookie) to
        the device's main connection without storing it."""
        if not isinstance(attributes, list):
            raise ValueError("entity_push takes a list of attributes")
        return self.cloud.relay.entity_push(str(device), attributes, cookie)

    def op_relay_support(self, device):
        """The paths of each support-attribute save the device sent."""
        return self.cloud.relay.support_saves(str(device))

    def op_relay_saves(self, device):
        """The paths of each setting save (SBP) the device sent."""
        return self.cloud.relay.setting_saves(str(device))

    def op_relay_token_default(self, grant):
        """Token queries without a script granted (true, the start) or left
        unanswered (false)."""
        self.cloud.relay.set_default_token(bool(grant))
        return bool(grant)

    def op_relay_refusal(self, result):
        self.cloud.relay.set_refusal(result)
        return int(result)

    def op_media(self):
        return self.cloud.relay.media_summary()

    def op_relay_talk(self, viewer=None, audio_b64="", size=320, span=40, flags=None, end=True, stop_after=None,
                      connection=None, device=None, channel=None):
        target = {"connection": connection, "device": device, "channel": channel}
        return self.cloud.relay.talk(target, viewer, base64.b64decode(audio_b64), int(size), int(span), flags,
                                     bool(end), stop_after)

    def op_relay_talks(self):
        return self.cloud.relay.talk_states()

    def op_relay_panorama(self, device):
        """The panorama pieces the device sent: index, last index, length and
        the file (pano-<index>.jpg)."""
        return self.cloud.relay.pano_pieces(device)

    def op_relay_files(self):
        return self.cloud.relay.files_summary()

    def op_relay_raw_finish(self, mode):
        """When the relay confirms a raw-data file: "after" its description,
        "never", or "before" it (on the first chunk)."""
        self.cloud.relay.set_raw_finish(mode)
        return mode

    def op_relay_raw_files(self):
        """The raw-data files the devices sent over "file_sdup" connections."""
        return self.cloud.relay.raw_files_summary()

    # --- object storage ------------------------------------------------------

    def op_objects(self):
        return self.cloud.storage.objects()

    def op_relay_direct_storage(self, provider="ModeS3AWS", bucket=names.BUCKET, endpoint=None, ak=None, sk=None,
                                token=None, region="us-east-1", connection=None, device=None, channel=None,
                                **settings):
        """Issues direct-storage credentials for the bucket and sends them
        with the session parameters to the target (message command 2);
        the credentials and how many connections got them."""
        creds = self.cloud.storage.issue(bucket, provider, ak, sk, token, region)
        message = storage.direct_storage_message(provider, bucket, endpoint or names.by_label("storage").host,
                                                 creds, **settings)
        sent = self.cloud.relay.send({"connection": connection, "device": device, "channel": channel}, message)
        return {"ak": creds.ak, "sk": creds.sk, "token": creds.token, "region": creds.region, "sent": sent,
                "message": message}

    def op_storage_credentials(self, provider="ModeS3AWS", bucket=names.BUCKET, ak=None, sk=None, token=None,
                               region="us-east-1"):
        """Issues direct-storage credentials for the bucket without sending them."""
        creds = self.cloud.storage.issue(bucket, provider, ak, sk, token, region)
        return {"ak": creds.ak, "sk": creds.sk, "token": creds.token, "region": creds.region}

    def op_storage_script(self, fault, times=1, value=None):
        """Signed PUTs: "refuse" (403), "reset" mid-body or "slow" reading
        (value: bytes per second), for the next `times` (0: until cleared)."""
        return self.cloud.storage.script(fault, times, value)

    def op_storage_scripts_clear(self):
        self.cloud.storage.clear_scripts()
        return True

    def op_storage_slow_reads(self):
        """Bodies of signed PUTs read slowly: bytes, parts (each followed
        by a pause of its share of a second at the rate), rate."""
        return list(self.cloud.storage.slow_reads)

    def op_storage_refused(self):
        """Signed PUTs refused: bucket, key, scheme, reason, family."""
        return list(self.cloud.storage.refused)

    def op_storage_listen(self, family, on=True):
        """Opens or closes the storage's listeners of one family ("ipv4",
        "ipv6"); closed, they refuse connections. How many there were."""
        if family not in ("ipv4", "ipv6"):
            raise ValueError("family is ipv4 or ipv6")
        return self.cloud.storage.listening(family, bool(on))

    def op_storage_busy(self):
        """Exchanges waiting for the storage: connections waiting to be
        accepted or to send their request, requests read whole and not
        answered yet."""
        return self.cloud.storage.busy()

    def op_storage_descramble(self, bucket, key, scramble_key):
        """The path of the object's bytes unscrambled with the upload's key."""
        return self.cloud.storage.descramble(bucket, key, scramble_key)

    # --- the partner event service -------------------------------------------

    def op_event_auth(self, device, expire_in=600, event_upload=None):
        """A fresh event-service token for the device and the authorisation
        answer naming it."""
        if self.cloud.devices.find(device) is None:
            raise ValueError(f"no device {device}")
        return self.cloud.events.issue(device, expire_in, event_upload or events.UPLOAD_PATH)

    def op_event_revoke(self):
        self.cloud.events.revoke()
        return True

    def op_event_requests(self):
        return self.cloud.events.requests()

    def op_event_posts(self):
        return self.cloud.events.posts()

    # --- log uploads ---------------------------------------------------------

    def op_log_uploads(self):
        return self.cloud.logs.uploads()

    # --- the P2P broker ----------------------------------------------------------

    def op_p2p_ice(self, **script):
        return self.cloud.p2p.script_ice(**script)

    def op_p2p_split(self, on, seed=None):
        return self.cloud.p2p.set_split(on, seed)

    def op_p2p_messages(self, since=0):
        return self.cloud.p2p.messages(since)

    # --- dispatch --------------------------------------------------------------

    def call(self, op, args):
        fn = self.ops.get(op)
        if fn is None:
            raise KeyError(f"no operation {op!r}")
        if not isinstance(args, dict):
            raise ValueError("arguments must be a JSON object")
        return fn(**args)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60
    # Clients keep their connection for the next call: the answer's head and
    # body go out at once, not held back until the head is acknowledged.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass

    def _answer(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _serve(self):
        op = self.path.strip("/").split("?", 1)[0]
        try:
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            args = json.loads(raw) if raw.strip() else {}
            result = self.server.control.call(op, args)
        except TypeError as e:
            self._answer(400, {"ok": False, "error": f"bad arguments for {op}: {e}"})
        except (KeyError, ValueError) as e:
            self._answer(400, {"ok": False, "error": str(e)})
        except Exception as e:        # a fault of ours is the caller's error, not our exit
            self.server.control.cloud.report(f"control {op} failed: {e!r}")
            self._answer(500, {"ok": False, "error": repr(e)})
        else:
            self._answer(200, {"ok": True, "result": result})

    do_GET = do_POST = _serve


class ControlServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, control, port=0):
        self.control = control
        super().__init__(("127.0.0.1", port), _Handler)

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def start(self):
        threading.Thread(target=self.serve_forever, args=(0.1,), name="control", daemon=True).start()
        return self.server_address[1]

"""A relay connection of the cloud probe against the simulated cloud: a
provisioned device, the probe's login record and store filled as the camera
core fills them, the fake host answering the relay address."""
import dataclasses
import time

from conftest import HANG_LIMIT

CA_FILE = "/opt/pelux/ca-bundle-add.crt"
VERSION = "5.2"


@dataclasses.dataclass
class Relay:
    probe: object
    cloud: object
    record: dict
    device: str
    address: tuple

    def connect(self, conn="a", **kinds):
        """A new connection (main by default), connected; its result."""
        self.probe.call("new", conn=conn, **kinds)
        return self.probe.call("connect", conn=conn)

    def login(self, conn="a"):
        return self.probe.call("login", conn=conn, wait=True)

    def online(self, conn="a", **kinds):
        result = self.connect(conn, **kinds)
        assert result["ret"] == 0, result
        result = self.login(conn)
        assert result["ret"] == 0, result
        return result

    def relay_log(self):
        """The relay's records of this device's connections, newest last."""
        return self.cloud.call("relay_log", device=self.device)

    def last_connection(self):
        conns = [c for c in self.cloud.call("relay_connections") if c["device_id"] == self.device]
        return conns[-1]

    def wait_closed(self, timeout=HANG_LIMIT):
        """Who closed the last connection, once the relay has seen it closed
        (its reader notes the close when it next runs; the limit only stops
        a hang); None when it stays open."""
        deadline = time.monotonic() + timeout
        while True:
            closed = self.last_connection()["closed_by"]
            if closed or time.monotonic() > deadline:
                return closed
            time.sleep(0.01)

    def packets_in(self, kind=None):
        log = self.relay_log()[-1]["log"]
        return [e for e in log if e.get("dir") == "in" and (kind is None or e.get("type") == kind)]

    def wait_packets(self, kind, count, pred=None, timeout=HANG_LIMIT):
        """The packets of a type that the relay has read, once there are at
        least count of them (it logs them as its loop reads them; the limit
        only stops a hang)."""
        deadline = time.monotonic() + timeout
        while True:
            found = [p for p in self.packets_in(kind) if pred is None or pred(p)]
            if len(found) >= count or time.monotonic() > deadline:
                return found
            time.sleep(0.01)

    def storage_idle(self, timeout=60.0):
        """Waits until the simulated storage serves no exchange (the camera's
        HTTP budget runs on the probe's clock: a test that moves it waits
        for this first, so an upload on its way is never expired by a busy
        machine's slowness). The limit only stops a hang."""
        deadline = time.monotonic() + timeout
        while self.cloud.call("storage_busy"):
            assert time.monotonic() < deadline, "the storage stays busy"
            time.sleep(0.01)

    def step_clock(self, ms, relay=False):
        """One step of the probe's clock (CloudProbe.step: by at most ms, to
        the next deadline of a wait at the latest), unless the simulated
        storage (with relay: or the relay) still serves an exchange: the
        camera's budgets for their answers run on that clock, and a busy
        machine would otherwise see an upload or an answer on its way
        expire. The ms it moved (0: it did not)."""
        if self.cloud.call("storage_busy") or (relay and self.cloud.call("relay_busy")):
            return 0
        return self.probe.step(ms)

    def caught_up(self):
        """Whether the relay has taken all the device wrote, and neither it
        nor the simulated storage owes an answer."""
        return not unsent(self.address[1]) and not self.cloud.call("relay_busy") \
            and not self.cloud.call("storage_busy")

    def step_when_taken(self, ms):
        """step_clock (relay included), and only once the device has nothing
        unsent to the relay: a write the relay is still taking waits for
        room on the probe's clock, up to the send time-out, and a busy
        machine must not see it run out. The ms it moved (0: it did not)."""
        if not self.caught_up():
            return 0
        return self.probe.step(ms)

    def settle(self, done, step_ms, limit_s, pause_s, why=lambda: ""):
        """Moves the clock in steps (`step_clock`) until done() gives
        something; that. The limit only stops a hang; why() says what the
        wait found when it runs out."""
        deadline = time.monotonic() + limit_s
        while True:
            got = done()
            if got:
                return got
            assert time.monotonic() < deadline, why()
            self.step_clock(step_ms)
            time.sleep(pause_s)

    def keepalive_settled(self, streams=(0, 1), limit_s=HANG_LIMIT, step_ms=20):
        """Moves the clock in 20 ms steps, 50 ms of real time apart, until
        the sessions' relay connections have read the pongs of their last
        pings. The camera gives up after three pings 20 s apart without a
        pong, on the probe's clock, while the relay answers in real time: a
        test that moves the clock fast waits for this after every stretch of
        less than 20 s. The small steps keep the wait short on the clock, but
        how many it takes depends on how busy the machine is. With step_ms=0
        the clock stays: a logged-in connection with nothing left to send
        reads its pong as it arrives, so a test that measures the stream's
        own timing loses no clock to the wait."""
        def read():
            return not any(self.probe.call("api", fn="state", stream=s).get("ping_outstanding")
                           for s in streams)
        if step_ms:
            self.settle(read, step_ms, limit_s, 0.05, lambda: "a pong is not read")
            return
        deadline = time.monotonic() + limit_s
        while not read():
            assert time.monotonic() < deadline, "a pong is not read"
            time.sleep(0.02)

    def answer_relay(self, *answers):
        """The fake host's relay-address answers, in order (the last stays)."""
        self.probe.call("host_relay", answers=list(answers))

    def to(self, address):
        return {"ip1": address[0], "port1": address[1]}


def unsent(port):
    """The most bytes a connection to the port has written that its peer
    has not taken yet (the send queues of the namespace's socket table)."""
    most = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except FileNotFoundError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == "01" and int(fields[2].rsplit(":", 1)[1], 16) == port:
                most = max(most, int(fields[4].split(":")[0], 16))
    return most


def set_product_setting(board, key, value):
    """Writes one key of the board's product settings, in place of its line."""
    conf = board.path("/opt/pelux/product.conf")
    lines = [l for l in conf.read_text().splitlines() if l.partition("=")[0].strip() != key]
    conf.write_text("\n".join(lines + [f"{key} = {value}"]) + "\n")


def make_relay(sim_cloud, cloud_probe, device="RLY00001", serial="SNR00001", record=None, **env) -> Relay:
    """A probe logged in as the device; record: the device's provisioning
    record when a probe before this one made it already."""
    record = record or sim_cloud.provision_device(device, serial)
    probe = cloud_probe(**env)
    probe.call("login_record", username=record["user_name"], cloudtoken=record["cloud_token"],
               unifiedid=record["unified_id"], product_key=record["product_key"],
               product_secret=record["product_secret"], cert_path=CA_FILE)
    probe.call("config", key=2, value=device)
    probe.call("config", key=5, value=VERSION)
    probe.call("config", key=9, value=sim_cloud.host("relay"))
    probe.call("stream_config", stream=0, width=1920, height=1080, codec="h265")
    probe.call("stream_config", stream=1, width=640, height=360, codec="h264")
    probe.call("worklog", op="setup", index=1, dir=None, device_id=device)
    relay = Relay(probe, sim_cloud, record, device, sim_cloud.endpoint("relay"))
    relay.answer_relay(relay.to(relay.address))
    return relay

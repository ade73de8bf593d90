"""The access-point road: a fresh camera with "APMode" on raises its own
access point, the phone (tests/support/ap_phone.py) in a network namespace
of its own asks for the key and the Wi-Fi list and sends the credentials of
a cloud account; the camera joins the phone's network, is bound to the
account at the simulated cloud and logs in at its relay."""
import re
import subprocess

from ap_side import PhoneSide, udp_listening
from conftest import wait_until
from entry_support import DEVICE_ID, MAC, camera, log_text, logged_in, start_ready, wait_log

WIFI_PASSWORD = "wifi-pass-Ap19"
BINDING_CODE = "BIND-7319"
USER = "dana@example.net"


def test_phone_provisions_the_camera_through_its_access_point(board, sim_cloud, start_program):
    # The camera's Wi-Fi interface is the veth end facing the phone (made
    # once the simulated cloud runs, as camera() asks).
    phone = PhoneSide(device_link="wlan0")
    try:
        subprocess.run(["ip", "link", "set", "wlan0", "address", MAC.lower()], check=True)
        camera(board, "APMode=On\nQrcodeAutoRegister=Off\nSupportWiFi=On\n")
        account = sim_cloud.call("account", user_name=USER, binding_code=BINDING_CODE, short_pk="ab12")
        sim_cloud.call("relay_web")
        board.path("/sim/ctl/iwlist").write_text(
            "Cell 01 - Address: AA:BB:CC:11:22:33\n"
            "          ESSID:\"HomeNet\"\n"
            "          Quality=60/100  Signal level=-50 dBm\n"
            "          IE: IEEE 802.11i/WPA2 Version 1\n")
        run_ = start_ready(start_program, board)
        try:
            assert wait_until(udp_listening, 60), log_text(board)[-6000:]
            ap = [line for line in board.journal() if line.startswith("prog wifi_stream.sh AP ")]
            assert len(ap) == 1, board.journal()
            ssid = ap[0].split(" ", 3)[3]
            mac = MAC.replace(":", "").lower()
            match = re.fullmatch(r"CC_(.*)_0_([0-9A-F]{2})", ssid)
            assert match and match.group(1).endswith("_" + mac[8:]), ssid
            check = 0
            for c in ssid[3:-3]:
                check ^= ord(c)
            assert match.group(2) == "%02X" % check, ssid

            credentials = {"ssid": "HomeNet", "password": WIFI_PASSWORD, "user": account["user_name"],
                           "token": BINDING_CODE, "locale": "en_US", "qkey": "ab12", "of": "+01:00"}
            replies = phone.phone([
                {"request": 1},
                {"request": 5},
                # Any station can send a name the camera refuses: it is
                # answered so, and the exchange waits for the phone.
                {"credentials": dict(credentials, ssid="Home\nNet")},
                {"credentials": credentials},
            ])
            assert replies[0]["form"] == "indented" and replies[0]["reply"]["reply"] == 2
            assert replies[1]["form"] == "compact"
            assert [w["ssid"] for w in replies[1]["reply"]["wifilist"]] == ["HomeNet"]
            assert replies[2]["reply"] == {"reply": 4, "result": "1"}
            assert replies[3]["reply"] == {"reply": 4, "result": "0"}

            assert sim_cloud.wait_for(f"device {DEVICE_ID} registered"), (sim_cloud.output(),
                                                                           log_text(board)[-6000:])
            journal = board.journal()
            joins = [i for i, line in enumerate(journal) if line.startswith("prog wifi_stream.sh managed HomeNet ")]
            assert joins and joins[0] > journal.index(ap[0]), journal
            assert wait_until(lambda: USER in board.path("/etc/conf/config.cfg").read_text(errors="replace")), \
                log_text(board)[-6000:]
            assert wait_until(lambda: logged_in(sim_cloud)), sim_cloud.call("relay_connections")
            assert wait_log(board, "server_status(3)=CC_SERVER_STATUS_ONLINE", run=run_), log_text(board)[-6000:]
            # The camera joined no other network on the way.
            managed = [line for line in board.journal() if line.startswith("prog wifi_stream.sh managed")]
            assert all(line.startswith("prog wifi_stream.sh managed HomeNet ") for line in managed), managed
        finally:
            assert run_.stop() == 0, log_text(board)[-4000:]
        logs = log_text(board) + run_.output()
        for secret in (WIFI_PASSWORD, BINDING_CODE):
            assert secret not in logs, secret
    finally:
        phone.close()

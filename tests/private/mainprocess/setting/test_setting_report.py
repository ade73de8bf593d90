"""What the device tells the cloud about its settings, through coreprobe on
a board: member order as python's json reads it with object_pairs_hook,
each report element as xml.etree parses it, and the expected lists written
out from the product's capability table."""
import json
import xml.etree.ElementTree as ET


def pairs(text):
    """JSON with every object as a list of (name, value) pairs, in order."""
    return json.loads(text, object_pairs_hook=list)


def show(core_probe, **device):
    answer = core_probe("caps", "show", json.dumps(device))
    assert "error" not in answer, answer
    return pairs(answer["caps"])


def member(obj, name):
    found = [v for k, v in obj if k == name]
    assert len(found) == 1, (name, obj)
    return found[0]


def full_values(caps, name):
    path = "profile/general/" + name
    return [v for entry in member(caps, "full") for k, v in entry if k == path]


def product_setting(board, key):
    for line in board.path("/opt/pelux/product.conf").read_text().splitlines():
        name, _, value = line.partition("=")
        if name.strip() == key:
            return value.strip()
    return None


REGISTER = {"useremail": "owner@example.org", "password": "bind-7788", "devicename": "Hall",
            "checkImei": "0", "solution": "s1", "chip": "c1", "factory": "f1", "imeiDeviceType": "1",
            "local": "en", "zoneId": "Europe/Berlin", "appShortPK": "AbCd", "addToken": "add-5566"}


def test_full_list_order_and_values(core_probe):
    caps = show(core_probe, features=[517, 518])
    full = member(caps, "full")
    assert all(len(entry) == 1 for entry in full)
    names = [entry[0][0][len("profile/general/"):] for entry in full]
    assert names[:6] == ["webSocket", "model", "imageType", "directStorage", "newp2p", "autoCruise"]
    assert names[-2:] == ["faceInStream", "HDR"]
    assert full_values(caps, "soundDetection") == ["1"]
    assert full_values(caps, "soundDetectionCam") == ["1"]
    assert full_values(caps, "soundSensitivity") == ["1", "supportKey_2*0~100"]
    without = show(core_probe, features=[])
    assert full_values(without, "soundDetection") == ["0"]
    assert full_values(without, "soundDetectionCam") == ["0"]
    # Low-power devices: the status item is told, direct storage is not.
    doorbell = show(core_probe, features=[], deviceType="Doorbell")
    assert full_values(doorbell, "status") == ["0"]
    assert full_values(doorbell, "directStorage") == []


def test_update_list_and_granted_default_items(core_probe):
    caps = show(core_probe, features=[517],
                profile="<profile><general><soundDetection/><soundDetectionCam/>"
                        "<webSocket support=\"1\"/></general></profile>",
                defaults={"5": "1"})
    update = member(caps, "update")
    assert [k for k, _ in update] == ["deviceid", "token", "paths"]
    paths = member(update, "paths")
    assert all([k for k, _ in entry] == ["path", "support", "supportKey"] for entry in paths)
    sent = {member(e, "path"): (member(e, "support"), member(e, "supportKey")) for e in paths}
    assert sent["profile/general/soundDetection"] == ("1", "")
    assert sent["profile/general/soundDetectionCam"] == ("1", "")
    assert "profile/general/webSocket" not in sent
    items = member(caps, "items")
    elements = {member(i, "path"): ET.fromstring(member(i, "element")) for i in items}
    assert sorted(elements) == ["profile/general/soundDetection", "profile/general/soundDetectionCam"]
    assert all(e.text == "On" for e in elements.values())


def test_register_body(board, core_probe):
    caps = show(core_probe, features=[], register=REGISTER, comment="hello", attributeList="{\"k\": [1, 2]}")
    body = member(caps, "register")
    assert [k for k, _ in body] == [
        "useremail", "password", "deviceid", "devicename", "checkImei", "solution", "chip", "factory",
        "imeiDeviceType", "productkey", "modelid", "attributeList", "comment", "ostype", "osversion",
        "coredeviceid", "devicetype", "devicetoken", "subscribetype", "local", "zoneId", "timezone",
        "remark", "initiateid", "clientVersion", "firmwareVersion", "appShortPK", "serialNumber",
        "version", "addToken", "settingAttrs"]
    assert member(body, "productkey") == product_setting(board, "product_key_id")
    assert member(body, "version") == "281479271813224"
    assert member(body, "attributeList") == [("k", [1, 2])]
    assert member(body, "deviceid") == member(body, "coredeviceid") == member(body, "devicetoken")
    assert member(body, "settingAttrs") == member(caps, "full")
    log = board.path("/tmp/camerasdk.log").read_text(errors="replace")
    for secret in ("owner@example.org", "bind-7788", "add-5566"):
        assert secret not in log


def test_status_report(core_probe):
    assert core_probe("store", "set", 10, "tok-9")["result"] == 0
    assert core_probe("store", "set", 18, "pk-acct")["result"] == 0
    answer = core_probe("caps", "report", "status", 3)
    assert answer["result"] == 0 and answer["keys"] == ["pk-acct"]
    report = pairs(answer["reports"][0])
    assert [k for k, _ in report] == ["deviceid", "token", "savetype", "phoneid", "timestamp", "paths"]
    assert member(report, "token") == "tok-9" and member(report, "savetype") == "2"
    (entry,) = member(report, "paths")
    assert member(entry, "path") == "profile/general/status"
    element = ET.fromstring(member(entry, "element"))
    assert (element.tag, element.text) == ("status", "OffBySchedule")

    card = pairs(core_probe("caps", "report", "sdcard", 2)["reports"][0])
    element = ET.fromstring(member(member(card, "paths")[0], "element"))
    assert element.tag == "sdCard"
    assert [(c.tag, c.text) for c in element] == [("status", "2"), ("recordModel", "3")]


def test_bad_description_is_refused(core_probe):
    assert "error" in core_probe("caps", "show", "{not json")
    assert "error" in core_probe("caps", "show", json.dumps({"profile": "<profile><general>"}))

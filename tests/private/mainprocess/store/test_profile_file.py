"""The device profile config.xml read by outside readers: xmllint checks
every file the probe makes, python's ElementTree reads the default
profile, the structured items and the cloud-style texts fed to a reload,
and a probe killed while it saves always leaves a file that parses."""
import json
import random
import signal
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

PROFILE = "/etc/conf/config.xml"

# The default profile in document order: (item, text); None: no text.
DEFAULT_ITEMS = [
    ("title", "just test"), ("description", "audio=2"), ("status", "On"), ("volumeMute", "On"),
    ("DVRPlan", "2-Week trial"), ("motionDetection", "On"), ("motionSensitivity", "52"),
    ("motionSensitivityLevel", "0"), ("soundDetection", "On"), ("soundSensitivity", "90"),
    ("soundSensitivityLevel", "0"), ("faceDetection", "On"), ("faceSensitivity", "1"),
    ("recordTo", "Cloud"), ("infraredLight", "Auto"), ("nightVision", "Auto"),
    ("cloudRecord", "On"), ("statusLight", "On"), ("HDVideo", "On"),
    ("backgroundAudioStreaming", "Off"), ("wifiNetWork", "xqv-2.4G"), ("macAddress", None),
    ("deviceType", None), ("videoQuality", "high"), ("zoomScale", "0"), ("cameraSound", "On"),
    ("antiFlicker", "50"), ("cameraImageRotate", "0"), ("notificationInterval", "10"),
    ("networkQuality", "1"), ("wifiQuality", "1"), ("pirDetection", "On"), ("batteryMode", "Off"),
    ("mechicalShutter", "On"), ("phoneNotification", "On"), ("emailNotification", "Off"),
    ("tamperDetection", "On"), ("offlineConfig", "On"), ("temperature", "28"),
    ("personStatus", "Off"), ("imageType", "0"), ("speechRecognition", "Off"), ("reboot", "On"),
    ("log", "On"), ("opticalZoom", "50"), ("sdcardFeature", "0"), ("recordTime", "15"),
    ("PIRSensitivity", "90"), ("bellRing", "On"), ("usedScene", "0"),
    ("timeZone", "Asia/Shanghai"), ("PIRStatus", "On"), ("sceneFeature", "31"),
    ("fullDuplexTalk", "Off"), ("selfDefine", None), ("selfUnreg", "Off"), ("p2pthumb", "Off"),
    ("quorvel", "Off"), ("liveCtrl", "Off"), ("light", "Off"), ("lightFeature", "Off"),
    ("acoustoOptic", "Off"), ("acoustoOpticFeature", "Off"), ("webSocket", None),
    ("newp2p", None), ("model", None), ("imageType", None), ("resolution", "1080x720"),
    ("peopleDetection", "0ff"), ("peopleDetectionNotify", "OffByManual"), ("ptzPano", "0ff"),
    ("motionTrack", "Off"), ("localPlaybackMode", "1"), ("motionTrackBackTime", "30"),
    ("directStorage", "Off"), ("paymentDetection", "Off"), ("paymentDuration", "10"),
    ("offdutyDetection", "Off"), ("offdutyDuration", "300"),
]
SUPPORT_KEYS = {"motionSensitivity": "2*0~100", "soundSensitivity": "2*0~100",
                "nightVision": "1*0-1-2", "antiFlicker": "1*50-60", "cameraImageRotate": "1*0-180"}


@pytest.fixture
def probe(board, build_dir):
    def run(*args, check=True):
        r = subprocess.run([str(build_dir / "tests" / "profile_probe"), PROFILE, *map(str, args)],
                           env=board.env(), capture_output=True, text=True, timeout=60)
        if check:
            assert r.returncode == 0, r.stdout + r.stderr
        return r.stdout

    board.path(PROFILE).parent.mkdir(parents=True, exist_ok=True)
    return run


def linted(board, path=PROFILE):
    """The file's root after xmllint found it well formed."""
    r = subprocess.run(["xmllint", "--noout", str(board.path(path))], capture_output=True,
                       text=True)
    assert r.returncode == 0, r.stderr
    return ET.parse(board.path(path)).getroot()


def general(root):
    assert root.tag == "profile"
    return root.find("general")


def test_default_profile_as_an_outside_reader_sees_it(board, probe):
    assert probe("init") == "0\n"
    root = linted(board)
    raw = board.path(PROFILE).read_text()
    lines = raw.splitlines()
    assert lines[0] == '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>'
    assert lines[1:3] == ["<profile>", "    <general>"]
    assert lines[-2:] == ["    </general>", "</profile>"]
    items = list(general(root))
    assert [(e.tag, e.text) for e in items] == DEFAULT_ITEMS
    assert all(line.startswith("        <") for line in lines[3:-2])
    for e in items:
        assert e.get("Support") == "1", e.tag
        assert e.get("SupportKey") == SUPPORT_KEYS.get(e.tag), e.tag
        assert set(e.attrib) <= {"Support", "SupportKey"}
    assert general(root).find("motionRegions") is None

    # Read back by the store: lookups find the first imageType; empty
    # elements have no value.
    names = [name for name, _ in DEFAULT_ITEMS]
    got = probe("texts", *names).splitlines()
    first = dict(reversed(DEFAULT_ITEMS))
    assert got == [first[name] or "<missing>" for name in names]


def cloud_profile(structures):
    """A profile as the cloud writes it: no declaration, one line, the
    given structured elements below general beside a few plain items."""
    root = ET.Element("profile")
    g = ET.SubElement(root, "general")
    for name, text in (("status", "On"), ("motionSensitivity", "40"), ("timeZone", "UTC")):
        ET.SubElement(g, name, Support="1").text = text
    for element in structures:
        g.append(element)
    return ET.tostring(root, encoding="unicode")


def element(tag, children=(), text=None, **attrib):
    e = ET.Element(tag, {k: str(v) for k, v in attrib.items()})
    e.text = text
    e.extend(children)
    return e


EMPTY_STRUCTURES = ["scheduleTurnOff", "cruiseSchedules", "motionRegions", "privacyRegion",
                    "alarmBuzz", "pictureQuality", "faceRecognitionArgs"]


def test_structured_items_as_written(board, probe, tmp_path):
    text = tmp_path / "cloud.xml"
    text.write_text(cloud_profile([element(n, support="1") for n in EMPTY_STRUCTURES]))
    assert probe("reload", text) == "0\n"
    assert probe("structures") == "0\n"
    g = general(linted(board))

    privacy = g.find("privacyRegion")
    assert [c.tag for c in privacy] == ["privacyRegionList"]
    rows = [v.attrib for v in privacy.find("privacyRegionList")]
    assert [list(r) for r in rows] == [["id", "left", "top", "width", "height", "a", "r", "g", "b"]] * 3
    assert rows[2] == dict(zip(rows[2], ["3", "9000", "9000", "1000", "1000", "255", "255", "255", "255"]))

    turn_off = g.find("scheduleTurnOff")
    assert turn_off.get("support") == "1"
    assert [c.tag for c in turn_off] == ["status", "type", "schedulesOn"]
    assert (turn_off.findtext("status"), turn_off.findtext("type")) == ("On", "1")
    first = turn_off.find("schedulesOn")[0]
    assert list(first.attrib) == ["start", "end", "activeStart", "activeEnd", "name", "status",
                                  "repeat", "repeatType", "id", "type"]
    assert first.attrib == {"start": "1700000000", "end": "1700003600",
                            "activeStart": "1700000000", "activeEnd": "1700003600",
                            "name": "window 1", "status": "On", "repeat": "127",
                            "repeatType": "2", "id": "1", "type": "1"}
    cruise = g.find("cruiseSchedules")
    assert [c.tag for c in cruise] == ["status", "schedules"]
    assert list(cruise.find("schedules")[1].attrib)[:4] == ["startTime", "endTime",
                                                           "activeStartTime", "activeEndTime"]
    assert cruise.find("schedules")[1].get("status") == "Off"

    regions = g.findall("motionRegions/motionRegion")
    assert [[c.tag for c in r] for r in regions] == [
        ["id", "left", "top", "right", "bottom", "sensitivity", "enable"]] * 2
    assert [r.findtext("enable") for r in regions] == ["true", "false"]
    assert regions[0].findtext("sensitivity") == "80"

    assert [(c.tag, c.text) for c in g.find("alarmBuzz")] == [("status", "On"), ("buzzTime", "15")]
    assert g.find("pictureQuality/args").attrib == {"level": "2", "bitrate": "1024",
                                                    "maxqp": "45", "minqp": "20"}
    args = g.find("faceRecognitionArgs/args").attrib
    assert list(args) == ["on", "maxNum", "fdThre", "genderThre", "clarityThre", "angleThre",
                          "imgQualityThre", "minSize", "maxSize", "isResize", "reSizeLen",
                          "imgScale", "isFaceTrack"]
    assert args["reSizeLen"] == "112"
    card = g.find("sdCard")
    assert card.get("Support") == "1"
    assert card.findtext("recordModel") == "3"


def test_cloud_text_read_back_through_the_accessors(board, probe, tmp_path):
    value = lambda **a: element("value", **a)  # noqa: E731
    structures = [
        element("scheduleTurnOff", [element("status", text="true"), element("type", text="0"),
                                    element("schedules", [value(start="10", end="20",
                                                                activeStart="1", activeEnd="2",
                                                                name="night", status="On",
                                                                repeat="3", repeatType="1",
                                                                id="7", type="0")])],
                support="3"),
        element("motionDetectionSchedules", [element("status", text="Off"),
                                             element("schedules")]),
        element("scheduleOffduty", [element("status", text="On"), element("schedules", [
            value(startTime="100", endTime="200", name="shift", status="Off", id="1")])]),
        element("motionRegions", [element("motionRegion", [
            element(tag, text=text) for tag, text in (("id", "4"), ("left", "1"), ("top", "2"),
                                                      ("right", "3"), ("bottom", "4"),
                                                      ("sensitivity", "60"), ("enable", "true"))])]),
        element("paymentRegions", [element("valueList", [value(id=1, x=2, y=3, width=4, height=5),
                                                         value(id=6, x=7, y=8, width=9, height=10)])]),
        element("offdutyRegions", [element("valueList")]),
        element("alarmBuzz", [element("status", text="true"), element("buzzTime", text="30")]),
        element("sdCard", [element("status", text="1"), element("recordModel", text="2")]),
    ]
    text = tmp_path / "cloud.xml"
    text.write_text(cloud_profile(structures))
    assert probe("reload", text) == "0\n"
    linted(board)
    got = json.loads(probe("dump"))
    assert got["scheduleTurnOff"] == {
        "support": 3, "status": 1, "mode": 0, "count": 1,
        "entries": [{"status": 1, "id": 7, "repeat": 3, "repeatType": 1, "type": 0,
                     "name": "night", "start": "10", "end": "20", "activeStart": "1",
                     "activeEnd": "2"}]}
    assert got["scheduleTurnOffSupport"] == 3
    assert got["motionDetectionSchedules"] == {"support": 0, "status": 0, "mode": 0, "count": 0,
                                               "entries": []}
    offduty = got["scheduleOffduty"]
    assert (offduty["status"], offduty["count"]) == (1, 1)
    assert offduty["entries"][0]["start"] == "100" and offduty["entries"][0]["status"] == 0
    assert got["cruiseSchedules"] is None
    assert got["motionRegions"] == [[4, 1, 2, 3, 4, 60, 1]]
    assert got["paymentRegions"] == [[1, 2, 3, 4, 5], [6, 7, 8, 9, 10]]
    assert got["offdutyRegions"] == []
    assert got["privacyRegion"] is None
    assert got["alarmBuzz"] == [1, 30]
    assert got["recordModel"] == 2


def test_a_kill_during_saves_leaves_a_file_that_parses(board, probe, build_dir):
    assert probe("init") == "0\n"
    kills = 0
    for seed in (1, 2, 3):
        rnd = random.Random(seed)
        end = time.monotonic() + 3.0
        while time.monotonic() < end:
            loop = subprocess.Popen([str(build_dir / "tests" / "profile_probe"), PROFILE, "loop"],
                                    env=board.env(), stdout=subprocess.PIPE, text=True)
            assert loop.stdout.readline() == "ready\n"
            time.sleep(rnd.uniform(0.0, 0.2))
            loop.send_signal(signal.SIGKILL)
            loop.wait()
            loop.stdout.close()
            kills += 1
            g = general(linted(board))
            # Saved one after the other: the wifi name is the same step's
            # or the step before.
            step = int(g.findtext("motionSensitivity"))
            wifi = g.findtext("wifiNetWork")
            assert wifi in (f"net-{step}", f"net-{step - 1}", "xqv-2.4G"), (step, wifi)
            assert len(list(g)) == len(DEFAULT_ITEMS)
    assert kills >= 3

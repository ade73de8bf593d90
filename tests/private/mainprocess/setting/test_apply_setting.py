"""The stored settings pushed into a recording product through coreprobe on
a board whose config.xml python's xml.etree wrote: the product operations
in order, written out by hand from the table of items."""
import subprocess
import xml.etree.ElementTree as ET

# The product's slots as the probe numbers them.
DEV, VIDEO, AUDIO, PTZ = 0, 1, 2, 12
# Parameter store indexes.
KEY_UPDATEPRESTATUS, KEY_FD, KEY_FR = 12, 55, 85

ALL_FEATURES = [512, 258, 521, 523, 571, 577, 526, 546, 583, 266, 524, 264, 522, 555, 556, 514, 517,
                518, 516, 260, 531, 538, 540, 551, 552, 519, 515, 545, 572, 539, 525, 257, 532, 533,
                534, 544, 529]


def write_profile(board, status="On", motion_regions=()):
    """config.xml with every item of the settings."""
    root = ET.Element("profile")
    general = ET.SubElement(root, "general")

    def item(name, text=None, **attrs):
        element = ET.SubElement(general, name, {k: str(v) for k, v in attrs.items()})
        if text is not None:
            element.text = str(text)
        return element

    for name, text in [("cameraImageRotate", 3), ("volumeMute", "Off"), ("HDVideo", "Off"),
                       ("antiFlicker", 50), ("faceInStream", "Off"), ("HDR", "On"),
                       ("timeZone", "Asia/Tokyo offset 32400"), ("opticalZoom", 2),
                       ("acoustoOpticAlarmDur", 15), ("motionTrackBackTime", 10), ("recordTime", 20),
                       ("bellRing", "OffByManual"), ("usedScene", 1), ("PIRStatus", "On"),
                       ("PIRSensitivity", 2), ("PIRBoundary", 3), ("batteryalarmThreshold", 20),
                       ("motionDetectionCam", "Off"), ("soundDetectionCam", "On"),
                       ("soundSensitivity", 100), ("motionSensitivity", 30), ("lightIntensity", 40),
                       ("cameraFocus", 1), ("sdCardRecordDuration", 30), ("nightVision", "On"),
                       ("statusLight", "Off"), ("autoCruise", "Off"), ("cruiseMode", 0),
                       ("cruiseSpeed", 2), ("cruiseInterval", 30), ("motionTrack", "Off"),
                       ("paymentDetection", "Off"), ("offdutyDetection", "On"), ("offdutyDuration", 60),
                       ("peopleDetection", "Off"), ("paymentDuration", 90), ("videoRecord", "Off"),
                       ("faceActivityRecognition", "Off"), ("directStorage", "Off")]:
        item(name, text)
    item("status", status, support="1")
    regions = item("motionRegions")
    for n, (left, top, right, bottom) in enumerate(motion_regions):
        row = ET.SubElement(regions, "motionRegion")
        for field, value in [("id", n), ("left", left), ("top", top), ("right", right),
                             ("bottom", bottom), ("sensitivity", 80), ("enable", "true")]:
            ET.SubElement(row, field).text = str(value)
    privacy = ET.SubElement(item("privacyRegion"), "privacyRegionList")
    ET.SubElement(privacy, "value", {"id": "5", "left": "1", "top": "1", "width": "2", "height": "2",
                                     "a": "0", "r": "0", "g": "0", "b": "0"})
    faces = ET.SubElement(item("faceDetectionRegions"), "valueList")
    for n in range(3):
        ET.SubElement(faces, "value", {"id": str(n), "x": str(n), "y": "0", "width": "4", "height": "4"})
    fields = ["on", "maxNum", "fdThre", "genderThre", "clarityThre", "angleThre", "imgQualityThre",
              "minSize", "maxSize", "isResize", "reSizeLen", "imgScale", "isFaceTrack"]
    ET.SubElement(item("faceRecognitionArgs"), "args", {f: str(n) for n, f in enumerate(fields)})
    buzz = item("alarmBuzz")
    ET.SubElement(buzz, "status").text = "false"
    ET.SubElement(buzz, "buzzTime").text = "5"
    ET.SubElement(item("paymentRegions"), "valueList")
    ET.SubElement(item("offdutyRegions"), "valueList")
    ET.SubElement(item("sdCard"), "recordModel").text = "1"
    path = board.path("/etc/conf/config.xml")
    path.parent.mkdir(parents=True, exist_ok=True)
    ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)
    subprocess.run(["xmllint", "--noout", str(path)], check=True)


def apply(core_probe, features=ALL_FEATURES):
    answer = core_probe("apply", "run", '{"features": %s}' % list(features))
    assert "error" not in answer, answer
    assert answer["result"] == 0
    return answer


def story(answer):
    """(slot, op, record or value) of each product call."""
    return [(slot, op, record if record else value) for slot, op, value, record in answer["calls"]]


def store(core_probe, **keys):
    for index, value in keys.items():
        assert core_probe("store", "set", index, value)["result"] == 0


def test_every_item_in_order_from_a_profile_python_wrote(board, core_probe):
    write_profile(board, motion_regions=[(0, 0, 2, 2)])
    store(core_probe, **{str(KEY_FR): 0, str(KEY_FD): 1, str(KEY_UPDATEPRESTATUS): 0})
    answer = apply(core_probe)
    assert story(answer) == [
        (VIDEO, 2, 3), (AUDIO, 5, 0), (VIDEO, 6, "0,0"), (VIDEO, 1, 50), (VIDEO, 42, 1),
        (DEV, 4, "32400"), (DEV, 105, 32400),
        (DEV, 16, 2), (DEV, 39, 15), (DEV, 34, 10), (VIDEO, 5, 20),
        (DEV, 6, 0), (DEV, 7, 1), (DEV, 11, 1), (DEV, 8, 2), (DEV, 49, 3), (DEV, 50, 20),
        (DEV, 40, 0), (DEV, 41, 1),
        (AUDIO, 3, 5), (VIDEO, 3, 1),
        (DEV, 25, 40), (DEV, 33, 1), (VIDEO, 15, 30),
        # camera on
        (VIDEO, 0, 1), (DEV, 0, 0), (PTZ, 6, 0), (DEV, 32, 1), (PTZ, 7, 0), (PTZ, 8, 2),
        (PTZ, 12, 30), (DEV, 19, 0),
        (VIDEO, 24, 0), (VIDEO, 26, 1), (VIDEO, 28, 60), (DEV, 52, 0), (VIDEO, 30, 90),
        # the cloud's face recognition is off: both switches off
        (VIDEO, 44, 0), (VIDEO, 33, 0),
        (VIDEO, 4, "0,0,2,2"),
        (VIDEO, 18, "5,1,1,2,2,0,0,0,0"),
        (VIDEO, 39, "0,0,0,4,4;1,1,0,4,4;2,2,0,4,4"),
        (VIDEO, 40, ",".join(str(n) for n in range(13))),
        (DEV, 14, 0), (DEV, 15, 5),
    ]
    # Mute off: the stream's mute flag and running setting 34 are on.
    assert answer["mute"] == 1
    assert [34, 1] in answer["running"]
    assert [6, 0] in answer["running"] and [16, 0] in answer["running"]
    assert answer["direct"] == 0
    assert answer["sending"] == [1]


def test_offupdate_and_the_whole_view(board, core_probe):
    write_profile(board, status="OffUpdate")
    store(core_probe, **{str(KEY_UPDATEPRESTATUS): 3})
    answer = apply(core_probe)
    calls = story(answer)
    grid = ";".join(f"{i},{j},{i + 1},{j + 1}" for i in range(5) for j in range(5))
    assert (VIDEO, 4, grid) in calls
    # Off branch: LED, night vision and tracking off, sending off, private mode 0.
    start = calls.index((DEV, 0, 0))
    assert calls[start:start + 4] == [(DEV, 0, 0), (VIDEO, 0, 0), (DEV, 19, 0), (DEV, 32, 0)]
    assert answer["sending"] == [0]
    # Without the features nothing gated is sent, the rest still goes.
    bare = story(apply(core_probe, features=[]))
    assert (VIDEO, 2, 3) not in bare and not any(c[:2] == (VIDEO, 4) for c in bare)
    assert (VIDEO, 5, 20) in bare and (DEV, 32, 0) in bare

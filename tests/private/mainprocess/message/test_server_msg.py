"""Device command texts through the camera core (tests/support/coreprobe's
"msg" command), read back by python's json: which requests and responses
the core accepts, and that every text it writes is JSON with the envelope
the cloud reads."""
import json

CAMERA = {"msgSession": 41, "msgSequence": 7, "msgCategory": "camera"}


def envelope(content, **head):
    return json.dumps({**CAMERA, **head, "msgContent": content})


def run(core_probe, rows):
    answer = core_probe("msg", "run", json.dumps(rows))
    assert "error" not in answer, answer
    assert len(answer["rows"]) == len(rows)
    return answer["rows"]


REQUESTS = [
    (envelope({"request": 1792, "subRequest": 16}), True),
    (envelope({"request": 1792, "subRequest": -1, "requestParams": {"value": "x\u00e9\"\\"}}), True),
    (envelope({"subRequest": 16}), False),
    (json.dumps({"msgSequence": 7, "msgCategory": "camera", "msgContent": {"request": 1}}), False),
    (json.dumps({"msgSession": 41, "msgCategory": "camera", "msgContent": {"request": 1}}), False),
    (json.dumps({"msgSession": 41, "msgSequence": 7, "msgContent": {"request": 1}}), False),
    (json.dumps({**CAMERA, "msgContent": [{"request": 1}]}), False),
    (envelope({"request": 1})[:-1], False),
    ("[]", False),
    ("", False),
]

RESPONSES = [
    (envelope({"response": 0, "responseRequest": 1792}), True),
    (envelope({"response": -5, "responseParams": [{"a": 1}]}), True),
    (envelope({"responseRequest": 1792}), False),
    (json.dumps({"msgSession": 41, "msgSequence": 7, "msgContent": {"response": 0}}), False),
    ("{", False),
]


def test_requests_and_responses_accepted_or_refused(core_probe):
    rows = [["request", t] for t, _ in REQUESTS] + [["response", t] for t, _ in RESPONSES]
    results = run(core_probe, rows)
    for (text, accepted), result in zip(REQUESTS + RESPONSES, results):
        assert result["accepted"] is accepted, text


def test_answers_are_json_with_the_request_envelope(core_probe):
    accepted = [t for t, ok in REQUESTS if ok]
    results = run(core_probe, [["request", t] for t in accepted])
    for text, result in zip(accepted, results):
        sent = json.loads(text)
        answer = json.loads(result["answer"])
        for key in ("msgSession", "msgSequence", "msgCategory"):
            assert answer[key] == sent[key]
        content = answer["msgContent"]
        assert content["responseRequest"] == sent["msgContent"]["request"]
        assert content["response"] == 0
        sub = sent["msgContent"].get("subRequest", -1)
        assert ("responseSubRequest" in content) is (sub >= 0)
        networks = content["responseParams"]
        assert [n["ssid"] for n in networks] == ["caf\u00e9", ""]
        assert networks[1]["bssid"] == "00:11:22:33:44:55"
        assert [n["bConnected"] for n in networks] == [0, 1]
        assert set(networks[0]) == {"bConnected", "bssid", "encryption", "signal", "ssid"}


def test_dispatched_requests_answer_as_their_handlers_say(core_probe):
    rows = [
        ["dispatch", envelope({"request": 0x1009, "subRequest": 1})],
        ["dispatch", envelope({"request": 0x725})],
        ["dispatch", envelope({"request": 0x1006, "requestParams": {"eventId": []}})],
        ["dispatch", envelope({"request": 0x717, "msgVersion": 1, "requestParams": {"value": 0}})],
        ["dispatch", envelope({"request": 0x717, "msgVersion": 2, "requestParams": {"value": 0}})],
        ["dispatch", envelope({"request": 0x4321})],
        ["wifi", "-2"],
    ]
    days, reboot, delete, switch, switch2, unknown, wifi = run(core_probe, rows)
    assert len(days["answers"]) == 1
    content = json.loads(days["answers"][0])["msgContent"]
    assert content["responseRequest"] == 0x1009 and content["responseSubRequest"] == 1
    assert "response" in content and content["responseParams"]["recordDays"] == []
    assert reboot["answers"] == [] and unknown["answers"] == [] and switch2["answers"] == []
    assert json.loads(delete["answers"][0])["msgContent"]["response"] == 0xC0000001 - (1 << 32)
    assert json.loads(switch["answers"][0])["msgContent"]["response"] == 0
    report = json.loads(wifi["sent"])
    assert report["msgSequence"] == 1 and report["msgCategory"] == "camera"
    assert report["msgContent"]["request"] == 0x8701
    assert report["msgContent"]["subRequest"] == 200
    assert report["msgContent"]["requestParams"] == {"value": -2}

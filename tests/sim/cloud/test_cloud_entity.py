"""The simulated cloud's device entities: a pull answers what changed after
its time, uploads are kept as the camera's and malformed ones skipped, and
a change travels as server command 50 whose notice the core reads."""
import json

from cloudsim.entity import EntityStore


def test_pulls_answer_the_requested_keys_changed_since_their_time():
    store = EntityStore()
    empty = store.pull("cam", [501, 1002], 0)
    assert empty == {"attributeList": {}, "maxUpdateTimeValue": 0}

    store.store("cam", [(1002, '{"status":1}'), (1003, "not json")], "app")
    full = store.pull("cam", [501, 1002, 1003], 0)
    assert full["attributeList"] == {"1002": {"value": {"status": 1}}, "1003": {"value": "not json"}}
    since = full["maxUpdateTimeValue"]
    assert store.pull("cam", [1002, 1003], since)["attributeList"] == {}
    # Keys not asked for stay out; another device has its own store.
    assert store.pull("cam", [501], 0)["attributeList"] == {}
    assert store.pull("other", [1002], 0)["attributeList"] == {}

    store.store("cam", [(1002, '{"status":0}')], "app")
    later = store.pull("cam", [1002, 1003], since)
    assert later["attributeList"] == {"1002": {"value": {"status": 0}}}
    assert later["maxUpdateTimeValue"] > since
    # A time that is no number counts as a full pull.
    assert set(store.pull("cam", [1002, 1003], "x")["attributeList"]) == {"1002", "1003"}
    assert [p["since"] for p in store.pulls("cam")] == [0, 0, since, 0, since, 0]


def test_uploads_are_the_cameras_and_malformed_entries_are_skipped():
    store = EntityStore()
    attributes = store.upload("cam", [{"id": 501, "value": '{"desc":[0,0]}'}, {"id": True, "value": "x"},
                                      {"id": "1016", "value": "x"}, "bad", {"value": "no id"}])
    assert attributes == [{"key": 501, "value": '{"desc":[0,0]}'}]
    assert store.uploads("cam") == [attributes]
    assert store.entity("cam")["501"]["by"] == "camera"
    assert store.entity("cam")["501"]["value"] == {"desc": [0, 0]}
    store.store("cam", [(1002, '{"status":1}')], "app")
    assert store.uploads("cam") == [attributes]
    assert store.entity("cam")["1002"]["by"] == "app"


def test_a_change_is_a_notice_of_the_customer_configuration():
    fields = EntityStore.push_fields([{"key": 1002, "value": '{"status":1}'}], "camera")
    command = fields["server_cmd"]
    assert command["type"] == 50
    notice = json.loads(command["content"])
    assert (notice["utopiaNotifyType"], notice["utopiaNotifyTypeId"]) == (0, 0)
    assert json.loads(notice["notifyString"]) == {
        "cookie": "camera", "attributes": [{"key": 1002, "value": '{"status":1}'}]}
    without = json.loads(json.loads(EntityStore.push_fields([], None)["server_cmd"]["content"])["notifyString"])
    assert without == {"attributes": []}

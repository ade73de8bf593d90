"""The bridge's keep-alive record on a board: the ping and wake-up texts the
cloud library hands over are stored in config.cfg, and python's base64
decodes them to the bytes the bridge gives the product."""
import base64
import json

CONF = "/etc/conf"


def stored(board):
    return json.loads(board.path(f"{CONF}/config.cfg").read_text())


def test_keep_alive_record_matches_python_decoding(board, core_probe):
    ping = base64.b64encode(bytes(range(40))).decode()
    wakeup = base64.b64encode(b"\x00\xffwake\x80").decode()
    answer = core_probe("bridge", "suspend", ping, wakeup,
                        "ka1.example:3478,[fe80::2]:9,bad:0,x:1,y:2,z:3")
    assert answer["init"] == 0
    assert answer["result"] == 0
    store = stored(board)
    assert bytes.fromhex(answer["ping"]) == base64.b64decode(store["pingdata"])
    assert bytes.fromhex(answer["wakeup"]) == base64.b64decode(store["wakeupdata"])
    assert answer["servers"] == [["ka1.example", 3478], ["[fe80::2]", 9], ["x", 1]]


def test_keep_alive_without_wakeup_data_keeps_device_awake(board, core_probe):
    answer = core_probe("bridge", "suspend", base64.b64encode(b"p").decode(), "", "a:1")
    assert answer["result"] == -1
    assert "can not get wakeup data!!!" in board.path("/tmp/camerasdk.log").read_text()

"""The factory line end to end: the real pelux takes a factory code on its
local port, joins the line's Wi-Fi, orders from a factory PC (python
asyncio on 127.0.0.1:5200, in a private network) and installs the image the
PC serves in chunks through the real upgrader."""
import os
import struct

import pytest

from conftest import wait_log, wait_until
from entry_support import (MAC, exchange, frame, log_text, make_package, pack_stream, start_ready,
                           without_setup)
from factory_pc import FactoryPc
from provision import add_wifi_link

pytestmark = pytest.mark.usefixtures("private_net")

PASSWORD = "f4ctory"


def prepare_board(board):
    conf = board.path("/opt/pelux/product.conf")
    conf.write_text(conf.read_text() + "factory_pc_prefix = 127.0.0.\n")
    user = board.path("/opt/conf/QC_palteron_PT21_conf.ini")
    user.write_text(user.read_text().replace("[USERINFO]\n", "[USERINFO]\nSupportWiFi=On\n", 1))
    without_setup(board)
    board.path("/sim/ctl").mkdir(parents=True, exist_ok=True)
    board.path("/sim/ctl/wifi_stream").write_text("0\n")
    add_wifi_link(MAC)


def package(board, tmp_path, entries):
    secret = board.product_setting("product_secret")
    salt = board.product_setting("package_salt")
    return make_package(pack_stream(entries), secret, salt, tmp_path / "fw.pkg", tmp_path).read_bytes()


def test_factory_line(board, start_program, tmp_path):
    prepare_board(board)
    entries = [("rootfs.img", os.urandom(30001)), ("version", b"9.9.9\n")]
    image = package(board, tmp_path, entries)
    # Answers split across sends, as a busy PC's are.
    pc = FactoryPc(lines="factorymode\nfwup@127.0.0.1:5200\n", image=image, split=1000)
    run = start_ready(start_program, board)
    try:
        code = "xxx1\n127.0.0.1\n5200\nFactoryNet\n%s\n0" % PASSWORD
        assert exchange(frame(0x700, code)) == struct.pack(">II", 0, 0x701)
        assert wait_until(lambda: pc.results), log_text(board)
        assert pc.results == ["0"], log_text(board)

        journal = board.journal()
        assert any("wifi_stream.sh" in line and "FactoryNet" in line for line in journal), journal
        assert board.path("/etc/factoryip.txt").read_text() == "127.0.0.1"
        assert board.path("/etc/conf/factorytest.cfg").read_text() == \
            "pcip=127.0.0.1\npcport=5200\n"

        # Order, identification, chunks in offset order, the result.
        assert pc.commands[0] == 0x5001
        assert pc.mac and pc.mac.replace(":", "").lower() == MAC.replace(":", "").lower()
        assert pc.offsets == list(range(0, len(image), 8192)) + [len(image)], pc.offsets
        assert pc.commands[-1] == 0xF003

        for name, body in entries:
            staged = board.path("/etc/fwup/" + name)
            assert staged.read_bytes() == body, name
        assert wait_until(lambda: any("fwup_cmd.sh preinst /etc/fwup" in line
                                      for line in board.journal()))
        assert wait_until(lambda: board.path("/etc/conf/reboot_cause.log").exists() and
                          "FactoryUpgrade" in board.path("/etc/conf/reboot_cause.log").read_text())
    finally:
        run.stop()
        pc.close()
    text = log_text(board)
    assert "####UPGRADE SUCCESS!!" in text
    assert PASSWORD not in text
    assert PASSWORD not in run.output()


def test_registration_key_and_foreign_download(board, start_program, tmp_path):
    prepare_board(board)
    key = b"REGISTRATION-KEY-42"
    run = start_ready(start_program, board)
    try:
        pc = FactoryPc(regkey=key)
        try:
            code = "xxx1\n127.0.0.1\n5200\nFactoryNet\n%s\n0" % PASSWORD
            assert exchange(frame(0x700, code)) == struct.pack(">II", 0, 0x701)
            assert wait_log(board, "decode hex string failed!", run=run), log_text(board)[-6000:]
            assert 0x5003 not in pc.commands
        finally:
            pc.close()
        # A line naming another host: refused without a download.
        pc = FactoryPc(lines="fwup@10.1.2.3:5200\n")
        try:
            assert exchange(frame(0x700, code)) == struct.pack(">II", 0, 0x701)
            assert wait_until(lambda: pc.results), log_text(board)
            assert pc.results == ["-1"]
            assert 0xF005 not in pc.commands
        finally:
            pc.close()
    finally:
        run.stop()
    text = log_text(board) + run.output()
    assert key.decode() not in text and key.hex() not in text
    assert PASSWORD not in text

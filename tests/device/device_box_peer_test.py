"""The device box's log archive and resource readings on a simulated board,
checked by independent peers: Python's tarfile reads the archive, and the
host's own /proc files (which the board links) give the memory size and the
CPU share since boot. The light regions follow simctl's light through the
ADC node, and their trace files read back line by line."""
import json
import re
import subprocess
import tarfile

from conftest import simctl


def probe(board, build_dir, op):
    out = subprocess.run([str(build_dir / "tests" / "device_box_probe"), op],
                         env=board.env(), check=True, capture_output=True, text=True,
                         timeout=60).stdout
    return json.loads(out)


def test_log_archive_holds_the_logs(board, build_dir):
    board.path("/tmp/camera.log").write_text("line one\nline two\n")
    board.path("/etc/conf/reboot_cause.log").write_text("reboot_by_cmd:2024-01-02 03:04:05\n")
    board.path("/tmp/notes.txt").write_text("not a log\n")
    got = probe(board, build_dir, "packlog")
    assert got == {"result": True, "path": "/tmp/pelux.tar.gz"}
    with tarfile.open(board.path("/tmp/pelux.tar.gz"), "r:gz") as archive:
        names = archive.getnames()
        assert "tmp/camera.log" in names
        assert "etc/conf/reboot_cause.log" in names
        assert "tmp/notes.txt" not in names
        assert archive.extractfile("tmp/camera.log").read() == b"line one\nline two\n"
    assert any(line.startswith("cmd /opt/pelux/packlog.sh /tmp/pelux.tar.gz")
               for line in board.journal())


def meminfo():
    with open("/proc/meminfo") as f:
        first = f.readline().split()
    return int(first[1])


def cpu_share():
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:8]]
    total = sum(fields) or 100
    return (total - fields[3]) * 100 // total


def test_resources_read_the_boards_proc_links(board, build_dir):
    got = probe(board, build_dir, "resources")
    assert got["MemSize"] == [1, meminfo()]
    result, load = got["CpuLoad"]
    assert result == 1
    share = cpu_share()
    expected = 89 if share > 90 else 53 if share <= 0 else share
    assert abs(load - expected) <= 1
    assert got["MemLoad"][0] == 1 and (10 <= got["MemLoad"][1] <= 90 or got["MemLoad"][1] == 83)
    assert got["MemFree"][0] == 1 and got["MemFree"][1] >= 0


# Light levels against the default thresholds (day 100, low 85, night 36 in
# ADC counts; simctl's ADC reads twice the level), each read by a fresh
# process on the same board.
LIGHT_ROWS = [(0, 0, "Night(0)"), (20, 1, "Lowlight1(1)"), (45, 2, "Lowlight2(2)"), (60, 3, "Day(3)")]


def test_light_regions_and_their_traces(board, build_dir):
    adc_line = re.compile(r"\d\d-\d\d \d\d:\d\d:\d\d hardadc\((\d+)\),day\(85\),low\(100\),night\(36\),"
                          r"lowex\(100\),dayex\(85\),wlight\(0\),cfgled\(0\)\.$")
    for level, region, name in LIGHT_ROWS:
        simctl(board, "light", str(level))
        assert probe(board, build_dir, "regions") == {"regions": [-2, region, -2, region]}, level
        trace = board.path("/tmp/soft_photosensitive.txt").read_text()
        assert trace.endswith("\nStart: Keep(-1) Switch to %s\n" % name)
        lines = board.path("/tmp/soft_photosensitive_current.txt").read_text().splitlines()
        match = adc_line.match(lines[-1])
        assert match, lines
        assert int(match.group(1)) == level * 2
    assert board.path("/tmp/soft_photosensitive.txt").read_text().count("Switch to") == len(LIGHT_ROWS)

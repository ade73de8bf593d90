"""The device stream against independent peers: what a sink writes from
stream 0 is decoded by ffprobe frame for frame, its key frames fall where
the media headers said, and the per-GOP byte sums match the statistics
lines; python3's json reads the "RemoteChannel" item the media component
stores."""
import json
import re
import subprocess

import pytest

CODECS = {
    "h264": ["-c:v", "libx264", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0",
             "-bf", "0", "-f", "h264"],
    "h265": ["-c:v", "libx265", "-x265-params",
             "log-level=error:keyint=25:min-keyint=25:scenecut=0:bframes=0:open-gop=0",
             "-f", "hevc"],
}
GOPS = 3
STATS = re.compile(r"v\[0,0\]\(([\d.]+)/([\d.]+)\)Kbps ([\d.]+)fps, "
                   r"PTS\(([\d.]+)/([\d.]+)\)Kbps ([\d.]+)fps")


def run(*argv, env=None):
    return subprocess.run([str(a) for a in argv], capture_output=True, check=True, env=env,
                          timeout=120)


def packets(path):
    """(pos, size, key) of every packet ffprobe's parser finds."""
    out = run("ffprobe", "-v", "error", "-show_packets", "-show_entries",
              "packet=pos,size,flags", "-of", "json", path).stdout
    return [(int(p["pos"]), int(p["size"]), "K" in p["flags"])
            for p in json.loads(out)["packets"]]


def probe(build_dir):
    tool = build_dir / "tests" / "media_probe"
    if not tool.exists():
        pytest.fail(f"{tool} is not built")
    return tool


@pytest.mark.parametrize("codec", sorted(CODECS))
def test_sink_output_decodes_with_keys_and_gop_sizes_of_the_statistics(board, build_dir,
                                                                       tmp_path, codec):
    raw = tmp_path / f"in.{codec}"
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
        "-frames:v", 25 * GOPS, *CODECS[codec], raw)
    units = packets(raw)
    assert len(units) == 25 * GOPS
    frames = tmp_path / "frames.txt"
    frames.write_text("".join(f"{pos} {size} {int(key)}\n" for pos, size, key in units))
    out = tmp_path / f"out.{codec}"
    logdir = board.path("/tmp/media-log")  # the probe names it by its device path
    logdir.mkdir(parents=True)

    result = run(probe(build_dir), "stream", codec, frames, raw, out, "/tmp/media-log",
                 env=board.env())
    lines = dict(line.split(" ", 1) for line in result.stdout.decode().splitlines())
    count = int(lines["packets"])
    keys = [int(k) for k in lines["keys"].split()]
    assert count == len(units)
    assert keys == [i for i, (_, _, key) in enumerate(units) if key]

    # Every frame decodes, and the frames are the sink's packets in order.
    decoded = run("ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out)
    assert decoded.stderr == b""
    assert int(decoded.stdout.decode().strip().rstrip(",")) == count
    theirs = packets(out)
    assert [size for _, size, _ in theirs] == [size for _, size, _ in units]
    assert [i for i, (_, _, key) in enumerate(theirs) if key] == keys

    # One statistics line per key frame after the first; each GOP lasted
    # exactly 1 s on both clocks (25 frames, 40 ms apart).
    stats = [tuple(float(x) for x in m.groups())
             for m in STATS.finditer((logdir / "media.log").read_text(errors="replace"))]
    assert len(stats) == len(keys) - 1
    gop_bytes = [sum(size for _, size, _ in theirs[a:b]) for a, b in zip(keys, keys[1:])]
    total = 0
    for n, (line, size) in enumerate(zip(stats, gop_bytes), start=1):
        kbps, average, fps, pts_kbps, pts_average, pts_fps = line
        total += size
        assert kbps == pytest.approx(size * 8 / 1024, abs=0.006)
        assert pts_kbps == pytest.approx(size * 8 / 1024, abs=0.006)
        assert average == pytest.approx(total * 8 / 1024 / n, abs=0.006)
        assert pts_average == pytest.approx(total * 8 / 1024 / n, abs=0.006)
        assert fps == pts_fps == 25.0


def test_remote_channel_item_saved_in_config_json(board, build_dir):
    conf = board.path("/etc/conf")
    conf.mkdir(parents=True, exist_ok=True)
    (conf / "userconfig.ini").write_text("[DEVINFO]\nRemoteChannels=1\n")
    tool = probe(build_dir)

    info = {"Name": "gate", "Remote": {"RemoteDevice": "dev-9", "ChannelID": "c1", "Channel": 2}}
    result = run(tool, "remote", json.dumps(info), env=board.env())
    assert result.stdout.decode().split() == ["result", "0"]  # no IoT client here
    saved = json.loads((conf / "config.json").read_text())
    assert saved["RemoteChannel"] == [info]

    result = run(tool, "remote", json.dumps({"Remote": None}), env=board.env())
    assert result.stdout.decode().split() == ["result", "1"]
    saved = json.loads((conf / "config.json").read_text())
    assert saved["RemoteChannel"] == [None]

"""The product's layers: every include of product code follows the layer
table (layers.txt), the table follows the picture of docs/architecture.md,
the cloud libraries link the base row only, and JSON is read only through
the one entry, its numbers only through the checked readers. Planted faults in a small tree show that each check bites."""
import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import layer_check  # noqa: E402

SOURCE = pathlib.Path(os.environ.get("PELUX_SOURCE",
                                     pathlib.Path(__file__).resolve().parents[2]))


def report(faults):
    return "\n" + "\n".join(faults)


def test_product_includes_follow_the_table():
    table = layer_check.read_table()
    faults = layer_check.include_faults(SOURCE, table)
    assert not faults, report(faults)


def test_table_follows_the_picture():
    faults = layer_check.picture_faults(layer_check.read_table())
    assert not faults, report(faults)


def test_link_lines_follow_the_table():
    table = layer_check.read_table()
    targets = {t.name for t in layer_check.cmake_targets(SOURCE)}
    # The reader finds the libraries it judges; an empty result would pass.
    assert {"cloudstream", "mainprocess", "chunkpool", "notice_bus", "device"} <= targets
    faults = layer_check.link_faults(SOURCE, table)
    assert not faults, report(faults)


def test_json_is_read_only_through_the_one_entry():
    faults = layer_check.json_reader_faults(SOURCE)
    assert not faults, report(faults)


def test_json_numbers_are_read_only_through_the_checked_readers():
    faults = layer_check.json_number_faults(SOURCE)
    assert not faults, report(faults)


def plant(root: pathlib.Path, files: dict):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_planted_faults_are_named(tmp_path):
    plant(tmp_path, {
        # Allowed: the bus is in the base row; a header admitted by file.
        "device/Good.cpp": '#include "bases/bus/Notices.h"\n#include "src/base/src/Log.h"\n',
        "src/cg/unix/cg_encode.cpp": '#include "src/common/src/crypto_base64.h"\n',
        # Wrong: the runtime reaching up, an admission used by another file,
        # the camera side reaching the cloud side and the other way round,
        # the configuration manager from the device, a simulation header.
        "src/cg/unix/planted.cpp": ('#include "device/DeviceBox.h"\n'
                                    '  #  include "src/common/src/crypto_base64.h"\n'),
        "device/Planted.h": ('#include "cloudstream/ConnectMgr.h"\n'
                             '#include "src/manager/ConfigManager.h"\n'
                             '#include <json/value.h>\n'
                             # A project header in <> form is judged alike.
                             '#include <src/manager/UserManager.h>\n'),
        "cloudstream/Planted.cpp": ('#include "src/media/MediaComponent.h"\n'
                                    '#include "sim/board/model.h"\n'
                                    "// no parseFromStream here: a comment\n"
                                    'const char* kText = "Json::Reader";\n'
                                    """char q = '"'; const char* kName = "Json::Reader";\n"""
                                    "Internal::Json::CharReaderBuilder builder;\n"),
        "bases/common/json/json_util.cpp": "Json::CharReaderBuilder builder;\n",
        "bases/common/json_c_util.cpp": "json_tokener_parse_ex(tokener, text, n);\n",
        # json-c's own parser outside its entry.
        "mp4/Box.cpp": '#include "mp4/Box.h"\njson_object* o = json_tokener_parse(text);\n',
        # Link lines: the session library linking the device.
        "cloudstream/CMakeLists.txt": ("pelux_library(cloudstream  # the session\n"
                                       "  LINK bases_common httpc\n"
                                       "       PkgConfig::X device Threads::Threads\n"
                                       "       m)\n"),
        # The device linking the whole manager library for the bus.
        "device/CMakeLists.txt": "pelux_library(device LINK plt notice_bus manager)\n",
        "bases/bus/CMakeLists.txt": "pelux_library(notice_bus)\n",
        "src/manager/CMakeLists.txt": "pelux_library(manager LINK notice_bus)\n",
        "private/mainprocess/CMakeLists.txt": "pelux_library(mainprocess LINK chunkpool manager\n"
                                              "  setupapp)\n",
        "src/SetupApp/CMakeLists.txt": "pelux_library(setupapp)\n",
        "tools/newtool/CMakeLists.txt": "pelux_program(newtool LINK cg)\n",
        "bases/chunkpool/CMakeLists.txt": "pelux_library(chunkpool)\n",
        "bases/common/CMakeLists.txt": "pelux_library(bases_common)\n",
        "bases/httpc/CMakeLists.txt": "pelux_library(httpc)\n",
        # A file in a folder of product code that no module claims.
        "tools/newtool/main.cpp": "int main() { return 0; }\n",
    })
    table = layer_check.read_table()
    # An admission lets an include through, but not a cloud link to the camera side.
    table.admits[("core", "setupapp")] = "planted"
    assert layer_check.include_faults(tmp_path, table) == [
        'cloudstream/Planted.cpp: #include "src/media/MediaComponent.h" needs the edge'
        ' "cloudstream -> media", missing from layers.txt',
        'cloudstream/Planted.cpp: #include "sim/board/model.h" names no module of layers.txt'
        " (outside libraries are included with <>)",
        'device/Planted.h: #include "cloudstream/ConnectMgr.h" needs the edge'
        ' "device -> cloudstream", missing from layers.txt',
        'device/Planted.h: #include "src/manager/ConfigManager.h" needs the edge'
        ' "device -> managers", missing from layers.txt',
        'device/Planted.h: #include "src/manager/UserManager.h" needs the edge'
        ' "device -> managers", missing from layers.txt',
        'src/cg/unix/planted.cpp: #include "device/DeviceBox.h" needs the edge'
        ' "runtime -> device", missing from layers.txt',
        'src/cg/unix/planted.cpp: #include "src/common/src/crypto_base64.h" needs the edge'
        ' "runtime -> common", missing from layers.txt',
        "tools/newtool/main.cpp: the file belongs to no module of layers.txt",
    ]
    assert layer_check.json_reader_faults(tmp_path) == [
        "cloudstream/Planted.cpp: builds its own JSON reader (CharReaderBuilder);"
        " parse through JsonParseText/JsonParseFile of bases/common/json/json_util.h"
        " (json-c: Json_ParseBounded of bases/common/json_c_util.h)",
        "mp4/Box.cpp: builds its own JSON reader (json_tokener_parse);"
        " parse through JsonParseText/JsonParseFile of bases/common/json/json_util.h"
        " (json-c: Json_ParseBounded of bases/common/json_c_util.h)",
    ]
    assert layer_check.link_faults(tmp_path, table) == [
        'cloudstream/CMakeLists.txt: cloudstream links device: needs the edge'
        ' "cloudstream -> device", missing from layers.txt',
        'device/CMakeLists.txt: device links manager: needs the edge'
        ' "device -> managers", missing from layers.txt',
        'private/mainprocess/CMakeLists.txt: mainprocess links manager: needs the edge'
        ' "core -> managers", missing from layers.txt',
        "private/mainprocess/CMakeLists.txt: mainprocess links setupapp (setupapp,"
        " application row): the cloud side links the base row only",
        "tools/newtool/CMakeLists.txt: newtool links from a folder that belongs to no"
        " module of layers.txt",
    ]


def test_planted_number_reads_are_named(tmp_path):
    plant(tmp_path, {
        # The JSON entry and its json-c twin may convert; so may comments and texts.
        "bases/common/json/json_util.cpp": "n = v.asLargestInt();\n",
        "bases/common/json_c_util.cpp": "int64_t n = json_object_get_int64(node);\n",
        "cloudstream/Planted.cpp": ("// not code->asInt() here: a comment\n"
                                    'const char* kText = "v.asUInt64()";\n'
                                    "const int level = body[\"level\"].asInt();\n"
                                    "int64_t start = v->asInt64 ();\n"
                                    "const double d = v\n    .asDouble();\n"),
        "private/mainprocess/Planted.cpp": ("uint64_t m = v.as<uint64_t>();\n"
                                            "int k = json_object_get_int(node);\n"
                                            "int asIntegral = 0; bool b = v.isInt();\n"),
    })
    tail = ("; read it through JsonReadNumber of bases/common/json/json_util.h (json-c: Json_Get*"
            " of bases/common/json_c_util.h), which refuses what is out of range")
    assert layer_check.json_number_faults(tmp_path) == [
        "cloudstream/Planted.cpp: reads a JSON number with asDouble" + tail,
        "cloudstream/Planted.cpp: reads a JSON number with asInt" + tail,
        "cloudstream/Planted.cpp: reads a JSON number with asInt64" + tail,
        "private/mainprocess/Planted.cpp: reads a JSON number with as<" + tail,
        "private/mainprocess/Planted.cpp: reads a JSON number with json_object_get_int" + tail,
    ]


def test_table_edges_against_the_picture_are_refused(tmp_path):
    table_file = tmp_path / "layers.txt"
    table_file.write_text(layer_check.TABLE.read_text() + (
        "edge cloudstream  device\n"     # cloud side onto the camera side
        "edge setupapp     core\n"       # only the adaptor touches both sides
        "edge runtime      base\n"       # a loop inside the base row
        "admit stream platform -- a named exception passes\n"))
    table = layer_check.read_table(table_file)
    assert table.allows("stream", "platform")
    assert layer_check.picture_faults(table) == [
        'edge "cloudstream -> device" goes against the picture (cloud cannot use device):'
        " mend it or admit it with its reason",
        'edge "setupapp -> core" goes against the picture (application cannot use cloud):'
        " mend it or admit it with its reason",
        "edges form a loop: base -> runtime -> base",
    ]


def test_table_lines_that_cannot_be_read_are_refused(tmp_path):
    cases = [
        ("edge device nowhere\n", "unknown module nowhere"),
        ("module extra attic src/extra\n", "unknown row attic"),
        ("module device base device\n", "module device in two rows"),
        ("admit device media because\n", "cannot read"),
        ("edges device media\n", "cannot read"),
    ]
    for line, message in cases:
        table_file = tmp_path / "layers.txt"
        table_file.write_text(layer_check.TABLE.read_text() + line)
        try:
            layer_check.read_table(table_file)
        except ValueError as e:
            assert message in str(e), line
        else:
            raise AssertionError(f"accepted {line!r}")


def test_document_lists_the_modules_and_folders_of_the_table():
    faults = layer_check.doc_faults(SOURCE, layer_check.read_table())
    assert not faults, report(faults)


def test_document_drift_is_named(tmp_path):
    table = layer_check.read_table()
    rows = "\n".join(f"| `{m}` | {r} | " + " ".join(
        f"`{p}`" for p, mm in sorted(table.paths.items()) if mm == m) + " |"
        for m, r in sorted(table.modules.items()) if m not in ("kest", "mp4"))
    plant(tmp_path, {
        "docs/architecture.md": (
            "# Architecture\n### Modules\n\n| module | row | folders |\n|---|---|---|\n"
            + rows + "\n| `kest` | base | `tools/kest` |\n| `ghost` | base | `bases/ghost` |\n"
            "\n### Parts and folders\n\n| Parts | folders |\n|---|---|\n"
            "| 1.x | `src/base` `private/mainprocess/schedule` |\n"
            "| 2.x | `plt/nowhere` `attic` |\n"),
        "src/base/src/Log.h": "",
    })
    assert layer_check.doc_faults(tmp_path, table) == [
        "docs/architecture.md: module kest reads base ['tools/kest'], layers.txt has"
        " programs ['tools/kest']",
        "docs/architecture.md: module mp4 of layers.txt is missing from ### Modules",
        "docs/architecture.md: module ghost is not in layers.txt",
        "docs/architecture.md: plt/nowhere (Parts 2.x) is neither in the tree nor a"
        " planned path of layers.txt",
        "docs/architecture.md: attic (Parts 2.x) belongs to no module",
    ]


def test_modules_are_folders():
    """A module is a folder (or a planned one), never a single file carved
    out of another module's folder."""
    table = layer_check.read_table()
    files = sorted(p for p in table.paths if (SOURCE / p).is_file())
    assert not files, report(files)

"""Checks the product's includes and the cloud libraries' link lines
against the layer table (layers.txt beside this file).

Every function takes the top of a source tree, so a test can plant a wrong
include in a small tree of its own and see it refused."""
import pathlib
import re
from dataclasses import dataclass, field

TABLE = pathlib.Path(__file__).resolve().with_name("layers.txt")

# Folders of product code; tests/, bench/, fuzz/ and sim/ are not.
PRODUCT_ROOTS = ("src", "bases", "device", "plt", "sdk", "private", "cloudstream", "mp4",
                 "libjingle", "natTypeCheck", "tools")
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".ipp"}
# The places allowed to parse JSON text: the one jsoncpp entry and its
# json-c twin (Json_ParseBounded), both with the same limits.
JSON_ENTRY = ("bases/common/json/json_util.h", "bases/common/json/json_util.cpp",
              "bases/common/json_c_util.h", "bases/common/json_c_util.cpp")
# Top folders of the tree: a <> include naming one of them is a project
# header, judged like a "" include.
TREE_TOPS = PRODUCT_ROOTS + ("sim", "tests", "bench", "fuzz")

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.M)
JSON_READER = re.compile(r"\b(CharReaderBuilder|CharReader|Json::Reader|parseFromStream"
                         r"|json_tokener_\w+|json_object_from_(?:file|fd\w*))\b")
# jsoncpp's number conversions, which throw on a value out of the target's
# range (or of another type), and json-c's number getters, which clamp such
# a value silently: product code reads numbers through the checked readers
# (JsonReadNumber of the JSON entry, Json_Get* of its json-c twin).
JSON_NUMBER = re.compile(r"(?:\.|->)\s*(as(?:Int|UInt|Int64|UInt64|LargestInt|LargestUInt|Double|Float)"
                         r"\s*\(|as\s*<)"
                         r"|\b(json_object_get_(?:int|int64|uint64|double))\b")


def includes(text: str) -> list:
    """The project headers a file includes, in "" form or in <> form when
    the path starts with a top folder of the tree."""
    found = []
    for quoted, angled in INCLUDE.findall(text):
        if quoted:
            found.append(quoted)
        elif angled.split("/", 1)[0] in TREE_TOPS and "/" in angled:
            found.append(angled)
    return found
CMAKE_TARGET = re.compile(r"\bpelux_(library|program)\s*\(")


@dataclass
class Row:
    rank: int
    side: str


@dataclass
class Table:
    rows: dict = field(default_factory=dict)     # name -> Row
    modules: dict = field(default_factory=dict)  # name -> row name
    paths: dict = field(default_factory=dict)    # path -> module
    edges: set = field(default_factory=set)      # (from module, to module)
    admits: dict = field(default_factory=dict)   # (from, to) -> reason

    def module_of(self, path: str):
        """The module of a tree path (longest matching folder or file)."""
        best = None
        for prefix, module in self.paths.items():
            if path == prefix or path.startswith(prefix + "/"):
                if best is None or len(prefix) > len(best[0]):
                    best = (prefix, module)
        return best[1] if best else None

    def row(self, module: str) -> Row:
        return self.rows[self.modules[module]]

    def allows(self, src_module, dst_module, src_file=None, header=None) -> bool:
        if src_module == dst_module or (src_module, dst_module) in self.edges:
            return True
        return any(key in self.admits for key in (
            (src_module, dst_module), (src_file, header), (src_file, dst_module),
            (src_module, header)))

    def fits_picture(self, src_module, dst_module) -> bool:
        """A row may use rows of the same or a lower rank on its own side
        or a shared one."""
        a, b = self.row(src_module), self.row(dst_module)
        same_side = a.side == b.side or "both" in (a.side, b.side)
        return b.rank <= a.rank and same_side


def read_table(path=TABLE) -> Table:
    table = Table()
    for number, raw in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        kind = words[0]
        where = f"{path}:{number}"
        if kind == "row" and len(words) == 4:
            table.rows[words[1]] = Row(int(words[2]), words[3])
        elif kind == "module" and len(words) >= 4:
            if words[2] not in table.rows:
                raise ValueError(f"{where}: unknown row {words[2]}")
            if table.modules.get(words[1], words[2]) != words[2]:
                raise ValueError(f"{where}: module {words[1]} in two rows")
            table.modules[words[1]] = words[2]
            for p in words[3:]:
                table.paths[p.rstrip("/")] = words[1]
        elif kind == "edge" and len(words) == 3:
            for m in words[1:]:
                if m not in table.modules:
                    raise ValueError(f"{where}: unknown module {m}")
            table.edges.add((words[1], words[2]))
        elif kind == "admit" and len(words) >= 5 and words[3] == "--":
            table.admits[(words[1], words[2])] = " ".join(words[4:])
        else:
            raise ValueError(f"{where}: cannot read {raw!r}")
    return table


def product_files(root: pathlib.Path) -> list:
    """Tree paths of the product's source files, in order."""
    files = []
    for top in PRODUCT_ROOTS:
        base = root / top
        if base.is_dir():
            files += [f.relative_to(root).as_posix() for f in base.rglob("*")
                      if f.suffix in SOURCE_SUFFIXES and f.is_file()]
    return sorted(files)


def without_comments(text: str) -> str:
    """C/C++ text with comments and string literals blanked out."""
    return re.sub(r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])'""",
                  lambda m: "" if m.group(0).startswith("/") else '""', text, flags=re.S)


def include_faults(root: pathlib.Path, table: Table) -> list:
    """One text per include that the table does not allow, naming the file,
    the include and the missing edge."""
    faults = []
    for rel in product_files(root):
        src = table.module_of(rel)
        if src is None:
            faults.append(f"{rel}: the file belongs to no module of {TABLE.name}")
            continue
        text = (root / rel).read_text(errors="replace")
        for header in includes(text):
            dst = table.module_of(header)
            if dst is None:
                faults.append(f'{rel}: #include "{header}" names no module of {TABLE.name}'
                              " (outside libraries are included with <>)")
            elif not table.allows(src, dst, rel, header):
                faults.append(f'{rel}: #include "{header}" needs the edge "{src} -> {dst}",'
                              f" missing from {TABLE.name}")
    return faults


def code_outside_the_json_entry(root: pathlib.Path):
    """(tree path, code without comments and texts) of every product file
    but those of the JSON entry."""
    for rel in product_files(root):
        if rel not in JSON_ENTRY:
            yield rel, without_comments((root / rel).read_text(errors="replace"))


def json_reader_faults(root: pathlib.Path) -> list:
    """JSON readers built outside the one entry of bases/common/json_util."""
    faults = []
    for rel, code in code_outside_the_json_entry(root):
        for name in sorted(set(JSON_READER.findall(code))):
            faults.append(f"{rel}: builds its own JSON reader ({name});"
                          " parse through JsonParseText/JsonParseFile of bases/common/json/json_util.h"
                          " (json-c: Json_ParseBounded of bases/common/json_c_util.h)")
    return faults


def json_number_faults(root: pathlib.Path) -> list:
    """Numbers of JSON read outside the checked readers of the JSON entry."""
    faults = []
    for rel, code in code_outside_the_json_entry(root):
        names = {re.sub(r"\s", "", a or b).rstrip("(") for a, b in JSON_NUMBER.findall(code)}
        for name in sorted(names):
            faults.append(f"{rel}: reads a JSON number with {name}; read it through JsonReadNumber"
                          " of bases/common/json/json_util.h (json-c: Json_Get* of"
                          " bases/common/json_c_util.h), which refuses what is out of range")
    return faults


def picture_faults(table: Table) -> list:
    """Edges of the table that go against the rows, and cycles among them."""
    faults = [f'edge "{a} -> {b}" goes against the picture ({table.modules[a]} cannot use'
              f" {table.modules[b]}): mend it or admit it with its reason"
              for a, b in sorted(table.edges) if not table.fits_picture(a, b)]
    graph = {}
    for a, b in table.edges:
        graph.setdefault(a, set()).add(b)
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                loop = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                faults.append("edges form a loop: " + " -> ".join(loop))
            elif nxt not in state:
                visit(nxt, trail + [nxt])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return faults


@dataclass
class Target:
    name: str
    folder: str
    sources: list
    links: list


def cmake_targets(root: pathlib.Path) -> list:
    """The pelux_library/pelux_program calls of the product's CMakeLists."""
    targets = []
    found = [f for top in PRODUCT_ROOTS if (root / top).is_dir()
             for f in (root / top).rglob("CMakeLists.txt")]
    for lists in sorted(found):
        folder = lists.parent.relative_to(root).as_posix()
        text = re.sub(r"#[^\n]*", "", lists.read_text())
        for call in CMAKE_TARGET.finditer(text):
            depth, end = 1, call.end()
            while depth and end < len(text):
                depth += {"(": 1, ")": -1}.get(text[end], 0)
                end += 1
            words = text[call.end():end - 1].split()
            if not words:
                continue
            lists_of = {"SOURCES": [], "LINK": []}
            current = None
            for w in words[1:]:
                if w in lists_of:
                    current = lists_of[w]
                elif current is not None:
                    current.append(w)
            targets.append(Target(words[0], folder, lists_of["SOURCES"], lists_of["LINK"]))
    return targets


def target_module(table: Table, target: Target):
    """The module of a library: that of its first named source, else that of
    its folder."""
    for s in target.sources:
        s = s.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "")
        if "$" not in s:
            return table.module_of(f"{target.folder}/{s}")
    return table.module_of(target.folder)


def link_faults(root: pathlib.Path, table: Table) -> list:
    """Link lines follow the same edges as includes (a library with an
    include/ folder through the module of that folder), and the cloud side's
    libraries link the base row (and each other, as the table allows),
    never the camera side. Names not built here (PkgConfig::...,
    Threads::Threads, system libraries) are outside."""
    targets = cmake_targets(root)
    module_of_target = {t.name: target_module(table, t) for t in targets}
    # A library with public headers in its include/ folder is used, and so
    # linked, through them.
    public_of_target = {t.name: table.paths.get(f"{t.folder}/include") for t in targets}
    faults = []
    for t in targets:
        src = module_of_target[t.name]
        where = f"{t.folder}/CMakeLists.txt: {t.name} links"
        if src is None:
            faults.append(f"{where} from a folder that belongs to no module of {TABLE.name}")
            continue
        for link in t.links:
            dst = module_of_target.get(link)
            if dst is None:
                continue
            row = table.modules[dst]
            public = public_of_target.get(link)
            if not table.allows(src, dst) and not (public and table.allows(src, public)):
                faults.append(f'{where} {link}: needs the edge "{src} -> {dst}",'
                              f" missing from {TABLE.name}")
            elif table.modules[src] == "cloud" and row not in ("base", "board", "cloud"):
                faults.append(f"{where} {link} ({dst}, {row} row): the cloud side links"
                              " the base row only")
    return faults


DOC = "docs/architecture.md"
BACKTICKED = re.compile(r"`([^`]+)`")


def doc_table(root: pathlib.Path, heading: str) -> list:
    """The rows of the first table under a heading of docs/architecture.md,
    each a list of its cells."""
    rows, inside = [], False
    for line in (root / DOC).read_text().splitlines():
        if line.startswith("#"):
            inside = line.strip("# ").strip() == heading
            continue
        if inside and line.startswith("|") and not re.match(r"^\|[-| :]+\|$", line):
            rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    return rows[1:]  # without the header row


def doc_faults(root: pathlib.Path, table: Table) -> list:
    """The document's module list is the table's, module by module, row and
    folders; every folder of its Parts table is a folder of the tree or a
    planned path of a module."""
    faults = []
    written = {}
    for cells in doc_table(root, "Modules"):
        names = BACKTICKED.findall(cells[0])
        if len(cells) < 3 or len(names) != 1:
            faults.append(f"{DOC}: cannot read the module line {'|'.join(cells)!r}")
            continue
        written[names[0]] = (cells[1], set(BACKTICKED.findall(cells[2])))
    paths_of = {}
    for path, module in table.paths.items():
        paths_of.setdefault(module, set()).add(path)
    for module, row in sorted(table.modules.items()):
        if module not in written:
            faults.append(f"{DOC}: module {module} of {TABLE.name} is missing from ### Modules")
        elif written[module] != (row, paths_of.get(module, set())):
            faults.append(f"{DOC}: module {module} reads {written[module][0]}"
                          f" {sorted(written[module][1])}, {TABLE.name} has {row}"
                          f" {sorted(paths_of.get(module, set()))}")
    for module in sorted(set(written) - set(table.modules)):
        faults.append(f"{DOC}: module {module} is not in {TABLE.name}")
    parts = doc_table(root, "Parts and folders")
    if not parts:
        faults.append(f"{DOC}: no table under ### Parts and folders")
    for cells in parts:
        for path in BACKTICKED.findall(cells[1] if len(cells) > 1 else ""):
            path = path.rstrip("/")
            if table.module_of(path) is None:
                faults.append(f"{DOC}: {path} (Parts {cells[0]}) belongs to no module")
            elif not (root / path).exists() and path not in table.paths:
                faults.append(f"{DOC}: {path} (Parts {cells[0]}) is neither in the tree"
                              f" nor a planned path of {TABLE.name}")
    return faults

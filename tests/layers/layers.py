#!/usr/bin/env python3
"""Keeps the edges between the program's modules.

A module is a folder: core/<name>, app/<name>, platform/linux/<name>, safari-extension,
tests/<name>, bench/<name>, fuzz/<name> (subfolders belong to their module, but those named in
NESTED, which are modules of their own). Every `#include "..."` of a C++ file is an edge from
its module to the module of the header.

Rules (a test file is one whose name ends in _test before its extension, a file in a folder
named testing/, or a file under tests/, bench/ or fuzz/; everything else is product code):
  rooted    every `#include "..."` names its header from the top of the tree (core/...,
            app/..., platform/..., tests/...); no include has a "." or ".." segment.
            Outside libraries are included with <...>.
  core      core/ includes nothing from app/, platform/, safari-extension/ or tests/
            (its tests may include tests/).
  safari    safari-extension/ includes nothing from app/ or platform/.
  platform  only platform/ itself, the start-up wiring (app/run) and test files include
            platform/.
  run       nothing but app/run itself and test files includes app/run.
  tests     product code includes nothing from tests/.
  testing   product code includes no header under a testing/ folder (the fakes and test
            helpers of any module).
  internal  a module's internal headers (internal.hpp, *_internal.hpp, anything under a
            detail/ folder) are included only from the same module.
  uses      a module built with wexa_module() includes (outside its test files) only the
            modules it names in USES.
  rank      product code includes only modules on a lower row of LAYERS (below), and a
            module's USES names only such modules: nothing includes upwards or sideways,
            even when it is declared. Every module of product code has a row.
  cycle     the modules' include graph (product code) has no cycle, nor has the USES graph.
  rooms     in a module of ROOMS, the files (a header and its source one room) include each
            other along no cycle: the rooms include the record, never the record a room, and
            no two rooms each other (app/agent); the service client includes the parts it is
            made of, and no part the client (app/engine).
  shell     in the front end (ui/, apart from its tests in ui/test/), only
            ui/src/shell/bindings.ts names the shell's global __WEXA_SHELL__ or its event
            "wexa:native".

Usage: layers.py SOURCE_DIR [MODULES_FILE]     (MODULES_FILE: what cmake wrote, for "uses")
       layers.py --self-test                   (only the checker's own cases; they also run
                                                before every check of a tree)
"""

import os
import re
import sys
import tempfile

CXX = (".cpp", ".cc", ".c", ".hpp", ".h", ".mm")
FRONT = (".ts", ".tsx", ".js", ".jsx", ".mjs", ".html", ".css")
TOPS = ("core", "app", "platform", "safari-extension", "tests", "bench", "fuzz")
SKIP = {"build", "node_modules", "dist", ".git", "oracle", "fixtures", "seeds"}
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*([<"])([^">]+)[">]', re.M)
SHELL = re.compile(r"__WEXA_SHELL__|wexa:native")
BINDINGS = "ui/src/shell/bindings.ts"

# Subfolders that are modules of their own, apart from the module of the folder above them.
NESTED = ("app/agent/commands",)

# Modules whose files (a header and its source one room) include each other along no cycle
# (the rooms rule).
ROOMS = ("app/agent", "app/engine")

# The program's layers, top to bottom. A module includes only modules on lower rows; two
# modules on one row do not include each other. The core is one row: the order of its folders
# among themselves is kept by USES and the cycle rule. The platform folders are the Linux side
# of seams declared below them, put together only by app/run; the programs without a window
# (the update helper, the asset packer) belong to the module whose folder holds them.
LAYERS = (
    ("app/run", "safari-extension"),               # the programs' start-up and wiring
    ("app/agent/commands",),                       # the user interface's commands
    ("app/agent", "app/updater",                   # what the wiring puts together
     "platform/linux/shell", "platform/linux/os"),
    ("app/realtime", "app/tray", "platform/linux/icon", "platform/linux/location", "platform/linux/login",
     "platform/linux/notify", "platform/linux/power", "platform/linux/secret"),
    ("app/engine",),                               # the family service's client
    ("app/diag",),                                 # error reports
    ("app/logs",),                                 # the structured log
    ("app/report",),                               # the reports' transport
    ("app/net", "app/text", "app/shell",           # HTTP, texts, the shell seam's records,
     "platform/linux/bus"),                        # the loop of a D-Bus client's thread
    ("core",),                                     # pure C++ and POSIX
)


def module_of(path, nested=NESTED):
    parts = path.split("/")
    if parts[0] not in TOPS:
        return None
    for name in nested:
        if path.startswith(name + "/"):
            return name
    if parts[0] == "safari-extension":
        return "safari-extension"
    if parts[0] == "platform":
        return "/".join(parts[:3]) if len(parts) > 3 else None
    return "/".join(parts[:2]) if len(parts) > 2 else None


def is_test(path):
    stem = os.path.splitext(os.path.basename(path))[0]
    parts = path.split("/")
    return (stem.endswith("_test") or parts[0] in ("tests", "bench", "fuzz")
            or "testing" in parts[:-1])


def is_rooted(target, quoted):
    """Whether an include names its header from the top of the tree (quoted) or is an outside
    library's (<...>), with no "." or ".." segment either way."""
    parts = target.split("/")
    if "." in parts or ".." in parts:
        return False
    return not quoted or parts[0] in TOPS


def rank_of(module, layers):
    """The row of a module in layers, counted from the bottom; None when it has none. The
    longest name that holds the module decides (app/agent/commands before app/agent)."""
    best, found = -1, None
    for number, row in enumerate(reversed(layers)):
        for name in row:
            if (module == name or module.startswith(name + "/")) and len(name) > best:
                best, found = len(name), number
    return found


def is_below(other, mine, layers):
    """Whether other is on a lower row than mine (both in the core counts as below); None
    when either has no row."""
    high, low = rank_of(mine, layers), rank_of(other, layers)
    if high is None or low is None:
        return None
    return low < high or (mine.startswith("core/") and other.startswith("core/"))


def is_internal(path):
    name = os.path.basename(path)
    return (name == "internal.hpp" or name.endswith("_internal.hpp")
            or "detail" in path.split("/")[:-1])


def walk(root, tops, exts):
    for top in tops:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d not in SKIP)
            for f in sorted(files):
                if f.endswith(exts):
                    full = os.path.join(folder, f)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def read(full):
    with open(full, encoding="utf-8", errors="replace") as f:
        return f.read()


def find_cycle(graph):
    """One cycle of the graph as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def read_modules(path):
    uses = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                folder, _, used = line.partition(":")
                uses[folder] = set(used.split())
    return uses


def check(root, modules=None, layers=LAYERS, nested=NESTED, rooms=ROOMS):
    """Every broken rule as a line of text."""
    faults = []
    graph = {}
    inside = {}  # module of ROOMS -> {room: rooms it includes}
    unranked = set()

    def ranked(module, where):
        if rank_of(module, layers) is None and module not in unranked:
            unranked.add(module)
            faults.append(f"{where}: {module} has no row in LAYERS [rank]")

    for path, full in walk(root, TOPS, CXX):
        mine = module_of(path, nested)
        test = is_test(path)
        top = path.split("/")[0]
        for number, line in enumerate(read(full).splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quoted, target = m.group(1) == '"', m.group(2)
            where = f"{path}:{number}: includes {target}"
            if not is_rooted(target, quoted):
                faults.append(f"{where}: an include names its header from the top of the tree "
                              f"[rooted]")
                continue
            other = module_of(target, nested)
            if other is None:
                continue
            ttop = target.split("/")[0]
            if top == "core" and ttop in ("app", "platform", "safari-extension"):
                faults.append(f"{where}: core includes nothing above it [core]")
            if top == "core" and ttop == "tests" and not test:
                faults.append(f"{where}: product code includes no test code [tests]")
            if top == "safari-extension" and ttop in ("app", "platform"):
                faults.append(f"{where}: the Safari handler links only the core [safari]")
            if ttop == "platform" and top != "platform" and mine != "app/run" and not test:
                faults.append(f"{where}: only the start-up wiring (app/run) installs "
                              f"platform code [platform]")
            if other == "app/run" and mine != "app/run" and not test:
                faults.append(f"{where}: nothing includes the start-up wiring [run]")
            if ttop == "tests" and top != "tests" and not test:
                faults.append(f"{where}: product code includes no test code [tests]")
            if "testing" in target.split("/")[:-1] and not test:
                faults.append(f"{where}: product code includes no test helper [testing]")
            if is_internal(target) and other != mine:
                faults.append(f"{where}: another module's internal header [internal]")
            if mine in rooms and other == mine and not test:
                room, included = os.path.splitext(path)[0], os.path.splitext(target)[0]
                if room != included:
                    inside.setdefault(mine, {}).setdefault(room, set()).add(included)
            if mine and other != mine and not test:
                graph.setdefault(mine, set()).add(other)
                ranked(mine, where)
                if ttop not in ("tests", "bench", "fuzz"):
                    ranked(other, where)
                if is_below(other, mine, layers) is False:
                    faults.append(f"{where}: {mine} includes only the layers below it, and "
                                  f"{other} is not below [rank]")
                if modules is not None and mine in modules and other not in modules[mine]:
                    faults.append(f"{where}: {mine} does not name {other} in USES of its "
                                  f"wexa_module() [uses]")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle between modules: " + " -> ".join(cycle) + " [cycle]")
    for module in sorted(inside):
        cycle = find_cycle(inside[module])
        if cycle:
            faults.append(f"include cycle between the rooms of {module}: " + " -> ".join(cycle) + " [rooms]")
    if modules is not None:
        for mine in sorted(modules):
            for other in sorted(modules[mine]):
                if is_below(other, mine, layers) is False:
                    faults.append(f"{mine} names {other} in USES, which is not below it [rank]")
        cycle = find_cycle(modules)
        if cycle:
            faults.append("USES cycle between modules: " + " -> ".join(cycle) + " [cycle]")
    for path, full in walk(root, ("ui",), FRONT):
        if path.startswith("ui/test/") or path == BINDINGS:
            continue
        for number, line in enumerate(read(full).splitlines(), 1):
            if SHELL.search(line):
                faults.append(f"{path}:{number}: only {BINDINGS} talks to the shell [shell]")
    return faults


def self_test():
    """Each rule catches a tree that breaks it, and a clean tree passes."""
    clean = {
        "core/json/value.hpp": "#pragma once\n",
        "core/json/internal.hpp": "#pragma once\n",
        "core/json/value.cpp": '#include "core/json/value.hpp"\n#include "core/json/internal.hpp"\n',
        "core/json/json_test.cpp": '#include "core/json/internal.hpp"\n#include "tests/support/files.hpp"\n',
        "app/logs/log.cpp": '#include "core/json/value.hpp"\n',
        "app/logs/log_test.cpp": '#include "platform/linux/secret/secret.hpp"\n',
        "app/run/app.cpp": '#include "platform/linux/secret/secret.hpp"\n#include "app/logs/log.hpp"\n',
        "platform/linux/secret/secret.hpp": '#include "core/json/value.hpp"\n',
        "safari-extension/web.cpp": '#include "core/json/value.hpp"\n',
        "tests/support/files.hpp": '#include "app/logs/log.hpp"\n',
        "ui/src/shell/bindings.ts": "window.__WEXA_SHELL__; 'wexa:native'\n",
        "ui/src/pages/home.tsx": "import { invoke } from '../shell/bindings';\n",
        "ui/test/unit/fake.ts": "window.__WEXA_SHELL__ = {};\n",
        "core/time/time.cpp": '#include <absl/time/time.h>\n#include "core/json/value.hpp"\n',
        "app/agent/agent.hpp": '#include "app/logs/log.hpp"\n',
        "app/agent/commands/table.cpp": '#include "app/agent/agent.hpp"\n',
        "app/agent/agent.cpp": '#include "app/agent/agent.hpp"\n#include "app/agent/lock.hpp"\n',
        "app/agent/sync.hpp": '#include "app/agent/agent.hpp"\n',
        "app/agent/sync.cpp": '#include "app/agent/sync.hpp"\n#include "app/agent/web.hpp"\n',
        "app/agent/web.hpp": '#include "app/agent/agent.hpp"\n',
        "app/agent/start.cpp": '#include "app/agent/sync.hpp"\n#include "app/agent/web.hpp"\n',
        "app/updater/updater.cpp": '#include "app/logs/log.hpp"\n',
        "app/updater/testing/kit.hpp": '#include "tests/support/files.hpp"\n#include "app/agent/agent.hpp"\n',
        "app/updater/kit_test.hpp": '#include "tests/support/files.hpp"\n#include "app/agent/agent.hpp"\n',
        "app/updater/updater_test.cpp": '#include "app/updater/testing/kit.hpp"\n',
    }
    modules = {"core/json": set(), "core/time": {"core/json"}, "app/logs": {"core/json"},
               "app/run": {"app/logs", "platform/linux/secret"}, "platform/linux/secret": {"core/json"},
               "app/agent": {"app/logs"}, "app/updater": {"app/logs"}, "app/agent/commands": {"app/agent"}}
    layers = (("app/run", "safari-extension"), ("app/agent/commands",),
              ("app/agent", "app/updater", "platform/linux"), ("app/logs",), ("core",))
    broken = [
        ("core", {"core/json/value.cpp": '#include "app/logs/log.hpp"\n'}, None),
        ("core", {"core/json/json_test.cpp": '#include "platform/linux/secret/secret.hpp"\n'}, None),
        ("tests", {"core/json/value.cpp": '#include "tests/support/files.hpp"\n'}, None),
        ("safari", {"safari-extension/web.cpp": '#include "app/logs/log.hpp"\n'}, None),
        ("platform", {"app/logs/log.cpp": '#include "platform/linux/secret/secret.hpp"\n'}, None),
        ("run", {"app/logs/log.cpp": '#include "app/run/run.hpp"\n'}, None),
        ("internal", {"app/logs/log.cpp": '#include "core/json/internal.hpp"\n'}, None),
        ("internal", {"app/logs/log_test.cpp": '#include "core/json/detail/parse.hpp"\n'}, None),
        ("uses", {"app/logs/log.cpp": '#include "safari-extension/web.hpp"\n'}, None),
        ("cycle", {"core/json/value.hpp": '#include "core/time/time.hpp"\n',
                   "core/time/time.hpp": '#include "core/json/value.hpp"\n'}, None),
        ("cycle", {}, {"core/json": {"app/logs"}}),
        ("shell", {"ui/src/pages/home.tsx": "window.__WEXA_SHELL__.invoke('x');\n"}, None),
        ("shell", {"ui/src/app/events.ts": "addEventListener('wexa:native', f);\n"}, None),
        ("rooted", {"core/json/value.cpp": '#include "../../app/logs/log.hpp"\n'}, None),
        ("rooted", {"app/logs/log.cpp": '#include "log.hpp"\n'}, None),
        ("rooted", {"app/logs/log_test.cpp": '#include "app/logs/../../core/json/value.hpp"\n'}, None),
        ("rank", {"app/updater/updater.cpp": '#include "app/agent/agent.hpp"\n'},
         {"app/updater": {"app/agent"}}),
        ("rank", {}, {"app/updater": {"app/agent"}}),
        ("rank", {"app/logs/log.cpp": '#include "app/agent/agent.hpp"\n'}, {"app/logs": {"app/agent"}}),
        ("rank", {"app/extra/extra.cpp": '#include "core/json/value.hpp"\n'}, {"app/extra": {"core/json"}}),
        ("tests", {"app/updater/test_kit.hpp": '#include "tests/support/files.hpp"\n'}, None),
        # A nested module is a module of its own: the folder above it does not reach into it,
        # and it names what it includes.
        ("rank", {"app/agent/agent.cpp": '#include "app/agent/commands/table.hpp"\n'}, None),
        ("uses", {"app/agent/commands/table.cpp": '#include "app/logs/log.hpp"\n'}, None),
        # The record reaching up into a room, and two rooms that include each other.
        ("rooms", {"app/agent/agent.cpp": '#include "app/agent/sync.hpp"\n'}, None),
        ("rooms", {"app/agent/web.cpp": '#include "app/agent/sync.hpp"\n'}, None),
        ("tests", {"app/updater/tests.cpp": '#include "tests/support/files.hpp"\n'}, None),
        ("testing", {"app/updater/updater.cpp": '#include "app/updater/testing/kit.hpp"\n'}, None),
        ("testing", {"app/agent/agent.hpp": '#include "app/updater/testing/kit.hpp"\n'},
         {"app/agent": {"app/updater"}}),
    ]

    def run(files, extra_modules):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as f:
                    f.write(text)
            mods = {k: set(v) for k, v in modules.items()}
            for k, v in (extra_modules or {}).items():
                mods[k] = mods.get(k, set()) | v
            return check(root, mods, layers, ("app/agent/commands",), ("app/agent",))

    failures = []
    faults = run(clean, None)
    if faults:
        failures.append("the clean tree fails: " + "; ".join(faults))
    for rule, change, extra in broken:
        faults = run({**clean, **change}, extra)
        if not any(f.endswith(f"[{rule}]") for f in faults):
            failures.append(f"rule {rule} misses {sorted(change) or extra}: {faults}")
    return failures


def main(argv):
    if argv[1:] == ["--self-test"]:
        failures = self_test()
        for f in failures:
            print("self-test:", f)
        return 1 if failures else 0
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    # The checker's own cases first: a rule that stopped catching its fault fails here.
    faults = [f"self-test: {f}" for f in self_test()]
    modules = read_modules(argv[2]) if len(argv) == 3 else None
    faults += check(argv[1], modules)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

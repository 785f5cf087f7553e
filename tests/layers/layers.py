#!/usr/bin/env python3
"""Keeps the edges between the program's modules.

A module is a folder: core/<name>, app/<name>, platform/linux/<name>, safari-extension,
tests/<name>, bench/<name>, fuzz/<name> (subfolders belong to their module). Every
`#include "..."` of a C++ file is an edge from its module to the module of the header.

Rules (a test file is *_test.cpp, *_test.hpp, test_*, a file under tests/, bench/ or fuzz/,
or a file in a folder named testing/):
  core      core/ includes nothing from app/, platform/, safari-extension/ or tests/
            (its tests may include tests/).
  safari    safari-extension/ includes nothing from app/ or platform/.
  platform  only platform/ itself, the start-up wiring (app/run) and test files include
            platform/.
  run       nothing but app/run itself and test files includes app/run.
  tests     product code includes nothing from tests/.
  internal  a module's internal headers (internal.hpp, *_internal.hpp, anything under a
            detail/ folder) are included only from the same module.
  uses      a module built with wexa_module() includes (outside its test files) only the
            modules it names in USES.
  cycle     the modules' include graph (product code) has no cycle, nor has the USES graph.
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
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*[<"]([^">]+)[">]', re.M)
SHELL = re.compile(r"__WEXA_SHELL__|wexa:native")
BINDINGS = "ui/src/shell/bindings.ts"


def module_of(path):
    parts = path.split("/")
    if parts[0] not in TOPS:
        return None
    if parts[0] == "safari-extension":
        return "safari-extension"
    if parts[0] == "platform":
        return "/".join(parts[:3]) if len(parts) > 3 else None
    return "/".join(parts[:2]) if len(parts) > 2 else None


def is_test(path):
    name = os.path.basename(path)
    parts = path.split("/")
    return (name.endswith(("_test.cpp", "_test.hpp")) or name.startswith("test_")
            or parts[0] in ("tests", "bench", "fuzz") or "testing" in parts[:-1])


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


def check(root, modules=None):
    """Every broken rule as a line of text."""
    faults = []
    graph = {}
    for path, full in walk(root, TOPS, CXX):
        mine = module_of(path)
        test = is_test(path)
        top = path.split("/")[0]
        for number, line in enumerate(read(full).splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            other = module_of(target)
            if other is None:
                continue
            where = f"{path}:{number}: includes {target}"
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
            if is_internal(target) and other != mine:
                faults.append(f"{where}: another module's internal header [internal]")
            if mine and other != mine and not test:
                graph.setdefault(mine, set()).add(other)
                if modules is not None and mine in modules and other not in modules[mine]:
                    faults.append(f"{where}: {mine} does not name {other} in USES of its "
                                  f"wexa_module() [uses]")
    cycle = find_cycle(graph)
    if cycle:
        faults.append("include cycle between modules: " + " -> ".join(cycle) + " [cycle]")
    if modules is not None:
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
    }
    modules = {"core/json": set(), "app/logs": {"core/json"}, "app/run": {"app/logs", "platform/linux/secret"},
               "platform/linux/secret": {"core/json"}}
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
            return check(root, mods)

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

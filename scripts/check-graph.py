#!/usr/bin/env python3
"""Fails when the CMake targets' link graph or include graph has a cycle, or when code outside a module
includes one of its private headers.

    check-graph.py [--build DIR]      (default: build, or $VESK_BUILD_DIR)

The build folder must be configured: the Linux build or the cross build (scripts/windows-check.sh). The script asks CMake (its file API and --graphviz, by re-running
the configure step on that folder) which targets there are, which files each lists and which targets
each links directly; then it reads the #include lines of every listed file.

- Link graph: target -> target it links directly (target_link_libraries, any scope).
- Include graph: target -> target owning a header that one of its files includes. A file's owner is the
  target that lists it, preferring the one whose folder holds it and a library over an executable.
- A header named *_private.h may be included only from its own folder (and subfolders), from the tests
  that mirror that folder (tests/<folder>/...) or from the Windows test programs (tests/windows/).
- The renderer's folders are layers, bottom to top: kiln/base, public, shaders, textures, frame, hle, inspector, app. A
  file in one of them includes Kiln headers only from its own layer or one below. No file below kiln/inspector
  includes imgui.h, and no file in kiln/ installs a process-wide SDL event filter (SDL_SetEventFilter,
  SDL_AddEventWatch) or keeps a static hook (a setter of a file-static function pointer such as setHostHooks).
- No file outside tests/ installs a window message hook (SetWindowsHookEx): window events come through SDL's event
  route (a Windows test may hook the system dialog it answers). The rules
  on a file's text read the sources of common/, easel/, host/ and kiln/ that this build does not list too (the
  Windows-only ones).
- The host meets the renderer through its facade: a target in host/ links no kiln_* target (only kiln), and a file
  in host/ includes only the Kiln headers of kiln/public.
- The host's display-list passes name command numbers, never write them out (scripts/gbi_literals.py).
Each graph, and their union, must be free of cycles. Exit status 0 when all holds, 1 otherwise (every
problem is printed), 2 when CMake could not be asked.
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import gbi_literals

SOURCE_ENDINGS = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def ask_cmake(build_dir):
    """Targets {name: {type, folder, sources}} and the direct link edges {(a, b)} of the configured build."""
    query = os.path.join(build_dir, ".cmake", "api", "v1", "query")
    os.makedirs(query, exist_ok=True)
    open(os.path.join(query, "codemodel-v2"), "a").close()
    with tempfile.TemporaryDirectory() as scratch:
        dot = os.path.join(scratch, "graph.dot")
        run = subprocess.run(["cmake", "--graphviz=" + dot, build_dir], capture_output=True, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stdout + run.stderr)
            raise RuntimeError("cmake could not configure " + build_dir)
        with open(dot, encoding="utf-8") as f:
            dot_text = f.read()
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index_files = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not index_files:
        raise RuntimeError("CMake wrote no file-API reply in " + reply)
    with open(index_files[-1], encoding="utf-8") as f:
        index = json.load(f)
    with open(os.path.join(reply, index["reply"]["codemodel-v2"]["jsonFile"]), encoding="utf-8") as f:
        codemodel = json.load(f)
    source_dir = codemodel["paths"]["source"]
    targets = {}
    for entry in codemodel["configurations"][0]["targets"]:
        with open(os.path.join(reply, entry["jsonFile"]), encoding="utf-8") as f:
            target = json.load(f)
        sources = [s["path"] for s in target.get("sources", []) if not s.get("isGenerated")]
        targets[target["name"]] = {
            "type": target["type"],
            "folder": target["paths"]["source"],
            "sources": [os.path.normpath(p) for p in sources if not os.path.isabs(p)],
        }
    return source_dir, targets, parse_graphviz(dot_text, targets)


def parse_graphviz(text, targets):
    names = dict(re.findall(r'"(node\d+)" \[ label = "([^"]+)"', text))
    edges = set()
    for a, b in re.findall(r'"(node\d+)" -> "(node\d+)"', text):
        first, second = names.get(a), names.get(b)
        if first in targets and second in targets and first != second:
            edges.add((first, second))
    return edges


def owners(targets):
    """File path -> owning target."""
    candidates = {}
    for name, target in targets.items():
        for path in target["sources"]:
            candidates.setdefault(path, []).append(name)

    def rank(path, name):
        folder = targets[name]["folder"]
        inside = folder == "." or path.startswith(folder.rstrip("/") + "/")
        library = targets[name]["type"] != "EXECUTABLE"
        return (inside, len(folder) if inside else 0, library)

    return {path: max(names, key=lambda n: rank(path, n)) for path, names in candidates.items()}


def include_dirs(source_dir):
    """Where quoted includes are looked up besides the including file's folder: the root and */include."""
    dirs = [""]
    for root, subdirs, _ in os.walk(source_dir):
        rel = os.path.relpath(root, source_dir)
        if rel.startswith(("build", ".git")) or "/." in rel:
            subdirs[:] = []
            continue
        if os.path.basename(root) == "include":
            dirs.append(os.path.normpath(rel))
    return dirs


def resolve(source_dir, search, including, name):
    for base in [os.path.dirname(including)] + search:
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(source_dir, path)):
            return path
    return None


def module_of_private(header):
    return os.path.dirname(header)


# The Windows test programs test the Win32 halves of every module.
WINDOWS_TESTS = "tests/windows/"


def private_allowed(including, header):
    if including.startswith(WINDOWS_TESTS):
        return True
    folder = module_of_private(header)
    for allowed in (folder, os.path.join("tests", folder)):
        if including == allowed or including.startswith(allowed + "/"):
            return True
    return False


KILN_LAYERS = ("base", "public", "shaders", "textures", "frame", "presets", "hle", "inspector", "app")
INSPECTOR_LAYER = KILN_LAYERS.index("inspector")
SYSTEM_INCLUDE_RE = re.compile(r'^\s*#\s*include\s+[<"]([^">]+)[">]', re.M)
EVENT_FILTER_RE = re.compile(r"\bSDL_(SetEventFilter|AddEventWatch)\s*\(")
STATIC_HOOK_RE = re.compile(r"\bset\w*Hooks?\s*\(")
MESSAGE_HOOK_RE = re.compile(r"\bSetWindowsHookEx\w*\s*\(")
# Folders whose sources are read for the rules on a file's text even when no target of this build lists them (the
# Windows-only sources).
SOURCE_FOLDERS = ("common", "easel", "host", "kiln")


def kiln_layer(path):
    """Index of the Kiln layer folder holding path, or None outside them."""
    parts = path.split("/")
    if len(parts) > 2 and parts[0] == "kiln" and parts[1] in KILN_LAYERS:
        return KILN_LAYERS.index(parts[1])
    return None


def in_host(folder):
    return folder == "host" or folder.startswith("host/")


def host_reaches_inside(path, header):
    """True when a host file includes a Kiln header outside kiln/public."""
    return in_host(path) and header.startswith("kiln/") and not header.startswith("kiln/public/")


def cycles(edges):
    """Strongly connected components with more than one member (Tarjan), each as a sorted list."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return found


def describe_cycle(component, edges):
    inside = sorted((a, b) for a, b in edges if a in component and b in component)
    return ", ".join(component) + " (" + "; ".join(a + " -> " + b for a, b in inside) + ")"


def unlisted_sources(source_dir, owner):
    """Sources of SOURCE_FOLDERS on disk that no target of this build lists (relative paths)."""
    found = []
    for folder in SOURCE_FOLDERS:
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in files:
                path = os.path.relpath(os.path.join(root, name), source_dir).replace(os.sep, "/")
                if path.endswith(SOURCE_ENDINGS) and path not in owner:
                    found.append(path)
    return sorted(found)


def text_problems(path, text):
    """The rules on a file's own text: ImGui below the inspector, event filters and hooks."""
    problems = []
    layer = kiln_layer(path)
    if layer is not None and layer < INSPECTOR_LAYER and any(
            os.path.basename(name) == "imgui.h" for name in SYSTEM_INCLUDE_RE.findall(text)):
        problems.append("ImGui below kiln/inspector: %s includes imgui.h" % path)
    if path.startswith("kiln/"):
        if EVENT_FILTER_RE.search(text):
            problems.append("process-wide SDL event filter in Kiln: %s" % path)
        if STATIC_HOOK_RE.search(text):
            problems.append("static hook in Kiln: %s" % path)
    if not path.startswith("tests/") and MESSAGE_HOOK_RE.search(text):
        problems.append("window message hook: %s (window events come through SDL's event route)" % path)
    return problems


def read_text(source_dir, path):
    try:
        with open(os.path.join(source_dir, path), encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def check(source_dir, targets, link_edges):
    problems = []
    owner = owners(targets)
    search = include_dirs(source_dir)
    include_edges = {}
    for path in unlisted_sources(source_dir, owner):
        text = read_text(source_dir, path)
        if text is not None:
            problems += text_problems(path, text)
    for path, target in sorted(owner.items()):
        if not path.endswith(SOURCE_ENDINGS):
            continue
        text = read_text(source_dir, path)
        if text is None:
            continue
        problems += text_problems(path, text)
        for name in INCLUDE_RE.findall(text):
            header = resolve(source_dir, search, path, name)
            if header is None:
                continue
            if os.path.basename(header).endswith("_private.h") and not private_allowed(path, header):
                problems.append("private header %s included from outside its module: %s" % (header, path))
            here, there = kiln_layer(path), kiln_layer(header)
            if here is not None and there is not None and there > here:
                problems.append("kiln layer %s reaches up to %s: %s includes %s" %
                                (KILN_LAYERS[here], KILN_LAYERS[there], path, header))
            if host_reaches_inside(path, header):
                problems.append("host includes a Kiln header that is not public: %s includes %s" % (path, header))
            other = owner.get(header)
            if other and other != target:
                include_edges.setdefault((target, other), path + " includes " + header)
    problems += gbi_literals.problems(source_dir, owner)
    for a, b in sorted(link_edges):
        if in_host(targets[a]["folder"]) and b.startswith("kiln_"):
            problems.append("host target %s links %s: the host links only kiln" % (a, b))
    for label, edges in (("link", link_edges), ("include", set(include_edges)),
                         ("link and include", link_edges | set(include_edges))):
        for component in cycles(edges):
            text = "%s graph cycle: %s" % (label, describe_cycle(component, edges))
            if label == "include":
                examples = [include_edges[e] for e in sorted(include_edges) if e[0] in component and e[1] in component]
                text += "\n    " + "\n    ".join(examples[:6])
            problems.append(text)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.environ.get("VESK_BUILD_DIR", "build"))
    args = parser.parse_args()
    try:
        source_dir, targets, link_edges = ask_cmake(args.build)
    except (RuntimeError, OSError, KeyError, ValueError) as error:
        print("check-graph: %s" % error, file=sys.stderr)
        return 2
    problems = check(source_dir, targets, link_edges)
    for problem in problems:
        print("check-graph: " + problem)
    if problems:
        return 1
    print("check-graph: %d targets, %d link edges: no cycle, no private header used from outside, "
          "no Kiln layer reaching up, no ImGui below the inspector, no SDL event filter or static hook in Kiln, "
          "no window message hook (Windows-only sources read too), "
          "the host through Kiln's facade only, no raw command number in a pass" %
          (len(targets), len(link_edges)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

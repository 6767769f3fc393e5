#!/usr/bin/env python3
"""Checks every include of ours against the build's target graph.

Reads the map the configure wrote (tests/layers/CMakeLists.txt): for each
target its folder, sources, links and include folders. A file belongs to
the targets of its own folder (the nearest one with a CMakeLists.txt that
defines targets) that list it; a header none of them lists belongs to those
built from its folder, else to every target of that CMakeLists.txt. A
source that no target builds is not compiled here and is left alone.

Both forms count: #include "..." and #include <...> alike, since the top
folder is on every include path; an angle include that resolves outside
the tree (the system's, Qt's) is not ours. A file may include a header of
its own targets or of a target they link, directly or through PUBLIC and
INTERFACE links. Links go only down the layers (LAYERS), and none closes a
cycle. Each fault names the file, the include and the edge that is missing,
or, where that edge would go up or sideways, the contract to include instead.
"""
import json
import os
import re
import sys

# Top folder -> layer. Folders of one layer never link each other, but for
# a contract: a header-only (INTERFACE) target that links nothing of ours.
LAYERS = {
    ".": 0,  # the top CMakeLists.txt: the project's own facts (its version)
    "platform": 0,
    "mp3play": 1,
    "player": 1,
    "launcher": 1,
    "tests": 2,
    "bench": 3,
}
SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


def main(map_path):
    with open(map_path, encoding="utf-8") as f:
        graph = json.load(f)
    root = os.path.realpath(graph["source_dir"])
    targets = graph["targets"]
    for t in targets.values():
        t["home"] = os.path.realpath(t["home"])
        t["sources"] = {os.path.realpath(s) for s in t["sources"]}
        t["includes"] = [
            os.path.realpath(d) for d in t["includes"].split("|") if d
        ]
    homes = {}
    for name, t in targets.items():
        homes.setdefault(t["home"], []).append(name)

    def rel(path):
        return os.path.relpath(path, root)

    def top(name):
        return rel(targets[name]["home"]).split(os.sep)[0]

    def home_of(path):
        d = os.path.dirname(path)
        # The top folder's targets own what they list, not the tree below.
        while d.startswith(root) and d != root:
            if d in homes:
                return d
            d = os.path.dirname(d)
        return root if root in homes and os.path.dirname(path) == root else None

    owners_cache = {}

    def owners(path):
        if path in owners_cache:
            return owners_cache[path]
        found = []
        home = home_of(path)
        if home:
            local = homes[home]
            found = [n for n in local if path in targets[n]["sources"]]
            if not found and path.endswith((".h", ".hpp")):
                d = os.path.dirname(path)
                found = [
                    n for n in local
                    if any(os.path.dirname(s) == d for s in targets[n]["sources"])
                ] or list(local)
        owners_cache[path] = found
        return found

    def interface_closure(name, seen):
        if name in seen:
            return
        seen.add(name)
        for d in targets[name]["interface_links"]:
            interface_closure(d, seen)

    def reach(name):
        seen = {name}
        for d in targets[name]["links"]:
            interface_closure(d, seen)
        return seen

    def contract(name):
        t = targets[name]
        return t["type"] == "INTERFACE_LIBRARY" and not t["interface_links"]

    def may_link(name, d):
        layer = LAYERS.get(top(name))
        if layer is None:
            return True  # reported as a folder with no layer
        below = LAYERS.get(top(d), layer + 1)
        if below < layer or top(d) == top(name):
            return True
        return below == layer and contract(d)

    faults = []

    for name, t in sorted(targets.items()):
        if top(name) not in LAYERS:
            faults.append(
                f"{name} ({rel(t['home'])}): the folder {top(name)}/ has no layer in "
                f"{os.path.basename(__file__)}")
            continue
        for d in sorted(set(t["links"]) | set(t["interface_links"])):
            if may_link(name, d):
                continue
            faults.append(
                f"{name} ({top(name)}/) links {d} ({top(d)}/): links go only down, "
                f"and across only to a header-only target that links nothing of ours")

    def contracts_of(folder):
        return [
            f"{n} ({', '.join(sorted(rel(s) for s in targets[n]['sources']))})"
            for n in sorted(targets) if top(n) == folder and contract(n)
        ]

    # What to say of an include whose edge may not be linked: across, the
    # folder's contracts; up, nothing of that folder.
    def not_allowed(name, header_owner):
        mine, theirs = top(name), top(header_owner)
        if LAYERS.get(theirs, LAYERS[mine] + 1) > LAYERS[mine]:
            return (f"not allowed: {theirs}/ is above {mine}/, and links go only down; "
                    f"move what both need into {mine}/ or below it")
        offered = contracts_of(theirs)
        if not offered:
            return (f"not allowed: {mine}/ and {theirs}/ sit side by side, and {theirs}/ "
                    f"offers no header-only contract; move what both need down")
        return (f"not allowed: {mine}/ and {theirs}/ sit side by side and meet only "
                f"through a header-only contract; include and link "
                f"{' or '.join(offered)} instead")

    def linked(name):
        return set(targets[name]["links"]) | set(targets[name]["interface_links"])

    # Within a folder or a layer too, nothing links back to what links it.
    for name in sorted(targets):
        for d in sorted(linked(name)):
            seen, todo = set(), [d]
            while todo:
                n = todo.pop()
                if n not in seen:
                    seen.add(n)
                    todo.extend(linked(n))
            if name in seen:
                faults.append(f"{name} links {d}, which links {name} back: a cycle")

    # As the compiler looks: a quoted include in the file's own folder
    # first, then both forms along the target's include folders.
    def resolve(path, header, dirs, quoted):
        for d in ([os.path.dirname(path)] if quoted else []) + dirs + [root]:
            candidate = os.path.realpath(os.path.join(d, header))
            if os.path.isfile(candidate):
                return candidate
        return None

    def in_tree(path):
        return path.startswith(root + os.sep) and not is_build(path)

    build_dir = os.path.realpath(os.path.dirname(map_path))

    def is_build(path):
        return path == build_dir or path.startswith(build_dir + os.sep)

    def walk(folder):
        for dirpath, dirnames, filenames in os.walk(folder):
            if "CMakeCache.txt" in filenames:
                dirnames[:] = []  # a build tree
                continue
            dirnames[:] = sorted(
                d for d in dirnames
                if not d.startswith(".") and not is_build(os.path.join(dirpath, d)))
            yield dirpath, filenames

    # The folders our targets live in; anything else under the top folder
    # (build trees, logs) is not ours to check.
    folders = sorted({os.path.join(root, top(n)) for n in targets if top(n) != "."})
    checked = 0
    for dirpath, filenames in (step for folder in folders for step in walk(folder)):
        for fn in sorted(filenames):
            if not fn.endswith(SUFFIXES):
                continue
            path = os.path.join(dirpath, fn)
            mine = owners(path)
            if not mine:
                continue
            checked += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for quoted, angled in INCLUDE.findall(text):
                header = quoted or angled
                spelled = f'"{quoted}"' if quoted else f"<{angled}>"
                for name in mine:
                    target = resolve(path, header, targets[name]["includes"], quoted)
                    if target is None or not in_tree(target):
                        continue  # the system's, Qt's, or generated (moc, Version.h)
                    theirs = owners(target)
                    if not theirs:
                        faults.append(
                            f"{rel(path)}: #include {spelled}: no target owns "
                            f"{rel(target)}; give its folder a target")
                        break
                    if set(theirs) & reach(name):
                        continue
                    linkable = [n for n in theirs if may_link(name, n)]
                    if linkable:
                        faults.append(
                            f"{rel(path)}: #include {spelled}: target {name} does not link "
                            f"{' or '.join(theirs)}, which owns {rel(target)} "
                            f"(missing edge {name} -> {linkable[0]})")
                    else:
                        faults.append(
                            f"{rel(path)}: #include {spelled}: {rel(target)} belongs to "
                            f"{' and '.join(theirs)}, which target {name} may not link: "
                            f"{not_allowed(name, theirs[0])}")

    if checked == 0:
        faults.append("no file of ours was found to check: is the map from this tree?")
    for fault in faults:
        print(fault)
    print(f"{checked} files checked against {len(targets)} targets: "
          f"{len(faults)} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

#!/usr/bin/env python3
"""The include graph between source folders has no cycle.

Each folder under src/ (a sub-folder such as exif/makernotes counts as its
own folder; platform's sub-folders belong to platform) may include headers
of folders below it, never of one that includes it back, directly or
through others. Prints the cycle and exits 1 when there is one."""
import os
import re
import sys

src = os.path.join(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."), "src")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    parts = path.split("/")[:-1]
    if not parts:
        return None
    if parts[0] == "platform":
        return "platform"
    return "/".join(parts[:2]) if parts[0] == "exif" and len(parts) > 1 else parts[0]


edges = {}
for root, _, files in os.walk(src):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        rel = os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/")
        here = folder_of(rel)
        with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = include.match(line)
                if not m or "/" not in m.group(1):
                    continue
                there = folder_of(m.group(1))
                if there and there != here:
                    edges.setdefault(here, set()).add((there, rel))

state = {}
stack = []


def visit(node):
    state[node] = 1
    stack.append(node)
    for there, via in sorted(edges.get(node, ())):
        if state.get(there) == 1:
            cycle = stack[stack.index(there):] + [there]
            print("include cycle between folders: " + " -> ".join(cycle) + f" (closed by {via})")
            sys.exit(1)
        if there not in state:
            visit(there)
    stack.pop()
    state[node] = 2


for node in sorted(edges):
    if node not in state:
        visit(node)
print(f"{len(edges)} folders, no include cycle")

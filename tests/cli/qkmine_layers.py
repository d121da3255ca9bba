#!/usr/bin/env python3
"""qkmine's folders include one another in one direction only.

Reads every `#include "tools/qkmine/FOLDER/..."` line under tools/qkmine,
draws the graph of folders, and fails on an include that goes up or sideways
in the layers below (or from a folder the layers do not name), and on any
cycle. The layers are the ones docs/qkmine.md describes under "How the
sources are laid out"; change both together.

usage: qkmine_layers.py SOURCE_ROOT
"""
import re
import sys
from pathlib import Path

# Top to bottom. A folder includes only folders of lower layers (and itself).
LAYERS = [
    ["cli"],                           # the commands and the command line
    ["tune"],                          # tune's measurements, over bench's shapes
    ["run", "bench", "selftest"],      # a mining run; bench's measurements; selftest's checks
    ["workers", "pool_run"],           # the devices; a run's jobs and shares from a pool
    ["monitoring", "pool"],            # rates, telemetry, the endpoint; the stratum client
    ["core"],                          # jobs, work, device settings, numbers, the int8 peak
]
LAYER_OF = {folder: depth for depth, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"tools/qkmine/([^/"]+)/[^"]+"')


def folder_graph(qkmine):
    """{(from, to): [file:line, ...]} for every include from one folder into another."""
    edges = {}
    for path in sorted(qkmine.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".cu", ".hpp") or not path.is_file():
            continue
        parts = path.relative_to(qkmine).parts
        if len(parts) < 2:
            continue
        source = parts[0]
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) != source:
                where = f"{path.relative_to(qkmine.parent.parent)}:{number}"
                edges.setdefault((source, match.group(1)), []).append(where)
    return edges


def cycle(edges):
    """One cycle of folders as a list, or None."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
    state = {}  # 1: on the current path, 2: done

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def problems(edges):
    out = []
    for (a, b), places in sorted(edges.items()):
        for folder in (a, b):
            if folder not in LAYER_OF:
                out.append(f"{places[0]}: folder '{folder}' is in no layer of qkmine_layers.py")
        if a in LAYER_OF and b in LAYER_OF and LAYER_OF[b] <= LAYER_OF[a]:
            out.append(f"{places[0]}: {a} -> {b} goes against the layers "
                       f"({a} is in layer {LAYER_OF[a]}, {b} in layer {LAYER_OF[b]}; top is 0)"
                       + (f", and {len(places) - 1} more" if len(places) > 1 else ""))
    found = cycle(edges)
    if found:
        out.append("cycle: " + " -> ".join(found))
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    qkmine = Path(sys.argv[1]) / "tools" / "qkmine"
    edges = folder_graph(qkmine)
    if not edges:
        sys.exit(f"no includes between folders found under {qkmine}")
    found = problems(edges)
    for problem in found:
        print(problem)
    if found:
        return 1
    print(f"{len(edges)} folder arrows, all downward: " + ", ".join(f"{a}->{b}" for a, b in sorted(edges)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

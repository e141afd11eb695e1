#!/usr/bin/env python3
"""Strongly connected components of a library's object files, by the symbols each defines
and uses.

Every object file of the named targets (their CMakeFiles/<target>.dir folders in the build
tree, the members of the built archive) is a node; an object that leaves a symbol undefined
has an edge to the object of the same targets that defines it. The script prints the number
of objects, the size of the largest strongly connected component (a knot in which every file
reaches every other through calls), where its files live, and with --list the files.

    components.py [--build build] [--list] [target ...]

The default targets are the DVB core's libraries (the layers and the dvbcore library over
them). A file in its target's own folder is named under the target's name, so that the
files of each layer's library show apart.
"""
import argparse
import glob
import os
import subprocess
import sys
from collections import Counter, defaultdict


def target_objects(build, target):
    """The object files of one library target: those under its CMakeFiles folder that are
    members of its archive (an object left behind by a removed source is not)."""
    dirs = glob.glob(os.path.join(build, '**', 'CMakeFiles', f'{target}.dir'), recursive=True)

    def archive_of(objdir):
        return os.path.join(os.path.dirname(os.path.dirname(objdir)), f'lib{target}.a')

    if len(dirs) > 1:
        # A target that moved to another folder leaves its old object folder (and archive) in
        # the build tree: the one built last is the target's.
        built = [d for d in dirs if os.path.isfile(archive_of(d))]
        dirs = [max(built, key=lambda d: os.path.getmtime(archive_of(d)))] if built else dirs
    if len(dirs) != 1:
        raise SystemExit(f'components: {len(dirs)} object folders for target {target} under {build}')
    objdir = dirs[0]
    archive = archive_of(objdir)
    members = None
    if os.path.isfile(archive):
        members = Counter(subprocess.run(['ar', 't', archive], capture_output=True, text=True,
                                         check=True).stdout.split())
    objects = []
    for path in sorted(glob.glob(os.path.join(objdir, '**', '*.o'), recursive=True)):
        if members is None or os.path.basename(path) in members:
            objects.append(path)
    return objdir, objects


def symbols(path):
    """(defined, undefined) global symbols of one object. Weak definitions (inline functions,
    template instances) are left out: every object that uses them has its own copy."""
    defined, undefined = set(), set()
    out = subprocess.run(['nm', '-g', path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2 and parts[0] == 'U':
            undefined.add(parts[1])
        elif len(parts) == 3 and parts[1] in 'TDBRC':
            defined.add(parts[2])
    return defined, undefined


def strongly_connected(nodes, edges):
    """Tarjan's components, without recursion."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in nodes:
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                result.append(component)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--build', default='build')
    parser.add_argument('--list', action='store_true', help='print the files of the largest')
    parser.add_argument('targets', nargs='*',
                        default=['dvbcore_base', 'dvbcore_seams', 'dvbcore_device', 'dvbcore_tables', 'dvbcore_stream',
                                 'dvbcore_network', 'dvbcore_engine', 'dvbcore_search', 'dvbcore_records',
                                 'dvbcore_shell', 'dvbcore'])
    args = parser.parse_args()

    names = {}           # object path -> source name relative to its target's folder
    for target in args.targets:
        objdir, objects = target_objects(args.build, target)
        for path in objects:
            rel = os.path.relpath(path, objdir)
            # Sources outside the target's folder are compiled under __/ ... folders; those
            # of the folder itself are shown under the target's name.
            rel = rel[:-len('.o')] if rel.endswith('.o') else rel
            names[path] = rel if os.path.dirname(rel) else f'{target}/{rel}'
    if not names:
        raise SystemExit('components: no object files: build the targets first')

    definer = {}
    uses = {}
    for path in names:
        defined, undefined = symbols(path)
        for symbol in defined:
            definer.setdefault(symbol, path)
        uses[path] = undefined
    edges = defaultdict(set)
    for path, undefined in uses.items():
        for symbol in undefined:
            target = definer.get(symbol)
            if target is not None and target != path:
                edges[path].add(target)

    components = strongly_connected(sorted(names), edges)
    largest = max(components, key=len)
    where = Counter(os.path.dirname(names[p]) or '.' for p in largest)
    print(f'objects: {len(names)}')
    print(f'largest strongly connected component: {len(largest)} of {len(names)}')
    all_where = Counter(os.path.dirname(n) or '.' for n in names.values())
    for folder, total in sorted(all_where.items()):
        print(f'  {folder}: {where.get(folder, 0)} of {total}')
    if args.list:
        for p in sorted(names[p] for p in largest):
            print(f'    {p}')
    return 0


if __name__ == '__main__':
    sys.exit(main())

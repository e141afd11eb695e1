#!/usr/bin/env python3
"""One-way check of the module folders.

The table (layers.txt beside this file) names every module folder and the folders it may
use. A folder may use itself, the folders its row lists and, through them, everything those
may use (the rows are read transitively). A row's folder owns every file under it that no
longer row owns, so a sub-folder gets a row of its own by being listed.

Two kinds of use are read:
  - every #include of the sources and headers of each folder (tests, fuzz targets and
    benchmarks left out), resolved to the header file it names and so to that file's folder;
  - the undefined symbols of each built library (nm), resolved to the folder whose library
    defines them.

A use that the table does not allow and that is not listed as a known exception is printed
as one line naming the file, the include or symbol and the two folders; the check then fails.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.h', '.hpp')
# Parts of a folder that are not the module itself: they may use what they test.
SKIPPED_PARTS = {'fuzz', 'bench', 'fixtures'}


def skipped_part(name):
    return name in SKIPPED_PARTS or 'test' in name or name.startswith('.')
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)


class Table:
    """The rows: folder -> folders it may use, and the known exceptions."""

    def __init__(self, path):
        self.rows = {}          # folder -> set of folders named on its row
        self.order = []         # folders in the order of the file
        self.exceptions = []    # (from folder, to folder, what, reason)
        with open(path, encoding='utf-8') as f:
            for number, raw in enumerate(f, 1):
                line = raw.split('#', 1)[0].strip()
                if not line:
                    continue
                if line.startswith('except '):
                    # except <from> -> <to> <what>: <reason>
                    m = re.match(r'except\s+(\S+)\s*->\s*(\S+)\s+(\S+)\s*:\s*(.+)$', line)
                    if not m:
                        raise SystemExit(f'{path}:{number}: malformed exception: {raw.strip()}')
                    self.exceptions.append(m.groups())
                    continue
                m = re.match(r'^(\S+)\s*:\s*(.*)$', line)
                if not m:
                    raise SystemExit(f'{path}:{number}: expected "folder: folders": {raw.strip()}')
                folder, uses = m.group(1).rstrip('/'), m.group(2).split()
                if folder in self.rows:
                    raise SystemExit(f'{path}:{number}: {folder} has two rows')
                for use in uses:
                    if use not in self.rows:
                        raise SystemExit(f'{path}:{number}: {folder} may use {use}, '
                                         'which has no row above it')
                self.rows[folder] = set(uses)
                self.order.append(folder)
        for src, dst, what, _ in self.exceptions:
            for folder in (src, dst):
                if folder not in self.rows:
                    raise SystemExit(f'{path}: exception names {folder}, which has no row')
        self._closure = {}
        for folder in self.order:
            allowed = {folder}
            for use in self.rows[folder]:
                allowed |= self._closure[use]
            self._closure[folder] = allowed

    def folder_of(self, relpath):
        """The longest row folder that holds relpath, or None."""
        best = None
        for folder in self.order:
            if relpath == folder or relpath.startswith(folder + '/'):
                if best is None or len(folder) > len(best):
                    best = folder
        return best

    def allows(self, src, dst):
        return dst in self._closure[src]

    def exception_for(self, src, dst, what):
        """The known exception that covers src using what of dst, or None. An exception
        names what it covers as a comma-separated list of header names or symbols, each
        of which may hold shell wildcards."""
        for e in self.exceptions:
            e_src, e_dst, e_what, _ = e
            if e_src == src and e_dst == dst and any(
                    fnmatch.fnmatchcase(what, pattern) for pattern in e_what.split(',')):
                return e
        return None


def module_files(root, table):
    """Every source and header under the table's folders, with its owning folder."""
    files = {}
    tops = sorted({f.split('/')[0] for f in table.order})
    for top in tops:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if not skipped_part(d)]
            for name in filenames:
                if name.endswith(SOURCE_SUFFIXES):
                    rel = os.path.relpath(os.path.join(dirpath, name), root)
                    folder = table.folder_of(rel)
                    if folder:
                        files[rel] = folder
    return files


# Top-level folders that hold no module sources: the build trees, CMake's helpers, the
# scripts and the UI image's pages.
NON_MODULE_TOPS = {'cmake', 'scripts', 'ui', 'docs'}


def unowned_files(root, table):
    """Sources of module folders that no row owns: a new module folder must get its row, or
    nothing it uses (and nothing that uses it) would be checked."""
    unowned = []
    for top in sorted(os.listdir(root)):
        base = os.path.join(root, top)
        if top in NON_MODULE_TOPS or top.startswith(('build', '.')) or not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not skipped_part(d))
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    rel = os.path.relpath(os.path.join(dirpath, name), root)
                    if table.folder_of(rel) is None:
                        unowned.append(rel)
    return unowned


def header_index(root, table):
    """Every header of the project by each of its path tails (b.h, a/b.h, ...)."""
    index = defaultdict(list)
    tops = sorted({f.split('/')[0] for f in table.order})
    for top in tops:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = [d for d in dirnames if not d.startswith('.')]
            for name in filenames:
                if name.endswith(('.h', '.hpp')):
                    rel = os.path.relpath(os.path.join(dirpath, name), root)
                    parts = rel.split('/')
                    for i in range(len(parts)):
                        index['/'.join(parts[i:])].append(rel)
    return index


def resolve_include(root, table, index, includer, name):
    """The project header that `#include name` in includer names, or None (system headers)."""
    local = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if os.path.isfile(os.path.join(root, local)):
        return local
    candidates = index.get(os.path.normpath(name), [])
    if not candidates:
        return None
    if len(candidates) == 1:
        return candidates[0]
    # Several headers of that name: the includer's own folder first, then one under an
    # include/ folder (the public headers a module exports), then the first.
    own = table.folder_of(includer)
    for c in candidates:
        if table.folder_of(c) == own:
            return c
    public = [c for c in candidates if '/include/' in '/' + c]
    return (public or candidates)[0]


def include_uses(root, table):
    """(file, header, from folder, to folder) for every include crossing folders."""
    index = header_index(root, table)
    uses = []
    for rel, folder in sorted(module_files(root, table).items()):
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        for _, name in INCLUDE_RE.findall(text):
            target = resolve_include(root, table, index, rel, name)
            if target is None:
                continue
            to = table.folder_of(target)
            if to and to != folder:
                uses.append((rel, name, folder, to))
    return uses


def run_nm(path, *flags):
    out = subprocess.run(['nm', '-C', '--no-sort', *flags, path], capture_output=True,
                         text=True, check=False).stdout
    return out


def libraries(listing):
    """The built libraries, as (source folder, library file) pairs: each line of the
    listing is the library's source folder relative to the source root, a tab, and the
    library's path (the build writes the listing from its targets)."""
    found = []
    with open(listing, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line:
                folder, path = line.split('\t', 1)
                found.append((folder, path))
    return found


def symbol_uses(root, listing, table):
    """(library, symbol, from folder, to folder) for every undefined symbol of a module
    library that another folder's library defines."""
    defined = defaultdict(set)    # symbol -> folders whose libraries define it (strongly)
    undefined = []                # (library, folder, symbol)
    work = []
    for source_folder, path in libraries(listing):
        folder = table.folder_of(source_folder)
        if folder is not None and os.path.isfile(path):
            lib = os.path.relpath(path, root) if os.path.isabs(path) else path
            work.append((lib, folder, path))

    def read(item):
        lib, folder, path = item
        # A shared library's own interface is its dynamic symbol table.
        return item, run_nm(path, '-g', *(['-D'] if path.endswith('.so') else []))

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for (lib, folder, _), out in pool.map(read, work):
            for line in out.splitlines():
                parts = line.split(None, 2)
                if len(parts) >= 2 and parts[0] == 'U':
                    undefined.append((lib, folder, line.split(None, 1)[1]))
                elif len(parts) == 3 and parts[1] in 'TDBR':
                    defined[parts[2]].add(folder)
    uses = []
    seen = set()
    for lib, folder, symbol in undefined:
        owners = defined.get(symbol)
        if not owners or folder in owners:
            continue
        # A symbol several folders define (a stand-in beside the real one) goes to the
        # lowest of them: the one a link would be expected to take it from.
        owner = min(owners, key=table.order.index)
        key = (lib, symbol)
        if key not in seen:
            seen.add(key)
            uses.append((lib, symbol, folder, owner))
    return uses


def check(root, listing, table):
    """The lines naming each use the table does not allow, and the exceptions still used."""
    problems = [f'{rel}: no row of the table owns this file: add its module folder\'s row'
                for rel in unowned_files(root, table)]
    used_exceptions = set()   # the exceptions some use needed
    uses = [('include', *u) for u in include_uses(root, table)]
    if listing:
        uses += [('symbol', *u) for u in symbol_uses(root, listing, table)]
    for kind, where, what, src, dst in uses:
        if table.allows(src, dst):
            continue
        exception = table.exception_for(src, dst, what)
        if exception is not None:
            used_exceptions.add(exception)
            continue
        problems.append(f'{where}: {kind} {what}: {src} may not use {dst}')
    return problems, used_exceptions


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--source', default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument('--libraries', help='listing of the built libraries to read with nm '
                        '(build/tools/layering/libraries.txt)')
    parser.add_argument('--table', default=os.path.join(here, 'layers.txt'))
    parser.add_argument('--edges', action='store_true',
                        help='print every use between folders (allowed or not) and stop')
    args = parser.parse_args()
    table = Table(args.table)
    if args.libraries:
        missing = [path for _, path in libraries(args.libraries) if not os.path.isfile(path)]
        if missing:
            print(f'layering: {len(missing)} librar(ies) not built, for example {missing[0]}: '
                  'build first', file=sys.stderr)
            return 2
    if args.edges:
        counts = defaultdict(int)
        for u in include_uses(args.source, table):
            counts[('include', u[2], u[3])] += 1
        if args.libraries:
            for u in symbol_uses(args.source, args.libraries, table):
                counts[('symbol', u[2], u[3])] += 1
        for (kind, src, dst), n in sorted(counts.items(), key=lambda kv: (kv[0][1], kv[0][2])):
            mark = '' if table.allows(src, dst) else '  UP'
            print(f'{kind:7} {src} -> {dst} ({n}){mark}')
        return 0
    problems, used = check(args.source, args.libraries, table)
    for p in problems:
        print(p)
    # An exception nothing needs any more goes from the table, so that the use cannot come
    # back unseen. Symbol exceptions can only be judged with the libraries at hand.
    stale = [e for e in table.exceptions if e not in used] if args.libraries else []
    for s, d, what, _ in stale:
        print(f'{args.table}: known exception {s} -> {d} {what} is no longer needed: remove it')
    if problems or stale:
        print(f'layering: {len(problems)} use(s) against the table', file=sys.stderr)
        return 1
    print('layering: every use follows the table')
    return 0


if __name__ == '__main__':
    sys.exit(main())

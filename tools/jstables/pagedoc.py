#!/usr/bin/env python3
"""Writes, or checks, the member tables of the page-author guide from the page objects' data files.

Usage: pagedoc.py (--write | --check) GUIDE.md --root SOURCE_TREE

The tables are the guide's part between the two marker lines below; everything else of the
guide is left as it is. They are made from every <family>.jstables file of the source tree (the
format is in README.md beside this script), so that a member added to or removed from the data
shows in the guide, and --check (the test) fails until the guide is written again."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jstables  # noqa: E402

BEGIN = "<!-- member tables: written by tools/jstables/pagedoc.py from the *.jstables files -->"
END = "<!-- end of the member tables -->"
SKIP_DIRS = {".git", "build"}

ACCESS_TEXT = {
    "read-write": "property, read and written",
    "read-only": "property, read only (writing it throws)",
    "write-only": "property, written only (reading it throws)",
}


def access_text(c, m):
    # A write-only member of a numbered class reads undefined instead of throwing.
    if m.access == "write-only" and c.numbered is not None and not m.own:
        return "property, written only (reading it gives undefined)"
    return ACCESS_TEXT[m.access]


def data_files(root):
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".jstables")]
    return sorted(found, key=lambda p: os.path.relpath(p, root))


def class_notes(c):
    notes = []
    if "callAsConstructor" in c.callbacks:
        notes.append("made with `new %s(...)`" % c.name)
    if "getProperty" in c.callbacks or "hasProperty" in c.callbacks:
        notes.append("answers further names itself, beside the members listed")
    return notes


def tables(root):
    lines = [BEGIN, ""]
    for path in data_files(root):
        classes = jstables.parse(path)
        jstables.check(classes)
        family = os.path.splitext(os.path.basename(path))[0]
        lines += ["### Family `%s` (`%s`)" % (family, os.path.relpath(path, root)), ""]
        for c in classes:
            notes = class_notes(c)
            head = "Class `%s`" % c.name
            if c.shares:
                lines += ["%s: the members of `%s`." % (head, c.shares), ""]
                continue
            all_members = list(c.methods) + list(c.properties)
            members = [(m.name, "method") for m in c.methods] + [(m.name, access_text(c, m)) for m in c.properties]
            if not members:
                lines += ["%s: no members of its own%s." % (head, "; " + "; ".join(notes) if notes else ""), ""]
                continue
            lines += ["%s%s:" % (head, " (" + "; ".join(notes) + ")" if notes else ""), ""]
            if any(m.shape for m in all_members):
                # A class whose data gives shapes gets a third column with them.
                lines += ["| member | kind | takes, answers and leads to |", "|---|---|---|"]
                lines += ["| `%s` | %s | %s |" % (name, kind, m.shape or "")
                          for (name, kind), m in zip(members, all_members)]
            else:
                lines += ["| member | kind |", "|---|---|"]
                lines += ["| `%s` | %s |" % member for member in members]
            lines.append("")
    lines.append(END)
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--write", action="store_true")
    mode.add_argument("--check", action="store_true")
    parser.add_argument("guide")
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    with open(args.guide, encoding="utf-8") as f:
        text = f.read()
    start, end = text.find(BEGIN), text.find(END)
    if start < 0 or end < start:
        sys.exit("%s: the marker lines of the member tables are missing" % args.guide)
    wanted = text[:start] + tables(args.root) + text[end + len(END) + 1:]
    if args.check:
        if wanted != text:
            sys.exit("%s: the member tables differ from the *.jstables files; run: python3 tools/jstables/pagedoc.py "
                     "--write %s --root ." % (args.guide, args.guide))
        return
    with open(args.guide, "w", encoding="utf-8") as f:
        f.write(wanted)


if __name__ == "__main__":
    main()

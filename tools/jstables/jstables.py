#!/usr/bin/env python3
"""Writes the static method and property tables of the page objects from their data files.

Usage: jstables.py --header OUT.h --source OUT.cpp FAMILY.jstables...

Each data file describes the classes of one family; the format is in README.md beside this
script. The output declares every callback the tables name (the family's glue defines them),
defines the zero-terminated JSStaticValue and JSStaticFunction arrays and one
JSClassDefinition per class, and a lookup by class name. Numbered classes get their
forwarding callbacks written here."""
import argparse
import os
import re
import sys

ACCESS = {"read-write": (True, True), "read-only": (True, False), "write-only": (False, True)}
CLASS_CALLBACKS = ["initialize", "finalize", "hasProperty", "getProperty", "setProperty", "callAsConstructor",
                   "convertToType"]
NAME = re.compile(r"^[A-Za-z_$][A-Za-z0-9_$]*$")


class Member:
    def __init__(self, kind, name, access, member_id, where):
        self.kind, self.name, self.access, self.member_id, self.where = kind, name, access, member_id, where
        # A member of a numbered class that the glue serves itself (marked "own" for its id).
        self.own = member_id == "own"
        # What the member takes, answers and leads to, for the page guide (a "shape" line).
        self.shape = None


class JsClass:
    def __init__(self, name, family, where):
        self.name, self.family, self.where = name, family, where
        self.no_auto_prototype = False
        self.numbered = None  # class index of the numbered-member table
        self.callbacks = []
        self.callback_names = {}  # callback -> the glue's function, when not <class>_<callback>
        self.properties = []
        self.methods = []
        self.no_properties = False
        self.no_methods = False
        self.shares = None  # the class whose tables and class callbacks this one uses


def fail(where, message):
    sys.exit("%s: %s" % (where, message))


def parse(path):
    family = os.path.splitext(os.path.basename(path))[0]
    classes = []
    current = None
    last = None  # the member a "shape" line describes
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            where = "%s:%d" % (path, number)
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            keyword = words[0]
            if keyword == "class":
                if len(words) < 2 or not NAME.match(words[1]):
                    fail(where, "class needs a name")
                current = JsClass(words[1], family, where)
                last = None
                rest = words[2:]
                while rest:
                    if rest[0] == "no-automatic-prototype":
                        current.no_auto_prototype = True
                        rest = rest[1:]
                    elif rest[0] == "numbered" and len(rest) > 1 and rest[1].isdigit():
                        current.numbered = int(rest[1])
                        rest = rest[2:]
                    elif rest[0] == "shares" and len(rest) > 1 and NAME.match(rest[1]):
                        current.shares = rest[1]
                        rest = rest[2:]
                    else:
                        fail(where, "unknown class option '%s'" % rest[0])
                classes.append(current)
                continue
            if current is None:
                fail(where, "'%s' outside a class" % keyword)
            if current.shares:
                fail(where, "class %s shares the tables of %s and lists nothing of its own" % (current.name, current.shares))
            if keyword == "callbacks":
                for word in words[1:]:
                    callback, _, function = word.partition("=")
                    if callback not in CLASS_CALLBACKS:
                        fail(where, "unknown class callback '%s'" % callback)
                    if function and not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", function):
                        fail(where, "bad function name '%s'" % function)
                    current.callbacks.append(callback)
                    if function:
                        current.callback_names[callback] = function
            elif keyword == "properties" and words[1:] == ["none"]:
                current.no_properties = True
            elif keyword == "methods" and words[1:] == ["none"]:
                current.no_methods = True
            elif keyword in ("property", "method"):
                want = 3 if keyword == "property" else 2
                if len(words) not in (want, want + 1) or not NAME.match(words[1]):
                    fail(where, "expected: %s" % ("property NAME ACCESS [ID]" if keyword == "property" else "method NAME [ID]"))
                access = None
                if keyword == "property":
                    access = words[2]
                    if access not in ACCESS:
                        fail(where, "access must be read-write, read-only or write-only")
                member_id = None
                if len(words) == want + 1:
                    if words[-1] == "own" and current.numbered is not None:
                        member_id = "own"
                    elif not words[-1].isdigit():
                        fail(where, "a member id is a number (or 'own' in a numbered class)")
                    else:
                        member_id = int(words[-1])
                if (member_id is None) != (current.numbered is None):
                    fail(where, "members of a numbered class, and only those, carry a member id")
                member = Member(keyword, words[1], access, member_id, where)
                (current.properties if keyword == "property" else current.methods).append(member)
                last = member
            elif keyword == "shape":
                if last is None:
                    fail(where, "a shape line follows the member it describes")
                if last.shape is not None:
                    fail(where, "member %s has a shape already" % last.name)
                last.shape = line[len("shape"):].strip()
                if not last.shape or "|" in last.shape:
                    fail(where, "a shape is a text without '|'")
            else:
                fail(where, "unknown line '%s'" % keyword)
    return classes


def check(classes):
    seen = {}
    by_name = {c.name: c for c in classes}
    for c in classes:
        if c.shares:
            owner = by_name.get(c.shares)
            if owner is None or owner.shares or c.shares not in seen:
                fail(c.where, "class %s shares the tables of %s, which must be a class written before it" % (c.name, c.shares))
            if owner.numbered != c.numbered:
                fail(c.where, "class %s and %s share tables but not a class index" % (c.name, c.shares))
        if c.name in seen:
            fail(c.where, "class %s is also defined at %s" % (c.name, seen[c.name]))
        seen[c.name] = c.where
        if c.no_properties and c.properties:
            fail(c.where, "class %s has 'properties none' and properties" % c.name)
        if c.no_methods and c.methods:
            fail(c.where, "class %s has 'methods none' and methods" % c.name)
        for table in (c.properties, c.methods):
            names = {}
            for m in table:
                if m.name in names:
                    fail(m.where, "%s occurs twice in one table of %s" % (m.name, c.name))
                names[m.name] = m.where


def getter(c, m):
    return "%s_get_%s" % (c.name, m.name)


def setter(c, m):
    return "%s_set_%s" % (c.name, m.name)


def method(c, m):
    return "%s_call_%s" % (c.name, m.name)


def guard_name(header_name):
    """The include guard of a header: its file name in capitals, JS_TABLES_H for js_tables.h."""
    return "".join(ch.upper() if ch.isalnum() else "_" for ch in header_name)


def write_header(classes, out, header_name="js_tables.h", namespace=None):
    guard = guard_name(header_name)
    lines = [
        "// Written by tools/jstables/jstables.py from the family data files: do not edit.",
        "#ifndef %s" % guard,
        "#define %s" % guard,
        "",
        '#include "jscore_api.h"',
        "",
    ]
    if namespace:
        lines += ["namespace %s {" % namespace, ""]
    lines += [
        "// One class of the tables: its definition and the sizes of its two tables (without the",
        "// terminator; -1 for a table the class does not have).",
        "struct JsTableClass {",
        "  const char *family;",
        "  const JSClassDefinition *definition;",
        "  int valueCount;",
        "  int functionCount;",
        "};",
        "",
        "// Every class of every family, in data-file order.",
        "extern const JsTableClass kJsTableClasses[];",
        "extern const int kJsTableClassCount;",
        "// The class of that name, or null.",
        "const JsTableClass *JsTables_find(const char *className);",
        "",
    ]
    for c in classes:
        lines.append("// %s (%s)" % (c.name, c.family))
        lines.append("extern const JSClassDefinition k%sDefinition;" % c.name)
        if c.shares:
            lines.append("")
            continue
        for cb in c.callbacks:
            lines.append(CALLBACK_DECL[cb] % c.callback_names.get(cb, "%s_%s" % (c.name, cb)))
        for m in c.properties:
            if c.numbered is not None and not m.own:
                continue
            get, put = ACCESS[m.access]
            if get:
                lines.append("JSValueRef %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception);" % getter(c, m))
            if put:
                lines.append("bool %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception);" % setter(c, m))
        for m in c.methods:
            if c.numbered is not None and not m.own:
                continue
            lines.append("JSValueRef %s(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount, const JSValueRef arguments[], JSValueRef *exception);" % method(c, m))
        lines.append("")
    if namespace:
        lines += ["}  // namespace %s" % namespace, ""]
    lines.append("#endif")
    out.write("\n".join(lines) + "\n")


CALLBACK_DECL = {
    "initialize": "void %s(JSContextRef ctx, JSObjectRef object);",
    "finalize": "void %s(JSObjectRef object);",
    "hasProperty": "bool %s(JSContextRef ctx, JSObjectRef object, JSStringRef name);",
    "getProperty": "JSValueRef %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception);",
    "setProperty": "bool %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception);",
    "callAsConstructor": "JSObjectRef %s(JSContextRef ctx, JSObjectRef constructor, size_t argumentCount, const JSValueRef arguments[], JSValueRef *exception);",
    "convertToType": "JSValueRef %s(JSContextRef ctx, JSObjectRef object, JSType type, JSValueRef *exception);",
}


def definition(name, c):
    """The class definition of `name` over the tables and class callbacks of class `c`."""
    cbs = {cb: (c.callback_names.get(cb, "%s_%s" % (c.name, cb)) if cb in c.callbacks else "nullptr")
           for cb in CLASS_CALLBACKS}
    return [
        "const JSClassDefinition k%sDefinition = {" % name,
        "    0, %s, \"%s\", nullptr," % ("kJSClassAttributeNoAutomaticPrototype" if c.no_auto_prototype else "kJSClassAttributeNone", name),
        "    %s, %s," % ("nullptr" if c.no_properties else "k%sValues" % c.name, "nullptr" if c.no_methods else "k%sFunctions" % c.name),
        "    %s, %s, %s, %s, %s," % (cbs["initialize"], cbs["finalize"], cbs["hasProperty"], cbs["getProperty"], cbs["setProperty"]),
        "    nullptr, nullptr, nullptr, %s, nullptr, %s};" % (cbs["callAsConstructor"], cbs["convertToType"]),
        "",
    ]


def write_source(classes, header_name, out, namespace=None):
    numbered = any(c.numbered is not None for c in classes)
    lines = [
        "// Written by tools/jstables/jstables.py from the family data files: do not edit.",
        '#include "%s"' % header_name,
    ]
    if numbered:
        lines.append('#include "jsbridge_value.h"')
    lines += ["", "#include <cstring>", ""]
    if namespace:
        lines += ["namespace %s {" % namespace, ""]
    for c in classes:
        if c.shares:
            owner = next(o for o in classes if o.name == c.shares)
            lines.append("// %s: the tables and class callbacks of %s." % (c.name, owner.name))
            lines += definition(c.name, owner)
            continue
        if c.numbered is not None:
            lines.append("namespace {")
            lines.append("// %s: numbered members of class %d." % (c.name, c.numbered))
            for m in c.properties:
                if m.own:
                    continue
                get, put = ACCESS[m.access]
                if get:
                    lines.append("JSValueRef %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef *exception) {" % getter(c, m))
                    lines.append("  return JS3_Util_Get_Property(%d, %d, ctx, object, name, exception);" % (m.member_id, c.numbered))
                    lines.append("}")
                if put:
                    lines.append("bool %s(JSContextRef ctx, JSObjectRef object, JSStringRef name, JSValueRef value, JSValueRef *exception) {" % setter(c, m))
                    lines.append("  return JS3_Util_Set_Property(%d, %d, ctx, object, name, value, exception);" % (m.member_id, c.numbered))
                    lines.append("}")
                if not get:
                    # No member of a numbered class throws: a write-only one reads undefined.
                    lines.append("JSValueRef %s(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {" % getter(c, m))
                    lines.append("  return JSValueMakeUndefined(ctx);")
                    lines.append("}")
            for m in c.methods:
                if m.own:
                    continue
                lines.append("JSValueRef %s(JSContextRef ctx, JSObjectRef function, JSObjectRef thisObject, size_t argumentCount, const JSValueRef arguments[], JSValueRef *exception) {" % method(c, m))
                lines.append("  return JS3_Util_Invoke(%d, %d, ctx, function, thisObject, argumentCount, arguments, exception);" % (m.member_id, c.numbered))
                lines.append("}")
            lines.append("}  // namespace")
            lines.append("")
        if not c.no_properties:
            lines.append("static const JSStaticValue k%sValues[] = {" % c.name)
            for m in c.properties:
                get, put = ACCESS[m.access]
                get = get or (c.numbered is not None and not m.own)
                lines.append('    {"%s", %s, %s, kJSPropertyAttributeNone},' % (m.name, getter(c, m) if get else "nullptr", setter(c, m) if put else "nullptr"))
            lines.append("    {nullptr, nullptr, nullptr, 0}};")
        if not c.no_methods:
            lines.append("static const JSStaticFunction k%sFunctions[] = {" % c.name)
            for m in c.methods:
                lines.append('    {"%s", %s, kJSPropertyAttributeNone},' % (m.name, method(c, m)))
            lines.append("    {nullptr, nullptr, 0}};")
        lines += definition(c.name, c)
    lines.append("const JsTableClass kJsTableClasses[] = {")
    for c in classes:
        t = next(o for o in classes if o.name == c.shares) if c.shares else c
        lines.append('    {"%s", &k%sDefinition, %d, %d},' % (c.family, c.name, -1 if t.no_properties else len(t.properties), -1 if t.no_methods else len(t.methods)))
    lines.append("};")
    lines.append("const int kJsTableClassCount = %d;" % len(classes))
    lines.append("")
    lines.append("const JsTableClass *JsTables_find(const char *className) {")
    lines.append("  for (int i = 0; className && i < kJsTableClassCount; ++i)")
    lines.append("    if (std::strcmp(kJsTableClasses[i].definition->className, className) == 0) return &kJsTableClasses[i];")
    lines.append("  return nullptr;")
    lines.append("}")
    if namespace:
        lines += ["", "}  // namespace %s" % namespace]
    out.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--header", required=True)
    parser.add_argument("--source", required=True)
    # A module whose tables are linked beside another module's keeps its names in a namespace
    # of its own (the glue then defines its callbacks in it).
    parser.add_argument("--namespace")
    parser.add_argument("families", nargs="+")
    args = parser.parse_args()
    classes = []
    for path in args.families:
        classes += parse(path)
    check(classes)
    # Write through temporary files so an interrupted run leaves no half table behind.
    header_name = os.path.basename(args.header)
    for path, writer in ((args.header, lambda f: write_header(classes, f, header_name, args.namespace)),
                         (args.source, lambda f: write_source(classes, header_name, f, args.namespace))):
        with open(path + ".tmp", "w", encoding="ascii") as f:
            writer(f)
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()

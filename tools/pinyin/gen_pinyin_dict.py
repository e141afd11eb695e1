#!/usr/bin/env python3
"""Generates the input method's built-in pinyin dictionary text ("PY2.tit").

  gen_pinyin_dict.py [--unihan FILE] [--rime FILE] --text OUT.tit   writes the text
  gen_pinyin_dict.py [--unihan FILE] [--rime FILE] --cpp OUT.cpp    writes a C++ source that
                                                                    holds the text's bytes

The text is GB2312 in lines ended CR LF:
  HZINDEXMAXNUM:<hanzi entries>  PHRASEMAXNUM:<phrase lines>  PINYINLINE:<syllable lines>
  STARTDICTIONARY, the syllable lines ("<syllable> <hanzi...>", at most 25 hanzi a line, a
  longer list continued on lines that repeat the syllable), ENDDICTIONARY
  STARTPHRASE, the phrase lines ("<head>[reading] <continuation>,<continuation>,...", at most
  416 continuations a line), ENDPHRASE

Sources (Debian packages): the Unihan readings of unicode-data (kMandarin and kHanyuPinyin,
every reading of a character) and the simplified dictionary of rime-data-pinyin-simp (single
hanzi and phrases, each with its syllables and a weight). Only GB2312 hanzi are kept; readings
outside the syllable list of gen_pinyin_table.py are dropped. A character's readings are its
reading in the reading table, its Unihan readings and every reading the rime dictionary gives
it, alone or in a phrase. The syllables follow the reading table's order; a syllable's hanzi are
ordered by descending weight of the single-hanzi entry (0 when absent), then by code. A head or
a continuation hanzi is followed by its reading when the character has more than one reading.
Phrases of a head and reading are ordered by descending weight, then by text. The output is
the same bytes for the same package versions.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pinyin_table as gen  # noqa: E402

DEFAULT_RIME = "/usr/share/rime-data/pinyin_simp.dict.yaml"
MAX_HANZI_PER_LINE = 25
MAX_CONTINUATIONS_PER_LINE = 416


def fail(text):
    sys.exit("gen_pinyin_dict: " + text)


def gb(ch):
    """The GB2312 code of a hanzi of level 1 or 2, or None."""
    try:
        b = ch.encode("gb2312")
    except UnicodeEncodeError:
        return None
    if len(b) != 2:
        return None
    code = b[0] * 256 + b[1]
    if 0xB0A1 <= code <= 0xF7FE:
        return code
    return None


def load_unihan_readings(path):
    """{code point: [plain readings]} from kMandarin and kHanyuPinyin."""
    out = {}
    for code, field, value in gen.unihan_rows(path, ("kMandarin", "kHanyuPinyin")):
        if field == "kMandarin":
            readings = value.split()
        else:
            readings = [r for part in value.split() for r in part.split(":", 1)[1].split(",")]
        out.setdefault(code, []).extend(gen.plain(r) for r in readings)
    return out


def load_rime(path):
    """[(text, [syllables], weight)] in file order."""
    entries = []
    with open(path, encoding="utf-8") as f:
        in_body = False
        for line in f:
            line = line.rstrip("\n")
            if not in_body:
                in_body = line == "..."
                continue
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) < 2:
                continue
            weight = int(parts[2]) if len(parts) > 2 and parts[2].strip().isdigit() else 0
            entries.append((parts[0], parts[1].split(), weight))
    return entries


def build(unihan_path, rime_path):
    known = set(gen.SYLLABLES)
    order = {s: i for i, s in enumerate(gen.SYLLABLES)}
    table = gen.readings(gen.load_unihan(unihan_path))
    unihan = load_unihan_readings(unihan_path)
    rime = load_rime(rime_path)

    readings = {}  # code -> set of syllables
    for code in gen.level1_codes() + gen.level2_codes():
        rs = {table[code]}
        rs.update(r for r in unihan.get(ord(gen.char(code)), []) if r in known)
        readings[code] = rs
    weight = {}  # (code, syllable) -> weight of the single-hanzi entry
    phrases = []  # (codes, syllables, weight)
    for text, syllables, w in rime:
        codes = [gb(ch) for ch in text]
        if None in codes or len(codes) != len(syllables) or any(s not in known for s in syllables):
            continue
        for code, s in zip(codes, syllables):
            readings[code].add(s)
        if len(codes) == 1:
            key = (codes[0], syllables[0])
            weight[key] = max(weight.get(key, 0), w)
        else:
            phrases.append((codes, syllables, w))

    def hz(code):
        return bytes([code >> 8, code & 0xFF])

    lines = []
    entries = 0
    syllable_lines = 0
    for s in gen.SYLLABLES:
        chars = sorted((c for c in readings if s in readings[c]), key=lambda c: (-weight.get((c, s), 0), c))
        entries += len(chars)
        for k in range(0, len(chars), MAX_HANZI_PER_LINE):
            lines.append(s.encode() + b" " + b"".join(hz(c) for c in chars[k:k + MAX_HANZI_PER_LINE]))
            syllable_lines += 1

    def written(code, s):
        return hz(code) + (s.encode() if len(readings[code]) > 1 else b"")

    groups = {}  # (head code, head reading) -> {continuation bytes: weight}
    for codes, syllables, w in phrases:
        cont = b"".join(written(c, s) for c, s in zip(codes[1:], syllables[1:]))
        group = groups.setdefault((codes[0], syllables[0]), {})
        group[cont] = max(group.get(cont, 0), w)
    phrase_lines = []
    for (head, s) in sorted(groups, key=lambda k: (k[0], order[k[1]])):
        conts = sorted(groups[(head, s)].items(), key=lambda kv: (-kv[1], kv[0]))[:MAX_CONTINUATIONS_PER_LINE]
        phrase_lines.append(written(head, s) + b" " + b"".join(c + b"," for c, _ in conts))

    out = [b"HZINDEXMAXNUM:%d" % entries, b"PHRASEMAXNUM:%d" % len(phrase_lines),
           b"PINYINLINE:%d" % syllable_lines, b"STARTDICTIONARY"]
    out += lines
    out += [b"ENDDICTIONARY", b"STARTPHRASE"]
    out += phrase_lines
    out += [b"ENDPHRASE"]
    return b"".join(line + b"\r\n" for line in out)


def write_cpp(path, text):
    rows = [
        "// Generated by tools/pinyin/gen_pinyin_dict.py from the Unihan readings and the rime",
        "// simplified pinyin dictionary; do not edit. The input method's built-in dictionary text.",
        "#include <cstddef>",
        "",
        "extern const unsigned char kImeDictionaryText[] = {",
    ]
    for k in range(0, len(text), 24):
        rows.append("    " + "".join("%d," % b for b in text[k:k + 24]))
    rows.append("};")
    rows.append("extern const size_t kImeDictionaryLength = %d;" % len(text))
    data = "\n".join(rows) + "\n"
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    unihan, rime = gen.DEFAULT_UNIHAN, DEFAULT_RIME
    args = list(argv)
    while len(args) >= 2 and args[0] in ("--unihan", "--rime"):
        if args[0] == "--unihan":
            unihan = args[1]
        else:
            rime = args[1]
        args = args[2:]
    if len(args) != 2 or args[0] not in ("--text", "--cpp"):
        sys.exit(__doc__)
    text = build(unihan, rime)
    if args[0] == "--text":
        with open(args[1], "wb") as f:
            f.write(text)
    else:
        write_cpp(args[1], text)


if __name__ == "__main__":
    main(sys.argv[1:])

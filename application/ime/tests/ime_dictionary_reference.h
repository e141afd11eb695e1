// The python3 reading of the dictionary text the lookup references share: the syllable lines,
// the phrase heads in their buckets and the helpers over them (pairs, readset, reads, split,
// conts, bucket, head_lines). Argument 1 is the text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "hz_data_manager.h"

// Gives tests a second, independent answer to hold the C++ lookups against. The python3 prelude
// parses the text as it loads, prints nothing, and leaves functions for the query loop a caller
// appends to it. Entries go to the front of their bucket, so a later line is met first; syllables
// and head tokens come from a line cut at 510 bytes, a phrase body from the uncut text. search
// fills one list per syllable: hanzi for the first, then phrases, narrowed from the list before or
// read again from the heads. runDictionaryReference runs the joined script as a child process and
// returns its output.
inline constexpr char kDictionaryReference[] = R"PY(
import sys
text = open(sys.argv[1], 'rb').read()
syl_lines, heads = [], []
phrasemax = pinyinline = None
block = None
start = 0
while start < len(text):
    lf = text.find(b'\n', start)
    end = len(text) if lf < 0 else lf
    raw = text[start:end]
    line = raw[:-1] if raw.endswith(b'\r') else raw
    line = line[:510]
    offset = start
    start = end + 1
    if b'STARTDICTIONARY' in line: block = 's'; continue
    if b'ENDDICTIONARY' in line: block = None; continue
    if b'STARTPHRASE' in line: block = 'p'; continue
    if b'ENDPHRASE' in line: break
    if block == 's' and b' ' in line:
        b = line.index(b' ')
        syl_lines.append((line[:b], line[b + 1:]))
    elif block == 'p' and b' ' in line:
        b = line.index(b' ')
        token = line[:b]
        i = len(token)
        while i > 0 and 97 <= token[i - 1] <= 122: i -= 1
        full = text[offset:end]
        if full.endswith(b'\r'): full = full[:-1]
        heads.append((token[:i], token[i:], full[full.index(b' ') + 1:]))
    elif block is None and (b'PHRASEMAXNUM' in line or b'PINYINLINE' in line):
        v = int(line.split(b':')[1])
        if b'PHRASEMAXNUM' in line: phrasemax = v
        else: pinyinline = v
nbuckets = phrasemax + 5
buckets = [[] for _ in range(nbuckets)]
for e, (h, r, body) in enumerate(heads):
    buckets[(h[0] * 256 + h[1]) % nbuckets].insert(0, e)

def pairs(b): return [b[i:i + 2] for i in range(0, len(b) - 1, 2)]
read_sets = {}
def readset(t):
    if t not in read_sets:
        read_sets[t] = set(p for s, hz in syl_lines if s.startswith(t) for p in pairs(hz))
    return read_sets[t]
def reads(h, t, own): return h in readset(t) and (not own or own.startswith(t))
def split(b):
    out, i = [], 0
    while i < len(b):
        if b[i] < 0x80 or i + 1 >= len(b): i += 1; continue
        h = b[i:i + 2]; i += 2; j = i
        while j < len(b) and 97 <= b[j] <= 122: j += 1
        out.append((h, b[i:j])); i = j
    return out
def conts(body): return [c for c in body.split(b',') if c]
def bucket(h): return buckets[(h[0] * 256 + h[1]) % nbuckets]
def head_lines(h, reading):
    out, started = [], False
    for e in bucket(h):
        hz, r, _ = heads[e]
        if hz != h: continue
        if not started and not (r == b'' or r.startswith(reading)): continue
        started = True
        out.append(e)
    return out

def begins(s): return any(x.startswith(s) for x, _ in syl_lines)

def search(lists, syl, k):
    s = syl[k]
    if not s or not begins(s): return []
    if k == 0:
        out, seen, i = [], set(), 0
        while i < len(syl_lines) and not syl_lines[i][0].startswith(s): i += 1
        while i < len(syl_lines) and syl_lines[i][0].startswith(s):
            for p in pairs(syl_lines[i][1]):
                if len(out) < 1024 and p not in seen: seen.add(p); out.append(p)
            i += 1
        return out
    out = []
    if k >= 2:
        for p in lists[k - 1]:
            hz = [h for h, _ in split(p)]
            if len(hz) >= k + 1 and all(reads(hz[j], syl[j], b'') for j in range(1, k + 1)) and len(out) < 1024:
                out.append(p)
    if not out:
        for h in lists[0]:
            for e in head_lines(h, syl[0]):
                for c in conts(heads[e][2]):
                    sp = split(c)[:23]
                    if len(sp) >= k and all(reads(sp[j - 1][0], syl[j], sp[j - 1][1]) for j in range(1, k + 1)):
                        if len(out) < 1024: out.append(h + b''.join(x for x, _ in sp))
    return out

def associate(t, keyboard=False):
    tx = split(t)[:24]
    if not tx: return []
    n, t0, last = len(tx), tx[0], tx[-1]
    a = None
    for e in bucket(t0[0]):
        if heads[e][0] == t0[0] and (heads[e][1] == b'' or heads[e][1].startswith(t0[1])): a = e; break
    b = []
    for e in bucket(last[0]):
        if heads[e][0] != last[0]: continue
        if n == 1 and (keyboard or e == a or (heads[e][1] != b'' and heads[e][1] == t0[1])): continue
        if len(b) + 1 >= 24: break
        b.append(e)
    res = []
    def add(h):
        if len(res) < 1026 and h not in res: res.append(h)
    prefix = [h for h, _ in tx[1:]]
    if a is not None:
        for c in conts(heads[a][2]):
            hz = [h for h, _ in split(c)]
            if len(hz) > len(prefix) and hz[:len(prefix)] == prefix: add(hz[len(prefix)])
    for e in b:
        for c in conts(heads[e][2]):
            sp = split(c)
            if sp: add(sp[0][0])
    return res

)PY";

// Bytes as lower-case hex, as the references print them.
inline std::string hex(const std::string &bytes) {
  std::string out;
  char two[3];
  // The unsigned type matters: where char is signed, 0xD6 would widen to a negative int, print as
  // ffffffd6 and be cut to "ff" by the three-byte buffer instead of giving "d6".
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Runs `script` over the built-in text (argument 1) and `input` (argument 2, a file); its lines.
inline std::vector<std::string> runDictionaryReference(const std::string &script, const std::string &input) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running side by side apart. Calls within one process get
  // the same directory, and each removes it at its end, so they must not overlap.
  const fs::path dir = fs::temp_directory_path() / ("ime_ref_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const uint8_t *text = nullptr;
  size_t length = 0;
  EXPECT_TRUE(ImeDictionary_get("PY2.tit", &text, &length));
  // Binary mode keeps the bytes and line ends as they are. The unnamed stream is destroyed at the
  // end of the statement, which flushes and closes the file before the interpreter opens it; the
  // two writes below rely on the same.
  std::ofstream(dir / "PY2.tit", std::ios::binary).write(reinterpret_cast<const char *>(text), static_cast<std::streamsize>(length));
  std::ofstream(dir / "ref.py") << script;
  std::ofstream(dir / "input", std::ios::binary) << input;
  // Standard output goes to a file because std::system returns only a status. Standard error is
  // not redirected, so a python traceback shows up in the test's own output.
  const std::string command = std::string(IME_PYTHON) + " " + (dir / "ref.py").string() + " " + (dir / "PY2.tit").string() +
                              " " + (dir / "input").string() + " > " + (dir / "out").string();
  // An uncaught python exception ends with a non-zero status and fails the test here, but the
  // function goes on and returns whatever lines were printed until then.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> out;
  std::ifstream in(dir / "out");
  // Empty lines are kept: a query without candidates prints one, and dropping it would shift the
  // later answers against their queries.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  fs::remove_all(dir);
  return out;
}

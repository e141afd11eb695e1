#!/usr/bin/env python3
"""Generates the pinyin reading table of the GB2312 characters.

  gen_pinyin_table.py [--unihan FILE] OUT.cpp     writes the C++ table source
  gen_pinyin_table.py [--unihan FILE] --readings  prints "CODE SYLLABLE" for every GB2312
                                                  level-1 and level-2 character (hex code), the
                                                  reading the generator takes for it

The readings come from the Unihan database that Debian's unicode-data ships
(Unihan_Readings.txt.bz2, field kMandarin, first reading), with the tone marks stripped and
u-umlaut written "v" (after l and n; "lue" and "nue" keep "u"). GB2312 orders its level-1
characters (0xB0A1 to 0xD7F9) by reading, so a syllable's first code is the lowest level-1 code
read with it; level-2 characters (0xD8A1 to 0xF7FE) are ordered by radical and each gets the
index of its syllable.

The syllable list and its order are fixed (SYLLABLES below). Where Unihan's first reading does
not give the reading GB2312 files a character under, READING_OVERRIDES settles it; a syllable
no level-1 character is read with takes the first code of the syllable after it, so its range
is empty and the later syllable wins. The generator fails, naming the character, when the first
codes do not rise, when a reading is not one of the syllables, or when a level-1 character
would be spelt by its range other than with its own reading.
"""
import bz2
import sys
import unicodedata

SYLLABLES = """
a ai an ang ao ba bai ban bang bao bei ben beng bi bian biao bie bin bing bo bu ca cai can
cang cao ce cen ceng cha chai chan chang chao che chen cheng chi chong chou chu chuai chuan
chuang chui chun chuo ci cong cou cu cuan cui cun cuo da dai dan dang dao de deng di dia dian
diao die ding diu dong dou du duan dui dun duo e ei en er fa fan fang fei fen feng fo fou fu ga
gai gan gang gao ge gei gen geng gong gou gu gua guai guan guang gui gun guo ha hai han hang hao
he hei hen heng hong hou hu hua huai huan huang hui hun huo ji jia jian jiang jiao jie jin jing
jiong jiu ju juan jue jun ka kai kan kang kao ke ken keng kong kou ku kua kuai kuan kuang kui
kun kuo la lai lan lang lao le lei leng li lia lian liang liao lie lin ling liu long lou lu lv
luan lue lun luo m ma mai man mang mao me mei men meng mi mian miao mie min ming miu mo mou mu
na nai nan nang nao ne nei nen neng ng ni nian niang niao nie nin ning niu nong nou nu nv nuan
nue nuo o ou pa pai pan pang pao pei pen peng pi pian piao pie pin ping po pou pu qi qia qian
qiang qiao qie qin qing qiong qiu qu quan que qun ran rang rao re ren reng ri rong rou ru ruan
rui run ruo sa sai san sang sao se sen seng sha shai shan shang shao she shen sheng shi shou
shu shua shuai shuan shuang shui shun shuo si song sou su suan sui sun suo ta tai tan tang tao
te teng ti tian tiao tie ting tong tou tu tuan tui tun tuo wa wai wan wang wei wen weng wo wu
xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun ya yan yang yao ye yi yin ying yo
yong you yu yuan yue yun za zai zan zang zao ze zei zen zeng zha zhai zhan zhang zhao zhe zhen
zheng zhi zhong zhou zhu zhua zhuai zhuan zhuang zhui zhun zhuo zi zong zou zu zuan zui zun zuo
""".split()

# First codes the table must keep (the syllables whose place is easy to get wrong: ties,
# u-umlaut spellings, single-letter syllables and the ends of the level-1 area).
PINNED_FIRST_CODES = {
    "a": 0xB0A1, "ai": 0xB0A3, "an": 0xB0B0, "ang": 0xB0B9, "ao": 0xB0BC, "ba": 0xB0C5,
    "lv": 0xC2BF, "lue": 0xC2D3, "me": 0xC3B4, "ng": 0xC4DD, "ni": 0xC4DD, "nv": 0xC5AE,
    "nue": 0xC5B0, "o": 0xC5B6, "yo": 0xD3B4, "zui": 0xD7EC, "zun": 0xD7F0, "zuo": 0xD7F2,
    # No level-1 character is read dia, ei, m or nou: their ranges are empty (the first code of
    # the next syllable), so that 低, 峨, 罗 and 农 keep their own readings di, e, luo, nong.
    "dia": 0xB5DF, "ei": 0xB6F7, "m": 0xC2E8, "nou": 0xC5AB,
}

# code: (reading, why). Characters with more than one reading, where Unihan's first reading is
# not the one GB2312 files the character under (its level-1 neighbours are read this way), and
# readings Unihan writes outside the syllable list.
READING_OVERRIDES = {
    0xB0FE: ("bao", "剥 bo/bao, filed under bao"),
    0xB1D9: ("bi", "辟 pi/bi, filed under bi"),
    0xB2B4: ("bo", "泊 po/bo, filed under bo"),
    0xB2B7: ("bu", "卜 bo/bu, filed under bu"),
    0xB2F4: ("chan", "掺 can/chan, filed under chan"),
    0xB3A4: ("chang", "长 zhang/chang, filed under chang"),
    0xB3D7: ("chi", "匙 shi/chi, filed under chi"),
    0xB5D8: ("di", "地 de/di, filed under di"),
    0xB7F0: ("fo", "佛 fu/fo, the only level-1 character filed under fo"),
    0xB8AC: ("fu", "脯 pu/fu, filed under fu"),
    0xB8F2: ("ge", "蛤 ha/ge, filed under ge"),
    0xBAD1: ("he", "貉 hao/he, filed under he"),
    0xBBB9: ("huan", "还 hai/huan, filed under huan"),
    0xBCF7: ("jian", "槛 kan/jian, filed under jian"),
    0xBDC0: ("jiao", "嚼 jue/jiao, filed under jiao"),
    0xBDDB: ("jie", "桔 ju/jie, filed under jie"),
    0xBDE5: ("jie", "藉 ji/jie, filed under jie"),
    0xBFA9: ("ka", "咯 ge/ka, filed under ka"),
    0xBFC8: ("ke", "咳 hai/ke, filed under ke"),
    0xBFFE: ("kui", "傀 gui/kui, filed under kui"),
    0xC0D5: ("le", "勒 lei/le, filed under le"),
    0xC0DF: ("lei", "肋 le/lei, filed under lei"),
    0xC1CA: ("liao", "潦 lao/liao, filed under liao"),
    0xC1CB: ("liao", "了 le/liao, filed under liao"),
    0xC6D2: ("pu", "埔 bu/pu, filed under pu"),
    0xC7D1: ("qie", "茄 jia/qie, filed under qie"),
    0xC8B2: ("que", "炔 gui/que, filed under que"),
    0xCAB2: ("shi", "什 shen/shi, filed under shi"),
    0xCBAD: ("shui", "谁 shei/shui, filed under shui (shei is no syllable of the list)"),
    0xCBC5: ("si", "伺 ci/si, filed under si"),
    0xCBC6: ("si", "似 shi/si, filed under si"),
    0xCDD8: ("tuo", "拓 ta/tuo, filed under tuo"),
    0xCFC3: ("xia", "厦 sha/xia, filed under xia"),
    0xCFF7: ("xiao", "削 xue/xiao, filed under xiao"),
    0xD0F3: ("xu", "畜 chu/xu, filed under xu"),
    0xD3F5: ("yu", "吁 xu/yu, filed under yu"),
    0xD4BF: ("yue", "钥 yao/yue, filed under yue"),
    0xD4F8: ("zeng", "曾 ceng/zeng, filed under zeng"),
    0xD4FE: ("zha", "轧 ya/zha, filed under zha"),
    0xD5A6: ("zha", "咋 za/zha, filed under zha"),
    0xD5B7: ("zhan", "辗 nian/zhan, filed under zhan"),
    0xD6F8: ("zhu", "著 zhe/zhu, filed under zhu"),
    0xD7A6: ("zhua", "爪 zhao/zhua, filed under zhua"),
    0xD7B5: ("zhui", "椎 chui/zhui, filed under zhui"),
    0xD7C1: ("zhuo", "琢 zuo/zhuo, filed under zhuo"),
    0xD7C5: ("zhuo", "着 zhe/zhuo, filed under zhuo"),
    0xD7F5: ("zuo", "柞 zha/zuo, filed under zuo"),
    0xE0C5: ("ng", "嗯 n (Unihan writes the syllabic nasal n), the list's ng"),
}

LEVEL1_FIRST, LEVEL1_LAST = 0xB0A1, 0xD7F9
DEFAULT_UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"


def fail(text):
    sys.exit("gen_pinyin_table: " + text)


def plain(reading):
    """A Unihan reading without tone marks, u-umlaut written v (lue and nue keep u)."""
    d = unicodedata.normalize("NFD", reading).replace("u\u0308", "v")
    d = "".join(ch for ch in d if not unicodedata.combining(ch))
    if d in ("lve", "nve"):
        d = d[0] + "ue"
    return d


def unihan_rows(path, fields):
    """(code point, field, value) of the Unihan readings file's rows of the given fields."""
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t")
            if field in fields:
                yield int(code[2:], 16), field, value


def load_unihan(path):
    return {code: value.split()[0] for code, _, value in unihan_rows(path, ("kMandarin",))}


def char(code):
    return bytes([code >> 8, code & 0xFF]).decode("gb2312")


def level1_codes():
    return [hi * 256 + lo for hi in range(0xB0, 0xD8) for lo in range(0xA1, 0xFF)
            if hi * 256 + lo <= LEVEL1_LAST]


def level2_codes():
    return [hi * 256 + lo for hi in range(0xD8, 0xF8) for lo in range(0xA1, 0xFF)]


def readings(unihan):
    """The syllable the table gives every GB2312 character, {code: syllable}."""
    known = set(SYLLABLES)
    out = {}
    for code in level1_codes() + level2_codes():
        ch = char(code)
        if code in READING_OVERRIDES:
            reading = READING_OVERRIDES[code][0]
        elif ord(ch) in unihan:
            reading = plain(unihan[ord(ch)])
        else:
            fail("%s (0x%04X) has no reading" % (ch, code))
        if reading not in known:
            fail("%s (0x%04X) reads %r, no syllable of the list" % (ch, code, reading))
        out[code] = reading
    return out


def build(unihan):
    if len(SYLLABLES) != 403 or len(set(SYLLABLES)) != 403:
        fail("the syllable list must hold 403 different syllables")
    read = readings(unihan)
    first = {}
    for code in level1_codes():
        first.setdefault(read[code], code)
    codes = [0] * len(SYLLABLES)
    following = LEVEL1_LAST + 1
    for i in range(len(SYLLABLES) - 1, -1, -1):
        codes[i] = first.get(SYLLABLES[i], following)
        following = codes[i]
    for i in range(1, len(codes)):
        if codes[i] < codes[i - 1]:
            fail("first code of %s (0x%04X, %s) below that of %s (0x%04X)" %
                 (SYLLABLES[i], codes[i], char(codes[i]), SYLLABLES[i - 1], codes[i - 1]))
    for syllable, code in PINNED_FIRST_CODES.items():
        got = codes[SYLLABLES.index(syllable)]
        if got != code:
            fail("first code of %s is 0x%04X, expected 0x%04X" % (syllable, got, code))
    # The range rule must give every level-1 character its own reading.
    for code in level1_codes():
        i = max(k for k in range(len(codes)) if codes[k] <= code)
        if SYLLABLES[i] != read[code]:
            fail("%s (0x%04X) reads %s but its range gives %s" %
                 (char(code), code, read[code], SYLLABLES[i]))
    level2 = [SYLLABLES.index(read[code]) for code in level2_codes()]
    return codes, level2, read


def write_cpp(path, codes, level2):
    lines = [
        "// Generated by tools/pinyin/gen_pinyin_table.py from the Unihan readings; do not edit.",
        "// The syllables in table order with the GB2312 code of the first level-1 character read",
        "// with each, and the syllable index of every level-2 character (32 rows of 94).",
        '#include "pinyin_table.h"',
        "",
        "namespace pinyin {",
        "",
        "const Syllable PinyinSyllableTable[kSyllableCount] = {",
    ]
    row = []
    for syllable, code in zip(SYLLABLES, codes):
        row.append('{"%s", 0x%04X},' % (syllable, code))
        if len(row) == 6:
            lines.append("    " + " ".join(row))
            row = []
    if row:
        lines.append("    " + " ".join(row))
    lines.append("};")
    lines.append("")
    lines.append("const uint16_t PinyinLevel2Table[kLevel2Count] = {")
    for r in range(32):
        lines.append("    // 0x%02XA1" % (0xD8 + r))
        cells = level2[r * 94:(r + 1) * 94]
        for k in range(0, 94, 16):
            lines.append("    " + " ".join("%d," % v for v in cells[k:k + 16]))
    lines.append("};")
    lines.append("")
    lines.append("const Syllable *syllables() { return PinyinSyllableTable; }")
    lines.append("const uint16_t *level2() { return PinyinLevel2Table; }")
    lines.append("")
    lines.append("}  // namespace pinyin")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    unihan_path = DEFAULT_UNIHAN
    args = list(argv)
    if len(args) >= 2 and args[0] == "--unihan":
        unihan_path = args[1]
        args = args[2:]
    if len(args) != 1:
        sys.exit(__doc__)
    codes, level2, read = build(load_unihan(unihan_path))
    if args[0] == "--readings":
        for code in level1_codes() + level2_codes():
            print("%04X %s" % (code, read[code]))
    else:
        write_cpp(args[0], codes, level2)


if __name__ == "__main__":
    main(sys.argv[1:])

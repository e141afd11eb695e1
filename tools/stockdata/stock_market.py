#!/usr/bin/env python3
"""Writes a small deterministic stock market as the files of the stock carousel.

The same bytes on any machine: every value comes from one seeded generator of its own
(xorshift64*, integer arithmetic only), the trading date and time are fixed, and no wall clock
is read. Pictures are drawn with PIL.

  stock_market.py [--seed N] [--folder DIR] [--carousel JSON] [--truth JSON] [--seeds DIR]

  --folder DIR     the files under DIR by their carousel paths (the viewer's local-file mode:
                   DIR/system.dat, DIR/HQOUTPUT/...);
  --carousel JSON  a ts_sections description: PAT, PMT, SDT, NIT, AIT naming the application
                   "stock", the time tables and the object carousel carrying every file and
                   the entry page index.htm, with a switch that replaces one quote file by a
                   later one (prices moved);
  --truth JSON     every value written: per stock its code, market, type, name, bars, minutes
                   and quote fields; the directory, news, help, advert, index records and the
                   layout configuration; every file with its size and SHA-256;
  --seeds DIR      fuzz seeds of the viewer's readers: DIR/image (the pictures), DIR/fat,
                   DIR/config and DIR/market_files (a kind byte: 0 system, 1 code, 2 quote,
                   3 index; a size byte: 0 for the file's own size; then the file),
                   DIR/kline (a period byte, the stock's quote record, its K-line file),
                   DIR/timeshare (a serial byte, its quote record, a time-share file) and
                   DIR/texts (a kind byte: 0 news index, 1 news text, 2 help, 3 advert,
                   4 picture; then the file).

Market 0 holds the composite index "1A0001" and an A share of each kind of the exchange, a B
share, a fund and a warrant; market 1 the index "399001" and three A shares, one of them
suspended today. Prices are thousandths, volumes hands, amounts thousands. See README.md.
"""

import argparse
import hashlib
import io
import json
import os
import struct
import sys

TRADING_DATE = 20240229  # a Thursday
SYSTEM_TIME = 143000     # HHMMSS of the broadcast
QUOTE_TIME = 1430        # HHMM of the quotes
LATER_QUOTE_TIME = 1431  # the switched quote file
HISTORY_DAYS = 300       # trading days before the trading date
DAILY_SLOTS, WEEKLY_SLOTS, MONTHLY_SLOTS = 240, 150, 100
MINUTES = 241
KF_SIZE_LIMIT = 65546

# (market, code, name, abbreviation, type, start price): types 0 A, 1 B, 2 fund, 4 index, 5 warrant.
STOCKS = [
    (0, "1A0001", "上证指数", "SZZS", 4, 2950000),
    (0, "600000", "浦发银行", "PFYH", 0, 7250),
    (0, "600036", "招商银行", "ZSYH", 0, 31800),
    (0, "900901", "云赛B股", "YSBG", 1, 402),
    (0, "500001", "基金金泰", "JJJT", 2, 1126),
    (0, "580001", "宝钢权证", "BGQZ", 5, 3150),
    (1, "399001", "深证成指", "SZCZ", 4, 9160000),
    (1, "000001", "平安银行", "PAYH", 0, 10420),
    (1, "000002", "万科A", "WKA", 0, 7130),
    (1, "000063", "中兴通讯", "ZXTX", 0, 26550),
]
SUSPENDED = "000063"
NO_F10 = "580001"
MANY_F10 = {"600036": 11, "000001": 9}  # more than eight sections; 600036 more than the viewer keeps

# The files' carousel paths (relative; the viewer names them with a leading "/").
CODE_FILES = {0: [("HQOUTPUT/CODE/shcode0.dat", 1, 3), ("HQOUTPUT/CODE/shcode1.dat", 4, 6)],
              1: [("HQOUTPUT/CODE/szcode0.dat", 7, 10)]}
QUOTE_FILES = {0: [("HQOUTPUT/HQ/shjshq0.dat", 1, 3), ("HQOUTPUT/HQ/shjshq1.dat", 4, 6)],
               1: [("HQOUTPUT/HQ/szjshq0.dat", 7, 10)]}
OCINDEX_FILE = "HQOUTPUT/ocindex.dat"
FS_FILES = [("fs0.dat", 1, 5), ("fs1.dat", 6, 10)]
DIRS = {"KF": "/KF/", "FS": "/FS/", "HQ": "/HQ/", "CJZX": "ZX", "HELP": "/HELP/", "AD": "/AD/", "CODE": "/CODE/"}
NEWS_INDEX_FILES = {0: "HQOUTPUT/ZX/shzxindex.dat", 1: "HQOUTPUT/ZX/szzxindex.dat"}
HELP_FILE = "HQOUTPUT/HELP/help.dat"
ADVERT_FILE = "HQOUTPUT/AD/advert.txt"
ADVERT_PICTURE = "HQOUTPUT/AD/advert.gif"
SWITCHED_QUOTE = QUOTE_FILES[0][0][0]

KIND_CODE, KIND_JSHQ, KIND_OCINDEX, KIND_CONFIG, KIND_ZX, KIND_ZXINDEX, KIND_HELP, KIND_AD = 0, 1, 2, 3, 4, 5, 6, 7
KIND_KF, KIND_FS, KIND_SYSTEM, KIND_FAT, KIND_INDEXGIF, KIND_PICAD = 11, 12, 13, 14, 15, 16


class Random:
    """xorshift64*: the same sequence on every machine and Python."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        x = self.state
        x ^= (x >> 12)
        x ^= (x << 25) & 0xFFFFFFFFFFFFFFFF
        x ^= (x >> 27)
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return (self.next() >> 11) % n

    def between(self, low, high):
        return low + self.below(high - low + 1)


def gb(text):
    return text.encode("gb2312")


def fixed(data, width):
    """Bytes zero-padded (and cut) to a field width."""
    return data[:width].ljust(width, b"\0")


# ---- Calendar ----

def is_leap(year):
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def days_in_month(year, month):
    return [31, 29 if is_leap(year) else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][month - 1]


def weekday(year, month, day):
    """0 Sunday .. 6 Saturday (Zeller's congruence, counted independently of the viewer)."""
    if month < 3:
        month += 12
        year -= 1
    k, j = year % 100, year // 100
    h = (day + (13 * (month + 1)) // 5 + k + k // 4 + j // 4 + 5 * j) % 7  # 0 Saturday
    return (h + 6) % 7


def previous_day(date):
    y, m, d = date // 10000, date // 100 % 100, date % 100
    d -= 1
    if d == 0:
        m -= 1
        if m == 0:
            m, y = 12, y - 1
        d = days_in_month(y, m)
    return y * 10000 + m * 100 + d


def week_start(date):
    """The Sunday on or before the date."""
    y, m, d = date // 10000, date // 100 % 100, date % 100
    for _ in range(weekday(y, m, d)):
        date = previous_day(date)
    return date


def trading_days_before(date, count):
    """The `count` weekdays before `date`, oldest first."""
    days = []
    while len(days) < count:
        date = previous_day(date)
        y, m, d = date // 10000, date // 100 % 100, date % 100
        if weekday(y, m, d) not in (0, 6):
            days.append(date)
    return days[::-1]


# ---- The market ----

def minute_time(slot):
    """HHMM of trading minute slot 1..241 (1 = 9:30, 121 = 11:30, 122 = 13:01, 241 = 15:00)."""
    if slot <= 121:
        t = 9 * 60 + 29 + slot
    else:
        t = 13 * 60 + slot - 121
    return t // 60 * 100 + t % 60


def minute_slot(hhmm):
    h, m = hhmm // 100, hhmm % 100
    if h < 10:
        x = 0 if m < 30 else m - 30
    elif h < 13:
        x = min((h - 10) * 60 + 30 + m, 120)
    else:
        x = min((h - 13) * 60 + 120 + m, 240)
    return x + 1


def step(rng, price, spread_bp):
    """The next price: a move of up to ±spread_bp basis points, at least 1."""
    move = rng.between(-spread_bp, spread_bp)
    return max(1, price + price * move // 10000)


def amount_of(kind, volume, price):
    """Turnover in thousands: hands × 100 shares × price in thousandths / 10^6; an index's is
    1.5 per hand of its volume."""
    return volume * 3 // 2 if kind == 4 else volume * price // 10000


def make_stock(rng, serial, listing, days):
    market, code, name, abbreviation, kind, start = listing
    is_index = kind == 4
    volume_base = rng.between(20000, 400000) if not is_index else rng.between(8000000, 20000000)
    bars = []
    close = start
    for date in days:
        open_ = step(rng, close, 80)
        c = step(rng, open_, 300)
        high = max(open_, c) + max(open_, c) * rng.between(0, 150) // 10000
        low = max(1, min(open_, c) - min(open_, c) * rng.between(0, 150) // 10000)
        volume = volume_base * rng.between(50, 150) // 100
        amount = amount_of(kind, volume, (open_ + c) // 2)
        bars.append({"date": date, "high": high, "low": low, "close": c, "open": open_, "volume": volume,
                     "amount": amount})
        close = c
    stock = {"serial": serial, "market": market, "code": code, "name": name, "name_hex": gb(name).hex(),
             "abbreviation": abbreviation, "type": kind, "average_volume": volume_base, "daily": bars}
    stock["previous_close"] = close
    stock["suspended"] = code == SUSPENDED
    stock["minutes"] = make_minutes(rng, stock, QUOTE_TIME)
    return stock


def make_minutes(rng, stock, until):
    """Minute items 1..241 up to the quote time; later ones and a suspended stock's are empty."""
    items = []
    last = minute_slot(until)
    price = stock["previous_close"]
    turnover = volume_sum = 0
    per_minute = max(1, stock["average_volume"] // 240)
    for slot in range(1, MINUTES + 1):
        if stock["suspended"] or slot > last:
            items.append({"minute": 0, "price": 0, "average": 0, "volume": 0})
            continue
        price = step(rng, price, 40)
        volume = per_minute * rng.between(30, 170) // 100
        volume_sum += volume
        turnover += volume * price
        items.append({"minute": slot, "price": price, "average": turnover // volume_sum, "volume": volume})
    return items


def quote_of(stock, minutes, time):
    """The 40 quote values of a stock from its minutes (all 0 but the previous close when it has
    not traded)."""
    values = [0] * 40
    previous = stock["previous_close"]
    values[13] = previous
    traded = [m for m in minutes if m["minute"]]
    if traded:
        prices = [m["price"] for m in traded]
        latest = prices[-1]
        volume = sum(m["volume"] for m in traded)
        tick = 1 if stock["type"] in (1, 2, 5) else 10
        values[12] = latest
        values[14] = traded[0]["price"]
        values[15] = max(prices)
        values[16] = min(prices)
        values[17] = volume
        values[18] = volume * 55 // 100  # outer (buy) volume
        values[19] = volume - values[18]  # inner (sell) volume
        values[20] = traded[-1]["volume"]  # volume of the last trade
        values[22] = 10000 * (100 + stock["serial"]) // 100  # volume ratio × 10000
        values[23] = sum(amount_of(stock["type"], m["volume"], m["price"]) for m in traded)
        values[36] = traded[-1]["average"]
        if stock["type"] != 4:
            for level in range(5):  # asks above, bids below the latest price
                ask_price, ask_volume = latest + tick * (level + 1), 100 * (level + 2) + stock["serial"]
                bid_price, bid_volume = max(0, latest - tick * level), 120 * (level + 1) + stock["serial"]
                if level < 3:
                    values[2 * level], values[2 * level + 1] = ask_price, ask_volume
                    values[6 + 2 * level], values[7 + 2 * level] = bid_price, bid_volume
                else:
                    j = level - 3
                    values[28 + 2 * j], values[29 + 2 * j] = bid_price, bid_volume
                    values[32 + 2 * j], values[33 + 2 * j] = ask_price, ask_volume
    return {"serial": stock["serial"], "code": stock["code"], "time": time, "values": values}


def aggregate(bars, key):
    """Bars grouped by key(date), oldest group first, each a bar of its own (date of its last day)."""
    groups = []
    for bar in bars:
        if groups and key(groups[-1][-1]["date"]) == key(bar["date"]):
            groups[-1].append(bar)
        else:
            groups.append([bar])
    return [{"date": g[-1]["date"], "high": max(b["high"] for b in g), "low": min(b["low"] for b in g),
             "close": g[-1]["close"], "open": g[0]["open"], "volume": sum(b["volume"] for b in g),
             "amount": sum(b["amount"] for b in g)} for g in groups]


def f10_sections(rng, stock):
    if stock["code"] == NO_F10:
        return []
    count = MANY_F10.get(stock["code"], 2 + rng.below(3))
    titles = ["公司概况", "财务数据", "股本结构", "股东研究", "分红扩股", "公司公告", "行业分析", "经营分析",
              "主力追踪", "历史回顾", "风险提示"]
    sections = []
    for i in range(count):
        lines = ["%s %s" % (stock["name"], titles[i])]
        for k in range(1 + rng.below(4)):
            lines.append("第%d项：数值 %d.%02d 元" % (k + 1, rng.below(100), rng.below(100)))
        sections.append({"title": titles[i], "text": "\n".join(lines) + "\n"})
    return sections


def build_market(seed):
    rng = Random(seed)
    days = trading_days_before(TRADING_DATE, HISTORY_DAYS)
    stocks = [make_stock(rng, i + 1, listing, days) for i, listing in enumerate(STOCKS)]
    this_week, this_month = week_start(TRADING_DATE), TRADING_DATE // 100
    for s in stocks:
        s["quote"] = quote_of(s, s["minutes"], QUOTE_TIME)
        daily = s.pop("daily")
        s["daily"] = daily[::-1][:DAILY_SLOTS]  # newest first
        # The file's weekly and monthly bars are the completed periods before the trading
        # date's week and month; the viewer adds the current one from the daily bars.
        s["weekly"] = aggregate([b for b in daily if b["date"] < this_week], week_start)[::-1][:WEEKLY_SLOTS]
        s["monthly"] = aggregate([b for b in daily if b["date"] // 100 < this_month],
                                 lambda d: d // 100)[::-1][:MONTHLY_SLOTS]
        s["f10"] = f10_sections(rng, s)
        s["kline_file"] = "HQOUTPUT/KF/%s%s.dat" % ("sh" if s["market"] == 0 else "sz", s["code"])
        s["fs_file"] = next(name for name, first, last in FS_FILES if first <= s["serial"] <= last)
    # The later quote file: the stocks of the switched file one more minute on.
    later = []
    first, last = QUOTE_FILES[0][0][1], QUOTE_FILES[0][0][2]
    for s in stocks[first - 1:last]:
        minutes = [dict(m) for m in s["minutes"]]
        slot = minute_slot(LATER_QUOTE_TIME)
        before = minutes[slot - 2]
        price = step(rng, before["price"], 60) if before["minute"] else 0
        if price:
            volume = max(1, s["average_volume"] // 240)
            traded = [m for m in minutes if m["minute"]]
            turnover = sum(m["volume"] * m["price"] for m in traded) + volume * price
            total = sum(m["volume"] for m in traded) + volume
            minutes[slot - 1] = {"minute": slot, "price": price, "average": turnover // total, "volume": volume}
        later.append(quote_of(s, minutes, LATER_QUOTE_TIME))
    return {"seed": seed, "stocks": stocks, "later_quotes": later, "rng": rng}


# ---- File writers ----

def kline_record(bar):
    return struct.pack("<7i", bar["date"], bar["high"], bar["low"], bar["close"], bar["open"], bar["volume"],
                       bar["amount"])


def kline_file(stock):
    out = bytearray()
    for bars, slots in ((stock["daily"], DAILY_SLOTS), (stock["weekly"], WEEKLY_SLOTS),
                        (stock["monthly"], MONTHLY_SLOTS)):
        for i in range(slots):
            out += kline_record(bars[i]) if i < len(bars) else bytes(28)
    sections = stock["f10"]
    texts = [gb(s["text"]) for s in sections]
    header = 13728 + 72 * len(sections)
    out += struct.pack("<ii", sum(len(t) for t in texts), len(sections))
    offset = header
    for s, t in zip(sections, texts):
        out += fixed(gb(s["title"]), 64) + struct.pack("<ii", offset, len(t))
        s["offset"], s["length"] = offset, len(t)
        offset += len(t)
    for t in texts:
        out += t
    assert len(out) <= KF_SIZE_LIMIT
    return bytes(out)


def code_record(stock):
    return (struct.pack("<H", stock["serial"]) + fixed(stock["code"].encode(), 7) + fixed(gb(stock["name"]), 9) +
            bytes([ord("A") + stock["type"]]) + fixed(stock["abbreviation"].encode(), 7) +
            struct.pack("<i", stock["average_volume"]))


def quote_record(quote):
    return (struct.pack("<H", quote["serial"]) + fixed(quote["code"].encode(), 7) + struct.pack("<H", quote["time"]) +
            struct.pack("<40i", *quote["values"]))


def fs_record(stock):
    out = struct.pack("<H", stock["serial"]) + fixed(stock["code"].encode(), 7)
    for m in stock["minutes"]:
        out += struct.pack("<Biii", m["minute"], m["price"], m["average"], m["volume"])
    assert len(out) == 3142
    return out


def ocindex_record(stock, fs_ids, kx_ids):
    return (struct.pack("<H", stock["serial"]) + fixed(stock["fs_file"].encode(), 16) +
            struct.pack("<HH", fs_ids[stock["fs_file"]], kx_ids[stock["serial"]]))


def news(rng):
    """Headlines of both exchanges' news indexes (all four categories, one out of range) and
    their articles."""
    heads = {0: [], 1: []}
    articles = {}
    subjects = ["沪市早盘综述", "央行公开市场操作", "上市公司业绩预告", "基金净值公告", "深市午间点评", "行业板块轮动",
                "新股申购提示", "交易所通知"]
    number = 1
    for market in (0, 1):
        for k in range(4):
            category = [1, 2, 3, 7][(k + market) % 4]  # 7: out of range, read as 4
            title = subjects[market * 4 + k]
            article = "HQOUTPUT/ZX/CJZX/cjzx%03d.txt" % number
            text = "%s\n%s\n" % (title, "今日沪深两市成交活跃，指数小幅波动。" * (1 + rng.below(3)))
            articles[article] = text
            # The index names the article by its number (cjzx<number>.txt) and gives where its text
            # lies in that file: the whole file here.
            heads[market].append({"category": category, "attribute": k, "word": number, "title": title,
                                  "title_hex": gb(title).hex(), "offset": 0, "length": len(gb(text)),
                                  "time": 900 + 10 * number})
            number += 1
    return heads, articles


def news_index_file(header, heads):
    out = struct.pack("<i", header)
    for h in heads:
        out += (bytes([h["category"], h["attribute"]]) + struct.pack("<H", h["word"]) + fixed(gb(h["title"]), 64) +
                struct.pack("<iii", h["offset"], h["length"], h["time"]))
    return out


HELP_ENTRIES = [("使用说明", "按上下键选择股票，按确认键查看分时走势。\n按红键进入K线图。\n"),
                ("键盘精灵", "输入股票代码或拼音首字母即可快速查找股票。\n"),
                ("自选股", "在菜单中选择自选股，可加入或删除当前股票。\n")]


def help_file():
    out = bytearray(struct.pack("<i", len(HELP_ENTRIES)))
    entries = []
    for title, text in HELP_ENTRIES:
        body = gb(text)
        offset = len(out) + 72
        out += fixed(gb(title), 64) + struct.pack("<ii", offset, len(body)) + body
        entries.append({"title": title, "offset": offset, "length": len(body), "text": text})
    return bytes(out), entries


ADVERT_TEXT = "欢迎使用股票行情服务，行情数据仅供参考，投资有风险，入市需谨慎。"


def gif(width, height, draw):
    from PIL import Image, ImageDraw
    image = Image.new("P", (width, height), 0)
    image.putpalette([0, 0, 0, 200, 30, 30, 30, 160, 60, 240, 240, 240, 20, 60, 160] + [0] * (256 * 3 - 15))
    draw(ImageDraw.Draw(image))
    data = io.BytesIO()
    image.save(data, format="GIF", optimize=False)
    return data.getvalue()


def index_gif():
    def draw(d):
        d.rectangle([0, 0, 639, 525], fill=4)
        d.rectangle([40, 40, 599, 485], outline=3)
        for i in range(10):  # a rising line of bars
            d.rectangle([80 + 48 * i, 420 - 25 * i, 110 + 48 * i, 440], fill=1 + i % 2)
    return gif(640, 526, draw)


def advert_gif():
    def draw(d):
        d.rectangle([0, 0, 199, 59], fill=3)
        d.rectangle([4, 4, 195, 55], outline=1)
        d.rectangle([10, 20, 60, 40], fill=2)
    return gif(200, 60, draw)


# ---- The layout configuration ----

LAYOUT_RECTS = [(4000, [4001, 4002]), (4080, [4082, 4083, 4085, 4081, 4084]), (4010, [4011, 4012]),
                (4020, [4021, 4022]), (4030, [4031, 4032, 4033, 4034, 4035, 4036]),
                (4040, [4041, 4042, 4043, 4044, 4045]), (4050, [4051, 4052]), (4060, [4061, 4062, 4063, 4064]),
                (4070, [4071, 4072])]
COLOR_IDS = [5001, 5002] + list(range(5011, 5019)) + [5021, 5022, 5031, 5032] + list(range(5041, 5055))


# Each rectangle in percent of its parent, as a box's configuration gives it: 4001 (the pages) and
# 4002 (the status bar) of the 640 x 526 page, 4081 to 4085 of the status bar, the others of 4001.
# The status bar's upper row holds the index strip and the typed code, its lower row the current
# stock, the clock and the notice; the chart pages keep a right-hand column for the quote panel
# (upper half) and the tick list (lower half), whose widths the viewer sets itself.
# The news title (4061) lies over the category column (4063): the category buttons are as wide
# as the title.
LAYOUT_PERCENT = {
    4081: (0, 0, 70, 50), 4082: (70, 0, 30, 50), 4084: (0, 50, 40, 50), 4085: (40, 50, 12, 50),
    4083: (52, 50, 48, 50),
    4011: (0, 0, 100, 8), 4012: (0, 8, 100, 92),
    4021: (0, 0, 100, 7), 4022: (0, 7, 100, 93),
    4031: (0, 0, 72, 55), 4032: (0, 55, 72, 20), 4033: (0, 75, 72, 25), 4034: (72, 0, 28, 50),
    4035: (72, 0, 28, 8), 4036: (72, 50, 28, 50),
    4041: (0, 0, 72, 70), 4042: (0, 70, 72, 30), 4043: (72, 0, 28, 50), 4044: (72, 0, 28, 8),
    4045: (72, 50, 28, 50),
    4051: (0, 0, 100, 12), 4052: (0, 12, 100, 88),
    4061: (0, 0, 20, 10), 4062: (20, 10, 80, 90), 4063: (0, 10, 20, 90), 4064: (21, 12, 78, 86),
    4071: (0, 0, 100, 10), 4072: (0, 10, 100, 90),
}
STATUS_BAR_PERCENT = [10, 12]  # per scheme: the large-font scheme has a taller status bar


def config(rng):
    layouts = []
    for n, name in enumerate(["标准布局", "大字布局"]):
        bar = STATUS_BAR_PERCENT[n]
        percent = {**LAYOUT_PERCENT, 4001: (0, 0, 100, 100 - bar), 4002: (0, 100 - bar, 100, bar)}
        rects = []
        for interface, ids in LAYOUT_RECTS:
            for rect in ids:
                x, y, w, h = percent[rect]
                rects.append({"interface": interface, "rect": rect, "x": x, "y": y, "w": w, "h": h})
        layouts.append({"name": name, "rects": rects})
    colors = []
    for n, name in enumerate(["经典蓝", "夜间黑"]):
        items = []
        for cid in COLOR_IDS:
            value = rng.below(0x1000000)
            if cid == 5014:
                value = 0xFF3030 if n == 0 else 0xE00000  # rise
            elif cid == 5015:
                value = 0xFFFFFF if n == 0 else 0xC0C0C0  # unchanged
            elif cid == 5016:
                value = 0x30FF30 if n == 0 else 0x00C000  # fall
            items.append({"id": cid, "value": value})
        colors.append({"name": name, "items": items})
    menus = [
        {"id": 1000, "name": "行情报价", "command": "", "sub": [
            {"id": 1001, "name": "沪A股", "command": "61", "tri": []},
            {"id": 1002, "name": "沪B股", "command": "62", "tri": []},
            {"id": 1011, "name": "深A股", "command": "63", "tri": []},
            {"id": 10210, "name": "涨幅排名", "command": "", "tri": [
                {"id": 10211, "name": "沪A涨幅", "command": "81"},
                {"id": 10212, "name": "深A涨幅", "command": "83"}]}]},
        {"id": 1070, "name": "自选股", "command": "", "sub": [
            {"id": 1071, "name": "查看自选", "command": "06", "tri": []},
            {"id": 1072, "name": "加入自选", "command": "", "tri": []},
            {"id": 1073, "name": "删除自选", "command": "", "tri": []}]},
        {"id": 1040, "name": "K线分析", "command": "", "sub": [
            {"id": 1040, "name": "技术指标", "command": "", "tri": [
                {"id": 1041, "name": "MACD", "command": "M"},
                {"id": 1042, "name": "KDJ", "command": "K"},
                {"id": 1043, "name": "RSI", "command": "R"}]}]},
        {"id": 1080, "name": "资讯帮助", "command": "", "sub": [
            {"id": 1081, "name": "财经资讯", "command": "", "tri": []},
            {"id": 1082, "name": "帮助", "command": "", "tri": []}]},
        {"id": 1090, "name": "系统设置", "command": "", "sub": [
            {"id": 1091, "name": "字体设置", "command": "", "tri": []},
            {"id": 1092, "name": "颜色设置", "command": "", "tri": []},
            {"id": 1086, "name": "全部设置", "command": "", "tri": []}]},
    ]
    list_items = [{"id": 3000 + k, "name": n, "fix": 1 if k < 3 else 0, "width": w} for k, (n, w) in enumerate(
        [("序号", 40), ("代码", 70), ("名称", 90), ("最新", 70), ("涨跌", 60), ("涨幅", 60), ("成交量", 90), ("金额", 90)])]
    commands = [{"id": 1001, "name": "沪A股", "command": "61"}, {"id": 1011, "name": "深A股", "command": "63"},
                {"id": 1071, "name": "自选股", "command": "06"}, {"id": 1041, "name": "K线图", "command": "05"},
                {"id": 1086, "name": "系统设置", "command": "09"}, {"id": 1081, "name": "财经资讯", "command": "08"},
                {"id": 2001, "name": "K线区间", "command": "07"}, {"id": 2005, "name": "个股资料", "command": "10"}]
    videos = [{"frequency": "0259", "service_id": 1, "pcr_pid": 256, "audio_pid": 257, "video_pid": 256,
               "video_flag": 1, "x": 420, "y": 60, "w": 200, "h": 150}]
    picad = {"path": "/" + ADVERT_PICTURE, "x": 430, "y": 460, "w": 200, "h": 60}
    captions = {name: "%s 股票行情" % label for name, label in
                [("MENU", "菜单"), ("JSHQ", "报价"), ("KX", "K线"), ("FS", "分时"), ("F10", "资料"), ("ZX", "资讯"),
                 ("HELP", "帮助"), ("SETTING", "设置"), ("START", "启动")]}
    return {"layouts": layouts, "colors": colors, "menus": menus, "list_items": list_items, "commands": commands,
            "dirs": DIRS, "videos": videos, "picad": picad, "roll_speed": 150, "captions": captions}


def xml_attr(value):
    return str(value).replace("&", "&amp;").replace("\"", "&quot;").replace("<", "&lt;")


def config_xml(c):
    lines = ['<?xml version="1.0" encoding="GB2312"?>', "<StockConfig>"]
    lines.append("  <LayoutSchemes>")
    for layout in c["layouts"]:
        lines.append('    <LayoutScheme Name="%s">' % xml_attr(layout["name"]))
        for interface, ids in LAYOUT_RECTS:
            lines.append('      <Interface Id="%d">' % interface)
            for r in layout["rects"]:
                if r["interface"] == interface:
                    lines.append('        <Rect Id="%d" X="%d" Y="%d" W="%d" H="%d"/>' % (r["rect"], r["x"], r["y"],
                                                                                      r["w"], r["h"]))
            lines.append("      </Interface>")
        lines.append("    </LayoutScheme>")
    lines.append("  </LayoutSchemes>")
    lines.append("  <ColorSchemes>")
    for scheme in c["colors"]:
        lines.append('    <ColorScheme Name="%s">' % xml_attr(scheme["name"]))
        for item in scheme["items"]:
            lines.append('      <ColorItem Id="%d" Value="0x%06X"/>' % (item["id"], item["value"]))
        lines.append("    </ColorScheme>")
    lines.append("  </ColorSchemes>")
    lines.append("  <Menus>")
    for main in c["menus"]:
        lines.append('    <MainMenu Id="%d" Name="%s" CommandStr="%s">' % (main["id"], xml_attr(main["name"]),
                                                                          main["command"]))
        for sub in main["sub"]:
            lines.append('      <SubMenu Id="%d" Name="%s" CommandStr="%s">' % (sub["id"], xml_attr(sub["name"]),
                                                                              sub["command"]))
            for tri in sub["tri"]:
                lines.append('        <TriMenu Id="%d" Name="%s" CommandStr="%s"/>' % (tri["id"], xml_attr(tri["name"]),
                                                                                    tri["command"]))
            lines.append("      </SubMenu>")
        lines.append("    </MainMenu>")
    lines.append("  </Menus>")
    lines.append("  <ListItems>")
    for item in c["list_items"]:
        lines.append('    <ListItem Id="%d" Name="%s" Fix="%d" Width="%d"/>' % (item["id"], xml_attr(item["name"]),
                                                                            item["fix"], item["width"]))
    lines.append("  </ListItems>")
    lines.append("  <CommandItems>")
    for item in c["commands"]:
        lines.append('    <CommandItem Id="%d" Name="%s" CommandStr="%s"/>' % (item["id"], xml_attr(item["name"]),
                                                                             item["command"]))
    lines.append("  </CommandItems>")
    lines.append("  <DirItems>")
    for name, value in c["dirs"].items():
        lines.append('    <DirItem Name="%s" Value="%s"/>' % (name, xml_attr(value)))
    lines.append("  </DirItems>")
    for v in c["videos"]:
        lines.append('  <VideoItem Frequency="%s" ServiceId="%d" Pcr_PID="%d" Audio_PID="%d" Video_PID="%d" '
                     'Video_Flag="%d" X="%d" Y="%d" W="%d" H="%d"/>' % (v["frequency"], v["service_id"], v["pcr_pid"],
                                                                      v["audio_pid"], v["video_pid"], v["video_flag"],
                                                                      v["x"], v["y"], v["w"], v["h"]))
    p = c["picad"]
    lines.append('  <PicAdItem path="%s" X="%d" Y="%d" W="%d" H="%d"/>' % (p["path"], p["x"], p["y"], p["w"], p["h"]))
    lines.append('  <RollSpeed speed="%d"/>' % c["roll_speed"])
    for name, caption in c["captions"].items():
        lines.append('  <AdvertItem Name="%s" Caption="%s"/>' % (name, xml_attr(caption)))
    lines.append("</StockConfig>")
    return gb("\n".join(lines) + "\n")


ENTRY_PAGE = ('<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312">'
              '<meta name="page-view-size" content="640*526">'
              '<title>stock</title></head>\n<body style="margin:0;width:640px;height:526px">\n'
              '<object id="stock" type="application/x-tavrix-stock-plugin" width="640" height="526" '
              'tabindex="0" style="position:absolute;left:0;top:0"></object>\n'
              '<script>function keep() { var o = document.getElementById("stock");\n'
              '  if (document.activeElement !== o) o.focus(); setTimeout(keep, 1000); }\n'
              'window.onload = function () { setTimeout(keep, 300); };</script>\n</body></html>\n')


# ---- Putting it together ----

def system_file(date, time, ocg):
    out = bytearray(80)
    struct.pack_into("<ii", out, 0, date, time)
    out[9] = ocg
    return bytes(out)


def fat_record(market, kind, size, path):
    name = ("\\" + path.replace("/", "\\")).encode()  # the directory names paths with '\'
    return struct.pack("<HHi", market, kind, size) + fixed(name, 50)


def build(seed):
    market = build_market(seed)
    rng = market.pop("rng")
    stocks = market["stocks"]
    by_serial = {s["serial"]: s for s in stocks}
    files = {}  # carousel path -> (bytes, kind, market)

    def add(path, data, kind, m):
        files[path] = (data, kind, m)

    for m, entries in CODE_FILES.items():
        for path, first, last in entries:
            add(path, b"".join(code_record(by_serial[i]) for i in range(first, last + 1)), KIND_CODE, m)
    for m, entries in QUOTE_FILES.items():
        for path, first, last in entries:
            add(path, b"".join(quote_record(by_serial[i]["quote"]) for i in range(first, last + 1)), KIND_JSHQ, m)
    # Nominal carousel module ids of each stock's files (a prefetch hint only).
    fs_ids = {name: 100 + k for k, (name, _, _) in enumerate(FS_FILES)}
    kx_ids = {s["serial"]: 200 + s["serial"] for s in stocks}
    add(OCINDEX_FILE, b"".join(ocindex_record(s, fs_ids, kx_ids) for s in stocks), KIND_OCINDEX, 2)
    for s in stocks:
        add(s["kline_file"], kline_file(s), KIND_KF, 2)
    for name, first, last in FS_FILES:
        add("HQOUTPUT/FS/" + name, b"".join(fs_record(by_serial[i]) for i in range(first, last + 1)), KIND_FS, 2)
    heads, articles = news(rng)
    for m, path in NEWS_INDEX_FILES.items():
        add(path, news_index_file(TRADING_DATE, heads[m]), KIND_ZXINDEX, m)
    for path, text in articles.items():
        add(path, gb(text), KIND_ZX, 2)
    help_bytes, help_entries = help_file()
    add(HELP_FILE, help_bytes, KIND_HELP, 2)
    add(ADVERT_FILE, gb(ADVERT_TEXT), KIND_AD, 2)
    add("index.gif", index_gif(), KIND_INDEXGIF, 2)
    add(ADVERT_PICTURE, advert_gif(), KIND_PICAD, 2)
    cfg = config(rng)
    add("config.xml", config_xml(cfg), KIND_CONFIG, 2)
    add("system.dat", system_file(TRADING_DATE, SYSTEM_TIME, 0), KIND_SYSTEM, 2)
    # The directory lists the files of kinds 0 to 10; the single files of the viewer are not in it.
    fat_items = [(m, kind, len(data), path) for path, (data, kind, m) in files.items() if kind <= 10 and kind != 3]
    add("fat.dat", b"".join(fat_record(*item) for item in fat_items), KIND_FAT, 2)

    later = b"".join(quote_record(q) for q in market["later_quotes"])
    truth = {
        "seed": seed,
        "system": {"date": TRADING_DATE, "time": SYSTEM_TIME, "flag_ocg": 0},
        "fat": [{"market": m, "kind": kind, "size": size, "path": "/" + path} for m, kind, size, path in fat_items],
        "stocks": [{k: v for k, v in s.items() if k not in ("previous_close",)} for s in stocks],
        "ocindex": [{"serial": s["serial"], "fs_file": s["fs_file"], "fs_module": fs_ids[s["fs_file"]],
                     "kx_module": kx_ids[s["serial"]]} for s in stocks],
        "code_files": {str(m): [{"path": "/" + p, "first": f, "last": l} for p, f, l in e]
                       for m, e in CODE_FILES.items()},
        "quote_files": {str(m): [{"path": "/" + p, "first": f, "last": l} for p, f, l in e]
                        for m, e in QUOTE_FILES.items()},
        "fs_files": [{"path": "/HQOUTPUT/FS/" + n, "first": f, "last": l} for n, f, l in FS_FILES],
        "news": {"header": TRADING_DATE, "indexes": {str(m): {"path": "/" + NEWS_INDEX_FILES[m], "headlines": heads[m]}
                                                      for m in heads},
                 "articles": {"/" + p: t for p, t in articles.items()}},
        "help": help_entries,
        "advert": {"path": "/" + ADVERT_FILE, "text": ADVERT_TEXT, "text_hex": gb(ADVERT_TEXT).hex()},
        "pictures": {"/index.gif": [640, 526], "/" + ADVERT_PICTURE: [200, 60]},
        "config": cfg,
        "switch": {"path": "/" + SWITCHED_QUOTE, "quotes": market["later_quotes"],
                   "size": len(later), "sha256": hashlib.sha256(later).hexdigest()},
        "files": {"/" + p: {"size": len(d), "kind": kind, "market": m, "sha256": hashlib.sha256(d).hexdigest()}
                  for p, (d, kind, m) in sorted(files.items())},
    }
    entry = ENTRY_PAGE.encode("ascii")
    truth["files"]["/index.htm"] = {"size": len(entry), "kind": -1, "market": 2,
                                    "sha256": hashlib.sha256(entry).hexdigest()}
    for s in truth["stocks"]:
        s["f10"] = [{"title": f["title"], "title_hex": gb(f["title"]).hex(), "offset": f["offset"],
                     "length": f["length"], "text": f["text"]} for f in s["f10"]]
    return files, later, truth


def carousel_description(files, later):
    def entries(replaced=None):
        out = []
        for path in sorted(files):
            data = files[path][0]
            if path == SWITCHED_QUOTE and replaced is not None:
                data = replaced
            out.append({"path": path, "hex": data.hex()})
        out.append({"path": "index.htm", "text": ENTRY_PAGE})
        return out

    ait_app = {"organisation_id": 10, "application_id": 1, "control_code": 1, "descriptors": [
        {"type": "application", "profiles": [{"profile": 0, "major": 1, "minor": 0, "micro": 0}],
         "transport_protocol_labels": [1]},
        {"type": "application_name", "names": [{"language": "chi", "name": "stock"}]},
        {"type": "transport_protocol", "protocol_id": 1, "label": 1, "component_tag": "0x0B"},
        {"type": "simple_application_location", "location": "index.htm"}]}
    return {
        "stream": {"duration_s": 6, "muxrate": 10000000, "video": "mpeg2video", "audio": "none"},
        "replace": [0, 17],
        "tables": [
            {"table": "pat", "ts_id": 1, "repeat_ms": 400,
             "programs": [{"number": 1, "pid": 4096}, {"number": 2, "pid": "0x0200"}]},
            {"table": "sdt", "ts_id": 1, "onid": 1, "repeat_ms": 400, "services": [
                {"service_id": 1, "descriptors": [{"type": "service", "service_type": 1, "provider": "Maker",
                                                   "name": "Picture"}]},
                {"service_id": 2, "descriptors": [{"type": "service", "service_type": "0x0C", "provider": "Maker",
                                                   "name": "Stock"}]}]},
            {"table": "nit", "network_id": "0x2001", "repeat_ms": 400,
             "descriptors": [{"type": "network_name", "name": "Cable Net"}],
             "transport_streams": [{"ts_id": 1, "onid": 1, "descriptors": [
                 {"type": "cable_delivery", "frequency_hz": 259000000, "modulation": 3, "symbol_rate": 6875000}]}]},
            {"table": "pmt", "name": "stock_pmt", "pid": "0x0200", "program_number": 2, "repeat_ms": 400, "streams": [
                {"type": "0x0B", "pid": "0x01F0", "descriptors": [
                    {"type": "carousel_identifier", "carousel_id": 7},
                    {"type": "stream_identifier", "component_tag": "0x0B"},
                    {"type": "data_broadcast_id", "data_broadcast_id": "0x0007"}]},
                {"type": "0x05", "pid": "0x01F1", "descriptors": [
                    {"type": "stream_identifier", "component_tag": "0x0C"},
                    {"type": "data_broadcast_id", "data_broadcast_id": "0x0123"}]}]},
            {"table": "ait", "pid": "0x01F1", "application_type": 16, "repeat_ms": 400, "applications": [ait_app]},
            {"table": "sdt_other", "ts_id": 2, "onid": 1, "repeat_ms": 400, "services": [
                {"service_id": 3, "descriptors": [{"type": "service", "service_type": 1, "provider": "Maker",
                                                   "name": "Other"}]}]},
            {"table": "cat", "repeat_ms": 400, "descriptors": []},
            {"table": "bat", "bouquet_id": "0x0102", "repeat_ms": 400,
             "descriptors": [{"type": "bouquet_name", "name": "Family"}], "transport_streams": []},
            {"table": "tdt", "utc": "2024-02-29T06:30:00", "repeat_ms": 1000},
            {"table": "tot", "utc": "2024-02-29T06:30:00", "repeat_ms": 1000, "descriptors": [
                {"type": "local_time_offset", "entries": [{"country": "CHN", "negative": False,
                                                           "offset": "08:00"}]}]},
            {"table": "carousel", "name": "stock", "pid": "0x01F0", "carousel_id": 7, "component_tag": "0x0B",
             "original_network_id": 1, "transport_stream_id": 1, "service_id": 2, "repeat_ms": 1000,
             "files": entries(),
             "then": [{"at_ms": 3000, "files": entries(later)}]},
        ],
    }


def saved_state(stocks, tech_index, bars, alpha, window):
    """The viewer's app_stock.ini (480 bytes): mark, configuration version, 20 codes, 20
    markets, then the settings block."""
    codes = b"".join(code.encode().ljust(7, b"\0") for code, _ in stocks).ljust(140, b"\0")
    markets = struct.pack("<20H", *([m for _, m in stocks] + [0] * (20 - len(stocks))))
    settings = struct.pack("<4i4B", 0, 0, 0, tech_index, 0, 0, bars, 0) + bytes(216)
    settings += struct.pack("<7i", alpha, 0, 0, *window)
    return b"STOCK_VERSION_3".ljust(32, b"\0") + struct.pack("<I", 20080801) + codes + markets + settings


def write_seeds(folder, files):
    seeds = {"image": [("index.gif", files["index.gif"][0]), ("advert.gif", files[ADVERT_PICTURE][0])],
             "fat": [("fat.dat", files["fat.dat"][0])],
             "config": [("config.xml", files["config.xml"][0])],
             "market_files": [("system", bytes([0, 0]) + files["system.dat"][0])]}
    for path, (data, kind, _) in sorted(files.items()):
        prefix = {KIND_CODE: 1, KIND_JSHQ: 2, KIND_OCINDEX: 3}.get(kind)
        if prefix is not None:
            seeds["market_files"].append((os.path.basename(path), bytes([prefix, 0]) + data))
    quotes = {}
    for path, (data, kind, _) in files.items():
        if kind == KIND_JSHQ:
            for at in range(0, len(data), 171):
                quotes[struct.unpack_from("<H", data, at)[0]] = data[at:at + 171]
    seeds["kline"] = []
    seeds["timeshare"] = []
    seeds["texts"] = []
    for path, (data, kind, _) in sorted(files.items()):
        name = os.path.basename(path)
        if kind == KIND_KF:
            serial = next(s for s, q in quotes.items() if q[2:9].rstrip(b"\0").decode() in name)
            for period in range(3):
                seeds["kline"].append(("%d_%s" % (period, name), bytes([period]) + quotes[serial] + data))
        elif kind == KIND_FS:
            first = struct.unpack_from("<H", data, 0)[0]
            seeds["timeshare"].append((name, bytes([first]) + quotes[first] + data))
        elif kind in (KIND_ZXINDEX, KIND_ZX, KIND_HELP, KIND_AD, KIND_INDEXGIF):
            prefix = {KIND_ZXINDEX: 0, KIND_ZX: 1, KIND_HELP: 2, KIND_AD: 3, KIND_INDEXGIF: 4}[kind]
            seeds["texts"].append(("%d_%s" % (prefix, name), bytes([prefix]) + data))
    seeds["saved_state"] = [("saved.ini", saved_state([("600036", 0), ("000001", 1)], 7, 80, 50, (0, 0, 600, 500))),
                            ("ranges.ini", saved_state([("600000", 7)], 16, 0, 101, (-1, 527, 641, 0)))]
    for group, entries in seeds.items():
        os.makedirs(os.path.join(folder, group), exist_ok=True)
        for name, data in entries:
            with open(os.path.join(folder, group, name), "wb") as f:
                f.write(data)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20240229)
    parser.add_argument("--folder")
    parser.add_argument("--carousel")
    parser.add_argument("--truth")
    parser.add_argument("--seeds")
    args = parser.parse_args(argv)
    if not (args.folder or args.carousel or args.truth or args.seeds):
        parser.error("nothing to write: give --folder, --carousel, --truth or --seeds")
    files, later, truth = build(args.seed)
    if args.folder:
        for path, (data, _, _) in files.items():
            target = os.path.join(args.folder, *path.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
        with open(os.path.join(args.folder, "index.htm"), "w", encoding="ascii") as f:
            f.write(ENTRY_PAGE)
    if args.carousel:
        write_json(args.carousel, carousel_description(files, later))
    if args.truth:
        write_json(args.truth, truth)
    if args.seeds:
        write_seeds(args.seeds, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The sort values and drawn quote fields of every stock of the test market, computed from the
market's record (truth.json) with numpy's float32 where a value is made in single precision.
Prints {"sort": {serial: {column: value}}, "field": {serial: {column: value}}}."""
import json
import sys

import numpy as np

COLUMNS = [3000, 3001, 3002, 3003, 3004, 3005, 3006, 3007, 3008, 3009, 3010, 3011, 3012, 3013, 3014, 3015,
           3016, 3017, 3030, 3031, 3034, 3051, 3052, 3099]
ZERO = {3001, 3002, 3003, 3004, 3005, 3006, 3015, 3016, 3017, 3030, 3031, 3034}


def minute(hhmm):
    h, m = divmod(hhmm, 100)
    if h < 10:
        x = 0 if m < 30 else m - 30
    elif h < 13:
        x = min((h - 10) * 60 + 30 + m, 120)
    else:
        x = min((h - 13) * 60 + 120 + m, 240)
    return x + 1


def trunc(f):
    return int(np.trunc(f))


def idiv(a, b):  # C's integer division, towards zero
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def sort_value(stock, column):
    q = stock["quote"]
    v, t = q["values"], q["time"]
    opened = v[14] != 0
    latest, prev, volume, amount = v[12], v[13], v[17], v[23]
    if column == 3000:
        return q["serial"]
    if column == 3007:
        return latest if opened else 0
    if column == 3008:
        return latest - prev if opened and latest != 0 else 0
    if column == 3009:
        if not (opened and latest != 0 and prev != 0):
            return 0
        return trunc(np.float32((latest - prev) * 100.0 / prev) * np.float32(1000))
    if column == 3011:
        return amount if opened else 0
    if column == 3012:
        a, m = stock["average_volume"], minute(t)
        if not opened or volume == 0 or m == 0 or a == 0:
            return 0
        divisor = m * (a // 240) if a >= 240 else m * a // 240
        if divisor == 0:
            return 0
        return trunc(np.float32(volume) / np.float32(divisor) * np.float32(10000))
    if column == 3013:
        bid = v[7] + v[9] + v[11] + v[29] + v[31]
        ask = v[1] + v[3] + v[5] + v[33] + v[35]
        if bid + ask == 0:
            return 0
        return trunc(np.float32((bid - ask) * 100.0 / (bid + ask)) * np.float32(1000))
    if column == 3014:
        return volume if opened else 0
    if column == 3051:
        return t
    if column == 3052:
        if not opened:
            return 0
        if v[36] != 0:
            return v[36]
        return idiv(amount * 10, volume) if volume > 0 else 0
    return 0


def field(stock, column):
    q = stock["quote"]
    v = q["values"]
    latest, prev, volume, amount = v[12], v[13], v[17], v[23]
    if column in (3007, 3011, 3014):
        return {3007: latest, 3011: amount, 3014: volume}[column]
    if column == 3008:
        return latest - prev if latest != 0 else 0
    if column == 3009:
        return trunc(np.float32((latest - prev) * 100.0 / prev) * np.float32(1000)) if prev != 0 else 0
    if column == 3012:
        return v[22]
    if column == 3013:
        bid = v[7] + v[9] + v[11] + v[29] + v[31]
        ask = v[1] + v[3] + v[5] + v[33] + v[35]
        return idiv((bid - ask) * 100, bid + ask) if bid + ask else 0
    if column == 3052:
        if v[36] != 0:
            return v[36]
        return idiv(amount * 10, volume // 1000) if volume > 0 and volume // 1000 else 0
    return sort_value(stock, column)


def main():
    truth = json.load(open(sys.argv[1]))
    out = {"sort": {}, "field": {}}
    for stock in truth["stocks"]:
        s = str(stock["serial"])
        out["sort"][s] = {str(c): sort_value(stock, c) for c in COLUMNS}
        out["field"][s] = {str(c): field(stock, c) for c in COLUMNS}
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the description of a 259 MHz stream for the EIT benches: chan_259's PAT/PMT/SDT/NIT
frame with `services` programmes, EIT present/following for each and `days` days of schedule
(one 3-hour event per segment, eight a day) from 2026-12-19 (the day table 0x50 starts), texts in turn plain, UTF-8, UCS-2
and GBK, an extended event on every third. The NIT announces only this stream; an SDT of another
stream, a CAT and a BAT let the search end at once.
  make_eit_stream.py SERVICES DAYS OUT.json [MUXRATE]   (bit/s, default 60000000)"""
import json
import sys

services, days, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
muxrate = int(sys.argv[4]) if len(sys.argv) > 4 else 60000000
TSID, ONID = 601, 8
FORMS = ["plain", "utf8", "ucs2", "gbk"]


def text(s, n):
    # A plain text is ASCII only: its Chinese words are left out.
    form = FORMS[n % 4]
    return {"text": s.encode("ascii", "ignore").decode().strip() or "-", "encoding": form} if form == "plain" \
        else {"text": s, "encoding": form}


def event(sid, n, start, running):
    d = [{"type": "short_event", "language": "chi", "name": text(f"\u8282\u76ee{n}", n),
          "text": text(f"\u7b80\u4ecb {sid}/{n}", n + 1)},
         {"type": "short_event", "language": "eng", "name": f"Show {n}", "text": f"About show {n}"},
         {"type": "content", "entries": [{"level1": 1 + n % 9, "level2": n % 4}]},
         {"type": "parental_rating", "ratings": [{"country": "CHN", "rating": 4 + n % 10}]}]
    if n % 3 == 0:
        d.append({"type": "extended_event", "number": 0, "last_number": 0, "language": "eng",
                  "text": f"More about show {n} of service {sid}, a longer text as broadcasters send."})
    return {"event_id": n, "start": start, "duration": "03:00:00", "running_status": running,
            "free_ca": False, "descriptors": d}


ids = [101 + k for k in range(services)]
tables = [
    {"table": "pat", "ts_id": TSID, "repeat_ms": 100,
     "programs": [{"number": 0, "pid": 16}] + [{"number": s, "pid": 4096 + k} for k, s in enumerate(ids)]},
]
for k, s in enumerate(ids):
    tables.append({"table": "pmt", "pid": 4096 + k, "program_number": s, "pcr_pid": 256, "repeat_ms": 400,
                   "streams": [{"type": "0x1B", "pid": 256}]})
tables.append({"table": "sdt", "ts_id": TSID, "onid": ONID, "repeat_ms": 400, "services": [
    {"service_id": s, "eit_schedule": True, "eit_pf": True,
     "descriptors": [{"type": "service", "service_type": 1, "provider": "Bench", "name": f"Bench {s}"}]}
    for s in ids]})
for s in ids:
    tables.append({"table": "eit_pf", "service_id": s, "ts_id": TSID, "onid": ONID, "section_per_event": True,
                   "repeat_ms": 1000, "events": [event(s, 0, "2026-12-19T12:00:00", 4),
                                                  event(s, 1, "2026-12-19T15:00:00", 1)]})
    for table in range((days + 3) // 4):
        first = table * 4
        events = []
        for day in range(first, min(days, first + 4)):
            for seg in range(8):
                n = 10 + day * 8 + seg
                events.append(event(s, n, f"2026-12-{19 + day:02d}T{seg * 3:02d}:00:00", 1))
        tables.append({"table": "eit_schedule", "table_id": hex(0x50 + table), "segment_day": "2026-12-19",
                       "service_id": s, "ts_id": TSID, "onid": ONID, "repeat_ms": 2000, "events": events})
tables += [
    {"table": "nit", "network_id": "0x2001", "repeat_ms": 200, "transport_streams": [
        {"ts_id": TSID, "onid": ONID, "descriptors": [
            {"type": "cable_delivery", "frequency_hz": 259000000, "modulation": 3, "symbol_rate": 6875000}]}]},
    # The tables a search waits for before it ends (it waits out their time-outs without them).
    {"table": "sdt_other", "ts_id": TSID + 1, "onid": ONID, "repeat_ms": 400, "services": [
        {"service_id": 99, "descriptors": [{"type": "service", "service_type": 1, "provider": "Bench",
                                            "name": "Elsewhere"}]}]},
    {"table": "cat", "repeat_ms": 400, "descriptors": []},
    {"table": "bat", "bouquet_id": "0x0102", "repeat_ms": 400, "descriptors": [{"type": "bouquet_name", "name": "Bench"}],
     "transport_streams": []},
    {"table": "tdt", "utc": "2026-12-19T12:00:00", "repeat_ms": 100},
    # The TOT with its offset, as broadcast: without one the tool waits 3 s for a TOT.
    {"table": "tot", "utc": "2026-12-19T12:00:00", "repeat_ms": 100,
     "descriptors": [{"type": "local_time_offset", "entries": [{"country": "CHN", "negative": False, "offset": "08:00"}]}]},
]
json.dump({"stream": {"duration_s": 4, "muxrate": muxrate, "video": "h264", "audio": "aac"},
           "replace": [0, 4096, 17], "tables": tables}, open(out, "w"))

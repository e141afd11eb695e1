#!/usr/bin/python3
"""Expected local times of the user database's time tests, computed with datetime/zoneinfo.

Input (JSON on standard input): {"utc": "2026-12-30T13:00:00", "zone": "Asia/Shanghai",
"time": "20:00:00", "days": [1, 3, 5] (0 = Sunday), "duration": 1800, "zone_seconds": 0}.
Output: {"now": the box's local seconds (the naive local time read as UTC), "weekday": 0..6,
"starts": [local seconds of the next start on each day, ascending]}. A day's start today
counts while start + zone_seconds + duration is not before now; otherwise the same day a
week later is the next.
"""
import calendar
import datetime
import json
import sys
import zoneinfo


def seconds(naive):
    return calendar.timegm(naive.timetuple())


def main():
    q = json.load(sys.stdin)
    instant = datetime.datetime.fromisoformat(q["utc"]).replace(tzinfo=datetime.timezone.utc)
    local = instant.astimezone(zoneinfo.ZoneInfo(q.get("zone", "UTC"))).replace(tzinfo=None)
    now = seconds(local)
    at = datetime.time.fromisoformat(q.get("time", "00:00:00"))
    weekday = (local.weekday() + 1) % 7  # Sunday first
    starts = []
    for day in q.get("days", []):
        ahead = (day - weekday) % 7
        start = datetime.datetime.combine(local.date() + datetime.timedelta(days=ahead), at)
        if seconds(start) + q.get("zone_seconds", 0) + q.get("duration", 0) < now:
            start += datetime.timedelta(days=7)
        starts.append(seconds(start))
    print(json.dumps({"now": now, "weekday": weekday, "local": local.isoformat(), "starts": sorted(starts)}))


if __name__ == "__main__":
    main()

"""Daylight-saving data of a time zone as the cloud hands it to the camera
("dst.cfg"): the zone name, a time until which the data holds, and the
offset changes ("dstSpan" seconds of daylight saving in force from
"startDst"), taken from the system's zone database (zoneinfo). Also writes
the seeds of the schedule fuzz target. Standard library only."""
import datetime
import json
import os
import sys
import zoneinfo


def transitions(zone: str, years):
    """(start, span) of each change of the zone's daylight-saving offset in
    the given years, in UTC seconds, found hour by hour and then to the
    second."""
    tz = zoneinfo.ZoneInfo(zone)

    def span(t):
        dst = datetime.datetime.fromtimestamp(t, tz).dst()
        return int(dst.total_seconds()) if dst else 0

    out = []
    for year in years:
        t = int(datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
        end = int(datetime.datetime(year + 1, 1, 1, tzinfo=datetime.timezone.utc).timestamp())
        current = span(t)
        while t < end:
            if span(t + 3600) != current:
                lo, hi = t, t + 3600
                while hi - lo > 1:
                    mid = (lo + hi) // 2
                    if span(mid) == current:
                        lo = mid
                    else:
                        hi = mid
                current = span(hi)
                out.append((hi, current))
            t += 3600
    return out


def dst_text(zone: str, now: int, years=None, update_after: int = 30 * 86400, as_text: bool = False) -> str:
    """The cloud's description of the zone for this and next year, valid
    for update_after seconds from now."""
    if years is None:
        year = datetime.datetime.fromtimestamp(now, datetime.timezone.utc).year
        years = (year, year + 1)
    conv = str if as_text else int
    desc = [{"dstSpan": conv(s), "startDst": conv(t)} for t, s in transitions(zone, years)]
    return json.dumps({"timezone": zone, "updateTime": now + update_after, "desc": desc})


def fuzz_seeds(folder: str, now: int = 1700000000):
    """The schedule fuzz target's seeds: a dst.cfg text, the separator line
    and schedule entries."""
    sep = "\n----8<----\n"
    minute = now - now % 60
    midnight = now - now % 86400
    seeds = {
        "berlin_once_inside": (dst_text("Europe/Berlin", now), f"{now} 0 0\n0 0 {minute - 60} {minute + 600} 1\n"),
        "berlin_texts_daily": (dst_text("Europe/Berlin", now, as_text=True),
                               f"{midnight + 1800} 2 0\n1 0 {midnight - 3600} {midnight + 3600} 1\n"),
        "other_zone_weekly": (dst_text("Asia/Tokyo", now),
                              f"{midnight + 1800} 3 0\n2 2 {23 * 3600} 3600 1\n2 0 0 3600 1\n"),
        "expired_monthly": (dst_text("Europe/Berlin", now, update_after=-1),
                            f"{now} 1 {now - 5}\n3 8192 {22 * 3600} {23 * 3600} 1\n3 1 0 3600 1\n"),
        "seven_entries": (json.dumps({"timezone": "Europe/Berlin", "updateTime": now + 999,
                                      "desc": [{"dstSpan": 1, "startDst": 7 - i} for i in range(7)]}),
                          f"{now} 4 -1\n0 0 {minute + 60} {minute + 600} 1\n7 127 0 60 1\n0 0 x y 0\n"),
        "not_json": ("{\"timezone\":", f"{now} 0 0\n"),
    }
    os.makedirs(folder, exist_ok=True)
    for name, (dst, entries) in seeds.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(dst + sep + entries)


if __name__ == "__main__":
    fuzz_seeds(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/setting_schedule_fuzz")

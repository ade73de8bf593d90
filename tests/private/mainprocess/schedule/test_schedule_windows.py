"""Schedule windows against an oracle written from the rules with python's
datetime, zoneinfo and calendar: random entries and times (midnights, week
ends, short months, 29 February) asked of the probe (a fresh anti-tamper
task, or the payment schedule) must agree with it. The local zone is fixed
per test."""
import calendar
import datetime
import json
import os
import pathlib
import random
import subprocess
import zoneinfo

import pytest

BUILD = pathlib.Path(os.environ.get("PELUX_BUILD", pathlib.Path(__file__).resolve().parents[4] / "build" / "asan"))
PROBE = BUILD / "tests" / "schedule_window_probe"
DAY = 86400
CASES = 1200


def minute(t):
    return t - t % 60


def duration(start, end):
    d = end - start
    if d < 0:
        d += DAY
    if d > DAY:
        d %= DAY
    return d


def daily_start(s, d, now):
    t = s % DAY + (now - now % DAY)
    if now < t - DAY + d:
        return t - DAY
    if now < t + d:
        return t
    return t + DAY


def weekday(dt):
    """Sunday 0."""
    return (dt.weekday() + 1) % 7


def task_inside(element, now_ms, zone):
    if element.get("sta", 1) == 0 or element.get("start", 0) <= 0:
        return False
    now = minute(now_ms // 1000)
    start, end = element["start"], element["end"]
    rpt = element.get("rpt", 0)
    if rpt == 2:
        def second_of_day(t):
            local = datetime.datetime.fromtimestamp(minute(t), zone)
            return local.hour * 3600 + local.minute * 60 + local.second
        s, e = second_of_day(start), second_of_day(end)
        local = datetime.datetime.fromtimestamp(now, zone)
        n, w, mask = local.hour * 3600 + local.minute * 60 + local.second, weekday(local), element.get("wk", 0)
        if s < e:
            return bool(mask >> w & 1) and s <= n <= e
        if n >= s and mask >> w & 1:
            return True
        if n <= e:
            return bool(mask >> ((w + 6) % 7) & 1)
        return False
    s, d = minute(start), duration(minute(start), minute(end))
    if rpt == 0:
        return s <= now < s + d
    if rpt == 1:
        return daily_start(s, d, now) <= now
    return False


def payment_window(entry, now):
    s, t = minute(entry.get("start", 0)), minute(entry.get("end", 0))
    d = duration(s, t)
    day_start = now - now % DAY
    daily = s % DAY + day_start
    rpt, mask = entry.get("rpt", 0), entry.get("wk", 0) & 0xFFFFFFFF
    if rpt == 0:
        return s if now < t else None
    if rpt == 1:
        return daily_start(s, d, now)
    if rpt == 2:
        today = weekday(datetime.datetime.fromtimestamp(day_start, datetime.timezone.utc))
        for j in range(-7, 8):
            if mask >> ((today + j) % 7) & 1 and daily + j * DAY + d > now:
                return daily + j * DAY
        return None
    if rpt == 3:
        if mask & 0x7FFFFFFF == 0:
            return None
        today = datetime.datetime.fromtimestamp(day_start, datetime.timezone.utc).date()
        year, month = today.year, today.month
        while True:
            month -= 1
            if month == 0:
                year, month = year - 1, 12
            if calendar.monthrange(year, month)[1] >= today.day:
                break
        day = datetime.date(year, month, today.day)
        for _ in range(130):
            e = calendar.timegm(day.timetuple()) + s % DAY
            if mask >> (day.day - 1) & 1 and e + d > now:
                return e
            day += datetime.timedelta(days=1)
        return None
    return None


def payment_inside(value, now_ms):
    now = minute(now_ms // 1000)
    for entry in value["sch"]:
        e = payment_window(entry, now)
        if e is not None and e <= now:
            return True
    return False


def some_time(rng):
    """Seconds in 2027 to 2029, often at an edge: midnight, a month's end, 29 February."""
    base = calendar.timegm((rng.choice([2027, 2028, 2029]), rng.randint(1, 12), 1, 0, 0, 0))
    pick = rng.random()
    if pick < 0.2:
        return calendar.timegm((2028, 2, 29, 0, 0, 0)) + rng.choice([-60, 0, 60, 3600, 86340, rng.randrange(DAY)])
    if pick < 0.4:
        return base - rng.choice([0, 60, 3600, 7200]) + rng.choice([0, 59, 60])
    return base + rng.randrange(31 * DAY)


def some_span(rng):
    return rng.choice([0, 60, 3600, 7200, 23 * 3600, DAY, DAY + 3600, -3600, -7200, 2 * DAY + 60,
                       rng.randrange(-2 * DAY, 2 * DAY)])


def ask(questions, zone_name):
    lines = "".join(json.dumps(q) + "\n" for q in questions)
    r = subprocess.run([str(PROBE)], input=lines, capture_output=True, text=True, timeout=300,
                       env={**os.environ, "TZ": zone_name, "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1"})
    assert r.returncode == 0, r.stderr[-2000:]
    return [line == "1" for line in r.stdout.splitlines()]


def agree(questions, expected, zone_name):
    got = ask(questions, zone_name)
    assert len(got) == len(questions)
    wrong = [(q, e) for q, g, e in zip(questions, got, expected) if g != e]
    assert not wrong, f"{len(wrong)} disagree, first: {wrong[:3]}"


@pytest.mark.parametrize("zone_name", ["Europe/Berlin", "Asia/Kolkata"])
@pytest.mark.parametrize("rpt", [0, 1, 2])
def test_task_windows_agree_with_the_oracle(zone_name, rpt):
    rng = random.Random(f"task-{zone_name}-{rpt}")
    zone = zoneinfo.ZoneInfo(zone_name)
    questions, expected = [], []
    for _ in range(CASES):
        start = some_time(rng)
        element = {"rpt": rpt, "start": start, "end": start + some_span(rng),
                   "wk": rng.choice([0, 0x7F, 1 << rng.randrange(7), rng.randrange(128)])}
        if rng.random() < 0.05:
            element["sta"] = 0
        now = (start + rng.choice([0, 60, -60, some_span(rng), rng.randrange(-8 * DAY, 8 * DAY)])) * 1000 \
            + rng.randrange(1000)
        questions.append({"task": element, "now": now})
        expected.append(task_inside(element, now, zone))
    assert 0 < sum(expected) < len(expected)
    agree(questions, expected, zone_name)


@pytest.mark.parametrize("rpt", [0, 1, 2, 3])
def test_payment_windows_agree_with_the_oracle(rpt):
    rng = random.Random(f"payment-{rpt}")
    questions, expected = [], []
    for _ in range(CASES):
        entries = []
        for _ in range(rng.choice([1, 1, 2, 3])):
            start = some_time(rng) if rpt == 0 else rng.randrange(DAY)
            days = rng.choice([0, 1 << rng.randrange(31), rng.getrandbits(31), 1 << 30, 1 << 28, 1 << 29])
            if rpt == 2:
                days &= 0x7F
            entries.append({"rpt": rpt, "wk": days, "start": start,
                            "end": (start + some_span(rng)) % (2 ** 31)})
        now = some_time(rng) * 1000 + rng.randrange(1000)
        if rpt == 0 and rng.random() < 0.5:
            now = (entries[0]["start"] + rng.choice([0, 60, 3599, -60])) * 1000
        value = {"sch": entries}
        questions.append({"payment": value, "now": now})
        expected.append(payment_inside(value, now))
    assert 0 < sum(expected) < len(expected)
    agree(questions, expected, "UTC")

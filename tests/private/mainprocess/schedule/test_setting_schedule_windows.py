"""The setting-centre schedule windows against an oracle written from the
rules with python's datetime and calendar, on random lists and times; and
the daylight-saving shift with the Berlin data of the zone database."""
import calendar
import datetime
import random
import subprocess

import dst_data

DAY = 86400
CRUISE = 1
UTC = datetime.timezone.utc


def window_of(entry, now):
    """The entry's window (start, stop) by its repeat type, or None."""
    kind, mask, start, end, _ = entry
    start, end = start // 60 * 60, end // 60 * 60
    duration = max(end - start, 0)
    day_start = now // DAY * DAY
    today = datetime.datetime.fromtimestamp(now, UTC).date()
    if kind == 0:
        return None if now >= end else (start, start + duration)
    if kind == 1:
        t = start % DAY + day_start
        for s in (t - DAY, t):
            if now < s + duration:
                return (s, s + duration)
        return (t + DAY, t + DAY + duration)
    if kind == 2:
        length = end - start
        if length < 0:
            length += DAY
        weekday = (today.weekday() + 1) % 7  # Sunday 0
        for j in range(-7, 8):
            if mask >> ((weekday + j) % 7) & 1:
                s = start % DAY + day_start + j * DAY
                if s + length > now:
                    return (s, s + length)
        return None
    if kind == 3:
        if mask & 0x7FFFFFFF == 0:
            return None
        year, month = today.year, today.month
        while True:
            month -= 1
            if month == 0:
                year, month = year - 1, 12
            if calendar.monthrange(year, month)[1] >= today.day:
                break
        day = datetime.date(year, month, today.day)
        for _ in range(124):
            if mask >> (day.day - 1) & 1:
                s = start % DAY + day_start + (day - today).days * DAY
                if s + duration > now:
                    return (s, s + duration)
            day += datetime.timedelta(days=1)
        return None
    return None


def oracle(entries, now_real, kind, manual):
    """(valid, inside, armAt) as the rules give them."""
    if not entries:
        return (1 if kind == CRUISE else 0, 0, 0)
    now = now_real // 60 * 60
    next_start = next_stop = valid = inside = 0
    for entry in entries:
        if not entry[4]:
            continue
        w = window_of(entry, now)
        if w is None:
            continue
        if now < w[0]:
            next_start = w[0] if next_start == 0 else min(next_start, w[0])
        elif now < w[1]:
            inside = 1
            if w[0] >= manual:
                valid = 1
            next_stop = max(next_stop, w[1])
    nxt = next_start if next_start > 0 and (next_stop == 0 or next_start < next_stop) else next_stop
    arm = 0 if nxt == 0 else (nxt if nxt > now_real else now_real + 1)
    return (valid, inside, arm)


def random_case(r):
    # 2023 to 2028: leap days, month ends and year ends come round.
    now = r.randrange(1672531200, 1830297600)
    if r.random() < 0.3:  # a month's last days
        d = datetime.datetime.fromtimestamp(now, UTC)
        last = calendar.monthrange(d.year, d.month)[1]
        now += (last - d.day) * DAY - r.randrange(0, 3) * DAY
    kind = r.randrange(0, 5)
    manual = 0 if r.random() < 0.6 else now - r.randrange(-3600, 3 * DAY)
    entries = []
    for _ in range(r.randrange(0, 5)):
        rt = r.choice([0, 1, 2, 3, 3, 5])
        if rt in (1, 2, 3) and r.random() < 0.5:
            start = r.randrange(0, DAY)  # a time of day
        else:
            start = now + r.randrange(-3 * DAY, 3 * DAY)
        end = start + r.choice([0, 60, 3600, 7200, DAY - 60, DAY + 600, -3600]) + r.randrange(0, 120)
        mask = (r.randrange(0, 128) if rt == 2 else
                r.choice([0, 1 << r.randrange(0, 31), r.randrange(0, 1 << 31)]) if rt == 3 else 0)
        entries.append((rt, mask, start, end, 0 if r.random() < 0.1 else 1))
    if entries and entries[0][0] == 0 and r.random() < 0.5:
        manual = entries[0][2] // 60 * 60  # a change right at a window's start
    return now, kind, manual, entries


def test_windows_agree_with_the_oracle(board, build_dir):
    r = random.Random(20261214)
    cases = [random_case(r) for _ in range(3000)]
    text = "\n--\n".join(
        "\n".join([f"{now} {kind} {manual}"] + [f"{e[0]} {e[1]} {e[2]} {e[3]} {e[4]}" for e in entries])
        for now, kind, manual, entries in cases)
    out = subprocess.run([str(build_dir / "tests" / "schedule_probe"), "windows"], input=text,
                         env=board.env(), capture_output=True, text=True, timeout=120, check=True)
    got = out.stdout.splitlines()
    assert len(got) == len(cases)
    for case, line in zip(cases, got):
        now, kind, manual, entries = case
        assert tuple(int(x) for x in line.split()) == oracle(entries, now, kind, manual), case


def test_berlin_data_shifts_by_an_hour_in_summer_only(board, build_dir):
    conf = board.path("/etc/conf")
    conf.mkdir(parents=True, exist_ok=True)
    this_year = datetime.datetime.now(UTC).year
    summer = int(datetime.datetime(this_year, 7, 1, 12, tzinfo=UTC).timestamp())
    winter = int(datetime.datetime(this_year, 12, 1, 12, tzinfo=UTC).timestamp())
    spring = int(datetime.datetime(this_year, 2, 1, 12, tzinfo=UTC).timestamp())
    start, stop = 1000000, 1003600
    for now, shift in ((spring, 0), (summer, 3600), (winter, 0)):
        # The data as the cloud gives it: valid for a while from the first of the year.
        jan = int(datetime.datetime(this_year, 1, 1, tzinfo=UTC).timestamp())
        (conf / "dst.cfg").write_text(dst_data.dst_text("Europe/Berlin", jan, update_after=400 * DAY))
        out = subprocess.run([str(build_dir / "tests" / "schedule_probe"), "dst", "Europe/Berlin", str(now),
                              str(start), str(stop)], env=board.env(), capture_output=True, text=True,
                             timeout=60, check=True)
        assert out.stdout.split() == ["1", str(start - shift), str(stop - shift)], (now, out.stdout)


def test_another_zone_is_not_used(board, build_dir):
    conf = board.path("/etc/conf")
    conf.mkdir(parents=True, exist_ok=True)
    now = int(datetime.datetime(2026, 7, 1, tzinfo=UTC).timestamp())
    for zone, result, shift in (("Asia/Tokyo", "2", 0), ("Europe/Berlin", "1", 3600)):
        (conf / "dst.cfg").write_text(dst_data.dst_text("Europe/Berlin", now))
        out = subprocess.run([str(build_dir / "tests" / "schedule_probe"), "dst", zone, str(now), "100", "200"],
                             env=board.env(), capture_output=True, text=True, timeout=60, check=True)
        assert out.stdout.split() == [result, str(100 - shift), str(200 - shift)], zone

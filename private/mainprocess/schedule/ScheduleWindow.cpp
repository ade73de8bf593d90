#include "private/mainprocess/schedule/ScheduleWindow.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "bases/common/sdk_log.h"

namespace {

constexpr int64_t kWindowDay = 86400;
// A selected day of the month comes round within two months; the walk
// starts at most a month back.
constexpr int kWindowMonthWalkDays = 124;

enum WindowRepeat { kWindowOnce = 0, kWindowDaily = 1, kWindowWeekly = 2, kWindowMonthly = 3 };

int64_t WindowFloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
int64_t WindowFloorMod(int64_t a, int64_t b) { return a - WindowFloorDiv(a, b) * b; }

int64_t WindowMinute(int64_t t) { return WindowFloorDiv(t, 60) * 60; }

// Times far beyond any calendar use are held there, so that the arithmetic
// below cannot overflow.
constexpr int64_t kWindowTimeLimit = int64_t{1} << 40;
int64_t WindowClamp(int64_t t) { return std::min(std::max(t, -kWindowTimeLimit), kWindowTimeLimit); }

// A time's text: leading blanks, an optional sign, decimal digits (as atoll).
int64_t WindowTextSeconds(const char* text, size_t size) {
    char buffer[32] = {};
    const size_t n = std::min(size, sizeof buffer - 1);
    for (size_t i = 0; i < n && text[i]; ++i) buffer[i] = text[i];
    return WindowClamp(std::strtoll(buffer, nullptr, 10));
}

bool WindowLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int WindowMonthDays(int64_t year, int month) {  // month 1..12
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && WindowLeapYear(year) ? 29 : kDays[month - 1];
}

struct WindowSpan {
    int64_t start;
    int64_t stop;
};

struct WindowDate {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

void WindowPrevMonth(WindowDate* d) {
    if (--d->month == 0) {
        d->month = 12;
        --d->year;
    }
}

void WindowNextDay(WindowDate* d) {
    if (++d->day > WindowMonthDays(d->year, d->month)) {
        d->day = 1;
        if (++d->month == 13) {
            d->month = 1;
            ++d->year;
        }
    }
}

struct WindowNow {
    int64_t now;       // whole minute
    int64_t dayStart;  // midnight UTC of now
    int weekday;       // 0 Sunday
    WindowDate date;
};

WindowNow WindowNowOf(int64_t seconds) {
    WindowNow n{};
    n.now = WindowMinute(seconds);
    n.dayStart = WindowFloorDiv(n.now, kWindowDay) * kWindowDay;
    const int64_t days = WindowFloorDiv(n.now, kWindowDay);
    n.weekday = static_cast<int>(WindowFloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    // Civil date of the day number (proleptic Gregorian).
    const int64_t z = days + 719468;
    const int64_t era = WindowFloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    n.date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    n.date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    n.date.year = yoe + era * 400 + (n.date.month <= 2 ? 1 : 0);
    return n;
}

bool WindowDaily(const WindowNow& n, int64_t start, int64_t duration, WindowSpan* w) {
    const int64_t t = WindowFloorMod(start, kWindowDay) + n.dayStart;
    if (n.now < t - kWindowDay + duration) {
        *w = {t - kWindowDay, t - kWindowDay + duration};
    } else if (n.now < t + duration) {
        *w = {t, t + duration};
    } else {
        *w = {t + kWindowDay, t + kWindowDay + duration};
    }
    return true;
}

bool WindowWeekly(const WindowNow& n, int32_t mask, int64_t start, int64_t end, WindowSpan* w) {
    int64_t length = end - start;
    if (length < 0) length += kWindowDay;
    for (int j = -7; j <= 7; ++j) {
        const int weekday = static_cast<int>(WindowFloorMod(n.weekday + j, 7));
        if ((mask & (1 << weekday)) == 0) continue;
        const int64_t s = WindowFloorMod(start, kWindowDay) + n.dayStart + j * kWindowDay;
        SDK_LOG(2, "check33: valid_stop=%d, valid_start=%d, diffsecs=%d\n", static_cast<int>(s + length),
                static_cast<int>(s), static_cast<int>(length));
        if (s + length > n.now) {
            *w = {s, s + length};
            return true;
        }
    }
    return false;
}

bool WindowMonthly(const WindowNow& n, int32_t mask, int64_t start, int64_t duration, WindowSpan* w) {
    if ((mask & 0x7fffffff) == 0) return false;
    // Today's day number in the nearest earlier month that has it.
    WindowDate d = n.date;
    do {
        WindowPrevMonth(&d);
    } while (WindowMonthDays(d.year, d.month) < n.date.day);
    // Its offset from today in days.
    int64_t offset = 0;
    {
        WindowDate walk = d;
        while (!(walk.year == n.date.year && walk.month == n.date.month && walk.day == n.date.day)) {
            WindowNextDay(&walk);
            --offset;
        }
    }
    for (int k = 0; k < kWindowMonthWalkDays; ++k, ++offset, WindowNextDay(&d)) {
        if ((mask & (1 << (d.day - 1))) == 0) continue;
        const int64_t s = WindowFloorMod(start, kWindowDay) + n.dayStart + offset * kWindowDay;
        if (s + duration > n.now) {
            *w = {s, s + duration};
            return true;
        }
    }
    return false;
}

}  // namespace

ScheduleWindowResult ScheduleEvaluateWindows(const ScheduleWindowInput& in) {
    ScheduleWindowResult r;
    const ScheduleList* list = in.list;
    if (!list || list->count <= 0 || !list->entries) {
        r.valid = in.kind == ScheduleKind::kCruise ? 1 : 0;
        return r;
    }
    const int64_t nowSeconds = WindowClamp(in.nowSeconds);
    const WindowNow n = WindowNowOf(nowSeconds);
    int64_t nextStart = 0;
    int64_t nextStop = 0;
    bool manualRead = false;
    int64_t manual = 0;
    for (int i = 0; i < list->count; ++i) {
        const ScheduleEntry& e = list->entries[i];
        if (!e.status) continue;
        int64_t start = WindowMinute(WindowTextSeconds(e.start, sizeof e.start));
        int64_t end = WindowMinute(WindowTextSeconds(e.end, sizeof e.end));
        if (in.shift) {
            in.shift(&start, &end);
            start = WindowClamp(start);
            end = WindowClamp(end);
        }
        const int64_t duration = std::max<int64_t>(end - start, 0);
        WindowSpan w{};
        bool found = false;
        switch (e.repeatType) {
            case kWindowOnce:
                if (n.now >= end) continue;
                w = {start, start + duration};
                found = true;
                break;
            case kWindowDaily: found = WindowDaily(n, start, duration, &w); break;
            case kWindowWeekly: found = WindowWeekly(n, e.repeat, start, end, &w); break;
            case kWindowMonthly: found = WindowMonthly(n, e.repeat, start, duration, &w); break;
            default: continue;
        }
        if (!found) continue;
        SDK_LOG(3, "valid time 2: start=%d, stop=%d, now=%d\n", static_cast<int>(w.start), static_cast<int>(w.stop),
                static_cast<int>(n.now));
        if (n.now < w.start) {
            if (nextStart == 0 || w.start < nextStart) nextStart = w.start;
        } else if (n.now < w.stop) {
            if (!manualRead) {
                manual = in.manual ? in.manual() : 0;
                manualRead = true;
            }
            SDK_LOG(3, "valid_start=%d, settime:%d\n", static_cast<int>(w.start), static_cast<int>(manual));
            r.inside = 1;
            if (w.start >= manual) r.valid = 1;
            nextStop = std::max(nextStop, w.stop);
        }
    }
    const int64_t next = nextStart > 0 && (nextStop == 0 || nextStart < nextStop) ? nextStart : nextStop;
    if (next != 0) {
        const time_t t = static_cast<time_t>(next);
        struct tm fields {};
        gmtime_r(&t, &fields);
        SDK_LOG(3, "Set next timer: %d-%d-%d %d:%d.\n", fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                fields.tm_hour, fields.tm_min);
        r.armAt = next > nowSeconds ? next : nowSeconds + 1;
        SDK_LOG(3, "next time:%d\n", static_cast<int>(r.armAt));
    }
    SDK_LOG(3, "End___ valid = %d.\n", r.valid);
    return r;
}

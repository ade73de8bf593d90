// HTTP dates (Last-Modified) as UTC calendar times.
#include <cstring>
#include <ctime>

#include "bases/httpc/include/Httpc.h"
#include "src/cg/board/clock.h"

namespace {

int DateMonth(const char* p) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int i = 0; i < 12; ++i) {
        if (std::memcmp(p, kMonths + i * 3, 3) == 0) return i;
    }
    return -1;
}

bool DateDigits(const char* p, int n, int* out) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *out = v;
    return true;
}

// "HH:MM:SS"
bool DateClock(const char* p, struct tm* tm) {
    return DateDigits(p, 2, &tm->tm_hour) && p[2] == ':' && DateDigits(p + 3, 2, &tm->tm_min) &&
           p[5] == ':' && DateDigits(p + 6, 2, &tm->tm_sec);
}

bool DateLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

time_t DateMake(struct tm* tm, int year) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (tm->tm_mon < 0 || tm->tm_hour > 23 || tm->tm_min > 59 || tm->tm_sec > 60) return 0;
    int days = kDays[tm->tm_mon] + (tm->tm_mon == 1 && DateLeap(year) ? 1 : 0);
    if (tm->tm_mday < 1 || tm->tm_mday > days || year < 1970) return 0;
    tm->tm_year = year - 1900;
    tm->tm_isdst = 0;
    time_t t = timegm(tm);
    return t < 0 ? 0 : t;
}

// Two-digit years: the one in the century around now, never more than 50
// years ahead.
int DateFullYear(int yy) {
    time_t now = static_cast<time_t>(Board::Clock::WallUs() / 1000000);
    struct tm tm;
    gmtime_r(&now, &tm);
    int current = tm.tm_year + 1900;
    int year = current - current % 100 + yy;
    if (year > current + 50) year -= 100;
    else if (year + 100 <= current + 50) year += 100;
    return year;
}

}  // namespace

time_t httpc_parse_http_date(const char* text) {
    if (!text) return 0;
    size_t len = std::strlen(text);
    struct tm tm;
    std::memset(&tm, 0, sizeof(tm));
    int year = 0;
    if (len == 29 && text[3] == ',' && text[4] == ' ') {
        // "Sun, 06 Nov 1994 08:49:37 GMT"
        if (!DateDigits(text + 5, 2, &tm.tm_mday) || text[7] != ' ') return 0;
        tm.tm_mon = DateMonth(text + 8);
        if (text[11] != ' ' || !DateDigits(text + 12, 4, &year) || text[16] != ' ') return 0;
        if (!DateClock(text + 17, &tm) || std::memcmp(text + 25, " GMT", 4) != 0) return 0;
        return DateMake(&tm, year);
    }
    if (len == 24 && text[3] == ' ') {
        // "Sun Nov  6 08:49:37 1994"
        tm.tm_mon = DateMonth(text + 4);
        if (text[7] != ' ') return 0;
        if (text[8] == ' ') {
            if (!DateDigits(text + 9, 1, &tm.tm_mday)) return 0;
        } else if (!DateDigits(text + 8, 2, &tm.tm_mday)) {
            return 0;
        }
        if (text[10] != ' ' || !DateClock(text + 11, &tm) || text[19] != ' ') return 0;
        if (!DateDigits(text + 20, 4, &year)) return 0;
        return DateMake(&tm, year);
    }
    if (len > 10) {
        // "Sunday, 06-Nov-94 08:49:37 GMT"
        const char* p = std::strchr(text, ' ');
        if (!p || std::strlen(p + 1) != 22) return 0;
        ++p;
        int yy;
        if (!DateDigits(p, 2, &tm.tm_mday) || p[2] != '-') return 0;
        tm.tm_mon = DateMonth(p + 3);
        if (p[6] != '-' || !DateDigits(p + 7, 2, &yy) || p[9] != ' ') return 0;
        if (!DateClock(p + 10, &tm) || std::memcmp(p + 18, " GMT", 4) != 0) return 0;
        return DateMake(&tm, DateFullYear(yy));
    }
    return 0;
}

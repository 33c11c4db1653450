// Date serials (4 is 1 January 1801) and time serials (hundredths of a
// second since midnight plus 1).
#include "values/picture.h"

namespace values {

namespace {
// Days before each month in a common year. The leap day is added separately, from March on.
constexpr int days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// 1800 and 2100 lie outside the range, so only 1900 breaks the rule of four.
bool leap(int year) {
    return year % 4 == 0 && year != 1900;
}

// The month indexes the table, so callers must have it within 1 to 12 already.
int days_in(int month, int year) {
    return month == 2 && leap(year) ? 29 : month_days[month - 1];
}
}  // namespace

std::int32_t date_to_serial(int month, int day, int year) {
    // Years 0 to 99 mean 1900 to 1999, so 45 is read as 1945. Invalid dates give -1.
    if (year >= 0 && year < 100) year += 1900;
    if (year < 1801 || year > 2099) return -1;
    if (month < 1 || month > 12) return -1;
    if (day < 1 || day > days_in(month, year)) return -1;
    // Integer division counts the leap days of the finished years. The offset falls from 3 to 2
    // after 1900, which had no 29 February: 31 December 1900 is 36527 and 1 January 1901 is 36528.
    std::int32_t serial =
        (year - 1801) * 1461 / 4 + days_before[month - 1] + day + (year <= 1900 ? 3 : 2);
    if (month > 2 && leap(year)) ++serial;
    return serial;
}

std::optional<DateParts> serial_to_date(std::int32_t serial) {
    if (serial < first_date_serial || serial > last_date_serial) return std::nullopt;
    // Undoes that change of offset, giving days since a four-year cycle began.
    std::int32_t a = serial < 36528 ? serial - 4 : serial - 3;
    int year = (a / 1461) * 4 + 1801;
    int r = a % 1461;
    // Day 1460 is 31 December of the leap year; dividing by 365 would give 4 and land in the next
    // year.
    if (r == 1460) {
        year += 3;
        r = 365;
    } else {
        year += r / 365;
        r %= 365;
    }
    int month = 1;
    while (month <= 12) {
        int len = days_in(month, year);
        if (r - len < 0) break;
        r -= len;
        ++month;
    }
    if (month > 12) return std::nullopt;
    return DateParts{month, r + 1, year};
}

std::int32_t time_to_serial(int hours, int minutes, int seconds, int hundredths) {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
        hundredths < 0 || hundredths > 99)
        return -1;
    // Midnight is 1, and 23:59:59.99 is 8640000.
    return hours * 360000 + minutes * 6000 + seconds * 100 + hundredths + 1;
}

std::optional<TimeParts> serial_to_time(std::int32_t serial) {
    if (serial < 1 || serial > last_time_serial) return std::nullopt;
    // Removes the 1 that time_to_serial adds, so 360001 gives exactly one o'clock.
    std::int32_t t = serial - 1;
    TimeParts p;
    p.hours = t / 360000;
    t %= 360000;
    p.minutes = t / 6000;
    t %= 6000;
    p.seconds = t / 100;
    p.hundredths = t % 100;
    return p;
}

}  // namespace values

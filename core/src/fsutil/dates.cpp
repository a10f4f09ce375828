/*
 * Converts Unix seconds to RFC 3339 text in UTC and back, and reads the metadata tool's
 * "YYYY-MM-DD HH:MM:SS +hhmm" dates into that same text. Both parsers walk the text with a Cursor,
 * check the fields with valid_civil, turn the date into days with days_from_civil and subtract the
 * zone offset. Formatting goes back through civil_from_days and yields nothing outside years 0 to
 * 9999.
 */
#include "fsutil/dates.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel::fsutil {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so a leap day falls at that year's
    // end. 2024-02-29 is computed with y = 2023.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March 1 is day 0 and January 1 is day 306: (153*10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February move back into their calendar year.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Writes a UTC time; nothing when the year does not fit four digits.
std::optional<std::string> format_utc(std::int64_t seconds) {
    // Floor division for negative times. For -1, day = -1 and rest = 86399, which is
    // 1969-12-31T23:59:59.
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const std::int64_t rest = seconds - day * 86400;
    const Civil date = civil_from_days(day);
    if (date.year < 0 || date.year > 9999) return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", date.year, date.month, date.day,
                       rest / 3600, (rest / 60) % 60, rest % 60);
}

// A cursor over the value being parsed; every read is all-or-nothing.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    bool literal(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // Between `min` and `max` decimal digits.
    std::optional<std::int64_t> number(std::size_t min, std::size_t max) {
        // Reads at most max digits, and callers ask for at most 18, so value stays below 10^18. On
        // a short read the cursor has still moved, but every caller then returns nothing at once.
        std::int64_t value = 0;
        std::size_t n = 0;
        while (n < max && at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at] - '0');
            ++at;
            ++n;
        }
        if (n < min) return std::nullopt;
        return value;
    }
    // "+" as 1 or "-" as -1: the sign of a time-zone offset.
    std::optional<int> sign() {
        if (literal('+')) return 1;
        if (literal('-')) return -1;
        return std::nullopt;
    }
};

// True when the fields name a real moment (a second up to `max_second`, 60 where leap
// seconds are written).
bool valid_civil(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                 std::int64_t minute, std::int64_t second, std::int64_t max_second) {
    // Hours, minutes and seconds are never negative here. The month is range-checked before
    // days_in_month indexes kDays.
    return month >= 1 && month <= 12 && day >= 1 &&
           day <= days_in_month(year, static_cast<unsigned>(month)) && hour <= 23 && minute <= 59 &&
           second <= max_second;
}

}  // namespace

std::optional<std::string> unix_to_rfc3339(std::int64_t seconds) {
    // A time of 0 gives nothing rather than 1970-01-01.
    if (seconds <= 0) return std::nullopt;
    return format_utc(seconds);
}

std::optional<std::string> parse_mdls_date(std::string_view value) {
    const std::string_view text = trim_unicode(value);
    if (text.empty() || text == "(null)") return std::nullopt;
    Cursor c{text};
    // The year needs exactly four digits; the other fields take one or two, so "2024-5-1 9:30:0"
    // also parses.
    const auto year = c.number(4, 4);
    if (!year || !c.literal('-')) return std::nullopt;
    const auto month = c.number(1, 2);
    if (!month || !c.literal('-')) return std::nullopt;
    const auto day = c.number(1, 2);
    if (!day || !c.literal(' ')) return std::nullopt;
    const auto hour = c.number(1, 2);
    if (!hour || !c.literal(':')) return std::nullopt;
    const auto minute = c.number(1, 2);
    if (!minute || !c.literal(':')) return std::nullopt;
    const auto second = c.number(1, 2);
    if (!second) return std::nullopt;
    // 59 here: this form never writes a leap second.
    if (!valid_civil(*year, *month, *day, *hour, *minute, *second, 59)) return std::nullopt;

    std::int64_t offset = 0;
    if (!c.done()) {
        // " +hhmm" or " +hh:mm"; anything after the zone spoils the value.
        if (!c.literal(' ')) return std::nullopt;
        const auto sign = c.sign();
        if (!sign) return std::nullopt;
        const auto hh = c.number(2, 2);
        if (!hh) return std::nullopt;
        // The colon is optional, so "+0200" and "+02:00" both parse.
        c.literal(':');
        const auto mm = c.number(2, 2);
        if (!mm || !c.done() || *mm > 59) return std::nullopt;
        // "2024-05-01 09:30:00 +0200" gives offset 7200 and comes out as
        // "2024-05-01T07:30:00+00:00".
        offset = *sign * (*hh * 3600 + *mm * 60);
    }
    const std::int64_t local =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
        *hour * 3600 + *minute * 60 + *second;
    // The offset can push the year out of range: "0000-01-01 00:30:00 +0100" lands in year -1 and
    // gives nothing.
    return format_utc(local - offset);
}

std::optional<std::int64_t> rfc3339_to_unix(std::string_view text) {
    Cursor c{text};
    const auto year = c.number(4, 4);
    if (!year || !c.literal('-')) return std::nullopt;
    const auto month = c.number(2, 2);
    if (!month || !c.literal('-')) return std::nullopt;
    const auto day = c.number(2, 2);
    if (!day || !(c.literal('T') || c.literal('t') || c.literal(' '))) return std::nullopt;
    const auto hour = c.number(2, 2);
    if (!hour || !c.literal(':')) return std::nullopt;
    const auto minute = c.number(2, 2);
    if (!minute || !c.literal(':')) return std::nullopt;
    const auto second = c.number(2, 2);
    if (!second) return std::nullopt;
    // Fraction digits are consumed and dropped; a "." with no digit fails.
    if (c.literal('.') && !c.number(1, 18)) return std::nullopt;
    // A leap second is accepted: 23:59:60 counts as the next day's 00:00:00.
    if (!valid_civil(*year, *month, *day, *hour, *minute, *second, 60)) return std::nullopt;
    std::int64_t offset = 0;
    // The zone is Z or z, or a signed hh:mm whose colon is required.
    if (!(c.literal('Z') || c.literal('z'))) {
        const auto sign = c.sign();
        if (!sign) return std::nullopt;
        const auto hh = c.number(2, 2);
        if (!hh || !c.literal(':')) return std::nullopt;
        const auto mm = c.number(2, 2);
        if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
        offset = *sign * (*hh * 3600 + *mm * 60);
    }
    if (!c.done()) return std::nullopt;
    return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
               86400 +
           *hour * 3600 + *minute * 60 + *second - offset;
}

}  // namespace vantorel::fsutil

#include "fsutil/dates.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "base/text.h"
#include "platform/env.h"
#include "process/runner.h"

namespace vantorel::fsutil {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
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
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Writes a UTC time; nothing when the year does not fit four digits.
std::optional<std::string> format_utc(std::int64_t seconds) {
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
};

// Unicode white space as UTF-8: ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. Returns the length of the space at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    if (left == 0) return 0;
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (left >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (left >= 3 && c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (left >= 3 && c == 0xE2 && b(1) == 0x80 &&
        (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (left >= 3 && c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (left >= 3 && c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t start = 0;
    while (std::size_t n = space_at(s, start)) start += n;
    s.remove_prefix(start);
    // Trailing spaces: scan forward, remembering where the last non-space run ended.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = space_at(s, i)) {
            i += n;
        } else {
            ++i;
            end = i;
        }
    }
    return s.substr(0, end);
}

bool exists(const std::string& path) {
    struct stat status {};
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &status) == 0;
}

// Splits a run's output into one value per path, or nothing when the values cannot be matched
// to the paths with certainty (fewer values than paths).
std::optional<std::vector<std::string_view>> split_values(std::string_view out, std::size_t paths) {
    // A NUL after the last value ends it; it does not begin another.
    if (!out.empty() && out.back() == '\0') out.remove_suffix(1);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find('\0', start);
        if (end == std::string_view::npos) end = out.size();
        pieces.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() < paths) return std::nullopt;
    pieces.resize(paths);
    return pieces;
}

// What one run of the metadata tool gave.
enum class RunOutcome { Failed, Misaligned, Answered };

struct RunAnswer {
    RunOutcome outcome = RunOutcome::Failed;
    std::vector<std::optional<std::string>> dates;
};

RunAnswer ask_spotlight(const std::vector<const std::string*>& paths, std::string_view attribute) {
    std::vector<std::string> args{"-raw", "-name", std::string(attribute)};
    for (const std::string* path : paths) args.push_back(lossy_utf8(*path));
    auto output = process::run_tool_by_name(platform::system_tool_path(platform::SystemTool::Mdls),
                                            args, kSpotlightTimeoutSeconds);
    // A run that could not start, ran out of time, or failed without printing anything gives
    // no dates at all.
    if (!output || (!output->success() && output->stdout_text.empty())) return {};
    auto values = split_values(output->stdout_text, paths.size());
    if (!values) return {RunOutcome::Misaligned, {}};
    RunAnswer answer{RunOutcome::Answered, {}};
    answer.dates.reserve(paths.size());
    for (const auto value : *values) answer.dates.push_back(parse_mdls_date(value));
    return answer;
}

}  // namespace

std::optional<std::string> unix_to_rfc3339(std::int64_t seconds) {
    if (seconds <= 0) return std::nullopt;
    return format_utc(seconds);
}

std::optional<std::string> parse_mdls_date(std::string_view value) {
    const std::string_view text = trim_unicode(value);
    if (text.empty() || text == "(null)") return std::nullopt;
    Cursor c{text};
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
    if (*month < 1 || *month > 12 || *day < 1 ||
        *day > days_in_month(*year, static_cast<unsigned>(*month)) || *hour > 23 || *minute > 59 ||
        *second > 59)
        return std::nullopt;

    std::int64_t offset = 0;
    if (!c.done()) {
        // " +hhmm" or " +hh:mm"; anything after the zone spoils the value.
        if (!c.literal(' ')) return std::nullopt;
        int sign = 0;
        if (c.literal('+'))
            sign = 1;
        else if (c.literal('-'))
            sign = -1;
        else
            return std::nullopt;
        const auto hh = c.number(2, 2);
        if (!hh) return std::nullopt;
        c.literal(':');
        const auto mm = c.number(2, 2);
        if (!mm || !c.done() || *mm > 59) return std::nullopt;
        offset = sign * (*hh * 3600 + *mm * 60);
    }
    const std::int64_t local =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
        *hour * 3600 + *minute * 60 + *second;
    return format_utc(local - offset);
}

std::vector<std::optional<std::string>> spotlight_date(const std::vector<std::string>& paths,
                                                       std::string_view attribute) {
    std::vector<std::optional<std::string>> dates(paths.size());
    // A path that does not exist has no date, and asking for it would leave a gap in the
    // tool's answers.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (exists(paths[i])) asked.push_back(i);

    for (std::size_t begin = 0; begin < asked.size(); begin += kSpotlightBatch) {
        const std::size_t end = std::min(asked.size(), begin + kSpotlightBatch);
        std::vector<const std::string*> run;
        for (std::size_t k = begin; k < end; ++k) run.push_back(&paths[asked[k]]);
        RunAnswer answer = ask_spotlight(run, attribute);
        if (answer.outcome == RunOutcome::Misaligned) {
            // Fewer answers than paths: which path lacks one is unknown, so each path of the
            // run is asked on its own instead of shifting the later dates.
            for (std::size_t k = begin; k < end; ++k) {
                RunAnswer single = ask_spotlight({&paths[asked[k]]}, attribute);
                if (single.outcome == RunOutcome::Answered)
                    dates[asked[k]] = std::move(single.dates[0]);
            }
        } else if (answer.outcome == RunOutcome::Answered) {
            for (std::size_t k = begin; k < end; ++k)
                dates[asked[k]] = std::move(answer.dates[k - begin]);
        }
    }
    return dates;
}

}  // namespace vantorel::fsutil

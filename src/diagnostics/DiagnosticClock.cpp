/*
 * Converts between seconds since 1970 and ISO-8601 text with its own calendar arithmetic, and
 * reads the system's clocks and version texts. Writing goes through format(), which bounds the
 * moment, splits it into days and seconds and turns the days into a date. Reading checks each
 * character position, then reverses the calendar step and removes the zone offset. Neither
 * direction uses the locale or the local time zone. The formatters hold no changing state.
 */
#include "diagnostics/DiagnosticClock.h"

#include <QFile>

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace lumeret {
namespace {

// The limit is the whole second itself: 253402300799.5 is already above it and is written as
// "invalid".
constexpr double latestMoment = 253402300799.0;  // 9999-12-31T23:59:59Z

// Proleptic Gregorian calendar from days since 1970-01-01 and back (H. Hinnant's algorithms).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Moves day zero to 0000-03-01. With years starting in March the leap day comes last and does
    // not shift the other months.
    days += 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so negative days are
    // lowered first to round down: -1 gives era -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Counts months from March as 0. Day 0 since 1970 has dayOfYear 306, which gives monthPrime
    // 10, day 1 and month 1.
    const unsigned monthPrime = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthPrime + 2) / 5 + 1;
    month = monthPrime < 10 ? monthPrime + 3 : monthPrime - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 369 + 1600 + 1 is 1970.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// The inverse of civilFromDays(). For 2024-05-01, era is 5, dayOfYear 61 and dayOfEra 8827, so the
// result is 730485 + 8827 - 719468 = 19844.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; date() tests that before calling.
unsigned daysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Formats a finite in-range moment; milliseconds only when asked.
QString format(double t, bool withMilliseconds) {
    // NaN needs the isfinite test because its comparisons with both limits are false.
    if (!std::isfinite(t) || t > latestMoment || t < DiagnosticClock::distantPast) {
        return QStringLiteral("invalid");
    }
    // Floor keeps the fraction non-negative before 1970: -0.25 becomes second -1 plus 0.75,
    // written as 1969-12-31T23:59:59.750Z.
    const double whole = std::floor(t);
    // Whole microseconds first: a stamp read back lands a hair below its millisecond in binary, and
    // flooring that directly would lose the millisecond. Never rounds into the next second.
    const auto microseconds = static_cast<int64_t>(std::floor((t - whole) * 1e6 + 0.5));
    // A fraction of 0.9999997 rounds to 1000000 microseconds, or 1000 milliseconds; the clamp
    // holds it at 999.
    const int milliseconds = static_cast<int>(std::clamp<int64_t>(microseconds / 1000, 0, 999));
    const auto seconds = static_cast<int64_t>(whole);
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    // The remainder takes the sign of the dividend, so second -1 becomes second 86399 of the day
    // before.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char buffer[40];
    const int hour = static_cast<int>(secondOfDay / 3600);
    const int minute = static_cast<int>(secondOfDay / 60 % 60);
    const int second = static_cast<int>(secondOfDay % 60);
    int length = 0;
    if (withMilliseconds) {
        length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                               static_cast<long long>(year), month, day, hour, minute, second, milliseconds);
    } else {
        length = std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                               static_cast<long long>(year), month, day, hour, minute, second);
    }
    if (length <= 0 || length >= static_cast<int>(sizeof buffer)) {
        return QStringLiteral("invalid");
    }
    return QString::fromLatin1(buffer, length);
}

// Reads exactly `count` ASCII digits at `position`.
bool digits(QStringView text, qsizetype position, int count, int& value) {
    // Checks the bounds itself, so callers may ask before knowing the text's length. On failure
    // value may hold a partial number.
    if (position + count > text.size()) {
        return false;
    }
    value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text[position + i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    return true;
}

std::optional<QString> osReleaseValue(const QString& key) {
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly)) {
        file.setFileName(QStringLiteral("/usr/lib/os-release"));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
    }
    const QByteArray content = file.read(65536);
    // The equals sign is part of the prefix, so a longer key that starts with this one does not
    // match.
    const QByteArray prefix = key.toUtf8() + '=';
    for (const QByteArray& rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (!line.startsWith(prefix)) {
            continue;
        }
        QByteArray value = line.mid(prefix.size());
        // The length test stops a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> Iso8601Formatter::date(QStringView text) const {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes before the first direct index. 20 is the 19 characters of date and
    // time plus at least one for the zone.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != QLatin1Char('-') || !digits(text, 5, 2, month) ||
        text[7] != QLatin1Char('-') || !digits(text, 8, 2, day) || text[10] != QLatin1Char('T') ||
        !digits(text, 11, 2, hour) || text[13] != QLatin1Char(':') || !digits(text, 14, 2, minute) ||
        text[16] != QLatin1Char(':') || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // The month is tested before daysInMonth() uses it. 2023-02-29 is refused, and so is a leap
    // second written as 60.
    if (year < 1 || month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    qsizetype position = 19;
    double fraction = 0.0;
    if (fractional_) {
        if (position >= text.size() || text[position] != QLatin1Char('.')) {
            return std::nullopt;
        }
        ++position;
        const qsizetype first = position;
        int64_t numerator = 0;
        int64_t denominator = 1;
        while (position < text.size() && text[position] >= QLatin1Char('0') && text[position] <= QLatin1Char('9')) {
            // ".250" gives 250 / 1000. Digits beyond the ninth are skipped here, which keeps the
            // numbers small, but they still count and make the text invalid below.
            if (position - first < 9) {
                numerator = numerator * 10 + (text[position].unicode() - '0');
                denominator *= 10;
            }
            ++position;
        }
        if (position == first || position - first > 9) {
            return std::nullopt;
        }
        fraction = static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    int offsetSeconds = 0;
    // Either form of zone must end the text exactly, so trailing characters and a missing zone are
    // both refused.
    if (position == text.size() - 1 && text[position] == QLatin1Char('Z')) {
        position += 1;
    } else if (position + 6 == text.size() && (text[position] == QLatin1Char('+') || text[position] == QLatin1Char('-'))) {
        int offsetHours = 0, offsetMinutes = 0;
        if (!digits(text, position + 1, 2, offsetHours) || text[position + 3] != QLatin1Char(':') ||
            !digits(text, position + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[position] == QLatin1Char('-') ? -1 : 1);
        position += 6;
    } else {
        return std::nullopt;
    }
    const int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // A positive offset is ahead of UTC and is therefore subtracted: 12:00 at +02:00 is 10:00Z.
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return static_cast<double>(seconds) + fraction;
}

QString Iso8601Formatter::string(double secondsSince1970) const { return format(secondsSince1970, fractional_); }

QString DiagnosticClock::stamp(double secondsSince1970) { return format(secondsSince1970, true); }

std::optional<double> DiagnosticClock::date(QStringView text) {
    // Each formatter refuses the other's form, so at most one of the two succeeds.
    if (auto value = fractionalFormatter().date(text)) {
        return value;
    }
    return plainFormatter().date(text);
}

const Iso8601Formatter& DiagnosticClock::fractionalFormatter() {
    // The reference is valid only while the calling thread lives, so it should not be handed to
    // another thread.
    thread_local const Iso8601Formatter formatter(true);
    return formatter;
}

const Iso8601Formatter& DiagnosticClock::plainFormatter() {
    thread_local const Iso8601Formatter formatter(false);
    return formatter;
}

std::optional<QString> DiagnosticClock::systemString(const QString& name) {
    QByteArray value;
    if (name == QLatin1String("kern.osversion")) {
        struct utsname names {};
        if (::uname(&names) != 0) {
            return std::nullopt;
        }
        // The length is bounded by the field, so the read stays inside it even without a closing
        // zero.
        value = QByteArray(names.release, static_cast<qsizetype>(strnlen(names.release, sizeof names.release)));
    } else if (name == QLatin1String("kern.osproductversion")) {
        const auto release = osReleaseValue(QStringLiteral("VERSION_ID"));
        if (!release) {
            return std::nullopt;
        }
        value = release->toUtf8();
    } else {
        return std::nullopt;
    }
    // The limit applies to the bytes before the cut at the first zero.
    if (value.isEmpty() || value.size() > 1023) {
        return std::nullopt;
    }
    const qsizetype zero = value.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? value : value.left(zero));
}

// This clock can be set back or forward, so elapsed time is better taken from uptimeNanoseconds().
double DiagnosticClock::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

uint64_t DiagnosticClock::uptimeNanoseconds() {
    timespec value {};
    ::clock_gettime(CLOCK_MONOTONIC, &value);
    return static_cast<uint64_t>(value.tv_sec) * 1000000000ull + static_cast<uint64_t>(value.tv_nsec);
}

uint64_t DiagnosticClock::suspendedNanoseconds() {
    timespec monotonic {};
    timespec boot {};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const auto nanoseconds = [](const timespec& value) {
        return static_cast<int64_t>(value.tv_sec) * 1000000000ll + static_cast<int64_t>(value.tv_nsec);
    };
    // The clocks are read one after the other, so the difference also includes the short time
    // between the reads. A negative result becomes 0 instead of wrapping to a huge unsigned value.
    const int64_t difference = nanoseconds(boot) - nanoseconds(monotonic);
    return difference > 0 ? static_cast<uint64_t>(difference) : 0;
}

}  // namespace lumeret

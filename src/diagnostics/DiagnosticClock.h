#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace lumeret {

// An ISO-8601 internet date-time reader and writer in UTC, with or without fractional seconds.
class Iso8601Formatter {
public:
    explicit Iso8601Formatter(bool fractionalSeconds) : fractional_(fractionalSeconds) {}

    // Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.f]Z" (or a "+HH:MM" / "-HH:MM" offset); the fraction
    // is required by the fractional formatter and refused by the plain one.
    std::optional<double> date(QStringView text) const;
    // The text of a moment (milliseconds floored for the fractional form); "invalid" out of range.
    QString string(double secondsSince1970) const;

private:
    bool fractional_;
};

// The clock of the diagnostic files. Moments are seconds since 1970-01-01T00:00:00Z as doubles, so
// stamps keep sub-millisecond input exact enough to floor.
class DiagnosticClock {
public:
    // 0001-01-01T00:00:00Z, the moment before every real one.
    static constexpr double distantPast = -62135596800.0;

    // "2024-05-01T10:00:00.250Z", formatted by hand, milliseconds floored; "invalid" for a moment that
    // is not finite or lies outside years 1 to 9999.
    static QString stamp(double secondsSince1970);
    // The moment a stamp denotes, read with or without fractional seconds; nothing for any other text.
    static std::optional<double> date(QStringView text);

    // This thread's formatters, built once per thread.
    static const Iso8601Formatter& fractionalFormatter();
    static const Iso8601Formatter& plainFormatter();

    // A text system value by its traditional name: "kern.osversion" is the kernel build (uname release),
    // "kern.osproductversion" the distribution version (VERSION_ID of os-release). Nothing for other
    // names, failures, and values outside 1 to 1023 bytes; the text ends at the first zero byte.
    static std::optional<QString> systemString(const QString& name);

    // The wall clock now.
    static double now();
    // Nanoseconds of the monotonic clock, which does not advance while the computer sleeps.
    static uint64_t uptimeNanoseconds();
    // Nanoseconds the computer has spent suspended since boot (CLOCK_BOOTTIME minus CLOCK_MONOTONIC);
    // growth between two readings means the computer slept in between.
    static uint64_t suspendedNanoseconds();
};

}  // namespace lumeret

#pragma once

#include <chrono>
#include <compare>

namespace base {

// Intervals in seconds as a double, as time-outs and retry delays are written
// throughout the app, so that fractions of a second need no conversion.
using Duration = std::chrono::duration<double>;

// A point in wall-clock time, seconds since 1970-01-01 UTC with sub-millisecond
// precision. `now()` reads the current Clock, so tests can move time.
class Date {
public:
    static constexpr double kReferenceDateOffset = 978307200.0; // 2001-01-01 UTC since 1970

    constexpr Date() = default;
    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds) { return Date(seconds); }
    static constexpr Date fromTimeIntervalSinceReferenceDate(double seconds) {
        return Date(seconds + kReferenceDateOffset);
    }
    static constexpr Date distantPast() { return Date(-62135769600.0); }
    static constexpr Date distantFuture() { return Date(64092211200.0); }

    constexpr double timeIntervalSince1970() const { return m_seconds; }
    constexpr double timeIntervalSinceReferenceDate() const { return m_seconds - kReferenceDateOffset; }
    constexpr double timeIntervalSince(Date other) const { return m_seconds - other.m_seconds; }
    double timeIntervalSinceNow() const;

    constexpr Date addingTimeInterval(double seconds) const { return Date(m_seconds + seconds); }
    constexpr Date operator+(Duration d) const { return Date(m_seconds + d.count()); }
    constexpr Date operator-(Duration d) const { return Date(m_seconds - d.count()); }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : m_seconds(seconds) {}
    double m_seconds = 0;
};

} // namespace base

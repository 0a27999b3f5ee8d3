// Record files named by the UTC date (--pcap of both programs, and the
// monitor's --geojson and --gpx): "heard-%Y-%m-%d.geojson" is a file a
// day, a new one begun at 00:00 UTC, so that a station that runs for months
// keeps files of a bounded size that can be moved away or deleted whole.
// Only %Y (the year, four digits), %m and %d (two digits) and %% (a '%')
// are taken; a name without them is one file for ever.
#pragma once

#include <cstddef>

#include "result.h"

// The longest name made, with its terminating zero.
constexpr std::size_t kDatedNameCapacity = 4096;
constexpr long long kSecondsPerDay = 86400;

// Why a pattern is refused.
inline constexpr char kDatedNameRefused[] = "only %Y, %m, %d and %% may follow a '%'";

// kOk when `pattern` takes only %Y, %m, %d and %%, and its names fit in
// kDatedNameCapacity; `*dated` says whether it has a date in it.
Result dated_name_check(const char *pattern, bool *dated);

// The name for the UTC day of `utc_seconds` (since 1970). kFailed for a
// pattern dated_name_check refuses.
Result dated_name_make(const char *pattern, long long utc_seconds,
                       char (&name)[kDatedNameCapacity]);

// The start of the next UTC day after `utc_seconds`, in seconds since 1970.
constexpr long long dated_name_next_day(long long utc_seconds) {
    const long long day = utc_seconds >= 0
                              ? utc_seconds / kSecondsPerDay
                              : -((-utc_seconds + kSecondsPerDay - 1) / kSecondsPerDay);
    return (day + 1) * kSecondsPerDay;
}

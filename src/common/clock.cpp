// The time of day as text, the same on every system.
#include "common/clock.h"

#include <climits>
#include <cstring>

namespace {

// Fills from the right, so a short value gets leading zeros and digits beyond `width` are dropped.
// `value` must not be negative, and no terminating zero is written.
void put_digits(long long value, int width, char *out) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

long long system_monotonic_ms(void *) {
    return monotonic_ms();
}

long long system_utc_ms(void *) {
    const WallClock now = wall_clock_now();
    return now.seconds * 1000 + now.microseconds / 1000;
}

}  // namespace

WallClock wall_clock_at(long long utc_ms) {
    long long seconds = utc_ms / 1000;
    long long rest = utc_ms % 1000;
    // Division truncates toward zero, so times before 1970 borrow a second: -1 ms becomes second
    // -1 with 999000 microseconds.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return {seconds, static_cast<long>(rest * 1000)};
}

Clock system_clock() {
    return {system_monotonic_ms, system_utc_ms, nullptr, nullptr};
}

void format_utc(long long seconds, char (&out)[kIsoTimeLength + 1]) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // The same borrow by days: second -1 is day -1 at 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The civil date of a day count (days since 1970-01-01), in eras of
    // 400 years, after Howard Hinnant's days_from_civil inverse.
    const long long z = days + 719468;
    // Taking off 146096 first makes the division round down for negative `z`, which keeps
    // `day_of_era` in 0 to 146096.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long day_of_era = z - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Years here begin on 1 March, so a leap day comes last. `day_of_year` 306 gives `mp` 10, day
    // 1, month 1: 1 January, which belongs to the next civil year.
    const long long mp = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    put_digits(year, 4, out);
    out[4] = '-';
    put_digits(month, 2, out + 5);
    out[7] = '-';
    put_digits(day, 2, out + 8);
    out[10] = 'T';
    put_digits(rest / 3600, 2, out + 11);
    out[13] = ':';
    put_digits(rest / 60 % 60, 2, out + 14);
    out[16] = ':';
    put_digits(rest % 60, 2, out + 17);
    out[19] = 'Z';
    out[20] = '\0';
}

void line_stamp_reset(LineStamp *stamp) {
    // No time in milliseconds divides down to this second, so the first line_stamp_at makes the
    // text.
    stamp->second = LLONG_MIN;
    stamp->at_line_start = true;
    stamp->text[0] = '\0';
}

const char *line_stamp_at(LineStamp *stamp, long long utc_ms) {
    // Rounds down before 1970 too: -1 and -1000 both give -1, -1001 gives -2.
    const long long second = utc_ms >= 0 ? utc_ms / 1000 : (utc_ms - 999) / 1000;
    if (second != stamp->second) {
        char iso[kIsoTimeLength + 1];
        format_utc(second, iso);
        // The blank takes the place of the terminating zero in `iso`, which is not copied.
        std::memcpy(stamp->text, iso, kIsoTimeLength);
        stamp->text[kIsoTimeLength] = ' ';
        stamp->text[kLineStampLength] = '\0';
        stamp->second = second;
    }
    return stamp->text;
}

std::size_t line_stamp_piece(LineStamp *stamp, const char *text, std::size_t length,
                             std::size_t most, bool *stamp_first) {
    *stamp_first = stamp->at_line_start && text[0] != '\n';
    const void *line_feed = std::memchr(text, '\n', length);
    std::size_t take =
        line_feed != nullptr
            ? static_cast<std::size_t>(static_cast<const char *>(line_feed) - text) + 1
            : length;
    if (take > most) {
        take = most;
    }
    // A piece cut at `most` leaves this false, so the rest of its line gets no second stamp.
    // `take` must be at least 1, hence `most` too.
    stamp->at_line_start = text[take - 1] == '\n';
    return take;
}

// APRS report classification and the position encoders.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "translate/extended.h"
#include "translate/translate.h"

namespace {

// Layout of an uncompressed position, counted from the report type
// character; a timestamped report has the same layout moved on by 7. The
// symbol table (position 9) and everything from 19 on are not read.
constexpr std::size_t kLatDegreesAt = 1;
constexpr std::size_t kLatDegreesWidth = 2;
constexpr std::size_t kLatMinutesAt = 3;
constexpr std::size_t kMinutesWidth = 5;
constexpr std::size_t kLatHemisphereAt = 8;
constexpr std::size_t kLonDegreesAt = 10;
constexpr std::size_t kLonDegreesWidth = 3;
constexpr std::size_t kLonMinutesAt = 13;
constexpr std::size_t kLonHemisphereAt = 18;
constexpr std::size_t kUncompressedMinLength = 20;
constexpr std::size_t kTimestampWidth = 7;
constexpr std::size_t kTimestampedMinLength = kUncompressedMinLength + kTimestampWidth;

// Compressed position: two base-91 groups of four characters, each a digit
// '!' (0) to '{' (90). The latitude group counts 380926 to the degree south
// from 90, the longitude group 190463 to the degree east from -180.
constexpr std::size_t kCompressedLatAt = 2;
constexpr std::size_t kCompressedLonAt = 6;
constexpr std::size_t kCompressedGroupWidth = 4;
constexpr std::size_t kCompressedMinLength = kCompressedLonAt + kCompressedGroupWidth;
constexpr char kBase91First = '!';
constexpr char kBase91Last = '{';
constexpr std::int64_t kCompressedLatMax = 180 * 380926;  // 90 south
constexpr std::int64_t kCompressedLonMax = 360 * 190463;  // 180 east

// A number text is at most as wide as the widest fixed field.
constexpr std::size_t kNumberTextCapacity = kMinutesWidth + 1;

bool is_symbol_table(char c) {
    return c == '/' || c == '\\';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A coordinate as an uncompressed report writes it, DDMM.hhH for latitude
// and DDDMM.hhH for longitude: the degrees in digits, at most `degrees_max`;
// the minutes below 60, and at the largest degrees 0; the hemisphere letter
// one of the two given, in upper case. A minutes or hundredths digit may be
// a blank, which position ambiguity puts in from the right, so a blank is
// only ever followed by blanks ("4903.5 N", "49  .  N", not "49 3.50N").
bool is_well_formed_coordinate(const char *text, std::size_t degree_digits, int degrees_max,
                               char positive, char negative) {
    int degrees = 0;
    for (std::size_t i = 0; i < degree_digits; ++i) {
        if (!is_digit(text[i])) {
            return false;
        }
        degrees = degrees * 10 + (text[i] - '0');
    }
    const char *minutes = text + degree_digits;  // MM.hh
    if (degrees > degrees_max || minutes[2] != '.') {
        return false;
    }
    const char digits[] = {minutes[0], minutes[1], minutes[3], minutes[4]};
    bool blanked = false;
    for (const char c : digits) {
        if (c == ' ') {
            blanked = true;
        } else if (blanked || !is_digit(c) || (degrees == degrees_max && c != '0')) {
            return false;
        }
    }
    const char hemisphere = minutes[kMinutesWidth];
    return minutes[0] <= '5' && (hemisphere == positive || hemisphere == negative);
}

// The value of a fixed-width number field, read on its own so that it never
// runs into the next field: leading white space, an optional sign, digits
// with an optional decimal point and exponent, up to the first character
// that does not belong; no number at all reads as 0. The C library's
// conversion does exactly this, in the C locale.
//
// The usual field, digits with at most one decimal point, is worked out
// directly: its value is N / 10^k with N below 10^5, both exact doubles, and
// one correctly rounded division gives the same double as the correctly
// rounded conversion would. Anything else goes to strtod.
double read_number(const char *text, std::size_t width) {
    static constexpr double kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000};
    std::uint32_t digits = 0;
    int fraction_digits = -1;  // -1: no decimal point yet
    int digit_count = 0;
    bool plain = width < kNumberTextCapacity;
    for (std::size_t i = 0; plain && i < width; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = digits * 10 + static_cast<std::uint32_t>(c - '0');
            ++digit_count;
            if (fraction_digits >= 0) {
                ++fraction_digits;
            }
        } else if (c == '.' && fraction_digits < 0) {
            fraction_digits = 0;
        } else {
            plain = false;
        }
    }
    if (plain && digit_count > 0) {
        return static_cast<double>(digits) /
               kPowersOfTen[fraction_digits > 0 ? fraction_digits : 0];
    }
    char copy[kNumberTextCapacity];
    const std::size_t n = width < kNumberTextCapacity - 1 ? width : kNumberTextCapacity - 1;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return std::strtod(copy, nullptr);
}

// Degrees plus minutes / 60, in the extended format, rounded to double.
double coordinate_value(const char *degrees, std::size_t degrees_width, const char *minutes) {
    const double d = read_number(degrees, degrees_width);
    const double m = read_number(minutes, kMinutesWidth);
    if (!std::isfinite(d) || !std::isfinite(m)) {
        return NAN;
    }
    const Extended scaled = extended_multiply(extended_from_double(m), reciprocal_of_60());
    return extended_to_double(extended_add(scaled, extended_from_double(d)));
}

// One coordinate of an uncompressed report, negated for the given letter.
Result uncompressed_coordinate(const char *degrees, std::size_t degrees_width, const char *minutes,
                               char hemisphere, char negative_letter, std::int32_t *out) {
    std::int32_t value = 0;
    if (coordinate_integer(coordinate_value(degrees, degrees_width, minutes), &value) !=
        Result::kOk) {
        return Result::kFailed;
    }
    if (hemisphere == negative_letter) {
        value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    }
    *out = value;
    return Result::kOk;
}

// An uncompressed position whose layout starts at `base`.
Result encode_uncompressed(const char *base, PositionElement *element) {
    if (!is_well_formed_coordinate(base + kLatDegreesAt, kLatDegreesWidth, 90, 'N', 'S') ||
        !is_well_formed_coordinate(base + kLonDegreesAt, kLonDegreesWidth, 180, 'E', 'W')) {
        return Result::kFailed;
    }
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    if (uncompressed_coordinate(base + kLatDegreesAt, kLatDegreesWidth, base + kLatMinutesAt,
                                base[kLatHemisphereAt], 'S', &latitude) != Result::kOk ||
        uncompressed_coordinate(base + kLonDegreesAt, kLonDegreesWidth, base + kLonMinutesAt,
                                base[kLonHemisphereAt], 'W', &longitude) != Result::kOk) {
        return Result::kFailed;
    }
    encode_position_element(latitude, longitude, element);
    return Result::kOk;
}

// The value of one base-91 group, its digits weighted by 91^3, 91^2, 91, 1;
// kFailed when a character is no base-91 digit or the value exceeds `max`.
Result base91_group(const char *group, std::int64_t max, std::int64_t *value) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kCompressedGroupWidth; ++i) {
        if (group[i] < kBase91First || group[i] > kBase91Last) {
            return Result::kFailed;
        }
        sum = sum * 91 + (group[i] - kBase91First);
    }
    *value = sum;
    return sum <= max ? Result::kOk : Result::kFailed;
}

Result encode_compressed(const char *information, PositionElement *element) {
    std::int64_t lat_value = 0;
    std::int64_t lon_value = 0;
    if (base91_group(information + kCompressedLatAt, kCompressedLatMax, &lat_value) !=
            Result::kOk ||
        base91_group(information + kCompressedLonAt, kCompressedLonMax, &lon_value) !=
            Result::kOk) {
        return Result::kFailed;
    }
    const Extended lat_part =
        extended_multiply(extended_from_int(lat_value), reciprocal_of_380926());
    const Extended lon_part =
        extended_multiply(extended_from_int(lon_value), reciprocal_of_190463());
    const double latitude =
        extended_to_double(extended_add(extended_from_int(90), extended_negate(lat_part)));
    const double longitude = extended_to_double(extended_add(lon_part, extended_from_int(-180)));
    std::int32_t lat = 0;
    std::int32_t lon = 0;
    if (coordinate_integer(latitude, &lat) != Result::kOk ||
        coordinate_integer(longitude, &lon) != Result::kOk) {
        return Result::kFailed;
    }
    encode_position_element(lat, lon, element);
    return Result::kOk;
}

// A position without timestamp ("!" or "="): compressed when the symbol
// table character follows the type character, else uncompressed.
Result encode_plain_position(const char *information, PositionElement *element) {
    const std::size_t length = std::strlen(information);
    if (length >= 2 && is_symbol_table(information[1])) {
        // Compressed: all eight coordinate characters must be there.
        return length >= kCompressedMinLength ? encode_compressed(information, element)
                                              : Result::kFailed;
    }
    if (length < kUncompressedMinLength) {
        return Result::kFailed;
    }
    return encode_uncompressed(information, element);
}

// A position with timestamp ("/" or "@"): only the uncompressed form is
// carried.
Result encode_timestamped_position(const char *information, PositionElement *element) {
    const std::size_t length = std::strlen(information);
    if (length > kTimestampWidth + 1 && is_symbol_table(information[kTimestampWidth + 1])) {
        return Result::kFailed;  // compressed with timestamp
    }
    if (length < kTimestampedMinLength) {
        return Result::kFailed;
    }
    return encode_uncompressed(information + kTimestampWidth, element);
}

}  // namespace

Result classify_report(ReportFields *fields, PositionElement *element) {
    // Each carried line is shorter than the one carrying it, so this loop
    // ends: one pass per relay wrapped around the report.
    for (;;) {
        const char *info = fields->information;
        switch (info[0]) {
            case '!':
                if (info[1] == '!') {
                    return Result::kFailed;
                }
                return encode_plain_position(info, element);
            case '=':
                return encode_plain_position(info, element);
            case '/':
            case '@':
                return encode_timestamped_position(info, element);
            case '}': {
                // Relayed report: the text after "}" is a line of its own,
                // copied out before its split replaces the fields.
                char carried[sizeof fields->information];
                const std::size_t length = std::strlen(info + 1);
                std::memcpy(carried, info + 1, length);
                if (split_tnc2_line(carried, length, fields) != Result::kOk) {
                    return Result::kFailed;
                }
                continue;
            }
            default:
                // Messages, objects, items, raw GPS, Mic-E and everything else.
                return Result::kFailed;
        }
    }
}

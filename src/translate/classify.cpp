// APRS report classification and the position encoders.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "translate/extended.h"
#include "translate/position_fields.h"
#include "translate/refusal.h"
#include "translate/report_type.h"
#include "translate/translate.h"

namespace {

// Layout of an uncompressed position, counted from the report type
// character; a timestamped report has the same layout moved on by 7, and
// so has its compressed form. The symbol table (position 9) and everything
// from 19 on are not read.
constexpr std::size_t kLatDegreesAt = 1;
constexpr std::size_t kLatDegreesWidth = kLatitudeDegreeDigits;
constexpr std::size_t kLatMinutesAt = 3;
constexpr std::size_t kMinutesWidth = 5;
constexpr std::size_t kLatHemisphereAt = 8;
constexpr std::size_t kLonDegreesAt = 10;
constexpr std::size_t kLonDegreesWidth = kLongitudeDegreeDigits;
constexpr std::size_t kLonMinutesAt = 13;
constexpr std::size_t kLonHemisphereAt = 18;
constexpr std::size_t kUncompressedMinLength = 20;
constexpr std::size_t kTimestampWidth = 7;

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

// The symbol table of a compressed position: the primary "/", the
// alternate "\", or the alternate with an overlay, "A"-"Z" or "a"-"j".
// An uncompressed position has a latitude digit where this stands.
bool is_compressed_table(char c) {
    return c == '/' || c == '\\' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'j');
}

// The reasons of one coordinate's rules, latitude or longitude.
struct CoordinateRules {
    Reason degree_character;
    Reason degrees_above;
    Reason minute_character;
    Reason ambiguity;
    Reason minutes;
    Reason point;
    Reason beyond;
    Reason hemisphere;
};

constexpr CoordinateRules kLatitudeRules = {
    Reason::kLatitudeDegreeCharacter, Reason::kLatitudeDegreesAbove,
    Reason::kLatitudeMinuteCharacter, Reason::kLatitudeAmbiguity,
    Reason::kLatitudeMinutes,         Reason::kLatitudePoint,
    Reason::kLatitudeBeyond,          Reason::kLatitudeHemisphere};
constexpr CoordinateRules kLongitudeRules = {
    Reason::kLongitudeDegreeCharacter, Reason::kLongitudeDegreesAbove,
    Reason::kLongitudeMinuteCharacter, Reason::kLongitudeAmbiguity,
    Reason::kLongitudeMinutes,         Reason::kLongitudePoint,
    Reason::kLongitudeBeyond,          Reason::kLongitudeHemisphere};

// A coordinate as an uncompressed report writes it, DDMM.hhH for latitude
// and DDDMM.hhH for longitude: the degrees in digits, at most `degrees_max`;
// the minutes below 60, and at the largest degrees 0; the hemisphere letter
// one of the two given, in upper case. A minutes or hundredths digit may be
// a blank, which position ambiguity puts in from the right, so a blank is
// only ever followed by blanks ("4903.5 N", "49  .  N", not "49 3.50N").
// The rules are applied from the left; the first broken one is the reason.
Result check_coordinate(const char *text, std::size_t degree_digits, int degrees_max, char positive,
                        char negative, const CoordinateRules &rules, Refusal *why) {
    int degrees = 0;
    for (std::size_t i = 0; i < degree_digits; ++i) {
        if (!is_digit(text[i])) {
            return refuse_byte(why, rules.degree_character, text[i]);
        }
        degrees = degrees * 10 + (text[i] - '0');
    }
    if (degrees > degrees_max) {
        return refuse(why, rules.degrees_above, 0, degrees);
    }
    const char *minutes = text + degree_digits;  // MM.hh
    constexpr std::size_t kDigitAt[] = {0, 1, 3, 4};
    bool blanked = false;
    bool beyond = false;
    for (const std::size_t at : kDigitAt) {
        if (at == 3 && minutes[2] != '.') {
            return refuse_byte(why, rules.point, minutes[2]);
        }
        const char c = minutes[at];
        if (c == ' ') {
            blanked = true;
        } else if (!is_digit(c)) {
            return refuse_byte(why, rules.minute_character, c);
        } else if (blanked) {
            return refuse(why, rules.ambiguity);
        } else {
            beyond = beyond || (degrees == degrees_max && c != '0');
        }
        if (at == 1 && minutes[0] > '5') {
            const int whole = (minutes[0] - '0') * 10 + (is_digit(c) ? c - '0' : 0);
            return refuse(why, rules.minutes, 0, whole);
        }
    }
    if (beyond) {
        return refuse(why, rules.beyond);
    }
    const char hemisphere = minutes[kMinutesWidth];
    if (hemisphere != positive && hemisphere != negative) {
        return refuse_byte(why, rules.hemisphere, hemisphere);
    }
    return Result::kOk;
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
double coordinate_value(double d, double m) {
    if (!std::isfinite(d) || !std::isfinite(m)) {
        return NAN;
    }
    const Extended scaled = extended_multiply(extended_from_double(m), reciprocal_of_60());
    return extended_to_double(extended_add(scaled, extended_from_double(d)));
}

// One coordinate of an uncompressed report, negated for the given letter.
// Well-formed digits always give a value in range; kFailed (the rule of
// the range, `beyond`) is there for the arithmetic's own limits.
Result uncompressed_coordinate(const char *degrees, std::size_t degrees_width, const char *minutes,
                               char hemisphere, char negative_letter, Reason beyond,
                               std::int32_t *out, Refusal *why) {
    return coordinate_from_parts(read_number(degrees, degrees_width),
                                 read_number(minutes, kMinutesWidth), hemisphere == negative_letter,
                                 beyond, out, why);
}

// An uncompressed position whose layout starts at `base`.
Result read_uncompressed(const char *base, PositionFields *out, Refusal *why) {
    if (check_coordinate(base + kLatDegreesAt, kLatDegreesWidth, 90, 'N', 'S', kLatitudeRules,
                         why) != Result::kOk ||
        check_coordinate(base + kLonDegreesAt, kLonDegreesWidth, 180, 'E', 'W', kLongitudeRules,
                         why) != Result::kOk) {
        return Result::kFailed;
    }
    std::int32_t latitude = 0;
    std::int32_t longitude = 0;
    if (uncompressed_coordinate(base + kLatDegreesAt, kLatDegreesWidth, base + kLatMinutesAt,
                                base[kLatHemisphereAt], 'S', Reason::kLatitudeBeyond, &latitude,
                                why) != Result::kOk ||
        uncompressed_coordinate(base + kLonDegreesAt, kLonDegreesWidth, base + kLonMinutesAt,
                                base[kLonHemisphereAt], 'W', Reason::kLongitudeBeyond, &longitude,
                                why) != Result::kOk) {
        return Result::kFailed;
    }
    out->latitude = latitude;
    out->longitude = longitude;
    out->compressed = false;
    out->symbol_table = base[kLatHemisphereAt + 1];
    out->symbol_code = base[kLonHemisphereAt + 1];
    out->after = base + kUncompressedMinLength;
    out->latitude_text = base + kLatDegreesAt;
    out->longitude_text = base + kLonDegreesAt;
    return Result::kOk;
}

// The value of one base-91 group, its digits weighted by 91^3, 91^2, 91, 1;
// kFailed when a character is no base-91 digit or the value exceeds `max`
// (then `off` is the reason).
Result base91_group(const char *group, std::int64_t max, Reason off, std::int64_t *value,
                    Refusal *why) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kCompressedGroupWidth; ++i) {
        if (group[i] < kBase91First || group[i] > kBase91Last) {
            return refuse_byte(why, Reason::kCompressedCharacter, group[i]);
        }
        sum = sum * 91 + (group[i] - kBase91First);
    }
    *value = sum;
    return sum <= max ? Result::kOk : refuse(why, off);
}

// A compressed position whose type character (or the last character of its
// timestamp) is at `base`, `length` characters from there on.
Result read_compressed(const char *base, std::size_t length, PositionFields *out, Refusal *why) {
    if (length < kCompressedMinLength) {
        return refuse(why, Reason::kTooShort);  // all eight coordinate characters must be there
    }
    std::int64_t lat_value = 0;
    std::int64_t lon_value = 0;
    if (base91_group(base + kCompressedLatAt, kCompressedLatMax, Reason::kCompressedLatitudeOff,
                     &lat_value, why) != Result::kOk ||
        base91_group(base + kCompressedLonAt, kCompressedLonMax, Reason::kCompressedLongitudeOff,
                     &lon_value, why) != Result::kOk) {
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
    if (coordinate_integer(latitude, &lat) != Result::kOk) {
        return refuse(why, Reason::kCompressedLatitudeOff);
    }
    if (coordinate_integer(longitude, &lon) != Result::kOk) {
        return refuse(why, Reason::kCompressedLongitudeOff);
    }
    out->latitude = lat;
    out->longitude = lon;
    out->compressed = true;
    out->symbol_table = base[1];
    // The symbol code, then course and speed (two base-91 digits) and
    // their type byte, each there only when the report is that long.
    out->symbol_code = length > kCompressedMinLength ? base[kCompressedMinLength] : '\0';
    out->extension = length >= kCompressedMinLength + 4 ? base + kCompressedMinLength + 1 : nullptr;
    out->after = base + (length > kCompressedMinLength + 4 ? kCompressedMinLength + 4 : length);
    return Result::kOk;
}

// A position at `base` as an element.
Result encode_position(const char *base, std::size_t length, PositionElement *element,
                       Refusal *why) {
    PositionFields fields{};
    if (read_position_fields(base, length, &fields, why) != Result::kOk) {
        return Result::kFailed;
    }
    encode_position_element(fields.latitude, fields.longitude, element);
    return Result::kOk;
}

}  // namespace

Result read_position_fields(const char *base, std::size_t length, PositionFields *out,
                            Refusal *why) {
    *out = PositionFields{};
    if (length >= 2 && is_compressed_table(base[1])) {
        return read_compressed(base, length, out, why);
    }
    if (length < kUncompressedMinLength) {
        return refuse(why, Reason::kTooShort);
    }
    return read_uncompressed(base, out, why);
}

Result coordinate_from_parts(double degrees, double minutes, bool negative, Reason beyond,
                             std::int32_t *out, Refusal *why) {
    std::int32_t value = 0;
    if (coordinate_integer(coordinate_value(degrees, minutes), &value) != Result::kOk) {
        return refuse(why, beyond);
    }
    if (negative) {
        value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    }
    *out = value;
    return Result::kOk;
}

Result read_coordinate_text(const char *text, bool latitude, std::int32_t *out, Refusal *why) {
    if (latitude) {
        return check_coordinate(text, kLatDegreesWidth, 90, 'N', 'S', kLatitudeRules, why) ==
                       Result::kOk
                   ? uncompressed_coordinate(text, kLatDegreesWidth, text + kLatDegreesWidth,
                                             text[kLatDegreesWidth + kMinutesWidth], 'S',
                                             Reason::kLatitudeBeyond, out, why)
                   : Result::kFailed;
    }
    return check_coordinate(text, kLonDegreesWidth, 180, 'E', 'W', kLongitudeRules, why) ==
                   Result::kOk
               ? uncompressed_coordinate(text, kLonDegreesWidth, text + kLonDegreesWidth,
                                         text[kLonDegreesWidth + kMinutesWidth], 'W',
                                         Reason::kLongitudeBeyond, out, why)
               : Result::kFailed;
}

// The kind of a report that is no position, by its type character.
Reason aprs_report_kind(const char *information) {
    switch (information[0]) {
        case '\0':
            return Reason::kNoInformation;
        case '>':
            return Reason::kStatus;
        case ':':
            return Reason::kMessage;
        case ';':
            return Reason::kObject;
        case ')':
            return Reason::kItem;
        case '`':
        case '\'':
        case '\x1C':
        case '\x1D':
            return Reason::kMicE;
        case '!':  // "!!": an Ultimeter's weather data
        case '_':
        case '#':
        case '*':
            return Reason::kWeather;
        case '$':
            return std::strncmp(information, "$ULTW", 5) == 0 ? Reason::kWeather : Reason::kRawGps;
        case 'T':
            return Reason::kTelemetry;
        case '?':
            return Reason::kQuery;
        case '<':
            return Reason::kCapabilities;
        case '{':
            return Reason::kUserDefined;
        case '[':
            return Reason::kGridLocator;
        case ',':
            return Reason::kTestData;
        default:
            return Reason::kUnknownType;
    }
}

Result classify_information(const char *information, PositionElement *element, Refusal *why) {
    const std::size_t length = std::strlen(information);
    switch (information[0]) {
        case kTypePosition:
            if (information[1] == '!') {
                break;
            }
            return encode_position(information, length, element, why);
        case kTypePositionMessaging:
            return encode_position(information, length, element, why);
        case kTypeTimestampedPosition:
        case kTypeTimestampedPositionMessaging:
            // The timestamp's seven characters, then a position as above.
            if (length <= kTimestampWidth) {
                return refuse(why, Reason::kTooShort);
            }
            return encode_position(information + kTimestampWidth, length - kTimestampWidth, element,
                                   why);
        default:
            break;
    }
    const Reason kind = aprs_report_kind(information);
    return refuse_byte(why, kind, kind == Reason::kUnknownType ? information[0] : '\0');
}

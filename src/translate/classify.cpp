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

// Compressed position: two base-91 groups of four characters.
constexpr std::size_t kCompressedLatAt = 2;
constexpr std::size_t kCompressedLonAt = 6;
constexpr std::size_t kCompressedGroupWidth = 4;
constexpr std::size_t kCompressedMinLength = kCompressedLonAt + kCompressedGroupWidth;

// A number text is at most as wide as the widest fixed field.
constexpr std::size_t kNumberTextCapacity = kMinutesWidth + 1;

bool is_symbol_table(char c) {
    return c == '/' || c == '\\';
}

// Reads a fixed-width field as atof would read it on its own: the field is
// copied out, bounded by its width, so a number never runs into the next one.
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
int uncompressed_coordinate(const char *degrees, std::size_t degrees_width, const char *minutes,
                            char hemisphere, char negative_letter, std::int32_t *out) {
    std::int32_t value = 0;
    if (!coordinate_integer(coordinate_value(degrees, degrees_width, minutes), &value)) {
        return 0;
    }
    if (hemisphere == negative_letter) {
        value = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
    }
    *out = value;
    return 1;
}

// Decodes an uncompressed position whose layout starts at `base`.
int encode_uncompressed(const char *base) {
    PositionElement element{};
    if (!uncompressed_coordinate(base + kLatDegreesAt, kLatDegreesWidth, base + kLatMinutesAt,
                                 base[kLatHemisphereAt], 'S', &element.latitude) ||
        !uncompressed_coordinate(base + kLonDegreesAt, kLonDegreesWidth, base + kLonMinutesAt,
                                 base[kLonHemisphereAt], 'W', &element.longitude)) {
        return 0;
    }
    return store_position_element(element,
                                  reinterpret_cast<unsigned char *>(report_fields.information),
                                  sizeof report_fields.information) != 0
               ? 1
               : 0;
}

// The value of one base-91 group: each byte, read as a signed 8-bit value,
// minus 33, weighted by 91^3, 91^2, 91, 1.
std::int64_t base91_group(const char *group) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kCompressedGroupWidth; ++i) {
        const auto digit = static_cast<std::int64_t>(static_cast<signed char>(group[i])) - 33;
        sum = sum * 91 + digit;
    }
    return sum;
}

int encode_compressed(const char *information) {
    const Extended lat_part = extended_multiply(
        extended_from_int(base91_group(information + kCompressedLatAt)), reciprocal_of_380926());
    const Extended lon_part = extended_multiply(
        extended_from_int(base91_group(information + kCompressedLonAt)), reciprocal_of_190463());
    const double latitude =
        extended_to_double(extended_add(extended_from_int(90), extended_negate(lat_part)));
    const double longitude = extended_to_double(extended_add(lon_part, extended_from_int(-180)));
    PositionElement element{};
    if (!coordinate_integer(latitude, &element.latitude) ||
        !coordinate_integer(longitude, &element.longitude)) {
        return 0;
    }
    return store_position_element(element,
                                  reinterpret_cast<unsigned char *>(report_fields.information),
                                  sizeof report_fields.information) != 0
               ? 1
               : 0;
}

}  // namespace

int coordinate_integer(double degrees, std::int32_t *out) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    const Extended scaled =
        extended_scale(extended_multiply(extended_from_double(degrees), reciprocal_of_180()), 31);
    std::int64_t whole = 0;
    if (!extended_to_int64(scaled, &whole)) {
        return 0;
    }
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
    return 1;
}

std::size_t store_position_element(const PositionElement &element, unsigned char *out,
                                   std::size_t capacity) {
    if (capacity < kPositionElementLength + 1) {
        return 0;
    }
    const auto lat = static_cast<std::uint32_t>(element.latitude);
    const auto lon = static_cast<std::uint32_t>(element.longitude);
    out[0] = kElementByteCount;
    out[1] = kElementTypePosition;
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<unsigned char>(lat >> (24 - 8 * i));
        out[6 + i] = static_cast<unsigned char>(lon >> (24 - 8 * i));
    }
    for (int i = 0; i < 3; ++i) {
        out[10 + i] = static_cast<unsigned char>(kElementAltitude >> (16 - 8 * i));
    }
    out[kPositionElementLength] = '\0';
    return kPositionElementLength;
}

int encode_plain_position() {
    const char *info = report_fields.information;
    const std::size_t length = std::strlen(info);
    if (length >= 2 && is_symbol_table(info[1])) {
        // Compressed: all eight coordinate characters must be there.
        return length >= kCompressedMinLength ? encode_compressed(info) : 0;
    }
    if (length < kUncompressedMinLength) {
        return 0;
    }
    return encode_uncompressed(info);
}

int encode_timestamped_position() {
    const char *info = report_fields.information;
    const std::size_t length = std::strlen(info);
    if (length > kTimestampWidth + 1 && is_symbol_table(info[kTimestampWidth + 1])) {
        return 0;  // compressed with timestamp: not carried
    }
    if (length < kTimestampedMinLength) {
        return 0;
    }
    return encode_uncompressed(info + kTimestampWidth);
}

int classify_report() {
    // Each carried line is shorter than the one carrying it, so this loop
    // ends; it replaces the recursion of unwrapping one relay at a time.
    for (;;) {
        const char *info = report_fields.information;
        int encoded = 0;
        switch (info[0]) {
            case ':':  // message
                return 0;
            case '!':
                if (info[1] == '!') {
                    return 0;
                }
                encoded = encode_plain_position();
                return encoded == 1 ? static_cast<int>(kPositionElementLength) : 0;
            case '=':
                encoded = encode_plain_position();
                return encoded == 1 ? static_cast<int>(kPositionElementLength) : 0;
            case '/':
            case '@':
                encoded = encode_timestamped_position();
                return encoded == 1 ? static_cast<int>(kPositionElementLength) : 0;
            case '}': {
                // Relayed report: the text after "}" is a line of its own.
                const std::size_t length = std::strlen(info + 1);
                std::memmove(work_line.text, info + 1, length + 1);
                split_tnc2_line();  // a failed split leaves information empty
                continue;
            }
            default:
                // Objects, items, raw GPS, Mic-E and everything else.
                return 0;
        }
    }
}

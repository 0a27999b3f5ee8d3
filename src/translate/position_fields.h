// Within translation: the fields of a position as a report writes them,
// read once for both the element posbeam sends and the APRS record the
// monitor prints, with the same arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

#include "translate/translate.h"

// An uncompressed coordinate as a report writes it: "DDMM.hhN" and
// "DDDMM.hhW", the minutes' digits at these places.
constexpr std::size_t kLatitudeTextLength = 8;
constexpr std::size_t kLongitudeTextLength = 9;
constexpr std::size_t kLatitudeDegreeDigits = 2;
constexpr std::size_t kLongitudeDegreeDigits = 3;

// A decimal digit of a report's text.
inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A compressed position: its table, eight coordinate characters, its
// symbol code, the course/speed pair and its type byte.
constexpr std::size_t kCompressedPositionChars = 13;

struct PositionFields {
    std::int32_t latitude;  // units of 180/2^31 degree
    std::int32_t longitude;
    bool compressed;
    char symbol_table;
    char symbol_code;       // '\0' when the report ends before it
    const char *extension;  // compressed: the course/speed pair and its type byte, or nullptr
    const char *after;      // the first character after the position's fields
    // Uncompressed: the latitude's and the longitude's text, as above.
    const char *latitude_text;
    const char *longitude_text;
};

// A position at `base` (the type character, or the last character of the
// timestamp), `length` characters from there on: compressed when a
// compressed symbol table follows, else uncompressed. kFailed with the
// first rule it breaks.
Result read_position_fields(const char *base, std::size_t length, PositionFields *out,
                            Refusal *why);

// One coordinate written as an uncompressed report writes it, "DDMM.hhN"
// (`latitude`) or "DDDMM.hhW", by the same rules and arithmetic.
Result read_coordinate_text(const char *text, bool latitude, std::int32_t *out, Refusal *why);

// The coordinate integer of `degrees` plus `minutes` / 60, negated when
// `negative`, by the arithmetic of every text position: the minutes times
// the extended 1/60, plus the degrees, rounded to double. kFailed (`beyond`)
// at the arithmetic's own limits.
Result coordinate_from_parts(double degrees, double minutes, bool negative, Reason beyond,
                             std::int32_t *out, Refusal *why);

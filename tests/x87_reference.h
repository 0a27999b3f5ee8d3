// The coordinate arithmetic computed by the x87 unit itself, in `long
// double`, for the tests and the golden-file generator that compare this
// program's integer arithmetic with it. Only meaningful where `long double`
// is the x87 extended format (kHaveX87).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "translate/extended.h"
#include "translate/translate.h"

namespace x87_reference {

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
constexpr bool kHaveX87 = true;
#else
constexpr bool kHaveX87 = false;
#endif

inline long double to_native(Extended e) {
    const long double magnitude = std::ldexp(static_cast<long double>(e.significand), e.exponent);
    return e.negative ? -magnitude : magnitude;
}

inline bool same_bits(Extended mine, long double native) {
    if (mine.significand == 0) {
        return native == 0.0L;
    }
    return to_native(mine) == native;
}

// The x87 reference of the whole coordinate arithmetic, from the texts.
inline long double r60() {
    return std::ldexp(static_cast<long double>(0x8888888888888889u), -69);
}
inline long double r180() {
    return std::ldexp(static_cast<long double>(0xB60B60B60B60B60Bu), -71);
}
inline long double r380926() {
    return std::ldexp(static_cast<long double>(0xB02C47A120E79D37u), -82);
}
inline long double r190463() {
    return std::ldexp(static_cast<long double>(0xB02C47A120E79D37u), -81);
}

inline bool native_integer(double v, std::uint32_t *out) {
    volatile long double p = static_cast<long double>(v) * r180();
    p = p * 2147483648.0L;
    if (!(p > -9223372036854775808.0L - 1 && p < 9223372036854775808.0L)) {
        return false;
    }
    *out = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(p)));
    return true;
}

inline double native_value(const std::string &degrees, const std::string &minutes) {
    const double d = std::strtod(degrees.c_str(), nullptr);
    const double m = std::strtod(minutes.c_str(), nullptr);
    volatile long double t = static_cast<long double>(m) * r60();
    t = t + static_cast<long double>(d);
    return static_cast<double>(t);
}

inline std::uint32_t element_word(const PositionElement &element, int at) {
    const std::uint8_t *b = element.bytes;
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// A coordinate as a report writes it, DDMM.hhH or DDDMM.hhH, well formed:
// degrees up to the largest, minutes below 60 (0 at the largest degrees),
// now and then blanked from the right for position ambiguity.
inline std::string random_coordinate(std::mt19937_64 &rng, std::size_t degree_digits,
                                     int degrees_max, const char *letters) {
    const int degrees = static_cast<int>(rng() % (degrees_max + 1));
    char text[16];
    const unsigned minutes = degrees == degrees_max ? 0 : static_cast<unsigned>(rng() % 6000);
    std::snprintf(text, sizeof text, "%0*d%02u.%02u%c", static_cast<int>(degree_digits), degrees,
                  minutes / 100, minutes % 100, letters[rng() % 2]);
    std::string coordinate = text;
    if (rng() % 4 == 0) {
        const auto blanks =
            static_cast<std::size_t>(1 + rng() % 4);  // of the four minute digits, from the right
        const std::size_t digit_at[] = {degree_digits, degree_digits + 1, degree_digits + 3,
                                        degree_digits + 4};
        for (std::size_t k = 4 - blanks; k < 4; ++k) {
            coordinate[digit_at[k]] = ' ';
        }
    }
    return coordinate;
}

// Now and then one character anything a report might hold, in one of the
// two coordinates.
inline void change_one_character(std::mt19937_64 &rng, std::string *latitude,
                                 std::string *longitude) {
    static const char kAny[] = "0123456789 .NSEWnsewX+-e";
    std::string &field = rng() % 2 == 0 ? *latitude : *longitude;
    field[static_cast<std::size_t>(rng() % field.size())] = kAny[rng() % (sizeof kAny - 1)];
}

// The rules for a coordinate, written out once more in the test's own way.
inline bool model_well_formed(const std::string &c, std::size_t degree_digits, int degrees_max,
                              const std::string &letters) {
    if (c.substr(0, degree_digits).find_first_not_of("0123456789") != std::string::npos ||
        c[degree_digits + 2] != '.' || letters.find(c.back()) == std::string::npos) {
        return false;
    }
    const int degrees = std::atoi(c.substr(0, degree_digits).c_str());
    const std::string digits = {c[degree_digits], c[degree_digits + 1], c[degree_digits + 3],
                                c[degree_digits + 4]};
    const std::string given = digits.substr(0, digits.find(' '));
    const std::string blanked = digits.substr(given.size());
    return given.find_first_not_of("0123456789") == std::string::npos &&
           blanked.find_first_not_of(' ') == std::string::npos &&
           (given.empty() || given[0] <= '5') && degrees <= degrees_max &&
           (degrees < degrees_max || given.find_first_not_of('0') == std::string::npos);
}

// The x87 result for one coordinate text, negated for the second letter.
inline bool native_coordinate(const std::string &c, std::size_t degree_digits, char negative,
                              std::uint32_t *out) {
    if (!native_integer(native_value(c.substr(0, degree_digits), c.substr(degree_digits, 5)),
                        out)) {
        return false;
    }
    if (c.back() == negative) {
        *out = 0u - *out;
    }
    return true;
}

// The x87 result for a compressed position's two base-91 group values;
// false when either coordinate has no integer result.
inline bool native_compressed(std::int64_t lat_group, std::int64_t lon_group, std::uint32_t *lat,
                              std::uint32_t *lon) {
    volatile long double lat_ext = 90.0L - static_cast<long double>(lat_group) * r380926();
    volatile long double lon_ext = static_cast<long double>(lon_group) * r190463() + -180.0L;
    return native_integer(static_cast<double>(lat_ext), lat) &&
           native_integer(static_cast<double>(lon_ext), lon);
}

// What x87 makes of a whole information text: whether it is a position,
// and its two coordinate words.
struct Expected {
    bool ok = false;
    std::uint32_t latitude = 0;
    std::uint32_t longitude = 0;
};

// What x87 makes of an uncompressed layout starting at `base` in `info`.
inline Expected native_uncompressed(const std::string &info, std::size_t base) {
    Expected e;
    if (info.size() < base + 20) {
        return e;
    }
    const std::string latitude = info.substr(base + 1, 8);
    const std::string longitude = info.substr(base + 10, 9);
    e.ok = model_well_formed(latitude, 2, 90, "NS") && model_well_formed(longitude, 3, 180, "EW") &&
           native_coordinate(latitude, 2, 'S', &e.latitude) &&
           native_coordinate(longitude, 3, 'W', &e.longitude);
    return e;
}

// A base-91 group's value, or -1 when a character is no base-91 digit.
inline std::int64_t group_value(const std::string &text) {
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '!' || c > '{') {
            return -1;
        }
        value = value * 91 + (c - '!');
    }
    return value;
}

// A compressed layout starting at `base` in `info`.
inline Expected native_compressed_text(const std::string &info, std::size_t base) {
    Expected e;
    if (info.size() < base + 10) {
        return e;
    }
    const std::int64_t lat = group_value(info.substr(base + 2, 4));
    const std::int64_t lon = group_value(info.substr(base + 6, 4));
    e.ok = lat >= 0 && lon >= 0 && lat <= 180 * 380926 && lon <= 360 * 190463 &&
           native_compressed(lat, lon, &e.latitude, &e.longitude);
    return e;
}

// The symbol tables of a compressed position, written out in the test's
// own way.
inline bool model_compressed_table(char c) {
    return std::string("/\\ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij").find(c) != std::string::npos;
}

// A position at `base` (the type character, or the timestamp's last).
inline Expected native_position(const std::string &text, std::size_t base) {
    return text.size() > base + 1 && model_compressed_table(text[base + 1])
               ? native_compressed_text(text, base)
               : native_uncompressed(text, base);
}

// The x87 reference for any information text the tests make.
inline Expected native_expected(const std::string &info) {
    std::string text = info;
    while (!text.empty() && text[0] == '}') {
        text = text.substr(text.find(':') + 1);  // the carried line's information
    }
    if (text.empty()) {
        return Expected{};
    }
    const char type = text[0];
    if (type == '!' && text.size() > 1 && text[1] == '!') {
        return Expected{};
    }
    if (type == '!' || type == '=') {
        return native_position(text, 0);
    }
    if (type == '/' || type == '@') {
        return native_position(text, 7);
    }
    return Expected{};
}

}  // namespace x87_reference

// The position element's bytes, and coordinate integers both ways.
#include <cmath>

#include "translate/extended.h"
#include "translate/translate.h"

namespace {

// The 13 bytes run: count at 0, type at 1, latitude at 2 to 5, longitude at 6 to 9, altitude at 10
// to 12. Encoder and decoder share these offsets.
constexpr std::size_t kLatitudeAt = 2;
constexpr std::size_t kLongitudeAt = 6;
constexpr std::size_t kAltitudeAt = 10;

// Writes the highest byte first. With width 3 the bits above bit 23 are dropped.
void put_be(std::uint32_t value, std::size_t width, std::uint8_t *out) {
    for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// Nothing is sign-extended here, so a caller that wants a signed value casts the four-byte result
// itself.
std::uint32_t get_be(const std::uint8_t *in, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

}  // namespace

// 180 degrees times the stored reciprocal rounds to just under 1, so truncation gives 0x7FFFFFFF,
// which still fits. 270 gives 0xC0000000, which reads back as -90.
Result coordinate_integer(double degrees, std::int32_t *out) {
    // extended_from_double would take an infinity or NaN for an ordinary large number.
    if (!std::isfinite(degrees)) {
        return Result::kFailed;
    }
    // Scaling by 2^31 changes only the exponent, so the product is rounded just once before
    // truncation.
    const Extended scaled =
        extended_scale(extended_multiply(extended_from_double(degrees), reciprocal_of_180()), 31);
    std::int64_t whole = 0;
    // Fails only outside 64 bits; a smaller result keeps its low 32 bits.
    if (extended_to_int64(scaled, &whole) != Result::kOk) {
        return Result::kFailed;
    }
    *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
    return Result::kOk;
}

double coordinate_degrees(std::int32_t units) {
    return units * (180.0 / 2147483648.0);
}

void encode_position_element(std::int32_t latitude, std::int32_t longitude,
                             PositionElement *element) {
    element->bytes[0] = kElementByteCount;
    element->bytes[1] = kElementTypePosition;
    put_be(static_cast<std::uint32_t>(latitude), 4, element->bytes + kLatitudeAt);
    put_be(static_cast<std::uint32_t>(longitude), 4, element->bytes + kLongitudeAt);
    put_be(kElementAltitude, 3, element->bytes + kAltitudeAt);
}

// The length is tested first, so shorter input is never indexed. On failure *position is left
// untouched.
Result decode_position_element(const std::uint8_t *bytes, std::size_t length, Position *position) {
    if (length != kPositionElementLength || bytes[0] != kElementByteCount ||
        bytes[1] != kElementTypePosition) {
        return Result::kFailed;
    }
    position->latitude = static_cast<std::int32_t>(get_be(bytes + kLatitudeAt, 4));
    position->longitude = static_cast<std::int32_t>(get_be(bytes + kLongitudeAt, 4));
    position->altitude = get_be(bytes + kAltitudeAt, 3);
    return Result::kOk;
}

// "%.6f" of the double units * 180 / 2^31: that double is exactly
// units * 45 / 2^29, so the digits are that fraction rounded to millionths,
// ties to even, worked out in integers. A negative value keeps its sign
// even when it rounds to zero, as printf's does.
void put_degrees(TextWriter *w, std::int32_t units) {
    constexpr std::uint64_t kDenominator = std::uint64_t{1} << 29;
    const std::uint64_t magnitude =
        units < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(units))
                  : static_cast<std::uint64_t>(units);
    const std::uint64_t scaled = magnitude * 45 * 1000000;  // below 2^63
    std::uint64_t millionths = scaled / kDenominator;
    const std::uint64_t rest = scaled % kDenominator;
    if (rest > kDenominator / 2 || (rest == kDenominator / 2 && (millionths & 1) != 0)) {
        ++millionths;
    }
    // At most 180 degrees: three digits, the point and six, put at once
    // (each position is printed and written to the map files in this way).
    char text[12];
    std::size_t n = 0;
    if (units < 0) {
        text[n++] = '-';
    }
    const auto all = static_cast<std::uint32_t>(millionths);  // at most 180,000,000
    const std::uint32_t whole = all / 1000000;
    const std::uint32_t fraction = all - whole * 1000000;
    if (whole >= 100) {
        text[n++] = static_cast<char>('0' + whole / 100);
    }
    if (whole >= 10) {
        text[n++] = static_cast<char>('0' + whole / 10 % 10);
    }
    text[n++] = static_cast<char>('0' + whole % 10);
    text[n++] = '.';
    const std::uint32_t pairs[] = {fraction / 10000, fraction / 100 % 100, fraction % 100};
    for (const std::uint32_t pair : pairs) {
        text[n++] = static_cast<char>('0' + pair / 10);
        text[n++] = static_cast<char>('0' + pair % 10);
    }
    put_bytes(w, text, n);
}

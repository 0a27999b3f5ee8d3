// The x87 extended arithmetic of extended.h on 64-bit integers: products
// through a 128-bit intermediate, sums aligned with guard bits, and one
// rounding (to nearest, ties to even) at the end of each operation, as the
// x87 unit rounds each result to its 64-bit significand.
#include "translate/extended.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// A 128-bit unsigned integer, enough for a full 64 x 64 product and for an
// aligned addition with 62 guard bits below the significand.
struct U128 {
    std::uint64_t hi;
    std::uint64_t lo;
};

U128 u128_shift_left(U128 v, int n) {
    if (n == 0) {
        return v;
    }
    if (n >= 128) {
        return {0, 0};
    }
    if (n >= 64) {
        return {v.lo << (n - 64), 0};
    }
    return {(v.hi << n) | (v.lo >> (64 - n)), v.lo << n};
}

U128 u128_shift_right(U128 v, int n) {
    if (n == 0) {
        return v;
    }
    if (n >= 128) {
        return {0, 0};
    }
    if (n >= 64) {
        return {0, v.hi >> (n - 64)};
    }
    return {v.hi >> n, (v.lo >> n) | (v.hi << (64 - n))};
}

// True when any of the bits 0 .. n-1 of v is set.
bool u128_low_bits_set(U128 v, int n) {
    if (n <= 0) {
        return false;
    }
    if (n >= 128) {
        return v.hi != 0 || v.lo != 0;
    }
    if (n >= 64) {
        std::uint64_t mask = (n == 64) ? 0 : ((std::uint64_t{1} << (n - 64)) - 1);
        return v.lo != 0 || (v.hi & mask) != 0;
    }
    return (v.lo & ((std::uint64_t{1} << n) - 1)) != 0;
}

bool u128_bit(U128 v, int n) {
    return n >= 64 ? ((v.hi >> (n - 64)) & 1) != 0 : ((v.lo >> n) & 1) != 0;
}

U128 u128_add(U128 a, U128 b) {
    std::uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}

U128 u128_sub(U128 a, U128 b) {
    std::uint64_t lo = a.lo - b.lo;
    return {a.hi - b.hi - (a.lo < b.lo ? 1 : 0), lo};
}

bool u128_is_zero(U128 v) {
    return v.hi == 0 && v.lo == 0;
}

// The position of the highest set bit of a non-zero value.
int highest_bit64(std::uint64_t v) {
    return 63 - std::countl_zero(v);
}

int u128_highest_bit(U128 v) {
    return v.hi != 0 ? 64 + highest_bit64(v.hi) : highest_bit64(v.lo);
}

// The full product of two 64-bit integers, from 32-bit halves.
U128 multiply_64x64(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a_lo = a & 0xFFFFFFFFu;
    const std::uint64_t a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xFFFFFFFFu;
    const std::uint64_t b_hi = b >> 32;
    const std::uint64_t lo_lo = a_lo * b_lo;
    const std::uint64_t hi_lo = a_hi * b_lo;
    const std::uint64_t lo_hi = a_lo * b_hi;
    const std::uint64_t hi_hi = a_hi * b_hi;
    const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & 0xFFFFFFFFu) + (lo_hi & 0xFFFFFFFFu);
    const std::uint64_t lo = (middle << 32) | (lo_lo & 0xFFFFFFFFu);
    const std::uint64_t hi = hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32);
    return {hi, lo};
}

constexpr Extended kZero = {0, 0, false};

// Rounds the non-negative integer r times 2^exponent to a 64-bit
// significand, nearest, ties to even.
Extended round_to_extended(U128 r, std::int32_t exponent, bool negative) {
    if (u128_is_zero(r)) {
        return kZero;
    }
    const int top = u128_highest_bit(r);
    if (top <= 63) {
        const int up = 63 - top;
        return {r.lo << up, exponent - up, negative};
    }
    const int shift = top - 63;
    std::uint64_t significand = u128_shift_right(r, shift).lo;
    const bool half_bit = u128_bit(r, shift - 1);
    const bool below_half = u128_low_bits_set(r, shift - 1);
    std::int32_t result_exponent = exponent + shift;
    if (half_bit && (below_half || (significand & 1) != 0)) {
        ++significand;
        if (significand == 0) {  // carried out of bit 63
            significand = std::uint64_t{1} << 63;
            ++result_exponent;
        }
    }
    return {significand, result_exponent, negative};
}

// |a| >= |b| for normalised values.
bool magnitude_at_least(Extended a, Extended b) {
    if (b.significand == 0) {
        return true;
    }
    if (a.significand == 0) {
        return false;
    }
    if (a.exponent != b.exponent) {
        return a.exponent > b.exponent;
    }
    return a.significand >= b.significand;
}

// Guard bits kept below the larger operand's significand while adding.
constexpr int kGuardBits = 62;

}  // namespace

Extended extended_from_bits(std::uint64_t significand, std::int32_t exponent) {
    if (significand == 0) {
        return kZero;
    }
    const int up = 63 - highest_bit64(significand);
    return {significand << up, exponent - up, false};
}

Extended extended_from_int(std::int64_t value) {
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    Extended result = extended_from_bits(magnitude, 0);
    result.negative = negative && magnitude != 0;
    return result;
}

Extended extended_from_double(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0 && fraction == 0) {
        return kZero;
    }
    // Normal: (2^52 + fraction) * 2^(biased - 1075); subnormal: fraction * 2^-1074.
    Extended result = biased == 0
                          ? extended_from_bits(fraction, -1074)
                          : extended_from_bits(fraction | (std::uint64_t{1} << 52), biased - 1075);
    result.negative = negative;
    return result;
}

Extended extended_negate(Extended a) {
    if (a.significand != 0) {
        a.negative = !a.negative;
    }
    return a;
}

Extended extended_scale(Extended a, std::int32_t power) {
    if (a.significand != 0) {
        a.exponent += power;
    }
    return a;
}

Extended extended_multiply(Extended a, Extended b) {
    if (a.significand == 0 || b.significand == 0) {
        return kZero;
    }
    return round_to_extended(multiply_64x64(a.significand, b.significand), a.exponent + b.exponent,
                             a.negative != b.negative);
}

Extended extended_add(Extended a, Extended b) {
    if (!magnitude_at_least(a, b)) {
        const Extended t = a;
        a = b;
        b = t;
    }
    if (b.significand == 0) {
        return a;
    }
    const U128 big = u128_shift_left({0, a.significand}, kGuardBits);
    U128 small = u128_shift_left({0, b.significand}, kGuardBits);
    const std::int64_t distance = static_cast<std::int64_t>(a.exponent) - b.exponent;
    if (distance >= 127) {
        small = {0, 1};  // only a sticky bit is left of it
    } else if (distance > 0) {
        const bool lost = u128_low_bits_set(small, static_cast<int>(distance));
        small = u128_shift_right(small, static_cast<int>(distance));
        if (lost) {
            small.lo |= 1;
        }
    }
    const std::int32_t exponent = a.exponent - kGuardBits;
    if (a.negative == b.negative) {
        return round_to_extended(u128_add(big, small), exponent, a.negative);
    }
    return round_to_extended(u128_sub(big, small), exponent, a.negative);
}

double extended_to_double(Extended a) {
    if (a.significand == 0) {
        return a.negative ? -0.0 : 0.0;
    }
    // The value lies in [2^top, 2^(top+1)).
    const std::int64_t top = static_cast<std::int64_t>(a.exponent) + 63;
    constexpr std::int64_t kMinNormalExponent = -1022;
    constexpr std::int64_t kMaxExponent = 1023;
    if (top > kMaxExponent) {
        return a.negative ? -HUGE_VAL : HUGE_VAL;
    }
    std::int64_t shift = 64 - 53;
    if (top < kMinNormalExponent) {
        shift += kMinNormalExponent - top;  // fewer bits on the subnormal grid
    }
    std::uint64_t kept = 0;
    if (shift < 64) {
        const auto n = static_cast<int>(shift);
        kept = a.significand >> n;
        const std::uint64_t rest = a.significand & ((std::uint64_t{1} << n) - 1);
        const std::uint64_t half = std::uint64_t{1} << (n - 1);
        if (rest > half || (rest == half && (kept & 1) != 0)) {
            ++kept;
        }
    } else if (shift == 64) {
        kept = a.significand > (std::uint64_t{1} << 63) ? 1 : 0;
    }
    // kept <= 2^53 is exact as a double, and the scaling lands on a value the
    // format holds (or overflows to infinity after a carry at the top).
    const double magnitude =
        std::ldexp(static_cast<double>(kept), static_cast<int>(a.exponent + shift));
    return a.negative ? -magnitude : magnitude;
}

Result extended_to_int64(Extended a, std::int64_t *out) {
    if (a.significand == 0) {
        *out = 0;
        return Result::kOk;
    }
    if (a.exponent > 0) {
        return Result::kFailed;  // at least 2^64
    }
    if (a.exponent == 0) {
        // At least 2^63: only -2^63 itself is in range.
        if (!(a.negative && a.significand == (std::uint64_t{1} << 63))) {
            return Result::kFailed;
        }
        *out = INT64_MIN;
        return Result::kOk;
    }
    const std::int64_t drop = -static_cast<std::int64_t>(a.exponent);
    const std::uint64_t magnitude = drop >= 64 ? 0 : a.significand >> drop;  // below 2^63
    const auto value = static_cast<std::int64_t>(magnitude);
    *out = a.negative ? -value : value;
    return Result::kOk;
}

Extended reciprocal_of_60() {
    return extended_from_bits(0x8888888888888889u, -69);
}
Extended reciprocal_of_180() {
    return extended_from_bits(0xB60B60B60B60B60Bu, -71);
}
Extended reciprocal_of_380926() {
    return extended_from_bits(0xB02C47A120E79D37u, -82);
}
Extended reciprocal_of_190463() {
    return extended_from_bits(0xB02C47A120E79D37u, -81);
}

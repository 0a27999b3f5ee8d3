// Exact x87-style extended arithmetic, done in integers.
//
// The coordinate integers are computed in the 80-bit extended format of the
// x87 unit (64-bit significand, rounding to nearest, ties to even, at every
// step), and their low bits depend on it: 45 degrees gives 0x1FFFFFFF, not
// 0x20000000. Receivers and other builds of this program that compute in
// x87 arithmetic must get the same element bytes from the same report, so
// every build must match x87 bit for bit, whatever its compiler or target.
// `long double` is that format only on some of them (it is 64 bits under
// MSVC and on armhf, 128 bits on arm64), so the few operations needed are
// implemented here on plain integers and give the same bits everywhere.
//
// A value is (-1)^negative * significand * 2^exponent. A non-zero significand
// is normalised (bit 63 set); zero has significand 0. The exponent range is
// wider than the hardware's, which no input of this program can reach: every
// result is either exactly what x87 computes or reported as out of range by
// the conversions at the end.
#pragma once

#include <cstdint>

#include "result.h"

struct Extended {
    std::uint64_t significand;
    std::int32_t exponent;
    bool negative;
};

// Exact conversions in.
Extended extended_from_double(double value);  // value must be finite
Extended extended_from_int(std::int64_t value);
Extended extended_from_bits(std::uint64_t significand, std::int32_t exponent);

// Rounded to the extended format, nearest, ties to even.
Extended extended_multiply(Extended a, Extended b);
Extended extended_add(Extended a, Extended b);
Extended extended_negate(Extended a);

// Exact scaling by 2^power.
Extended extended_scale(Extended a, std::int32_t power);

// Rounded to double, nearest, ties to even; overflows to infinity and
// gradual underflow to subnormals, as an x87 store to a double does.
double extended_to_double(Extended a);

// Truncation toward zero to a signed 64-bit integer: kOk with *out when the
// result is in range, kFailed when it is not (where x87 would raise its
// invalid-operation fault).
Result extended_to_int64(Extended a, std::int64_t *out);

// The reciprocals used by the coordinate arithmetic, each the extended value
// nearest to the exact reciprocal.
Extended reciprocal_of_60();
Extended reciprocal_of_180();
Extended reciprocal_of_380926();
Extended reciprocal_of_190463();

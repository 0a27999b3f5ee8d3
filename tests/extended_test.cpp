#include "translate/extended.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "fixtures.h"
#include "translate/translate.h"
#include "x87_reference.h"

namespace {

using namespace x87_reference;

struct IntegerCase {
    double degrees;
    std::uint32_t integer;
};

// Whole degrees come out one unit nearer zero where the rounded reciprocal
// of 180 is a little small; values past the 32-bit range wrap.
TEST(CoordinateInteger, WholeAndWrappedDegrees) {
    const IntegerCase cases[] = {
        {0, 0x00000000},   {45, 0x1FFFFFFF},    {49.5, 0x23333333}, {90, 0x3FFFFFFF},
        {-90, 0xC0000001}, {180, 0x7FFFFFFF},   {-180, 0x80000001}, {360, 0xFFFFFFFF},
        {999, 0xC6666666}, {50.25, 0x23BBBBBB},
    };
    for (const IntegerCase &c : cases) {
        std::int32_t value = 0;
        ASSERT_EQ(coordinate_integer(c.degrees, &value), Result::kOk) << c.degrees;
        EXPECT_EQ(static_cast<std::uint32_t>(value), c.integer) << c.degrees;
    }
}

TEST(CoordinateInteger, RefusesWhatHasNoIntegerResult) {
    std::int32_t value = 0;
    EXPECT_EQ(coordinate_integer(HUGE_VAL, &value), Result::kFailed);
    EXPECT_EQ(coordinate_integer(-HUGE_VAL, &value), Result::kFailed);
    EXPECT_EQ(coordinate_integer(NAN, &value), Result::kFailed);
    EXPECT_EQ(coordinate_integer(1e300, &value), Result::kFailed);
    // Near 2^63 after scaling: 180 * 2^32 degrees still lands just inside
    // (the rounded reciprocal is a little small), twice that is outside.
    EXPECT_EQ(coordinate_integer(std::ldexp(180.0, 32), &value), Result::kOk);
    EXPECT_EQ(coordinate_integer(std::ldexp(180.0, 33), &value), Result::kFailed);
    EXPECT_EQ(coordinate_integer(-std::ldexp(180.0, 33), &value), Result::kFailed);
}

TEST(Extended, RoundsTiesToEven) {
    // 2^63 + 1 and 2^64 - 1 times 1/2^0 are exact; adding half an ulp rounds to even.
    const Extended one_ulp_odd = extended_from_bits(0x8000000000000001u, 0);
    const Extended half_ulp = extended_from_bits(1, -1);
    const Extended up = extended_add(one_ulp_odd, half_ulp);  // tie: odd rounds up
    EXPECT_EQ(up.significand, 0x8000000000000002u);
    const Extended even = extended_from_bits(0x8000000000000002u, 0);
    const Extended stays = extended_add(even, half_ulp);  // tie: even stays
    EXPECT_EQ(stays.significand, 0x8000000000000002u);
    const Extended carry = extended_add(extended_from_bits(0xFFFFFFFFFFFFFFFFu, 0), half_ulp);
    EXPECT_EQ(carry.significand, 0x8000000000000000u);
    EXPECT_EQ(carry.exponent, 1);
    // Subtracting far below half an ulp leaves the value.
    const Extended tiny = extended_negate(extended_from_bits(1, -200));
    const Extended same = extended_add(even, tiny);
    EXPECT_EQ(same.significand, 0x8000000000000002u);
    EXPECT_EQ(same.exponent, 0);
}

TEST(Extended, ConvertsToDoubleWithNearestEven) {
    // 2^63 + 2^10 lies exactly halfway between two doubles: ties to even.
    EXPECT_EQ(extended_to_double(extended_from_bits(0x8000000000000400u, 0)), std::ldexp(1.0, 63));
    EXPECT_EQ(extended_to_double(extended_from_bits(0x8000000000000C00u, 0)),
              std::ldexp(1.0, 63) + std::ldexp(1.0, 12));
    EXPECT_EQ(extended_to_double(extended_from_bits(0x8000000000000401u, 0)),
              std::ldexp(1.0, 63) + std::ldexp(1.0, 11));
    EXPECT_EQ(extended_to_double(extended_from_bits(1, 2000)), HUGE_VAL);
    EXPECT_EQ(extended_to_double(extended_from_bits(1, -1074)), std::ldexp(1.0, -1074));
    EXPECT_EQ(extended_to_double(extended_from_bits(1, -1076)), 0.0);
}

TEST(Extended, TruncatesTowardZeroWithinTheSignedRange) {
    std::int64_t out = 0;
    ASSERT_EQ(extended_to_int64(extended_negate(extended_from_bits(7, -1)), &out), Result::kOk);
    EXPECT_EQ(out, -3);
    ASSERT_EQ(extended_to_int64(extended_from_bits(INT64_MAX, 0), &out), Result::kOk);
    EXPECT_EQ(out, INT64_MAX);
    ASSERT_EQ(extended_to_int64(extended_negate(extended_from_bits(1, 63)), &out), Result::kOk);
    EXPECT_EQ(out, INT64_MIN);
    EXPECT_EQ(extended_to_int64(extended_from_bits(1, 63), &out), Result::kFailed);
    EXPECT_EQ(extended_to_int64(extended_from_bits(3, 62), &out), Result::kFailed);
}

// Aligning an addend 63 or 64 binary places below the other keeps a sticky
// bit for what is shifted out: without it these sums would be exact ties
// and round to even the other way.
TEST(Extended, AligningKeepsTheStickyBit) {
    struct {
        std::uint64_t a_significand;
        std::uint64_t b_significand;
        std::int32_t b_exponent;
        bool b_negative;
        std::uint64_t sum;  // times 2^0
    } cases[] = {
        {0x8000000000000000u, 0x8000000000000001u, -64, false, 0x8000000000000001u},
        {0x8000000000000001u, 0xC000000000000001u, -63, false, 0x8000000000000003u},
        {0x8000000000000002u, 0x8000000000000001u, -64, true, 0x8000000000000001u},
    };
    for (const auto &c : cases) {
        Extended b = extended_from_bits(c.b_significand, c.b_exponent);
        if (c.b_negative) {
            b = extended_negate(b);
        }
        const Extended sum = extended_add(extended_from_bits(c.a_significand, 0), b);
        EXPECT_EQ(sum.significand, c.sum) << std::hex << c.a_significand;
        EXPECT_EQ(sum.exponent, 0);
        EXPECT_FALSE(sum.negative);
        // Added the other way round, the same.
        EXPECT_EQ(extended_add(b, extended_from_bits(c.a_significand, 0)).significand, c.sum);
    }
}

// Each reciprocal is the extended value nearest to 1/n: its significand s
// and exponent e satisfy |s * n - 2^-e| <= n / 2, checked in integers.
TEST(Extended, ReciprocalsAreTheNearestExtendedValues) {
    struct {
        Extended value;
        std::uint64_t n;
    } cases[] = {{reciprocal_of_60(), 60},
                 {reciprocal_of_180(), 180},
                 {reciprocal_of_380926(), 380926},
                 {reciprocal_of_190463(), 190463}};
    for (const auto &c : cases) {
        ASSERT_FALSE(c.value.negative);
        const int power = -c.value.exponent;  // 1/n is about 2^power / s
        ASSERT_GT(power, 64);
        ASSERT_LT(power, 128);
        // s * n as two 64-bit halves (n is below 2^32).
        const std::uint64_t low_part = (c.value.significand & 0xFFFFFFFFu) * c.n;
        const std::uint64_t high_part = (c.value.significand >> 32) * c.n;
        const std::uint64_t lo = low_part + (high_part << 32);
        const std::uint64_t hi = (high_part >> 32) + (lo < low_part ? 1 : 0);
        // Against 2^power, whose low half is 0.
        const std::uint64_t target_hi = std::uint64_t{1} << (power - 64);
        std::uint64_t distance = 0;
        if (hi >= target_hi) {
            ASSERT_EQ(hi, target_hi) << c.n;  // above by less than 2^64
            distance = lo;
        } else {
            ASSERT_EQ(hi + 1, target_hi) << c.n;  // below by less than 2^64
            ASSERT_NE(lo, 0u) << c.n;
            distance = 0 - lo;
        }
        EXPECT_LE(distance, c.n / 2) << c.n;
    }
}

// ------------------------------------------------ differential test against x87

// Each reciprocal equals what x87 computes for 1.0L / n.
TEST(ExtendedVersusX87, ReciprocalsMatchBitForBit) {
    if (!kHaveX87) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    const volatile long double one = 1.0L;
    EXPECT_TRUE(same_bits(reciprocal_of_60(), one / 60));
    EXPECT_TRUE(same_bits(reciprocal_of_180(), one / 180));
    EXPECT_TRUE(same_bits(reciprocal_of_380926(), one / 380926));
    EXPECT_TRUE(same_bits(reciprocal_of_190463(), one / 190463));
    // The native sums of the sticky-bit cases, for the record.
    const volatile long double a = std::ldexp(static_cast<long double>(0x8000000000000000u), 0);
    const volatile long double b = std::ldexp(static_cast<long double>(0x8000000000000001u), -64);
    EXPECT_TRUE(same_bits(extended_from_bits(0x8000000000000001u, 0), a + b));
}

// How many random cases each differential test runs; the full million runs
// by default; POSBEAM_DIFFERENTIAL_CASES asks for more or fewer.
long differential_cases() {
    const char *text = std::getenv("POSBEAM_DIFFERENTIAL_CASES");
    return text != nullptr ? std::atol(text) : 1000000;
}

Extended random_extended(std::mt19937_64 &rng, int min_exponent, int max_exponent) {
    std::uniform_int_distribution<int> exponent(min_exponent, max_exponent);
    Extended e = extended_from_bits(rng() | (std::uint64_t{1} << 63), exponent(rng));
    // Short significands make ties and exact results common.
    if (rng() % 4 == 0) {
        e.significand &= ~((std::uint64_t{1} << (rng() % 64)) - 1);
        e.significand |= std::uint64_t{1} << 63;
    }
    e.negative = (rng() & 1) != 0;
    return e;
}

TEST(ExtendedVersusX87, ArithmeticMatchesBitForBit) {
    if (!kHaveX87) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    std::mt19937_64 rng(20261222);
    const long cases = differential_cases();
    long mismatches = 0;
    for (long i = 0; i < cases && mismatches < 10; ++i) {
        const Extended a = random_extended(rng, -80, 10);
        const Extended b = random_extended(rng, -150, 10);
        const volatile long double na = to_native(a);
        const volatile long double nb = to_native(b);
        if (!same_bits(extended_multiply(a, b), na * nb)) {
            ++mismatches;
            ADD_FAILURE() << "multiply " << static_cast<double>(na) << " "
                          << static_cast<double>(nb);
        }
        if (!same_bits(extended_add(a, b), na + nb)) {
            ++mismatches;
            ADD_FAILURE() << "add " << static_cast<double>(na) << " " << static_cast<double>(nb);
        }
        const Extended wide = random_extended(rng, -1140, 1000);
        const volatile long double nwide = to_native(wide);
        const double native_double = static_cast<double>(nwide);
        const double mine = extended_to_double(wide);
        if (std::memcmp(&mine, &native_double, sizeof mine) != 0) {
            ++mismatches;
            ADD_FAILURE() << "to double " << native_double << " mine " << mine;
        }
        const Extended whole = random_extended(rng, -70, 0);
        const volatile long double nwhole = to_native(whole);
        std::int64_t out = 0;
        const bool in_range =
            nwhole > -9223372036854775808.0L - 1 && nwhole < 9223372036854775808.0L;
        if (extended_to_int64(whole, &out) != (in_range ? Result::kOk : Result::kFailed) ||
            (in_range && out != static_cast<std::int64_t>(nwhole))) {
            ++mismatches;
            ADD_FAILURE() << "to int64 " << static_cast<double>(nwhole);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ExtendedVersusX87, UncompressedPositionsMatch) {
    if (!kHaveX87) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    std::mt19937_64 rng(7);
    const long cases = differential_cases() / 4;
    long mismatches = 0;
    for (long i = 0; i < cases && mismatches < 10; ++i) {
        std::string latitude = random_coordinate(rng, 2, 90, "NS");
        std::string longitude = random_coordinate(rng, 3, 180, "EW");
        if (i % 8 == 0) {
            change_one_character(rng, &latitude, &longitude);
        }
        const std::string info = "!" + latitude + "/" + longitude + "-";
        // A letter in place of the first latitude digit may make it a
        // compressed report, which the reference knows.
        const Expected native = native_expected(info);
        const bool native_ok = native.ok;
        const std::uint32_t lat = native.latitude;
        const std::uint32_t lon = native.longitude;
        ReportFields fields{};
        std::memcpy(fields.information, info.c_str(), info.size() + 1);
        PositionElement element{};
        const Result result = classify_report(&fields, &element, nullptr);
        if (result != (native_ok ? Result::kOk : Result::kFailed) ||
            (native_ok && (element_word(element, 2) != lat || element_word(element, 6) != lon))) {
            ++mismatches;
            ADD_FAILURE() << info;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ExtendedVersusX87, CompressedPositionsMatch) {
    if (!kHaveX87) {
        GTEST_SKIP() << "long double is not the x87 extended format here";
    }
    std::mt19937_64 rng(11);
    const long cases = differential_cases() / 4;
    long mismatches = 0;
    for (long i = 0; i < cases && mismatches < 10; ++i) {
        std::string info = "!/";
        std::int64_t groups[2] = {0, 0};
        bool digits = true;
        for (int g = 0; g < 2; ++g) {
            for (int k = 0; k < 4; ++k) {
                // Base-91 digits, and now and then a byte that is none.
                const int byte = rng() % 64 == 0 ? static_cast<int>(rng() % 256)
                                                 : 33 + static_cast<int>(rng() % 91);
                info += static_cast<char>(byte);
                digits = digits && byte >= 33 && byte <= 123;
                groups[g] = groups[g] * 91 + (byte - 33);
            }
        }
        info += ">7P[";
        const bool in_range = digits && groups[0] <= 180 * 380926 && groups[1] <= 360 * 190463;
        std::uint32_t lat = 0;
        std::uint32_t lon = 0;
        if (in_range) {
            ASSERT_TRUE(native_compressed(groups[0], groups[1], &lat, &lon));
        }
        ReportFields fields{};
        std::memcpy(fields.information, info.c_str(), info.size() + 1);
        PositionElement element{};
        const Result result = classify_report(&fields, &element, nullptr);
        if (result != (in_range ? Result::kOk : Result::kFailed) ||
            (in_range && (element_word(element, 2) != lat || element_word(element, 6) != lon))) {
            ++mismatches;
            ADD_FAILURE() << test_support::escaped(info);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

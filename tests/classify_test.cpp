/*
 * Checks how a report's information text becomes a 13-byte position element, and how that element
 * reads back as coordinates. Two helpers share the first half of the path: the text is copied into
 * one file-wide record, then `classify_report` fills an element from it or refuses. `classify`
 * shows the element's raw bytes, which pins the encoding exactly, while `position_of` decodes them
 * again and prints degrees, which makes range and digit rules readable. The later tests call the
 * encoder and decoder directly. A test that looks at the shared record must do so before the next
 * helper call, which overwrites it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "translate/translate.h"

namespace {

// Shared by `classify` and `position_of`, and left filled after each call, so a test can also
// inspect the header parts that classification wrote, as `RelayedReport` does.
ReportFields fields;

// The element as hexadecimal text, or "none" when the report gives none.
std::string classify(const std::string &information) {
    std::memset(&fields, 0x55, sizeof fields);  // what lies after the text must not count
    // The extra byte is the closing NUL. Without it the text would run on into the 0x55 fill,
    // which contains no terminator. Nothing here checks the length, so a new case must fit in
    // `information` with its NUL.
    std::memcpy(fields.information, information.c_str(), information.size() + 1);
    PositionElement element;
    if (classify_report(&fields, &element, nullptr) != Result::kOk) {
        return "none";
    }
    // The length is given explicitly because an element may contain zero bytes: the one for 0
    // degrees, 0 degrees has eight in a row, and a string built from the pointer alone would stop
    // at the first.
    return test_support::hex(std::string(reinterpret_cast<const char *>(element.bytes), 13));
}

struct ElementCase {
    const char *information;
    const char *element;  // hexadecimal bytes, or "none"
};

// 49 03.50 N 72 01.75 W
constexpr const char *kPosition = "0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40";
// 49.5 -72.75000393
constexpr const char *kCompressed = "0C 10 23 33 33 33 CC 44 44 16 0F 42 40";

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// `ElementCase`. Without it a failing case would be shown as the raw bytes of two pointers instead
// of its report text.
void PrintTo(const ElementCase &c, std::ostream *os) {
    *os << test_support::escaped(c.information);
}

class ElementTable : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementTable, GivesItsElementBytes) {
    EXPECT_EQ(classify(GetParam().information), GetParam().element) << GetParam().information;
}

// Coordinates are signed 32-bit fractions of 180 degrees, so south and west appear in two's
// complement. For the compressed rows, "5L!!" has base-91 digits 20, 43, 0, 0, or 15427503;
// divided by 380926 that is 40.5, and 90 - 40.5 = 49.5, stored as 23 33 33 33. At the edge, 180
// east would need 2^31, which does not fit, so 7F FF FF FF is expected. The length rows sit one
// character below the shortest accepted form: 20 characters plain, 27 with a timestamp.
INSTANTIATE_TEST_SUITE_P(
    Reports, ElementTable,
    ::testing::Values(
        // Each form of position report.
        ElementCase{"!4903.50N/07201.75W-", kPosition},
        ElementCase{"!/5L!!<*e7>7P[", "0C 10 23 33 33 33 CC 44 44 16 0F 42 40"},
        ElementCase{"/092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"@092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"/092345z/5L!!<*e7>7P[", kCompressed},
        ElementCase{"@092345z\\5L!!<*e7>7P[", kCompressed},
        // Compressed with an overlay on the alternate table: A-Z, a-j.
        ElementCase{"!A5L!!<*e7>7P[", kCompressed}, ElementCase{"=Z5L!!<*e7>7P[", kCompressed},
        ElementCase{"!a5L!!<*e7>7P[", kCompressed}, ElementCase{"!j5L!!<*e7>7P[", kCompressed},
        ElementCase{"/092345zA5L!!<*e7>7P[", kCompressed},
        ElementCase{"@092345zj5L!!<*e7>7P[", kCompressed}, ElementCase{"!k5L!!<*e7>7P[", "none"},
        ElementCase{"!@5L!!<*e7>7P[", "none"}, ElementCase{"/092345zk5L!!<*e7>7P[", "none"},
        ElementCase{"/092345zA5L!!<*e", "none"},
        ElementCase{"}SRC>DEST,HOP:!4903.50N/07201.75W-", kPosition},
        // Kinds that give nothing.
        ElementCase{"", "none"}, ElementCase{":N0CALL   :hello", "none"},
        ElementCase{";OBJECT   *092345z4903.50N/07201.75W-", "none"},
        ElementCase{")ITEM!4903.50N/07201.75W-", "none"},
        ElementCase{"$GPGGA,123519,4807.038,N,01131.000,E", "none"},
        ElementCase{"`(_fn\"Oj/]\"4-}", "none"}, ElementCase{"'(_fn\"Oj/]\"4-}", "none"},
        ElementCase{">Monitoring", "none"}, ElementCase{"!!4903.50N/07201.75W-", "none"},
        ElementCase{"!", "none"},
        // Variants of the uncompressed report.
        ElementCase{"=4903.50N/07201.75W-", kPosition},
        ElementCase{"!4903.50N\\07201.75W-", kPosition},
        ElementCase{"!\\5L!!<*e7>7P[", "0C 10 23 33 33 33 CC 44 44 16 0F 42 40"},
        ElementCase{"!4903.50N/07201.75W", "none"},  // 19 characters
        // Lower-case hemisphere letters are no position (see WellFormed below).
        ElementCase{"!4903.50n/07201.75w-", "none"},
        ElementCase{"!0000.00S/00000.00W-", "0C 10 00 00 00 00 00 00 00 00 0F 42 40"},
        ElementCase{"!4975.00N/07201.75W-", "none"},  // 75 minutes
        ElementCase{"!0000.00N/18000.00E-", "0C 10 00 00 00 00 7F FF FF FF 0F 42 40"},
        ElementCase{"!9000.00S/18000.00W-", "0C 10 C0 00 00 01 80 00 00 01 0F 42 40"},
        ElementCase{"!0000.00N/36000.00E-", "none"},  // 360 degrees
        ElementCase{"!/!!!!!!!!", "0C 10 3F FF FF FF 80 00 00 01 0F 42 40"},
        ElementCase{"!/{{{{{{{{", "none"},  // south of 90 south
        // A compressed report needs all eight coordinate characters.
        ElementCase{"!/5L!!<*e", "none"}, ElementCase{"!/5L!!<*", "none"},
        ElementCase{"!/", "none"},
        ElementCase{"!/5L!!<*e7", "0C 10 23 33 33 33 CC 44 44 16 0F 42 40"},
        // Timestamped reports too short for the uncompressed form.
        ElementCase{"/092345z3356.25S/15112.50E", "none"},  // 26 characters
        ElementCase{"/092345z", "none"},
        // Texts that read as no finite coordinate, or one past the 64-bit range.
        ElementCase{"!49inf.0N/07201.75W-", "none"}, ElementCase{"!49nan00N/07201.75W-", "none"},
        ElementCase{"!499e99N/07201.75W-x", "none"}, ElementCase{"!4903.50N/0729e999W-", "none"},
        // Relays: twice wrapped, and one whose carried text has no header.
        ElementCase{"}A>B:}C>D,E*:!4903.50N/07201.75W-", kPosition},
        ElementCase{"}not a line", "none"}, ElementCase{"}", "none"}));

// ------------------------------------------------- what a real position is

// The position an element carries, in degrees; or "none".
std::string position_of(const std::string &information) {
    std::memset(&fields, 0x55, sizeof fields);
    std::memcpy(fields.information, information.c_str(), information.size() + 1);
    PositionElement element;
    Position position{};
    if (classify_report(&fields, &element, nullptr) != Result::kOk) {
        return "none";
    }
    // A decoding failure gets its own text, so a case that expects "none" passes only when
    // classification itself refused the report, not when it produced an element that cannot be
    // read.
    if (decode_position_element(element.bytes, 13, &position) != Result::kOk) {
        return "no element";
    }
    char text[64];
    // Six places hide the last unit of the encoding, about 0.00000008 degrees. That is why 90
    // north, stored as 3F FF FF FF, still prints as 90.000000.
    std::snprintf(text, sizeof text, "%.6f %.6f", coordinate_degrees(position.latitude),
                  coordinate_degrees(position.longitude));
    return text;
}

// Both coordinates are kept without the type character, table character and symbol, which the test
// adds, so one row serves several report forms. A row expecting "none" should break one rule in
// one coordinate and leave the other valid, or the failure no longer shows which rule refused it.
struct WellFormedCase {
    const char *latitude;   // DDMM.hhH
    const char *longitude;  // DDDMM.hhH
    const char *position;   // degrees to six places, or "none"
};

// Each rule's boundary on both sides, for reports without and with
// timestamp alike.
TEST(WellFormed, UncompressedCoordinatesWithinTheirRules) {
    // Blanked digits count as zero, not as the middle of the range they cover: "07201.7 W" is 72 +
    // 1.7/60 = 72.028333, and "490 .  N" is exactly 49.
    const WellFormedCase cases[] = {
        {"4903.50N", "07201.75W", "49.058333 -72.029167"},
        // Degrees: 89 / 90 / 91 and 179 / 180 / 181; at 90 and 180 nothing more.
        {"8959.99N", "07201.75W", "89.999833 -72.029167"},
        {"9000.00N", "07201.75W", "90.000000 -72.029167"},
        {"9000.00S", "07201.75W", "-90.000000 -72.029167"},
        {"9000.01N", "07201.75W", "none"},
        {"9001.00S", "07201.75W", "none"},
        {"9100.00N", "07201.75W", "none"},
        {"4903.50N", "17959.99E", "49.058333 179.999833"},
        {"4903.50N", "18000.00W", "49.058333 -180.000000"},
        {"4903.50N", "18000.01E", "none"},
        {"4903.50N", "18100.00E", "none"},
        // Minutes: 59.99 / 60.00.
        {"4959.99N", "07201.75W", "49.999833 -72.029167"},
        {"4960.00N", "07201.75W", "none"},
        {"4903.50N", "07259.99W", "49.058333 -72.999833"},
        {"4903.50N", "07260.00W", "none"},
        // Ambiguity: blanks from the right, every level, and misplaced ones.
        {"4903.5 N", "07201.7 W", "49.058333 -72.028333"},
        {"4903.  N", "07201.  W", "49.050000 -72.016667"},
        {"490 .  N", "0720 .  W", "49.000000 -72.000000"},
        {"49  .  N", "072  .  W", "49.000000 -72.000000"},
        {"90  .  S", "180  .  E", "-90.000000 180.000000"},
        {"49 3.50N", "07201.75W", "none"},
        {"4903. 0N", "07201.75W", "none"},
        {"4903.50N", "072 1.75W", "none"},
        {"4903.50N", "07201. 5W", "none"},
        {"    .  N", "     .  W", "none"},
        // Digits, the point, and the hemisphere letters in upper case only.
        {"49xx.50N", "07201.75W", "none"},
        {"4903.50N", "072yy.75W", "none"},
        {"4903,50N", "07201.75W", "none"},
        {"4903.50S", "07201.75E", "-49.058333 72.029167"},
        {"4903.50n", "07201.75W", "none"},
        {"4903.50s", "07201.75W", "none"},
        {"4903.50X", "07201.75W", "none"},
        {"4903.50N", "07201.75w", "none"},
        {"4903.50N", "07201.75e", "none"},
        {"4903.50N", "07201.75Q", "none"},
        {"4903.50N", "07201.75N", "none"},
    };
    for (const WellFormedCase &c : cases) {
        for (const char *type : {"!", "=", "/092345z", "@092345z"}) {
            const std::string information =
                std::string(type) + c.latitude + "/" + c.longitude + "-";
            EXPECT_EQ(position_of(information), c.position) << information;
        }
    }
}

// A base-91 digit is the character code less 33, so '!' is 0 and '{' is 90. Four digits make a
// number whose largest valid value is 68566680 for either coordinate.
TEST(WellFormed, CompressedDigitsAndLimits) {
    const std::string zeros = "!!!!!!!!";
    for (std::size_t at = 0; at < 8; ++at) {
        std::string brace = zeros;
        // Even in the leading place a lone 90 stays in range: 90 * 91^3 = 67821390, below the
        // limit of 68566680.
        brace[at] = '{';  // digit 90: still a position
        EXPECT_NE(position_of("!/" + brace + ">7P["), "none") << brace;
        std::string bar = zeros;
        bar[at] = '|';  // no base-91 digit
        EXPECT_EQ(position_of("!/" + bar + ">7P["), "none") << bar;
        bar[at] = '~';
        EXPECT_EQ(position_of("!/" + bar + ">7P["), "none") << bar;
        // Where `char` is signed this byte is negative, so it tests the lower bound of the digit
        // check there and the upper bound elsewhere. The blank below it is code 32, just under
        // '!'.
        bar[at] = '\x80';
        EXPECT_EQ(position_of("!/" + bar + ">7P["), "none") << at;
        bar[at] = ' ';
        EXPECT_EQ(position_of("!/" + bar + ">7P["), "none") << at;
    }
    // "{{!!" is 180 * 380926 and 360 * 190463 exactly: 90 south, 180 east.
    EXPECT_EQ(position_of("!/{{!!!!!!>7P["), "-90.000000 -180.000000");
    EXPECT_EQ(position_of("!/!!!!{{!!>7P["), "90.000000 180.000000");
    // The '"' in the last place is digit 1, making 68566681, one step past 90 south; the next line
    // does the same past 180 east.
    EXPECT_EQ(position_of("!/{{!\"!!!!>7P["), "none");
    EXPECT_EQ(position_of("!/!!!!{{!\">7P["), "none");
    EXPECT_EQ(position_of("!/{{{{{{{{"), "none");
}

TEST(RelayedReport, TheCarriedHeaderReplacesTheOuterOne) {
    // Must be an assertion that stops the test: after a refusal the header fields may still hold
    // the 0x55 fill, which has no NUL for the string comparisons to stop at.
    ASSERT_EQ(classify("}SRC>DEST,HOP:!4903.50N/07201.75W-"), kPosition);
    EXPECT_STREQ(fields.source, "SRC");
    EXPECT_STREQ(fields.destination, "DEST");
    EXPECT_STREQ(fields.path, "HOP");
}

// -2 and 0x01020304 have bytes that reveal a swapped order or a lost sign. The encoder takes no
// altitude, so the final 0F 42 40, which is 1000000, is the same in each element it makes.
TEST(ElementBytes, StoresBigEndianWithTheConstantFields) {
    PositionElement element;
    encode_position_element(-2, 0x01020304, &element);
    EXPECT_EQ(test_support::hex(std::string(reinterpret_cast<const char *>(element.bytes), 13)),
              "0C 10 FF FF FF FE 01 02 03 04 0F 42 40");
}

// Reading an element back gives the numbers it was made from, and refuses
// bytes that are no position element.
TEST(ElementBytes, ReadBackIsTheInverse) {
    Position position{};
    ASSERT_EQ(decode_position_element(fixtures::kPositionElement, 13, &position), Result::kOk);
    // Compared as unsigned because the longitude's top bit is set: it is a negative number, and
    // 0xCCC77D89 does not fit in a signed 32-bit value.
    EXPECT_EQ(static_cast<std::uint32_t>(position.latitude), 0x22E2CC0Au);
    EXPECT_EQ(static_cast<std::uint32_t>(position.longitude), 0xCCC77D89u);
    EXPECT_EQ(position.altitude, 1000000u);
    for (const std::int32_t lat : {0, -1, INT32_MIN, INT32_MAX, 0x23333333}) {
        PositionElement element;
        // `~lat` always differs from `lat` and has the opposite sign, so exchanged coordinates
        // would be noticed. Unlike negation it cannot overflow: `~INT32_MIN` is `INT32_MAX`.
        encode_position_element(lat, ~lat, &element);
        ASSERT_EQ(decode_position_element(element.bytes, 13, &position), Result::kOk);
        EXPECT_EQ(position.latitude, lat);
        EXPECT_EQ(position.longitude, ~lat);
    }
    EXPECT_EQ(decode_position_element(fixtures::kPositionElement, 12, &position), Result::kFailed);
    std::uint8_t other[13];
    std::memcpy(other, fixtures::kPositionElement, 13);
    other[1] = 0x11;
    EXPECT_EQ(decode_position_element(other, 13, &position), Result::kFailed);
    // The second byte is restored before the first is changed, so each refusal is caused by one
    // wrong byte alone.
    other[1] = 0x10;
    other[0] = 0x0D;
    EXPECT_EQ(decode_position_element(other, 13, &position), Result::kFailed);
    // The tolerance is one unit of the encoding, 180 / 2^31 degrees, since 49 degrees 3.5 minutes
    // has no exact 32-bit form. -180 is exactly -2^31 units, so the next check can ask for
    // equality.
    EXPECT_NEAR(coordinate_degrees(0x22E2CC0A), 49 + 3.5 / 60, 180.0 / 2147483648.0);
    EXPECT_EQ(coordinate_degrees(INT32_MIN), -180.0);
}

}  // namespace

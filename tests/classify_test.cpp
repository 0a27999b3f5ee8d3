#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "translate/translate.h"

namespace {

ReportFields fields;

// The element as hexadecimal text, or "none" when the report gives none.
std::string classify(const std::string &information) {
    std::memset(&fields, 0x55, sizeof fields);  // what lies after the text must not count
    std::memcpy(fields.information, information.c_str(), information.size() + 1);
    PositionElement element;
    if (classify_report(&fields, &element) != Result::kOk) {
        return "none";
    }
    return test_support::hex(std::string(reinterpret_cast<const char *>(element.bytes), 13));
}

struct ElementCase {
    const char *information;
    const char *element;  // hexadecimal bytes, or "none"
};

// 49 03.50 N 72 01.75 W
constexpr const char *kPosition = "0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40";

void PrintTo(const ElementCase &c, std::ostream *os) {
    *os << test_support::escaped(c.information);
}

class ElementTable : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementTable, GivesItsElementBytes) {
    EXPECT_EQ(classify(GetParam().information), GetParam().element) << GetParam().information;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ElementTable,
    ::testing::Values(
        // Each form of position report.
        ElementCase{"!4903.50N/07201.75W-", kPosition},
        ElementCase{"!/5L!!<*e7>7P[", "0C 10 23 33 33 33 CC 44 44 16 0F 42 40"},
        ElementCase{"/092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"@092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"/092345z/5L!!<*e7>7P[", "none"}, ElementCase{"/092345z\\5L!!<*e7>7P[", "none"},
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
        ElementCase{"!4903.50n/07201.75w-", "0C 10 22 E2 CC 0A 33 38 82 77 0F 42 40"},
        ElementCase{"!0000.00S/00000.00W-", "0C 10 00 00 00 00 00 00 00 00 0F 42 40"},
        ElementCase{"!4975.00N/07201.75W-", "0C 10 23 BB BB BB CC C7 7D 89 0F 42 40"},
        ElementCase{"!0000.00N/18000.00E-", "0C 10 00 00 00 00 7F FF FF FF 0F 42 40"},
        ElementCase{"!9000.00S/18000.00W-", "0C 10 C0 00 00 01 80 00 00 01 0F 42 40"},
        ElementCase{"!0000.00N/36000.00E-", "0C 10 00 00 00 00 FF FF FF FF 0F 42 40"},
        ElementCase{"!/!!!!!!!!", "0C 10 3F FF FF FF 80 00 00 01 0F 42 40"},
        ElementCase{"!/{{{{{{{{", "0C 10 BF FC 0B 02 80 07 E9 FD 0F 42 40"},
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

TEST(RelayedReport, TheCarriedHeaderReplacesTheOuterOne) {
    ASSERT_EQ(classify("}SRC>DEST,HOP:!4903.50N/07201.75W-"), kPosition);
    EXPECT_STREQ(fields.source, "SRC");
    EXPECT_STREQ(fields.destination, "DEST");
    EXPECT_STREQ(fields.path, "HOP");
}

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
    EXPECT_EQ(static_cast<std::uint32_t>(position.latitude), 0x22E2CC0Au);
    EXPECT_EQ(static_cast<std::uint32_t>(position.longitude), 0xCCC77D89u);
    EXPECT_EQ(position.altitude, 1000000u);
    for (const std::int32_t lat : {0, -1, INT32_MIN, INT32_MAX, 0x23333333}) {
        PositionElement element;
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
    other[1] = 0x10;
    other[0] = 0x0D;
    EXPECT_EQ(decode_position_element(other, 13, &position), Result::kFailed);
    EXPECT_NEAR(coordinate_degrees(0x22E2CC0A), 49 + 3.5 / 60, 180.0 / 2147483648.0);
    EXPECT_EQ(coordinate_degrees(INT32_MIN), -180.0);
}

}  // namespace

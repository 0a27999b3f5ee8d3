#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "text_support.h"
#include "translate/translate.h"

namespace {

// The element as hexadecimal text, or "none" when the report gives none.
std::string classify(const std::string &information) {
    std::memset(report_fields.information, 0x55, sizeof report_fields.information);
    std::memcpy(report_fields.information, information.c_str(), information.size() + 1);
    const int result = classify_report();
    if (result == 0) {
        return "none";
    }
    if (result != 13) {
        return "bad result " + std::to_string(result);
    }
    if (report_fields.information[13] != '\0') {
        return "byte 13 not zero";
    }
    std::string hex;
    for (int i = 0; i < 13; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", i == 0 ? "" : " ",
                      static_cast<unsigned char>(report_fields.information[i]));
        hex += two;
    }
    return hex;
}

struct ElementCase {
    const char *information;
    const char *element;  // hexadecimal bytes, or "none"
};

constexpr const char *kFirstExample = "0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40";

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
        // Worked examples.
        ElementCase{"!4903.50N/07201.75W-", kFirstExample},
        ElementCase{"!/5L!!<*e7>7P[", "0C 10 23 33 33 33 CC 44 44 16 0F 42 40"},
        ElementCase{"/092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"@092345z3356.25S/15112.50E-", "0C 10 E7 DD DD DE 6B 86 A3 14 0F 42 40"},
        ElementCase{"/092345z/5L!!<*e7>7P[", "none"}, ElementCase{"/092345z\\5L!!<*e7>7P[", "none"},
        ElementCase{"}SRC>DEST,HOP:!4903.50N/07201.75W-", kFirstExample},
        // Kinds that give nothing.
        ElementCase{"", "none"}, ElementCase{":N0CALL   :hello", "none"},
        ElementCase{";OBJECT   *092345z4903.50N/07201.75W-", "none"},
        ElementCase{")ITEM!4903.50N/07201.75W-", "none"},
        ElementCase{"$GPGGA,123519,4807.038,N,01131.000,E", "none"},
        ElementCase{"`(_fn\"Oj/]\"4-}", "none"}, ElementCase{"'(_fn\"Oj/]\"4-}", "none"},
        ElementCase{">Monitoring", "none"}, ElementCase{"!!4903.50N/07201.75W-", "none"},
        ElementCase{"!", "none"},
        // Variants of the first example.
        ElementCase{"=4903.50N/07201.75W-", kFirstExample},
        ElementCase{"!4903.50N\\07201.75W-", kFirstExample},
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
        ElementCase{"}A>B:}C>D,E*:!4903.50N/07201.75W-", kFirstExample},
        ElementCase{"}not a line", "none"}, ElementCase{"}", "none"}));

TEST(RelayedReport, TheCarriedHeaderReplacesTheOuterOne) {
    ASSERT_EQ(classify("}SRC>DEST,HOP:!4903.50N/07201.75W-"), kFirstExample);
    EXPECT_STREQ(report_fields.source, "SRC");
    EXPECT_STREQ(report_fields.destination, "DEST");
    EXPECT_STREQ(report_fields.path, "HOP");
}

TEST(ElementBytes, StoresBigEndianWithTheConstantFields) {
    unsigned char out[14];
    EXPECT_EQ(store_position_element({-2, 0x01020304}, out, sizeof out), 13u);
    const unsigned char expected[14] = {0x0C, 0x10, 0xFF, 0xFF, 0xFF, 0xFE, 0x01,
                                        0x02, 0x03, 0x04, 0x0F, 0x42, 0x40, 0x00};
    EXPECT_EQ(std::memcmp(out, expected, sizeof expected), 0);
    EXPECT_EQ(store_position_element({0, 0}, out, 13), 0u);  // no room for the zero byte
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "link/link.h"
#include "text_support.h"

namespace {

const unsigned char kElement[13] = {0x0C, 0x10, 0x22, 0xE2, 0xCC, 0x0A, 0xCC,
                                    0xC7, 0x7D, 0x89, 0x0F, 0x42, 0x40};

// Encodes header + element and returns the entries in use as hexadecimal
// text, after checking that every entry beyond the length is zero.
std::string encode(const std::string &header, const unsigned char *element = kElement) {
    char text[256];
    std::memcpy(text, header.data(), header.size());
    std::memcpy(text + header.size(), element, 13);
    text[header.size() + 13] = '\0';
    encode_ax25_frame(text);
    for (std::size_t i = static_cast<std::size_t>(frame_image.length); i < kFrameImageEntries;
         ++i) {
        if (frame_image.entries[i] != 0) {
            return "entry " + std::to_string(i) + " beyond the length is not zero";
        }
    }
    std::string hex;
    for (std::int32_t i = 0; i < frame_image.length; ++i) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", i == 0 ? "" : " ", frame_image.entries[i]);
        hex += two;
    }
    return hex;
}

const std::string kElementHex = "0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40";
const std::string kTail = " 03 77 " + kElementHex;

struct FrameCase {
    const char *header;
    std::string entries;
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << test_support::escaped(c.header);
}

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, EncodesEntryByEntry) {
    EXPECT_EQ(encode(GetParam().header), GetParam().entries) << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameTable,
    ::testing::Values(
        FrameCase{"N0CALL>APZ001,WIDE2-1:",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63" + kTail},
        FrameCase{"N0CALL-15>APZ001-3,WIDE1-1*,WIDE2-2:",
                  "00 82 A0 B4 60 60 62 E6 9C 60 86 82 98 98 7E AE 92 88 8A 62 40 E2 "
                  "AE 92 88 8A 64 40 65" +
                      kTail},
        FrameCase{"N0CALL>APZ001:", "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail},
        // "*" right after the callsign, and after the SSID.
        FrameCase{"N0CALL>APZ001,WIDE1*:",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 62 40 E1" + kTail},
        FrameCase{"N0CALL>APZ001,WIDE1-1:",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 62 40 63" + kTail},
        // "-" without a digit, SSIDs taken modulo 16, a leading zero.
        FrameCase{"N0CALL->APZ001:", "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail},
        FrameCase{"N0CALL-05>APZ001-16:", "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 6B" + kTail},
        FrameCase{"N0CALL-17>APZ001-99:", "00 82 A0 B4 60 60 62 E6 9C 60 86 82 98 98 63" + kTail},
        // An empty path entry becomes six blanks.
        FrameCase{"N0CALL>APZ001,,WIDE2-2:",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 40 40 40 40 40 40 60 "
                  "AE 92 88 8A 64 40 65" +
                      kTail},
        // Lower case is kept; a grave accent becomes 0xC0.
        FrameCase{"n0call>AP`:", "00 82 A0 C0 40 40 40 E0 DC 60 C6 C2 D8 D8 61" + kTail}));

TEST(Frame, ElementBytesAreCopiedByCount) {
    const unsigned char element[13] = {0x00, 0x3A, 0xC0, 0xDB, 0x00, 0x00, 0x3A,
                                       0x00, 0xFF, 0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(encode("N0CALL>APZ001:", element),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 "
              "00 3A C0 DB 00 00 3A 00 FF 80 00 00 00");
}

TEST(Frame, AShortFrameAfterALongOneLeavesNothingBehind) {
    std::string long_header = "N0CALL>APZ001";
    for (int i = 0; i < 20; ++i) {
        long_header += ",WIDE" + std::to_string(i % 10) + "-" + std::to_string(i % 8);
    }
    encode(long_header + ":");
    EXPECT_EQ(frame_image.length, 30 + 7 * 20);
    EXPECT_EQ(encode("N0CALL>APZ001:"), "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail);
}

TEST(Frame, DecimalDigitsAreOnlyTheTenAsciiDigits) {
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(is_decimal_digit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
    }
}

struct HeaderCase {
    const char *source;
    const char *destination;
    const char *path;
    int encodable;
};

TEST(HeaderCheck, RefusesWhatOneAddressCannotHold) {
    const HeaderCase cases[] = {
        {"N0CALL1", "APZ001", "", 0},         // seven callsign characters
        {"N0CALL", "APRS-123", "", 0},        // three SSID digits
        {"N0CALL*", "APZ001", "", 0},         // "*" on the source
        {"N0CALL", "APZ001*", "", 0},         // "*" on the destination
        {"N0CALL", "APZ001", "WIDE1*-1", 0},  // "*" before the SSID
        {"SRC", ">DEST", "", 0},              // ">" in a callsign
        {"N0CALL", "APZ001", "WIDE1-1**", 0},
        {"N0CALL", "APZ001", "TOOLONG1", 0},
        {"N0CALL", "APZ001", "WIDE1-1\r\n", 0},  // the SSID must end the field
        {"N0CALL", "APZ001", "WIDE1-1,WIDE2-1,ABCDEFG", 0},
        {"N0CALL-", "APZ001", "", 1},
        {"n0call", "APZ001-16", "", 1},
        {"N0CALL", "APZ001", ",WIDE2-2", 1},
        {"N0CALL", "APZ001", "WIDE1-1*,WIDE2-2", 1},
        {"N0CALL", "APZ001", "WIDE1*", 1},
        {"N0CALL", "APZ001", "WIDE1,", 1},
        {"N0CALL-15", "APZ001-3", "", 1},
        {"AB CD", "AP`", "", 1},
    };
    for (const HeaderCase &c : cases) {
        EXPECT_EQ(is_encodable_header(c.source, c.destination, c.path), c.encodable)
            << c.source << ">" << c.destination << "," << c.path;
    }
}

}  // namespace

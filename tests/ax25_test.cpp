#include "link/ax25.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using fixtures::encode_frame;
using fixtures::kPositionElementHex;

const std::string kTail = " 03 77 " + kPositionElementHex;

struct FrameCase {
    const char *source;
    const char *destination;
    const char *path;
    std::string entries;
};

void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << test_support::escaped(std::string(c.source) + ">" + c.destination + "," + c.path);
}

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTable, EncodesEntryByEntry) {
    const FrameCase &c = GetParam();
    FrameImage image{};
    EXPECT_EQ(encode_frame(c.source, c.destination, c.path, &image), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, FrameTable,
    ::testing::Values(
        // One digipeater, the last address.
        FrameCase{"N0CALL", "APZ001", "WIDE2-1",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 64 40 63" + kTail},
        // SSIDs on every address, and a digipeater marked repeated.
        FrameCase{"N0CALL-15", "APZ001-3", "WIDE1-1*,WIDE2-2",
                  "00 82 A0 B4 60 60 62 E6 9C 60 86 82 98 98 7E AE 92 88 8A 62 40 E2 "
                  "AE 92 88 8A 64 40 65" +
                      kTail},
        // No path: the source is the last address.
        FrameCase{"N0CALL", "APZ001", "", "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail},
        // "*" right after the callsign, and none.
        FrameCase{"N0CALL", "APZ001", "WIDE1*",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 62 40 E1" + kTail},
        FrameCase{"N0CALL", "APZ001", "WIDE1-1",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 AE 92 88 8A 62 40 63" + kTail},
        // "-" without a digit, a leading zero, SSIDs above 15 refused.
        FrameCase{"N0CALL-", "APZ001", "", "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail},
        FrameCase{"N0CALL-05", "APZ001-15", "",
                  "00 82 A0 B4 60 60 62 FE 9C 60 86 82 98 98 6B" + kTail},
        FrameCase{"N0CALL-05", "APZ001-16", "", "refused"},
        FrameCase{"N0CALL-17", "APZ001-9", "", "refused"},
        // An empty path entry becomes six blanks.
        FrameCase{"N0CALL", "APZ001", ",WIDE2-2",
                  "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 40 40 40 40 40 40 60 "
                  "AE 92 88 8A 64 40 65" +
                      kTail},
        // Lower case is kept; a grave accent becomes 0xC0.
        FrameCase{"n0call", "AP`", "", "00 82 A0 C0 40 40 40 E0 DC 60 C6 C2 D8 D8 61" + kTail}));

TEST(Frame, InformationBytesAreCopiedByCount) {
    const std::uint8_t element[13] = {0x00, 0x3A, 0xC0, 0xDB, 0x00, 0x00, 0x3A,
                                      0x00, 0xFF, 0x80, 0x00, 0x00, 0x00};
    FrameImage image{};
    EXPECT_EQ(encode_frame("N0CALL", "APZ001", "", &image, element),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 "
              "00 3A C0 DB 00 00 3A 00 FF 80 00 00 00");
}

TEST(Frame, AShortFrameAfterALongOneLeavesNothingBehind) {
    std::string long_path;
    for (int i = 0; i < 8; ++i) {  // as many digipeaters as a frame can carry
        long_path +=
            (i == 0 ? "WIDE" : ",WIDE") + std::to_string(i % 10) + "-" + std::to_string(i % 8);
    }
    FrameImage image{};
    encode_frame("N0CALL", "APZ001", long_path.c_str(), &image);
    EXPECT_EQ(image.length, 30u + 7 * 8);
    EXPECT_EQ(encode_frame("N0CALL", "APZ001", "", &image),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail);
}

// An SSID is one or two of the ten ASCII digits; any other byte after the
// "-" leaves the address with text AX.25 cannot hold.
TEST(Frame, SsidDigitsAreOnlyTheTenAsciiDigits) {
    for (int c = 1; c < 256; ++c) {
        const std::string source = std::string("N0CALL-") + static_cast<char>(c);
        FrameImage image{};
        const bool digit = c >= '0' && c <= '9';
        ASSERT_EQ(ax25_encode(source.c_str(), "APZ001", "", fixtures::kPositionElement, 13, &image),
                  digit ? Result::kOk : Result::kFailed)
            << c;
        if (digit) {
            EXPECT_EQ(image.bytes[14], 0x61 | ((c - '0') * 2)) << c;
        }
    }
}

struct HeaderCase {
    const char *source;
    const char *destination;
    const char *path;
    bool encodable;
};

TEST(HeaderCheck, RefusesWhatOneAddressCannotHold) {
    const HeaderCase cases[] = {
        {"N0CALL1", "APZ001", "", false},         // seven callsign characters
        {"N0CALL", "APRS-123", "", false},        // three SSID digits
        {"N0CALL*", "APZ001", "", false},         // "*" on the source
        {"N0CALL", "APZ001*", "", false},         // "*" on the destination
        {"N0CALL", "APZ001", "WIDE1*-1", false},  // "*" before the SSID
        {"SRC", ">DEST", "", false},              // ">" in a callsign
        {"N0CALL", "APZ001", "WIDE1-1**", false},
        {"N0CALL", "APZ001", "TOOLONG1", false},
        {"N0CALL", "APZ001", "WIDE1-1\r\n", false},  // the SSID must end the field
        {"N0CALL", "APZ001", "WIDE1-1,WIDE2-1,ABCDEFG", false},
        {"N0CALL-", "APZ001", "", true},
        {"n0call", "APZ001-15", "", true},
        // SSIDs 0 to 15 only, on every address.
        {"N0CALL-15", "APZ001", "", true},
        {"N0CALL-16", "APZ001", "", false},
        {"N0CALL-99", "APZ001", "", false},
        {"N0CALL", "APZ001-16", "", false},
        {"N0CALL", "APZ001-31", "", false},
        {"N0CALL", "APZ001", "WIDE2-15*", true},
        {"N0CALL", "APZ001", "WIDE2-16", false},
        {"N0CALL", "APZ001", "WIDE1-1,WIDE2-45*", false},
        // At most 8 digipeaters.
        {"N0CALL", "APZ001", "A,B,C,D,E,F,G,H", true},
        {"N0CALL", "APZ001", "A,B,C,D,E,F,G,H,I", false},
        {"N0CALL", "APZ001", ",,,,,,,", true},
        {"N0CALL", "APZ001", ",,,,,,,,", false},
        {"N0CALL", "APZ001", ",WIDE2-2", true},
        {"N0CALL", "APZ001", "WIDE1-1*,WIDE2-2", true},
        {"N0CALL", "APZ001", "WIDE1*", true},
        {"N0CALL", "APZ001", "WIDE1,", true},
        {"N0CALL-15", "APZ001-3", "", true},
        {"AB CD", "AP`", "", true},
    };
    for (const HeaderCase &c : cases) {
        FrameImage image{};
        image.length = 5;
        image.bytes[4] = 0x55;  // a refused header leaves the image as it was
        const Result result =
            ax25_encode(c.source, c.destination, c.path, fixtures::kPositionElement, 13, &image);
        EXPECT_EQ(result, c.encodable ? Result::kOk : Result::kFailed)
            << c.source << ">" << c.destination << "," << c.path;
        if (!c.encodable) {
            EXPECT_EQ(image.length, 5u);
            EXPECT_EQ(image.bytes[4], 0x55);
        }
    }
}

// ------------------------------------------------------------ reading back

// The image of a frame with a repeated digipeater, read back field by field.
TEST(FrameDecode, ReadsTheAddressFieldControlAndPid) {
    const std::string image = test_support::unhex(
        "00 82 A0 B4 60 60 62 E6 9C 60 86 82 98 98 7E AE 92 88 8A 62 40 E2 AE 92 88 8A 64 40 65 "
        "03 77 " +
        kPositionElementHex);
    Ax25Frame frame;
    ASSERT_EQ(
        ax25_decode(reinterpret_cast<const std::uint8_t *>(image.data()), image.size(), &frame),
        Result::kOk);
    EXPECT_EQ(frame.kiss_command, 0x00);
    ASSERT_EQ(frame.address_count, 4u);
    const char *callsigns[] = {"APZ001", "N0CALL", "WIDE1", "WIDE2"};
    const int ssids[] = {3, 15, 1, 2};
    const bool high_bits[] = {true, false, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(frame.addresses[i].callsign),
                              frame.addresses[i].callsign_length),
                  callsigns[i]);
        EXPECT_EQ(frame.addresses[i].ssid, ssids[i]);
        EXPECT_EQ(frame.addresses[i].high_bit, high_bits[i]) << i;
    }
    EXPECT_EQ(frame.control, 0x03);
    EXPECT_EQ(frame.pid, 0x77);
    ASSERT_EQ(frame.information_length, 13u);
    EXPECT_EQ(std::memcmp(frame.information, fixtures::kPositionElement, 13), 0);
}

// Every frame the table encodes reads back as the fields it came from.
TEST(FrameDecode, ReadsBackWhatTheEncoderWrote) {
    const char *headers[][3] = {{"N0CALL-15", "APZ001-3", "WIDE1-1*,WIDE2-2"},
                                {"N0CALL", "APZ001", ""},
                                {"n0call", "AP`", ",WIDE2-2"},
                                {"AB CD", "X-9", "A*,B,C-1*"}};
    for (const auto &h : headers) {
        FrameImage image{};
        ASSERT_EQ(ax25_encode(h[0], h[1], h[2], fixtures::kPositionElement, 13, &image),
                  Result::kOk);
        Ax25Frame frame;
        ASSERT_EQ(ax25_decode(image.bytes, image.length, &frame), Result::kOk);
        auto text = [](const Ax25Address &a, bool star) {
            std::string t(reinterpret_cast<const char *>(a.callsign), a.callsign_length);
            if (a.ssid != 0) {
                t += "-" + std::to_string(a.ssid);
            }
            return star && a.high_bit ? t + "*" : t;
        };
        std::string path;
        for (std::size_t i = 2; i < frame.address_count; ++i) {
            path += (i > 2 ? "," : "") + text(frame.addresses[i], true);
        }
        EXPECT_EQ(text(frame.addresses[1], false), h[0]);
        EXPECT_EQ(text(frame.addresses[0], false), h[1]);
        EXPECT_EQ(path, h[2]);
        EXPECT_EQ(frame.information_length, 13u);
    }
}

TEST(FrameDecode, RefusesWhatIsNoFrame) {
    struct {
        const char *image;
        const char *fault;
    } cases[] = {
        {"", "empty"},
        {"00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60", "address field not ended"},
        {"00 82 A0 B4 60 60 62 E1 03 77", "fewer than two addresses"},
        {"00 82 A0 B4 61 60 62 E0 9C 60 86 82 98 98 61 03 77", "extension bit inside a callsign"},
        {"00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03",
         "no control and PID after the addresses"},
    };
    for (const auto &c : cases) {
        const std::string image = test_support::unhex(c.image);
        Ax25Frame frame;
        ASSERT_EQ(
            ax25_decode(reinterpret_cast<const std::uint8_t *>(image.data()), image.size(), &frame),
            Result::kFailed)
            << c.image;
        EXPECT_STREQ(frame.fault, c.fault);
    }
}

}  // namespace

/*
 * Checks that AX.25 frames are built from TNC2-style addresses and read back. Encoding is compared
 * byte by byte as hex text, then at its limits: 8 digipeaters, SSID 15, a full image. Reading a
 * single address is tested apart from whole frames, with the exact fault expected for each
 * refusal. The last tests decode images written by hand or by the encoder itself, so both
 * directions must agree on one layout: a KISS command byte, destination, source, digipeaters,
 * control, PID and information.
 */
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

// Control 03, PID 77 and the 13 information bytes end each frame the table accepts. The leading
// space keeps the text joined correctly to the last address byte before it.
const std::string kTail = " 03 77 " + kPositionElementHex;

// The entries are an owning std::string because the table builds them by adding kTail; a pointer
// into that temporary would dangle.
struct FrameCase {
    const char *source;
    const char *destination;
    const char *path;
    // The whole image as spaced hex, or "refused" when the header cannot be encoded.
    std::string entries;
};

// GoogleTest finds this by argument lookup and shows the header in TNC2 order instead of a dump of
// the struct. Escaping keeps bytes such as 0xCE readable in the output.
void PrintTo(const FrameCase &c, std::ostream *os) {
    *os << test_support::escaped(std::string(c.source) + ">" + c.destination + "," + c.path);
}

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

// The fixture's encode_frame gives hex text on success and "refused" on failure, so one string
// comparison covers both outcomes.
TEST_P(FrameTable, EncodesEntryByEntry) {
    const FrameCase &c = GetParam();
    FrameImage image{};
    EXPECT_EQ(encode_frame(c.source, c.destination, c.path, &image), c.entries);
}

// Each callsign character goes out shifted left by one and short callsigns are padded with spaces:
// "N" 0x4E becomes 9C, a space 0x20 becomes 40. The seventh byte is 0x60 plus twice the SSID, plus
// 0x80 on the destination or a repeated digipeater, plus 1 on the last address. So N0CALL-15
// before a path ends in 7E, WIDE1-1* before another digipeater in E2, and a final WIDE2-2 in 65.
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
        // A leading zero; SSIDs above 15 refused.
        FrameCase{"N0CALL-05", "APZ001-15", "",
                  "00 82 A0 B4 60 60 62 FE 9C 60 86 82 98 98 6B" + kTail},
        FrameCase{"N0CALL-05", "APZ001-16", "", "refused"},
        FrameCase{"N0CALL-17", "APZ001-9", "", "refused"},
        // No address is filled in, masked or cut to fit: a "-" without an
        // SSID, an empty path entry, lower case, a byte with the high bit
        // set (0xCE would go out as "N") are refused.
        FrameCase{"N0CALL-", "APZ001", "", "refused"},
        FrameCase{"N0CALL", "APZ001", ",WIDE2-2", "refused"},
        FrameCase{"N0CALL", "APZ001", "WIDE2-2,", "refused"},
        FrameCase{"n0call", "APZ001", "", "refused"}, FrameCase{"N0CALL", "AP`", "", "refused"},
        FrameCase{"\xCE"
                  "0CALL",
                  "APZ001", "", "refused"},
        FrameCase{"N0CALL",
                  "AP\xC1"
                  "001",
                  "", "refused"}));

// The zeros would cut short a copy that stopped at a terminator. C0 and DB are the bytes KISS
// escapes on the line; the image must hold them unescaped, so escaping belongs to a later step.
TEST(Frame, InformationBytesAreCopiedByCount) {
    const std::uint8_t element[13] = {0x00, 0x3A, 0xC0, 0xDB, 0x00, 0x00, 0x3A,
                                      0x00, 0xFF, 0x80, 0x00, 0x00, 0x00};
    FrameImage image{};
    EXPECT_EQ(encode_frame("N0CALL", "APZ001", "", &image, element),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 "
              "00 3A C0 DB 00 00 3A 00 FF 80 00 00 00");
}

TEST(Frame, AShortFrameAfterALongOneLeavesNothingBehind) {
    // Builds "WIDE0-0,WIDE1-1" and so on up to "WIDE7-7".
    std::string long_path;
    for (int i = 0; i < 8; ++i) {  // as many digipeaters as a frame can carry
        long_path +=
            (i == 0 ? "WIDE" : ",WIDE") + std::to_string(i % 10) + "-" + std::to_string(i % 8);
    }
    FrameImage image{};
    encode_frame("N0CALL", "APZ001", long_path.c_str(), &image);
    // Without digipeaters a frame takes 1 command byte, 14 for two addresses, 2 for control and
    // PID and 13 of information, which is 30; each digipeater adds 7.
    EXPECT_EQ(image.length, 30u + 7 * 8);
    // The same image is reused on purpose: its length must drop from 86 back to 30, with no
    // digipeater bytes left in the result.
    EXPECT_EQ(encode_frame("N0CALL", "APZ001", "", &image),
              "00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61" + kTail);
}

// An SSID is one or two of the ten ASCII digits; any other byte after the
// "-" leaves the address with text AX.25 cannot hold.
TEST(Frame, SsidDigitsAreOnlyTheTenAsciiDigits) {
    // Starts at 1 because a zero byte would end the C string and test "N0CALL-" instead.
    for (int c = 1; c < 256; ++c) {
        const std::string source = std::string("N0CALL-") + static_cast<char>(c);
        FrameImage image{};
        const bool digit = c >= '0' && c <= '9';
        ASSERT_EQ(ax25_encode(source.c_str(), "APZ001", "", fixtures::kPositionElement, 13, &image),
                  digit ? Result::kOk : Result::kFailed)
            << c;
        if (digit) {
            // Byte 14 is the source's SSID byte: one command byte, seven for the destination, six
            // for the callsign. With no path the source is also the last address, so the low bit
            // is set: "9" gives 0x61 | 0x12 = 0x73.
            EXPECT_EQ(image.bytes[14], 0x61 | ((c - '0') * 2)) << c;
        }
    }
}

// A header of addresses as read: the frame holds at most 8 digipeaters and
// 1025 entries (8 digipeaters leave 952 for the information); past either,
// nothing is written.
TEST(Frame, AHeaderOfAddressesIsRefusedWholeWhenItDoesNotFit) {
    // One header serves all the cases; only its digipeater count changes between them.
    Ax25Header header{};
    Ax25AddressProblem problem{};
    ASSERT_EQ(ax25_read_address("N0CALL", 6, false, &header.source, &problem), Result::kOk);
    ASSERT_EQ(ax25_read_address("APZ001", 6, false, &header.destination, &problem), Result::kOk);
    for (Ax25Address &digipeater : header.digipeaters) {
        // The flag true permits the "*" mark, which sets the high bit in the digipeater's SSID
        // byte.
        ASSERT_EQ(ax25_read_address("WIDE2-1*", 8, true, &digipeater, &problem), Result::kOk);
    }
    // As long as the largest length asked for below. The fill value differs from the zeroed image,
    // so finding it in the last entry shows that the information reached the end.
    const std::vector<std::uint8_t> information(1009, 0x3A);
    // The fixed parts take 17 entries, and 8 digipeaters take 56 more: 1025 - 73 = 952 and 1025 -
    // 17 = 1008 are the largest lengths that fit. Nine digipeaters with 13 bytes would need only
    // 93 entries, so that case is refused for the count alone.
    struct {
        std::size_t digipeaters;
        std::size_t information_length;
        Result result;
        // For the repeated WIDE2-1 it is 0x80 + 0x60 + 2 + 1 = E3; for N0CALL as the last address,
        // 61.
        std::uint8_t last_ssid_byte;  // the extension bit on the last address
    } cases[] = {{8, 952, Result::kOk, 0xE3},
                 {8, 953, Result::kFailed, 0},
                 {9, 13, Result::kFailed, 0},
                 {0, 1008, Result::kOk, 0x61},
                 {0, 1009, Result::kFailed, 0}};
    for (const auto &c : cases) {
        FrameImage image{};
        // Marks the image with a length and a byte that must both survive a refusal.
        image.length = 5;
        image.bytes[4] = 0x55;
        header.digipeater_count = c.digipeaters;
        EXPECT_EQ(ax25_encode(header, information.data(), c.information_length, &image), c.result)
            << c.digipeaters << " " << c.information_length;
        if (c.result == Result::kOk) {
            // Both accepted cases fill the image exactly, so the length equals the capacity.
            EXPECT_EQ(image.length, kFrameImageCapacity);
            // The last address's SSID byte moves by 7 for each digipeater: 14 with none, 70 with
            // eight.
            EXPECT_EQ(image.bytes[14 + 7 * c.digipeaters], c.last_ssid_byte);
            EXPECT_EQ(image.bytes[kFrameImageCapacity - 1], 0x3A);
        } else {
            EXPECT_EQ(image.length, 5u);
            EXPECT_EQ(image.bytes[4], 0x55);
        }
    }
}

struct HeaderCase {
    const char *source;
    const char *destination;
    const char *path;
    bool encodable;
};

// Goes through the text form of ax25_encode, where one bad address refuses the whole header. The
// path of seven commas stands for eight empty entries, which the limit of 8 alone would let
// through.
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
        {"N0CALL-", "APZ001", "", false},
        {"n0call", "APZ001-15", "", false},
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
        {"N0CALL", "APZ001", ",,,,,,,", false},
        {"N0CALL", "APZ001", ",WIDE2-2", false},
        {"N0CALL", "APZ001", "WIDE1-1*,WIDE2-2", true},
        {"N0CALL", "APZ001", "WIDE1*", true},
        {"N0CALL", "APZ001", "WIDE1,", false},
        {"N0CALL-15", "APZ001-3", "", true},
        {"AB CD", "APZ001", "", false},
    };
    for (const HeaderCase &c : cases) {
        FrameImage image{};
        image.length = 5;
        image.bytes[4] = 0x55;  // a refused header leaves the image as it was
        // Calls the encoder directly, since the check below needs both the result and the image as
        // the refusal left it.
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

// One address as TNC2 text writes it, read as AX.25 allows it: what is
// refused, and why, with the byte or number the fault names.
struct AddressCase {
    const char *text;
    // Whether the address is read as a digipeater, the one place where a trailing "*" is accepted.
    bool digipeater;
    Ax25AddressFault fault;
    int detail;  // the byte or the number the fault names
};

void PrintTo(const AddressCase &c, std::ostream *os) {
    *os << test_support::escaped(c.text);
}

class AddressRules : public ::testing::TestWithParam<AddressCase> {};

// Each text must give the first fault met, with the detail that belongs to it, and success must go
// together with kNone.
TEST_P(AddressRules, ReadsOrRefusesWithTheFirstFault) {
    using F = Ax25AddressFault;
    const AddressCase &c = GetParam();
    Ax25Address address{};
    Ax25AddressProblem problem{};
    const Result result =
        ax25_read_address(c.text, std::strlen(c.text), c.digipeater, &address, &problem);
    EXPECT_EQ(result, c.fault == F::kNone ? Result::kOk : Result::kFailed);
    EXPECT_EQ(problem.fault, c.fault);
    // These two faults name the SSID's value, the others a byte. Faults with no byte to name, such
    // as kEmpty or kSsidMissing, are expected to leave it zero.
    if (c.fault == F::kSsidDigits || c.fault == F::kSsidAbove15) {
        EXPECT_EQ(problem.number, c.detail);
    } else if (c.fault != F::kNone) {
        // The detail is an int such as 0xCE, so a byte with the high bit set must come back as
        // 206, not as a negative number.
        EXPECT_EQ(problem.byte, c.detail);
    }
}

using F = Ax25AddressFault;

// Several rows fix which fault wins. In "N0CALL\r\n" the carriage return is the seventh character,
// so the callsign is too long; in "WIDE1\r\n" it is the sixth and is refused as a character.
// "N0CALL-016" fails for its three digits although "N0CALL-16" fails for its value.
INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRules,
    ::testing::Values(
        AddressCase{"N0CALL", false, F::kNone, 0}, AddressCase{"N0CALL-15", false, F::kNone, 0},
        AddressCase{"A-0", false, F::kNone, 0}, AddressCase{"N0CALL-05", false, F::kNone, 0},
        AddressCase{"WIDE1-1*", true, F::kNone, 0}, AddressCase{"WIDE1*", true, F::kNone, 0},
        AddressCase{"", false, F::kEmpty, 0}, AddressCase{"-1", false, F::kEmpty, 0},
        AddressCase{"*", true, F::kEmpty, 0}, AddressCase{"TOOLONG", false, F::kCallsignTooLong, 0},
        AddressCase{"n0call", false, F::kCallsignCharacter, 'n'},
        AddressCase{"N0 CAL", false, F::kCallsignCharacter, ' '},
        AddressCase{"N0\x01"
                    "CAL",
                    false, F::kCallsignCharacter, 0x01},
        AddressCase{"!!!!", false, F::kCallsignCharacter, '!'},
        AddressCase{"N\"<&\\", false, F::kCallsignCharacter, '"'},
        AddressCase{"\xCE"
                    "0CALL",
                    false, F::kCallsignCharacter, 0xCE},
        AddressCase{"AP\xC1"
                    "001",
                    false, F::kCallsignCharacter, 0xC1},
        AddressCase{"N0CALL\r\n", false, F::kCallsignTooLong, 0},
        AddressCase{"WIDE1\r\n", true, F::kCallsignCharacter, '\r'},
        AddressCase{"N0CALL-", false, F::kSsidMissing, 0},
        AddressCase{"WIDE1-*", true, F::kSsidMissing, 0},
        AddressCase{"N0CALL-A", false, F::kSsidCharacter, 'A'},
        AddressCase{"N0CALL-1A", false, F::kSsidCharacter, 'A'},
        AddressCase{"N0CALL-1-", false, F::kSsidCharacter, '-'},
        AddressCase{"N0CALL-123", false, F::kSsidDigits, 123},
        AddressCase{"N0CALL-016", false, F::kSsidDigits, 16},
        AddressCase{"N0CALL-16", false, F::kSsidAbove15, 16},
        AddressCase{"WIDE2-99*", true, F::kSsidAbove15, 99},
        AddressCase{"N0CALL*", false, F::kMarkNotAllowed, '*'},
        AddressCase{"N0CALL-1*", false, F::kMarkNotAllowed, '*'},
        AddressCase{"WIDE1**", true, F::kAfterMark, '*'},
        AddressCase{"WIDE1*-1", true, F::kAfterMark, '-'}));

TEST(AddressRules, EveryByteIsACallsignCharacterOnlyWhenAToZOrADigit) {
    for (int c = 1; c < 256; ++c) {
        // Has no terminator: the reader is given the length, here 6, and must not look beyond it.
        const char text[] = {'N', static_cast<char>(c), 'C', 'A', 'L', 'L'};
        Ax25Address address{};
        Ax25AddressProblem problem{};
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // These two end the callsign, so what follows would be judged by the SSID or mark rules
        // instead; they are left out here and covered by the table above.
        const bool ends_callsign = c == '-' || c == '*';
        if (ends_callsign) {
            continue;
        }
        EXPECT_EQ(ax25_read_address(text, sizeof text, false, &address, &problem),
                  allowed ? Result::kOk : Result::kFailed)
            << c;
        if (allowed) {
            // The address holds characters as written; the shift by one bit is applied only when a
            // frame is encoded.
            EXPECT_EQ(address.callsign[1], c);
            EXPECT_EQ(address.callsign_length, 6u);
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
    // Stops the test here on a wrong count, before the loop reads four addresses.
    ASSERT_EQ(frame.address_count, 4u);
    // In the frame's order, destination before source, which is the reverse of TNC2 text. The
    // lengths leave out the padding, so WIDE1 reads back as five characters.
    const char *callsigns[] = {"APZ001", "N0CALL", "WIDE1", "WIDE2"};
    const int ssids[] = {3, 15, 1, 2};
    // Taken from the SSID bytes E6, 7E, E2 and 65: set on the destination and on the digipeater
    // that has repeated the frame.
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
    // Must hold before the comparison below, which reads 13 bytes whatever the length says.
    ASSERT_EQ(frame.information_length, 13u);
    EXPECT_EQ(std::memcmp(frame.information, fixtures::kPositionElement, 13), 0);
}

// Every frame the table encodes reads back as the fields it came from.
TEST(FrameDecode, ReadsBackWhatTheEncoderWrote) {
    // Written so that the text can come back unchanged: no "-0" and no leading zero, as the
    // decoded SSID is only a number.
    const char *headers[][3] = {{"N0CALL-15", "APZ001-3", "WIDE1-1*,WIDE2-2"},
                                {"N0CALL", "APZ001", ""},
                                {"Z9Z9Z9-14", "APRS", "WIDE1*,WIDE2-1"},
                                {"A", "X-9", "A*,B,C-1*"}};
    for (const auto &h : headers) {
        FrameImage image{};
        ASSERT_EQ(ax25_encode(h[0], h[1], h[2], fixtures::kPositionElement, 13, &image),
                  Result::kOk);
        Ax25Frame frame;
        ASSERT_EQ(ax25_decode(image.bytes, image.length, &frame), Result::kOk);
        // Puts an address back into TNC2 text. The star is asked for only in the path: the
        // destination's high bit is set in each encoded frame and would otherwise show as "*".
        auto text = [](const Ax25Address &a, bool star) {
            std::string t(reinterpret_cast<const char *>(a.callsign), a.callsign_length);
            if (a.ssid != 0) {
                t += "-" + std::to_string(a.ssid);
            }
            return star && a.high_bit ? t + "*" : t;
        };
        std::string path;
        // Addresses 0 and 1 are destination and source, so the path starts at 2; with no
        // digipeaters it stays empty, as in the second header.
        for (std::size_t i = 2; i < frame.address_count; ++i) {
            path += (i > 2 ? "," : "") + text(frame.addresses[i], true);
        }
        EXPECT_EQ(text(frame.addresses[1], false), h[0]);
        EXPECT_EQ(text(frame.addresses[0], false), h[1]);
        EXPECT_EQ(path, h[2]);
        EXPECT_EQ(frame.information_length, 13u);
    }
}

// Each image breaks one rule. In the second no SSID byte has the low bit set, so the addresses
// never end; in the third it is set on the destination already, leaving one address; in the fourth
// it is on the destination's fourth character, 61 instead of 60; the last stops after the control
// byte.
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
        // Compares the fault's wording, so changing a message in the decoder means changing it
        // here too.
        EXPECT_STREQ(frame.fault, c.fault);
    }
}

}  // namespace

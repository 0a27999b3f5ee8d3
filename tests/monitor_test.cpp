#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "link/kiss.h"
#include "monitor/monitor_line.h"

namespace {

// Every line the decoder prints for a whole stream.
std::vector<std::string> decode(const std::string &stream) {
    KissDecoder decoder;
    kiss_decoder_reset(&decoder);
    std::vector<std::string> lines;
    char line[kMonitorLineCapacity];
    auto take = [&](KissEvent event) {
        if (event == KissEvent::kFrame) {
            static_cast<void>(  // a bad frame's line says so itself
                format_monitor_line(decoder.frame, decoder.length, line, sizeof line));
            lines.emplace_back(line);
        } else if (event == KissEvent::kBadFrame) {
            lines.push_back(std::string("bad frame: ") + decoder.fault);
        }
    };
    for (unsigned char c : stream) {
        take(kiss_decoder_push(&decoder, c));
    }
    take(kiss_decoder_finish(&decoder));
    return lines;
}

using fixtures::kPathlessMonitorLine;
using fixtures::kPathlessWireHex;
using fixtures::kPositionMonitorLine;
using fixtures::kPositionWireHex;

struct DecodeCase {
    const char *name;
    std::string stream_hex;
    std::vector<std::string> lines;
};

void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, PrintsOneLinePerFrame) {
    EXPECT_EQ(decode(test_support::unhex(GetParam().stream_hex)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTable,
    ::testing::Values(
        DecodeCase{"position with a digipeater", kPositionWireHex, {kPositionMonitorLine}},
        DecodeCase{"pathless", kPathlessWireHex, {kPathlessMonitorLine}},
        DecodeCase{"escapes",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 77 0C 10 DB DD 00 00 00 DB "
                   "DC 00 00 00 0F 42 40 C0",
                   {"N0CALL>APZ001: position -52.031250 -90.000000 altitude 1000000"}},
        DecodeCase{
            "SSIDs and a repeated digipeater",
            "C0 00 82 A0 B4 60 60 62 E6 9C 60 86 82 98 98 7E AE 92 88 8A 62 40 E2 AE 92 88 8A "
            "64 40 65 03 77 0C 10 22 E2 CC 0A CC C7 7D 89 0F 42 40 C0",
            {"N0CALL-15>APZ001-3,WIDE1-1*,WIDE2-2: position 49.058333 -72.029167 altitude "
             "1000000"}},
        DecodeCase{"back to back sharing one FEND",
                   kPositionWireHex + kPathlessWireHex.substr(2),
                   {kPositionMonitorLine, kPathlessMonitorLine}},
        DecodeCase{"noise before the first FEND",
                   "41 42 DB DC 00 " + kPositionWireHex,
                   {kPositionMonitorLine}},
        DecodeCase{"a bad escape, then a good frame",
                   "C0 00 82 DB 41 C0 " + kPathlessWireHex.substr(3),
                   {"bad frame: FESC not followed by TFEND or TFESC", kPathlessMonitorLine}},
        DecodeCase{"truncated",
                   kPositionWireHex.substr(0, 60),
                   {"bad frame: cut off by the end of the stream"}},
        DecodeCase{"not a position element",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 F0 3E 4D C0",
                   {"N0CALL>APZ001: control 0x03 pid 0xF0 information 3e 4d"}},
        DecodeCase{"address field never ended",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 60 C0",
                   {"bad frame: address field not ended"}},
        DecodeCase{"only one address",
                   "C0 00 82 A0 B4 60 60 62 E1 03 77 C0",
                   {"bad frame: fewer than two addresses"}},
        DecodeCase{"not a data frame",
                   "C0 01 82 A0 C0",
                   {"bad frame: KISS command 0x01 is not a data frame"}}));

TEST(Decoder, AnOverLongFrameIsRefusedAndTheNextOneStillDecodes) {
    std::string stream = "\xC0";
    stream += std::string(kFrameImageCapacity + 1, 'A');
    stream += test_support::unhex(kPathlessWireHex);
    EXPECT_EQ(decode(stream), (std::vector<std::string>{"bad frame: longer than 1025 bytes",
                                                        kPathlessMonitorLine}));
}

}  // namespace

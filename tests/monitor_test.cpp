#include "monitor/monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/dated_name.h"
#include "fake_clock.h"
#include "fixtures.h"
#include "link/kiss.h"
#include "monitor/frame.h"
#include "record_support.h"
#include "test_support.h"

namespace {

// Every line the decoder prints for a whole stream.
std::vector<std::string> decode(const std::string &stream) {
    KissDecoder decoder;
    kiss_decoder_reset(&decoder);
    std::vector<std::string> lines;
    char line[kMonitorLineCapacity];
    MonitorFrame frame;
    auto take = [&](KissEvent event) {
        // The line is formatted whether or not decoding succeeded, so monitor_decode_frame must
        // leave a printable frame on failure too. Faults found by the KISS decoder never reach it
        // and get their prefix below.
        if (event == KissEvent::kFrame) {
            static_cast<void>(  // a bad frame's line says so itself
                monitor_decode_frame(decoder.frame, decoder.length, &frame));
            format_monitor_line(frame, line, sizeof line);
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase; a failing case is then shown by its name.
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
        DecodeCase{"neither Velmora nor APRS",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 CF 3E 4D C0",
                   {"N0CALL>APZ001: control 0x03 pid 0xCF information 3e 4d"}},
        DecodeCase{"an APRS status",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 F0 3E 4D C0",
                   {"N0CALL>APZ001: status \"M\""}},
        DecodeCase{"APRS text with a zero byte",
                   "C0 00 82 A0 B4 60 60 62 E0 9C 60 86 82 98 98 61 03 F0 3E 00 C0",
                   {"N0CALL>APZ001: control 0x03 pid 0xF0 information 3e 00"}},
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
    // The first FEND of this good frame also closes the over-long one, so the decoder has to
    // recover on that very byte.
    stream += test_support::unhex(kPathlessWireHex);
    EXPECT_EQ(decode(stream), (std::vector<std::string>{"bad frame: longer than 1025 bytes",
                                                        kPathlessMonitorLine}));
}

// An APRS frame from N0CALL, its destination and information as given:
// its line, and the position the maps take (its kind, source, the header
// it came under, degrees).
struct AprsLineCase {
    const char *destination;
    std::string information;
    std::string line;
    std::string position;  // "" when the frame puts nothing on the maps
};

void PrintTo(const AprsLineCase &c, std::ostream *os) {
    *os << test_support::escaped(c.information);
}

class AprsLines : public ::testing::TestWithParam<AprsLineCase> {};

TEST_P(AprsLines, PrintOneLineAndTheirPosition) {
    const AprsLineCase &c = GetParam();
    FrameImage image{};
    ASSERT_EQ(ax25_encode("N0CALL", c.destination, "WIDE1-1",
                          reinterpret_cast<const std::uint8_t *>(c.information.data()),
                          c.information.size(), &image),
              Result::kOk);
    // The image's PID is posbeam's; an APRS frame's is 0xF0.
    const std::size_t pid_at = 1 + 3 * 7 + 1;
    ASSERT_EQ(image.bytes[pid_at], kAx25PidVelmora);
    image.bytes[pid_at] = kAx25PidNoLayer3;
    MonitorFrame frame;
    ASSERT_EQ(monitor_decode_frame(image.bytes, image.length, &frame), Result::kOk);
    char line[kMonitorLineCapacity];
    format_monitor_line(frame, line, sizeof line);
    EXPECT_EQ(line, "N0CALL>" + std::string(c.destination) + ",WIDE1-1: " + c.line);
    std::string position;
    if (frame.has_position) {
        char degrees[64];
        std::snprintf(degrees, sizeof degrees, " at %.6f %.6f", frame.position.latitude,
                      frame.position.longitude);
        position = std::string(position_kind_name(frame.position.kind)) + " " +
                   frame.position.source + " from " + frame.position.sender + ">" +
                   frame.position.destination + "," + frame.position.path + degrees;
    }
    EXPECT_EQ(position, c.position);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, AprsLines,
    ::testing::Values(
        AprsLineCase{"APRS", "!4903.50N/07201.75W-Test 001234",
                     "position 49.058333 -72.029167 symbol /- comment \"Test 001234\"",
                     "position N0CALL from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        AprsLineCase{"APRS", "@092345/4903.50N/07201.75W>088/036",
                     "position 49.058333 -72.029167 symbol /> course 88 speed 36 kn",
                     "position N0CALL from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        AprsLineCase{"APRS", "=/5L!!<*e7>7P[",
                     "position 49.500000 -72.750004 symbol /> course 88 speed 36 kn",
                     "position N0CALL from N0CALL>APRS,WIDE1-1 at 49.500000 -72.750004"},
        AprsLineCase{"S32UVT", "`(_fn\"Oj/\x01",
                     "mic-e Returning position 33.427333 -112.129000 symbol /j course 251 speed "
                     "20 kn comment \"\\x01\"",
                     "position N0CALL from N0CALL>S32UVT,WIDE1-1 at 33.427333 -112.129000"},
        AprsLineCase{"APRS", ";LEADER   *092345z4903.50N/07201.75W>088/036",
                     "object \"LEADER\" position 49.058333 -72.029167 symbol /> course 88 speed "
                     "36 kn",
                     "object LEADER from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        AprsLineCase{"APRS", ";LEADER   _092345z4903.50N/07201.75W>088/036",
                     "object \"LEADER\" killed position 49.058333 -72.029167 symbol /> course 88 "
                     "speed 36 kn",
                     ""},
        AprsLineCase{"APRS", ")AID #2!4903.50N/07201.75WA",
                     "item \"AID #2\" position 49.058333 -72.029167 symbol /A",
                     "item AID #2 from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        // An object whose name needs escapes: the maps keep its bytes.
        AprsLineCase{"APRS", ";\"\"\"\"\"\"\"A1*092345z4903.50N/07201.75W>",
                     "object \"\\x22\\x22\\x22\\x22\\x22\\x22\\x22A1\" position 49.058333 "
                     "-72.029167 symbol />",
                     "object \"\"\"\"\"\"\"A1 from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        // A relayed report is the header it carries, its sender that
        // header's source, an object's too.
        AprsLineCase{"APRS", "}W1AW>APRS,TCPIP,N0CALL*:!4903.50N/07201.75W-",
                     "relayed W1AW>APRS,TCPIP,N0CALL*: position 49.058333 -72.029167 symbol /-",
                     "position W1AW from W1AW>APRS,TCPIP,N0CALL* at 49.058333 -72.029167"},
        AprsLineCase{"APRS", "}N0EVL>APZ999,TCPIP,N0IGT*:;N0OPR-7  *092345z4903.50N/07201.75W>",
                     "relayed N0EVL>APZ999,TCPIP,N0IGT*: object \"N0OPR-7\" position 49.058333 "
                     "-72.029167 symbol />",
                     "object N0OPR-7 from N0EVL>APZ999,TCPIP,N0IGT* at 49.058333 -72.029167"},
        AprsLineCase{"APRS", "}>APZ999,TCPIP,N0IGT*:!4903.50N/07201.75W>",
                     "relayed >APZ999,TCPIP,N0IGT*: bad position (empty source) "
                     "\"!4903.50N/07201.75W>\"",
                     ""},
        // Its callsigns' bytes that TNC2 separates by escaped, and UTF-8 kept.
        AprsLineCase{"APRS", "}Caf\xC3\xA9:1,x>AP\xFFZ,TCP>IP*:!4903.50N/07201.75W>",
                     "relayed Caf\xC3\xA9\\x3A1\\x2Cx>AP\\xFFZ,TCP\\x3EIP*: position 49.058333 "
                     "-72.029167 symbol />",
                     "position Caf\xC3\xA9\\x3A1\\x2Cx from Caf\xC3\xA9\\x3A1\\x2Cx>AP\\xFFZ,"
                     "TCP\\x3EIP* at 49.058333 -72.029167"},
        // A comment's text: whole UTF-8 as it is (U+1F4E1 too); bytes that
        // are no UTF-8 (a lone byte, a surrogate, an overlong form), controls
        // (C0 and C1) and the characters of layout (a right-to-left
        // override, an isolate, a line separator) as their bytes.
        AprsLineCase{
            "APRS",
            "!4903.50N/07201.75W-Caf\xC3\xA9 \xFF\x01 \xE2\x80\xAE\xE2\x81\xA6\xE2\x80\xA8 "
            "\xC2\x85 \xF0\x9F\x93\xA1 \xED\xA0\x80 \xC0\xAF \xC3",
            "position 49.058333 -72.029167 symbol /- comment \"Caf\xC3\xA9 \\xFF\\x01 "
            "\\xE2\\x80\\xAE\\xE2\\x81\\xA6\\xE2\\x80\\xA8 \\xC2\\x85 \xF0\x9F\x93\xA1 "
            "\\xED\\xA0\\x80 \\xC0\\xAF \\xC3\"",
            "position N0CALL from N0CALL>APRS,WIDE1-1 at 49.058333 -72.029167"},
        AprsLineCase{"APRS", ">Net Control Center", "status \"Net Control Center\"", ""},
        AprsLineCase{"APRS", ":WU2Z     :Testing", "message \"WU2Z     :Testing\"", ""},
        AprsLineCase{"APRS", "T#005,199,000,255,073,123,01101001",
                     "telemetry \"#005,199,000,255,073,123,01101001\"", ""},
        AprsLineCase{"APRS", "!4903.50X/07201.75W-",
                     "bad position (hemisphere letter 'X' is not N or S) "
                     "\"!4903.50X/07201.75W-\"",
                     ""}));

// A frame's callsign bytes that TNC2 text separates its fields by, or
// begins an escape with, are printed as \xNN, so that the header reads
// back as the bytes of the frame: the source A">B is not a source A" and
// a destination B.
TEST(Decoder, CallsignBytesThatTnc2UsesArePrintedEscaped) {
    const std::uint8_t status[] = {'>', 'x'};
    FrameImage image{};
    ASSERT_EQ(ax25_encode("ABCDEF", "APRS", "WIDE1-1", status, sizeof status, &image), Result::kOk);
    image.bytes[1 + 3 * 7 + 1] = kAx25PidNoLayer3;
    const char source[] = "A\">B:,";
    const char digipeater[] = "W*-\\12";
    for (std::size_t i = 0; i < 6; ++i) {
        image.bytes[1 + 7 + i] = static_cast<std::uint8_t>(source[i] << 1);
        image.bytes[1 + 14 + i] = static_cast<std::uint8_t>(digipeater[i] << 1);
    }
    MonitorFrame frame;
    ASSERT_EQ(monitor_decode_frame(image.bytes, image.length, &frame), Result::kOk);
    char line[kMonitorLineCapacity];
    format_monitor_line(frame, line, sizeof line);
    EXPECT_STREQ(line, "A\"\\x3EB\\x3A\\x2C>APRS,W\\x2A\\x2D\\x5C12-1: status \"x\"");
    EXPECT_EQ(test_support::unescaped(frame.header), "A\">B:,>APRS,W*-\\12-1");
}

// The table of APRS cases that the reference test also gives decode_aprs
// (tests/aprs_cases.txt, whose opening says how it is laid out): each
// frame's line is its report.
struct TableCase {
    std::string what;
    std::string header;  // SOURCE>DESTINATION[,PATH]
    std::string information;
    std::string report;
};

void PrintTo(const TableCase &c, std::ostream *os) {
    *os << c.what;
}

// The cases of the table; a case that lacks a field, or a field of no
// case, makes one whose `what` says so, which fails.
std::vector<TableCase> load_table() {
    std::vector<TableCase> cases;
    TableCase c;
    std::size_t fields = 0;
    const std::string text = test_support::read_file(POSBEAM_SOURCE_DIR "/tests/aprs_cases.txt");
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(": ");
        const std::string key = line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (line.empty()) {
            if (fields != 0) {
                cases.push_back(fields == 5 ? c
                                            : TableCase{"a case without every field", "", "", ""});
            }
            c = TableCase{};
            fields = 0;
            continue;
        }
        if (key == "what") {
            c.what = value;
        } else if (key == "header") {
            c.header = value;
        } else if (key == "information") {
            c.information = test_support::unescaped(value);
        } else if (key == "report") {
            c.report = value;
        } else if (key != "against") {
            cases.push_back(TableCase{"a field of no case: " + line, "", "", ""});
            continue;
        }
        ++fields;
    }
    if (cases.empty()) {
        cases.push_back(TableCase{"no case in the table", "", "", ""});
    }
    return cases;
}

class AprsCaseTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(AprsCaseTable, PrintsTheReportTheTableGives) {
    const TableCase &c = GetParam();
    const std::size_t gt = c.header.find('>');
    const std::size_t comma = c.header.find(',');
    ASSERT_NE(gt, std::string::npos) << c.what;
    const std::string source = c.header.substr(0, gt);
    const std::string destination = c.header.substr(gt + 1, comma - gt - 1);
    const std::string path = comma == std::string::npos ? "" : c.header.substr(comma + 1);
    FrameImage image{};
    ASSERT_EQ(ax25_encode(source.c_str(), destination.c_str(), path.c_str(),
                          reinterpret_cast<const std::uint8_t *>(c.information.data()),
                          c.information.size(), &image),
              Result::kOk);
    image.bytes[image.length - c.information.size() - 1] = kAx25PidNoLayer3;
    MonitorFrame frame;
    ASSERT_EQ(monitor_decode_frame(image.bytes, image.length, &frame), Result::kOk);
    char line[kMonitorLineCapacity];
    format_monitor_line(frame, line, sizeof line);
    EXPECT_EQ(line, c.header + ": " + c.report);
}

INSTANTIATE_TEST_SUITE_P(Table, AprsCaseTable, ::testing::ValuesIn(load_table()));

}  // namespace

namespace {

// The line prints each coordinate as "%.6f" would print its degrees, down to
// the ties (a multiple of 2^22 units lies exactly halfway between two
// millionths) and the sign of a value that rounds to zero.
TEST(Decoder, CoordinatesPrintAsPrintfPrintsTheirDegrees) {
    // One unit is 180 / 2^31 degrees, so -1 must print as -0.000000 and INT32_MIN as -180.000000.
    std::vector<std::int32_t> units = {0, 1, -1, 2, -2, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    // 2^22 units are 0.3515625 degrees, a tie at the sixth decimal; even multiples are not ties,
    // hence the step of 2. The neighbours one unit away must round to their own side. 511 * 2^22 +
    // 1 still fits in 32 bits, and the 64-bit counter keeps the product from overflowing before
    // the cast.
    for (std::int64_t odd = -511; odd <= 511; odd += 2) {
        units.push_back(static_cast<std::int32_t>(odd * (1 << 22)));  // exact ties
        units.push_back(static_cast<std::int32_t>(odd * (1 << 22) + 1));
        units.push_back(static_cast<std::int32_t>(odd * (1 << 22) - 1));
    }
    // A fixed start value makes the sequence the same on each run, so a failure can be repeated.
    // The unsigned arithmetic wraps modulo 2^32.
    std::uint32_t state = 20261222;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        units.push_back(static_cast<std::int32_t>(state));
    }
    // Units are taken in pairs, latitude then longitude; the bound keeps i + 1 inside the vector
    // should the count become odd.
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        std::uint8_t element[13];
        PositionElement e;
        encode_position_element(units[i], units[i + 1], &e);
        std::memcpy(element, e.bytes, sizeof element);
        FrameImage image{};
        ASSERT_EQ(ax25_encode("N0CALL", "APZ001", "", element, sizeof element, &image),
                  Result::kOk);
        MonitorFrame frame;
        ASSERT_EQ(monitor_decode_frame(image.bytes, image.length, &frame), Result::kOk);
        char line[kMonitorLineCapacity];
        format_monitor_line(frame, line, sizeof line);
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "N0CALL>APZ001: position %.6f %.6f altitude 1000000",
                      coordinate_degrees(units[i]), coordinate_degrees(units[i + 1]));
        // ASSERT stops at the first mismatch instead of reporting up to 100772 pairs, and the
        // message gives the raw units to reproduce it.
        ASSERT_STREQ(line, expected) << units[i] << " " << units[i + 1];
    }
}

}  // namespace

// ---------------------------------------------------------------- dated names

namespace {

// 2026-12-22T08:13:20Z.
constexpr long long kMorning = 1797897600LL + 8 * 3600 + 13 * 60 + 20;

TEST(DatedName, TakesTheUtcDateAndOnlyItsOwnFields) {
    const struct {
        const char *pattern;
        long long seconds;
        const char *name;  // nullptr: refused
        bool dated;
    } cases[] = {
        {"heard-%Y-%m-%d.geojson", kMorning, "heard-2026-12-22.geojson", true},
        {"/var/lib/x/%Y/%m/%d.pcap", 1797897599, "/var/lib/x/2026/12/21.pcap", true},
        {"%d%%%Y", 0, "01%1970", true},
        {"100%%.gpx", kMorning, "100%.gpx", false},
        {"plain.pcap", kMorning, "plain.pcap", false},
        {"x-%H.pcap", kMorning, nullptr, false},
        {"x-%", kMorning, nullptr, false},
        {"%y", kMorning, nullptr, false},
    };
    for (const auto &c : cases) {
        char name[kDatedNameCapacity];
        bool dated = false;
        const Result checked = dated_name_check(c.pattern, &dated);
        const Result made = dated_name_make(c.pattern, c.seconds, name);
        if (c.name == nullptr) {
            EXPECT_EQ(checked, Result::kFailed) << c.pattern;
            EXPECT_EQ(made, Result::kFailed) << c.pattern;
            continue;
        }
        ASSERT_EQ(checked, Result::kOk) << c.pattern;
        ASSERT_EQ(made, Result::kOk) << c.pattern;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(dated, c.dated) << c.pattern;
    }
    EXPECT_EQ(dated_name_next_day(kMorning), 1797897600LL + 86400);
    EXPECT_EQ(dated_name_next_day(1797897600LL), 1797897600LL + 86400) << "midnight: the next";
    EXPECT_EQ(dated_name_next_day(1797897599LL), 1797897600LL);
}

// A name takes its capacity with its terminating zero, and no byte more:
// the longest accepted, plain and dated, and one byte past it refused.
TEST(DatedName, TheLongestNameFitsWithItsZero) {
    const std::size_t longest = kDatedNameCapacity - 1;
    const struct {
        std::string pattern;
        std::size_t name_length;  // 0: refused
    } cases[] = {
        {std::string(longest, 'a'), longest},
        {std::string(longest + 1, 'a'), 0},
        {std::string(longest - 4, 'a') + "%Y", longest},
        {std::string(longest - 3, 'a') + "%Y", 0},
        {std::string(longest - 1, 'a') + "%%", longest},
        {std::string(longest, 'a') + "%%", 0},
    };
    for (const auto &c : cases) {
        // A guard byte after the name's buffer: nothing may reach it.
        struct {
            char name[kDatedNameCapacity];
            char guard;
        } out;
        std::memset(&out, 'x', sizeof out);
        bool dated = false;
        const Result checked = dated_name_check(c.pattern.c_str(), &dated);
        const Result made = dated_name_make(c.pattern.c_str(), kMorning, out.name);
        EXPECT_EQ(out.guard, 'x') << c.pattern.size();
        if (c.name_length == 0) {
            EXPECT_EQ(checked, Result::kFailed) << c.pattern.size();
            EXPECT_EQ(made, Result::kFailed) << c.pattern.size();
            continue;
        }
        EXPECT_EQ(checked, Result::kOk) << c.pattern.size();
        ASSERT_EQ(made, Result::kOk) << c.pattern.size();
        EXPECT_EQ(std::strlen(out.name), c.name_length);
    }
}

using test_support::fake_clock;
using test_support::FakeTime;

// A monitor whose files are named by the day, on the fake clock, taking
// whole frames as a source hands them on.
struct DatedRun {
    explicit DatedRun(FakeTime *time) : m(std::make_unique<Monitor>()) {
        monitor_init(m.get());
        loop_init(&m->loop, fake_clock(time));
        m->settings.geojson = geojson.c_str();
        m->settings.gpx = gpx.c_str();
        m->settings.pcap = pcap.c_str();
    }
    // A frame, as one read from the source.
    void take() {
        monitor_take(m.get(), &m->decoder, reinterpret_cast<const unsigned char *>(wire.data()),
                     wire.size(), nullptr);
        m->output.used = 0;  // not printed here
    }
    // The files of `day` ("2027-01-03"), each whole, with the time of each
    // entry (a pcap record's seconds); "" when there is no file.
    std::vector<std::string> held(const std::string &day, const std::string &what) const {
        const std::string base = temp.path() + "/heard-" + day;
        if (access((base + ".geojson").c_str(), F_OK) != 0) {
            return {"no file"};
        }
        const auto whole = [&](const record_support::Held &h, const char *kind) {
            EXPECT_EQ(h.why, "") << what << ": " << base << kind;
            return h.times;
        };
        std::vector<std::string> times =
            whole(record_support::geojson_held(base + ".geojson"), ".geojson");
        EXPECT_EQ(whole(record_support::gpx_held(base + ".gpx"), ".gpx"), times) << what;
        const std::vector<std::string> seconds =
            whole(record_support::pcap_held(base + ".pcap"), ".pcap");
        EXPECT_EQ(seconds.size(), times.size()) << what << ": " << base << ".pcap";
        for (std::size_t i = 0; i < seconds.size() && i < times.size(); ++i) {
            char iso[kIsoTimeLength + 1];
            format_utc(std::stoll(seconds[i]), iso);
            EXPECT_EQ(iso, times[i]) << what << ": a record and its entry, " << base;
            EXPECT_EQ(times[i].substr(0, 10), day) << what << ": an entry of another day";
        }
        return times;
    }
    test_support::TempDir temp;
    std::string geojson = temp.path() + "/heard-%Y-%m-%d.geojson";
    std::string gpx = temp.path() + "/heard-%Y-%m-%d.gpx";
    std::string pcap = temp.path() + "/heard-%Y-%m-%d.pcap";
    std::string wire = test_support::unhex(kPositionWireHex);
    std::unique_ptr<Monitor> m;
};

constexpr long long kDay = 86400;
constexpr long long k20261222 = 1797897600LL;  // 00:00 UTC
constexpr long long k20270101 = k20261222 + 10 * kDay;

// The monitor's dated files begin a new file at 00:00 UTC, each midnight,
// on the loop's clock, before any frame of the new day: a look that is not
// made again after the first midnight leaves the third day without its
// files. Each file is whole, with the entries of its own day alone.
TEST(DatedName, TheMonitorsFilesBeginEachNewDayAtItsMidnight) {
    FakeTime time{1000, (k20261222 + kDay - 1) * 1000 + 500};  // 23:59:59.500Z
    DatedRun run(&time);
    ASSERT_EQ(monitor_open_files(run.m.get()), Result::kOk);
    run.take();
    EXPECT_EQ(loop_run(&run.m->loop, time.monotonic_ms + 1000), LoopExit::kDeadline);
    EXPECT_EQ(time.utc_ms / 1000, k20261222 + kDay) << "the loop waited past midnight";
    EXPECT_EQ(run.held("2026-12-23", "begun at midnight"), std::vector<std::string>{});
    run.take();
    run.take();
    // A day later (the wall clock set on a day, the loop's monotonic one
    // as it was), the next midnight.
    time.utc_ms = (k20261222 + 2 * kDay - 1) * 1000 + 500;
    EXPECT_EQ(loop_run(&run.m->loop, time.monotonic_ms + 1000), LoopExit::kDeadline);
    EXPECT_EQ(run.held("2026-12-24", "begun at the second midnight"), std::vector<std::string>{});
    run.take();
    monitor_close_files(run.m.get());
    EXPECT_EQ(run.held("2026-12-22", "the first day").size(), 1u);
    EXPECT_EQ(run.held("2026-12-23", "the second day").size(), 2u);
    EXPECT_EQ(run.held("2026-12-24", "the third day").size(), 1u);
    EXPECT_FALSE(run.m->files_failed);
}

// A wall clock set while the monitor runs, forward past days (a Raspberry
// Pi before NTP) or back across midnight: each entry goes into the file of
// its own day, a day's file begun at its midnight and gone on with when
// the clock comes back to it.
TEST(DatedName, TheMonitorsFilesFollowAClockSetEitherWay) {
    const struct {
        const char *name;
        long long start_ms;
        long long set_to_ms;
        int seconds_after;  // waited after the clock was set, and a frame then
        std::vector<std::pair<std::string, std::size_t>> entries;
    } cases[] = {
        {"forward, from a wrong day past two",
         (k20270101 + 10 * 3600) * 1000,
         (k20270101 + 3 * kDay - 8) * 1000,
         10,
         {{"2027-01-01", 1}, {"2027-01-02", 0}, {"2027-01-03", 1}, {"2027-01-04", 1}}},
        {"back, across midnight",
         (k20270101 + 3 * kDay + 5) * 1000,
         (k20270101 + 3 * kDay - 2) * 1000,
         3,
         {{"2027-01-03", 1}, {"2027-01-04", 2}}},
    };
    for (const auto &c : cases) {
        FakeTime time{1000, c.start_ms};
        DatedRun run(&time);
        ASSERT_EQ(monitor_open_files(run.m.get()), Result::kOk) << c.name;
        run.take();
        time.utc_ms = c.set_to_ms;
        run.take();
        EXPECT_EQ(loop_run(&run.m->loop, time.monotonic_ms + c.seconds_after * 1000),
                  LoopExit::kDeadline);
        run.take();
        monitor_close_files(run.m.get());
        for (const auto &[day, count] : c.entries) {
            const std::vector<std::string> times = run.held(day, c.name);
            if (count == 0) {
                EXPECT_EQ(times, std::vector<std::string>{"no file"}) << c.name << " " << day;
            } else {
                EXPECT_EQ(times.size(), count) << c.name << " " << day;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- --timestamps

namespace {

// The stamp both programs begin a line with: the second the time is in,
// cut and not rounded, made again whenever the second changes.
TEST(LineStamp, IsTheSecondTheTimeIsIn) {
    const struct {
        long long utc_ms;
        const char *text;
    } cases[] = {
        {1797927303000LL, "2026-12-22T08:15:03Z "},
        {1797927303999LL, "2026-12-22T08:15:03Z "},
        {1797927304000LL, "2026-12-22T08:15:04Z "},
        {1797927303000LL, "2026-12-22T08:15:03Z "},  // back again
        {999, "1970-01-01T00:00:00Z "},
        {-1, "1969-12-31T23:59:59Z "},
        {-1000, "1969-12-31T23:59:59Z "},
        {-1001, "1969-12-31T23:59:58Z "},
    };
    LineStamp stamp;
    line_stamp_reset(&stamp);
    for (const auto &c : cases) {
        const char *text = line_stamp_at(&stamp, c.utc_ms);
        EXPECT_EQ(std::string(text, kLineStampLength), c.text) << c.utc_ms;
    }
}

// What the monitor has gathered for standard output, as lines.
std::vector<std::string> gathered_lines(const Monitor &m) {
    std::vector<std::string> lines;
    const std::string text(m.output.block, m.output.used);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The second a line's stamp names, or -1 when it begins with none from
// `first` to `last`.
long long stamped_second(const std::string &line, long long first, long long last) {
    for (long long s = first; s <= last; ++s) {
        char iso[kIsoTimeLength + 1];
        format_utc(s, iso);
        if (line.compare(0, kLineStampLength, std::string(iso) + " ") == 0) {
            return s;
        }
    }
    return -1;
}

// With --timestamps each line begins with its UTC time: a frame's (a
// connection's, after its peer, too) with the time it was received, which
// its capture record has as well; a status line with the time it is said.
TEST(MonitorTimestamps, EveryLineBeginsWithItsTimeAFramesWhenItWasReceived) {
    const test_support::TempFile pcap("", "heard.pcap");
    const auto m = std::make_unique<Monitor>();
    monitor_init(m.get());
    m->settings.timestamps = true;
    m->settings.pcap = pcap.path().c_str();
    ASSERT_EQ(monitor_open_files(m.get()), Result::kOk);
    const long long first = wall_clock_now().seconds;
    const auto take = [&](const std::string &hex, const char *peer) {
        const std::string wire = test_support::unhex(hex);
        monitor_take(m.get(), &m->decoder, reinterpret_cast<const unsigned char *>(wire.data()),
                     wire.size(), peer);
    };
    monitor_say(m.get(), nullptr, "connected to 127.0.0.1:8001");
    KissDecoder peer_decoder;
    kiss_decoder_reset(&peer_decoder);
    const std::string position = test_support::unhex(kPositionWireHex);
    monitor_take(m.get(), &peer_decoder, reinterpret_cast<const unsigned char *>(position.data()),
                 position.size(), "127.0.0.1:40000");
    take("C0 00 82 DB 41 C0 " + kPathlessWireHex.substr(3), nullptr);
    monitor_say_at(m.get(), 1797927303250LL, "127.0.0.1:40001", "connected");
    const long long last = wall_clock_now().seconds;
    monitor_close_files(m.get());

    const std::vector<std::string> lines = gathered_lines(*m);
    const std::vector<std::string> texts = {
        "connected to 127.0.0.1:8001",
        std::string("[127.0.0.1:40000] ") + kPositionMonitorLine,
        "bad frame: FESC not followed by TFEND or TFESC",
        kPathlessMonitorLine,
        "[127.0.0.1:40001] connected",
    };
    ASSERT_EQ(lines.size(), texts.size()) << std::string(m->output.block, m->output.used);
    std::vector<long long> seconds;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_GT(lines[i].size(), kLineStampLength) << lines[i];
        EXPECT_EQ(lines[i].substr(kLineStampLength), texts[i]);
        seconds.push_back(i + 1 < lines.size()
                              ? stamped_second(lines[i], first, last)
                              : stamped_second(lines[i], 1797927303LL, 1797927303LL));
        EXPECT_NE(seconds.back(), -1) << "stamped within the run's time: " << lines[i];
    }
    // The capture's records: the position and the pathless frame (a bad
    // frame has none), each at the second its line names.
    const std::string capture = test_support::read_file(pcap.path());
    std::vector<long long> recorded;
    for (std::size_t at = 24; at + 16 <= capture.size();) {
        std::uint32_t field[4];
        std::memcpy(field, capture.data() + at, sizeof field);
        recorded.push_back(field[0]);
        at += 16 + field[2];
    }
    EXPECT_EQ(recorded, (std::vector<long long>{seconds[1], seconds[3]}));
}

// Every line of text the monitor writes is stamped, blank lines stay
// blank, and without the stamps the text is as it was.
TEST(MonitorTimestamps, TheHelpIsStampedLineByLine) {
    const auto m = std::make_unique<Monitor>();
    monitor_init(m.get());
    m->settings.timestamps = true;
    const long long first = wall_clock_now().seconds;
    monitor_print_help(m.get());
    const long long last = wall_clock_now().seconds;
    std::string unstamped;
    for (const std::string &line : gathered_lines(*m)) {
        if (line.empty()) {
            unstamped += "\n";
            continue;
        }
        EXPECT_NE(stamped_second(line, first, last), -1) << line;
        unstamped += line.substr(kLineStampLength) + "\n";
    }
    EXPECT_EQ(unstamped,
              test_support::read_file(POSBEAM_SOURCE_DIR "/tests/golden/posbeam-monitor-help.txt"));
}

}  // namespace

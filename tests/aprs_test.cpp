// The APRS reports the monitor decodes, from the APRS protocol reference's
// own examples: each position form, Mic-E, objects, items and the kinds
// that carry no position.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "fixtures.h"
#include "translate/translate.h"

namespace {

// What a report decodes to, as one text: its type, name and mark, the
// position in degrees, symbol, course/speed and comment; or its kind and
// text; or "refused N" with the reason's code.
std::string describe(const char *information, const char *destination) {
    AprsReport r;
    Refusal why{};
    if (decode_aprs_report(information, destination, &r, &why) != Result::kOk) {
        return "refused " + std::to_string(static_cast<int>(why.reason));
    }
    if (!r.has_position) {
        return "kind " + std::to_string(static_cast<int>(r.kind)) + " \"" + r.text + "\"";
    }
    char degrees[64];
    TextWriter w = text_writer(degrees, sizeof degrees);
    put_degrees(&w, r.position.position.latitude);
    put_char(&w, ' ');
    put_degrees(&w, r.position.position.longitude);
    std::string out;
    switch (r.type) {
        case AprsType::kObject:
            out = std::string("object ") + r.name + (r.killed ? " killed " : " ");
            break;
        case AprsType::kItem:
            out = std::string("item ") + r.name + (r.killed ? " killed " : " ");
            break;
        case AprsType::kMicE:
            out = "mic-e " + std::to_string(static_cast<int>(r.mic_e_message)) +
                  std::to_string(r.mic_e_number) + " ";
            break;
        default:
            break;
    }
    out += std::string(degrees, w.used);
    if (r.position.symbol_code != '\0') {
        out += std::string(" ") + r.position.symbol_table + r.position.symbol_code;
    }
    if (r.position.has_course_speed) {
        out += " " + std::to_string(r.position.course) + "/" + std::to_string(r.position.speed);
    }
    return out + " \"" + r.position.comment + "\"";
}

struct AprsCase {
    const char *information;
    const char *destination;
    std::string decoded;
};

void PrintTo(const AprsCase &c, std::ostream *os) {
    *os << test_support::escaped(c.information);
}

class AprsTable : public ::testing::TestWithParam<AprsCase> {};

TEST_P(AprsTable, DecodesAsTheReferenceSays) {
    EXPECT_EQ(describe(GetParam().information, GetParam().destination), GetParam().decoded);
}

std::string kind(Reason reason, const char *text) {
    return "kind " + std::to_string(static_cast<int>(reason)) + " \"" + text + "\"";
}

std::string refused(Reason reason) {
    return "refused " + std::to_string(static_cast<int>(reason));
}

// 49 03.50 N 72 01.75 W; the compressed example 49 30 N 72 45 W.
constexpr char kAt[] = "49.058333 -72.029167";
constexpr char kCompressedAt[] = "49.500000 -72.750004";

INSTANTIATE_TEST_SUITE_P(
    Reports, AprsTable,
    ::testing::Values(
        // Without and with a timestamp, messaging or not.
        AprsCase{"!4903.50N/07201.75W-Test 001234", "APRS",
                 std::string(kAt) + " /- \"Test 001234\""},
        AprsCase{"=4903.50N/07201.75W-", "APRS", std::string(kAt) + " /- \"\""},
        AprsCase{"/092345z4903.50N/07201.75W>Test1234", "APRS",
                 std::string(kAt) + " /> \"Test1234\""},
        AprsCase{"@092345/4903.50N/07201.75W>088/036", "APRS", std::string(kAt) + " /> 88/36 \"\""},
        AprsCase{"!4903.50N\\07201.75W#", "APRS", std::string(kAt) + " \\# \"\""},
        AprsCase{"!4903.5 N/07201.7 W-", "APRS", "49.058333 -72.028333 /- \"\""},
        // Compressed: course 88, speed 36.2 knots; every table kind.
        AprsCase{"=/5L!!<*e7>7P[", "APRS", std::string(kCompressedAt) + " /> 88/36 \"\""},
        AprsCase{"!\\5L!!<*e7>7P[", "APRS", std::string(kCompressedAt) + " \\> 88/36 \"\""},
        AprsCase{"!A5L!!<*e7>7P[Comment", "APRS",
                 std::string(kCompressedAt) + " A> 88/36 \"Comment\""},
        AprsCase{"@092345zj5L!!<*e7>  [", "APRS", std::string(kCompressedAt) + " j> \"\""},
        AprsCase{"/092345z/5L!!<*e7", "APRS", std::string(kCompressedAt) + " \"\""},
        // Mic-E: 33 25.64 N from the destination, its message bits 1 0 0
        // (standard: M3), longitude offset +100 and west; 112 07.74 W,
        // speed 20 knots, course 251, a jeep.
        AprsCase{"`(_fn\"Oj/", "S32UVT", "mic-e 03 33.427333 -112.129000 /j 251/20 \"\""},
        AprsCase{"'(_fn\"Oj/]comment", "S32UVT",
                 "mic-e 03 33.427333 -112.129000 /j 251/20 \"]comment\""},
        // Custom message bits (A-K: "A" is a 0 and a set bit), the emergency
        // (000), south, east.
        AprsCase{"`(_fn\"Oj/", "A32U6T", "mic-e 13 3.427333 -12.129000 /j 251/20 \"\""},
        AprsCase{"`(_fn\"Oj/", "332U6T", "mic-e 27 33.427333 -12.129000 /j 251/20 \"\""},
        AprsCase{"`(_fn\"Oj/", "332564", "mic-e 27 -33.427333 12.129000 /j 251/20 \"\""},
        // Objects and items: named positions.
        AprsCase{";LEADER   *092345z4903.50N/07201.75W>088/036", "APRS",
                 std::string("object LEADER ") + kAt + " /> 88/36 \"\""},
        AprsCase{";LEADER   _092345z4903.50N/07201.75W>088/036", "APRS",
                 std::string("object LEADER killed ") + kAt + " /> 88/36 \"\""},
        AprsCase{";LEADER   *092345z/5L!!<*e7>7P[", "APRS",
                 std::string("object LEADER ") + kCompressedAt + " /> 88/36 \"\""},
        AprsCase{")AID #2!4903.50N/07201.75WA", "APRS",
                 std::string("item AID #2 ") + kAt + " /A \"\""},
        AprsCase{")G/WB4APR!4903.50N/07201.75WA", "APRS",
                 std::string("item G/WB4APR ") + kAt + " /A \"\""},
        AprsCase{")AID #2_4903.50N/07201.75WA", "APRS",
                 std::string("item AID #2 killed ") + kAt + " /A \"\""},
        // Every other kind: its text.
        AprsCase{">Net Control Center without [calls]", "APRS",
                 kind(Reason::kStatus, "Net Control Center without [calls]")},
        AprsCase{":WU2Z     :Testing", "APRS", kind(Reason::kMessage, "WU2Z     :Testing")},
        AprsCase{"T#005,199,000,255,073,123,01101001", "APRS",
                 kind(Reason::kTelemetry, "#005,199,000,255,073,123,01101001")},
        AprsCase{"_10090556c220s004g005t077r000p000P000h50b09900wRSW", "APRS",
                 kind(Reason::kWeather, "10090556c220s004g005t077r000p000P000h50b09900wRSW")},
        AprsCase{"!!0000005E01F3027202D1----03A3034C----00000000", "APRS",
                 kind(Reason::kWeather, "!0000005E01F3027202D1----03A3034C----00000000")},
        AprsCase{"Hello", "APRS", kind(Reason::kUnknownType, "Hello")},
        // Broken rules.
        AprsCase{"!4903.50X/07201.75W-", "APRS", refused(Reason::kLatitudeHemisphere)},
        AprsCase{"`(_fn\"Oj/", "S32UV", refused(Reason::kMicEDestination)},
        AprsCase{"`(_fn\"Oj/", "S32MVT", refused(Reason::kMicEDestination)},
        AprsCase{"`(_fn\x1BOj/", "S32UVT", refused(Reason::kMicEInformation)},
        AprsCase{"`(_fn\"O", "S32UVT", refused(Reason::kTooShort)},
        AprsCase{";LEADER   X092345z4903.50N/07201.75W>", "APRS", refused(Reason::kNamedPosition)},
        AprsCase{")AB!4903.50N/07201.75WA", "APRS", refused(Reason::kNamedPosition)},
        AprsCase{";LEADER   *092345z4903.50N/07201.75", "APRS", refused(Reason::kTooShort)}));

// posbeam still sends nothing for Mic-E, objects and items, which the
// monitor decodes.
TEST(AprsReports, GiveNoElementInPosbeam) {
    for (const char *information :
         {"`(_fn\"Oj/", ";LEADER   *092345z4903.50N/07201.75W>", ")AID #2!4903.50N/07201.75WA"}) {
        PositionElement element;
        Refusal why{};
        EXPECT_EQ(classify_information(information, &element, &why), Result::kFailed)
            << information;
    }
}

}  // namespace

// The APRS reports the monitor decodes, from the APRS protocol reference's
// own examples: each position form, Mic-E, objects, items, NMEA and the
// kinds that carry no position, the rules the reference gives at their
// limits, and each rule the monitor refuses a position by. (The table of
// tests/aprs_cases.txt has these as the monitor prints them, checked
// against Dire Wolf's decode_aprs too.)
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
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

const AprsCase kCases[] = {
    // Without and with a timestamp, messaging or not.
    AprsCase{"!4903.50N/07201.75W-Test 001234", "APRS", std::string(kAt) + " /- \"Test 001234\""},
    AprsCase{"=4903.50N/07201.75W-", "APRS", std::string(kAt) + " /- \"\""},
    AprsCase{"/092345z4903.50N/07201.75W>Test1234", "APRS", std::string(kAt) + " /> \"Test1234\""},
    AprsCase{"@092345/4903.50N/07201.75W>088/036", "APRS", std::string(kAt) + " /> 88/36 \"\""},
    AprsCase{"!4903.50N\\07201.75W#", "APRS", std::string(kAt) + " \\# \"\""},
    // Ambiguity: the middle of the box, the latitude's blanks applied to
    // the longitude too (the element is what the text says).
    AprsCase{"!4903.5 N/07201.7 W-", "APRS", "49.059167 -72.029167 /- \"\""},
    AprsCase{"!491 .  N/07201.75W-", "APRS", "49.250000 -72.083333 /- \"\""},
    AprsCase{"!4903.50N/072  .  W-", "APRS", refused(Reason::kLongitudeBlanks)},
    AprsCase{"!4903.50N/07201.7 W-", "APRS", refused(Reason::kLongitudeBlanks)},
    AprsCase{"!4903.  N/07201.  W-", "APRS", "49.058333 -72.025000 /- \"\""},
    AprsCase{"!4903.5 N/072  .  W-", "APRS", refused(Reason::kLongitudeBlanks)},
    // The DAO's added digit, both forms; not with ambiguity, nor on a
    // compressed position.
    AprsCase{"!4903.50N/07201.75W-!W33!", "APRS", "49.058383 -72.029217 /- \"!W33!\""},
    AprsCase{"!4903.50S/07201.75E-x!w{!!y", "APRS", "-49.058498 72.029167 /- \"x!w{!!y\""},
    AprsCase{"!4903.50N/07201.75W-!W12!!W  !", "APRS", std::string(kAt) + " /- \"!W12!!W  !\""},
    AprsCase{"!9000.00N/18000.00W-!W10!", "APRS", refused(Reason::kLatitudeBeyond)},
    AprsCase{"=/5L!!<*e7>7P[!W33!", "APRS", std::string(kCompressedAt) + " /> 88/36 \"!W33!\""},
    // The rules of a symbol.
    AprsCase{"!4903.50N*07201.75W-", "APRS", refused(Reason::kSymbolTable)},
    AprsCase{"!4903.50N007201.75W-", "APRS", std::string(kAt) + " 0- \"\""},
    AprsCase{"!4903.50N/07201.75W|", "APRS", refused(Reason::kSymbolReserved)},
    AprsCase{"!4903.50N/07201.75W}", "APRS", std::string(kAt) + " /} \"\""},
    AprsCase{"!4903.50N/07201.75W\x7F", "APRS", refused(Reason::kSymbolCode)},
    AprsCase{"=/5L!!<*e7~7P[", "APRS", refused(Reason::kSymbolReserved)},
    // Compressed: course 88, speed 36.2 knots; every table kind.
    AprsCase{"=/5L!!<*e7>7P[", "APRS", std::string(kCompressedAt) + " /> 88/36 \"\""},
    AprsCase{"!\\5L!!<*e7>7P[", "APRS", std::string(kCompressedAt) + " \\> 88/36 \"\""},
    AprsCase{"!A5L!!<*e7>7P[Comment", "APRS", std::string(kCompressedAt) + " A> 88/36 \"Comment\""},
    AprsCase{"@092345zj5L!!<*e7>  [", "APRS", std::string(kCompressedAt) + " 9> \"\""},
    AprsCase{"=/5L!!<!e7>!P[", "APRS", "49.500000 -73.141308 /> 360/36 \"\""},
    AprsCase{"/092345z/5L!!<*e", "APRS", refused(Reason::kTooShort)},
    AprsCase{"/092345z/5L!!<*e7", "APRS", refused(Reason::kCompressedTooShort)},
    AprsCase{"/092345z/5L!!<*e7>7P", "APRS", refused(Reason::kCompressedTooShort)},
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
    // Standard and custom message bits mixed: unknown.
    AprsCase{"`(_fn\"Oj/", "DSRU6T", "mic-e 37 33.427333 -12.129000 /j 251/20 \"\""},
    // Ambiguity from the destination, in both coordinates; the DAO.
    AprsCase{"`(_fn\"Oj/", "S32UVZ", "mic-e 03 33.427500 -112.129167 /j 251/20 \"\""},
    AprsCase{"`(_fn\"Oj/!W55!", "S32UVT", "mic-e 03 33.427417 -112.129083 /j 251/20 \"!W55!\""},
    // Each information byte at the ends of its range: the longitude's
    // degrees 38 to 127, its minutes 38 to 97, the others 28 to 127.
    AprsCase{"`&_fn\"Oj/", "S32U6T", "mic-e 03 33.427333 -10.129000 /j 251/20 \"\""},
    AprsCase{"`%_fn\"Oj/", "S32U6T", refused(Reason::kMicEInformation)},
    AprsCase{"`\x7F_fn\"Oj/", "S32U6T", "mic-e 03 33.427333 -99.129000 /j 251/20 \"\""},
    AprsCase{"`(&fn\"Oj/", "S32U6T", "mic-e 03 33.427333 -12.179000 /j 251/20 \"\""},
    AprsCase{"`(%fn\"Oj/", "S32U6T", refused(Reason::kMicEInformation)},
    AprsCase{"`(afn\"Oj/", "S32U6T", "mic-e 03 33.427333 -12.162333 /j 251/20 \"\""},
    AprsCase{"`(bfn\"Oj/", "S32U6T", refused(Reason::kMicEInformation)},
    AprsCase{"`(_\x1Cn\"Oj/", "S32U6T", "mic-e 03 33.427333 -12.116667 /j 251/20 \"\""},
    AprsCase{"`(_\x1Bn\"Oj/", "S32U6T", refused(Reason::kMicEInformation)},
    // The course at 360 and past it; the symbol's rules.
    AprsCase{"`(_f\x1C\x1FXj/", "S32U6T", "mic-e 03 33.427333 -12.129000 /j 360/0 \"\""},
    AprsCase{"`(_fnQ\x7Fj/", "S32U6T", refused(Reason::kMicECourse)},
    AprsCase{"`(_fn\"Oj*", "S32U6T", refused(Reason::kSymbolTable)},
    AprsCase{"`(_fn\"O|/", "S32U6T", refused(Reason::kSymbolReserved)},
    // Objects and items: named positions.
    AprsCase{";LEADER   *092345z4903.50N/07201.75W>088/036", "APRS",
             std::string("object LEADER ") + kAt + " /> 88/36 \"\""},
    AprsCase{";LEADER   _092345z4903.50N/07201.75W>088/036", "APRS",
             std::string("object LEADER killed ") + kAt + " /> 88/36 \"\""},
    AprsCase{";LEADER   *092345z/5L!!<*e7>7P[", "APRS",
             std::string("object LEADER ") + kCompressedAt + " /> 88/36 \"\""},
    AprsCase{")AID #2!4903.50N/07201.75WA", "APRS", std::string("item AID #2 ") + kAt + " /A \"\""},
    AprsCase{")G/WB4APR!4903.50N/07201.75WA", "APRS",
             std::string("item G/WB4APR ") + kAt + " /A \"\""},
    AprsCase{")AID #2_4903.50N/07201.75WA", "APRS",
             std::string("item AID #2 killed ") + kAt + " /A \"\""},
    // The names at their limits: an object's 9 characters, an item's 3
    // to 9; and an object's timestamp.
    AprsCase{";ABCDEFGHI*092345z4903.50N/07201.75W>", "APRS",
             std::string("object ABCDEFGHI ") + kAt + " /> \"\""},
    AprsCase{")ABC!4903.50N/07201.75WA", "APRS", std::string("item ABC ") + kAt + " /A \"\""},
    AprsCase{")ABCDEFGHI!4903.50N/07201.75WA", "APRS",
             std::string("item ABCDEFGHI ") + kAt + " /A \"\""},
    AprsCase{")ABCDEFGH_4903.50N/07201.75WA", "APRS",
             std::string("item ABCDEFGH killed ") + kAt + " /A \"\""},
    AprsCase{")ABCDEFGHIJ!4903.50N/07201.75WA", "APRS", refused(Reason::kNamedPosition)},
    AprsCase{")AB_4903.50N/07201.75WA", "APRS", refused(Reason::kNamedPosition)},
    AprsCase{";LEADER   *312359z4903.50N/07201.75W>", "APRS",
             std::string("object LEADER ") + kAt + " /> \"\""},
    AprsCase{";LEADER   *235959h4903.50N/07201.75W>", "APRS",
             std::string("object LEADER ") + kAt + " /> \"\""},
    AprsCase{";LEADER   *002359/4903.50N/07201.75W>", "APRS", refused(Reason::kObjectTimestamp)},
    AprsCase{";LEADER   *092460z4903.50N/07201.75W>", "APRS", refused(Reason::kObjectTimestamp)},
    AprsCase{";LEADER   *240000h4903.50N/07201.75W>", "APRS", refused(Reason::kObjectTimestamp)},
    // NMEA: the three sentences, a checksum where given, a fix only.
    AprsCase{"$GPRMC,063909,A,3349.4302,N,11700.3721,W,43.022,359.6,291099,13.6,E*69", "APRS",
             "33.823837 -117.006202 360/43 \"\""},
    AprsCase{"$GPRMC,063909,A,3349.4302,N,11700.3721,W,,,291099,13.6,E", "APRS",
             "33.823837 -117.006202 \"\""},
    AprsCase{"$GPGGA,102705,5157.9762,N,00029.3256,W,1,04,2.0,75.7,M,47.6,M,,*62", "APRS",
             "51.966270 -0.488760 \"\""},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W,225444,A", "APRS", "49.274167 -123.185333 \"\""},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W", "APRS", "49.274167 -123.185333 \"\""},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W,225444,V", "APRS", refused(Reason::kNmeaNoFix)},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W,225444,A*31", "APRS", "49.274167 -123.185333 \"\""},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W,225444,A*13", "APRS", refused(Reason::kNmeaChecksum)},
    AprsCase{"$GPGLL,4916.45,N,12311.12,W,225444,A*3", "APRS", refused(Reason::kNmeaChecksum)},
    AprsCase{"$GPGLL,4916.45,X,12311.12,W,225444,A", "APRS", refused(Reason::kNmeaField)},
    AprsCase{"$GPGLL,4966.45,N,12311.12,W,225444,A", "APRS", refused(Reason::kNmeaField)},
    AprsCase{"$GPGLL,4960.00,N,12311.12,W,225444,A", "APRS", refused(Reason::kNmeaField)},
    AprsCase{"$GPGLL,4959.999,N,12311.12,W,225444,A", "APRS", "49.999983 -123.185333 \"\""},
    AprsCase{"$GPGLL,4916,N,12311.12,W,225444,A", "APRS", refused(Reason::kNmeaField)},
    AprsCase{"$GPGLL,9100.00,N,12311.12,W,225444,A", "APRS", refused(Reason::kLatitudeBeyond)},
    AprsCase{"$GPGLL,4916.45,N", "APRS", refused(Reason::kNmeaField)},
    AprsCase{"$GPVTG,089.3,T,,M,43.022,N,79.676,K", "APRS",
             kind(Reason::kRawGps, "GPVTG,089.3,T,,M,43.022,N,79.676,K")},
    // A "!" within the information's first 40 characters.
    AprsCase{"My TNC!4903.50N/07201.75W-", "APRS", std::string(kAt) + " /- \"\""},
    AprsCase{"Hello! world", "APRS", kind(Reason::kUnknownType, "Hello! world")},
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
    AprsCase{";LEADER   *092345z4903.50N/07201.75", "APRS", refused(Reason::kTooShort)},
};

INSTANTIATE_TEST_SUITE_P(Reports, AprsTable, ::testing::ValuesIn(kCases));

// Every reason only the monitor gives (from Mic-E's on) is what some case
// of the table gives.
TEST(AprsReports, EveryReasonOfTheMonitorsIsGivenBySomeCase) {
    std::set<int> given;
    for (const AprsCase &c : kCases) {
        AprsReport r;
        Refusal why{};
        if (decode_aprs_report(c.information, c.destination, &r, &why) != Result::kOk) {
            given.insert(static_cast<int>(why.reason));
        }
    }
    for (int reason = static_cast<int>(Reason::kMicEDestination);
         reason < static_cast<int>(Reason::kReasons); ++reason) {
        EXPECT_EQ(given.count(reason), 1u) << "no case gives reason " << reason;
    }
}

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

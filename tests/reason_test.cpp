// Why a piece gives no frame: lines through the whole translation, each to
// its reason, its text and whether --check calls it malformed; the address
// rules on the header that is sent, a relayed report's included; the
// header options.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <set>
#include <string>

#include "fixtures.h"
#include "translate/translate.h"

namespace {

// Text lines go through translate_line and what comes back is checked: a refused line must give
// the expected code, wording and malformed flag, an accepted one the expected header fields and
// position bytes. Two tables drive the parameterized tests. Their rows run as plain lines, and the
// header table runs a second time wrapped in relayed reports. Later tests replace header fields
// with options, encode the resulting addresses into frames, and compare calls that ask for a
// reason with calls that do not. A sweep over the reason codes ties the tables to the enum, so a
// new translation code needs a row.
constexpr HeaderOverride kLineHeader{nullptr, nullptr, nullptr};

// All that one call leaves behind, returned by value so a test can look at any part of it. The
// tests read why after kFailed, and fields and element after kOk.
struct Translated {
    Result result;
    Refusal why;
    ReportFields fields;
    PositionElement element;
};

// One piece through the public entry point, from a buffer of exactly its
// size (the sanitizer build sees a read past its end).
Translated translate(const std::string &line, const HeaderOverride &header = kLineHeader,
                     bool continues_line = false) {
    // Built from the string's size and not from a terminator, so control bytes go through
    // unchanged. For the empty line the vector has no elements, so data() may be null and
    // translate_line is then called with a size of 0.
    const std::vector<char> exact(line.begin(), line.end());
    Translated t{};
    // The fill comes after t{} has zeroed everything, because a zero left by that step could pass
    // for a value the callee had set. Filling raw bytes works only as long as Refusal stays a
    // plain struct without owning members.
    std::memset(&t.why, 0x55, sizeof t.why);  // every field must be set, not left over
    t.result = translate_line(exact.data(), exact.size(), continues_line, header, &t.fields,
                              &t.element, &t.why);
    return t;
}

// The array becomes a std::string up to its first NUL, so put_refusal has to leave it terminated.
// The copy is made before the array goes out of scope.
std::string text_of(const Refusal &why) {
    char text[kRefusalTextCapacity];
    TextWriter w = text_writer(text, sizeof text);
    put_refusal(&w, why);
    return text;
}

// One row of a table: a whole line with its line end, and the three things its refusal must show.
// The line is a std::string because most rows are joined from pieces at start-up.
struct ReasonCase {
    std::string line;
    Reason reason;
    const char *text;
    bool malformed;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Rows hold bytes
// such as \x01 and \xCE, which would garble the test output if written raw.
void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << test_support::escaped(c.line);
}

// Has to stand above the tables: globals of one file are initialized from top to bottom, and the
// rows call with_report and with_header while they are being built. Below them, the rows would
// read strings not yet constructed.
const std::string kReport = "!4903.50N/07201.75W-";
const std::string kHeader = "N0CALL>APZ001:";

// Puts the information behind a header that passes, so the information alone decides the outcome.
// An empty argument gives "N0CALL>APZ001:\n", the row for kNoInformation.
std::string with_header(const std::string &information) {
    return kHeader + information + "\n";
}
// The opposite of with_header: the report is sound, so only the header can be at fault. The
// argument must bring its own colon; ">APZ001:" gives ">APZ001:!4903.50N/07201.75W-\n".
std::string with_report(const std::string &header) {
    return header + kReport + "\n";
}

// The lines of the table whose reason comes from the header; each is tried
// again inside a relayed report, where the header that is sent is the
// carried one.
const ReasonCase kHeaderCases[] = {
    {with_report(">APZ001:"), Reason::kSourceEmpty, "empty source", true},
    {with_report("TOOLONG1>APZ001:"), Reason::kSourceTooLong,
     "source callsign longer than 6 characters", true},
    {with_report("N0CALL>:"), Reason::kDestinationEmpty, "empty destination", true},
    {with_report("N0CALL>,APZ001:"), Reason::kDestinationEmpty, "empty destination", true},
    {with_report("N0CALL>APZ0012:"), Reason::kDestinationTooLong,
     "destination callsign longer than 6 characters", true},
    {with_report("N0CALL>APZ001,,WIDE1-1:"), Reason::kPathEntryEmpty, "empty path entry", true},
    {with_report("N0CALL>APZ001,WIDE1-1,:"), Reason::kPathEntryEmpty, "empty path entry", true},
    {with_report("N0CALL>APZ001,:"), Reason::kPathEntryEmpty, "empty path entry", true},
    {with_report("N0CALL>APZ001,WIDE1-1,TOOLONG:"), Reason::kPathEntryTooLong,
     "path entry callsign longer than 6 characters", true},
    {with_report("n0call>APZ001:"), Reason::kCallsignCharacter,
     "callsign character 'n' is not A-Z or 0-9", true},
    {with_report("N0 CAL>APZ001:"), Reason::kCallsignCharacter,
     "callsign character ' ' is not A-Z or 0-9", true},
    {with_report("N0\x01"
                 "CAL>APZ001:"),
     Reason::kCallsignCharacter, "callsign character \\x01 is not A-Z or 0-9", true},
    {with_report("!!!!>APZ001:"), Reason::kCallsignCharacter,
     "callsign character '!' is not A-Z or 0-9", true},
    {with_report("N\"<&\\>APZ001:"), Reason::kCallsignCharacter,
     "callsign character '\"' is not A-Z or 0-9", true},
    {with_report("\xCE"
                 "0CALL>APZ001:"),
     Reason::kCallsignCharacter, "callsign character \\xCE is not A-Z or 0-9", true},
    {with_report("N0CALL>AP\xC1"
                 "001:"),
     Reason::kCallsignCharacter, "callsign character \\xC1 is not A-Z or 0-9", true},
    {with_report("N0CALL>APZ001,wide1-1:"), Reason::kCallsignCharacter,
     "callsign character 'w' is not A-Z or 0-9", true},
    {with_report("N0CALL->APZ001:"), Reason::kSsidMissing, "SSID missing after '-'", true},
    {with_report("N0CALL>APZ001,WIDE1-*:"), Reason::kSsidMissing, "SSID missing after '-'", true},
    {with_report("N0CALL-A>APZ001:"), Reason::kSsidCharacter, "SSID character 'A' is not 0-9",
     true},
    {with_report("N0CALL>APRS-123:"), Reason::kSsidDigits, "SSID 123 has more than two digits",
     true},
    {with_report("N0CALL-16>APZ001:"), Reason::kSsidAbove15, "SSID 16 is above 15", true},
    {with_report("N0CALL>APZ001,WIDE2-45*:"), Reason::kSsidAbove15, "SSID 45 is above 15", true},
    {with_report("N0CALL*>APZ001:"), Reason::kMarkNotAllowed,
     "'*' is only for a digipeater that has repeated the packet", true},
    {with_report("N0CALL>APZ001,WIDE1**:"), Reason::kAfterMark, "character '*' after '*'", true},
    {with_report("N0CALL>APZ001,TCPIP*:"), Reason::kInternetPathEntry,
     "internet path entry TCPIP (use --path)", false},
    {with_report("N0CALL>APZ001,TCPXX*,qAX,T2TEXAS:"), Reason::kInternetPathEntry,
     "internet path entry TCPXX (use --path)", false},
    {with_report("N0CALL>APZ001,WIDE2-1,qAR,IGATE:"), Reason::kInternetPathEntry,
     "internet path entry qAR (use --path)", false},
    {with_report("N0CALL>APZ001,A,B,C,D,E,F,G,H,I:"), Reason::kTooManyDigipeaters,
     "more than 8 digipeaters", true},
    // The first fault in the order of the fields: the source before the
    // destination, the header before the information.
    {"n0call>ap:>status\n", Reason::kCallsignCharacter, "callsign character 'n' is not A-Z or 0-9",
     true},
    {with_report("N0CALL>APZ001,TCPIP*,wide:"), Reason::kInternetPathEntry,
     "internet path entry TCPIP (use --path)", false},
};

// Long enough to pass the limit behind any report: kReport has 20 characters, and 20 + 240 = 260
// is above 256. The status row needs it twice, since 1 + 240 = 241 would still fit; with 1 + 480 =
// 481 plus a 14-character header and the line end, that line is 496 bytes, still below the 1024 of
// a whole line.
const std::string kLong(240, 'x');

// These rows run as plain lines only, since some would be judged differently when carried: a
// missing header is not malformed in a plain line but is in a relayed report. Some rows sit just
// past a bound: 95 degrees fails on the degrees alone, while 9000.01 has an allowed 90 and fails
// only once the minutes are added. In the compressed rows '{' is the digit 90 of base 91, so
// "{{{{" is 68574960, which at 380926 units a degree is just over 180 degrees down from the north
// pole.
const ReasonCase kOtherCases[] = {
    {"# " + with_report("N0CALL>APZ001:"), Reason::kComment, "comment", false},
    {"\n", Reason::kBlankLine, "blank line", false},
    {" \t\r\n", Reason::kBlankLine, "blank line", false},
    {"", Reason::kBlankLine, "blank line", false},
    {"no header here\n", Reason::kNoHeader, "no header", false},
    {"N0CALL>APZ001\n", Reason::kNoHeader, "no header", false},
    {"N0CALL>APZ001,WIDE1-1\n", Reason::kNoHeader, "no header", false},
    {with_report("ABCDEFGHIJ>APZ001:"), Reason::kNoHeader, "no header", false},
    // Over 256 characters: malformed when it is a position report of any
    // kind (it was meant to be sent), merely not sent when it is not one.
    {with_header(kReport + kLong), Reason::kInformationTooLong,
     "information longer than 256 characters", true},
    {with_header("=4903.50N/07201.75W-" + kLong), Reason::kInformationTooLong,
     "information longer than 256 characters", true},
    {with_header("/092345z4903.50N/07201.75W-" + kLong), Reason::kInformationTooLong,
     "information longer than 256 characters", true},
    {with_header("@092345z4903.50N/07201.75W-" + kLong), Reason::kInformationTooLong,
     "information longer than 256 characters", true},
    {with_header(">" + kLong + kLong), Reason::kInformationTooLong,
     "information longer than 256 characters", false},
    {with_header(""), Reason::kNoInformation, "no information", false},
    {with_header(">Monitoring 144.390 MHz"), Reason::kStatus, "not a position report (status)",
     false},
    {with_header(":N0CALL   :hello{01"), Reason::kMessage, "not a position report (message)",
     false},
    {with_header(";OBJECT   *092345z4903.50N/07201.75W-"), Reason::kObject,
     "not a position report (object)", false},
    {with_header(")ITEM!4903.50N/07201.75W-"), Reason::kItem, "not a position report (item)",
     false},
    {with_header("`c51l!+>/]\"4E}"), Reason::kMicE, "not a position report (Mic-E)", false},
    {with_header("'c51l!+>/]"), Reason::kMicE, "not a position report (Mic-E)", false},
    {with_header("_10090556c220s004g005t077"), Reason::kWeather, "not a position report (weather)",
     false},
    {with_header("!!0000005A00B4"), Reason::kWeather, "not a position report (weather)", false},
    {with_header("$ULTW0031003702CE"), Reason::kWeather, "not a position report (weather)", false},
    {with_header("$GPRMC,123519,A,4807.038,N,01131.000,E"), Reason::kRawGps,
     "not a position report (raw GPS)", false},
    {with_header("T#005,199,000,255,073,123,01101001"), Reason::kTelemetry,
     "not a position report (telemetry)", false},
    {with_header("?APRS?"), Reason::kQuery, "not a position report (query)", false},
    {with_header("<IGATE,MSG_CNT=0"), Reason::kCapabilities, "not a position report (capabilities)",
     false},
    {with_header("{Q1qwerty"), Reason::kUserDefined, "not a position report (user-defined)", false},
    {with_header("[IO91SX] grid square"), Reason::kGridLocator,
     "not a position report (grid locator)", false},
    {with_header(",test frame"), Reason::kTestData, "not a position report (test data)", false},
    {with_header("xyz"), Reason::kUnknownType, "not a position report (unknown type 'x')", false},
    {with_header("\x7F"), Reason::kUnknownType, "not a position report (unknown type \\x7F)",
     false},
    // Position rules.
    {with_header("!4903.50N/07201.75"), Reason::kTooShort, "report too short", true},
    {with_header("!/5L!!<*e"), Reason::kTooShort, "report too short", true},
    {with_header("/092345z"), Reason::kTooShort, "report too short", true},
    {with_header("@092345z4903.50N/07201.75"), Reason::kTooShort, "report too short", true},
    {with_header("!4X03.50N/07201.75W-"), Reason::kLatitudeDegreeCharacter,
     "latitude degree character 'X' is not 0-9", true},
    {with_header("!9503.50N/07201.75W-"), Reason::kLatitudeDegreesAbove,
     "latitude degrees 95 are above 90", true},
    {with_header("!49x3.50N/07201.75W-"), Reason::kLatitudeMinuteCharacter,
     "latitude minute character 'x' is not 0-9 or a blank", true},
    {with_header("!49 3.50N/07201.75W-"), Reason::kLatitudeAmbiguity,
     "latitude digit after an ambiguity blank", true},
    {with_header("!4975.00N/07201.75W-"), Reason::kLatitudeMinutes,
     "latitude minutes 75 are not below 60", true},
    {with_header("!4903,50N/07201.75W-"), Reason::kLatitudePoint,
     "latitude character ',' where '.' belongs", true},
    {with_header("!9000.01N/07201.75W-"), Reason::kLatitudeBeyond, "latitude beyond 90 degrees",
     true},
    {with_header("!4903.50n/07201.75W-"), Reason::kLatitudeHemisphere,
     "hemisphere letter 'n' is not N or S", true},
    {with_header("!4903.50N/0X201.75W-"), Reason::kLongitudeDegreeCharacter,
     "longitude degree character 'X' is not 0-9", true},
    {with_header("!4903.50N/18101.75W-"), Reason::kLongitudeDegreesAbove,
     "longitude degrees 181 are above 180", true},
    {with_header("!4903.50N/072x1.75W-"), Reason::kLongitudeMinuteCharacter,
     "longitude minute character 'x' is not 0-9 or a blank", true},
    {with_header("!4903.50N/0720 .75W-"), Reason::kLongitudeAmbiguity,
     "longitude digit after an ambiguity blank", true},
    {with_header("!4903.50N/07261.75W-"), Reason::kLongitudeMinutes,
     "longitude minutes 61 are not below 60", true},
    {with_header("!4903.50N/07201:75W-"), Reason::kLongitudePoint,
     "longitude character ':' where '.' belongs", true},
    {with_header("!4903.50N/18000.01E-"), Reason::kLongitudeBeyond, "longitude beyond 180 degrees",
     true},
    {with_header("!4903.50N/07201.75w-"), Reason::kLongitudeHemisphere,
     "hemisphere letter 'w' is not E or W", true},
    {with_header("!/5L!! *e7>7P["), Reason::kCompressedCharacter,
     "compressed character outside ! to {", true},
    {with_header("@092345zA5L!!<*e\x7F>7P["), Reason::kCompressedCharacter,
     "compressed character outside ! to {", true},
    {with_header("!/{{{{!!!!>7P["), Reason::kCompressedLatitudeOff,
     "compressed latitude off the globe", true},
    {with_header("!/!!!!{{{{>7P["), Reason::kCompressedLongitudeOff,
     "compressed longitude off the globe", true},
    // Relayed reports: only the carried header is sent, so only it is checked.
    {"IGATE>APRS:}not a line\n", Reason::kNoHeader, "relayed report: no header", true},
    {"IGATE>APRS:}\n", Reason::kNoHeader, "relayed report: no header", true},
    {"IGATE>APRS,TCPIP*:}N0CALL>APZ001:>status\n", Reason::kStatus,
     "relayed report: not a position report (status)", false},
    {"IGATE>APRS:}A>B:}C>D:!4903.50N/07201.75\n", Reason::kTooShort,
     "relayed report: report too short", true},
};

// The two instantiations below give suites named Header/Reasons and Information/Reasons. The plain
// TEST(Reasons, ...) cases further down use no fixture and form a suite of their own, so the
// shared name does not clash.
class Reasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, EachLineGivesItsReason) {
    const ReasonCase &c = GetParam();
    const Translated t = translate(c.line);
    // Stops the case here if the line was accepted, because the checks that follow read a refusal.
    // They are EXPECTs so that one run shows a wrong code, wording and flag together.
    ASSERT_EQ(t.result, Result::kFailed);
    // An enum class does not convert to int by itself; the casts make a mismatch print as two code
    // numbers, the same numbers EveryCodeIsGivenBySomeLine reports.
    EXPECT_EQ(static_cast<int>(t.why.reason), static_cast<int>(c.reason));
    EXPECT_EQ(text_of(t.why), c.text);
    EXPECT_EQ(refusal_is_malformed(t.why), c.malformed);
}

INSTANTIATE_TEST_SUITE_P(Header, Reasons, ::testing::ValuesIn(kHeaderCases));
INSTANTIATE_TEST_SUITE_P(Information, Reasons, ::testing::ValuesIn(kOtherCases));

// A fixture apart from Reasons because a TEST_P runs for each instantiation of its suite: put
// under Reasons, the relayed test would also run on kOtherCases, whose expectations hold for plain
// lines only.
class RelayedHeaders : public ::testing::TestWithParam<ReasonCase> {};

// The carried line of a relayed report is judged as a line of its own
// would be, and the reason says where it was found. The outer header is
// not sent and not judged (an internet feed's).
TEST_P(RelayedHeaders, TheCarriedHeaderIsJudgedAsALineIs) {
    const ReasonCase &c = GetParam();
    // Takes for granted that a row ends in exactly one "\n", as with_report makes it. A row added
    // to kHeaderCases without a line end would lose its last character here.
    const std::string carried = c.line.substr(0, c.line.size() - 1);  // without its line end
    // Both outer headers would be refused if they were judged: the first for TCPIP, the second for
    // the lower-case 'i' of its source. A check of the wrong header would therefore show up as the
    // wrong reason in most rows.
    for (const char *outer : {"IGATE>APRS,TCPIP*:}", "igate>APRS,qAC,T2TEXAS:}"}) {
        const Translated t = translate(outer + carried + "\n");
        ASSERT_EQ(t.result, Result::kFailed) << outer;
        EXPECT_EQ(static_cast<int>(t.why.reason), static_cast<int>(c.reason));
        // Only the prefix is added and the rest of the wording stays: the first row gives "relayed
        // report: empty source". The malformed flag on the next line must also be the same as for
        // the plain line.
        EXPECT_EQ(text_of(t.why), std::string("relayed report: ") + c.text);
        EXPECT_EQ(refusal_is_malformed(t.why), c.malformed);
    }
}

INSTANTIATE_TEST_SUITE_P(Header, RelayedHeaders, ::testing::ValuesIn(kHeaderCases));

TEST(Reasons, APieceThatContinuesALineIsNeverALineOfItsOwn) {
    // The line is only 35 bytes long and would give a frame without the flag, so the refusal can
    // come only from continues_line being true.
    const Translated t = translate(with_report("N0CALL>APZ001:"), kLineHeader, true);
    ASSERT_EQ(t.result, Result::kFailed);
    EXPECT_EQ(text_of(t.why), "part of a line longer than 1024 characters");
    EXPECT_FALSE(refusal_is_malformed(t.why));
}

// Every code but the options' own (see HeaderOptions) is what some line of
// the tables gives.
TEST(Reasons, EveryCodeIsGivenBySomeLine) {
    // Codes that no table row can give. kContinuation, for one, needs the continues_line argument,
    // which ReasonCase does not hold and the test above covers.
    std::set<int> given = {static_cast<int>(Reason::kNone), static_cast<int>(Reason::kContinuation),
                           static_cast<int>(Reason::kInternetPathOption),
                           static_cast<int>(Reason::kPlaceholderCallsign)};
    // The monitor's own, from Mic-E's on: aprs_test gives them.
    for (int r = static_cast<int>(Reason::kMicEDestination); r < static_cast<int>(Reason::kReasons);
         ++r) {
        // Depends on the order of the enum: codes from kMicEDestination up to kReasons are excused
        // here without a row. A new code that translate_line gives belongs before
        // kMicEDestination, where the last loop will ask for a row.
        given.insert(r);
    }
    for (const ReasonCase &c : kHeaderCases) {
        given.insert(static_cast<int>(c.reason));
    }
    for (const ReasonCase &c : kOtherCases) {
        given.insert(static_cast<int>(c.reason));
    }
    // kReasons is the end of the enum and not a code, and the codes are taken to run from 0
    // without gaps. A number with no enumerator would be reported as a code that no line gives.
    for (int r = 0; r < static_cast<int>(Reason::kReasons); ++r) {
        EXPECT_TRUE(given.count(r) == 1) << "no line gives reason " << r;
    }
}

// The longest detail each text can show still fits the capacity, relayed.
TEST(Reasons, EveryTextFitsItsCapacity) {
    // Each code is tried with every detail field filled at once, so the test need not know which
    // of them a given text shows.
    for (int r = 0; r < static_cast<int>(Reason::kReasons); ++r) {
        Refusal why{};
        why.reason = static_cast<Reason>(r);
        why.relayed = true;
        // A byte that does not print is shown as \xFF, four characters, where a printable one
        // takes three, as in 'n'.
        why.byte = 0xFF;
        why.number = 1000000;
        // Six bytes: the five letters and their NUL, so name is terminated when put_refusal reads
        // it.
        std::memcpy(why.name, "TCPXX", 6);
        // A buffer of the full capacity holds at most capacity - 1 characters and the NUL. A text
        // of just that length could be an exact fit or one that was cut, so the check asks for at
        // least one character less.
        EXPECT_LT(text_of(why).size(), kRefusalTextCapacity - 1) << r;
    }
}

// In header, null keeps the line's own field, while an empty path is a value: it sends no path at
// all. The pointers are not owned, so they must point at literals or at something else that
// outlives the row.
struct SentHeaderCase {
    std::string line;
    HeaderOverride header;
    const char *source;
    const char *destination;
    const char *path;
};

// Refused as it stands, because TCPIP is the first internet entry of its path. A row using it can
// succeed only when the option replaces the path.
const std::string kFeed = "W1ABC-7>APDR16,TCPIP*,qAC,T2TEXAS:" + kReport + "\n";

// Lines that give a frame, and the header it is sent with.
std::vector<SentHeaderCase> sent_header_cases() {
    // Handed out as a fresh vector, so that one test can use the rows as they are and another can
    // add its own. An SSID written as "05" is expected back as "05": the text fields keep the
    // spelling of the line.
    return {
        {with_report("N0CALL-15>APZ001-3,WIDE1-1*,WIDE2-2:"), kLineHeader, "N0CALL-15", "APZ001-3",
         "WIDE1-1*,WIDE2-2"},
        {with_report("N0CALL-05>APZ001:"), kLineHeader, "N0CALL-05", "APZ001", ""},
        {"igate>APRS,qAC,TCPIP*:}N0CALL>APZ001,RELAY*:" + kReport + "\n", kLineHeader, "N0CALL",
         "APZ001", "RELAY*"},
        // An internet feed's line goes out under the operator's callsign
        // and path, which replace what the line says and are not judged.
        {kFeed, {"N0OPR-7", nullptr, "WIDE1-1"}, "N0OPR-7", "APDR16", "WIDE1-1"},
        {kFeed, {"N0OPR", "APZ001", ""}, "N0OPR", "APZ001", ""},
        {with_report("n0call>ap`:"), {"N0OPR", "APZ001", nullptr}, "N0OPR", "APZ001", ""},
        {with_report(">,WIDE1-1:"), {"N0OPR", "APZ001", nullptr}, "N0OPR", "APZ001", "WIDE1-1"},
        {with_report("N0CALL>APZ001,,,,:"),
         {nullptr, nullptr, "WIDE2-2"},
         "N0CALL",
         "APZ001",
         "WIDE2-2"},
        {"IGATE>APRS:}n0call>APZ001,TCPIP*:" + kReport + "\n",
         {"N0OPR", nullptr, "WIDE1-1"},
         "N0OPR",
         "APZ001",
         "WIDE1-1"},
    };
}

TEST(HeaderOverride, TheOptionsFieldsAreSentAndNotTheLines) {
    for (const SentHeaderCase &c : sent_header_cases()) {
        SCOPED_TRACE(test_support::escaped(c.line));
        const Translated t = translate(c.line, c.header);
        ASSERT_EQ(t.result, Result::kOk) << text_of(t.why);
        EXPECT_STREQ(t.fields.source, c.source);
        EXPECT_STREQ(t.fields.destination, c.destination);
        EXPECT_STREQ(t.fields.path, c.path);
        // has_path must agree with the text: a path option of "" makes it false even when the line
        // had a path.
        EXPECT_EQ(t.fields.has_path, c.path[0] != '\0');
        // Every row carries kReport whatever its header says, so all of them must give the same 13
        // bytes as the fixture.
        EXPECT_EQ(std::memcmp(t.element.bytes, fixtures::kPositionElement, 13), 0);
    }
    // What an option does not replace is still judged.
    const Translated kept = translate(kFeed, {"N0OPR", nullptr, nullptr});
    EXPECT_EQ(text_of(kept.why), "internet path entry TCPIP (use --path)");
    // Even with all three fields replaced the line has to split into header and information, since
    // the report itself still comes from the line.
    const Translated unsplit = translate("no header here\n", {"N0OPR", "APZ001", ""});
    EXPECT_EQ(text_of(unsplit.why), "no header");
}

// The frame is built from the addresses the header check read, not from
// the text again: built from them, it is the frame the text of the header
// that is sent gives, SSIDs and "*" marks included. One ReportFields goes
// through every line, as full of stale bytes as a reused buffer can be, so
// that nothing one line read (a long path) stays for the next.
TEST(HeaderOverride, TheAddressesReadAreThoseTheFrameIsBuiltFrom) {
    std::vector<SentHeaderCase> cases = sent_header_cases();
    // Eight entries are the most a path may have. The SSIDs, on some entries and not on others,
    // would show an address read into the wrong place.
    const HeaderOverride eight{nullptr, nullptr, "A,B-1,C,D-15,E,F,G,H-9"};
    cases.push_back(
        {with_report("N0CALL>APZ001,WIDE1-1:"), {nullptr, nullptr, ""}, "N0CALL", "APZ001", ""});
    cases.push_back({with_report("N0CALL>APZ001,A,B-1*,C*,D-15*,E,F,G,H-9:"), kLineHeader, "N0CALL",
                     "APZ001", "A,B-1*,C*,D-15*,E,F,G,H-9"});
    cases.push_back({with_report("N0CALL-9>APZ001:"), eight, "N0CALL-9", "APZ001", eight.path});
    // After a line of eight digipeaters, one of none.
    cases.push_back({with_report("N0CALL-15>APZ001-3:"), kLineHeader, "N0CALL-15", "APZ001-3", ""});
    // Declared outside the loop on purpose. The order of the rows matters too: the last has no
    // digipeaters and comes right after one with eight, so a count or an address left behind would
    // appear in its frame.
    ReportFields fields;
    std::memset(&fields, 0x55, sizeof fields);
    for (const SentHeaderCase &c : cases) {
        SCOPED_TRACE(test_support::escaped(c.line));
        // Left uninitialized: translate_line must fill it before ax25_encode reads it, which is
        // why the result is asserted in between.
        PositionElement element;
        ASSERT_EQ(translate_line(c.line.data(), c.line.size(), false, c.header, &fields, &element,
                                 nullptr),
                  Result::kOk);
        FrameImage from_addresses{};
        ASSERT_EQ(
            ax25_encode(fields.addresses, element.bytes, sizeof element.bytes, &from_addresses),
            Result::kOk);
        FrameImage from_text{};
        // The expected side encodes the three texts of the row, while the other used only
        // fields.addresses. Comparing hex strings makes a mismatch show the bytes of both frames.
        EXPECT_EQ(fixtures::image_hex(from_addresses),
                  fixtures::encode_frame(c.source, c.destination, c.path, &from_text));
    }
}

struct OptionCase {
    const char *text;
    HeaderField field;
    const char *reason;  // "" when the value is taken
};

TEST(HeaderOptions, EachValueIsCheckedAsTheFieldItReplaces) {
    // The SSID with ten digits has the allowed value 15 and is still refused, so the digits are
    // counted as well as the value checked. An empty path is taken, but an empty source or
    // destination is not. The path rows refuse a '*' that a received line may carry, and their
    // wording for TCPIP leaves out the hint to use --path, as that is the option being given.
    const OptionCase cases[] = {
        {"N0OPR", HeaderField::kSource, ""},
        {"N0OPR-15", HeaderField::kSource, ""},
        {"n0opr", HeaderField::kSource, "callsign character 'n' is not A-Z or 0-9"},
        {"", HeaderField::kSource, "empty source"},
        {"N0OPRXX", HeaderField::kSource, "source callsign longer than 6 characters"},
        {"N0OPR-7*", HeaderField::kSource,
         "'*' is only for a digipeater that has repeated the packet"},
        {"N0OPR-0000000015", HeaderField::kSource, "SSID 15 has more than two digits"},
        {"APZ001", HeaderField::kDestination, ""},
        {"APZ001-16", HeaderField::kDestination, "SSID 16 is above 15"},
        {"", HeaderField::kDestination, "empty destination"},
        {"", HeaderField::kPath, ""},
        {"WIDE1-1,WIDE2-1", HeaderField::kPath, ""},
        {"A,B,C,D,E,F,G,H", HeaderField::kPath, ""},
        {"A,B,C,D,E,F,G,H,I", HeaderField::kPath, "more than 8 digipeaters"},
        {"WIDE1-1,,WIDE2-1", HeaderField::kPath, "empty path entry"},
        {"WIDE1-1,", HeaderField::kPath, "empty path entry"},
        {"WIDE1-1*", HeaderField::kPath,
         "'*' is only for a digipeater that has repeated the packet"},
        {"WIDE1-1,TCPIP", HeaderField::kPath, "internet path entry TCPIP is no digipeater"},
        {"qAR", HeaderField::kPath, "internet path entry qAR is no digipeater"},
    };
    for (const OptionCase &c : cases) {
        Refusal why{};
        const Result result = check_header_option(c.text, c.field, &why);
        // The expected result is derived from the row: "" stands for a value that is taken, any
        // other text for a refusal.
        EXPECT_EQ(result, c.reason[0] == '\0' ? Result::kOk : Result::kFailed) << c.text;
        if (result != Result::kOk) {
            EXPECT_EQ(text_of(why), c.reason) << c.text;
        }
    }
}

// A run that shows no reasons takes a quicker way past most lines; it must
// come to the same result as the way that gives reasons, on any line.
TEST(Reasons, AskingForNoReasonGivesTheSameResult) {
    // The seed is fixed, and the standard defines the numbers mt19937 gives, so each run tries the
    // same 20000 lines and a failure can be repeated.
    std::mt19937 random(27);
    // Whole fields stand among the single separators so that random joins can get past the header:
    // "N0CALL", ">", "APZ001", ":" and kReport in that order make a line that gives a frame.
    const std::string parts[] = {"N0CALL", "APZ001", ">", ",",     ":",       "!",
                                 "=",      "/",      "@", "}",     "\r",      "\n",
                                 "-",      "*",      "1", kReport, "092345z", "/5L!!<*e7>7P[",
                                 "TCPIP",  "n0",     " ", "#"};
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        // One to twelve parts, so a line is never empty.
        const int count = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) {
            line += parts[random() % std::size(parts)];
        }
        const std::vector<char> exact(line.begin(), line.end());
        // Shared by both calls and not compared; only the results and the position elements are.
        // The elements are separate, so the second call cannot hide what the first one wrote.
        ReportFields fields;
        PositionElement quick{};
        PositionElement full{};
        Refusal why{};
        const Result without = translate_line(exact.data(), exact.size(), false, kLineHeader,
                                              &fields, &quick, nullptr);
        const Result with =
            translate_line(exact.data(), exact.size(), false, kLineHeader, &fields, &full, &why);
        ASSERT_EQ(without, with) << test_support::escaped(line);
        if (with == Result::kOk) {
            ASSERT_EQ(std::memcmp(quick.bytes, full.bytes, 13), 0) << test_support::escaped(line);
        } else {
            // Whenever the line is refused, the call that was given a Refusal must name a reason;
            // a kFailed that left kNone would have nothing to show the user.
            ASSERT_NE(static_cast<int>(why.reason), static_cast<int>(Reason::kNone))
                << test_support::escaped(line);
        }
    }
}

}  // namespace

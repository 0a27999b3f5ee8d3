// The texts of the reasons a piece gives no frame.
#include "common/ax25_address.h"
#include "common/const_text.h"
#include "translate/report_type.h"
#include "translate/translate.h"

namespace {

// The texts that name a limit, made from the limit's own constant.
constexpr auto kContinuationText =
    text_with_number<kLineCharsMax>("part of a line longer than ", " characters");
constexpr auto kSourceTooLongText =
    text_with_number<kCallsignCharsMax>("source callsign longer than ", " characters");
constexpr auto kDestinationTooLongText =
    text_with_number<kCallsignCharsMax>("destination callsign longer than ", " characters");
constexpr auto kPathEntryTooLongText =
    text_with_number<kCallsignCharsMax>("path entry callsign longer than ", " characters");
constexpr auto kTooManyDigipeatersText =
    text_with_number<kAx25DigipeatersMax>("more than ", " digipeaters");
constexpr auto kInformationTooLongText =
    text_with_number<kInformationCharsMax>("information longer than ", " characters");

// What a reason's text shows between its two parts.
enum class Detail : std::uint8_t { kNone, kByte, kNumber, kName };

// One row of the table: the message is before, then the detail taken from the Refusal, then after.
// Spaces around the detail belong to the two strings, because put_refusal adds none.
struct ReasonText {
    Reason reason;  // the row's own code, so that the table cannot slip
    const char *before;
    // Chooses which member of the Refusal is printed: byte, number or name. Code that refuses with
    // such a reason has to fill that member, or the message shows whatever it held.
    Detail detail;
    const char *after;
    bool malformed;  // a rule a header or a position report broke
};

constexpr ReasonText kTexts[] = {
    {Reason::kNone, "no frame", Detail::kNone, "", false},
    {Reason::kContinuation, kContinuationText.text, Detail::kNone, "", false},
    {Reason::kComment, "comment", Detail::kNone, "", false},
    {Reason::kBlankLine, "blank line", Detail::kNone, "", false},
    {Reason::kNoHeader, "no header", Detail::kNone, "", false},
    {Reason::kSourceEmpty, "empty source", Detail::kNone, "", true},
    {Reason::kSourceTooLong, kSourceTooLongText.text, Detail::kNone, "", true},
    {Reason::kDestinationEmpty, "empty destination", Detail::kNone, "", true},
    {Reason::kDestinationTooLong, kDestinationTooLongText.text, Detail::kNone, "", true},
    {Reason::kPathEntryEmpty, "empty path entry", Detail::kNone, "", true},
    {Reason::kPathEntryTooLong, kPathEntryTooLongText.text, Detail::kNone, "", true},
    {Reason::kCallsignCharacter, "callsign character ", Detail::kByte, " is not A-Z or 0-9", true},
    {Reason::kSsidMissing, "SSID missing after '-'", Detail::kNone, "", true},
    {Reason::kSsidCharacter, "SSID character ", Detail::kByte, " is not 0-9", true},
    {Reason::kSsidDigits, "SSID ", Detail::kNumber, " has more than two digits", true},
    {Reason::kSsidAbove15, "SSID ", Detail::kNumber, " is above 15", true},
    {Reason::kMarkNotAllowed, "'*' is only for a digipeater that has repeated the packet",
     Detail::kNone, "", true},
    {Reason::kAfterMark, "character ", Detail::kByte, " after '*'", true},
    {Reason::kInternetPathEntry, "internet path entry ", Detail::kName, " (use --path)", false},
    {Reason::kInternetPathOption, "internet path entry ", Detail::kName, " is no digipeater", true},
    {Reason::kPlaceholderCallsign, "", Detail::kName,
     " is a placeholder, not a callsign: give your own", true},
    {Reason::kTooManyDigipeaters, kTooManyDigipeatersText.text, Detail::kNone, "", true},
    {Reason::kInformationTooLong, kInformationTooLongText.text, Detail::kNone, "", false},
    {Reason::kNoInformation, "no information", Detail::kNone, "", false},
    {Reason::kStatus, "not a position report (status)", Detail::kNone, "", false},
    {Reason::kMessage, "not a position report (message)", Detail::kNone, "", false},
    {Reason::kObject, "not a position report (object)", Detail::kNone, "", false},
    {Reason::kItem, "not a position report (item)", Detail::kNone, "", false},
    {Reason::kMicE, "not a position report (Mic-E)", Detail::kNone, "", false},
    {Reason::kWeather, "not a position report (weather)", Detail::kNone, "", false},
    {Reason::kRawGps, "not a position report (raw GPS)", Detail::kNone, "", false},
    {Reason::kTelemetry, "not a position report (telemetry)", Detail::kNone, "", false},
    {Reason::kQuery, "not a position report (query)", Detail::kNone, "", false},
    {Reason::kCapabilities, "not a position report (capabilities)", Detail::kNone, "", false},
    {Reason::kUserDefined, "not a position report (user-defined)", Detail::kNone, "", false},
    {Reason::kGridLocator, "not a position report (grid locator)", Detail::kNone, "", false},
    {Reason::kTestData, "not a position report (test data)", Detail::kNone, "", false},
    {Reason::kUnknownType, "not a position report (unknown type ", Detail::kByte, ")", false},
    {Reason::kTooShort, "report too short", Detail::kNone, "", true},
    {Reason::kLatitudeDegreeCharacter, "latitude degree character ", Detail::kByte, " is not 0-9",
     true},
    {Reason::kLatitudeDegreesAbove, "latitude degrees ", Detail::kNumber, " are above 90", true},
    {Reason::kLatitudeMinuteCharacter, "latitude minute character ", Detail::kByte,
     " is not 0-9 or a blank", true},
    {Reason::kLatitudeAmbiguity, "latitude digit after an ambiguity blank", Detail::kNone, "",
     true},
    {Reason::kLatitudeMinutes, "latitude minutes ", Detail::kNumber, " are not below 60", true},
    {Reason::kLatitudePoint, "latitude character ", Detail::kByte, " where '.' belongs", true},
    {Reason::kLatitudeBeyond, "latitude beyond 90 degrees", Detail::kNone, "", true},
    {Reason::kLatitudeHemisphere, "hemisphere letter ", Detail::kByte, " is not N or S", true},
    {Reason::kLongitudeDegreeCharacter, "longitude degree character ", Detail::kByte, " is not 0-9",
     true},
    {Reason::kLongitudeDegreesAbove, "longitude degrees ", Detail::kNumber, " are above 180", true},
    {Reason::kLongitudeMinuteCharacter, "longitude minute character ", Detail::kByte,
     " is not 0-9 or a blank", true},
    {Reason::kLongitudeAmbiguity, "longitude digit after an ambiguity blank", Detail::kNone, "",
     true},
    {Reason::kLongitudeMinutes, "longitude minutes ", Detail::kNumber, " are not below 60", true},
    {Reason::kLongitudePoint, "longitude character ", Detail::kByte, " where '.' belongs", true},
    {Reason::kLongitudeBeyond, "longitude beyond 180 degrees", Detail::kNone, "", true},
    {Reason::kLongitudeHemisphere, "hemisphere letter ", Detail::kByte, " is not E or W", true},
    {Reason::kCompressedCharacter, "compressed character outside ! to {", Detail::kNone, "", true},
    {Reason::kCompressedLatitudeOff, "compressed latitude off the globe", Detail::kNone, "", true},
    {Reason::kCompressedLongitudeOff, "compressed longitude off the globe", Detail::kNone, "",
     true},
    {Reason::kMicEDestination, "Mic-E destination character ", Detail::kByte, "", true},
    {Reason::kMicEInformation, "Mic-E information character ", Detail::kByte, "", true},
    {Reason::kNamedPosition, "object or item name or mark missing", Detail::kNone, "", true},
    {Reason::kSymbolTable, "symbol table character ", Detail::kByte, " is not /, \\, A-Z or 0-9",
     true},
    {Reason::kSymbolCode, "symbol code ", Detail::kByte, " is not ! to }", true},
    {Reason::kSymbolReserved, "symbol code ", Detail::kByte, " is reserved", true},
    {Reason::kCompressedTooShort, "compressed position shorter than 13 characters", Detail::kNone,
     "", true},
    {Reason::kLongitudeBlanks, "longitude blanks beyond the latitude's ambiguity", Detail::kNone,
     "", true},
    {Reason::kObjectTimestamp, "object timestamp not DDHHMMz, DDHHMM/ or HHMMSSh", Detail::kNone,
     "", true},
    {Reason::kMicECourse, "Mic-E course ", Detail::kNumber, " is above 360", true},
    {Reason::kNmeaChecksum, "NMEA checksum does not match", Detail::kNone, "", true},
    {Reason::kNmeaField, "NMEA field ", Detail::kNumber, " missing or malformed", true},
    {Reason::kNmeaNoFix, "NMEA sentence without a fix", Detail::kNone, "", true},
};

// Catches a missing or surplus row, but not two rows that changed places; rows_in_order covers
// that.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<std::size_t>(Reason::kReasons),
              "one text for each reason");

// Evaluated at compile time, so a misplaced row stops the build instead of printing another
// reason's text. If the rows for codes 4 and 5 were swapped, the loop would return false at i = 4.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
        if (static_cast<std::size_t>(kTexts[i].reason) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_order(), "the rows stand in the order of the codes");

// A code beyond the table falls back to row 0, "no frame", which is also not malformed, so the
// lookup never reads past the end.
const ReasonText &text_of(Reason reason) {
    const auto i = static_cast<std::size_t>(reason);
    return kTexts[i < sizeof kTexts / sizeof kTexts[0] ? i : 0];
}

// A byte as a reason shows it: 'c' when printable, else \xHH.
void put_byte(TextWriter *w, unsigned char byte) {
    // Space (0x20) to '~' (0x7E) is shown in quotes; DEL and everything from 0x80 up is escaped.
    // Taking the byte as unsigned keeps 0xE9 above the range rather than negative. So 'x' appears
    // as 'x' in quotes, and 0x07 as \x07.
    if (byte >= 0x20 && byte < 0x7F) {
        put_char(w, '\'');
        put_char(w, static_cast<char>(byte));
        put_char(w, '\'');
    } else {
        put_text(w, "\\x");
        put_hex2(w, byte, kUpperHexDigits);
    }
}

}  // namespace

// With reason kSsidAbove15 and number 16 this writes "SSID 16 is above 15"; if relayed is set, the
// same text follows "relayed report: ". No line end is written, so the caller adds its own.
void put_refusal(TextWriter *w, const Refusal &refusal) {
    const ReasonText &text = text_of(refusal.reason);
    if (refusal.relayed) {
        put_text(w, "relayed report: ");
    }
    put_text(w, text.before);
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a Detail is added.
    switch (text.detail) {
        case Detail::kByte:
            put_byte(w, refusal.byte);
            break;
        case Detail::kNumber:
            put_unsigned(w, static_cast<unsigned>(refusal.number));
            break;
        case Detail::kName:
            // The name needs its terminating zero; check_address writes it after copying the
            // marker, such as TCPIP.
            put_text(w, refusal.name);
            break;
        case Detail::kNone:
            break;
    }
    put_text(w, text.after);
}

bool refusal_is_malformed(const Refusal &refusal) {
    switch (refusal.reason) {
        case Reason::kNoHeader:
            return refusal.relayed;  // a relayed report that carries no line
        case Reason::kInformationTooLong:
            return may_give_an_element(static_cast<char>(refusal.byte));
        default:
            return text_of(refusal.reason).malformed;
    }
}

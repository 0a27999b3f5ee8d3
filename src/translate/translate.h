// Report translation: one TNC2 monitor line in, one Velmora position element
// out.
//
//   line text --split_tnc2_line--> ReportFields --unwrap_relayed_report-->
//     ReportFields --check_header--> ReportFields (the header that is sent,
//     its addresses read) --classify_information--> PositionElement
//
// Every stage takes what it reads and writes into an output the caller owns;
// nothing is kept between calls, nothing is printed, nothing is thrown. A
// stage that refuses a piece says why in a Refusal, when asked to: a run
// that does not show reasons pays nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ax25_address.h"
#include "common/text_writer.h"
#include "result.h"

// One piece of input: at most this many characters (longer lines arrive in
// several pieces), plus a terminating zero where a copy needs one.
constexpr std::size_t kLineCharsMax = 1024;
constexpr std::size_t kLineCapacity = kLineCharsMax + 1;

// Field limits of a TNC2 header, each without its terminating zero.
constexpr std::size_t kSourceCharsMax = 9;
constexpr std::size_t kDestinationCharsMax = 9;
constexpr std::size_t kPathCharsMax = 87;
constexpr std::size_t kInformationCharsMax = 256;

// The four zero-terminated fields of one line SOURCE>DESTINATION[,PATH]:INFORMATION,
// each as it stands in the line (empty when the line has it empty).
// `path` is the digipeater list as one text ("WIDE1-1*,WIDE2-1"), empty
// when the line names none; `has_path` tells an empty path ("SRC>DST,:")
// from none. `information` never holds the line end; it is left empty when
// the line's is longer than 256 characters (`information_too_long`).
// `addresses` is the header that is sent as check_header read it, at most
// kAx25DigipeatersMax digipeaters; only check_header's kOk sets it.
struct ReportFields {
    char source[kSourceCharsMax + 1];
    char destination[kDestinationCharsMax + 1];
    char path[kPathCharsMax + 1];
    char information[kInformationCharsMax + 1];
    bool has_path;
    bool information_too_long;
    Ax25Header addresses;
};

// The 13-byte Velmora position element, most significant byte first:
//
//   byte  0      1      2..5        6..9         10..12
//        +------+------+-----------+------------+----------------+
//        | 0x0C | 0x10 | latitude  | longitude  | altitude       |
//        |count | type | int32 BE  | int32 BE   | uint24 BE      |
//        +------+------+-----------+------------+----------------+
//
// Coordinates are in units of 180/2^31 degree, north and east positive; the
// altitude is always 1,000,000 (0F 42 40). The bytes may hold any value,
// zeros included, so they are always handled by count.
constexpr std::size_t kPositionElementLength = 13;
constexpr std::uint8_t kElementByteCount = 0x0C;  // the bytes after the first
constexpr std::uint8_t kElementTypePosition = 0x10;
constexpr std::uint32_t kElementAltitude = 1000000;

struct PositionElement {
    std::uint8_t bytes[kPositionElementLength];
};

// What an element carries, as numbers.
struct Position {
    std::int32_t latitude;   // units of 180/2^31 degree, north positive
    std::int32_t longitude;  // units of 180/2^31 degree, east positive
    std::uint32_t altitude;
};

// Why a piece of input gives no frame: one code per rule, in the order
// the rules are applied, which is the order of the line's fields.
enum class Reason : std::uint8_t {
    kNone,
    // The piece as a whole.
    kContinuation,  // the tail of a line longer than 1024 characters
    kComment,       // a line that begins with "#"
    kBlankLine,     // nothing but blanks, tabs and the line end
    kNoHeader,      // no SOURCE>DESTINATION[,PATH]: within the fields' limits
    // The header that is sent: source, destination, path entries.
    kSourceEmpty,
    kSourceTooLong,
    kDestinationEmpty,
    kDestinationTooLong,
    kPathEntryEmpty,
    kPathEntryTooLong,
    kCallsignCharacter,    // byte
    kSsidMissing,          // "-" with nothing after it
    kSsidCharacter,        // byte
    kSsidDigits,           // number
    kSsidAbove15,          // number
    kMarkNotAllowed,       // "*" on the source, the destination or in --path
    kAfterMark,            // byte after a "*"
    kInternetPathEntry,    // name: TCPIP, TCPXX or a q construct in a line's path
    kInternetPathOption,   // name: the same given to --path
    kPlaceholderCallsign,  // name: N0CALL, NOCALL or MYCALL given to --source
    kTooManyDigipeaters,
    // The information.
    kInformationTooLong,  // byte: the information's first character
    kNoInformation,
    kStatus,
    kMessage,
    kObject,
    kItem,
    kMicE,
    kWeather,
    kRawGps,
    kTelemetry,
    kQuery,
    kCapabilities,
    kUserDefined,
    kGridLocator,
    kTestData,
    kUnknownType,  // byte
    // The position.
    kTooShort,
    kLatitudeDegreeCharacter,  // byte
    kLatitudeDegreesAbove,     // number
    kLatitudeMinuteCharacter,  // byte
    kLatitudeAmbiguity,
    kLatitudeMinutes,  // number
    kLatitudePoint,    // byte
    kLatitudeBeyond,
    kLatitudeHemisphere,  // byte
    kLongitudeDegreeCharacter,
    kLongitudeDegreesAbove,
    kLongitudeMinuteCharacter,
    kLongitudeAmbiguity,
    kLongitudeMinutes,
    kLongitudePoint,
    kLongitudeBeyond,
    kLongitudeHemisphere,
    kCompressedCharacter,
    kCompressedLatitudeOff,
    kCompressedLongitudeOff,
    // What only the monitor reads: Mic-E, objects and items, NMEA, and the
    // rules the reference gives that posbeam's element does not need.
    kMicEDestination,  // byte
    kMicEInformation,  // byte
    kNamedPosition,    // an object's or item's name or its live/killed mark
    kSymbolTable,      // byte
    kSymbolCode,       // byte: no symbol code
    kSymbolReserved,   // byte: '|' or '~'
    kCompressedTooShort,
    kLongitudeBlanks,  // blanks in the longitude beyond the latitude's ambiguity
    kObjectTimestamp,
    kMicECourse,  // number
    kNmeaChecksum,
    kNmeaField,  // number: the field, 1 for the first after the sentence's name
    kNmeaNoFix,
    kReasons  // the number of codes
};

// The longest name a reason shows (an internet path entry's callsign).
constexpr std::size_t kRefusalNameCapacity = 7;

// A reason with what it names. Only the detail its code names is set.
struct Refusal {
    Reason reason;
    bool relayed;        // found in the line a relayed report carries
    unsigned char byte;  // the byte the rule names
    int number;          // the number the rule names
    char name[kRefusalNameCapacity];
};

// The longest reason text: the longest rule's text and a byte, number or
// name, after "relayed report: ".
constexpr std::size_t kRefusalTextCapacity = 96;

// The reason as the console shows it, "SSID 16 is above 15": a byte it
// names as 'c' when printable, else \xHH.
void put_refusal(TextWriter *w, const Refusal &refusal);

// True when the reason is a rule a position report or a header broke
// (what --check calls malformed); false when the piece is simply no
// position report (a comment, a status, an internet line).
bool refusal_is_malformed(const Refusal &refusal);

// The header that is sent in place of the line's own: each field that is
// not nullptr replaces the line's (`path` "" sends no digipeaters). Each
// must have passed check_header_option.
struct HeaderOverride {
    const char *source;
    const char *destination;
    const char *path;
};

// Which header field an option sets.
enum class HeaderField { kSource, kDestination, kPath };

// Checks an option's value as the header field it replaces: one address
// for the source or the destination; for the path at most 8 addresses,
// comma-separated, without "*" ("" is none). kFailed with the reason.
Result check_header_option(const char *text, HeaderField field, Refusal *why);

// Cuts the `length` bytes at `line` into `fields`. The line is one piece as
// read, line end included; it holds no zero byte (the reader ends a piece's
// text at its first one). The fields are taken as they stand:
//
//   source       everything before the first '>'       at most 9 characters
//   destination  from there up to the next ',' or ':'   at most 9 characters
//   path         after that ',', up to the next ':'     at most 87 characters
//   information  the rest, after any line ends, up to   at most 256 characters,
//                a carriage return or line feed         else left empty
//
// kOk when the line has such a header (its fields may be empty); kFailed,
// with the reason in `why` unless it is nullptr, when it has none (a line
// that begins with "#" is a comment and has none). After kFailed every
// field is empty.
Result split_tnc2_line(const char *line, std::size_t length, ReportFields *fields, Refusal *why);

// A relayed report ("}" and a whole TNC2 line) is unwrapped: `fields` is
// replaced by the fields of the line it carries, as many times as there
// are relays around it. kFailed (reason in `why`) when a carried text has
// no header.
Result unwrap_relayed_report(ReportFields *fields, Refusal *why);

// Puts the override's fields in place of the line's, then reads every
// address that is sent into `fields->addresses`, the one reading the frame
// is built from: each follows the AX.25 rules of ax25_read_address, no
// path entry is an internet path marker (TCPIP, TCPXX, qAC, ...), there
// are at most 8 digipeaters. An override's fields are read as
// check_header_option passed them, so only the line's can fail. kFailed
// with the first fault, from the left, in `why`.
Result check_header(ReportFields *fields, const HeaderOverride &header, Refusal *why);

// Decides whether `information` is a position report and, if so, writes
// its element into `element` and returns kOk. kFailed with the reason
// when it is no position report (messages, objects, status reports, ...)
// or breaks a position rule.
Result classify_information(const char *information, PositionElement *element, Refusal *why);

// unwrap_relayed_report, then classify_information: the element of a
// line's information, relayed or not.
Result classify_report(ReportFields *fields, PositionElement *element, Refusal *why);

// The whole translation of one piece as read: split_tnc2_line,
// unwrap_relayed_report, check_header, classify_information. kOk with the
// element in `element` and the header the frame bears in `fields`, its
// addresses read in `fields->addresses`; kFailed when the piece gives no
// frame (then `fields` may hold anything), with the reason in `why` unless
// it is nullptr. The tail of a line longer than 1024 characters
// (`continues_line`) is never a line of its own.
Result translate_line(const char *line, std::size_t length, bool continues_line,
                      const HeaderOverride &header, ReportFields *fields, PositionElement *element,
                      Refusal *why);

// The coordinate integer of a value in degrees: v * (1/180) rounded to the
// extended format, times 2^31, truncated toward zero, low 32 bits kept (so
// out-of-range values wrap). kFailed when v is not finite or the product
// lies outside the signed 64-bit range.
Result coordinate_integer(double degrees, std::int32_t *out);

// The value in degrees of a coordinate integer: units times 180/2^31.
double coordinate_degrees(std::int32_t units);

// Lays out the element of a position (the altitude is the constant one).
void encode_position_element(std::int32_t latitude, std::int32_t longitude,
                             PositionElement *element);

// Reads an element back: kOk when `length` is 13 and the count and type
// bytes are those of a position element.
Result decode_position_element(const std::uint8_t *bytes, std::size_t length, Position *position);

// A coordinate integer in degrees with six decimals, exactly as "%.6f"
// prints coordinate_degrees of it ("-72.029167").
void put_degrees(TextWriter *w, std::int32_t units);

// An ordinary APRS report, as the monitor decodes what it hears. Its
// position is the other kind of the record an element carries: the same
// coordinates, in the same units and by the same arithmetic, plus what APRS
// says of it.
//
//   information (and, for Mic-E, the destination) --decode_aprs_report--> AprsReport

// The name of an object (9 characters) or an item (3 to 9), its trailing
// blanks dropped.
constexpr std::size_t kAprsNameCharsMax = 9;
constexpr std::size_t kItemNameCharsMin = 3;

// A position without a timestamp ("!") may follow other text, its "!"
// within the first 40 characters of the information.
constexpr std::size_t kPositionMarkWithin = 40;

enum class AprsForm : std::uint8_t { kUncompressed, kCompressed, kMicE, kNmea };

// The position as the reference reads it, which is not always the element's
// reading of the same text (posbeam sends what the text says): a position
// with ambiguity is the middle of its box, the latitude's ambiguity applied
// to the longitude too; the !DAO! extension adds its digit of precision
// (uncompressed and Mic-E); an overlay a-j of a compressed position is the
// digit 0-9; a compressed course of 0 is north (360).
struct AprsPosition {
    Position position;  // latitude and longitude in element units; altitude kElementAltitude
    AprsForm form;
    char symbol_table;  // '\0' when the report has no symbol (NMEA)
    char symbol_code;
    bool has_course_speed;
    int course;           // degrees, 1 to 360; 0 when not known
    int speed;            // knots
    const char *comment;  // the rest of the information, into it
};

// What a report is: a position (with or without a timestamp), Mic-E, an
// object or an item (named positions), or any other kind, which carries
// only its text.
enum class AprsType : std::uint8_t { kPosition, kMicE, kObject, kItem, kOther };

// A Mic-E message code, from the destination's three message bits: one
// of the seven standard messages (M0 to M6), one of the seven custom ones
// (C0 to C6), the emergency (no bit set), or unknown (standard and custom
// bits mixed).
enum class MicEMessage : std::uint8_t { kStandard, kCustom, kEmergency, kUnknown };

struct AprsReport {
    AprsType type;
    Reason kind;  // kOther: what the report is (kStatus, kMessage, ...)
    bool has_position;
    AprsPosition position;
    char name[kAprsNameCharsMax + 1];  // kObject, kItem
    bool killed;                       // kObject, kItem: "_" in place of "*" or "!"
    MicEMessage mic_e_message;         // kMicE
    int mic_e_number;                  // kMicE: M0-M6 or C0-C6 (kEmergency, kUnknown: 7)
    const char *text;                  // kOther: after the type character, into the information
};

// The kind of a report that gives no element, by its first characters:
// kStatus, kMessage, kObject, ..., kUnknownType.
Reason aprs_report_kind(const char *information);

// Decodes the information of one APRS report (zero-terminated, at most
// kInformationCharsMax characters). `destination` is the callsign the
// frame is addressed to, without its SSID, which a Mic-E report keeps its
// latitude and message in. kOk with `report` set; kFailed with the first
// rule broken when a position report (of any form, NMEA's $GPRMC, $GPGGA
// and $GPGLL sentences too) cannot be read. Text with a "!" within its
// first 40 characters is a position when what follows the "!" reads as
// one, else the text it is. The texts in `report` point into
// `information`.
Result decode_aprs_report(const char *information, const char *destination, AprsReport *report,
                          Refusal *why);

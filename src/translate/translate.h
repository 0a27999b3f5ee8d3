// Report translation: one TNC2 monitor line in, one Velmora position element
// out.
//
//   line text --split_tnc2_line--> ReportFields --classify_report--> PositionElement
//
// Every stage takes what it reads and writes into an output the caller owns;
// nothing is kept between calls, nothing is printed, nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The four zero-terminated fields of one line SOURCE>DESTINATION[,PATH]:INFORMATION.
// `path` is the digipeater list as one text ("WIDE1-1*,WIDE2-1"), empty when
// the line names none; `information` never holds the line end.
struct ReportFields {
    char source[kSourceCharsMax + 1];
    char destination[kDestinationCharsMax + 1];
    char path[kPathCharsMax + 1];
    char information[kInformationCharsMax + 1];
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

// Cuts the `length` bytes at `line` into `fields`. The line is one piece as
// read, line end included; it holds no zero byte (the reader ends a piece's
// text at its first one). kOk when the line has a usable header: a source
// and a destination of at most 9 characters, and, when the line has a path,
// a path of at most 87. An information text longer than 256 characters is
// left empty, which is no failure. After kFailed `information` is empty.
Result split_tnc2_line(const char *line, std::size_t length, ReportFields *fields);

// Decides whether `fields->information` is a position report and, if so,
// writes its element into `element` and returns kOk. A relayed report ("}"
// followed by a whole TNC2 line) is unwrapped: `fields` is replaced by the
// fields of the line it carries, whose header the frame then bears, and
// that line is classified in its place. kFailed when the line gives no
// element (messages, objects, status reports, malformed positions, ...).
Result classify_report(ReportFields *fields, PositionElement *element);

// The whole translation of one line as read: split_tnc2_line, then
// classify_report. kOk with the element in `element` and the header the
// frame bears in `fields`; kFailed when the line gives no element (then
// `fields` may hold anything).
Result translate_line(const char *line, std::size_t length, ReportFields *fields,
                      PositionElement *element);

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

// Report translation: one TNC2 monitor line in, one Velmora position element out.
//
// The module works on fixed, module-level buffers that live for the whole run:
// `work_line` holds the line being cut, `report_fields` the four header and
// information fields cut from it. Every step returns 1 on success and 0 when
// the line gives nothing; nothing is printed and nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>

// One read of the input: at most this many characters, plus a terminating zero.
constexpr std::size_t kLineCharsMax = 1024;
constexpr std::size_t kLineCapacity = kLineCharsMax + 1;

// Field limits of a TNC2 header, each plus its terminating zero.
constexpr std::size_t kSourceCharsMax = 9;
constexpr std::size_t kDestinationCharsMax = 9;
constexpr std::size_t kPathCharsMax = 87;
constexpr std::size_t kInformationCharsMax = 256;

// The copy of one line that the splitter cuts in place.
struct WorkLine {
    char text[kLineCapacity];
};

// The four zero-terminated fields of one split line. `path` is empty when
// the line names no digipeaters; `information` never holds the line end.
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
// altitude is always 1,000,000 (0F 42 40).
struct PositionElement {
    std::int32_t latitude;
    std::int32_t longitude;
};

constexpr std::size_t kPositionElementLength = 13;
constexpr unsigned char kElementByteCount = 0x0C;
constexpr unsigned char kElementTypePosition = 0x10;
constexpr std::uint32_t kElementAltitude = 1000000;

extern WorkLine work_line;
extern ReportFields report_fields;

// Cuts `work_line` into `report_fields`. Returns 1 when the line has a usable
// header (source, destination, and path when the line has one, each within
// its limit), 0 otherwise; after 0 `information` is always empty.
int split_tnc2_line();

// Decides whether `report_fields.information` holds a position report and,
// if so, writes the element over its first 13 bytes (byte 13 becomes zero).
// A relayed report ("}") is unwrapped through `work_line` and its carried
// line classified in its place, replacing all four fields. Returns 13 when
// the element was written, 0 when the line gives none.
int classify_report();

// Encoders behind classify_report(): 1 when the element was written, else 0.
int encode_plain_position();
int encode_timestamped_position();

// Writes the element's 13 bytes to `out`, which must hold `capacity` bytes.
// Returns the count written (13), or 0 when `capacity` is too small.
std::size_t store_position_element(const PositionElement &element, unsigned char *out,
                                   std::size_t capacity);

// The coordinate integer of a value in degrees: v * (1/180) rounded to the
// extended format, times 2^31, truncated, low 32 bits. Returns 0 when v is
// not finite or the product leaves the signed 64-bit range.
int coordinate_integer(double degrees, std::int32_t *out);

// One received frame, decoded once into a record; the line the monitor
// prints and the position its map files take are two views of it.
//
//   KISS frame (command byte first) --monitor_decode_frame--> MonitorFrame
//     --format_monitor_line--> "N0CALL>APZ001,WIDE2-1*: position 49.058333 -72.029167 altitude
//     1000000" .position                 for --geojson and --gpx
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/ax25.h"
#include "result.h"
#include "translate/translate.h"

constexpr std::uint8_t kAx25PidNoLayer3 = 0xF0;  // what APRS travels under

// The most one read from a source hands on (a file's, a device's, a
// pty's; a connection's reads are smaller). The record files batch the
// entries of a whole read of it, so that each is written once a read.
constexpr std::size_t kMonitorReadMax = 64 * 1024;

// One printed address: six callsign bytes as \xNN escapes at most, "-15"
// and "*".
constexpr std::size_t kMonitorAddressCapacity = 6 * 4 + 3 + 1 + 1;
// The header as text: every address an image can hold, each with its
// separator.
constexpr std::size_t kMonitorHeaderCapacity = kAx25AddressesMax * kMonitorAddressCapacity;
// A name as the maps keep it, never cut: a printed address, a callsign of
// a relayed report's text (9 bytes, each as \xNN at most), or an object's
// or item's name.
constexpr std::size_t kMonitorNameCapacity = 4 * kSourceCharsMax + 1;
static_assert(kMonitorNameCapacity >= kMonitorAddressCapacity);
static_assert(kMonitorNameCapacity > kAprsNameCharsMax);
// A relayed report's path as text, each byte as \xNN at most.
static_assert(kMonitorHeaderCapacity > 4 * kPathCharsMax);
// One monitor line: the header, the information in hexadecimal (three
// characters a byte) or a position, and a reason.
constexpr std::size_t kMonitorLineCapacity = kMonitorHeaderCapacity + 3 * kFrameImageCapacity + 64;

// What a position is: a Velmora element's, a station's own APRS position
// (Mic-E and NMEA too), or an APRS object's or item's. A station's own
// position and the objects and items are kept apart: an object named like
// a station is another thing than the station.
enum class PositionKind : std::uint8_t { kElement, kPosition, kObject, kItem };

constexpr bool is_named(PositionKind kind) {
    return kind == PositionKind::kObject || kind == PositionKind::kItem;
}

// The kind as the map's JSON and the record files name it: "element",
// "position", "object" or "item".
const char *position_kind_name(PositionKind kind);

// The position a frame carries, with the header it came under (a relayed
// report's own). `source` is what the maps know it by: the station's
// callsign as the line prints it, or an object's or item's name, its
// bytes as they came (printable ASCII); `sender` is the station that sent
// it, the source of that header. Texts from the air are as the line
// prints them (frame.cpp's put_air_text), so that two names are the same
// text only when they are the same bytes.
struct MonitorPosition {
    PositionKind kind;
    char source[kMonitorNameCapacity];
    char sender[kMonitorNameCapacity];
    char destination[kMonitorNameCapacity];
    char path[kMonitorHeaderCapacity];  // digipeaters separated by commas, "" for none
    std::int32_t latitude_units;        // the element's, 180/2^31 degree each
    std::int32_t longitude_units;
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
    std::uint32_t altitude;
};

struct MonitorFrame {
    // Why the frame is not a well-formed AX.25 frame on a KISS data
    // channel, or nullptr when it is; the fields below are set only then.
    const char *fault;
    char fault_text[64];                  // a fault that names a value
    char header[kMonitorHeaderCapacity];  // SOURCE>DESTINATION[,DIGI[*]...]
    std::uint8_t control;
    std::uint8_t pid;
    const std::uint8_t *information;  // in the decoded frame
    std::size_t information_length;
    bool has_position;         // a Velmora position element, or an APRS report's position
    MonitorPosition position;  // when has_position
    // A UI frame under PID 0xF0 whose information is text of at most
    // kInformationCharsMax bytes: an APRS report, decoded.
    bool is_aprs;
    char aprs_text[kInformationCharsMax + 1];  // the information, zero-terminated
    bool relayed;                              // "}": `carried` holds the line it carries
    ReportFields carried;
    Result aprs_result;  // kFailed: a position report that breaks `aprs_why`
    Refusal aprs_why;
    AprsReport aprs;
    bool kills;  // a killed object or item: it leaves the live map
};

// Decodes one frame (KISS command byte first, as the KISS decoder left
// it). kFailed, with frame->fault saying why, when it is not a well-formed
// AX.25 frame on a KISS data channel. `information` points into `bytes`.
Result monitor_decode_frame(const std::uint8_t *bytes, std::size_t length, MonitorFrame *frame);

// The monitor's line for a decoded frame, without its line end:
//   HEADER: position LAT LON altitude ALT      a position element
//   HEADER: information 3e 4d                  any other UI frame under PID 0x77
//   HEADER: [relayed SRC>DST[,PATH]: ]REPORT  an APRS report (PID 0xF0), where REPORT is
//     [mic-e MESSAGE |object "NAME" [killed ]|item "NAME" [killed ]]position LAT LON
//       [symbol TC] [course C speed S kn] [comment "TEXT"]
//     bad position (REASON) "TEXT"
//     KIND "TEXT"                              status, message, telemetry, weather, ...
//   HEADER: control 0x03 pid 0xF0 information 3e 4d
//   bad frame: REASON
// MESSAGE is a Mic-E message by the name operators know it by ("En
// Route", "Custom-2", "Emergency!", "unknown" for mixed bits). Text from
// the air is printed as it came where it is printable (ASCII, and UTF-8
// that is whole), and as \xHH elsewhere: control bytes, bytes that are no
// UTF-8, the characters that would turn the line's direction or break it,
// '"' and '\'; in a callsign also the bytes TNC2 separates its fields by,
// so that every line reads back as the bytes it came from.
void format_monitor_line(const MonitorFrame &frame, char *out, std::size_t capacity);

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

// One printed address: six callsign bytes as \xNN escapes at most, "-15"
// and "*".
constexpr std::size_t kMonitorAddressCapacity = 6 * 4 + 3 + 1 + 1;
// The header as text: every address an image can hold, each with its
// separator.
constexpr std::size_t kMonitorHeaderCapacity = kAx25AddressesMax * kMonitorAddressCapacity;
// One monitor line: the header, the information in hexadecimal (three
// characters a byte) or a position, and a reason.
constexpr std::size_t kMonitorLineCapacity = kMonitorHeaderCapacity + 3 * kFrameImageCapacity + 64;

// The position a frame carries, with the header it came under.
struct MonitorPosition {
    char source[kMonitorAddressCapacity];
    char destination[kMonitorAddressCapacity];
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
    bool has_position;         // a UI frame under the Velmora PID with a position element
    MonitorPosition position;  // when has_position
};

// Decodes one frame (KISS command byte first, as the KISS decoder left
// it). kFailed, with frame->fault saying why, when it is not a well-formed
// AX.25 frame on a KISS data channel. `information` points into `bytes`.
Result monitor_decode_frame(const std::uint8_t *bytes, std::size_t length, MonitorFrame *frame);

// The monitor's line for a decoded frame, without its line end:
//   HEADER: position LAT LON altitude ALT      a position element
//   HEADER: information 3e 4d                  any other UI frame under PID 0x77
//   HEADER: control 0x03 pid 0xF0 information 3e 4d
//   bad frame: REASON
void format_monitor_line(const MonitorFrame &frame, char *out, std::size_t capacity);

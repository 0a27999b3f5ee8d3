// One received frame as one line of TNC2 monitor text, with its Velmora
// position element decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.h"

// One monitor line: up to 146 addresses of at most 29 printed characters
// (callsign bytes as \xNN escapes, "-15", "*", separator), the information
// in hexadecimal, and a reason.
constexpr std::size_t kMonitorLineCapacity = 8192;

// Formats one received frame (KISS command byte first) as a monitor line
// without its line end, e.g.
//   N0CALL>APZ001,WIDE2-1*: position 49.058333 -72.029167 altitude 1000000
// kFailed, with "bad frame: REASON" in `out`, when the frame is not a
// well-formed AX.25 frame on a KISS data channel.
Result format_monitor_line(const std::uint8_t *frame, std::size_t length, char *out,
                           std::size_t capacity);

// The parts of a frame that carries a Velmora position element, for the
// map outputs: the header fields as the monitor line shows them, and the
// coordinates in degrees.
constexpr std::size_t kMonitorFieldCapacity = 32;
constexpr std::size_t kMonitorPathCapacity = kMonitorLineCapacity;
struct MonitorPosition {
    char source[kMonitorFieldCapacity];
    char destination[kMonitorFieldCapacity];
    char path[kMonitorPathCapacity];  // digipeaters separated by commas, "" for none
    double latitude;
    double longitude;
};

// kOk when `frame` (KISS command byte first) is a UI frame on a KISS data
// channel carrying a position element; kFailed for any other frame.
Result monitor_position(const std::uint8_t *frame, std::size_t length, MonitorPosition *out);

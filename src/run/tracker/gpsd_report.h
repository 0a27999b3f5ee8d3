// One line of gpsd's JSON protocol read into the few fields the tracker
// uses: a TPV report's fix (mode, position, speed, track) and a SKY
// report's count of satellites used. The line is checked as JSON whole,
// strictly (RFC 8259's grammar, nesting bounded), and every field the
// tracker uses must be of its type and within its range; every other
// field is read past. Nothing is allocated or kept between calls.
#pragma once

#include <cstddef>

#include "result.h"

// The longest line gpsd writes (its own bound on a JSON report), line end
// included: a longer one is no report of gpsd's and is skipped.
constexpr std::size_t kGpsdLineCapacity = 4096;
// How deep objects and arrays may nest in a line (a SKY report nests two).
constexpr int kGpsdJsonDepthMax = 8;

enum class GpsdClass { kOther, kTpv, kSky };

// The fix modes of a TPV report.
constexpr int kGpsdModeUnknown = 0;
constexpr int kGpsdModeNoFix = 1;
constexpr int kGpsdMode2d = 2;
constexpr int kGpsdMode3d = 3;

struct GpsdReport {
    GpsdClass kind;  // from "class"; kOther for any other class
    // TPV: each value with whether the report holds it.
    int mode;  // kGpsdModeUnknown when not given
    bool has_position;
    double latitude;   // degrees, -90 to 90, north positive
    double longitude;  // degrees, -180 to 180, east positive
    bool has_speed;
    double speed_mps;  // over ground, metres per second, 0 or more
    bool has_track;
    double track_deg;  // course over ground, degrees from true north, 0 to 360
    // SKY: the satellites used in the fix ("uSat", else those of
    // "satellites" marked "used"); -1 when the report says neither.
    int satellites_used;
};

// Reads the `length` bytes of one line (without its line end). kOk with
// `report` filled; kFailed when the line is no JSON object, has a field of
// the wrong type or outside its range (a latitude of 91, a mode of 7, a
// "lat" without "lon"), or nests deeper than kGpsdJsonDepthMax.
Result gpsd_parse_report(const char *line, std::size_t length, GpsdReport *report);

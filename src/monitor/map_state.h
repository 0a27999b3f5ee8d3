// What the live map shows: each station heard, at its last position, with
// its last positions as a track. Fixed capacity: a station heard when the
// table is full takes the place of the one heard longest ago.
//
//   MonitorPosition --map_state_add--> Station --put_station_json--> an event's data
//   MapState --put_map_geojson--> /positions.geojson
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "common/text_writer.h"
#include "monitor/monitor_frame.h"

constexpr std::size_t kMapStationsMax = 256;
constexpr std::size_t kTrackPointsMax = 20;
// A header as the map keeps it: a destination, a source and 8 digipeaters
// of the longest printed form; a longer one (no AX.25 frame has more
// digipeaters) is kept up to here and marked "...".
constexpr std::size_t kMapHeaderCapacity = 10 * kMonitorAddressCapacity;

struct TrackPoint {
    std::int32_t latitude_units;  // the element's, 180/2^31 degree each
    std::int32_t longitude_units;
};

struct Station {
    char source[kMonitorAddressCapacity];  // as the monitor prints it
    char header[kMapHeaderCapacity];       // of the last frame
    long long received_s;                  // the last frame's time, seconds since 1970 UTC
    long frames;                           // position frames heard from it
    long long heard_order;                 // for taking the place of the oldest
    TrackPoint track[kTrackPointsMax];     // a ring, oldest at track_start
    std::size_t track_start;
    std::size_t track_count;
};

struct MapState {
    Station stations[kMapStationsMax];
    std::size_t count;
    long long heard;  // positions taken so far
};

// Takes one decoded position heard at `at`; returns its station.
const Station &map_state_add(MapState *state, const MonitorPosition &position, WallClock at);

// The station as one JSON object, an event's data:
//   {"source":"N0CALL","header":"N0CALL>APZ001","received":"2026-12-22T08:13:20Z",
//    "frames":3,"track":[[49.058333,-72.029167],...]}
// (the track's points as [latitude, longitude], oldest first).
void put_station_json(TextWriter *w, const Station &station);

// The whole state as a GeoJSON FeatureCollection: a Point per station at
// its last position (properties source, header, received, frames), then a
// LineString per station with two or more positions (source, track: true).
void put_map_geojson(TextWriter *w, const MapState &state);

// The longest put_map_geojson can write, for the buffer it writes into.
constexpr std::size_t kStationJsonCapacity =
    128 + 6 * (kMonitorAddressCapacity + kMapHeaderCapacity) + kTrackPointsMax * 28;
constexpr std::size_t kMapGeoJsonCapacity = 64 + kMapStationsMax * 2 * kStationJsonCapacity;

// A text as the contents of a JSON string, safe inside HTML too: '"', '\',
// control bytes and '<', '>', '&' escaped as \uXXXX or \", \\ (a byte
// above 0x7F as the character of that number).
void put_json_text(TextWriter *w, const char *text);

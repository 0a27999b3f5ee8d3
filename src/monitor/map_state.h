// What the live map shows: each station heard, at its last position, with
// its last positions as a track. Fixed capacity: a station heard when the
// table is full takes the place of the one heard longest ago.
//
//   MonitorPosition --map_state_add--> Station --put_station_json--> an event's data
//   MapState --put_map_geojson--> /positions.geojson
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/clock.h"
#include "common/text_writer.h"
#include "monitor/frame.h"
#include "monitor/json_text.h"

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
    TrackPoint track[kTrackPointsMax];     // a ring, oldest at track_start
    std::size_t track_start;
    std::size_t track_count;
};

// Where each source's station is, and the order the stations were last
// heard in, so that a frame finds its station, and a full table the one
// heard longest ago, without going through the table: an open-addressing
// hash table (linear probing, at most half full) of station numbers keyed
// by the source, and a doubly-linked list of station numbers from the one
// heard longest ago to the one heard last.
constexpr std::size_t kMapIndexSlots = std::bit_ceil(2 * kMapStationsMax);
using MapStationLink = std::uint16_t;  // a station's index + 1; 0: none
static_assert(kMapStationsMax < std::numeric_limits<MapStationLink>::max());
struct MapIndex {
    MapStationLink slots[kMapIndexSlots];
    std::uint32_t hashes[kMapStationsMax];  // of each station's source
    MapStationLink older[kMapStationsMax];  // the station heard next before it
    MapStationLink newer[kMapStationsMax];  // the station heard next after it
    MapStationLink oldest;
    MapStationLink newest;
};

// A zero-initialised MapState is empty. A station keeps its index in
// `stations` while it stays on the map.
struct MapState {
    Station stations[kMapStationsMax];
    std::size_t count;
    MapIndex index;
};

// Takes one decoded position heard at `at`; returns its station.
const Station &map_state_add(MapState *state, const MonitorPosition &position, WallClock at);

// The hash table slot where the search for `source` begins (sources with
// the same one are searched one after the other).
std::size_t map_index_home_slot(const char *source);

// The station as one JSON object, an event's data:
//   {"source":"N0CALL","header":"N0CALL\u003eAPZ001","received":"2026-12-22T08:13:20Z",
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

// What the live map shows: each station heard, at its last position, with
// its last positions as a track and what its last frame said of it (the
// APRS symbol, course and speed, comment; a Velmora station's element),
// and each object and item, apart from the stations: one named like a
// station is another entry, and only an object or item is killed.
// Fixed capacity: a station heard when the table is full takes the place
// of the one heard longest ago; a killed object or item leaves its place
// free for the next new station.
//
//   MonitorFrame --map_state_add--> Station --put_station_json--> an event's data
//   killed object --map_state_remove--> a free place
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
// A header as the map keeps it: a relayed report's of the longest printed
// form (a source, a destination and a path of 87 bytes, each as \xNN),
// which holds a frame's with 8 digipeaters too; a longer one (no AX.25
// frame has more digipeaters) is kept up to here and marked "...".
constexpr std::size_t kMapHeaderCapacity = 2 * kMonitorNameCapacity + 4 * kPathCharsMax + 1;
static_assert(kMapHeaderCapacity >= 10 * kMonitorAddressCapacity);

struct TrackPoint {
    std::int32_t latitude_units;  // the element's, 180/2^31 degree each
    std::int32_t longitude_units;
};

// An APRS comment as the map keeps it: a longer one is cut and marked "...".
constexpr std::size_t kStationCommentCapacity = 81;
// A Velmora element as hexadecimal digits, two a byte.
constexpr std::size_t kStationElementCapacity = 2 * kPositionElementLength + 1;

struct Station {
    bool used;          // false: a free place, left by a killed object or item
    PositionKind kind;  // of its last frame; a station's and an object's or item's are apart
    char source[kMonitorNameCapacity];  // as the monitor prints it; an object's name
    char sender[kMonitorNameCapacity];  // an object's or item's station; "" for the others
    char header[kMapHeaderCapacity];    // of the last frame
    char symbol[3];                     // APRS: the symbol's table and code; "" when none
    bool has_course;                    // APRS: course and speed, when the report has them
    bool has_speed;
    int course;                             // degrees, 1 to 360
    int speed;                              // knots
    char comment[kStationCommentCapacity];  // APRS, as it came (a text from the air)
    char element[kStationElementCapacity];  // a Velmora station's element, lower case hex
    long long received_s;                   // the last frame's time, seconds since 1970 UTC
    long frames;                            // position frames heard from it
    TrackPoint track[kTrackPointsMax];      // a ring, oldest at track_start
    std::size_t track_start;
    std::size_t track_count;
};

// Where each source's station is, and the order the stations were last
// heard in, so that a frame finds its station, and a full table the one
// heard longest ago, without going through the table: an open-addressing
// hash table (linear probing, at most half full) of station numbers keyed
// by the source and whether it is a name (an object's or item's), and a
// doubly-linked list of station numbers from the one heard longest ago to
// the one heard last.
constexpr std::size_t kMapIndexSlots = std::bit_ceil(2 * kMapStationsMax);
using MapStationLink = std::uint16_t;  // a station's index + 1; 0: none
static_assert(kMapStationsMax < std::numeric_limits<MapStationLink>::max());
struct MapIndex {
    MapStationLink slots[kMapIndexSlots];
    std::uint32_t hashes[kMapStationsMax];  // of each station's source and its being a name
    MapStationLink older[kMapStationsMax];  // the station heard next before it
    MapStationLink newer[kMapStationsMax];  // the station heard next after it
    MapStationLink oldest;
    MapStationLink newest;
    // The places a killed object or item left, the last one left on top.
    MapStationLink free_places[kMapStationsMax];
    std::size_t free_count;
};

// A zero-initialised MapState is empty. The stations are stations[0] to
// stations[count - 1], except the places left free (`used` false); a
// station keeps its index while it stays on the map, and a new one takes
// a free place before a new one at the end.
struct MapState {
    Station stations[kMapStationsMax];
    std::size_t count;
    MapIndex index;
};

// The station a full map let go to make room for a new one.
struct MapEviction {
    bool evicted;
    PositionKind kind;                  // when evicted: its kind
    char source[kMonitorNameCapacity];  // and its source
};

// Takes one decoded frame heard at `at` that has a position
// (frame.has_position); returns its station: the station of its source,
// or the object or item of its name (frame.position.kind). When the map
// was full and the frame's station new to it, the station heard longest
// ago made room in the same place, and `*eviction` (when given) says which
// it was, so that the pages that show it can be told it has gone.
const Station &map_state_add(MapState *state, const MonitorFrame &frame, WallClock at,
                             MapEviction *eviction = nullptr);

// A killed object or item (`name` its name, from any sender) leaves the
// map: kOk with the index it had in `*index` and its kind in `*kind` (when
// given), its place free; kFailed when no object or item of that name is
// on the map (a station's own position is never taken off by a kill).
Result map_state_remove(MapState *state, const char *name, std::size_t *index,
                        PositionKind *kind = nullptr);

// The hash table slot where the search for `source` begins (sources with
// the same one are searched one after the other): a station's, or with
// `named` an object's or item's.
std::size_t map_index_home_slot(const char *source, bool named = false);

// The station as one JSON object, an event's data:
//   {"source":"N0CALL","kind":"element","header":"N0CALL\u003eAPZ001",
//    "received":"2026-12-22T08:13:20Z","frames":3,"element":"0c1022e2cc0acccc77890f4240",
//    "track":[[49.058333,-72.029167],...]}
//   {"source":"LEADER","kind":"object","header":"N0CALL\u003eAPRS",
//    "received":"2026-12-22T08:13:20Z","frames":1,"sender":"N0CALL","symbol":"/\u003e",
//    "course":88,"speed":36,"comment":"on the way","track":[[49.058333,-72.029167]]}
// Every station has source, kind ("element", "position", "object" or
// "item"), header, received, frames and track (its points as [latitude,
// longitude], oldest first); an element's station has element (the last
// element's 13 bytes as hexadecimal); an APRS station has symbol (table
// and code, "" when the report has none) and comment ("" for none), and
// course (degrees) and speed (knots) when its last report has them; an
// object or item has sender, the station that sent it. Texts from the air
// are escaped by put_json_text.
void put_station_json(TextWriter *w, const Station &station);

// The whole state as a GeoJSON FeatureCollection: a Point per station at
// its last position (properties: the station's members but its track),
// then a LineString per station with two or more positions (source, track:
// true).
void put_map_geojson(TextWriter *w, const MapState &state);

// The longest put_station_json can write, and put_map_geojson, for the
// buffers they write into.
constexpr std::size_t kStationJsonCapacity =
    256 + 6 * (2 * kMonitorNameCapacity + kMapHeaderCapacity + kStationCommentCapacity + 3) +
    kStationElementCapacity + kTrackPointsMax * 28;
constexpr std::size_t kMapGeoJsonCapacity = 64 + kMapStationsMax * 2 * kStationJsonCapacity;

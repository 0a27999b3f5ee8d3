// The live map's routes on the HTTP server (http_server.h), GET and HEAD of
// a fixed set of paths:
//
//   /                    the page: a Leaflet map of the stations heard
//   /map.js              its script
//   /map.css             its style
//   /events              Server-Sent Events: the whole map ("replay", a
//                        "station" event for each station as it is now,
//                        "replayed"), then one "station" event per position
//                        decoded (data: the station's JSON, map_state.h), and
//                        one "gone" event when a station leaves the map, a
//                        killed object or item or the one a full map lets go
//                        (data: {"source":NAME,"kind":KIND}, as the
//                        station's); a stream that falls behind a burst is
//                        sent the whole map again the same way
//   /symbols.png         the APRS symbols' pictures (symbols.h), when there
//                        are any
//   /positions.geojson   the map's state as a GeoJSON FeatureCollection
//   /leaflet/...         the Leaflet files the page uses, read at the start
//                        from where the system keeps them
//
// Anything else is 404: no path from a request is ever opened.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <string>

#include "monitor/http_server.h"
#include "monitor/map_state.h"
#include "monitor/symbols.h"
#include "result.h"

constexpr std::size_t kTilesCapacity = 1024;
// --tiles-attribution: a text of at most this many bytes.
constexpr std::size_t kTilesAttributionCapacity = 1024;

// The standard OpenStreetMap tiles, and the attribution their use asks for.
inline constexpr char kDefaultTiles[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr char kDefaultTilesAttribution[] =
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors";

// The Leaflet files the page loads, directly or through leaflet.css, by
// their names under /leaflet/.
struct LeafletFile {
    const char *name;
    const char *type;
};
inline constexpr LeafletFile kLeafletFiles[] = {
    {"leaflet.js", "application/javascript; charset=utf-8"},
    {"leaflet.css", "text/css; charset=utf-8"},
    {"images/marker-icon.png", "image/png"},
    {"images/marker-icon-2x.png", "image/png"},
    {"images/marker-shadow.png", "image/png"},
    {"images/layers.png", "image/png"},
    {"images/layers-2x.png", "image/png"},
};

// What the page is made with, read at the start.
struct MapPageSettings {
    const char *tiles;              // the tile server's URL template
    const char *tiles_attribution;  // the tile source's attribution, as text; nullptr: none
    long fade_minutes;              // a station not heard for this long fades
    const char *leaflet_dir;        // where the Leaflet files are
    const char *symbols_dir;        // where symbols.dat is
    bool symbols_named;             // --symbols: a folder without it is a failure
};

struct MapRoutes {
    std::string page;                               // the page, its configuration in it
    std::string leaflet[std::size(kLeafletFiles)];  // each file of kLeafletFiles, as read
    SymbolSheet symbols;                            // the APRS symbols' pictures, if any
    std::unique_ptr<char[]> scratch;                // kMapGeoJsonCapacity, for /positions.geojson
    const MapState *state;
    HttpServer *server;  // nullptr: not serving
};

// Reads the Leaflet files and the symbols, and makes the page with its
// tiles (the OpenStreetMap attribution goes with the default tiles, the
// one given, HTML-escaped, with others) and the minutes after which a
// station not heard fades. A symbols folder the monitor looked in by
// itself that has no symbols.dat (xastir-data not installed) leaves the
// page showing the symbols' characters. Says why on standard error when
// it cannot (kFailed).
Result map_routes_load(MapRoutes *r, const MapPageSettings &settings);

// The routes, for http_start, with `state` as the map's state; the
// server's event streams are sent its stations.
HttpRoutes map_routes(MapRoutes *r, const MapState *state, HttpServer *server);

// Station `index` of the map's state has a new position: an event for
// every event stream that has been sent that station already; to the
// others it goes with the rest of their replay. A stream that has no room
// for the event has fallen behind: it is sent the whole map again.
void map_station_changed(MapRoutes *r, std::size_t index);

// Station `index`, of `source` and `kind`, has left the map
// (map_state_remove, or let go by a full map to make room in the same
// place): a "gone" event for every event stream that has been sent it; the
// others' replay passes its place by.
void map_station_gone(MapRoutes *r, std::size_t index, const char *source, PositionKind kind);

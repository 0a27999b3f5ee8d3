// --http: the live map, served inside the monitor's own poll loop while
// any source runs. GET and HEAD of a fixed set of paths, HTTP/1.1, one
// request a connection:
//
//   /                    the page: a Leaflet map of the stations heard
//   /map.js              its script
//   /events              Server-Sent Events: each station as it is now, then
//                        one "station" event per position decoded
//   /positions.geojson   the map's state as a GeoJSON FeatureCollection
//   /leaflet/...         the Leaflet files the page uses, read at the start
//                        from where the system keeps them
//
// Anything else is 404 (no path from a request is ever opened), another
// method 405; at most kHttpClientsMax clients at once, and one more is
// answered 503. Replies are sent without SIGPIPE; a client that goes away,
// or that falls too far behind the events, is closed and nothing else
// changes.
#pragma once

#include <poll.h>

#include <cstddef>
#include <memory>
#include <string>

#include "monitor/http_request.h"
#include "monitor/listen_socket.h"
#include "monitor/map_state.h"
#include "result.h"

constexpr int kHttpClientsMax = 16;
// Connections past the limit, kept only to read their request and answer
// 503 (a close without reading it could lose the answer).
constexpr int kHttpRefusalsMax = 8;
constexpr int kHttpSlots = kHttpClientsMax + kHttpRefusalsMax;
constexpr std::size_t kTilesCapacity = 1024;
// What an event stream may hold unsent: the events of a client that falls
// this far behind are not kept, and it is closed (its browser connects
// again and is sent every station afresh).
constexpr std::size_t kEventBacklogCapacity = 64 * 1024;
// A request must come within this time, and a reply must make progress.
constexpr int kHttpClientTimeoutMs = 10000;
// An event stream's comment that finds a client that vanished.
constexpr int kEventPingMs = 15000;
// The descriptors the server adds to a poll: its listener and its clients.
constexpr std::size_t kHttpPollFdsMax = 1 + kHttpSlots;

// The standard OpenStreetMap tiles, and the attribution their use asks for.
inline constexpr char kDefaultTiles[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr char kDefaultTilesAttribution[] =
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors";

enum class HttpState { kFree, kReading, kReplying, kEvents };

struct HttpClient {
    int fd;  // -1 when kFree
    HttpState state;
    bool refused;  // beyond kHttpClientsMax: answered 503
    char request[kHttpRequestCapacity];
    std::size_t request_used;
    std::string out;  // the reply, or the events, not yet sent from `sent` on
    std::size_t sent;
    long long deadline_ms;    // reading or replying: closed when it passes
    long long ping_ms;        // an event stream's next comment
    std::size_t replay_next;  // the next station an event stream is sent at its start
};

// The Leaflet files the page uses, by their names under /leaflet/.
struct HttpAsset {
    const char *name;
    const char *type;
    std::string body;
};
constexpr std::size_t kHttpAssets = 7;

struct MonitorHttp {
    int listen_fd;  // -1: no --http
    bool accept_failing;
    long long accept_again_ms;
    char where[kSocketAddressTextCapacity + 16];  // "http://127.0.0.1:8080/"
    std::string page;                             // the page, its configuration in it
    HttpAsset assets[kHttpAssets];
    std::unique_ptr<char[]> scratch;  // kMapGeoJsonCapacity, for /positions.geojson
    HttpClient clients[kHttpSlots];
};

struct MapState;

// Readies `h` for no server: called once before anything else.
void http_init(MonitorHttp *h);

// Listens on `host` and `service`, reads the Leaflet files from
// `leaflet_dir` and makes the page with the tiles of `tiles` (the
// OpenStreetMap attribution goes with the default tiles); says why on
// standard error when it cannot (kFailed).
Result http_start(MonitorHttp *h, const char *host, const char *service, const char *tiles,
                  const char *leaflet_dir);
void http_stop(MonitorHttp *h);

// Puts the server's descriptors into `fds` (room for kHttpPollFdsMax),
// lowering *timeout_ms to its next deadline; returns how many.
nfds_t http_poll_fds(MonitorHttp *h, struct pollfd *fds, int *timeout_ms);
// Serves what the poll found on those descriptors (the same `fds`, in
// the same order), with `state` as the map's state.
void http_serve(MonitorHttp *h, const MapState &state, const struct pollfd *fds, nfds_t count);

// Station `index` of `state` has a new position: an event for every event
// stream that has been sent that station already.
void http_station_changed(MonitorHttp *h, const MapState &state, std::size_t index);

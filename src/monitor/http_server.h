// --http: the live map, served on the monitor's event loop while any
// source runs, and after it has ended. GET and HEAD of a fixed set of paths, HTTP/1.1, one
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

#include <cstddef>
#include <memory>
#include <string>

#include "common/event_loop.h"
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

// The standard OpenStreetMap tiles, and the attribution their use asks for.
inline constexpr char kDefaultTiles[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
inline constexpr char kDefaultTilesAttribution[] =
    "&copy; <a href=\"https://www.openstreetmap.org/copyright\">OpenStreetMap</a> contributors";

enum class HttpState { kFree, kReading, kReplying, kEvents };

struct HttpServer;

// One connection: its request as it comes, then its reply or its event
// stream. The client's own watch and timer wait for it on the loop.
struct HttpClient {
    HttpServer *server;
    int fd;  // -1 when kFree
    HttpState state;
    bool refused;  // beyond kHttpClientsMax: answered 503
    char request[kHttpRequestCapacity];
    std::size_t request_used;
    std::string out;  // the reply, or the events, not yet sent from `sent` on
    std::size_t sent;
    long long deadline_ms;    // reading or replying: closed when it passes
    long long ping_ms;        // an event stream's next comment
    std::size_t replay_next;  // the routes': the next station an event stream is sent at its start
    LoopId watch;
    LoopId timer;  // due at timer_due_ms, at or before the client's next deadline
    long long timer_due_ms;
};

// What the server asks of the pages it serves.
struct HttpRoutes {
    // Answers a GET or HEAD the server has read: http_reply, or
    // http_start_events.
    void (*answer)(void *context, HttpClient *client, const HttpRequest &request);
    // An event stream has room again: what it holds back may follow
    // (http_add_event).
    void (*room)(void *context, HttpClient *client);
    void *context;
};

struct HttpServer {
    EventLoop *loop;
    int listen_fd;  // -1: no --http
    Acceptor acceptor;
    char where[kSocketAddressTextCapacity + 16];  // "http://127.0.0.1:8080/"
    HttpRoutes routes;
    HttpClient clients[kHttpSlots];
};

// Readies `h` for no server: called once before anything else.
void http_init(HttpServer *h);

// Listens on `host` and `service` and serves `routes` on `loop`; says why
// on standard error when it cannot (kFailed).
Result http_start(HttpServer *h, EventLoop *loop, const char *host, const char *service,
                  const HttpRoutes &routes);
void http_stop(HttpServer *h);

// A whole reply: its head, then its body unless the request was HEAD.
void http_reply(HttpClient *c, bool head_only, const char *status, const char *type,
                const char *body, std::size_t length, const char *extra = "");
// A reply whose body is its status line as text.
void http_reply_text(HttpClient *c, bool head_only, const char *status, const char *extra = "");

// Turns the reply into an event stream: its head, then what the routes
// add when it has room (HttpRoutes::room, first at once).
void http_start_events(HttpClient *c);
// Appends one event to a stream when it fits in the backlog; false when it
// does not (the caller closes a client that falls this far behind).
bool http_add_event(HttpClient *c, const char *event, std::size_t length);

void http_close(HttpClient *c);

// The Leaflet files the page uses, by their names under /leaflet/.
struct HttpAsset {
    const char *name;
    const char *type;
    std::string body;
};
constexpr std::size_t kHttpAssets = 7;

struct MapState;

// The map's routes: the page, its script, the state as GeoJSON, the
// event stream of the stations, the Leaflet files.
struct MapRoutes {
    std::string page;  // the page, its configuration in it
    HttpAsset assets[kHttpAssets];
    std::unique_ptr<char[]> scratch;  // kMapGeoJsonCapacity, for /positions.geojson
    const MapState *state;
    HttpServer *server;
};

// Reads the Leaflet files from `leaflet_dir` and makes the page with the
// tiles of `tiles` (the OpenStreetMap attribution goes with the default
// tiles); says why on standard error when it cannot (kFailed).
Result map_routes_load(MapRoutes *r, const char *tiles, const char *leaflet_dir);
HttpRoutes map_routes(MapRoutes *r);

// Station `index` of the map's state has a new position: an event for
// every event stream that has been sent that station already.
void map_station_changed(MapRoutes *r, std::size_t index);

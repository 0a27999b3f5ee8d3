// --http: the map's HTTP server on the monitor's event loop, while any
// source runs and after it has ended: the transport, which knows nothing
// of maps (its routes are map_routes.h). It accepts (at most
// kHttpClientsMax clients at once; one more is answered 503), reads one
// request a connection (HTTP/1.1, GET and HEAD; another method is 405, a
// request that is not HTTP 400), sends replies without SIGPIPE, keeps each
// event stream's backlog and its comments, and times out a client that is
// too slow. A client that goes away, or an event stream that takes none
// of its events for kEventStreamStallMs, is closed and nothing else
// changes; one that falls behind a burst of events has those not yet
// begun dropped, and its routes send it what it needs afresh. When every
// place is taken, a new client takes the place of the oldest whose request
// is not yet whole, so that clients that send their request slowly cannot
// keep out one that sends it at once; and when every event stream's place
// is taken, a new stream takes the place of the one furthest behind, so
// that viewers that stopped reading cannot keep out one that reads.
#pragma once

#include <cstddef>
#include <string>

#include "common/event_loop.h"
#include "monitor/acceptor.h"
#include "monitor/http_request.h"
#include "result.h"

// The clients served at once: each map a browser keeps open is one, its
// event stream, at most kEventStreamsMax of them; the others' places are
// for what a page loads (the page, its script and style, Leaflet, the
// symbols), so that open maps never keep a page from loading. A stream's
// backlog is kEventBacklogCapacity (64 KiB), taken when it starts and given
// back when it ends: 4 MiB for 64, beside the slots' request buffers
// (kHttpRequestCapacity, 4 KiB each, 320 KiB in all, inside the Monitor).
// Each slot is also a descriptor, a watch and a timer of the loop
// (monitor.h counts them against their limits).
constexpr int kEventStreamsMax = 64;
constexpr int kHttpClientsMax = kEventStreamsMax + 8;
// Connections past the limit, kept only to read their request and answer
// 503 (a close without reading it could lose the answer).
constexpr int kHttpRefusalsMax = 8;
constexpr int kHttpSlots = kHttpClientsMax + kHttpRefusalsMax;
// What an event stream may hold unsent: when an event does not fit, the
// events not yet begun are dropped (http_drop_waiting_events).
constexpr std::size_t kEventBacklogCapacity = 64 * 1024;
// What the system may hold of a stream sent and not yet read (its socket's
// send buffer, which Linux would let grow to megabytes): a viewer that
// does not read is seen to fall behind after this and the backlog.
constexpr int kEventSocketBufferBytes = 32 * 1024;
// A request must come within this time, and a reply must make progress.
constexpr int kHttpClientTimeoutMs = 10000;
// An event stream whose events wait this long without its socket taking
// any of them is closed: a viewer that stopped reading (a tab asleep, a
// program that never reads) gives its place back.
constexpr int kEventStreamStallMs = 30000;
// An event stream's comment that finds a client that vanished.
constexpr int kEventPingMs = 15000;

enum class HttpState { kFree, kReading, kReplying, kEvents };

struct HttpServer;

// One connection: its request as it comes, then its reply or its event
// stream. The client's own watch and timer wait for it on the loop.
struct HttpClient {
    HttpServer *server;
    SocketHandle fd;  // kNoSocket when kFree
    HttpState state;
    bool refused;  // beyond kHttpClientsMax: answered 503
    char request[kHttpRequestCapacity];
    std::size_t request_used;
    std::string out;  // the reply, or the events, not yet sent from `sent` on
    std::size_t sent;
    bool room_wanted;         // an event stream's: the routes are told when its socket takes more
    long long accepted_ms;    // when it connected
    long long deadline_ms;    // closed when it passes with its request, reply or events waiting
    long long ping_ms;        // an event stream's next comment
    std::size_t replay_next;  // the routes': the next station an event stream's replay sends
    bool replay_due;          // the routes': a replay begins when the stream has room
    bool replaying;           // the routes': a replay under way, its end not yet sent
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
    SocketHandle listen_fd;  // kNoSocket: no --http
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
// does not.
bool http_add_event(HttpClient *c, const char *event, std::size_t length);
// A stream that has fallen behind: the events it holds that its socket has
// not begun to take are dropped (an event begun is sent whole), and the
// routes are asked for more (HttpRoutes::room) once its socket takes more.
// Each event is a block ended by an empty line (Server-Sent Events).
void http_drop_waiting_events(HttpClient *c);

void http_close(HttpClient *c);

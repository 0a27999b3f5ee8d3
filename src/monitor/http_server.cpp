// The live map's HTTP server: non-blocking sockets on the monitor's event
// loop, each client a watch and a timer of its own, one request a
// connection, every reply sent without SIGPIPE.
#include "monitor/http_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "monitor/acceptor.h"
#include "monitor/monitor_text.h"

namespace {

// How long a client refused for want of room is asked to wait.
constexpr int kRetryAfterSeconds = 5;
constexpr auto kRetryAfter = text_with_number<kRetryAfterSeconds>("Retry-After: ", "\r\n");

constexpr char kPing[] = ": ping\n\n";

long long now_ms(const HttpClient *c) {
    return loop_now_ms(c->server->loop);
}

// How long the client may go without progress: an event stream's events
// may wait longer than a request or a reply.
long long patience_ms(const HttpClient *c) {
    return c->state == HttpState::kEvents ? kEventStreamStallMs : kHttpClientTimeoutMs;
}

// An event stream has events its socket has not taken, or is to be given
// more once its socket takes more.
bool events_waiting(const HttpClient *c) {
    return c->state == HttpState::kEvents && (c->sent < c->out.size() || c->room_wanted);
}

// The client's next deadline: its request's, its reply's or its waiting
// events', or an idle event stream's next comment.
long long next_deadline(const HttpClient *c) {
    if (c->state == HttpState::kEvents && !events_waiting(c)) {
        return c->ping_ms;
    }
    return c->deadline_ms;
}

void on_client(EventLoop *loop, void *context, unsigned ready);
void on_client_timer(EventLoop *loop, void *context);

// Waits for what the client's state needs: its request, room for its
// reply, its close (an event stream's), and its next deadline. A timer
// already due sooner stays, and looks again when it fires.
void wait_for(HttpClient *c) {
    if (c->state == HttpState::kFree) {
        return;
    }
    EventLoop *loop = c->server->loop;
    unsigned wanted = kLoopReadable;
    if (c->state == HttpState::kReplying) {
        wanted = kLoopWritable;
    } else if (events_waiting(c)) {
        wanted = kLoopReadable | kLoopWritable;
    }
    loop_change_watch(loop, c->watch, wanted);
    const long long due = next_deadline(c);
    if (loop_timer_pending(loop, c->timer) && c->timer_due_ms <= due) {
        return;
    }
    loop_cancel_timer(loop, &c->timer);
    c->timer = loop_add_timer(loop, due, on_client_timer, c);
    c->timer_due_ms = due;
    if (c->timer.slot < 0) {
        http_close(c);  // no room to time it out: not served
    }
}

void read_request(HttpClient *c) {
    const std::size_t room = sizeof c->request - c->request_used;
    const long n =
        room == 0
            ? 0
            : socket_receive(c->fd, reinterpret_cast<std::uint8_t *>(c->request) + c->request_used,
                             room);
    const int error = n < 0 ? socket_error() : 0;
    if (n < 0 && (socket_interrupted(error) || socket_would_block(error))) {
        return;
    }
    if (n <= 0 && room > 0) {
        http_close(c);  // gone before it asked
        return;
    }
    c->request_used += static_cast<std::size_t>(n);
    HttpRequest request{};
    switch (http_parse_request(c->request, c->request_used, &request)) {
        case HttpParse::kIncomplete:
            return;
        case HttpParse::kBad:
            http_reply_text(c, false, "400 Bad Request");
            return;
        case HttpParse::kTooLarge:
            http_reply_text(c, false, "431 Request Header Fields Too Large");
            return;
        case HttpParse::kOk:
            break;
    }
    const bool head_only = request.method == HttpMethod::kHead;
    if (c->refused) {
        http_reply_text(c, head_only, "503 Service Unavailable", kRetryAfter.text);
    } else if (request.method == HttpMethod::kOther) {
        http_reply_text(c, false, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
    } else {
        const HttpRoutes &routes = c->server->routes;
        routes.answer(routes.context, c, request);
    }
}

// The room an event stream's backlog has now goes to what the routes hold
// back.
void refill(HttpClient *c) {
    c->room_wanted = false;
    const HttpRoutes &routes = c->server->routes;
    routes.room(routes.context, c);
}

// Sends what is waiting; a reply that is all sent ends its connection.
void send_waiting(HttpClient *c) {
    while (c->sent < c->out.size()) {
        const long n =
            socket_send(c->fd, reinterpret_cast<const std::uint8_t *>(c->out.data()) + c->sent,
                        c->out.size() - c->sent);
        const int error = n < 0 ? socket_error() : 0;
        if (n < 0 && socket_interrupted(error)) {
            continue;
        }
        if (n < 0 && socket_would_block(error)) {
            break;
        }
        if (n <= 0) {
            http_close(c);  // gone
            return;
        }
        c->sent += static_cast<std::size_t>(n);
        c->deadline_ms = now_ms(c) + patience_ms(c);
        if (c->state == HttpState::kEvents && c->sent == c->out.size()) {
            // All sent: the backlog starts again at its front, and what is
            // held back takes the room.
            c->out.clear();
            c->sent = 0;
            refill(c);
        }
    }
    if (c->state == HttpState::kReplying && c->sent == c->out.size()) {
        socket_shutdown_sending(c->fd);
        http_close(c);
    } else if (c->state == HttpState::kEvents && c->sent > kEventBacklogCapacity / 2) {
        c->out.erase(0, c->sent);
        c->sent = 0;
        refill(c);
    }
}

void on_client(EventLoop *, void *context, unsigned ready) {
    HttpClient *c = static_cast<HttpClient *>(context);
    if (c->state == HttpState::kReading && (ready & kLoopReadable) != 0) {
        read_request(c);
    } else if (c->state == HttpState::kEvents && (ready & kLoopReadable) != 0) {
        // An event stream is read only to see its close.
        std::uint8_t scrap[512];
        const long n = socket_receive(c->fd, scrap, sizeof scrap);
        const int error = n < 0 ? socket_error() : 0;
        if (n == 0 || (n < 0 && !socket_would_block(error) && !socket_interrupted(error))) {
            http_close(c);  // the browser went away
            return;
        }
    }
    if ((c->state == HttpState::kReplying || c->state == HttpState::kEvents) &&
        c->sent < c->out.size()) {
        send_waiting(c);
    }
    if (c->state == HttpState::kEvents && c->room_wanted && c->sent == c->out.size() &&
        (ready & kLoopWritable) != 0) {
        refill(c);  // a stream that fell behind: its socket takes more again
    }
    wait_for(c);
}

void on_client_timer(EventLoop *, void *context) {
    HttpClient *c = static_cast<HttpClient *>(context);
    c->timer = kNoLoopId;
    const long long now = now_ms(c);
    if (now < next_deadline(c)) {
        wait_for(c);  // the deadline moved on since the timer was set
        return;
    }
    if (c->state != HttpState::kEvents || events_waiting(c)) {
        http_close(c);  // too slow to ask, to take its reply, or its events
        return;
    }
    c->out.append(kPing, sizeof kPing - 1);
    c->ping_ms = now + kEventPingMs;
    c->deadline_ms = now + patience_ms(c);
    send_waiting(c);
    wait_for(c);
}

// The client served whose request is still incomplete and that came
// first, but not in this millisecond (a client the round that accepted it
// has not yet had the chance to read); nullptr when there is none.
HttpClient *oldest_incomplete(HttpServer *h) {
    const long long now = loop_now_ms(h->loop);
    HttpClient *oldest = nullptr;
    for (HttpClient &c : h->clients) {
        if (c.state == HttpState::kReading && !c.refused && c.accepted_ms < now &&
            (oldest == nullptr || c.accepted_ms < oldest->accepted_ms)) {
            oldest = &c;
        }
    }
    return oldest;
}

// The event stream furthest behind: of those whose events wait, the one
// whose socket took any longest ago; else the oldest stream (one that
// does not read its events may not show it while its socket has room).
// nullptr when there is no event stream.
HttpClient *furthest_behind(HttpServer *h) {
    HttpClient *chosen = nullptr;
    for (HttpClient &c : h->clients) {
        if (c.state != HttpState::kEvents || c.refused) {
            continue;
        }
        if (chosen == nullptr) {
            chosen = &c;
            continue;
        }
        const bool waits = events_waiting(&c);
        const bool chosen_waits = events_waiting(chosen);
        if (waits != chosen_waits ? waits
            : waits               ? c.deadline_ms < chosen->deadline_ms
                                  : c.accepted_ms < chosen->accepted_ms) {
            chosen = &c;
        }
    }
    return chosen;
}

// A free slot for a new client: one that is served while fewer than
// kHttpClientsMax are, or the place of the oldest that has not sent its
// whole request, else one to answer 503 (*refused); nullptr when those are
// all taken too.
HttpClient *free_slot(HttpServer *h, bool *refused) {
    int serving = 0;
    int refusing = 0;
    HttpClient *slot = nullptr;
    for (HttpClient &c : h->clients) {
        if (c.state == HttpState::kFree) {
            slot = slot != nullptr ? slot : &c;
        } else {
            ++(c.refused ? refusing : serving);
        }
    }
    *refused = serving >= kHttpClientsMax;
    if (*refused) {
        HttpClient *slowest = oldest_incomplete(h);
        if (slowest != nullptr) {
            http_close(slowest);  // to make room for one that may ask at once
            *refused = false;
            return slowest;
        }
    }
    return *refused && refusing >= kHttpRefusalsMax ? nullptr : slot;
}

void on_accepted(void *context, SocketHandle fd, const sockaddr *, socklen_t) {
    HttpServer *h = static_cast<HttpServer *>(context);
    bool refused = false;
    HttpClient *c = free_slot(h, &refused);
    if (c != nullptr) {
        c->watch = loop_watch(h->loop, fd, kLoopReadable, on_client, c);
    }
    if (c == nullptr || c->watch.slot < 0) {
        // Even the refusals are full: a best-effort answer, no more.
        static const char k503[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n";
        static_cast<void>(
            socket_send(fd, reinterpret_cast<const std::uint8_t *>(k503), sizeof k503 - 1));
        socket_close(fd);
        return;
    }
    c->fd = fd;
    c->state = HttpState::kReading;
    c->refused = refused;
    c->request_used = 0;
    c->sent = 0;
    c->accepted_ms = loop_now_ms(h->loop);
    c->deadline_ms = c->accepted_ms + kHttpClientTimeoutMs;
    wait_for(c);
}

}  // namespace

void http_init(HttpServer *h) {
    h->loop = nullptr;
    h->listen_fd = kNoSocket;
    h->acceptor = Acceptor{};
    h->where[0] = '\0';
    h->routes = HttpRoutes{};
    for (HttpClient &c : h->clients) {
        c.server = h;
        c.fd = kNoSocket;
        c.watch = kNoLoopId;
        c.timer = kNoLoopId;
        http_close(&c);
    }
}

Result http_start(HttpServer *h, EventLoop *loop, const char *host, const char *service,
                  const HttpRoutes &routes) {
    h->loop = loop;
    h->routes = routes;
    char where[kSocketAddressTextCapacity];
    char reason[kListenReasonCapacity];
    h->listen_fd = listen_socket(host, service, where, sizeof where, reason, sizeof reason);
    if (h->listen_fd == kNoSocket) {
        monitor_complain(monitor_text::kCannotServeMapOn, host, service, reason);
        return Result::kFailed;
    }
    if (acceptor_start(&h->acceptor, loop, h->listen_fd, "map: ", on_accepted, h) != Result::kOk) {
        monitor_complain(monitor_text::kCannotServeMap, monitor_text::kTooManyWaitsAtAll);
        return Result::kFailed;
    }
    std::snprintf(h->where, sizeof h->where, "http://%s/", where);
    return Result::kOk;
}

void http_stop(HttpServer *h) {
    for (HttpClient &c : h->clients) {
        http_close(&c);
    }
    acceptor_stop(&h->acceptor);
    if (h->listen_fd != kNoSocket) {
        socket_close(h->listen_fd);
        h->listen_fd = kNoSocket;
    }
}

void http_close(HttpClient *c) {
    if (c->server != nullptr && c->server->loop != nullptr) {
        loop_unwatch(c->server->loop, &c->watch);
        loop_cancel_timer(c->server->loop, &c->timer);
    }
    if (c->fd != kNoSocket) {
        socket_close(c->fd);
    }
    c->fd = kNoSocket;
    c->state = HttpState::kFree;
    c->refused = false;
    c->request_used = 0;
    std::string().swap(c->out);
    c->sent = 0;
    c->room_wanted = false;
    c->replay_next = 0;
    c->replay_due = false;
    c->replaying = false;
}

void http_reply(HttpClient *c, bool head_only, const char *status, const char *type,
                const char *body, std::size_t length, const char *extra) {
    char head[1024];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n"
                  "X-Content-Type-Options: nosniff\r\nCache-Control: no-cache\r\n%s"
                  "Connection: close\r\n\r\n",
                  status, type, length, extra);
    c->out = head;
    if (!head_only) {
        c->out.append(body, length);
    }
    c->sent = 0;
    c->state = HttpState::kReplying;
    c->deadline_ms = now_ms(c) + kHttpClientTimeoutMs;
}

void http_reply_text(HttpClient *c, bool head_only, const char *status, const char *extra) {
    char body[64];
    const int n = std::snprintf(body, sizeof body, "%s\n", status);
    http_reply(c, head_only, status, "text/plain; charset=utf-8", body, static_cast<std::size_t>(n),
               extra);
}

void http_start_events(HttpClient *c) {
    int streams = 0;
    for (const HttpClient &other : c->server->clients) {
        streams += other.state == HttpState::kEvents ? 1 : 0;
    }
    if (streams >= kEventStreamsMax) {
        http_close(furthest_behind(c->server));  // a new viewer takes its place
    }
    // A size the system does not take is no fault: the stream goes on with
    // the system's own.
    socket_send_buffer(c->fd, kEventSocketBufferBytes);
    c->out.reserve(kEventBacklogCapacity);
    c->out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    c->sent = 0;
    c->state = HttpState::kEvents;
    c->deadline_ms = now_ms(c) + patience_ms(c);
    c->ping_ms = now_ms(c) + kEventPingMs;
    refill(c);
}

bool http_add_event(HttpClient *c, const char *event, std::size_t length) {
    if (c->out.size() + length > kEventBacklogCapacity) {
        return false;
    }
    if (!events_waiting(c)) {
        c->deadline_ms = now_ms(c) + patience_ms(c);  // progress is measured from now
    }
    c->out.append(event, length);
    wait_for(c);
    return true;
}

void http_drop_waiting_events(HttpClient *c) {
    // The stream's blocks: the reply's head, while it is there (it ends
    // with an empty line of CR LF), then events, each ended by "\n\n",
    // which no event holds within it. What is kept ends where the block
    // the socket has begun ends.
    const std::string &out = c->out;
    std::size_t keep = 0;
    if (out.compare(0, 5, "HTTP/") == 0) {
        keep = out.find("\r\n\r\n") + 4;
    }
    if (c->sent > keep) {
        const std::size_t s = c->sent;
        if (s >= 2 && out[s - 2] == '\n' && out[s - 1] == '\n') {
            keep = s;
        } else {
            const std::size_t end = out.find("\n\n", s - 1);
            keep = end == std::string::npos ? out.size() : end + 2;
        }
    }
    c->out.resize(keep);
    c->out.erase(0, c->sent);
    c->sent = 0;
    c->room_wanted = true;
    wait_for(c);
}

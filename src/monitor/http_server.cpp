// The live map's HTTP server: non-blocking sockets in the monitor's poll
// loop, one request a connection, every reply sent without SIGPIPE.
#include "monitor/http_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/const_text.h"
#include "common/text_writer.h"
#include "monitor/listen_socket.h"
#include "monitor/map_page.h"

namespace {

constexpr int kAcceptRetryMs = 1000;
constexpr auto kAcceptFailed = text_with_number<kAcceptRetryMs / 1000>(
    "posbeam-monitor: map: accept: %s; trying again every ", " s\n");
// How long a client refused for want of room is asked to wait.
constexpr int kRetryAfterSeconds = 5;
constexpr auto kRetryAfter = text_with_number<kRetryAfterSeconds>("Retry-After: ", "\r\n");
// A Leaflet file larger than this is not one of the files it ships.
constexpr off_t kAssetMaxBytes = 4 * 1024 * 1024;
// One event: its two field names around a station's JSON.
constexpr std::size_t kEventCapacity = kStationJsonCapacity + 32;

constexpr char kEventPrefix[] = "event: station\ndata: ";
constexpr char kEventSuffix[] = "\n\n";
constexpr char kPing[] = ": ping\n\n";

// The files the page loads, directly or through leaflet.css.
constexpr struct {
    const char *name;
    const char *type;
} kAssetFiles[kHttpAssets] = {
    {"leaflet.js", "application/javascript; charset=utf-8"},
    {"leaflet.css", "text/css; charset=utf-8"},
    {"images/marker-icon.png", "image/png"},
    {"images/marker-icon-2x.png", "image/png"},
    {"images/marker-shadow.png", "image/png"},
    {"images/layers.png", "image/png"},
    {"images/layers-2x.png", "image/png"},
};

constexpr char kLeafletPrefix[] = "/leaflet/";

// The page may run only the scripts it is served, fetch only from the
// monitor, and show images (the tiles) from anywhere.
constexpr char kPagePolicy[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src * data:; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\n";

void close_client(HttpClient *c) {
    if (c->fd >= 0) {
        close(c->fd);
    }
    c->fd = -1;
    c->state = HttpState::kFree;
    c->refused = false;
    c->request_used = 0;
    std::string().swap(c->out);
    c->sent = 0;
    c->replay_next = 0;
}

Result read_file(const char *path, std::string *body, char *reason, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::snprintf(reason, capacity, "%s: %s", path, std::strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return Result::kFailed;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kAssetMaxBytes) {
        std::snprintf(reason, capacity, "%s: not a file of Leaflet's", path);
        close(fd);
        return Result::kFailed;
    }
    body->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < body->size()) {
        const ssize_t n = read(fd, body->data() + got, body->size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            std::snprintf(reason, capacity, "%s: %s", path,
                          n < 0 ? std::strerror(errno) : "shorter than it was");
            close(fd);
            return Result::kFailed;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return Result::kOk;
}

void make_page(MonitorHttp *h, const char *tiles) {
    // The configuration goes into a <script> element as JSON whose texts
    // have '<', '>' and '&' escaped, so nothing in it can end the element.
    char config[2 * kTilesCapacity + 6 * sizeof kDefaultTilesAttribution + 64];
    TextWriter w = text_writer(config, sizeof config);
    put_text(&w, "{\"tiles\":\"");
    put_json_text(&w, tiles);
    put_text(&w, "\",\"attribution\":\"");
    put_json_text(&w, std::strcmp(tiles, kDefaultTiles) == 0 ? kDefaultTilesAttribution : "");
    put_text(&w, "\"}");
    h->page = kMapPageHead;
    h->page += config;
    h->page += kMapPageTail;
}

// The head of a reply, then its body unless the request was HEAD.
void reply(HttpClient *c, bool head_only, const char *status, const char *type, const char *body,
           std::size_t length, const char *extra = "") {
    char head[512 + sizeof kPagePolicy];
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
    c->deadline_ms = monotonic_ms() + kHttpClientTimeoutMs;
}

void reply_text(HttpClient *c, bool head_only, const char *status, const char *extra = "") {
    char body[64];
    const int n = std::snprintf(body, sizeof body, "%s\n", status);
    reply(c, head_only, status, "text/plain; charset=utf-8", body, static_cast<std::size_t>(n),
          extra);
}

// Appends one station's event when it fits in the backlog; false when it
// does not.
bool add_event(HttpClient *c, const Station &station) {
    char event[kEventCapacity];
    TextWriter w = text_writer(event, sizeof event);
    put_text(&w, kEventPrefix);
    put_station_json(&w, station);
    put_text(&w, kEventSuffix);
    if (c->out.size() + w.used > kEventBacklogCapacity) {
        return false;
    }
    c->out.append(event, w.used);
    return true;
}

// An event stream's start: every station as it is now, as far as the
// backlog has room (the rest follows as it is sent).
void replay(HttpClient *c, const MapState &state) {
    while (c->replay_next < state.count && add_event(c, state.stations[c->replay_next])) {
        ++c->replay_next;
    }
}

void start_events(HttpClient *c, const MapState &state) {
    c->out.reserve(kEventBacklogCapacity);
    c->out =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    c->sent = 0;
    c->state = HttpState::kEvents;
    c->ping_ms = monotonic_ms() + kEventPingMs;
    c->replay_next = 0;
    replay(c, state);
}

void answer(MonitorHttp *h, HttpClient *c, const HttpRequest &request, const MapState &state) {
    const bool head_only = request.method == HttpMethod::kHead;
    if (c->refused) {
        reply_text(c, head_only, "503 Service Unavailable", kRetryAfter.text);
        return;
    }
    if (request.method == HttpMethod::kOther) {
        reply_text(c, false, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
        return;
    }
    const char *path = request.path_too_long ? "" : request.path;
    if (std::strcmp(path, "/") == 0) {
        reply(c, head_only, "200 OK", "text/html; charset=utf-8", h->page.data(), h->page.size(),
              kPagePolicy);
        return;
    }
    if (std::strcmp(path, "/map.js") == 0) {
        reply(c, head_only, "200 OK", "application/javascript; charset=utf-8", kMapScript,
              std::strlen(kMapScript));
        return;
    }
    if (std::strcmp(path, "/positions.geojson") == 0) {
        TextWriter w = text_writer(h->scratch.get(), kMapGeoJsonCapacity);
        put_map_geojson(&w, state);
        reply(c, head_only, "200 OK", "application/geo+json", w.out, w.used);
        return;
    }
    if (std::strcmp(path, "/events") == 0) {
        if (head_only) {
            reply(c, true, "200 OK", "text/event-stream", "", 0);
        } else {
            start_events(c, state);
        }
        return;
    }
    if (std::strncmp(path, kLeafletPrefix, sizeof kLeafletPrefix - 1) == 0) {
        for (const HttpAsset &a : h->assets) {
            if (std::strcmp(path + sizeof kLeafletPrefix - 1, a.name) == 0) {
                reply(c, head_only, "200 OK", a.type, a.body.data(), a.body.size());
                return;
            }
        }
    }
    reply_text(c, head_only, "404 Not Found");
}

void read_request(MonitorHttp *h, HttpClient *c, const MapState &state) {
    const std::size_t room = sizeof c->request - c->request_used;
    const ssize_t n = room == 0 ? 0 : recv(c->fd, c->request + c->request_used, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    if (n <= 0 && room > 0) {
        close_client(c);  // gone before it asked
        return;
    }
    c->request_used += static_cast<std::size_t>(n);
    HttpRequest request{};
    switch (http_parse_request(c->request, c->request_used, &request)) {
        case HttpParse::kIncomplete:
            return;
        case HttpParse::kBad:
            reply_text(c, false, "400 Bad Request");
            return;
        case HttpParse::kTooLarge:
            reply_text(c, false, "431 Request Header Fields Too Large");
            return;
        case HttpParse::kOk:
            answer(h, c, request, state);
            return;
    }
}

// Sends what is waiting; a reply that is all sent ends its connection.
void send_waiting(HttpClient *c, const MapState &state) {
    while (c->sent < c->out.size()) {
        const ssize_t n = send(c->fd, c->out.data() + c->sent, c->out.size() - c->sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        if (n <= 0) {
            close_client(c);  // gone
            return;
        }
        c->sent += static_cast<std::size_t>(n);
        c->deadline_ms = monotonic_ms() + kHttpClientTimeoutMs;
        if (c->state == HttpState::kEvents && c->sent == c->out.size()) {
            // All sent: the backlog starts again at its front, and the
            // stations not yet replayed take the room.
            c->out.clear();
            c->sent = 0;
            replay(c, state);
        }
    }
    if (c->state == HttpState::kReplying && c->sent == c->out.size()) {
        shutdown(c->fd, SHUT_WR);
        close_client(c);
    } else if (c->state == HttpState::kEvents && c->sent > kEventBacklogCapacity / 2) {
        c->out.erase(0, c->sent);
        c->sent = 0;
        replay(c, state);
    }
}

// A free slot for a new client: one that is served while fewer than
// kHttpClientsMax are, else one to answer 503 (*refused); nullptr when
// those are all taken too.
HttpClient *free_slot(MonitorHttp *h, bool *refused) {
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
    return *refused && refusing >= kHttpRefusalsMax ? nullptr : slot;
}

void accept_waiting(MonitorHttp *h) {
    for (;;) {
        const int fd = accept4(h->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == ECONNABORTED || errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                // Out of descriptors or memory: said once, tried again
                // later, the monitor going on.
                if (!h->accept_failing) {
                    std::fprintf(stderr, kAcceptFailed.text, std::strerror(errno));
                }
                h->accept_failing = true;
                h->accept_again_ms = monotonic_ms() + kAcceptRetryMs;
            }
            return;
        }
        if (h->accept_failing) {
            std::fprintf(stderr, "posbeam-monitor: map: accept works again\n");
            h->accept_failing = false;
        }
        bool refused = false;
        HttpClient *c = free_slot(h, &refused);
        if (c == nullptr) {
            // Even the refusals are full: a best-effort answer, no more.
            static const char k503[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: "
                "close\r\n\r\n";
            static_cast<void>(send(fd, k503, sizeof k503 - 1, MSG_NOSIGNAL | MSG_DONTWAIT));
            close(fd);
            continue;
        }
        c->fd = fd;
        c->state = HttpState::kReading;
        c->refused = refused;
        c->request_used = 0;
        c->sent = 0;
        c->deadline_ms = monotonic_ms() + kHttpClientTimeoutMs;
    }
}

}  // namespace

void http_init(MonitorHttp *h) {
    h->listen_fd = -1;
    h->accept_failing = false;
    h->accept_again_ms = 0;
    h->where[0] = '\0';
    for (HttpClient &c : h->clients) {
        c.fd = -1;
        close_client(&c);
    }
}

Result http_start(MonitorHttp *h, const char *host, const char *service, const char *tiles,
                  const char *leaflet_dir) {
    char reason[kListenReasonCapacity + 1024];
    for (std::size_t i = 0; i < kHttpAssets; ++i) {
        char path[1024];
        if (std::snprintf(path, sizeof path, "%s/%s", leaflet_dir, kAssetFiles[i].name) >=
            static_cast<int>(sizeof path)) {
            std::fprintf(stderr, "posbeam-monitor: cannot serve the map: %s: path too long\n",
                         leaflet_dir);
            return Result::kFailed;
        }
        h->assets[i].name = kAssetFiles[i].name;
        h->assets[i].type = kAssetFiles[i].type;
        if (read_file(path, &h->assets[i].body, reason, sizeof reason) != Result::kOk) {
            std::fprintf(stderr, "posbeam-monitor: cannot serve the map: %s\n", reason);
            return Result::kFailed;
        }
    }
    make_page(h, tiles);
    h->scratch = std::make_unique<char[]>(kMapGeoJsonCapacity);
    char where[kSocketAddressTextCapacity];
    h->listen_fd = listen_socket(host, service, where, sizeof where, reason, sizeof reason);
    if (h->listen_fd < 0) {
        std::fprintf(stderr, "posbeam-monitor: cannot serve the map on %s:%s: %s\n", host, service,
                     reason);
        return Result::kFailed;
    }
    std::snprintf(h->where, sizeof h->where, "http://%s/", where);
    return Result::kOk;
}

void http_stop(MonitorHttp *h) {
    for (HttpClient &c : h->clients) {
        close_client(&c);
    }
    if (h->listen_fd >= 0) {
        close(h->listen_fd);
        h->listen_fd = -1;
    }
}

nfds_t http_poll_fds(MonitorHttp *h, struct pollfd *fds, int *timeout_ms) {
    if (h->listen_fd < 0) {
        return 0;
    }
    const long long now = monotonic_ms();
    nfds_t count = 0;
    auto lower = [&](long long at) {
        const long long left = at - now;
        if (left < *timeout_ms) {
            *timeout_ms = left > 0 ? static_cast<int>(left) : 0;
        }
    };
    // The listener is always in the list, so that the places of the
    // clients' descriptors never change; it is only not watched while
    // accept is failing.
    fds[count++] = {h->listen_fd, static_cast<short>(now >= h->accept_again_ms ? POLLIN : 0), 0};
    if (now < h->accept_again_ms) {
        lower(h->accept_again_ms);
    }
    for (HttpClient &c : h->clients) {
        short events = 0;
        switch (c.state) {
            case HttpState::kFree:
                break;
            case HttpState::kReading:
                events = POLLIN;
                lower(c.deadline_ms);
                break;
            case HttpState::kReplying:
                events = POLLOUT;
                lower(c.deadline_ms);
                break;
            case HttpState::kEvents:
                // Read only to see the close; a stream with nothing to send
                // waits for its next comment.
                events = static_cast<short>(POLLIN | (c.sent < c.out.size() ? POLLOUT : 0));
                lower(c.sent < c.out.size() ? c.deadline_ms : c.ping_ms);
                break;
        }
        fds[count++] = {c.fd, events, 0};
    }
    return count;
}

void http_serve(MonitorHttp *h, const MapState &state, const struct pollfd *fds, nfds_t count) {
    if (h->listen_fd < 0 || count == 0) {
        return;
    }
    const long long now = monotonic_ms();
    for (nfds_t i = 1; i < count && i <= static_cast<nfds_t>(kHttpSlots); ++i) {
        HttpClient *c = &h->clients[i - 1];
        const short revents = fds[i].revents;
        if (c->state == HttpState::kFree || fds[i].fd != c->fd) {
            continue;
        }
        if (c->state == HttpState::kReading && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            read_request(h, c, state);
        } else if (c->state == HttpState::kEvents &&
                   (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char scrap[512];
            const ssize_t n = recv(c->fd, scrap, sizeof scrap, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close_client(c);  // the browser went away
                continue;
            }
        }
        if (c->state == HttpState::kEvents && c->sent == c->out.size() && now >= c->ping_ms) {
            c->out.append(kPing, sizeof kPing - 1);
            c->ping_ms = now + kEventPingMs;
        }
        if ((c->state == HttpState::kReplying || c->state == HttpState::kEvents) &&
            c->sent < c->out.size()) {
            send_waiting(c, state);
        }
        if (c->state != HttpState::kFree && c->state != HttpState::kEvents &&
            monotonic_ms() >= c->deadline_ms) {
            close_client(c);  // too slow to ask, or to take its reply
        } else if (c->state == HttpState::kEvents && c->sent < c->out.size() &&
                   monotonic_ms() >= c->deadline_ms) {
            close_client(c);  // took nothing for too long
        }
    }
    if ((fds[0].revents & POLLIN) != 0) {
        accept_waiting(h);
    }
}

void http_station_changed(MonitorHttp *h, const MapState &state, std::size_t index) {
    if (h->listen_fd < 0) {
        return;
    }
    for (HttpClient &c : h->clients) {
        if (c.state != HttpState::kEvents || index >= c.replay_next) {
            continue;  // not streaming, or the replay sends it as it is
        }
        if (c.out.size() == c.sent) {
            c.deadline_ms = monotonic_ms() + kHttpClientTimeoutMs;  // progress is measured from now
        }
        if (!add_event(&c, state.stations[index])) {
            close_client(&c);  // too far behind
        }
    }
}

// The live map's routes: the page and its configuration, the script, the
// state as GeoJSON, the event stream's replay and its station events, and
// the Leaflet files and the symbols' sheet, read once at the start.
#include "monitor/map_routes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/text_writer.h"
#include "monitor/acceptor.h"
#include "monitor/map_page.h"
#include "monitor/markup_text.h"
#include "monitor/monitor_text.h"

namespace {

// A Leaflet file larger than this is not one of the files it ships.
constexpr std::size_t kAssetMaxBytes = 4 * 1024 * 1024;
// One event: its two field names around a station's JSON.
constexpr std::size_t kEventCapacity = kStationJsonCapacity + 32;

constexpr char kEventPrefix[] = "event: station\ndata: ";
constexpr char kGonePrefix[] = "event: gone\ndata: {\"source\":";
constexpr char kGoneKind[] = ",\"kind\":";
constexpr char kGoneSuffix[] = "}\n\n";
constexpr std::size_t kGoneCapacity =
    sizeof kGonePrefix + 6 * kMonitorNameCapacity + sizeof kGoneKind + 16 + sizeof kGoneSuffix;
constexpr char kEventSuffix[] = "\n\n";
// The whole map begins and ends (a stream's start, and a stream that fell
// behind): a station the page shows that is not sent in between has left.
constexpr char kReplayBegins[] = "event: replay\ndata: {}\n\n";
constexpr char kReplayEnds[] = "event: replayed\ndata: {}\n\n";

constexpr char kLeafletPrefix[] = "/leaflet/";

// The page may run only the scripts it is served, fetch only from the
// monitor, and show images (the tiles) from anywhere.
constexpr char kPagePolicy[] =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "
    "'unsafe-inline'; img-src * data:; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'\r\n";

// A file read whole, with the C library's calls, which both systems have:
// kFailed with why in `reason`, and errno the open's when it could not be
// opened (0 otherwise). `whose`: what a file too large is not ("Leaflet's").
Result read_file(const char *path, const char *whose, std::size_t max_bytes, std::string *body,
                 char *reason, std::size_t capacity) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        const int error = errno;
        std::snprintf(reason, capacity, "%s: %s", path, std::strerror(error));
        errno = error;
        return Result::kFailed;
    }
    // Read in chunks up to one byte past the most taken, which shows a
    // file too large.
    body->clear();
    char chunk[64 * 1024];
    std::size_t got = 0;
    while (body->size() <= max_bytes && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        body->append(chunk, got);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        std::snprintf(reason, capacity, "%s: %s", path, std::strerror(error));
    } else if (body->size() > max_bytes) {
        std::snprintf(reason, capacity, "%s: too large for a file of %s", path, whose);
    }
    if (failed || body->size() > max_bytes) {
        errno = 0;
        return Result::kFailed;
    }
    return Result::kOk;
}

// The tiles' attribution as HTML: OpenStreetMap's with its own tiles, the
// operator's text for others, or none.
void put_attribution(TextWriter *w, const MapPageSettings &settings) {
    if (std::strcmp(settings.tiles, kDefaultTiles) == 0) {
        put_json_text(w, kDefaultTilesAttribution);
    } else if (settings.tiles_attribution != nullptr) {
        char html[6 * kTilesAttributionCapacity];
        TextWriter h = text_writer(html, sizeof html);
        put_markup_text(&h, settings.tiles_attribution);
        put_json_text(w, html);
    }
}

void make_page(MapRoutes *r, const MapPageSettings &settings) {
    // The configuration goes into a <script> element as JSON whose texts
    // have '<', '>' and '&' escaped, so nothing in it can end the element.
    // Its longest texts: the tiles, and the attribution, HTML-escaped and
    // then escaped for JSON; the symbols' index, escaped already.
    constexpr std::size_t kConfigCapacity = 6 * kTilesCapacity + 36 * kTilesAttributionCapacity +
                                            6 * sizeof kDefaultTilesAttribution + 64;
    const auto config = std::make_unique<char[]>(kConfigCapacity);
    TextWriter w = text_writer(config.get(), kConfigCapacity);
    put_text(&w, "{\"tiles\":\"");
    put_json_text(&w, settings.tiles);
    put_text(&w, "\",\"attribution\":\"");
    put_attribution(&w, settings);
    put_text(&w, "\",\"fade\":");
    put_unsigned(&w, static_cast<unsigned long long>(settings.fade_minutes));
    put_text(&w, ",\"symbols\":");
    const std::string_view page(kMapPage, kMapPageLength);
    const std::size_t at = page.find(kMapPageConfig);
    r->page.assign(page.substr(0, at));
    r->page.append(w.out, w.used);
    r->page += r->symbols.index;
    r->page += '}';
    r->page += page.substr(at + sizeof kMapPageConfig - 1);
}

// symbols.dat read into the sheet, when it is there.
Result load_symbols(MapRoutes *r, const MapPageSettings &settings, char *reason,
                    std::size_t capacity) {
    symbols_none(&r->symbols);
    char path[1024];
    if (std::snprintf(path, sizeof path, "%s/%s", settings.symbols_dir, kSymbolsFileName) >=
        static_cast<int>(sizeof path)) {
        monitor_complain(monitor_text::kLeafletPathTooLong, settings.symbols_dir);
        return Result::kFailed;
    }
    std::string text;
    if (read_file(path, "Xastir's symbols", kSymbolsFileMaxBytes, &text, reason, capacity) !=
        Result::kOk) {
        if (errno == ENOENT && !settings.symbols_named) {
            return Result::kOk;  // no xastir-data: the symbols' characters are shown
        }
        monitor_complain(monitor_text::kCannotServeMap, reason);
        return Result::kFailed;
    }
    char why[96];
    if (symbols_make(text.data(), text.size(), &r->symbols, why, sizeof why) != Result::kOk) {
        std::snprintf(reason, capacity, "%s: %s", path, why);
        monitor_complain(monitor_text::kCannotServeMap, reason);
        return Result::kFailed;
    }
    return Result::kOk;
}

// One station's event: its text in `event`, and its length.
std::size_t make_station_event(const Station &station, char (&event)[kEventCapacity]) {
    TextWriter w = text_writer(event, sizeof event);
    put_text(&w, kEventPrefix);
    put_station_json(&w, station);
    put_text(&w, kEventSuffix);
    return w.used;
}

// Appends one station's event when it fits in the backlog; false when it
// does not.
bool add_station_event(HttpClient *c, const Station &station) {
    char event[kEventCapacity];
    return http_add_event(c, event, make_station_event(station, event));
}

// The whole map, as an event stream's start and again to a stream that
// fell behind: its beginning, every station as it is now and its end, as
// far as the backlog has room (the rest follows as it is sent).
void replay(void *context, HttpClient *c) {
    const MapState &state = *static_cast<MapRoutes *>(context)->state;
    if (c->replay_due) {
        if (!http_add_event(c, kReplayBegins, sizeof kReplayBegins - 1)) {
            return;
        }
        c->replay_due = false;
        c->replaying = true;
        c->replay_next = 0;
    }
    if (!c->replaying) {
        return;
    }
    while (c->replay_next < state.count) {
        const Station &s = state.stations[c->replay_next];
        if (s.used && !add_station_event(c, s)) {
            return;
        }
        ++c->replay_next;
    }
    if (http_add_event(c, kReplayEnds, sizeof kReplayEnds - 1)) {
        c->replaying = false;
    }
}

// A stream with no room for an event has fallen behind (a burst from the
// TNC, a reader slower than the channel): what it holds back is dropped,
// and the whole map goes to it again once its socket takes more, so that
// it is never closed for it.
void fall_behind(HttpClient *c) {
    http_drop_waiting_events(c);
    c->replay_due = true;
    c->replaying = false;
}

// The stream is to be sent station `index` now: it is neither waiting for
// a replay, nor in one that has yet to reach the station (which sends it
// as it is then).
bool sends_now(const HttpClient &c, std::size_t index) {
    return c.state == HttpState::kEvents && !c.replay_due &&
           !(c.replaying && index >= c.replay_next);
}

void answer(void *context, HttpClient *c, const HttpRequest &request) {
    MapRoutes *r = static_cast<MapRoutes *>(context);
    const bool head_only = request.method == HttpMethod::kHead;
    const char *path = request.path_too_long ? "" : request.path;
    if (std::strcmp(path, "/") == 0) {
        http_reply(c, head_only, "200 OK", "text/html; charset=utf-8", r->page.data(),
                   r->page.size(), kPagePolicy);
        return;
    }
    if (std::strcmp(path, "/map.js") == 0) {
        http_reply(c, head_only, "200 OK", "application/javascript; charset=utf-8", kMapScript,
                   kMapScriptLength);
        return;
    }
    if (std::strcmp(path, "/map.css") == 0) {
        http_reply(c, head_only, "200 OK", "text/css; charset=utf-8", kMapStyle, kMapStyleLength);
        return;
    }
    if (std::strcmp(path, "/symbols.png") == 0 && !r->symbols.png.empty()) {
        http_reply(c, head_only, "200 OK", "image/png", r->symbols.png.data(),
                   r->symbols.png.size());
        return;
    }
    if (std::strcmp(path, "/positions.geojson") == 0) {
        TextWriter w = text_writer(r->scratch.get(), kMapGeoJsonCapacity);
        put_map_geojson(&w, *r->state);
        http_reply(c, head_only, "200 OK", "application/geo+json", w.out, w.used);
        return;
    }
    if (std::strcmp(path, "/events") == 0) {
        if (head_only) {
            http_reply(c, true, "200 OK", "text/event-stream", "", 0);
        } else {
            c->replay_due = true;
            c->replaying = false;
            http_start_events(c);
        }
        return;
    }
    if (std::strncmp(path, kLeafletPrefix, sizeof kLeafletPrefix - 1) == 0) {
        for (std::size_t i = 0; i < std::size(kLeafletFiles); ++i) {
            if (std::strcmp(path + sizeof kLeafletPrefix - 1, kLeafletFiles[i].name) == 0) {
                http_reply(c, head_only, "200 OK", kLeafletFiles[i].type, r->leaflet[i].data(),
                           r->leaflet[i].size());
                return;
            }
        }
    }
    http_reply_text(c, head_only, "404 Not Found");
}

}  // namespace

Result map_routes_load(MapRoutes *r, const MapPageSettings &settings) {
    char reason[kListenReasonCapacity + 1024];
    for (std::size_t i = 0; i < std::size(kLeafletFiles); ++i) {
        char path[1024];
        if (std::snprintf(path, sizeof path, "%s/%s", settings.leaflet_dir,
                          kLeafletFiles[i].name) >= static_cast<int>(sizeof path)) {
            monitor_complain(monitor_text::kLeafletPathTooLong, settings.leaflet_dir);
            return Result::kFailed;
        }
        if (read_file(path, "Leaflet's", kAssetMaxBytes, &r->leaflet[i], reason, sizeof reason) !=
            Result::kOk) {
            monitor_complain(monitor_text::kCannotServeMap, reason);
            return Result::kFailed;
        }
    }
    if (load_symbols(r, settings, reason, sizeof reason) != Result::kOk) {
        return Result::kFailed;
    }
    make_page(r, settings);
    r->scratch = std::make_unique<char[]>(kMapGeoJsonCapacity);
    return Result::kOk;
}

HttpRoutes map_routes(MapRoutes *r, const MapState *state, HttpServer *server) {
    r->state = state;
    r->server = server;
    return HttpRoutes{answer, replay, r};
}

// The station's event is made once, however many streams it goes to: each
// stream costs a copy into its backlog, whatever the number of stations.
void map_station_changed(MapRoutes *r, std::size_t index) {
    if (r->server == nullptr) {
        return;
    }
    const Station &station = r->state->stations[index];
    char event[kEventCapacity];
    std::size_t length = 0;  // 0: not made yet
    for (HttpClient &c : r->server->clients) {
        if (!sends_now(c, index)) {
            continue;
        }
        if (length == 0) {
            length = make_station_event(station, event);
        }
        if (!http_add_event(&c, event, length)) {
            fall_behind(&c);
        }
    }
}

void map_station_gone(MapRoutes *r, std::size_t index, const char *source, PositionKind kind) {
    if (r->server == nullptr) {
        return;
    }
    char event[kGoneCapacity];
    TextWriter w = text_writer(event, sizeof event);
    put_text(&w, kGonePrefix);
    put_json_string(&w, source);
    put_text(&w, kGoneKind);
    put_json_string(&w, position_kind_name(kind));
    put_text(&w, kGoneSuffix);
    for (HttpClient &c : r->server->clients) {
        if (sends_now(c, index) && !http_add_event(&c, event, w.used)) {
            fall_behind(&c);
        }
    }
}

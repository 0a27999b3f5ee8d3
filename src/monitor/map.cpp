// --http: the map's server and routes started on the monitor's loop,
// where it is said, and stopped.
#include <cstdio>

#include "monitor/data_folders.h"
#include "monitor/monitor.h"

Result monitor_start_map(Monitor *m) {
    const MonitorSettings &s = m->settings;
    if (!s.http) {
        return Result::kOk;
    }
    // The folders the options name, else where this system keeps them.
    char leaflet[kDataFolderCapacity];
    char symbols[kDataFolderCapacity];
    if ((s.leaflet == nullptr && default_leaflet_folder(leaflet) != Result::kOk) ||
        (s.symbols == nullptr && default_symbols_folder(symbols) != Result::kOk)) {
        return Result::kFailed;
    }
    const MapPageSettings page{s.tiles,
                               s.tiles_attribution,
                               s.fade_minutes,
                               s.leaflet != nullptr ? s.leaflet : leaflet,
                               s.symbols != nullptr ? s.symbols : symbols,
                               s.symbols != nullptr};
    if (map_routes_load(&m->routes, page) != Result::kOk) {
        return Result::kFailed;
    }
    return http_start(&m->http, &m->loop, s.http_host, s.http_service,
                      map_routes(&m->routes, &m->map, &m->http));
}

void monitor_announce_map(Monitor *m) {
    if (m->settings.http) {
        char line[sizeof m->http.where + 16];
        std::snprintf(line, sizeof line, monitor_text::kMapAt, m->http.where);
        monitor_say(m, nullptr, line);
    }
}

void monitor_stop_map(Monitor *m) {
    http_stop(&m->http);
}

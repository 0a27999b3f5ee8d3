// Standard output, and what each frame that ends leaves there and in the
// files.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/output.h"
#include "common/process.h"
#include "monitor/monitor.h"

namespace {

void output_failed(Monitor *m, int error) {
    const bool gave_up = process_stop_signal() != 0 && error == ETIMEDOUT;
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n", kCannotWriteOutput,
                 gave_up ? kOutputGaveUp.text : std::strerror(error));
    m->output.failed = true;
    m->output.used = 0;
}

void file_failed(Monitor *m, const char *what) {
    std::fprintf(stderr, "posbeam-monitor: cannot write the %s file: %s\n", what,
                 std::strerror(errno));
    m->files_failed = true;
}

// A frame that has ended on `decoder`: its line, its capture record, its
// position on the maps.
void report(Monitor *m, const KissDecoder &decoder, KissEvent event, const char *peer) {
    if (event == KissEvent::kBadFrame) {
        std::snprintf(m->line, sizeof m->line, "bad frame: %s", decoder.fault);
        monitor_say(m, peer, m->line);
        return;
    }
    if (event != KissEvent::kFrame) {
        return;
    }
    const WallClock at = wall_clock_now();
    const bool good = monitor_decode_frame(decoder.frame, decoder.length, &m->frame) == Result::kOk;
    format_monitor_line(m->frame, m->line, sizeof m->line);
    monitor_say(m, peer, m->line);
    if (pcap_write(&m->capture, at, decoder.frame, decoder.length) != Result::kOk) {
        file_failed(m, "pcap");
    }
    if (m->frame.has_position) {
        if (m->settings.http) {
            const Station &station = map_state_add(&m->map, m->frame.position, at);
            map_station_changed(&m->routes, static_cast<std::size_t>(&station - m->map.stations));
        }
        if (map_add(&m->geojson, m->frame.position, at) != Result::kOk) {
            file_failed(m, "GeoJSON");
        }
        if (map_add(&m->gpx, m->frame.position, at) != Result::kOk) {
            file_failed(m, "GPX");
        }
    }
    if (good) {
        ++m->good_frames;
    }
}

// Before every wait: what was said is seen before the monitor sleeps.
void flush_before_wait(void *context) {
    Monitor *m = static_cast<Monitor *>(context);
    if (monitor_flush(m) != Result::kOk) {
        loop_end(&m->loop);
    }
}

}  // namespace

void monitor_init(Monitor *m) {
    loop_init(&m->loop, system_clock());
    loop_before_wait(&m->loop, flush_before_wait, m);
    kiss_decoder_reset(&m->decoder);
    http_init(&m->http);
    m->routes.server = nullptr;
    for (Connection &c : m->connections) {
        c.monitor = m;
        c.fd = -1;
        c.watch = kNoLoopId;
        c.idle = kNoLoopId;
    }
}

Result monitor_run_loop(Monitor *m) {
    if (loop_run(&m->loop, kNoDeadline) == LoopExit::kFailed) {
        std::fprintf(stderr, "posbeam-monitor: %s\n", m->loop.error);
        return Result::kFailed;
    }
    return Result::kOk;
}

bool monitor_done(const Monitor *m) {
    return process_stop_signal() != 0 || m->output.failed || m->files_failed ||
           (m->settings.frames_wanted > 0 && m->good_frames >= m->settings.frames_wanted);
}

// Written whole; once a stop signal has come, the reader gets at most
// kOutputStopWaitMs more to take it.
Result monitor_flush(Monitor *m) {
    if (!m->output.failed && m->output.used > 0) {
        const int error = output_write(STDOUT_FILENO, m->output.block, m->output.used,
                                       &m->output.stop_deadline_ms);
        if (error != 0) {
            output_failed(m, error);
        }
    }
    m->output.used = 0;
    return m->output.failed ? Result::kFailed : Result::kOk;
}

void monitor_write(Monitor *m, const char *text, std::size_t length) {
    while (!m->output.failed && length > 0) {
        if (m->output.used == sizeof m->output.block && monitor_flush(m) != Result::kOk) {
            return;
        }
        const std::size_t room = sizeof m->output.block - m->output.used;
        const std::size_t take = length < room ? length : room;
        std::memcpy(m->output.block + m->output.used, text, take);
        m->output.used += take;
        text += take;
        length -= take;
    }
}

void monitor_say(Monitor *m, const char *peer, const char *text) {
    if (peer != nullptr) {
        monitor_write(m, "[", 1);
        monitor_write(m, peer, std::strlen(peer));
        monitor_write(m, "] ", 2);
    }
    monitor_write(m, text, std::strlen(text));
    monitor_write(m, "\n", 1);
}

void monitor_take(Monitor *m, KissDecoder *decoder, const unsigned char *bytes, std::size_t count,
                  const char *peer) {
    for (std::size_t i = 0; i < count && !monitor_done(m); ++i) {
        report(m, *decoder, kiss_decoder_push(decoder, bytes[i]), peer);
    }
    if (monitor_done(m)) {
        loop_end(&m->loop);
    }
}

void monitor_end_stream(Monitor *m, KissDecoder *decoder, const char *peer) {
    if (!monitor_done(m)) {
        report(m, *decoder, kiss_decoder_finish(decoder), peer);
    }
}

Result monitor_start_map(Monitor *m) {
    const MonitorSettings &s = m->settings;
    if (!s.http) {
        return Result::kOk;
    }
    if (map_routes_load(&m->routes, s.tiles, POSBEAM_LEAFLET_DIR) != Result::kOk) {
        return Result::kFailed;
    }
    return http_start(&m->http, &m->loop, s.http_host, s.http_service,
                      map_routes(&m->routes, &m->map, &m->http));
}

void monitor_announce_map(Monitor *m) {
    if (m->settings.http) {
        char line[sizeof m->http.where + 16];
        std::snprintf(line, sizeof line, "map at %s", m->http.where);
        monitor_say(m, nullptr, line);
    }
}

void monitor_stop_map(Monitor *m) {
    http_stop(&m->http);
}

Result monitor_open_files(Monitor *m) {
    const MonitorSettings &s = m->settings;
    char reason[kPcapReasonCapacity];
    if (s.pcap != nullptr && pcap_open(&m->capture, s.pcap, reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.pcap, reason);
        return Result::kFailed;
    }
    char map_reason[kMapReasonCapacity];
    if (s.geojson != nullptr &&
        map_open(&m->geojson, s.geojson, MapFormat::kGeoJson, map_reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.geojson, map_reason);
        return Result::kFailed;
    }
    if (s.gpx != nullptr && map_open(&m->gpx, s.gpx, MapFormat::kGpx, map_reason) != Result::kOk) {
        std::fprintf(stderr, "posbeam-monitor: %s: %s\n", s.gpx, map_reason);
        return Result::kFailed;
    }
    return Result::kOk;
}

void monitor_close_files(Monitor *m) {
    pcap_close(&m->capture);
    map_close(&m->geojson);
    map_close(&m->gpx);
}

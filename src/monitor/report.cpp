// What each frame that ends leaves on standard output, in the files and
// on the map; and when the run is done.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/process.h"
#include "monitor/monitor.h"

namespace {

// A frame that has ended on `decoder`: its line, its capture record, its
// position on the maps.
// The time it was received, taken on the loop's clock as it ends, is the
// one its line is stamped with (--timestamps), its capture record's and
// its map entry's.
void report(Monitor *m, const KissDecoder &decoder, KissEvent event, const char *peer) {
    if (event != KissEvent::kFrame && event != KissEvent::kBadFrame) {
        return;
    }
    const long long at_ms = loop_utc_ms(&m->loop);
    const WallClock at = wall_clock_at(at_ms);
    if (event == KissEvent::kBadFrame) {
        std::snprintf(m->line, sizeof m->line, "%s%s", monitor_text::kBadFrame, decoder.fault);
        monitor_say_at(m, at_ms, peer, m->line);
        return;
    }
    const bool good = monitor_decode_frame(decoder.frame, decoder.length, &m->frame) == Result::kOk;
    format_monitor_line(m->frame, m->line, sizeof m->line);
    monitor_say_at(m, at_ms, peer, m->line);
    monitor_record(m, at, decoder.frame, decoder.length,
                   m->frame.has_position ? &m->frame.position : nullptr);
    if (m->frame.has_position) {
        if (m->settings.http) {
            MapEviction eviction;
            const Station &station = map_state_add(&m->map, m->frame, at, &eviction);
            const auto index = static_cast<std::size_t>(&station - m->map.stations);
            if (eviction.evicted) {
                map_station_gone(&m->routes, index, eviction.source, eviction.kind);
            }
            map_station_changed(&m->routes, index);
        }
    }
    // A kill takes off the object or item of its name, whoever sent it,
    // and never a station's own position.
    std::size_t gone = 0;
    PositionKind kind = PositionKind::kObject;
    if (m->frame.kills && m->settings.http &&
        map_state_remove(&m->map, m->frame.position.source, &gone, &kind) == Result::kOk) {
        map_station_gone(&m->routes, gone, m->frame.position.source, kind);
    }
    if (good) {
        ++m->good_frames;
    }
}

}  // namespace

bool monitor_done(const Monitor *m) {
    return process_stop_signal() != 0 || m->output.failed ||
           (m->settings.frames_wanted > 0 && m->good_frames >= m->settings.frames_wanted);
}

void monitor_take(Monitor *m, KissDecoder *decoder, const unsigned char *bytes, std::size_t count,
                  const char *peer) {
    for (std::size_t i = 0; i < count && !monitor_done(m); ++i) {
        report(m, *decoder, kiss_decoder_push(decoder, bytes[i]), peer);
    }
    monitor_write_files(m);
    if (monitor_done(m)) {
        loop_end(&m->loop);
    }
}

void monitor_end_stream(Monitor *m, KissDecoder *decoder, const char *peer) {
    if (!monitor_done(m)) {
        report(m, *decoder, kiss_decoder_finish(decoder), peer);
        monitor_write_files(m);
    }
}

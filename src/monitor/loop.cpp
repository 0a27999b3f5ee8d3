// The monitor's one event loop: readied with standard output written
// before every wait, and run until a callback ends it or a stop.
#include <cstdio>

#include "monitor/monitor.h"

namespace {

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
    line_stamp_reset(&m->output.stamp);
    kiss_decoder_reset(&m->decoder);
    http_init(&m->http);
    m->routes.server = nullptr;
    m->record_names.new_day = kNoLoopId;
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

void backoff_up(MonitorBackoff *b, Monitor *m) {
    b->up_ms = loop_now_ms(&m->loop);
    b->good_frames_at_up = m->good_frames;
}

void backoff_lost(MonitorBackoff *b, Monitor *m) {
    if (m->good_frames > b->good_frames_at_up ||
        loop_now_ms(&m->loop) - b->up_ms >= kLinkSteadySeconds * 1000LL) {
        b->attempt = 0;
    }
}

int backoff_next_seconds(MonitorBackoff *b) {
    const int delay = link_retry_delay_seconds(b->attempt);
    if (b->attempt < 5) {
        ++b->attempt;
    }
    return delay;
}

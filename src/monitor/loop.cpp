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
    m->record_names.look = kNoLoopId;
    pcap_init(&m->capture, m->capture_batch, sizeof m->capture_batch);
    for (Connection &c : m->connections) {
        c.monitor = m;
        c.fd = kNoSocket;
        c.watch = kNoLoopId;
        c.idle = kNoLoopId;
    }
}

Result monitor_run_loop(Monitor *m) {
    if (loop_run(&m->loop, kNoDeadline) == LoopExit::kFailed) {
        monitor_complain(monitor_text::kLoopFailed, m->loop.error);
        return Result::kFailed;
    }
    return Result::kOk;
}

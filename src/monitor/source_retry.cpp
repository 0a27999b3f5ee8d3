// A lost source opened again after the waits of common/backoff.h, each
// said first and waited on a timer of the monitor's loop.
#include <cstdio>

#include "monitor/monitor.h"

namespace {

void on_due(EventLoop *, void *context) {
    SourceRetry *r = static_cast<SourceRetry *>(context);
    // Cleared before the call, because `again` may itself fail and store a new timer here, which
    // clearing afterwards would lose.
    r->timer = kNoLoopId;
    r->again(r->context);
}

}  // namespace

void source_retry_init(SourceRetry *retry, Monitor *m, void (*again)(void *context),
                       void *context) {
    *retry = SourceRetry{};
    retry->monitor = m;
    retry->timer = kNoLoopId;
    retry->again = again;
    retry->context = context;
}

void source_retry_up(SourceRetry *retry) {
    backoff_up(&retry->backoff, loop_now_ms(&retry->monitor->loop));
    // Kept so that the next loss can tell whether this opening brought any good frame.
    retry->good_frames_at_up = retry->monitor->good_frames;
}

Result source_retry_after(SourceRetry *retry, const char *format, const char *why) {
    Monitor *m = retry->monitor;
    // An opening that brought no good frame does not count as having carried.
    if (retry->backoff.up && m->good_frames > retry->good_frames_at_up) {
        backoff_carried(&retry->backoff);
    }
    const long long now = loop_now_ms(&m->loop);
    const int delay = backoff_next_seconds(&retry->backoff, now);
    // `format` must take two strings and then an int, in this order.
    std::snprintf(retry->line, sizeof retry->line, format, m->settings.argument, why, delay);
    monitor_say(m, nullptr, retry->line);
    // The due time is absolute, in milliseconds: a delay of 5 at 20000 gives 25000.
    retry->timer = loop_add_timer(&m->loop, now + delay * 1000LL, on_due, retry);
    // Without a timer nothing would call `again`, so the run ends.
    if (retry->timer.slot < 0) {
        monitor_complain(monitor_text::kTooManyWaits, m->settings.argument);
        loop_end(&m->loop);
        return Result::kFailed;
    }
    return Result::kOk;
}

// Needed before `retry` is freed, since a pending timer holds its address.
void source_retry_cancel(SourceRetry *retry) {
    loop_cancel_timer(&retry->monitor->loop, &retry->timer);
}

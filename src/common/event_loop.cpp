// The event loop: one wait for every watch, the nearest timer and the stop
// pipe, then the callbacks of what is ready, then the timers that are due.
#include "common/event_loop.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "common/loop_poll.h"
#include "common/process.h"

namespace {

// A checked build (the sanitizer build) aborts where the loop's contract
// is broken, so that the test that did it fails with a stack; any other
// build refuses the call and says why.
#if defined(POSBEAM_CHECKED)
constexpr bool kAbortOnBrokenContract = true;
#else
constexpr bool kAbortOnBrokenContract = false;
#endif

constexpr char kEnteredAgain[] = "loop_run: entered again from one of its own callbacks";

unsigned take_serial(EventLoop *loop) {
    const unsigned serial = loop->next_serial++;
    if (loop->next_serial == 0) {
        loop->next_serial = 1;
    }
    return serial;
}

bool names_watch(const EventLoop *loop, LoopId id) {
    return id.slot >= 0 && static_cast<std::size_t>(id.slot) < kLoopWatchesMax &&
           loop->watches[id.slot].serial == id.serial && id.serial != 0;
}

bool names_timer(const EventLoop *loop, LoopId id) {
    return id.slot >= 0 && static_cast<std::size_t>(id.slot) < kLoopTimersMax &&
           loop->timers[id.slot].serial == id.serial && id.serial != 0;
}

// The earliest timer, or kNoDeadline.
long long next_due(const EventLoop *loop) {
    long long due = kNoDeadline;
    for (const LoopTimer &t : loop->timers) {
        if (t.serial != 0 && (due == kNoDeadline || t.due_ms < due)) {
            due = t.due_ms;
        }
    }
    return due;
}

// Calls every timer that is due now, each once; a timer a callback adds
// for now waits for the next round.
void fire_due_timers(EventLoop *loop) {
    const long long now = loop_now_ms(loop);
    unsigned due_serials[kLoopTimersMax];
    for (std::size_t i = 0; i < kLoopTimersMax; ++i) {
        const LoopTimer &t = loop->timers[i];
        due_serials[i] = t.serial != 0 && t.due_ms <= now ? t.serial : 0;
    }
    for (std::size_t i = 0; i < kLoopTimersMax && !loop->ended; ++i) {
        LoopTimer &t = loop->timers[i];
        if (due_serials[i] == 0 || t.serial != due_serials[i]) {
            continue;  // not due, or cancelled by a callback of this round
        }
        const LoopTimerCallback on_due = t.on_due;
        void *context = t.context;
        t.serial = 0;
        on_due(loop, context);
    }
}

}  // namespace

void loop_init(EventLoop *loop, const Clock &clock) {
    loop->clock = clock;
    loop->before_wait = nullptr;
    loop->before_wait_context = nullptr;
    loop->ended = false;
    loop->running = false;
    loop->next_serial = 1;
    loop->error[0] = '\0';
    for (LoopWatch &w : loop->watches) {
        w = LoopWatch{kNoHandle, 0, nullptr, nullptr, 0};
    }
    for (LoopTimer &t : loop->timers) {
        t = LoopTimer{0, nullptr, nullptr, 0};
    }
}

void loop_before_wait(EventLoop *loop, void (*hook)(void *context), void *context) {
    loop->before_wait = hook;
    loop->before_wait_context = context;
}

LoopId loop_watch(EventLoop *loop, LoopHandle handle, unsigned wanted, LoopWatchCallback on_ready,
                  void *context) {
    for (std::size_t i = 0; i < kLoopWatchesMax; ++i) {
        LoopWatch &w = loop->watches[i];
        if (w.serial == 0) {
            w = LoopWatch{handle, wanted, on_ready, context, take_serial(loop)};
            return LoopId{static_cast<int>(i), w.serial};
        }
    }
    return kNoLoopId;
}

void loop_change_watch(EventLoop *loop, LoopId id, unsigned wanted) {
    if (names_watch(loop, id)) {
        loop->watches[id.slot].wanted = wanted;
    }
}

void loop_unwatch(EventLoop *loop, LoopId *id) {
    if (names_watch(loop, *id)) {
        loop->watches[id->slot] = LoopWatch{kNoHandle, 0, nullptr, nullptr, 0};
    }
    *id = kNoLoopId;
}

LoopId loop_add_timer(EventLoop *loop, long long due_ms, LoopTimerCallback on_due, void *context) {
    for (std::size_t i = 0; i < kLoopTimersMax; ++i) {
        LoopTimer &t = loop->timers[i];
        if (t.serial == 0) {
            t = LoopTimer{due_ms, on_due, context, take_serial(loop)};
            return LoopId{static_cast<int>(i), t.serial};
        }
    }
    return kNoLoopId;
}

void loop_cancel_timer(EventLoop *loop, LoopId *id) {
    if (names_timer(loop, *id)) {
        loop->timers[id->slot].serial = 0;
    }
    *id = kNoLoopId;
}

bool loop_timer_pending(const EventLoop *loop, LoopId id) {
    return names_timer(loop, id);
}

void loop_end(EventLoop *loop) {
    loop->ended = true;
}

long long loop_now_ms(const EventLoop *loop) {
    return loop->clock.monotonic_ms(loop->clock.context);
}

long long loop_utc_ms(const EventLoop *loop) {
    return loop->clock.utc_ms(loop->clock.context);
}

namespace {

// The rounds of one loop_run (see the contract in event_loop.h).
LoopExit run_rounds(EventLoop *loop, long long deadline_ms) {
    loop->ended = false;
    LoopPollEntry entries[kLoopWatchesMax + 1];
    int slot_of[kLoopWatchesMax + 1];
    unsigned serial_of[kLoopWatchesMax + 1];
    for (;;) {
        if (process_stop_signal() != 0) {
            return LoopExit::kStopped;
        }
        const long long now = loop_now_ms(loop);
        if (deadline_ms != kNoDeadline && now >= deadline_ms) {
            return LoopExit::kDeadline;
        }
        // The wait ends at the nearest of the deadline and the timers.
        long long until = next_due(loop);
        if (deadline_ms != kNoDeadline && (until == kNoDeadline || deadline_ms < until)) {
            until = deadline_ms;
        }
        long long wait_ms = until == kNoDeadline ? -1 : until - now;
        if (wait_ms < 0 && until != kNoDeadline) {
            wait_ms = 0;
        }
        std::size_t count = 0;
        for (std::size_t i = 0; i < kLoopWatchesMax; ++i) {
            const LoopWatch &w = loop->watches[i];
            if (w.serial != 0 && w.wanted != 0) {
                entries[count] = LoopPollEntry{w.handle, w.wanted, 0};
                slot_of[count] = static_cast<int>(i);
                serial_of[count++] = w.serial;
            }
        }
        const LoopHandle stop = process_stop_handle();
        const std::size_t stop_entry = count;
        if (stop != kNoHandle) {
            entries[count++] = LoopPollEntry{stop, kLoopReadable, 0};
        }
        // A fake clock is not waited on: what is ready now is served, and
        // then the clock moves on to the end of the wait.
        const bool fake = loop->clock.skip != nullptr;
        int timeout = fake && wait_ms >= 0 ? 0
                      : wait_ms > INT_MAX  ? INT_MAX
                                           : static_cast<int>(wait_ms);
        if (timeout != 0 && loop->before_wait != nullptr) {
            loop->before_wait(loop->before_wait_context);
            if (process_stop_signal() != 0) {
                return LoopExit::kStopped;
            }
            if (loop->ended) {
                return LoopExit::kEnded;  // the hook found nothing more to wait for
            }
        }
        int ready = loop_poll(entries, count, timeout, loop->error, sizeof loop->error);
        if (ready == 0 && fake && wait_ms > 0) {
            if (loop->before_wait != nullptr) {
                loop->before_wait(loop->before_wait_context);
            }
            loop->clock.skip(loop->clock.context, wait_ms);
        }
        if (ready < 0) {
            return LoopExit::kFailed;
        }
        if (stop != kNoHandle && entries[stop_entry].ready != 0) {
            return LoopExit::kStopped;
        }
        for (std::size_t e = 0; e < stop_entry && ready > 0 && !loop->ended; ++e) {
            if (entries[e].ready == 0) {
                continue;
            }
            --ready;
            const LoopWatch &w = loop->watches[slot_of[e]];
            if (w.serial != serial_of[e]) {
                continue;  // forgotten by a callback of this round
            }
            w.on_ready(loop, w.context, entries[e].ready);
        }
        if (!loop->ended) {
            fire_due_timers(loop);
        }
        if (loop->ended) {
            return LoopExit::kEnded;
        }
    }
}

}  // namespace

LoopExit loop_run(EventLoop *loop, long long deadline_ms) {
    if (loop->running) {
        if (kAbortOnBrokenContract) {
            std::fprintf(stderr, "%s\n", kEnteredAgain);
            std::abort();
        }
        std::snprintf(loop->error, sizeof loop->error, "%s", kEnteredAgain);
        return LoopExit::kFailed;
    }
    loop->running = true;
    const LoopExit exit = run_rounds(loop, deadline_ms);
    loop->running = false;
    return exit;
}

Result loop_pause(EventLoop *loop, long long ms) {
    return loop_run(loop, loop_now_ms(loop) + ms) == LoopExit::kDeadline ? Result::kOk
                                                                         : Result::kFailed;
}

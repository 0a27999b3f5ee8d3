// How the event loop waits, one file per system behind this header:
// loop_poll_posix.cpp (poll), loop_poll_win32.cpp (WSAPoll, sockets only).
// Also the pair of handles through which another thread, or a signal
// handler, wakes a wait: a pipe on POSIX systems, a pair of connected
// loopback sockets on Windows (WSAPoll waits on sockets only).
#pragma once

#include <cstddef>

#include "common/event_loop.h"

struct LoopPollEntry {
    LoopHandle handle;
    unsigned wanted;  // kLoopReadable, kLoopWritable
    unsigned
        ready;  // set by loop_poll: kLoopReadable (also for a close or an error), kLoopWritable
};

// Waits up to `timeout_ms` (-1: no bound) for one of the entries: the
// number ready, 0 after the time-out or a signal, -1 with the failed call
// and its reason in `error`.
int loop_poll(LoopPollEntry *entries, std::size_t count, int timeout_ms, char *error,
              std::size_t error_capacity);

// A wake pair: `pair[0]` is watched, `pair[1]` written (from any thread, or a
// signal handler on POSIX). Both are non-blocking and not inherited.
Result loop_wake_pair(LoopHandle (&pair)[2]);
void loop_wake(LoopHandle writer);
// Takes what the writer wrote, so that the reader is not ready again.
void loop_wake_drain(LoopHandle reader);
void loop_wake_close(LoopHandle (&pair)[2]);

// A thread of its own for work that blocks where the event loop must not
// (a name lookup), one file per system behind this header: thread_posix.cpp,
// thread_win32.cpp. The thread is detached: it reports back through a wake
// pair (loop_poll.h), never by being joined.
#pragma once

#include "result.h"

// Runs `work(argument)` on a new detached thread; kFailed when none can
// be made.
Result thread_start_detached(void (*work)(void *argument), void *argument);

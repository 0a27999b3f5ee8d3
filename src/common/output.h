// Standard output as both programs write it: with the system's own calls,
// one file per system behind this header (output_posix.cpp,
// output_win32.cpp).
#pragma once

#include <cstddef>

#include "common/const_text.h"

// How long standard output may still wait for its reader once a stop
// signal has come: the run ends within this of the signal, whatever the
// reader does (a full pipe, a pager that is not scrolling).
constexpr int kOutputStopWaitMs = 1000;

// What both programs say on standard error when standard output fails,
// "PROGRAM: cannot write to standard output: REASON", and the reason when
// its reader took nothing in the time left after a stop.
inline constexpr char kCannotWriteOutput[] = "cannot write to standard output";
inline constexpr auto kOutputGaveUp =
    text_with_number<kOutputStopWaitMs / 1000>("not taken within ", " s of the stop");

// Standard output's descriptor on both systems.
constexpr int kStandardOutputFd = 1;

// Writes all `count` bytes to `fd`: 0, or the errno value of what failed.
// Until a stop signal comes it waits as long as the reader needs; once one
// has come (process_stop_signal), it waits only until *stop_deadline_ms,
// which the first wait after the stop sets kOutputStopWaitMs ahead, and
// then gives up with ETIMEDOUT.
int output_write(int fd, const char *bytes, std::size_t count, long long *stop_deadline_ms);

// True when `fd` is a terminal, which would act on control bytes.
bool output_is_terminal(int fd);

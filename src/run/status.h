// How a step of a run goes on or ends, in every part of the run; the run
// alone makes the exit status of it (run.cpp).
#pragma once

#include "run/console.h"

enum class RunStatus {
    kGoOn,    // the step did its part; the run goes on
    kDone,    // the input was read to its end, or the usage, help or version shown: 0
    kFailed,  // an error, said: 1
    // --check, --check-first: a line breaks a rule, or no line gives a
    // frame; --require-source: no fit source address: 3
    kCheckFailed,
    kStopped,  // a stop signal, said ("Stopped by signal."): 128 and its number
};

// The exit status of a run that ended so (`signal` for kStopped).
int exit_status_of(RunStatus status, int signal);

// True once a stop signal has come.
bool run_stopped();

// Says on `console` that a signal stopped the run: kStopped.
RunStatus stop_run(Console *console);

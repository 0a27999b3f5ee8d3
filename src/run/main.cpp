/*
 * Sets up the standard streams and stop signals, records EBADF on the console when console_closed
 * is set, then returns run_posbeam's status.
 */
#include <cerrno>
#include <cstdio>

#include "common/process.h"
#include "run/run.h"

int main(int argc, char **argv) {
    const bool console_closed = process_open_standard_streams();
    process_catch_stop_signals(BrokenPipe::kFailsTheWrite);
    Run run{};
    console_open(&run.console, 1);
    if (console_closed) {
        console_fail(&run.console, EBADF);
    }
    return run_posbeam(&run, argc, argv);
}

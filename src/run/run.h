// Run control: one run of posbeam, from the command line to the last frame.
//
//   input file --input_read_piece--> Piece --split_tnc2_line--> ReportFields
//     --classify_report--> PositionElement --ax25_encode--> FrameImage
//     --kiss_encode--> KissFrame --port_send_frame--> the TNC, then the pause
#pragma once

#include <cstdio>

#include "link/ax25.h"
#include "link/kiss.h"
#include "link/port.h"
#include "run/arguments.h"
#include "run/console.h"
#include "run/input.h"
#include "run/options.h"

// The exit statuses of a run; a signal's stop is 128 and its number.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int exit_status_of_signal(int number) {
    return 128 + number;
}

// The waits of a run. Without a pause of its own (the tests give one, to
// see every wait without waiting), the run waits with process_pause, which
// a stop signal ends early.
struct RunTime {
    void (*pause)(void *context, int ms);
    void *context;
};

// Everything one run holds, from the first argument check to the exit. The
// caller owns it (main keeps it for the life of the process); nothing of the
// run lives anywhere else.
struct Run {
    Console console;
    Options options;
    Settings settings;
    InputReader input;
    Port port;
    const PortMethods *port_backend;  // null: the backend the device names
    RunTime time;
    bool port_failed;  // the port failed and was not brought back: nothing more goes to it

    FrameImage image;  // kept from frame to frame: only used entries are cleared
    KissFrame kiss;
    KissFrame command;  // a KISS parameter command or the return from KISS
};

// The whole run; `run` starts zero-initialised, with its console opened
// (console_open). Returns the exit status: 0 when the input was read to its
// end (or the usage, help or version text was shown); 1 after an error it
// has printed (an option or argument refused, a port or file failure), or
// when the console could not be written (said on standard error); 128 and
// the signal's number when a signal stopped it.
int run_posbeam(Run *run, int argc, char **argv);

// Seconds before try number `attempt` (0 for the first) to open a lost
// port again: 1, 2, 4, 8, 16, then every 30.
int reconnect_delay_seconds(int attempt);

// Waits `ms` the run's way (see RunTime).
void run_pause(Run *run, int ms);

// Turns one piece into a frame: split, classify, encode the AX.25 frame
// (refused when its header is not one AX.25 can carry), show the element,
// frame it for KISS. kFailed when the piece gives no frame.
// `tnc_port` is the TNC port the frame is for (0 to 15).
Result frame_from_piece(const char *text, std::size_t length, int tnc_port, Console *console,
                        FrameImage *image, KissFrame *kiss);

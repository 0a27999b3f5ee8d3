// Run control: one run of posbeam, from the command line to the last frame.
//
//   input file --input_read_piece--> Piece --translate_line--> ReportFields
//     and PositionElement --ax25_encode--> FrameImage --kiss_encode--> KissFrame
//     --port_send_frame--> the TNC, then the pause
//
// With --check no port is opened: each piece's verdict is said instead.
#pragma once

#include <cstdio>

#include "common/clock.h"
#include "common/event_loop.h"
#include "common/pcap.h"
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
// --check: a line breaks a rule, or no line gives a frame.
constexpr int kExitCheckFailed = 3;
constexpr int exit_status_of_signal(int number) {
    return 128 + number;
}

// How a piece becomes a frame: the TNC port it is for, and the header it
// is sent with where the options replace the line's.
struct FrameSettings {
    int tnc_port;  // 0 to 15
    HeaderOverride header;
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
    // The run's clocks: the system's unless the caller set them before the
    // run (the tests give a fake one, to see every wait without waiting and
    // to set the time of day; its `skip` is told each wait).
    Clock clock;
    EventLoop loop;           // every wait of the run, the port's included
    bool port_failed;         // the port failed and was not brought back: nothing more goes to it
    bool port_was_open;       // it has been open once: a failure now is a lost port
    PcapFile capture;         // --pcap
    bool capture_failed;      // a write to it failed (said); the run goes on, status 1
    long long last_frame_ms;  // when the last frame left the port (run_utc_ms)
    FrameSettings frame;      // how each piece becomes a frame

    FrameImage image;  // kept from frame to frame: only used entries are cleared
    KissFrame kiss;
    KissFrame command;  // a KISS parameter command or the return from KISS
};

// The whole run; `run` starts zero-initialised, with its console opened
// (console_open). Returns the exit status: 0 when the input was read to its
// end (or the usage, help or version text was shown); 1 after an error it
// has printed (an option or argument refused, a port or file failure), or
// when the console could not be written (said on standard error); with
// --check 3 when a line breaks a rule or no line gives a frame; 128 and
// the signal's number when a signal stopped it.
int run_posbeam(Run *run, int argc, char **argv);

// Waits `ms` on the run's loop; a stop signal ends the wait at once.
void run_pause(Run *run, int ms);

// The time of day on the run's clock, milliseconds since 1970 UTC.
long long run_utc_ms(Run *run);

// The start of the next pass of a list sent every `cycle_s` seconds
// (--cycle), `offset_s` after the cycle's starts: the first time at or
// after `utc_ms` that lies a whole number of cycles plus the offset after
// 00:00 UTC of its day. In milliseconds since 1970.
long long next_pass_start_ms(long long utc_ms, int cycle_s, int offset_s);

// Turns one piece into a frame: translate it (the header the settings
// give, every address checked), encode the AX.25 frame, show the element,
// frame it for KISS. kFailed when the piece gives no frame, with the
// reason in `why` unless it is nullptr.
Result frame_from_piece(const Piece &piece, const FrameSettings &settings, Console *console,
                        FrameImage *image, KissFrame *kiss, Refusal *why);

// The same without the console: for counting the frames a list gives, and
// for --check.
Result frame_of_piece(const Piece &piece, const FrameSettings &settings, FrameImage *image,
                      KissFrame *kiss, PositionElement *element, Refusal *why);

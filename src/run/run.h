// Run control: one run of posbeam, from the command line to the last frame.
//
//   input file --input_read_piece--> Piece --frame_piece--> FrameImage and
//     KissFrame --port_send_frame--> the TNC, then the pause
//
// One job a file: run.cpp (the start, and the exit status, decided in one
// place), link_session.cpp (the port: up, whole frames, back again, the
// return from KISS), schedule.cpp (the passes and each frame's time),
// check.cpp (--check), frame.cpp (a piece into a frame). With --check no
// port is opened: each piece's verdict is said instead.
#pragma once

#include <cstdio>

#include "common/clock.h"
#include "common/dated_name.h"
#include "common/event_loop.h"
#include "common/pcap.h"
#include "link/ax25.h"
#include "link/kiss.h"
#include "link/port.h"
#include "run/arguments.h"
#include "run/channel.h"
#include "run/console.h"
#include "run/frame.h"
#include "run/input.h"
#include "run/options.h"

// How a run goes on, or how it ends: every step of a run says one of
// these, and run_posbeam alone makes the exit status of it.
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
    EventLoop loop;        // every wait of the run, the port's included
    bool port_failed;      // the port failed and was not brought back: nothing more goes to it
    bool port_was_open;    // it has been open once: a failure now is a lost port
    int link_tries;        // --reconnect: tries since the link last held (link_retry_delay_seconds)
    long long link_up_ms;  // when the port last came up, on the monotonic clock
    bool link_carried_frame;  // a frame went out whole since then
    PcapFile capture;         // --pcap
    // The name it is open under: --pcap's, with the UTC date put in when
    // it takes one (a new file at the first frame of each day).
    char capture_name[kDatedNameCapacity];
    bool capture_failed;      // a write to it failed (said); the run goes on, status 1
    long long last_frame_ms;  // when the last frame left the port, on the monotonic clock
    // --cycle: the wall clock less the monotonic one when last looked at,
    // to see the wall clock stepped (a Raspberry Pi's at boot, by NTP).
    bool wall_offset_known;
    long long wall_offset_ms;
    FrameSettings frame;   // how each piece becomes a frame
    ChannelState channel;  // --max-rate, --dedupe, --air-rate

    FrameImage image;  // kept from frame to frame: only used entries are cleared
    KissFrame kiss;
    KissFrame command;  // a KISS parameter command or the return from KISS
};

// The whole run; `run` starts zero-initialised, with its console opened
// (console_open). Returns the exit status: 0 when the input was read to its
// end (or the usage, help or version text was shown); 1 after an error it
// has printed (an option or argument refused, a port or file failure), or
// when the console could not be written (said on standard error); with
// --check or --check-first 3 when a line breaks a rule or no line gives a
// frame, and with --require-source when no fit --source was given; 128 and
// the signal's number when a signal stopped it.
int run_posbeam(Run *run, int argc, char **argv);

// What the run's files share.

// True once a stop signal has come.
bool run_stopped();
// Says that a signal stopped the run: kStopped.
RunStatus stop_run(Run *run);
// The input file `name` could not be opened (run->input.error says why):
// said, with the system's reason on standard error, kFailed; or kStopped
// when a stop ended the wait of the open.
RunStatus input_unopenable(Run *run, const char *name);

// Waits `ms` on the run's loop; a stop signal ends the wait at once.
void run_pause(Run *run, int ms);

// The time of day on the run's clock, milliseconds since 1970 UTC.
long long run_utc_ms(Run *run);

// The start of the next pass of a list sent every `cycle_s` seconds
// (--cycle), `offset_s` after the cycle's starts: the first time at or
// after `utc_ms` that lies a whole number of cycles plus the offset after
// 00:00 UTC of its day. In milliseconds since 1970.
long long next_pass_start_ms(long long utc_ms, int cycle_s, int offset_s);

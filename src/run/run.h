// Run control: one run of posbeam, from the command line to the last frame.
//
//   a source: the list (list/: input file -> Piece -> frame) or the tracker
//     (tracker/: gpsd -> fix -> frame)
//   -> the one send path (send.h): the channel's verdict (channel/), the
//     announcement, the port whole (link_session.h), the capture (capture.h)
//
// run.cpp makes the start (the banner, the options and arguments checked,
// the run's parts readied), runs the source the options ask for, and
// decides the exit status in one place. With --check no port is opened:
// each piece's verdict is said instead.
#pragma once

#include "common/clock.h"
#include "common/event_loop.h"
#include "common/service_words.h"
#include "link/port.h"
#include "run/arguments.h"
#include "run/capture.h"
#include "run/channel/channel.h"
#include "run/console.h"
#include "run/link_session.h"
#include "run/list/list.h"
#include "run/options.h"
#include "run/send.h"
#include "run/status.h"
#include "run/tracker/tracker.h"

// Everything one run holds, from the first argument check to the exit,
// each part in the record of the module that owns it. The caller owns it
// (main keeps it for the life of the process); nothing of the run lives
// anywhere else.
struct Run {
    Console console;
    Options options;
    Settings settings;
    // What the caller may set before the run: the port's backend (null:
    // the one the device names) and the run's clocks (null: the system's).
    // The tests give a fake TNC and a fake clock, to see every wait
    // without waiting and to set the time of day; its `skip` is told each
    // wait.
    const PortMethods *port_backend;
    Clock clock;
    EventLoop loop;  // every wait of the run, the port's included
    LinkSession link;
    Capture capture;  // --pcap
    Channel channel;  // --max-rate, --dedupe, --air-rate
    Sender sender;    // the one send path, and the buffers of each frame
    ListSender list;  // a list of lines, or live input
    Tracker tracker;  // --gps
    // The command line, for a service's run (--service), to name the key
    // each refused word came from; and where its arguments begin.
    ServiceWords service;
    int first_argument;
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

// A TNC of the test's own behind a port's method table, in the test's
// process: it takes what it is given (all of it, or part of it before it
// fails), says how long the bytes take to leave, may stop the run in the
// middle of a frame, and keeps what it was asked. For the tests of the
// port's own logic (port_test.cpp) and of whole runs (in_process.h,
// field_test.cpp).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "link/port.h"

namespace fixtures {

struct FakeTnc {
    // How it behaves.
    int open_failures = 0;         // opens that fail (a device not there yet) before one works
    std::size_t takes = SIZE_MAX;  // the bytes a write takes before it fails (a stalled line)
    long long sent_at_ms = 0;      // on the steady clock: the bytes leave then, not before
    bool never_sent = false;       // or they never leave
    std::size_t stop_after_frames = SIZE_MAX;  // the write of this frame raises `stop_signal`
    int stop_signal = SIGTERM;                 // (a stop asked for in the middle of a frame)
    Clock clock{};  // what times each write (its UTC); none: each is at 0

    // What it was asked.
    int opens = 0;
    std::string calls;    // a letter a call: d discard input, w write, q queued, s wait
                          // sent, x discard output
    std::string written;  // the bytes it took
    std::vector<long long> frame_at_ms;  // each write's time, on `clock`
    int last_byte_ms = -1;               // the time the wait for the last byte was given
};

// The method table of every FakeTnc ("fake drain" its drain call). The
// TNC a port's calls go to is kept in the port's handle: an open takes
// the TNC plugged in last, as a real open takes the device its path
// names.
extern const PortMethods kFakeTncMethods;
void plug_in_fake_tnc(FakeTnc *tnc);

// A port open on `tnc` at 9600 bit/s, without an open call.
Port fake_port(FakeTnc *tnc);

}  // namespace fixtures

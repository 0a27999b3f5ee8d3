// Whole runs of posbeam in the test's own process, with a TNC and a clock
// of the test's own: every wait the run makes is recorded instead of
// waited, so the schedule itself (a pause after each frame, the reconnect
// waits, the passes of --repeat and --cycle) is checked exactly and at
// once. The tests of each feature that runs this way are in a file of
// their own:
//
//   run_schedule_test.cpp   the pause after each frame, the reconnect
//                           waits, --repeat, a stop during the pause
//   cycle_test.cpp          --cycle and --offset: passes on the clock
//   timestamps_test.cpp     --timestamps
//   channel_run_test.cpp    --max-rate, --dedupe, --air-rate in a run
//   check_test.cpp          --check, --check-first, --explain
//   header_options_test.cpp --source, --destination, --path,
//                           --require-source
//   capture_run_test.cpp    --pcap followed under the run, its tail
//
// run_test.cpp's read loop (on a pty) and field_test.cpp's stop in the
// middle of a frame run this way too, on the system's clock.
#pragma once

#include <climits>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "fake_tnc.h"

namespace in_process {

// The clock the waits move on, and how far the wall clock was set away
// from it.
extern long long fake_now_ms;
extern long long fake_utc_step_ms;

// 2026-12-22T08:13:20Z, when the clock starts.
constexpr long long kStartMs = (1797897600LL + 8 * 3600 + 13 * 60 + 20) * 1000;
// 08:20:00 UTC, the first multiple of 600 s after the clock's start.
constexpr long long kNextSlotMs = (1797897600LL + 8 * 3600 + 20 * 60) * 1000;

// The pause: records each wait and moves the clock on by it; after
// `stop_after` waits it asks the run to stop, as a signal would. Before a
// wait `on_wait` may change the world (the input file, say).
struct Waits {
    std::vector<int> ms;
    std::size_t stop_after = SIZE_MAX;
    long long stop_at_ms = LLONG_MAX;  // the stop comes once the clock says this
    int signal = SIGTERM;
    std::function<void(std::size_t)> on_wait;
};

// The clock's parts, for a Clock of the test's own: the skip that
// records a wait (its context a Waits), the time of day, and the
// monotonic clock, which moves with the time of day here: no step of
// either.
void record_wait(void *context, long long ms);
long long fake_utc(void *);
long long fake_monotonic(void *);

struct Outcome {
    int status;
    std::string console;
    bool port_open;  // whether the run left its port open
};

// posbeam with `words` (the program's name left out), the fake TNC (which
// the run opens, and which times its writes on `clock`; nullptr: the port
// the device names) and `clock`.
Outcome run_in_process(std::vector<std::string> words, const Clock &clock, fixtures::FakeTnc *fake);

// posbeam with `words` (options and the four arguments; "INPUT" stands for
// the input file, whose path goes to `input_path`), the fake TNC and the
// recording pause, the clock set to `start_ms`.
Outcome run_with_fakes(std::vector<std::string> words, const std::string &lines, Waits *waits,
                       fixtures::FakeTnc *fake, std::string *input_path = nullptr,
                       long long start_ms = kStartMs);

// A status report: no frame and no pause.
inline const std::string kStatusLine = "N0CALL>APZ001:>status, no frame and no pause";
// A position from an internet feed, with its TCPIP path.
inline const std::string kFeedLine = "W1ABC-7>APDR16,TCPIP*,qAC,T2TEXAS:!/5L!!<*e7>7P[Compressed";

// `count` positions, each with a callsign of its own (the prefix and a
// number).
std::string positions(int count, const char *prefix = "C");

// The times frames went out, in seconds after `origin_ms`.
std::vector<long long> seconds_after(const std::vector<long long> &ms, long long origin_ms);

}  // namespace in_process

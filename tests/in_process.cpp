/*
 * Calls run_posbeam inside the test's own process and gathers its status, console text and whether
 * its port stayed open. Time is a counter that stands still until the run waits; each wait is
 * noted and added to it at once. The counter and the wall clock's step are shared by the whole
 * process, and run_with_fakes sets both before a run, while run_in_process leaves them as they
 * are.
 */
#include "in_process.h"

#include <cstdio>
#include <memory>

#include "common/process.h"
#include "run/run.h"
#include "test_support.h"

namespace in_process {

long long fake_now_ms = 0;
long long fake_utc_step_ms = 0;

void record_wait(void *context, long long ms) {
    Waits *waits = static_cast<Waits *>(context);
    waits->ms.push_back(static_cast<int>(ms));
    // Called before the clock moves, so the hook sees the time the wait began; its argument counts
    // from 1.
    if (waits->on_wait) {
        waits->on_wait(waits->ms.size());
    }
    fake_now_ms += ms;
    // Once a limit is reached, each further wait raises the signal again.
    if (waits->ms.size() >= waits->stop_after || fake_now_ms >= waits->stop_at_ms) {
        std::raise(waits->signal);
    }
}

long long fake_utc(void *) {
    return fake_now_ms + fake_utc_step_ms;
}

long long fake_monotonic(void *) {
    return fake_now_ms;
}

Outcome run_in_process(std::vector<std::string> words, const Clock &clock,
                       fixtures::FakeTnc *fake) {
    words.insert(words.begin(), "posbeam");
    std::vector<char *> argv = test_support::argv_of(words);
    process_catch_stop_signals(BrokenPipe::kFailsTheWrite);
    process_forget_stop_signal();
    if (fake != nullptr) {
        fake->clock = clock;
        fixtures::plug_in_fake_tnc(fake);
    }
    std::FILE *capture = std::tmpfile();
    const auto run = std::make_unique<Run>();
    run->port_backend = fake != nullptr ? &fixtures::kFakeTncMethods : nullptr;
    run->clock = clock;
    console_open(&run->console, fileno(capture));
    Outcome outcome{run_posbeam(run.get(), static_cast<int>(words.size()), argv.data()), "", false};
    outcome.port_open = run->link.port.is_open;
    process_forget_stop_signal();
    // Default actions come back, so Ctrl-C ends the test program again.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(number, SIG_DFL);
    }
    // The fake is the caller's, so the pointer to it is dropped before returning.
    fixtures::plug_in_fake_tnc(nullptr);
    outcome.console = test_support::read_file_stream(capture);
    std::fclose(capture);
    return outcome;
}

Outcome run_with_fakes(std::vector<std::string> words, const std::string &lines, Waits *waits,
                       fixtures::FakeTnc *fake, std::string *input_path, long long start_ms) {
    const test_support::TempFile input(lines);
    // Filled in before the run starts, so an on_wait hook can already use the path.
    if (input_path != nullptr) {
        *input_path = input.path();
    }
    fake_now_ms = start_ms;
    fake_utc_step_ms = 0;
    for (std::string &w : words) {
        if (w == "INPUT") {
            w = input.path();
        }
    }
    return run_in_process(words, Clock{fake_monotonic, fake_utc, record_wait, waits}, fake);
}

std::string positions(int count, const char *prefix) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        // With prefix "C" and count 2 the callsigns are C0 and C1.
        lines += prefix + std::to_string(i) + ">APZ001:!4903.50N/07201.75W-\n";
    }
    return lines;
}

std::vector<long long> seconds_after(const std::vector<long long> &ms, long long origin_ms) {
    std::vector<long long> out;
    for (const long long t : ms) {
        // Whole seconds, the fraction dropped: 12900 ms after the origin gives 12.
        out.push_back((t - origin_ms) / 1000);
    }
    return out;
}

}  // namespace in_process

// Whole runs in process, with a TNC and a pause of the test's own: every
// wait the run makes is recorded instead of waited, so the schedule itself
// (a pause after each frame, the reconnect waits, the pass of --repeat) is
// checked exactly and at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "fixtures.h"
#include "run/run.h"
#include "test_support.h"

namespace {

using fixtures::kPositionLine;
using test_support::TempFile;

// The TNC: fails to open the first `open_failures` times, then takes every
// byte.
struct FakeTnc {
    int open_failures = 0;
    int opens = 0;
    std::string written;
};
FakeTnc *tnc = nullptr;

const PortMethods kFakeTnc = {
    [](Port *port) {
        ++tnc->opens;
        if (tnc->opens <= tnc->open_failures) {
            std::snprintf(port->error, sizeof port->error, "open: No such file or directory");
            port->may_heal = true;  // a device that is not there yet
            return Result::kFailed;
        }
        port->is_open = true;
        return Result::kOk;
    },
    [](Port *) { return Result::kOk; },
    [](Port *) { return Result::kOk; },
    [](Port *, const std::uint8_t *bytes, std::size_t count, std::size_t *written) {
        tnc->written.append(reinterpret_cast<const char *>(bytes), count);
        *written = count;
        return Result::kOk;
    },
    [](Port *) -> std::size_t { return 0; },
    [](Port *, int) { return Result::kOk; },
    [](Port *) {},
    [](Port *port) { port->is_open = false; },
    "fake drain",
};

// The pause: records each wait; after `stop_after` waits it asks the run
// to stop, as a signal would.
struct Waits {
    std::vector<int> ms;
    std::size_t stop_after = SIZE_MAX;
    int signal = SIGTERM;
};

void record_wait(void *context, int ms) {
    Waits *waits = static_cast<Waits *>(context);
    waits->ms.push_back(ms);
    if (waits->ms.size() >= waits->stop_after) {
        std::raise(waits->signal);
    }
}

struct Outcome {
    int status;
    std::string console;
};

// posbeam with `words` (options and the four arguments; "INPUT" stands for
// the input file), the fake TNC and the recording pause.
Outcome run_with_fakes(std::vector<std::string> words, const std::string &lines, Waits *waits,
                       FakeTnc *fake) {
    const TempFile input(lines);
    for (std::string &w : words) {
        if (w == "INPUT") {
            w = input.path();
        }
    }
    words.insert(words.begin(), "posbeam");
    std::vector<char *> argv = test_support::argv_of(words);
    process_catch_stop_signals(BrokenPipe::kFailsTheWrite);
    process_forget_stop_signal();
    tnc = fake;
    std::FILE *capture = std::tmpfile();
    const auto run = std::make_unique<Run>();
    run->port_backend = &kFakeTnc;
    run->time = {record_wait, waits};
    console_open(&run->console, fileno(capture));
    Outcome outcome{run_posbeam(run.get(), static_cast<int>(words.size()), argv.data()), ""};
    process_forget_stop_signal();
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(number, SIG_DFL);
    }
    outcome.console = test_support::read_file_stream(capture);
    std::fclose(capture);
    return outcome;
}

const std::string kStatusLine = "N0CALL>APZ001:>status, no frame and no pause";

TEST(RunSchedule, APauseFollowsEveryFrameAndNothingElse) {
    const struct {
        std::string lines;
        std::vector<int> waits;
        std::size_t frames;
    } cases[] = {
        {kPositionLine + "\n" + kStatusLine + "\n", {1000}, 1},
        {kPositionLine + "\n" + kPositionLine + "\n", {1000, 1000}, 2},
        {kStatusLine + "\n" + kStatusLine + "\n", {}, 0},
        {kPositionLine, {1000}, 1},  // the last line, without a line feed
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        const Outcome r = run_with_fakes({"INPUT", "1", "9600", "1"}, c.lines, &waits, &fake);
        EXPECT_EQ(r.status, 0) << c.lines;
        EXPECT_EQ(waits.ms, c.waits) << c.lines;
        std::string wire;
        for (std::size_t i = 0; i < c.frames; ++i) {
            wire += test_support::unhex(fixtures::kPositionWireHex);
        }
        EXPECT_EQ(test_support::hex(fake.written), test_support::hex(wire)) << c.lines;
    }
    // The pause is the argument's seconds.
    Waits waits;
    FakeTnc fake;
    EXPECT_EQ(
        run_with_fakes({"INPUT", "1", "9600", "60"}, kPositionLine + "\n", &waits, &fake).status,
        0);
    EXPECT_EQ(waits.ms, std::vector<int>{60000});
}

// A port that is not there yet: tried again after 1, 2, 4, 8, 16, then
// every 30 s, each wait said before it begins.
TEST(RunSchedule, ReconnectWaitsGrowToHalfAMinute) {
    Waits waits;
    FakeTnc fake;
    fake.open_failures = 8;
    const Outcome r = run_with_fakes({"--reconnect", "INPUT", "1", "9600", "1"},
                                     kPositionLine + "\n", &waits, &fake);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(waits.ms,
              (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 1000}));
    std::size_t at = 0;
    for (const int seconds : {1, 2, 4, 8, 16, 30, 30, 30}) {
        const std::string said = "trying again in " + std::to_string(seconds) + " s.\n";
        at = r.console.find(said, at);
        ASSERT_NE(at, std::string::npos) << "no \"" << said << "\" in order in:\n" << r.console;
        ++at;
    }
    EXPECT_EQ(test_support::hex(fake.written), fixtures::kPositionWireHex);
}

// --repeat on a list that gives no frame: one pause per pass, so that it
// does not spin. A watchdog stops a run that spins anyway.
TEST(RunSchedule, ARepeatedListWithoutAFrameWaitsOncePerPass) {
    Waits waits;
    waits.stop_after = 4;
    FakeTnc fake;
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished] {
        for (int i = 0; i < 300 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!finished) {
            std::raise(SIGINT);
        }
    });
    const Outcome r = run_with_fakes({"--repeat", "INPUT", "1", "9600", "1"},
                                     kStatusLine + "\n" + kStatusLine + "\n", &waits, &fake);
    finished = true;
    watchdog.join();
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(waits.ms, (std::vector<int>{1000, 1000, 1000, 1000}));
    // Four passes of two lines each, then the stop.
    const std::string announced = fixtures::announced(kStatusLine + "\n");
    std::size_t shown = 0;
    for (std::size_t at = r.console.find(announced); at != std::string::npos;
         at = r.console.find(announced, at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 8u);
    EXPECT_EQ(fake.written, "");
}

// A stop signal during the pause: the run ends with the signal's status,
// and --exit-kiss still takes the TNC out of KISS mode.
TEST(RunSchedule, ExitKissFollowsAStopSignal) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        Waits waits;
        waits.stop_after = 1;
        waits.signal = number;
        FakeTnc fake;
        const Outcome r =
            run_with_fakes({"--exit-kiss", "INPUT", "1", "9600", "1"},
                           kPositionLine + "\n" + kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 128 + number);
        EXPECT_EQ(test_support::hex(fake.written), fixtures::kPositionWireHex + " C0 FF C0");
        const std::string stopped = "\nStopped by signal.\n";
        ASSERT_GE(r.console.size(), stopped.size());
        EXPECT_EQ(r.console.substr(r.console.size() - stopped.size()), stopped);
    }
}

}  // namespace

// Whole runs in process, with a TNC and a pause of the test's own: every
// wait the run makes is recorded instead of waited, so the schedule itself
// (a pause after each frame, the reconnect waits, the pass of --repeat) is
// checked exactly and at once. Also what --explain, --check and the header
// options make of a list.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process.h"
#include "fixtures.h"
#include "run/list/schedule.h"
#include "run/run.h"
#include "test_support.h"

namespace {

using fixtures::kPositionLine;
using test_support::TempFile;

// The TNC: fails to open the first `open_failures` times, then takes every
// byte.
struct FakeTnc {
    // Set by the test before the run: this many calls to open fail, and opens counts the failed
    // calls too. With 8, calls 1 to 8 fail and the ninth succeeds.
    int open_failures = 0;
    int opens = 0;
    std::string written;
    std::vector<long long> frame_at_ms;  // on the fake clock, each write
    std::size_t stop_after_frames = SIZE_MAX;
};
FakeTnc *tnc = nullptr;
long long fake_now_ms = 0;       // the clock the waits move on
long long fake_utc_step_ms = 0;  // how far the wall clock was set away from it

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
        tnc->frame_at_ms.push_back(fake_now_ms + fake_utc_step_ms);
        if (tnc->frame_at_ms.size() >= tnc->stop_after_frames) {
            std::raise(SIGTERM);
        }
        *written = count;
        return Result::kOk;
    },
    [](Port *) -> std::size_t { return 0; },
    [](Port *, int) { return Result::kOk; },
    [](Port *) {},
    [](Port *port) { port->is_open = false; },
    "fake drain",
};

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

// 2026-12-22T08:13:20Z, when the clock starts.
constexpr long long kStartMs = (1797897600LL + 8 * 3600 + 13 * 60 + 20) * 1000;

void record_wait(void *context, long long ms) {
    Waits *waits = static_cast<Waits *>(context);
    waits->ms.push_back(static_cast<int>(ms));
    if (waits->on_wait) {
        waits->on_wait(waits->ms.size());
    }
    fake_now_ms += ms;
    if (waits->ms.size() >= waits->stop_after || fake_now_ms >= waits->stop_at_ms) {
        std::raise(waits->signal);
    }
}

long long fake_utc(void *) {
    return fake_now_ms + fake_utc_step_ms;
}

// The monotonic clock moves with the time of day here: no step of either.
long long fake_monotonic(void *) {
    return fake_now_ms;
}

struct Outcome {
    int status;
    std::string console;
};

// posbeam with `words` (the program's name left out), the fake TNC and
// `clock`.
Outcome run_in_process(std::vector<std::string> words, const Clock &clock, FakeTnc *fake) {
    words.insert(words.begin(), "posbeam");
    std::vector<char *> argv = test_support::argv_of(words);
    process_catch_stop_signals(BrokenPipe::kFailsTheWrite);
    process_forget_stop_signal();
    tnc = fake;
    std::FILE *capture = std::tmpfile();
    const auto run = std::make_unique<Run>();
    run->port_backend = &kFakeTnc;
    run->clock = clock;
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

// posbeam with `words` (options and the four arguments; "INPUT" stands for
// the input file), the fake TNC and the recording pause.
Outcome run_with_fakes(std::vector<std::string> words, const std::string &lines, Waits *waits,
                       FakeTnc *fake, std::string *input_path = nullptr,
                       long long start_ms = kStartMs) {
    const TempFile input(lines);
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

const std::string kStatusLine = "N0CALL>APZ001:>status, no frame and no pause";

TEST(RunSchedule, APauseFollowsEveryFrameAndNothingElse) {
    // The frames column says how often the wire bytes of kPositionLine must appear. A pause
    // follows the last frame too: one position gives one wait of 1000 ms, not none.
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
// --pcap with the UTC date in its name: the first frame after 00:00 UTC
// goes into the new day's file.
TEST(RunSchedule, ADatedCaptureBeginsANewFileAtTheFirstFrameOfADay) {
    const test_support::TempDir temp;
    const std::string &folder = temp.path();
    const std::string pattern = folder + "/sent-%Y-%m-%d.pcap";
    Waits waits;
    FakeTnc fake;
    // 2026-12-22T23:59:59.500Z: the pause after the first frame crosses midnight.
    const long long start = (1797897600LL + 86399) * 1000 + 500;
    const Outcome r =
        run_with_fakes({"--pcap", pattern, "INPUT", "1", "9600", "1"},
                       kPositionLine + "\n" + kPositionLine + "\n", &waits, &fake, nullptr, start);
    EXPECT_EQ(r.status, 0) << r.console;
    const std::string frame = test_support::unhex(fixtures::kPositionWireHex);
    for (const char *day : {"2026-12-22", "2026-12-23"}) {
        const std::string name = folder + "/sent-" + day + ".pcap";
        const std::string data = test_support::read_file(name);
        ASSERT_EQ(data.size(), 24 + 16 + frame.size() - 2) << name;  // one record, no FENDs
        EXPECT_EQ(data.substr(40), frame.substr(1, frame.size() - 2)) << name;
        unlink(name.c_str());
    }
}

// A port that is not there yet: tried again after 1, 2, 4, 8, 16, then
// every 30 s, each wait said before it begins.
TEST(RunSchedule, ReconnectWaitsGrowToHalfAMinute) {
    Waits waits;
    FakeTnc fake;
    // Eight failed opens make eight waits: the time doubles from 1 s to 16 s, and the next step,
    // 32, is held at 30, three times over. The ninth wait in the list, 1000, is the pause after
    // the frame that finally goes out.
    fake.open_failures = 8;
    const Outcome r = run_with_fakes({"--reconnect", "INPUT", "1", "9600", "1"},
                                     kPositionLine + "\n", &waits, &fake);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(waits.ms,
              (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 1000}));
    // at moves past the start of each message found, so they must appear in this order and each of
    // the three waits of 30 s needs a message of its own.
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
    // A run that spins makes no waits, so the fakes would not stop it. After 300 sleeps of 10 ms,
    // about 3 s, this thread raises SIGINT, which gives the status 130 instead of the 143 of
    // SIGTERM and fails the test. finished is atomic because both threads use it.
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
    // Set before the join, or the join would wait out the 3 s and the thread would raise its
    // signal with the default action already restored.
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
        // The first wait is the pause after the first frame, so the stop comes before the second
        // position is sent. Just one frame is expected, then C0 FF C0, the KISS command that ends
        // KISS mode.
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

// ------------------------------------------------------------ --cycle

// Five positions, each with a callsign of its own.
std::string positions(int count, const char *prefix = "C") {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        // The number in the callsign makes the frame of each line differ, so comparing the wire
        // bytes also checks the order: C0, C1, C2 and so on.
        lines += prefix + std::to_string(i) + ">APZ001:!4903.50N/07201.75W-\n";
    }
    return lines;
}

// The times frames went out, in seconds after `origin_ms`.
std::vector<long long> seconds_after(const std::vector<long long> &ms, long long origin_ms) {
    std::vector<long long> out;
    for (const long long t : ms) {
        out.push_back((t - origin_ms) / 1000);
    }
    return out;
}

// 08:20:00 UTC, the first multiple of 600 s after the clock's start.
constexpr long long kNextSlotMs = (1797897600LL + 8 * 3600 + 20 * 60) * 1000;

// The clock starts at 08:13:20, so the first pass waits 400 s for 08:20:00 instead of starting at
// once. Five frames in a cycle of 600 s stand 120 s apart, and ten frames make two passes, the
// second from 600 s on.
TEST(Cycle, PassesStartOnTheClockWithTheirFramesSpreadEvenly) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 10;
    const Outcome r =
        run_with_fakes({"--cycle", "600", "INPUT", "1", "9600", "1"}, positions(5), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    EXPECT_EQ(seconds_after(fake.frame_at_ms, kNextSlotMs),
              (std::vector<long long>{0, 120, 240, 360, 480, 600, 720, 840, 960, 1080}));
    // Each frame its own line's, in order, pass after pass.
    EXPECT_EQ(fake.written, fixtures::wire_of_lines(positions(5) + positions(5)));
}

// The offset moves the start, not the spacing: two frames in 600 s stand 300 s apart, so the first
// pass sends at 30 and 330 and the second begins at 630.
TEST(Cycle, AnOffsetMovesEveryPass) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 3;
    const Outcome r =
        run_with_fakes({"--cycle", "600", "--offset", "30", "INPUT", "1", "9600", "1"},
                       positions(2), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    EXPECT_EQ(seconds_after(fake.frame_at_ms, kNextSlotMs), (std::vector<long long>{30, 330, 630}));
}

// Slots closer than the pause: the pause wins, and a pass that runs past
// the next start lets that start go by.
TEST(Cycle, ThePauseIsTheLeastTimeBetweenFramesAndALongPassSkipsAStart) {
    // Five frames in 60 s would stand 12 s apart, but the pause of 15 s holds them at 0, 15, 30,
    // 45 and 60. The start at 60 falls inside the first pass, so the second pass begins at 120.
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 6;
    const Outcome r =
        run_with_fakes({"--cycle", "60", "INPUT", "1", "9600", "15"}, positions(5), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    constexpr long long kNextMinuteMs = (1797897600LL + 8 * 3600 + 14 * 60) * 1000;  // 08:14:00
    EXPECT_EQ(seconds_after(fake.frame_at_ms, kNextMinuteMs),
              (std::vector<long long>{0, 15, 30, 45, 60, 120}));
}

// A pass that gives no frame waits for the next start, and does not spin.
TEST(Cycle, APassWithoutAFrameWaitsForTheNextStart) {
    Waits waits;
    waits.stop_at_ms = kNextSlotMs + 2 * 600 * 1000;
    FakeTnc fake;
    const Outcome r = run_with_fakes({"--cycle", "600", "INPUT", "1", "9600", "1"},
                                     kStatusLine + "\n", &waits, &fake);
    EXPECT_EQ(r.status, 143);
    EXPECT_EQ(fake.written, "");
    EXPECT_EQ(fake_now_ms, kNextSlotMs + 2 * 600 * 1000);
    // No spinning: the clock is looked at once a second, no more.
    const long long waited_s = (fake_now_ms - kStartMs) / 1000;
    EXPECT_LE(static_cast<long long>(waits.ms.size()), waited_s + 3);
    for (const int ms : waits.ms) {
        EXPECT_GT(ms, 0);
    }
}

// Each pass reads the list as it is then: edited (replaced by a new file
// under the same name), it is counted and spread anew; deleted, the run
// ends.
TEST(Cycle, EachPassReadsTheListAsItNowIs) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 5;
    std::string path;
    // Acts once, in the first wait after the third frame, when the first pass has sent its whole
    // list; clearing path keeps later waits from doing it again. run_with_fakes fills path in
    // before the run starts.
    waits.on_wait = [&](std::size_t) {
        if (fake.frame_at_ms.size() == 3 && !path.empty()) {
            // A run that kept the first file open would go on reading the old three lines, since
            // rename gives the name to another file. The new file is closed before the rename so
            // that all its bytes are written when the next pass opens it.
            const std::string replacement = path + ".new";
            std::FILE *f = std::fopen(replacement.c_str(), "wb");
            const std::string two = positions(2, "N");
            std::fwrite(two.data(), 1, two.size(), f);
            std::fclose(f);
            std::rename(replacement.c_str(), path.c_str());
            path.clear();
        }
    };
    const Outcome r = run_with_fakes({"--cycle", "600", "INPUT", "1", "9600", "1"}, positions(3),
                                     &waits, &fake, &path);
    EXPECT_EQ(r.status, 143) << r.console;
    // Three lines are spread 200 s apart and the two new ones 300 s apart, so the second pass
    // sends at 600 and 900.
    EXPECT_EQ(seconds_after(fake.frame_at_ms, kNextSlotMs),
              (std::vector<long long>{0, 200, 400, 600, 900}));
    EXPECT_EQ(fake.written, fixtures::wire_of_lines(positions(3) + positions(2, "N")));
}

// The wall clock set while the station waits for a pass (NTP on a
// Raspberry Pi, which has no clock of its own): the step is said once, and
// the pass keeps its time by the clock as it now is, its frames spread on
// the monotonic clock.
TEST(Cycle, AStepOfTheWallClockIsSaidAndThePassKeepsItsTime) {
    const struct {
        long long step_ms;
        const char *said;
        long long first_frame_after_start_s;  // on the monotonic clock
    } cases[] = {
        // 08:13:25 set to 08:14:05: the 08:14:00 pass begins at once.
        {40000, "\nClock stepped by +40 s.\n", 5},
        // 08:13:25 set to 08:11:25: the 08:12:00 pass, 35 s on, not 155.
        {-120000, "\nClock stepped by -120 s.\n", 40},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        fake.stop_after_frames = 3;
        waits.on_wait = [&](std::size_t n) {
            if (n == 5) {
                fake_utc_step_ms = c.step_ms;
            }
        };
        const Outcome r = run_with_fakes({"--cycle", "60", "INPUT", "1", "9600", "1"}, positions(3),
                                         &waits, &fake);
        EXPECT_EQ(r.status, 143) << r.console;
        ASSERT_EQ(fake.frame_at_ms.size(), 3u) << r.console;
        const long long first_mono = fake.frame_at_ms[0] - c.step_ms;
        EXPECT_EQ((first_mono - kStartMs) / 1000, c.first_frame_after_start_s) << c.said;
        // 0, 20 and 40 s into the pass.
        EXPECT_EQ(fake.frame_at_ms[1] - fake.frame_at_ms[0], 20000) << c.said;
        EXPECT_EQ(fake.frame_at_ms[2] - fake.frame_at_ms[0], 40000) << c.said;
        const std::size_t at = r.console.find(c.said);
        EXPECT_NE(at, std::string::npos) << r.console;
        EXPECT_EQ(r.console.find(c.said, at + 1), std::string::npos) << "said once: " << r.console;
    }
}

// With --cycle, each wait for a pass that lasts more than a few seconds is
// said first, in UTC.
TEST(Cycle, TheNextPassIsSaidBeforeItIsWaitedFor) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 2;
    const Outcome r =
        run_with_fakes({"--cycle", "600", "INPUT", "1", "9600", "1"}, positions(1), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    const std::size_t first = r.console.find("\nNext pass at 2026-12-22T08:20:00Z.\n");
    const std::size_t second = r.console.find("\nNext pass at 2026-12-22T08:30:00Z.\n");
    const std::size_t frame = r.console.find("Attempting frame:");
    EXPECT_NE(first, std::string::npos) << r.console;
    EXPECT_LT(first, frame) << r.console;
    EXPECT_NE(second, std::string::npos) << r.console;
}

// The stamp of a frame's lines is the time the frame goes to the port, not
// the time it was read: with --cycle it waits for its share of the cycle
// first, and only then is announced. A stop during that wait leaves no
// line of a frame that was never sent.
TEST(Timestamps, AFrameIsStampedWhenItGoes) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 3;
    const Outcome r = run_with_fakes({"--cycle", "600", "--timestamps", "INPUT", "1", "9600", "1"},
                                     positions(3), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    std::vector<std::string> stamps;
    for (std::size_t at = r.console.find(" Attempting frame:"); at != std::string::npos;
         at = r.console.find(" Attempting frame:", at + 1)) {
        stamps.push_back(r.console.substr(at - kIsoTimeLength, kIsoTimeLength));
    }
    ASSERT_EQ(stamps.size(), 3u) << r.console;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        char iso[kIsoTimeLength + 1];
        format_utc(fake.frame_at_ms[i] / 1000, iso);
        EXPECT_EQ(stamps[i], iso) << i;
    }
    // Stopped while the fourth frame (the next pass's first) waits: it is
    // not announced.
    Waits stop_waits;
    stop_waits.stop_at_ms = kNextSlotMs + 100 * 1000;
    FakeTnc quiet;
    const Outcome stopped = run_with_fakes({"--cycle", "600", "INPUT", "1", "9600", "1"},
                                           positions(3), &stop_waits, &quiet);
    EXPECT_EQ(stopped.status, 143);
    EXPECT_EQ(quiet.frame_at_ms.size(), 1u);
    const std::size_t first = stopped.console.find("Attempting frame:");
    EXPECT_EQ(stopped.console.find("Attempting frame:", first + 1), std::string::npos)
        << stopped.console;
}

// A clock 600 ms into a second still shows that second: the stamp is cut,
// not rounded.
TEST(Timestamps, AStampShowsTheSecondItIsIn) {
    Waits waits;
    FakeTnc fake;
    const Outcome r = run_with_fakes({"--timestamps", "INPUT", "1", "9600", "1"}, kStatusLine,
                                     &waits, &fake, nullptr, kStartMs + 600);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console.find("2026-12-22T08:13:21Z"), std::string::npos) << r.console;
    EXPECT_NE(r.console.find("2026-12-22T08:13:20Z Velmora KISS frame generator"),
              std::string::npos)
        << r.console;
}

// The list holds one position, so the wait after the first frame comes when the pass has nothing
// left to send. unlink then removes the name, and the next pass must fail to open it, with status
// 1, instead of going on with the lines read before.
TEST(Repeat, EachPassReadsTheListAsItNowIsAndEndsWhenItIsGone) {
    for (const bool cycle : {false, true}) {
        Waits waits;
        FakeTnc fake;
        std::string path;
        waits.on_wait = [&](std::size_t) {
            if (fake.frame_at_ms.size() == 1 && !path.empty()) {
                unlink(path.c_str());
                path.clear();
            }
        };
        std::vector<std::string> words = {"INPUT", "1", "9600", "1"};
        words.insert(words.begin(), cycle ? "--cycle" : "--repeat");
        if (cycle) {
            words.insert(words.begin() + 1, "600");
        }
        const Outcome r = run_with_fakes(words, positions(1), &waits, &fake, &path);
        EXPECT_EQ(r.status, 1) << cycle;
        EXPECT_NE(r.console.find("\nUnable to open input file "), std::string::npos) << r.console;
        EXPECT_EQ(fake.frame_at_ms.size(), 1u) << cycle;
    }
}

TEST(Cycle, PassStartsAreMultiplesOfTheCycleSinceTheEpoch) {
    constexpr long long kDay = 1797897600LL * 1000;  // 2026-12-22T00:00:00Z
    const struct {
        long long now_ms;
        int cycle;
        int offset;
        long long start_ms;
    } cases[] = {
        {kDay + 1, 600, 0, kDay + 600000},
        {kDay, 600, 0, kDay},  // on a start: now
        {kDay + 599999, 600, 0, kDay + 600000},
        {kDay + 30000, 600, 30, kDay + 30000},
        {kDay + 30001, 600, 30, kDay + 630000},
        // 7 minutes do not divide a day: the starts go on across midnight
        // at whole multiples of 420 s since 1970, not from 00:00.
        {kDay + 86160 * 1000LL, 420, 0, kDay + 86280 * 1000LL},
        {kDay + 86040 * 1000LL, 420, 0, kDay + 86280 * 1000LL},
        {kDay + 86281 * 1000LL, 420, 0, kDay + 86700 * 1000LL},
        {kDay + 86399000, 86400, 0, kDay + 86400000},
        {kDay + 86399000, 86400, 86399, kDay + 86399000},
        {0, 7000, 0, 0},
        {1, 7000, 0, 7000000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(next_pass_start_ms(c.now_ms, c.cycle, c.offset), c.start_ms)
            << c.now_ms - kDay << " " << c.cycle << " " << c.offset;
    }
}

// A cycle that does not divide a day keeps its period across midnight.
TEST(Cycle, ACycleThatDoesNotDivideADayKeepsItsPeriodAcrossMidnight) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 4;
    constexpr long long kEvening = (1797897600LL + 22 * 3600) * 1000;  // 22:00 UTC
    const Outcome r = run_with_fakes({"--cycle", "7000", "INPUT", "1", "9600", "1"}, positions(1),
                                     &waits, &fake, nullptr, kEvening);
    EXPECT_EQ(r.status, 143) << r.console;
    ASSERT_EQ(fake.frame_at_ms.size(), 4u);
    for (std::size_t i = 0; i < fake.frame_at_ms.size(); ++i) {
        EXPECT_EQ(fake.frame_at_ms[i] % 7000000, 0) << i;  // a multiple since 1970
        if (i > 0) {
            EXPECT_EQ(fake.frame_at_ms[i] - fake.frame_at_ms[i - 1], 7000000) << i;
        }
    }
    EXPECT_LT(fake.frame_at_ms[0], kEvening + 7000000);
    EXPECT_GT(fake.frame_at_ms[3], kEvening + 2 * 3600 * 1000);  // past midnight
}

// --offset goes with --cycle, within it; --cycle needs a file it can read
// again.
TEST(Cycle, OptionsThatGoTogether) {
    // The upper limit of --offset depends on the cycle: with 600 it is 599. /dev/null can be
    // opened but is no regular file, so --cycle refuses it before the port is opened.
    const struct {
        std::vector<std::string> words;
        std::string said;
    } cases[] = {
        {{"--offset", "30", "INPUT", "1", "9600", "1"},
         "\nInvalid option --offset: only with --cycle.\n"},
        {{"--cycle", "600", "--offset", "600", "INPUT", "1", "9600", "1"},
         "\nInvalid option --offset: 0 to 599.\n"},
        {{"--cycle", "59", "INPUT", "1", "9600", "1"}, "\nInvalid option --cycle: 60 to 86400.\n"},
        {{"--cycle", "600", "/dev/null", "1", "9600", "1"},
         "\nInvalid option --cycle: the input must be a regular file.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        const Outcome r = run_with_fakes(c.words, positions(1), &waits, &fake);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.console.substr(0, fixtures::kBanner.size() + c.said.size()),
                  fixtures::kBanner + c.said);
        EXPECT_EQ(fake.opens, 0) << c.said;
    }
}

// ------------------------------------------------------------ --timestamps

TEST(Timestamps, EveryLineWithTextBeginsWithItsUtcTime) {
    // Blank lines stay bare. The clock moves by waits alone, so everything up to the first pause
    // carries the same second, and the 1 s pause after the frame puts the status line at 08:13:21.
    Waits waits;
    FakeTnc fake;
    const Outcome r = run_with_fakes({"--timestamps", "INPUT", "1", "9600", "1"},
                                     kPositionLine + "\n" + kStatusLine + "\n", &waits, &fake);
    EXPECT_EQ(r.status, 0);
    const std::string t0 = "2026-12-22T08:13:20Z ";
    const std::string t1 = "2026-12-22T08:13:21Z ";  // after the pause
    EXPECT_EQ(r.console, "\n" + t0 + "Velmora KISS frame generator version 0.1.0\n\n" + t0 +
                             "Attempting frame:\n" + t0 + kPositionLine + "\n\n\n" + t0 +
                             "Velmora element:\n" + t0 +
                             "c 10 22 e2 cc a cc c7 7d 89 f 42 40 \n\n" + t1 +
                             "Attempting frame:\n" + t1 + kStatusLine + "\n\n\n");
}

// ------------------------------------------------- --explain and --check

using fixtures::announced;
using fixtures::kPositionElementShown;

const std::string kLowerCaseLine = "n0call>APZ001:!4903.50N/07201.75W-";
const std::string kFeedLine = "W1ABC-7>APDR16,TCPIP*,qAC,T2TEXAS:!/5L!!<*e7>7P[Compressed";

TEST(Explain, ALineThatGivesNoFrameSaysWhyAndNothingElseChanges) {
    const std::string lines =
        kStatusLine + "\n" + kPositionLine + "\n" + kLowerCaseLine + "\n" + kFeedLine + "\n";
    const std::string plain = fixtures::kBanner + announced(kStatusLine + "\n") +
                              announced(kPositionLine + "\n") + kPositionElementShown +
                              announced(kLowerCaseLine + "\n") + announced(kFeedLine + "\n");
    const std::string explained =
        fixtures::kBanner + announced(kStatusLine + "\n") +
        "Passed over: not a position report (status).\n" + announced(kPositionLine + "\n") +
        kPositionElementShown + announced(kLowerCaseLine + "\n") +
        "Passed over: callsign character 'n' is not A-Z or 0-9.\n" + announced(kFeedLine + "\n") +
        "Passed over: internet path entry TCPIP (use --path).\n";
    // Both runs must send the same bytes and pause once; --explain adds text for the three lines
    // without a frame and nothing for the position line.
    for (const bool explain : {false, true}) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = {"INPUT", "1", "9600", "1"};
        if (explain) {
            words.insert(words.begin(), "--explain");
        }
        const Outcome r = run_with_fakes(words, lines, &waits, &fake);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console, explain ? explained : plain);
        EXPECT_EQ(waits.ms, std::vector<int>{1000});
        EXPECT_EQ(test_support::hex(fake.written), fixtures::kPositionWireHex);
    }
}

TEST(Check, SaysEachLinesVerdictAndSendsNothing) {
    const std::string long_line = "N0CALL>APZ001:>" + std::string(1100, 'x');
    const std::string lines = kPositionLine + "\n\n# the club's beacons\n" + kStatusLine + "\n" +
                              kFeedLine + "\n" + kLowerCaseLine + "\n" + long_line + "\n" +
                              "IGATE>APRS,TCPIP*:}G4ABC-5>APZ001,RELAY,WIDE2*:!5130.00N/00007.50W#";
    Waits waits;
    FakeTnc fake;
    std::string path;
    const Outcome r = run_with_fakes(
        {"--check", "--repeat", "--pcap", "/nonexistent/x.pcap", "INPUT", "1", "9600", "5"}, lines,
        &waits, &fake, &path);
    const std::string at = path + ":";
    EXPECT_EQ(r.console,
              fixtures::kBanner +                                                          //
                  at + "1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n" +       //
                  at + "2: not sent: blank line\n" +                                       //
                  at + "3: not sent: comment\n" +                                          //
                  at + "4: not sent: not a position report (status)\n" +                   //
                  at + "5: not sent: internet path entry TCPIP (use --path)\n" +           //
                  at + "6: malformed: callsign character 'n' is not A-Z or 0-9\n" +        //
                  at + "7: not sent: information longer than 256 characters\n" +           //
                  at + "7: not sent: part of a line longer than 1024 characters\n" +       //
                  at + "8: frame: G4ABC-5>APZ001,RELAY,WIDE2* at 51.500000 -0.125000\n" +  //
                  "Checked 9 lines: 2 frames, 6 not sent, 1 malformed.\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fake.opens, 0);  // no port, no pause, no capture
    EXPECT_TRUE(waits.ms.empty());
}

TEST(Check, StatusSaysWhetherTheListIsFitToSend) {
    const struct {
        std::vector<std::string> options;
        std::string lines;
        int status;
        std::string tail;  // the end of the console
    } cases[] = {
        {{},
         kPositionLine + "\n" + kStatusLine + "\n",
         0,
         "Checked 2 lines: 1 frame, 1 not sent, 0 malformed.\n"},
        {{},
         kStatusLine + "\n\n",
         3,
         "Checked 2 lines: 0 frames, 2 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
        {{},
         "",
         3,
         "Checked 0 lines: 0 frames, 0 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
        {{},
         kPositionLine + "\n" + "N0CALL>APZ001:!4975.00N/07201.75W-\n",
         3,
         ":2: malformed: latitude minutes 75 are not below 60\n"
         "Checked 2 lines: 1 frame, 0 not sent, 1 malformed.\n"},
        // The header options: what would be sent, and judged as sent.
        {{"--source", "N0OPR-7", "--path", "WIDE1-1"},
         kFeedLine + "\n",
         0,
         ":1: frame: N0OPR-7>APDR16,WIDE1-1 at 49.500000 -72.750004\n"
         "Checked 1 line: 1 frame, 0 not sent, 0 malformed.\n"},
        {{"--path="},
         kPositionLine + "\n",
         0,
         ":1: frame: N0CALL>APZ001 at 49.058333 -72.029167\n"
         "Checked 1 line: 1 frame, 0 not sent, 0 malformed.\n"},
    };
    // With the port, rate and pause, or the list alone.
    for (const auto &c : cases) {
        for (const bool alone : {false, true}) {
            Waits waits;
            FakeTnc fake;
            std::string path;
            std::vector<std::string> words = c.options;
            words.insert(words.begin(), "--check");
            words.insert(words.end(), {"INPUT"});
            if (!alone) {
                words.insert(words.end(), {"1", "9600", "1"});
            }
            const Outcome r = run_with_fakes(words, c.lines, &waits, &fake, &path);
            std::string tail = c.tail;
            const std::size_t input = tail.find("INPUT");
            if (input != std::string::npos) {
                tail.replace(input, 5, path);
            }
            EXPECT_EQ(r.status, c.status) << c.lines;
            ASSERT_GE(r.console.size(), tail.size()) << r.console;
            EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail) << r.console;
            EXPECT_EQ(fake.opens, 0);
        }
    }
}

// A position report over 256 characters is malformed whatever its kind:
// the list meant it as a frame, so --check fails the list.
TEST(Check, AnOverlongPositionReportOfEveryKindIsMalformed) {
    const std::string tail(240, 'x');
    const std::string lines = kPositionLine + "\n" +                                       //
                              "N0CALL>APZ001:!4903.50N/07201.75W-" + tail + "\n" +         //
                              "N0CALL>APZ001:=4903.50N/07201.75W-" + tail + "\n" +         //
                              "N0CALL>APZ001:/092345z4903.50N/07201.75W-" + tail + "\n" +  //
                              "N0CALL>APZ001:@092345z4903.50N/07201.75W-" + tail + "\n";
    Waits waits;
    FakeTnc fake;
    std::string path;
    const Outcome r = run_with_fakes({"--check", "INPUT"}, lines, &waits, &fake, &path);
    std::string expected =
        fixtures::kBanner + path + ":1: frame: N0CALL>APZ001,WIDE2-1 at 49.058333 -72.029167\n";
    for (const char *line : {"2", "3", "4", "5"}) {
        expected += path + ":" + line + ": malformed: information longer than 256 characters\n";
    }
    EXPECT_EQ(r.console, expected + "Checked 5 lines: 1 frame, 0 not sent, 4 malformed.\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(fake.opens, 0);
}

// A wrong number of arguments: without options the usage, status 0, as
// posbeam always had it; with options an error that says what the way of
// running takes, the usage, status 1.
TEST(Check, AWrongArgumentCountWithOptionsIsAnError) {
    const std::string run_takes =
        "\nInvalid arguments: a run takes input_file com_port baud_rate pause_time.\n";
    const std::string check_takes =
        "\nInvalid arguments: --check takes input_file [com_port baud_rate pause_time].\n";
    const struct {
        std::vector<std::string> words;
        int status;
        std::string said;  // after the banner, before the usage
    } cases[] = {
        {{"INPUT", "1", "9600"}, 0, ""},
        {{"INPUT"}, 0, ""},
        {{"--check"}, 1, check_takes},
        {{"--check", "INPUT", "1"}, 1, check_takes},
        {{"--check", "INPUT", "1", "9600"}, 1, check_takes},
        {{"--check", "INPUT", "1", "9600", "1", "extra"}, 1, check_takes},
        {{"--explain", "INPUT"}, 1, run_takes},
        {{"--", "INPUT", "1", "9600"}, 1, run_takes},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        const Outcome r = run_with_fakes(c.words, kPositionLine + "\n", &waits, &fake);
        std::string shown;
        for (const std::string &w : c.words) {
            shown += "[" + w + "]";
        }
        EXPECT_EQ(r.status, c.status) << shown;
        const std::size_t banner = r.console.find("Velmora KISS frame generator");
        ASSERT_NE(banner, std::string::npos) << shown;
        const std::size_t usage = r.console.find("\nUsage: posbeam ");
        ASSERT_NE(usage, std::string::npos) << shown << r.console;
        const std::size_t after_banner =
            banner + std::strlen("Velmora KISS frame generator version 0.1.0\n\n");
        EXPECT_EQ(r.console.substr(after_banner, usage - after_banner), c.said) << shown;
        EXPECT_EQ(fake.opens, 0) << shown;
    }
}

TEST(Check, TheArgumentsAreCheckedAndAReadErrorIsAFailure) {
    Waits waits;
    FakeTnc fake;
    Outcome r =
        run_with_fakes({"--check", "INPUT", "5", "9600", "1"}, kPositionLine, &waits, &fake);
    EXPECT_EQ(r.console, fixtures::kBanner + "\nInvalid com port specified.\n");
    EXPECT_EQ(r.status, 1);
    r = run_with_fakes({"--check", "INPUT", "1", "9600", "61"}, kPositionLine, &waits, &fake);
    EXPECT_EQ(r.console, fixtures::kBanner + "\nInvalid pause time specified.\n");
    EXPECT_EQ(r.status, 1);

    const test_support::TempDir folder;
    r = run_with_fakes({"--check", folder.path(), "1", "9600", "1"}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to read input file " + folder.path() + ".\n");
    EXPECT_EQ(r.status, 1);
    // The list alone: a file that cannot be read or opened is a failure.
    r = run_with_fakes({"--check", folder.path()}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to read input file " + folder.path() + ".\n");
    EXPECT_EQ(r.status, 1);
    r = run_with_fakes({"--check", "/nonexistent/list.txt"}, "", &waits, &fake);
    EXPECT_EQ(r.console,
              fixtures::kBanner + "\nUnable to open input file /nonexistent/list.txt.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fake.opens, 0);
}

// ------------------------------------------ --source, --destination, --path

TEST(HeaderOptions, EveryFrameGoesOutWithTheHeaderTheyGive) {
    // Each wire text runs from the first C0 to the byte in front of the element and ends in a
    // blank, so that the element's hex can be appended. The SSID sits shifted left by one bit in
    // the seventh byte of an address: 7 turns 60 into 6E, and 1 on the last address turns it into
    // 63.
    const struct {
        std::vector<std::string> options;
        const char *wire;
    } cases[] = {
        // N0OPR-7>APZ001,WIDE1-1: the source and path replaced.
        {{"--source", "N0OPR-7", "--path", "WIDE1-1"},
         "C0 00 82 A0 B4 60 60 62 E0 9C 60 9E A0 A4 40 6E AE 92 88 8A 62 40 63 03 77 "},
        // N0CALL>BEACON-3, no digipeaters.
        {{"--destination=BEACON-3", "--path="},
         "C0 00 84 8A 82 86 9E 9C E6 9C 60 86 82 98 98 61 03 77 "},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r =
            run_with_fakes(words, kPositionLine + "\n" + kFeedLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 0) << r.console;
        const std::string wire = test_support::hex(fake.written);
        const std::string element = fixtures::kPositionElementHex + " C0";
        // Just the first frame is compared byte for byte; that the second line was framed as well
        // shows in the count of pauses.
        EXPECT_EQ(wire.substr(0, std::strlen(c.wire) + element.size()), c.wire + element);
        // The feed's line goes too when the path is the option's.
        EXPECT_EQ(waits.ms.size(), 2u) << r.console;
    }
}

TEST(HeaderOptions, AValueAX25CannotCarryIsRefusedBeforeAnythingOpens) {
    const struct {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--source", "n0opr"},
         "\nInvalid option --source: callsign character 'n' is not A-Z or 0-9.\n"},
        {{"--source="}, "\nInvalid option --source: empty source.\n"},
        // The callsigns that stand in for one are nobody's to send under.
        {{"--source", "N0CALL"},
         "\nInvalid option --source: N0CALL is a placeholder, not a callsign: give your own.\n"},
        {{"--source", "NOCALL-9"},
         "\nInvalid option --source: NOCALL is a placeholder, not a callsign: give your own.\n"},
        {{"--source=MYCALL-15"},
         "\nInvalid option --source: MYCALL is a placeholder, not a callsign: give your own.\n"},
        {{"--destination", "APZ001-16"}, "\nInvalid option --destination: SSID 16 is above 15.\n"},
        {{"--path", "WIDE1-1,TCPIP"},
         "\nInvalid option --path: internet path entry TCPIP is no digipeater.\n"},
        {{"--path", "A,B,C,D,E,F,G,H,I"}, "\nInvalid option --path: more than 8 digipeaters.\n"},
        {{"--path"}, "\nInvalid option --path: a value is missing.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        if (words.size() > 1 || words[0].find('=') != std::string::npos) {
            words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        }
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.console.substr(0, fixtures::kBanner.size() + c.said.size()),
                  fixtures::kBanner + c.said);
        EXPECT_EQ(fake.opens, 0) << c.said;
    }
}

}  // namespace

namespace {

// ------------------------------------------------- the channel's limits

// A live feed on a pipe: each line is written into the pipe at its time
// on the fake clock, by the run's own waits. A wait (a pause, or the wait
// for input, which the hourly summary's timer bounds) moves the clock on
// only as far as the next line's time, and writes every line that is due;
// after the last the pipe is closed. Everything happens on the run's
// thread, in the order the clock gives: nothing depends on how fast the
// pipe is read.
struct Feed {
    int write_fd = -1;
    std::vector<std::string> lines;
    std::vector<long long> at_ms;  // each line's time
    std::size_t next = 0;
    std::vector<long long> waits;

    void deliver() {
        while (next < lines.size() && at_ms[next] <= fake_now_ms) {
            const std::string &line = lines[next++];
            ASSERT_EQ(write(write_fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        }
        if (next == lines.size() && write_fd >= 0) {
            close(write_fd);
            write_fd = -1;
        }
    }
};

void feed_wait(void *context, long long ms) {
    Feed *feed = static_cast<Feed *>(context);
    feed->waits.push_back(ms);
    long long until = fake_now_ms + ms;
    if (feed->next < feed->lines.size() && feed->at_ms[feed->next] < until) {
        until = feed->at_ms[feed->next];
    }
    fake_now_ms = until;
    feed->deliver();
}

// Runs posbeam with `words` ("INPUT" the feed's pipe) on the feed, with a
// watchdog that stops a run that hangs anyway.
Outcome run_on_feed(std::vector<std::string> words, Feed *feed, FakeTnc *fake) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    feed->write_fd = fds[1];
    fake_now_ms = kStartMs;
    fake_utc_step_ms = 0;
    for (long long &at : feed->at_ms) {
        at += kStartMs;
    }
    feed->deliver();
    for (std::string &w : words) {
        if (w == "INPUT") {
            w = "/dev/fd/" + std::to_string(fds[0]);
        }
    }
    std::atomic<bool> finished{false};
    std::thread watchdog([&finished] {
        for (int i = 0; i < 6000 && !finished; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!finished) {
            std::raise(SIGINT);
        }
    });
    const Outcome r = run_in_process(words, Clock{fake_monotonic, fake_utc, feed_wait, feed}, fake);
    finished = true;
    watchdog.join();
    if (feed->write_fd >= 0) {
        close(feed->write_fd);
    }
    close(fds[0]);
    return r;
}

// 100 positions in 10 s from 20 stations, five times each, with
// --max-rate 6/60 --dedupe 30: the first six go, one pause apart, and
// every other one is passed over as it comes, its reason said: the same
// frame again within 30 s as a duplicate, any other as over the rate.
// Nothing is queued to go later.
TEST(Channel, ALiveFeedKeepsToTheRateAndNamesDuplicates) {
    Feed feed;
    for (int k = 0; k < 100; ++k) {
        feed.lines.push_back("C" + std::to_string(k % 20) + ">APZ001:!4903.50N/07201.75W-\n");
        feed.at_ms.push_back(k * 100LL);
    }
    FakeTnc fake;
    const Outcome r = run_on_feed(
        {"--max-rate", "6/60", "--dedupe", "30", "INPUT", "1", "9600", "1"}, &feed, &fake);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(seconds_after(fake.frame_at_ms, kStartMs),
              (std::vector<long long>{0, 1, 2, 3, 4, 5}));
    std::string first_six;
    for (int k = 0; k < 6; ++k) {
        first_six += feed.lines[k];
    }
    EXPECT_EQ(fake.written, fixtures::wire_of_lines(first_six));
    // Each line after the sixth: announced, then why it was passed over.
    // Those that came during the six pauses are read at 6 s; the rest as
    // they come. Station k % 20 went at (k % 20) s when k % 20 < 6.
    std::size_t at = 0;
    int duplicates = 0;
    for (int k = 0; k < 100; ++k) {
        const std::string shown = fixtures::announced(feed.lines[k]);
        at = r.console.find(shown, at);
        ASSERT_NE(at, std::string::npos) << "line " << k << " not announced in order";
        at += shown.size();
        if (k < 6) {
            continue;
        }
        const long long read_ms = k * 100LL > 6000 ? k * 100LL : 6000;
        const int station = k % 20;
        std::string why = "over the rate limit of 6 frames in 60 s";
        if (station < 6) {
            why = "sent " + std::to_string((read_ms - station * 1000LL) / 1000) + " s ago";
            ++duplicates;
        }
        EXPECT_EQ(r.console.substr(at, 13 + why.size() + 2), "Passed over: " + why + ".\n")
            << "line " << k;
    }
    EXPECT_EQ(duplicates, 24);
    // Spot checks of the ages: station 0 at 6 s, station 5 at 8.5 s.
    EXPECT_NE(r.console.find(fixtures::announced(feed.lines[20]) + "Passed over: sent 6 s ago.\n"),
              std::string::npos);
    EXPECT_NE(r.console.find(fixtures::announced(feed.lines[85]) + "Passed over: sent 3 s ago.\n"),
              std::string::npos);
    // The summary at the end: six frames of 268 and 267 bits (268 for C0,
    // whose source has a stuffed bit more), each with 310 ms of key-up,
    // 3.196 s in the 9.9 s the feed lasted.
    const std::string summary =
        "\nSent 6 frames in the last 10 s, 3.2 s on the air, 32.3 % of the channel.\n";
    ASSERT_GE(r.console.size(), summary.size());
    EXPECT_EQ(r.console.substr(r.console.size() - summary.size()), summary) << r.console;
}

}  // namespace

namespace {

// --cycle with a channel option: the pass's share of the channel is said
// at the start, with a warning when it is more than 10 %; a rate limit or
// a pause that allows more is warned of too. Each frame here (a source of
// two characters, no path) is 267 or 268 bits with its stuffing, 532.5 or
// 533.3 ms with 310 ms of key-up; the least frame such a run can send,
// 264 bits, 530 ms (with one digipeater, 320 bits, 576.7 ms).
TEST(Channel, TheShareOfTheChannelIsSaidAndTooMuchIsWarnedOf) {
    const struct {
        std::vector<std::string> options;
        int lines;
        std::string said;  // in order
        bool warned;
    } cases[] = {
        // 2 x 533.3 + 10 x 532.5 ms in 60 s.
        {{"--cycle", "60", "--air-rate", "1200"},
         12,
         "\n12 frames per 60 s: 10.7 % of a 1200 bit/s channel.\n"
         "\nWarning: the schedule allows 10.7 % of a 1200 bit/s channel, more than 10 %.\n",
         true},
        // 533.3 + 2 x 532.5 ms in 600 s.
        {{"--cycle", "600", "--dedupe", "30"},
         3,
         "\n3 frames per 600 s: 0.3 % of a 1200 bit/s channel.\n",
         false},
        // At 9600 bit/s the key-up is most of it: 310 + 27.9 ms.
        {{"--cycle", "60", "--air-rate", "9600"},
         12,
         "\n12 frames per 60 s: 6.8 % of a 9600 bit/s channel.\n",
         false},
        // 60 frames of 530 ms in 60 s, a pause of 1 s letting them all go.
        {{"--max-rate", "60/60"},
         1,
         "\nWarning: the rate limit of 60 frames in 60 s allows 53.0 % of a 1200 bit/s channel, "
         "more than 10 %.\n",
         true},
        // No limit: a frame every pause.
        {{"--dedupe", "30", "--path", "WIDE1-1"},
         1,
         "\nWarning: a frame every 1 s allows 57.7 % of a 1200 bit/s channel, more than 10 %.\n",
         true},
        {{"--max-rate", "6/60,10/300"}, 1, "", false},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        fake.stop_after_frames = 1;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, positions(c.lines), &waits, &fake);
        EXPECT_EQ(r.status, 143) << r.console;
        const std::size_t at = r.console.find(c.said);
        EXPECT_NE(at, std::string::npos) << c.said << "\nin:\n" << r.console;
        EXPECT_LT(at, r.console.find("Attempting frame:")) << "said at the start: " << r.console;
        EXPECT_EQ(r.console.find("Warning:") != std::string::npos, c.warned) << r.console;
    }
    // Without a channel option nothing of this is said.
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 1;
    const Outcome r =
        run_with_fakes({"--cycle", "60", "INPUT", "1", "9600", "1"}, positions(12), &waits, &fake);
    EXPECT_EQ(r.console.find("channel"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Sent "), std::string::npos) << r.console;
}

// A list's frame over the rate limit waits until it fits: with --cycle,
// 7 frames in 60 s under 6 in 60 s cannot fit, which is said at the
// start; the seventh goes when the first is a minute old, and the pass,
// run up to the next start, lets that start go by.
TEST(Channel, AListsFrameWaitsForTheRateLimit) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 8;
    constexpr long long kNextMinuteMs = (1797897600LL + 8 * 3600 + 14 * 60) * 1000;  // 08:14:00
    const Outcome r =
        run_with_fakes({"--cycle", "60", "--max-rate", "6/60", "INPUT", "1", "9600", "1"},
                       positions(7), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    EXPECT_NE(r.console.find("\nA pass of 7 frames cannot fit its 60 s cycle under the rate limit "
                             "of 6 frames in 60 s: its frames wait, and a start it runs past "
                             "goes by.\n"),
              std::string::npos)
        << r.console;
    // Due at 60 x k / 7 s; the seventh (due at 51.4 s) held to 60 s, the
    // eighth is the first of the pass after the one let go.
    std::vector<long long> ms;
    for (const long long t : fake.frame_at_ms) {
        ms.push_back(t - kNextMinuteMs);
    }
    EXPECT_EQ(ms, (std::vector<long long>{0, 8571, 17142, 25714, 34285, 42857, 60000, 120000}));
    EXPECT_NE(r.console.find("\nHeld 9 s: over the rate limit of 6 frames in 60 s.\n" +
                             fixtures::announced(positions(7).substr(positions(6).size()))),
              std::string::npos)
        << r.console;
    EXPECT_EQ(fake.written, fixtures::wire_of_lines(positions(7) + positions(1)));
}

// The summary: once an hour on the run's clock, and at the end. One frame
// a minute of 268 bits, 533.3 ms: 60 of them, 32.0 s, in an hour.
TEST(Channel, ASummaryEveryHourAndAtTheEnd) {
    Waits waits;
    waits.stop_at_ms = kStartMs + 3660 * 1000LL;
    FakeTnc fake;
    const Outcome r = run_with_fakes({"--repeat", "--dedupe", "30", "INPUT", "1", "9600", "60"},
                                     positions(1), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    EXPECT_EQ(fake.frame_at_ms.size(), 61u);
    const std::string hour =
        "\nSent 60 frames in the last hour, 32.0 s on the air, 0.9 % of the channel.\n";
    const std::size_t at = r.console.find(hour);
    ASSERT_NE(at, std::string::npos) << r.console.substr(r.console.size() - 600);
    EXPECT_EQ(r.console.find(hour, at + 1), std::string::npos);
    // Before the 61st frame, which the end's line counts.
    EXPECT_EQ(r.console.substr(at + hour.size(), fixtures::announced(positions(1)).size()),
              fixtures::announced(positions(1)));
    const std::string end =
        "\nStopped by signal.\n"
        "\nSent 1 frame in the last 60 s, 0.5 s on the air, 0.9 % of the "
        "channel.\n";
    ASSERT_GE(r.console.size(), end.size());
    EXPECT_EQ(r.console.substr(r.console.size() - end.size()), end);
}

// --check says what the limits would do to one pass: with a pause of 5 s,
// C0 again at 10 s is a duplicate, passed over; C3 at 15 s would be the
// fourth in a minute, held until the first is a minute old.
TEST(Channel, CheckSaysWhatTheLimitsWouldDo) {
    const std::string lines =
        positions(2) + positions(1) + positions(4).substr(positions(2).size());
    Waits waits;
    FakeTnc fake;
    std::string path;
    const Outcome r = run_with_fakes(
        {"--check", "--max-rate", "3/60", "--dedupe", "30", "INPUT", "1", "9600", "5"}, lines,
        &waits, &fake, &path);
    const std::string at = path + ":";
    const std::string where = " at 49.058333 -72.029167";
    EXPECT_EQ(r.console,
              fixtures::kBanner +                                                           //
                  at + "1: frame: C0>APZ001" + where + "\n" +                               //
                  at + "2: frame: C1>APZ001" + where + "\n" +                               //
                  at + "3: frame: C0>APZ001" + where + " (passed over: sent 10 s ago)\n" +  //
                  at + "4: frame: C2>APZ001" + where + "\n" +                               //
                  at + "5: frame: C3>APZ001" + where +
                  " (held 45 s: over the rate limit of 3 frames in 60 s)\n" +  //
                  "Checked 5 lines: 5 frames, 0 not sent, 0 malformed.\n"
                  "Limits: 1 frame held, 1 passed over.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(fake.opens, 0);
    EXPECT_TRUE(waits.ms.empty());
    // With --cycle the frames are timed over the cycle: 5 in 600 s, 120 s
    // apart, so nothing is held and C0 is 240 s old.
    const Outcome spread = run_with_fakes({"--check", "--cycle", "600", "--max-rate", "3/60",
                                           "--dedupe", "30", "INPUT", "1", "9600", "5"},
                                          lines, &waits, &fake, &path);
    EXPECT_NE(spread.console.find("Limits: 0 frames held, 0 passed over.\n"), std::string::npos)
        << spread.console;
}

}  // namespace

namespace {

// ------------------------------------------ --check-first, --require-source

// --check-first: a list --check fails ends the run with 3 before the port
// opens, saying its malformed lines and the count; a fit one is sent as
// without the option, from its first line.
TEST(CheckFirst, AnUnfitListEndsTheRunBeforeThePortOpens) {
    const std::string malformed = "N0CALL>APZ001:!4975.00N/07201.75W-";
    const struct {
        std::string lines;
        std::string said;  // after the banner; INPUT the list's path
    } cases[] = {
        {kPositionLine + "\n" + kStatusLine + "\n" + malformed + "\n",
         "INPUT:3: malformed: latitude minutes 75 are not below 60\n"
         "Checked 3 lines: 1 frame, 1 not sent, 1 malformed.\n"},
        {kStatusLine + "\n",
         "Checked 1 line: 0 frames, 1 not sent, 0 malformed.\nINPUT: no line gives a frame\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::string path;
        const Outcome r =
            run_with_fakes({"--check-first", "--cycle", "600", "INPUT", "1", "9600", "1"}, c.lines,
                           &waits, &fake, &path);
        std::string said = c.said;
        for (std::size_t at; (at = said.find("INPUT")) != std::string::npos;) {
            said.replace(at, 5, path);
        }
        EXPECT_EQ(r.status, 3) << c.lines;
        EXPECT_EQ(r.console, fixtures::kBanner + said);
        EXPECT_EQ(fake.opens, 0);
        EXPECT_TRUE(waits.ms.empty());
    }
}

TEST(CheckFirst, AFitListIsSentAsWithoutTheOption) {
    const std::string lines = kStatusLine + "\n" + kPositionLine + "\n";
    Outcome runs[2];
    std::string wires[2];
    for (const bool first : {false, true}) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = {"INPUT", "1", "9600", "1"};
        if (first) {
            words.insert(words.begin(), "--check-first");
        }
        runs[first] = run_with_fakes(words, lines, &waits, &fake);
        wires[first] = test_support::hex(fake.written);
        EXPECT_EQ(fake.opens, 1);
    }
    EXPECT_EQ(runs[1].status, 0) << runs[1].console;
    EXPECT_EQ(runs[1].console, runs[0].console);
    EXPECT_EQ(wires[1], wires[0]);
    EXPECT_EQ(wires[1], fixtures::kPositionWireHex);
}

// --require-source KEY: without a fit source address (none, an empty one,
// a refused one, as the last --source) the run ends with 3 and names KEY;
// the last --source wins, so an empty one before a good one is no fault.
TEST(RequireSource, NoFitSourceEndsTheRunNamingTheKey) {
    const std::string missing = "\nNo callsign: fill in CALLSIGN with your own.\n";
    const struct {
        std::vector<std::string> options;
        int status;
        std::string said;  // after the banner, when the status is 3
    } cases[] = {
        {{"--require-source", "CALLSIGN"}, 3, missing},
        {{"--require-source", "CALLSIGN", "--source="}, 3, missing},
        {{"--require-source=CALLSIGN", "--source", "N0OPR-7", "--source="}, 3, missing},
        {{"--require-source", "CALLSIGN", "--source", "N0CALL-9"},
         3,
         "\nNo callsign: fill in CALLSIGN with your own (N0CALL is a placeholder, not a "
         "callsign: give your own).\n"},
        {{"--require-source", "CALLSIGN", "--source=n0opr"},
         3,
         "\nNo callsign: fill in CALLSIGN with your own (callsign character 'n' is not A-Z or "
         "0-9).\n"},
        {{"--require-source", "CALLSIGN", "--source=", "--source", "N0OPR-7"}, 0, ""},
        {{"--require-source", "CALLSIGN", "--source", "N0CALL", "--source", "N0OPR-7"}, 0, ""},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        std::string shown;
        for (const std::string &w : c.options) {
            shown += "[" + w + "]";
        }
        EXPECT_EQ(r.status, c.status) << shown << r.console;
        if (c.status == 3) {
            EXPECT_EQ(r.console, fixtures::kBanner + c.said) << shown;
            EXPECT_EQ(fake.opens, 0) << shown;
        } else {
            // Sent from N0OPR-7 (0x9C 0x60 0x9E 0xA0 0xA4 0x40, then its SSID).
            EXPECT_NE(test_support::hex(fake.written).find("9C 60 9E A0 A4 40 6E"),
                      std::string::npos)
                << shown;
        }
    }
}

// Before --require-source, and without it, a --source is refused as it
// always was (status 1); so is an empty KEY.
TEST(RequireSource, OnlyASourceAfterItIsKept) {
    const struct {
        std::vector<std::string> options;
        std::string said;
    } cases[] = {
        {{"--source=", "--require-source", "CALLSIGN"},
         "\nInvalid option --source: empty source.\n"},
        {{"--require-source="},
         "\nInvalid option --require-source: the name of the setting that gives --source.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", "1"});
        const Outcome r = run_with_fakes(words, kPositionLine + "\n", &waits, &fake);
        EXPECT_EQ(r.status, 1) << c.said;
        EXPECT_EQ(r.console, fixtures::kBanner + c.said + fixtures::kUsage);
        EXPECT_EQ(fake.opens, 0);
    }
}

}  // namespace

// The schedule of a whole run on the fake clock (in_process.h): a pause
// after each frame and nothing else, a dated capture's new day, the waits
// of --reconnect, a --repeat that gives no frame, a stop during the pause.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_process.h"
#include "test_support.h"

namespace {

using fixtures::FakeTnc;
using fixtures::kPositionLine;
using in_process::kStatusLine;
using in_process::Outcome;
using in_process::positions;
using in_process::run_with_fakes;
using in_process::Waits;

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
    const Outcome r = [&] {
        const test_support::Watchdog watchdog(3000, [] { std::raise(SIGINT); });
        return run_with_fakes({"--repeat", "INPUT", "1", "9600", "1"},
                              kStatusLine + "\n" + kStatusLine + "\n", &waits, &fake);
    }();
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

// --repeat and --cycle read the list again for each pass; a list that is
// gone ends the run.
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

}  // namespace

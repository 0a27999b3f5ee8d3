// --cycle and --offset in whole runs on the fake clock (in_process.h):
// passes that start on the clock, their frames spread over the cycle, a
// pass that gives no frame, a list edited between passes, a step of the
// wall clock, cycles across midnight.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "in_process.h"
#include "run/list/schedule.h"

namespace {

using fixtures::FakeTnc;
using in_process::fake_now_ms;
using in_process::fake_utc_step_ms;
using in_process::kNextSlotMs;
using in_process::kStartMs;
using in_process::kStatusLine;
using in_process::Outcome;
using in_process::positions;
using in_process::run_with_fakes;
using in_process::seconds_after;
using in_process::Waits;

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
    waits.on_wait = [&](std::size_t) {
        if (fake.frame_at_ms.size() == 3 && !path.empty()) {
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

}  // namespace

// --timestamps in whole runs on the fake clock (in_process.h): every line
// that has text begins with its UTC time, a frame's with the time it goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/clock.h"
#include "fixtures.h"
#include "in_process.h"

namespace {

using fixtures::FakeTnc;
using fixtures::kPositionLine;
using in_process::kNextSlotMs;
using in_process::kStartMs;
using in_process::kStatusLine;
using in_process::Outcome;
using in_process::positions;
using in_process::run_with_fakes;
using in_process::Waits;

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

TEST(Timestamps, EveryLineWithTextBeginsWithItsUtcTime) {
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

}  // namespace

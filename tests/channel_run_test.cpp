// The channel's limits (--max-rate, --dedupe, --air-rate) in whole runs on
// the fake clock (in_process.h): the share of the channel said and warned
// of, a list's frame held for the rate, the summaries, --check's verdicts,
// and a live feed on a pipe kept to the rate.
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
using in_process::fake_monotonic;
using in_process::fake_now_ms;
using in_process::fake_utc;
using in_process::fake_utc_step_ms;
using in_process::kStartMs;
using in_process::Outcome;
using in_process::positions;
using in_process::run_in_process;
using in_process::run_with_fakes;
using in_process::seconds_after;
using in_process::Waits;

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
    const Outcome r = [&] {
        const test_support::Watchdog watchdog(60000, [] { std::raise(SIGINT); });
        return run_in_process(words, Clock{fake_monotonic, fake_utc, feed_wait, feed}, fake);
    }();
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
    // 3.196 s in the 9.9 s the feed lasted; and the 94 passed over, by
    // reason.
    const std::string summary =
        "\nSent 6 frames in the last 10 s, 3.2 s on the air, 32.3 % of the channel; "
        "94 passed over: " +
        std::to_string(94 - duplicates) + " over the rate limit, " + std::to_string(duplicates) +
        " sent within 30 s.\n";
    ASSERT_GE(r.console.size(), summary.size());
    EXPECT_EQ(r.console.substr(r.console.size() - summary.size()), summary) << r.console;
}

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
    // Without a channel option a schedule that takes too much is still
    // warned of; the share and the summary are not said.
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 1;
    const Outcome r =
        run_with_fakes({"--cycle", "60", "INPUT", "1", "9600", "1"}, positions(12), &waits, &fake);
    EXPECT_NE(r.console.find("\nWarning: the schedule allows 10.7 % of a 1200 bit/s channel, "
                             "more than 10 %.\n"),
              std::string::npos)
        << r.console;
    EXPECT_EQ(r.console.find("frames per"), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Sent "), std::string::npos) << r.console;
    Waits plain_waits;
    FakeTnc plain_fake;
    plain_fake.stop_after_frames = 1;
    const Outcome plain =
        run_with_fakes({"INPUT", "1", "9600", "1"}, positions(12), &plain_waits, &plain_fake);
    EXPECT_EQ(plain.console.find("channel"), std::string::npos) << "a run without options";
}

// What allows the share the warning names is whichever allows least: the
// pause (a frame every 5 s: 530 ms in 5 s), not a limit that would let
// more go; a limit, when it allows less than the pause. At 100 bit/s a
// frame takes longer than the pause: more than the channel can carry,
// said in words.
TEST(Channel, TheWarningNamesWhatAllowsLeast) {
    const struct {
        std::vector<std::string> options;
        std::string pause;
        std::string said;
    } cases[] = {
        {{"--max-rate", "60/60"},
         "5",
         "\nWarning: a frame every 5 s allows 10.6 % of a 1200 bit/s channel, more than 10 %.\n"},
        {{"--max-rate", "20/60"},
         "1",
         "\nWarning: the rate limit of 20 frames in 60 s allows 17.7 % of a 1200 bit/s channel, "
         "more than 10 %.\n"},
        {{"--air-rate", "100"},
         "1",
         "\nWarning: a frame every 1 s allows more than a 100 bit/s channel can carry.\n"},
    };
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        fake.stop_after_frames = 2;
        std::vector<std::string> words = c.options;
        words.insert(words.end(), {"INPUT", "1", "9600", c.pause});
        const Outcome r = run_with_fakes(words, positions(2), &waits, &fake);
        EXPECT_EQ(r.status, 143) << r.console;
        EXPECT_NE(r.console.find(c.said), std::string::npos) << c.said << "\nin:\n" << r.console;
        EXPECT_EQ(r.console.find("Warning:"), r.console.rfind("Warning:")) << "one warning";
    }
    // The summary at 100 bit/s: two frames of about 3 s on the air in 1 s.
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 2;
    const Outcome r = run_with_fakes({"--air-rate", "100", "INPUT", "1", "9600", "1"}, positions(2),
                                     &waits, &fake);
    EXPECT_NE(r.console.find("s on the air, more than the channel can carry.\n"), std::string::npos)
        << r.console;
}

// Only frames that went out are counted: --check-first's check judges the
// limits on a channel of its own, and a TNC that cannot be opened sends
// nothing.
TEST(Channel, TheSummaryCountsOnlyWhatWentOut) {
    Waits waits;
    FakeTnc fake;
    fake.open_failures = 1;
    const Outcome r = run_with_fakes(
        {"--check-first", "--max-rate", "2/60", "--dedupe", "30", "INPUT", "1", "9600", "1"},
        positions(5), &waits, &fake);
    EXPECT_EQ(r.status, 1) << r.console;
    EXPECT_NE(r.console.find("\nSent 0 frames in the last 0 s, 0.0 s on the air, 0.0 % of the "
                             "channel.\n"),
              std::string::npos)
        << r.console;
    // A TNC that takes the frames: the check's frames are not the run's,
    // so the first two go at once.
    Waits sent_waits;
    FakeTnc sent_fake;
    sent_fake.stop_after_frames = 2;
    const Outcome sent =
        run_with_fakes({"--check-first", "--max-rate", "2/60", "INPUT", "1", "9600", "1"},
                       positions(5), &sent_waits, &sent_fake);
    EXPECT_EQ(sent.status, 143) << sent.console;
    EXPECT_EQ(sent_fake.frame_at_ms.size(), 2u);
    EXPECT_EQ(sent_fake.frame_at_ms[1] - sent_fake.frame_at_ms[0], 1000) << "one pause apart";
    EXPECT_NE(sent.console.find("\nSent 2 frames in the last 1 s"), std::string::npos)
        << sent.console;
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
    EXPECT_NE(r.console.find("\nHeld 8.6 s: over the rate limit of 6 frames in 60 s.\n" +
                             fixtures::announced(positions(7).substr(positions(6).size()))),
              std::string::npos)
        << r.console;
    EXPECT_EQ(fake.written, fixtures::wire_of_lines(positions(7) + positions(1)));
}

// A frame behind its slot (the frames before it held) says how far past
// it will go: 7 frames a minute under 3 a minute, the fourth (due at
// 25.7 s) held to 60 s, the fifth (due at 34.3 s) reached at 61 s, one
// pause after, and held 7.6 s more, to 34.3 s past its slot.
TEST(Channel, AFrameHeldPastItsSlotSaysHowFar) {
    Waits waits;
    FakeTnc fake;
    fake.stop_after_frames = 5;
    const Outcome r =
        run_with_fakes({"--cycle", "60", "--max-rate", "3/60", "INPUT", "1", "9600", "1"},
                       positions(7), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    const std::string fourth = fixtures::announced(positions(4).substr(positions(3).size()));
    const std::string fifth = fixtures::announced(positions(5).substr(positions(4).size()));
    EXPECT_NE(r.console.find("\nHeld 34.3 s: over the rate limit of 3 frames in 60 s.\n" + fourth),
              std::string::npos)
        << r.console;
    EXPECT_NE(r.console.find("\nHeld 7.6 s, 34.3 s past its slot: over the rate limit of 3 frames "
                             "in 60 s.\n" +
                             fifth),
              std::string::npos)
        << r.console;
}

// Whether a pass fits its cycle under the limit: spread evenly, N frames a
// cycle fit a window of N in the cycle exactly.
TEST(Channel, APassThatFitsItsCycleExactlyIsNotWarnedOf) {
    const struct {
        int lines;
        bool cannot_fit;
    } cases[] = {{6, false}, {7, true}};
    for (const auto &c : cases) {
        Waits waits;
        FakeTnc fake;
        fake.stop_after_frames = 1;
        const Outcome r =
            run_with_fakes({"--cycle", "60", "--max-rate", "6/60", "INPUT", "1", "9600", "1"},
                           positions(c.lines), &waits, &fake);
        EXPECT_EQ(r.console.find("cannot fit its 60 s cycle") != std::string::npos, c.cannot_fit)
            << c.lines << " frames:\n"
            << r.console;
    }
}

// The hourly summary comes every hour, its timer set again each time.
TEST(Channel, ASummaryEveryHourForHours) {
    Waits waits;
    waits.stop_at_ms = kStartMs + 3 * 3600 * 1000LL + 30 * 1000;
    FakeTnc fake;
    const Outcome r = run_with_fakes({"--repeat", "--dedupe", "30", "INPUT", "1", "9600", "60"},
                                     positions(1), &waits, &fake);
    EXPECT_EQ(r.status, 143) << r.console;
    std::size_t hours = 0;
    for (std::size_t at = r.console.find(" in the last hour,"); at != std::string::npos;
         at = r.console.find(" in the last hour,", at + 1)) {
        ++hours;
    }
    EXPECT_EQ(hours, 3u);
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
                  " (held 45.0 s: over the rate limit of 3 frames in 60 s)\n" +  //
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

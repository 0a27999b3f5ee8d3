// The tracker's decision on its own: a table of (speed, heading change,
// time since the last frame) with the choice each must give, on the
// usual SmartBeaconing parameters and on small ones; and a drive on a fake
// clock, a decision a second, to see the frames' times that come of it.
#include "run/tracker/smart_beacon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr long long kPauseMs = 1000;
constexpr long long kSecond = 1000;

BeaconInput moving(double kmh, long long since_ms, double change = 0, bool heading = true) {
    return BeaconInput{true, since_ms, kmh, heading, change};
}

TEST(SmartBeacon, TheRateFollowsTheSpeed) {
    const SmartBeaconSettings &s = kSmartBeaconDefaults;
    const struct {
        double kmh;
        long long rate_ms;
    } cases[] = {
        {0, 1800 * kSecond},   {8, 1800 * kSecond},   // at or below the slow speed
        {10, 1746 * kSecond},                         // above it: 180 x 97 / 10
        {20, 873 * kSecond},                          // 180 x 97 / 20 = 873
        {48.5, 360 * kSecond},                        // half the fast speed, twice the fast rate
        {97, 180 * kSecond},   {150, 180 * kSecond},  // at or above the fast speed
    };
    for (const auto &c : cases) {
        EXPECT_EQ(smart_beacon_rate_ms(s, c.kmh), c.rate_ms) << c.kmh << " km/h";
    }
}

TEST(SmartBeacon, HeadingChangeIsTheShorterWayRound) {
    EXPECT_DOUBLE_EQ(heading_change_deg(10, 350), 20);
    EXPECT_DOUBLE_EQ(heading_change_deg(350, 10), 20);
    EXPECT_DOUBLE_EQ(heading_change_deg(90, 270), 180);
    EXPECT_DOUBLE_EQ(heading_change_deg(0, 360), 0);
    EXPECT_DOUBLE_EQ(heading_change_deg(45, 100), 55);
}

TEST(SmartBeacon, DecidesEachCase) {
    const SmartBeaconSettings &s = kSmartBeaconDefaults;
    // The corner threshold is 28 + 255 / mph: 32.10 degrees at 100 km/h
    // (62.14 mph, the fast rate), 36.46 at 48.5 km/h (30.14 mph, a rate of
    // 360 s), 50.80 at 18 km/h (11.18 mph, a rate of 970 s).
    const double at_100_kmh = 100;
    const double at_48_kmh = 48.5;
    const double at_18_kmh = 18;
    const struct {
        const char *what;
        BeaconInput in;
        BeaconWhy why;
        long long wait_ms;  // for kNotYet
    } cases[] = {
        {"the first fix goes at once", {false, 0, 0, false, 0}, BeaconWhy::kFirst, 0},
        {"the first fix, moving", {false, 0, 120, true, 90}, BeaconWhy::kFirst, 0},
        {"stopped: the slow rate not yet", moving(0, 1799 * kSecond), BeaconWhy::kNotYet,
         1 * kSecond},
        {"stopped: the slow rate", moving(0, 1800 * kSecond), BeaconWhy::kInterval, 0},
        {"stopped, the heading wandering: no corner", moving(5, 60 * kSecond, 170),
         BeaconWhy::kNotYet, 1740 * kSecond},
        {"fast: the fast rate", moving(120, 180 * kSecond), BeaconWhy::kInterval, 0},
        {"fast: not yet", moving(120, 100 * kSecond), BeaconWhy::kNotYet, 80 * kSecond},
        {"between: the rate at the speed", moving(48.5, 360 * kSecond), BeaconWhy::kInterval, 0},
        {"between: not yet", moving(48.5, 359 * kSecond), BeaconWhy::kNotYet, 1 * kSecond},
        {"62 mph, 33 degrees: a corner", moving(at_100_kmh, 15 * kSecond, 33), BeaconWhy::kCorner,
         0},
        {"62 mph, 32 degrees: no corner", moving(at_100_kmh, 15 * kSecond, 32), BeaconWhy::kNotYet,
         165 * kSecond},
        {"30 mph, 37 degrees: a corner", moving(at_48_kmh, 20 * kSecond, 37), BeaconWhy::kCorner,
         0},
        {"30 mph, 36 degrees: no corner", moving(at_48_kmh, 20 * kSecond, 36), BeaconWhy::kNotYet,
         340 * kSecond},
        {"11 mph, 50 degrees: no corner", moving(at_18_kmh, 20 * kSecond, 50), BeaconWhy::kNotYet,
         950 * kSecond},
        {"11 mph, 52 degrees: a corner", moving(at_18_kmh, 20 * kSecond, 52), BeaconWhy::kCorner,
         0},
        {"a corner before the turn time waits for it", moving(at_100_kmh, 10 * kSecond, 90),
         BeaconWhy::kNotYet, 5 * kSecond},
        {"a corner at the turn time", moving(at_100_kmh, 15 * kSecond, 90), BeaconWhy::kCorner, 0},
        {"no heading known: no corner", moving(at_100_kmh, 15 * kSecond, 90, false),
         BeaconWhy::kNotYet, 165 * kSecond},
    };
    for (const auto &c : cases) {
        const BeaconChoice got = smart_beacon_decide(s, 0, kPauseMs, c.in);
        EXPECT_EQ(got.why, c.why) << c.what;
        if (c.why == BeaconWhy::kNotYet) {
            EXPECT_EQ(got.wait_ms, c.wait_ms) << c.what;
        }
    }
}

TEST(SmartBeacon, NeverSoonerThanThePause) {
    // Small rates, as tests use them, below a pause of 10 s.
    const SmartBeaconSettings s{50, 2, 5, 20, 10, 0, 0};
    const long long pause = 10 * kSecond;
    const struct {
        const char *what;
        BeaconInput in;
        BeaconWhy why;
        long long wait_ms;
    } cases[] = {
        {"the fast rate waits for the pause", moving(60, 2 * kSecond), BeaconWhy::kNotYet,
         8 * kSecond},
        {"the fast rate at the pause", moving(60, 10 * kSecond), BeaconWhy::kInterval, 0},
        {"a corner waits for the pause", moving(60, 3 * kSecond, 90), BeaconWhy::kNotYet,
         7 * kSecond},
        {"a corner at the pause", moving(60, 10 * kSecond, 90), BeaconWhy::kCorner, 0},
    };
    for (const auto &c : cases) {
        const BeaconChoice got = smart_beacon_decide(s, 0, pause, c.in);
        EXPECT_EQ(got.why, c.why) << c.what;
        if (c.why == BeaconWhy::kNotYet) {
            EXPECT_EQ(got.wait_ms, c.wait_ms) << c.what;
        }
    }
}

TEST(SmartBeacon, EveryIsAFixedIntervalWithoutCorners) {
    const SmartBeaconSettings &s = kSmartBeaconDefaults;
    for (const double kmh : {0.0, 30.0, 150.0}) {
        EXPECT_EQ(smart_beacon_decide(s, 30, kPauseMs, moving(kmh, 29 * kSecond, 120)).why,
                  BeaconWhy::kNotYet)
            << kmh;
        const BeaconChoice due = smart_beacon_decide(s, 30, kPauseMs, moving(kmh, 30 * kSecond));
        EXPECT_EQ(due.why, BeaconWhy::kInterval) << kmh;
        EXPECT_EQ(due.rate_ms, 30 * kSecond) << kmh;
    }
}

// A drive on a fake clock, one fix a second: 70 s at 25 km/h heading
// east, a right turn to south within one second, 50 s more, then a stop.
// The decision each second, as the tracker makes it, gives the frames.
TEST(SmartBeacon, ADriveGivesIntervalCornerAndStopFrames) {
    const SmartBeaconSettings s{50, 10, 5, 40, 20, 100, 5};  // small rates, to keep it short
    long long last_ms = 0;
    bool sent = false;
    double last_heading = 0;
    std::vector<std::pair<long long, BeaconWhy>> frames;
    for (long long now = 0; now <= 240 * kSecond; now += kSecond) {
        const bool stopped = now > 120 * kSecond;
        const double kmh = stopped ? 0 : 25;  // between the speeds: 10 x 50 / 25 = 20 s
        const double heading = now < 70 * kSecond ? 90 : 180;
        const BeaconInput in{sent, now - last_ms, kmh, true,
                             heading_change_deg(last_heading, heading)};
        const BeaconChoice c = smart_beacon_decide(s, 0, kPauseMs, in);
        if (c.why != BeaconWhy::kNotYet) {
            frames.emplace_back(now, c.why);
            sent = true;
            last_ms = now;
            last_heading = heading;
        }
    }
    const std::vector<std::pair<long long, BeaconWhy>> expected = {
        {0, BeaconWhy::kFirst},
        {20 * kSecond, BeaconWhy::kInterval},
        {40 * kSecond, BeaconWhy::kInterval},
        {60 * kSecond, BeaconWhy::kInterval},
        {70 * kSecond, BeaconWhy::kCorner},  // 90 degrees > 20 + 100 / 15.5 mph
        {90 * kSecond, BeaconWhy::kInterval},
        {110 * kSecond, BeaconWhy::kInterval},
        {150 * kSecond, BeaconWhy::kInterval},  // stopped: the slow rate, 40 s
        {190 * kSecond, BeaconWhy::kInterval},
        {230 * kSecond, BeaconWhy::kInterval},
    };
    EXPECT_EQ(frames, expected);
}

}  // namespace

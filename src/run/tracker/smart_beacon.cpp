// The tracker's decision: SmartBeaconing, or a fixed interval.
#include "run/tracker/smart_beacon.h"

#include <cmath>

namespace {

constexpr double kKmPerMile = 1.609344;

long long at_least(long long value, long long floor) {
    return value > floor ? value : floor;
}

}  // namespace

long long smart_beacon_rate_ms(const SmartBeaconSettings &s, double speed_kmh) {
    if (speed_kmh <= s.slow_kmh) {
        return s.slow_rate_s * 1000LL;
    }
    if (speed_kmh >= s.fast_kmh) {
        return s.fast_rate_s * 1000LL;
    }
    // Between the two speeds the interval shrinks as the speed grows, so
    // that a frame comes about every same distance.
    return std::llround(s.fast_rate_s * 1000.0 * s.fast_kmh / speed_kmh);
}

double heading_change_deg(double from_deg, double to_deg) {
    double change = std::fmod(std::fabs(to_deg - from_deg), 360.0);
    if (change > 180.0) {
        change = 360.0 - change;
    }
    return change;
}

BeaconChoice smart_beacon_decide(const SmartBeaconSettings &s, int every_s, long long pause_ms,
                                 const BeaconInput &in) {
    BeaconChoice choice{BeaconWhy::kNotYet, 0, 0, 0};
    choice.rate_ms = every_s > 0 ? every_s * 1000LL : smart_beacon_rate_ms(s, in.speed_kmh);
    if (!in.sent_before) {
        choice.why = BeaconWhy::kFirst;
        return choice;
    }
    const long long due_ms = at_least(choice.rate_ms, pause_ms);
    long long wait = due_ms - in.since_last_ms;
    // Corners only when moving: below the slow speed the heading a
    // receiver gives wanders, and the slope's threshold grows without end.
    if (every_s == 0 && in.speed_kmh > s.slow_kmh) {
        const double mph = in.speed_kmh / kKmPerMile;
        choice.turn_threshold = s.turn_angle_deg + s.turn_slope / mph;
        if (in.heading_known && in.heading_change_deg > choice.turn_threshold) {
            const long long corner_ms = at_least(s.turn_time_s * 1000LL, pause_ms);
            if (in.since_last_ms >= corner_ms) {
                choice.why = BeaconWhy::kCorner;
                return choice;
            }
            if (corner_ms - in.since_last_ms < wait) {
                wait = corner_ms - in.since_last_ms;
            }
        }
    }
    if (wait <= 0) {
        choice.why = BeaconWhy::kInterval;
        return choice;
    }
    choice.wait_ms = wait;
    return choice;
}

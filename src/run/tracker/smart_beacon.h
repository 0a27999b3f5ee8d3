// When a tracker sends its position: SmartBeaconing (a frame more often
// the faster the station moves, and one at once in a corner) or a fixed
// interval, as one pure function of the speed, the change of heading and
// the time since the last frame. The caller owns the clock.
#pragma once

// The SmartBeaconing parameters, as --smart-fast, --smart-slow and
// --smart-turn give them; the defaults are the usual ones.
struct SmartBeaconSettings {
    int fast_kmh;        // at or above this speed ...
    int fast_rate_s;     // ... a frame this often
    int slow_kmh;        // at or below this speed ...
    int slow_rate_s;     // ... a frame this often
    int turn_angle_deg;  // the least change of heading that is a corner
    int turn_slope;      // degrees x mph added to it at low speed
    int turn_time_s;     // the least time between two corner frames
};

inline constexpr SmartBeaconSettings kSmartBeaconDefaults = {97, 180, 8, 1800, 28, 255, 15};

// What the decision knows: whether a frame has been sent yet, how long
// ago the last one went, the speed now, and the change of heading since
// that frame (when both headings are known).
struct BeaconInput {
    bool sent_before;
    long long since_last_ms;
    double speed_kmh;
    bool heading_known;
    double heading_change_deg;  // 0 to 180
};

enum class BeaconWhy {
    kNotYet,    // nothing to send now: `wait_ms` says how long, as things stand
    kFirst,     // the first fix
    kInterval,  // the rate for the speed (or --every) has passed
    kCorner,    // the heading changed by more than the threshold
};

struct BeaconChoice {
    BeaconWhy why;
    long long wait_ms;      // kNotYet: until a frame is due if nothing changes
    long long rate_ms;      // the interval at this speed (or --every), before the pause
    double turn_threshold;  // degrees: a change above this is a corner (0: no corner now)
};

// The rate at a speed: the slow rate at or below the slow speed, the fast
// rate at or above the fast speed, fast_rate x fast_speed / speed between.
long long smart_beacon_rate_ms(const SmartBeaconSettings &settings, double speed_kmh);

// The change from one heading to another, 0 to 180 degrees either way.
double heading_change_deg(double from_deg, double to_deg);

// The decision. `every_s` > 0 is --every: that interval, no corners.
// Otherwise SmartBeaconing: a frame when the rate for the speed has passed
// since the last one; above the slow speed, a change of heading of more
// than turn_angle + turn_slope / speed (in mph) sends one at once once
// turn_time has passed since the last. The first fix sends at once, and
// no frame comes sooner than `pause_ms` after the one before.
BeaconChoice smart_beacon_decide(const SmartBeaconSettings &settings, int every_s,
                                 long long pause_ms, const BeaconInput &input);

// Which options go together: one table for both ways of running.
#include "run/option_rules.h"

#include <cstdio>

namespace {

// A row of the table: the option (its name, and whether it was given),
// and when it is refused with what reason. A reason may take a number
// from the options (%d), as for a value that must lie beyond another's.
struct PairRule {
    const char *name;
    const char *(*given_as)(const Options &o);  // the name as given, or nullptr
    bool (*refused)(const Options &o);
    const char *reason;
    int (*number)(const Options &o);  // for the reason's %d, or nullptr
};

constexpr char kEvery[] = "--every";
constexpr char kCheck[] = "--check";
constexpr char kCheckFirst[] = "--check-first";
constexpr char kCycle[] = "--cycle";
constexpr char kOffset[] = "--offset";
constexpr char kRepeat[] = "--repeat";
constexpr char kGps[] = "--gps";
constexpr char kSmartFast[] = "--smart-fast";
constexpr char kFrom[] = "--from";
constexpr char kArgumentKeys[] = "--argument-keys";
constexpr char kRenamedKey[] = "--renamed-key";

// The smart options are named as the last of them given.
const char *smart_given(const Options &o) {
    return o.smart_option;
}

bool tracker(const Options &o) {
    return o.gps != nullptr;
}

// In the order they are looked at: the first that refuses is said.
constexpr PairRule kPairRules[] = {
    // What only a tracker takes.
    {kEvery, [](const Options &o) { return o.every_s > 0 ? kEvery : nullptr; },
     [](const Options &o) { return !tracker(o); }, "only with --gps", nullptr},
    {nullptr, smart_given, [](const Options &o) { return !tracker(o); }, "only with --gps",
     nullptr},
    // What a tracker does not take: it has no list to check, repeat or
    // put on a cycle.
    {kCheck, [](const Options &o) { return o.check ? kCheck : nullptr; }, tracker, "not with --gps",
     nullptr},
    {kCycle, [](const Options &o) { return o.cycle_s > 0 ? kCycle : nullptr; }, tracker,
     "not with --gps", nullptr},
    {kOffset, [](const Options &o) { return o.offset_s != kNotGiven ? kOffset : nullptr; }, tracker,
     "not with --gps", nullptr},
    {kRepeat, [](const Options &o) { return o.repeat ? kRepeat : nullptr; }, tracker,
     "not with --gps", nullptr},
    {kCheckFirst, [](const Options &o) { return o.check_first ? kCheckFirst : nullptr; }, tracker,
     "not with --gps", nullptr},
    // What a tracker needs, and how its own options go together.
    {kGps, [](const Options &o) { return tracker(o) ? kGps : nullptr; },
     [](const Options &o) { return o.source == nullptr; }, "needs --source CALL, your own callsign",
     nullptr},
    {nullptr, smart_given, [](const Options &o) { return o.every_s > 0; }, "not with --every",
     nullptr},
    {kSmartFast, [](const Options &o) { return tracker(o) ? kSmartFast : nullptr; },
     [](const Options &o) { return o.smart.fast_kmh <= o.smart.slow_kmh; },
     "the fast speed must be above the slow one (%d km/h)",
     [](const Options &o) { return o.smart.slow_kmh; }},
    {kSmartFast, [](const Options &o) { return tracker(o) ? kSmartFast : nullptr; },
     [](const Options &o) { return o.smart.fast_rate_s > o.smart.slow_rate_s; },
     "the fast rate must not be longer than the slow one (%d s)",
     [](const Options &o) { return o.smart.slow_rate_s; }},
    // What names a service's keys goes with --service.
    {kFrom, [](const Options &o) { return o.from_given ? kFrom : nullptr; },
     [](const Options &o) { return o.service == nullptr; }, "only with --service", nullptr},
    {kRenamedKey, [](const Options &o) { return o.renamed_key != nullptr ? kRenamedKey : nullptr; },
     [](const Options &o) { return o.service == nullptr; }, "only with --service", nullptr},
    {kArgumentKeys,
     [](const Options &o) { return o.argument_keys != nullptr ? kArgumentKeys : nullptr; },
     [](const Options &o) { return o.service == nullptr; }, "only with --service", nullptr},
    // --offset goes with --cycle, within it.
    {kOffset, [](const Options &o) { return o.offset_s != kNotGiven ? kOffset : nullptr; },
     [](const Options &o) { return o.cycle_s == 0; }, "only with --cycle", nullptr},
    {kOffset, [](const Options &o) { return o.offset_s != kNotGiven ? kOffset : nullptr; },
     [](const Options &o) { return o.offset_s >= o.cycle_s; }, "0 to %d",
     [](const Options &o) { return o.cycle_s - 1; }},
};

Result refuse(OptionRefusal *refusal, const char *name, const char *reason, int number) {
    refusal->name = name;
    std::snprintf(refusal->reason, sizeof refusal->reason, reason, number);
    return Result::kFailed;
}

}  // namespace

Result check_option_pairs(const Options &options, OptionRefusal *refusal) {
    for (const PairRule &rule : kPairRules) {
        const char *name = rule.given_as(options);
        if (name != nullptr && rule.refused(options)) {
            return refuse(refusal, name, rule.reason,
                          rule.number != nullptr ? rule.number(options) : 0);
        }
    }
    return Result::kOk;
}

Result check_rates_against_pause(const Options &options, int pause_ms, OptionRefusal *refusal) {
    const int pause_s = pause_ms / 1000;
    if (options.every_s > 0 && options.every_s < pause_s) {
        refusal->name = kEvery;
        std::snprintf(refusal->reason, sizeof refusal->reason, "%d to %d (not below the pause)",
                      pause_s, kTrackerRateMaxSeconds);
        return Result::kFailed;
    }
    const struct {
        const char *name;
        int rate_s;
    } rates[] = {{kSmartFast, options.smart.fast_rate_s},
                 {"--smart-slow", options.smart.slow_rate_s}};
    for (const auto &r : rates) {
        if (r.rate_s < pause_s) {
            refusal->name = r.name;
            std::snprintf(refusal->reason, sizeof refusal->reason,
                          "a rate of %d to %d s (not below the pause)", pause_s,
                          kTrackerRateMaxSeconds);
            return Result::kFailed;
        }
    }
    return Result::kOk;
}

Result check_options_for_input(const Options &options, bool regular_file, OptionRefusal *refusal) {
    if (regular_file) {
        return Result::kOk;
    }
    if (options.repeat && !options.check) {
        return refuse(refusal, options.cycle_s > 0 ? kCycle : kRepeat,
                      "the input must be a regular file", 0);
    }
    if (options.check_first && !options.check) {
        return refuse(refusal, kCheckFirst, "the input must be a regular file", 0);
    }
    return Result::kOk;
}

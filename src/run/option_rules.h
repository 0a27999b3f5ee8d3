// Which options go together, for both ways of running (a list, and the
// tracker with --gps): one table of the options that need another or do
// not go with one, and the rules that tie an option to the pause or to the
// input. Pure: each says which option it refuses and why, and the run
// says it ("Invalid option NAME: REASON.", then the usage).
#pragma once

#include "common/option_table.h"
#include "result.h"
#include "run/options.h"

// An option refused: its name and why.
struct OptionRefusal {
    const char *name;
    char reason[kOptionErrorCapacity];
};

// The options given together that do not go together; the first refused,
// in the table's order, and kFailed.
Result check_option_pairs(const Options &options, OptionRefusal *refusal);

// The tracker's rates (--every, --smart-fast, --smart-slow) against the
// pause the arguments gave: none below it.
Result check_rates_against_pause(const Options &options, int pause_ms, OptionRefusal *refusal);

// What needs an input that can be read again from its start (a regular
// file): --repeat and --cycle (but with --check, which makes one pass
// whatever they say), --check-first.
Result check_options_for_input(const Options &options, bool regular_file, OptionRefusal *refusal);

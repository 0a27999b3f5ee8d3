// The schedule of a run: the passes over the input and the time of each
// frame (the pause after it; with --cycle its share of the cycle).
#pragma once

#include "run/run.h"

// Every pass the options ask for: one, or with --repeat one after another
// until a stop, or with --cycle each on the clock. How the run ends.
RunStatus send_passes(Run *run);

// What a read that ended the pieces means: kGoOn at the end of the input;
// kFailed after a read error (said), kStopped after a stop (said).
RunStatus end_of_pieces(Run *run);

// The frames the input gives now, and (when the channel is watched) their
// time on the air, in microseconds; the input is back at its start
// afterwards. kGoOn, or how the run ends (said).
RunStatus count_frames(Run *run, int *frames, long long *airtime_us);

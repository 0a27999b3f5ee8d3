// The schedule of the list sender: the passes over the input and the time
// of each frame (the pause after it; with --cycle its share of the cycle).
#pragma once

#include "run/list/list.h"

// Every pass the options ask for: one, or with --repeat one after another
// until a stop, or with --cycle each on the clock. How the run ends.
RunStatus send_passes(ListSender *list);

// The frames the input gives now, and their time on the air, in
// microseconds; the input is back at its start afterwards. kGoOn, or how
// the run ends (said).
RunStatus count_frames(ListSender *list, int *frames, long long *airtime_us);

// The start of the next pass of a list sent every `cycle_s` seconds
// (--cycle), `offset_s` after the cycle's starts: the first time at or
// after `utc_ms` that lies a whole number of cycles plus the offset after
// 00:00 UTC of its day. In milliseconds since 1970.
long long next_pass_start_ms(long long utc_ms, int cycle_s, int offset_s);

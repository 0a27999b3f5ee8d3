// The waits before a lost link is tried again.
#include "common/backoff.h"

void backoff_up(Backoff *backoff, long long now_ms) {
    backoff->up = true;
    backoff->up_ms = now_ms;
    backoff->carried = false;
}

void backoff_carried(Backoff *backoff) {
    backoff->carried = true;
}

int backoff_next_seconds(Backoff *backoff, long long now_ms) {
    // A link that held, or was of use, starts the tries again.
    if (backoff->carried ||
        (backoff->up && now_ms - backoff->up_ms >= kLinkSteadySeconds * 1000LL)) {
        backoff->tries = 0;
    }
    backoff->up = false;
    backoff->carried = false;
    const int delay = backoff_delay_seconds(backoff->tries);
    if (backoff->tries < kBackoffDoublings) {
        ++backoff->tries;
    }
    return delay;
}

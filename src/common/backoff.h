// The waits before a lost link is tried again, in both programs: posbeam's
// port with --reconnect, the tracker's gpsd, posbeam-monitor's --connect
// and --device. 1, 2, 4, 8, 16, then every 30 s; the tries count on across
// links that fail again soon (a TNC that takes the connection and closes
// it at once is not tried every second), and start again from the first
// only after a link that stayed up kLinkSteadySeconds or carried
// something (a frame, a fix).
//
//   backoff_up(&b, now)          the link came up
//   backoff_carried(&b)          it carried a frame (or a fix)
//   backoff_next_seconds(&b, now) it failed, or could not be brought up:
//                                the wait before the next try
#pragma once

// The waits double this many times from 1 s, then stay at the longest.
constexpr int kBackoffDoublings = 5;
constexpr int kBackoffLongestSeconds = 30;
constexpr int kLinkSteadySeconds = 30;

// The wait before try number `attempt` (0 for the first).
constexpr int backoff_delay_seconds(int attempt) {
    return attempt < kBackoffDoublings ? 1 << attempt : kBackoffLongestSeconds;
}

struct Backoff {
    int tries;        // since the tries last started again
    bool up;          // the link is up (came up since the last failure)
    long long up_ms;  // when it came up, on the monotonic clock
    bool carried;     // it carried something since then
};

void backoff_up(Backoff *backoff, long long now_ms);
void backoff_carried(Backoff *backoff);
int backoff_next_seconds(Backoff *backoff, long long now_ms);

// The rate limit of --max-rate: at most N frames in any window of SECONDS,
// one or two windows. Pure: the send times are a ring the caller owns, and
// every function takes the time it is asked about.
//
//   frames sent at t1 < t2 < ... < tk (the last kRateFramesMax of them)
//   a frame fits at `now` when, for each window (N, W), fewer than N of
//   them lie in (now - W, now]: when the N-th latest is at or before
//   now - W. Otherwise it fits W after that N-th latest send.
#pragma once

#include <cstddef>

#include "result.h"

constexpr int kRateWindowsMax = 2;
// N of a window: more frames than seconds limit nothing, the pause being
// at least a second; the ring keeps this many send times.
constexpr int kRateFramesMax = 1000;
constexpr int kRateSecondsMax = 86400;  // a window of at most a day
constexpr std::size_t kRateReasonCapacity = 128;

struct RateWindow {
    int frames;   // N: 1 to kRateFramesMax
    int seconds;  // W: 1 to kRateSecondsMax
};

struct RateLimit {
    RateWindow windows[kRateWindowsMax];
    int count;  // 0: no limit
};

// The latest send times, oldest overwritten first.
struct SendHistory {
    long long at_ms[kRateFramesMax];
    int count;  // how many of at_ms hold a time
    int next;   // where the next time goes
};

// "N/SECONDS" or "N/SECONDS,N/SECONDS", each number whole and in its range.
// kFailed with what the option takes in `reason`.
Result parse_rate_limit(const char *text, RateLimit *limit, char (&reason)[kRateReasonCapacity]);

// How long from `now_ms` until a frame fits every window: 0 when it fits
// now. `*window` is the index of the window that holds it longest (-1
// when none does).
long long rate_limit_wait_ms(const RateLimit &limit, const SendHistory &history, long long now_ms,
                             int *window);

// A frame went out at `at_ms` (no earlier than the last one recorded).
void send_history_add(SendHistory *history, long long at_ms);

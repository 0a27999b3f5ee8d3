// A good neighbour on the channel: --max-rate, --dedupe and --air-rate in
// a run. What each frame may do is judged by judge_frame from the limits,
// the frames sent and the time (pure); the rest says what the schedule
// and the limits allow, keeps the tally of what went out and says it once
// an hour and at the end. Nothing here acts unless one of the options was
// given.
#pragma once

#include "common/event_loop.h"
#include "link/ax25.h"
#include "run/airtime.h"
#include "run/dedupe.h"
#include "run/rate_limit.h"

// The frames the limits have seen go out.
struct ChannelRecord {
    SendHistory sent;    // --max-rate
    DedupeTable recent;  // --dedupe
};

// What the limits say of one frame at one time.
enum class ChannelVerdictKind {
    kGo,
    kHold,       // a list's frame: wait `wait_ms`, then ask again
    kOverRate,   // live input: over the window `window`, passed over
    kDuplicate,  // the same frame went `age_ms` ago, passed over
};
struct ChannelVerdict {
    ChannelVerdictKind kind;
    long long wait_ms;  // kHold
    int window;         // kHold, kOverRate: the window of the limit that holds it
    long long age_ms;   // kDuplicate
};

// The limits as given: no window and no dedupe time limit nothing.
struct ChannelLimits {
    const RateLimit *rate;
    int dedupe_s;  // 0: none
};

// A frame with `key` at `now_ms`. Live input (`live`: not a regular file)
// is judged as it comes: a duplicate, then a frame over the rate limit, is
// passed over. A list's frame over the rate limit is held until it fits,
// then judged a duplicate or not as it would go.
void judge_frame(const ChannelLimits &limits, const ChannelRecord &record, const FrameKey &key,
                 long long now_ms, bool live, ChannelVerdict *verdict);

// A frame with `key` went out at `at_ms`.
void record_frame_sent(ChannelRecord *record, const FrameKey &key, long long at_ms);

// The text of a verdict that passes a frame over (after "Passed over: "),
// or of the window that holds one (after "Held N s: "), into `out`.
constexpr std::size_t kChannelReasonCapacity = 96;
void channel_reason(const RateLimit &rate, const ChannelVerdict &verdict,
                    char (&out)[kChannelReasonCapacity]);

// The least frame this run can send: the header with --path's digipeaters
// (none when it is not given), control, PID, the element.
std::size_t least_frame_length(const char *path);

// What a run keeps of the channel: the record, and the tally of the frames
// sent since the last summary.
struct ChannelState {
    ChannelRecord record;
    long tally_frames;
    long long tally_airtime_us;
    long long tally_since_ms;  // on the monotonic clock
    LoopId summary_timer;
    bool pass_said;  // --cycle: the first pass's share was said
};

struct Run;

// True when --max-rate, --dedupe or --air-rate was given: only then is
// anything of this said or done.
bool channel_watched(const Run *run);
// True when --max-rate or --dedupe was given.
bool channel_limited(const Run *run);

// The channel's rate and the TNC's key-up times, as given or by default.
AirSettings channel_air(const Run *run);

// Before the first frame: the warnings of what the pause and the rate
// limit allow, and the hourly summary set going on the run's loop.
void channel_start(Run *run);

// --cycle, when a pass has been counted: `frames` taking `airtime_us`.
// The first time, its share of the channel, a warning when it is more than
// kChannelShareWarnPercent, and whether it fits its cycle under the limit.
void channel_pass_counted(Run *run, int frames, long long airtime_us);

// The limits' verdict on the frame in run->image now.
ChannelVerdict channel_judge(Run *run, long long now_ms);

// The frame in run->image went out at `at_ms`: recorded and tallied.
void channel_frame_sent(Run *run, long long at_ms);

// At the end of the run: the summary since the last, and its timer gone.
void channel_end(Run *run);

// A good neighbour on the channel: --max-rate, --dedupe and --air-rate in
// a run. What each frame may do is judged by judge_frame from the limits,
// the frames sent and the time (pure); the rest says what the schedule
// and the limits allow, keeps the tally of what went out and says it once
// an hour and at the end. Nothing here acts unless one of the options was
// given.
#pragma once

#include "common/event_loop.h"
#include "link/ax25.h"
#include "run/channel/airtime.h"
#include "run/channel/dedupe.h"
#include "run/channel/rate_limit.h"
#include "run/console.h"
#include "run/options.h"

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

// The channel of a run: the limits and the rates as given, the record of
// what went out, and the tally since the last summary. The run owns it;
// channel_init fills it from the options, and nothing else changes what
// it was given.
struct Channel {
    Console *console;
    EventLoop *loop;
    RateLimit rate;                  // --max-rate: count 0 when not given
    int dedupe_s;                    // --dedupe: 0 when not given
    AirSettings air;                 // --air-rate, --txdelay, --txtail, or the defaults
    bool watched;                    // one of --max-rate, --dedupe, --air-rate was given
    int pause_ms;                    // the least time between two frames
    int cycle_s;                     // --cycle: 0 when not given
    std::size_t least_frame_length;  // the header with --path's digipeaters, control, PID, element
    ChannelRecord record;
    long tally_frames;  // that went out
    long long tally_airtime_us;
    long tally_over_rate;      // passed over by --max-rate
    long tally_duplicates;     // passed over by --dedupe
    long long tally_since_ms;  // on the monotonic clock
    LoopId summary_timer;
    bool pass_said;  // --cycle: the first pass's share was said
};

// Readies the channel of a run with these options and pause.
void channel_init(Channel *channel, const Options &options, int pause_ms, Console *console,
                  EventLoop *loop);

// True when --max-rate, --dedupe or --air-rate was given: only then is
// anything of this said or done.
bool channel_watched(const Channel *channel);
// True when --max-rate or --dedupe was given.
bool channel_limited(const Channel *channel);

// The time on the air of the frame in `image`, in microseconds.
long long channel_frame_airtime_us(const Channel *channel, const FrameImage &image);

// Before the first frame: with a channel option and without --cycle, a
// warning when the pause or a limit, whichever allows least, allows more
// than kChannelShareWarnPercent; and the hourly summary set going on the
// run's loop.
void channel_start(Channel *channel);

// --cycle, when a pass has been counted: `frames` taking `airtime_us`.
// The first time: its share of the channel (with a channel option), a
// warning when the schedule, the pause or a limit, whichever allows
// least, allows more than kChannelShareWarnPercent (with or without
// options), and whether the pass fits its cycle under the limit.
void channel_pass_counted(Channel *channel, int frames, long long airtime_us);

// The limits' verdict on the frame in `image` at `now_ms`; `live`: it is
// judged as it comes (passed over), else held until it fits.
ChannelVerdict channel_judge(const Channel *channel, const FrameImage &image, long long now_ms,
                             bool live);

// The frame in `image` went out at `at_ms`: recorded and tallied.
void channel_frame_sent(Channel *channel, const FrameImage &image, long long at_ms);

// A frame was passed over for `verdict` (kOverRate or kDuplicate): tallied
// for the summary.
void channel_frame_passed_over(Channel *channel, const ChannelVerdict &verdict);

// A hold shorter than this is waited without a word.
constexpr long long kHeldSaidMs = 100;

// What a list's frame held by the rate limit says before its wait of
// `wait_ms`: "\nHeld 2.3 s: ", or, for a frame `late_ms` behind its slot
// already (at least kHeldSaidMs), "\nHeld 2.3 s, 40.1 s past its slot: "
// with how far past it will have gone. False, and nothing in `out`, for a
// wait shorter than kHeldSaidMs.
constexpr std::size_t kHeldWordsCapacity = 80;
bool channel_held_words(long long wait_ms, long long late_ms, char (&out)[kHeldWordsCapacity]);

// A share of the channel, in tenths of a percent, as said: "53.0 % of a
// 1200 bit/s channel", or past the whole of it in words.
constexpr std::size_t kShareTextCapacity = 64;
void channel_share_text(const Channel *channel, long long tenths, char (&out)[kShareTextCapacity]);

// At the end of the run: the summary since the last, and its timer gone.
void channel_end(Channel *channel);

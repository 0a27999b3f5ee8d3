// The channel in a run: the limits' verdicts, what the schedule allows,
// and the tally of what went out.
#include "run/channel/channel.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"

namespace {

// The timer is set this far after the tally's start, both in milliseconds of the loop's clock.
constexpr long long kSummaryEveryMs = 3600 * 1000;

// Anything but 1 is plural, 0 included.
const char *frames_word(long long count) {
    return count == 1 ? "frame" : "frames";
}

// Past this, a share is more than the channel can carry: tenths of a
// percent.
constexpr long long kWholeChannelTenths = 1000;

// What allows a share of the channel: a subject ("the schedule", "a frame
// every 5 s", "the rate limit of 6 frames in 60 s") and the share in
// tenths of a percent.
struct Allowance {
    // The text is built with snprintf bounded by this size, so a longer subject would be cut
    // short, not overrun.
    char subject[64];
    long long tenths;
};

// Keeps the least allowance: the first of equal ones.
void take_least(Allowance *least, bool *known, const Allowance &candidate) {
    // `known` tells an empty `least` from a real one: a fresh Allowance has 0 tenths, which no
    // candidate could go below. The least is what counts because the limits, the pause and the
    // schedule all apply at once, and the tightest decides how much gets out.
    if (!*known || candidate.tenths < least->tenths) {
        *least = candidate;
        *known = true;
    }
}

// "Warning: the rate limit of 6 frames in 60 s allows 53.0 % of a 1200
// bit/s channel, more than 10 %."
void warn_when_too_much(Channel *c, const Allowance &least) {
    // Compared in tenths: the 10 % becomes 100, so 10.0 % stays silent and 10.1 % is warned of.
    if (least.tenths <= kChannelShareWarnPercent * 10LL) {
        return;
    }
    char share[kShareTextCapacity];
    channel_share_text(c, least.tenths, share);
    // Both texts take the subject and the share, so only the format changes; channel_share_text
    // switches its wording at the same threshold.
    console_say_formatted(c->console,
                          least.tenths > kWholeChannelTenths
                              ? console_text::kTooMuchForTheChannel
                              : console_text::kTooMuchOfTheChannel.text,
                          least.subject, share);
}

// The airtime of the least frame this run can send.
long long least_frame_airtime_us(const Channel *c) {
    // Without stuffed bits, which depend on the content, so the shares built on it are lower
    // bounds.
    return frame_airtime_us(c->air, hdlc_least_frame_bits(c->least_frame_length));
}

// What the limits let through: each window's N frames in its time, at
// least frames each.
void take_limits(const Channel *c, long long frame_us, Allowance *least, bool *known) {
    // With no window given the loop does nothing and leaves `least` and `known` as they were. For
    // 6 frames in 60 s at 500000 us each, 3000000 us in 60000 ms come to 50 tenths, or 5.0 %.
    for (int i = 0; i < c->rate.count; ++i) {
        const RateWindow &w = c->rate.windows[i];
        Allowance a{};
        std::snprintf(a.subject, sizeof a.subject, console_text::kTheRateLimit, w.frames,
                      frames_word(w.frames), w.seconds);
        a.tenths =
            channel_share_tenths(w.frames * frame_us, static_cast<long long>(w.seconds) * 1000);
        take_least(least, known, a);
    }
}

// What the pause lets through: a least frame each time it ends.
void take_pause(const Channel *c, long long frame_us, Allowance *least, bool *known) {
    Allowance a{};
    std::snprintf(a.subject, sizeof a.subject, console_text::kAFrameEvery, c->pause_ms / 1000);
    // Airtime is in microseconds and the period in milliseconds, as channel_share_tenths expects:
    // 500000 us every 5000 ms is 100 tenths, or 10.0 %.
    a.tenths = channel_share_tenths(frame_us, c->pause_ms);
    take_least(least, known, a);
}

// Says the summary in pieces, the parts on frames passed over only when there are some, and
// kChannelSummaryEnd closes it in every case. Then it clears the tally and starts the next period
// at the same reading of the clock, so that no time is lost between summaries.
void say_summary(Channel *c, bool hour) {
    const long long now = loop_now_ms(c->loop);
    const long long period_ms = now - c->tally_since_ms;
    char when[32];
    if (hour) {
        std::snprintf(when, sizeof when, "%s", console_text::kLastHour);
    } else {
        // Rounded to the nearest second: 1500 ms is said as 2.
        std::snprintf(when, sizeof when, console_text::kLastSeconds, (period_ms + 500) / 1000);
    }
    // Tenths of a second, rounded to the nearest: 1234567 us gives 12, said as 1.2.
    const long long tenths_s = (c->tally_airtime_us + 50000) / 100000;
    const long long share = channel_share_tenths(c->tally_airtime_us, period_ms);
    char share_text[kShareTextCapacity];
    // Past 100.0 % the text has no figure; exactly 1000 tenths is still given as a number.
    if (share > kWholeChannelTenths) {
        std::snprintf(share_text, sizeof share_text, "%s", console_text::kSharePastTheChannel);
    } else {
        std::snprintf(share_text, sizeof share_text, console_text::kShareOfTheChannel, share / 10,
                      share % 10);
    }
    console_say_formatted(c->console, console_text::kChannelSummary, c->tally_frames,
                          frames_word(c->tally_frames), when, tenths_s / 10, tenths_s % 10,
                          share_text);
    // The total comes first, then its reasons: 3 over the rate and 2 duplicates are said as 5,
    // then 3, the text between, then 2. With a single reason the text between is left out.
    const long passed_over = c->tally_over_rate + c->tally_duplicates;
    if (passed_over > 0) {
        console_say_formatted(c->console, console_text::kPassedOverCount, passed_over);
        if (c->tally_over_rate > 0) {
            console_say_formatted(c->console, console_text::kOverTheRateLimitCount,
                                  c->tally_over_rate);
        }
        if (c->tally_duplicates > 0) {
            if (c->tally_over_rate > 0) {
                console_say(c->console, console_text::kReasonsBetween);
            }
            console_say_formatted(c->console, console_text::kSentWithinCount, c->tally_duplicates,
                                  c->dedupe_s);
        }
    }
    console_say(c->console, console_text::kChannelSummaryEnd);
    // Every count said above must be cleared here, or the next summary would include it again.
    c->tally_frames = 0;
    c->tally_airtime_us = 0;
    c->tally_over_rate = 0;
    c->tally_duplicates = 0;
    c->tally_since_ms = now;
}

void on_summary_due(EventLoop *loop, void *context) {
    Channel *c = static_cast<Channel *>(context);
    say_summary(c, true);
    // Counted from the tally_since_ms that say_summary has just moved to now, so the summary has
    // to be said first. A timer that fires late moves the later ones with it instead of shortening
    // the next period.
    c->summary_timer = loop_add_timer(loop, c->tally_since_ms + kSummaryEveryMs, on_summary_due, c);
}

}  // namespace

// Changes nothing but `verdict`, so a held frame can be judged again when its wait is over. With
// 4000 ms to wait, a duplicate from live input gets kDuplicate at once; from a list it gets kHold,
// and can be kDuplicate only once the wait is 0.
void judge_frame(const ChannelLimits &limits, const ChannelRecord &record, const FrameKey &key,
                 long long now_ms, bool live, ChannelVerdict *verdict) {
    *verdict = ChannelVerdict{ChannelVerdictKind::kGo, 0, -1, 0};
    long long sent_at = 0;
    // Widened before the multiplication so that a long --dedupe time cannot overflow an int. With
    // dedupe_s at 0 the table is not searched, and sent_at is then not read.
    const bool duplicate = limits.dedupe_s > 0 &&
                           dedupe_find(record.recent, key, now_ms,
                                       static_cast<long long>(limits.dedupe_s) * 1000, &sent_at);
    int window = -1;
    // Without a rate limit the wait is 0, which leaves only kGo or kDuplicate.
    const long long wait =
        limits.rate != nullptr ? rate_limit_wait_ms(*limits.rate, record.sent, now_ms, &window) : 0;
    // Live input: a duplicate is named as one even when the rate is over
    // too. A list: the frame waits for the rate first, and is a duplicate
    // or not when it would go.
    if (duplicate && (live || wait == 0)) {
        *verdict = ChannelVerdict{ChannelVerdictKind::kDuplicate, 0, -1, now_ms - sent_at};
    } else if (wait > 0) {
        *verdict = ChannelVerdict{live ? ChannelVerdictKind::kOverRate : ChannelVerdictKind::kHold,
                                  wait, window, 0};
    }
}

// The two histories are kept together, whichever limits are set. The time must come from the same
// clock as judge_frame's now_ms, which it is subtracted from.
void record_frame_sent(ChannelRecord *record, const FrameKey &key, long long at_ms) {
    send_history_add(&record->sent, at_ms);
    dedupe_add(&record->recent, key, at_ms);
}

void channel_reason(const RateLimit &rate, const ChannelVerdict &verdict,
                    char (&out)[kChannelReasonCapacity]) {
    if (verdict.kind == ChannelVerdictKind::kDuplicate) {
        // Seconds are cut, not rounded: 4900 ms is said as 4.
        std::snprintf(out, sizeof out, console_text::kSentAgo, verdict.age_ms / 1000);
        return;
    }
    // The -1 of a verdict without a window is turned into the first window, so it never becomes an
    // index.
    const RateWindow &w = rate.windows[verdict.window >= 0 ? verdict.window : 0];
    std::snprintf(out, sizeof out, console_text::kOverRateLimit, w.frames, frames_word(w.frames),
                  w.seconds);
}

std::size_t least_frame_length(const char *path) {
    std::size_t digipeaters = 0;
    if (path != nullptr && path[0] != '\0') {
        // A path that is not empty has one more digipeater than commas: "A,B" has 2, which with
        // source and destination makes four addresses.
        digipeaters = 1;
        for (const char *c = path; *c != '\0'; ++c) {
            digipeaters += *c == ',' ? 1 : 0;
        }
    }
    // The addresses, control and PID, the element.
    return (2 + digipeaters) * kAddressLength + 2 + kPositionElementLength;
}

// Takes from the options what the other functions need, so they work from the Channel alone and a
// later change to the options is not followed. The console and the loop are only pointed to and
// must outlive its use. It comes before channel_start, as it clears the whole Channel, tallies and
// pass_said included.
void channel_init(Channel *channel, const Options &options, int pause_ms, Console *console,
                  EventLoop *loop) {
    *channel = Channel{};
    channel->console = console;
    channel->loop = loop;
    channel->rate = options.max_rate;
    channel->dedupe_s = options.dedupe_s;
    // The KISS parameters count steps of kKissTimeStepMs, hence the multiplication. A given 0 is
    // kept as 0 ms, while a rate of 0 or less takes the default and so can safely divide in
    // frame_airtime_us.
    channel->air = AirSettings{
        options.air_rate > 0 ? options.air_rate : kAirRateDefault,
        options.parameter[kTxDelay] != kNotGiven ? options.parameter[kTxDelay] * kKissTimeStepMs
                                                 : kTxDelayDefaultMs,
        options.parameter[kTxTail] != kNotGiven ? options.parameter[kTxTail] * kKissTimeStepMs
                                                : kTxTailDefaultMs,
    };
    channel->watched = options.max_rate.count > 0 || options.dedupe_s > 0 || options.air_rate > 0;
    channel->pause_ms = pause_ms;
    channel->cycle_s = options.cycle_s;
    channel->least_frame_length = least_frame_length(options.path);
    channel->summary_timer = kNoLoopId;
}

bool channel_watched(const Channel *channel) {
    return channel->watched;
}

// Decides whether frames are judged, where channel_watched decides whether they are tallied:
// --air-rate alone turns on the second only.
bool channel_limited(const Channel *channel) {
    return channel->rate.count > 0 || channel->dedupe_s > 0;
}

// The KISS command byte in front is skipped, as it is not sent on the air. This is the time of the
// actual frame with its stuffed bits, not the least one; the image must hold at least that byte.
long long channel_frame_airtime_us(const Channel *channel, const FrameImage &image) {
    return frame_airtime_us(channel->air, hdlc_frame_bits(image.bytes + 1, image.length - 1));
}

void channel_start(Channel *c) {
    if (!channel_watched(c)) {
        return;
    }
    // With --cycle the pass is the schedule, and is judged once counted.
    if (c->cycle_s == 0) {
        const long long frame_us = least_frame_airtime_us(c);
        Allowance least{};
        bool known = false;
        // The limits are offered before the pause, so when both allow the same share the warning
        // names the rate limit.
        take_limits(c, frame_us, &least, &known);
        take_pause(c, frame_us, &least, &known);
        warn_when_too_much(c, least);
    }
    // One reading serves as the tally's start and the base of the first deadline, so the first
    // summary spans the hour from here.
    c->tally_since_ms = loop_now_ms(c->loop);
    c->summary_timer =
        loop_add_timer(c->loop, c->tally_since_ms + kSummaryEveryMs, on_summary_due, c);
}

void channel_pass_counted(Channel *c, int frames, long long airtime_us) {
    // Later passes are not reported, even if their count differs. Being watched is not asked for
    // here: it governs only the line with the pass's share, not the warnings below.
    if (c->pass_said) {
        return;
    }
    c->pass_said = true;
    const int cycle_s = c->cycle_s;
    const long long share = channel_share_tenths(airtime_us, cycle_s * 1000LL);
    if (channel_watched(c)) {
        char share_text[kShareTextCapacity];
        channel_share_text(c, share, share_text);
        console_say_formatted(c->console, console_text::kPassShare, frames, frames_word(frames),
                              cycle_s, share_text);
    }
    Allowance least{};
    std::snprintf(least.subject, sizeof least.subject, "%s", console_text::kTheSchedule);
    least.tenths = share;
    // The schedule is already in `least`, so it counts as known and wins a tie. If it takes 250
    // tenths but a rate limit lets through only 50, the limit is kept and, being under 100, brings
    // no warning.
    bool known = true;
    const long long frame_us = least_frame_airtime_us(c);
    take_limits(c, frame_us, &least, &known);
    take_pause(c, frame_us, &least, &known);
    warn_when_too_much(c, least);
    // Spread evenly, the frames keep to a window of N frames in W seconds
    // exactly when the cycle's frames come no faster than N in W.
    const RateLimit &rate = c->rate;
    for (int i = 0; i < rate.count; ++i) {
        const RateWindow &w = rate.windows[i];
        // Cross-multiplied in 64 bits, so nothing is lost to division. With 6 frames in 60 s and a
        // cycle of 300 s, 30 frames fit (1800 against 1800) and 31 do not (1860).
        if (static_cast<long long>(frames) * w.seconds >
            static_cast<long long>(w.frames) * cycle_s) {
            console_say_formatted(c->console, console_text::kPassCannotFit, frames,
                                  frames_word(frames), cycle_s, w.frames, frames_word(w.frames),
                                  w.seconds);
        }
    }
}

ChannelVerdict channel_judge(const Channel *channel, const FrameImage &image, long long now_ms,
                             bool live) {
    ChannelVerdict verdict{ChannelVerdictKind::kGo, 0, -1, 0};
    FrameKey key;
    // Without a limit, or without a key to look the frame up by, the answer is kGo.
    if (!channel_limited(channel) || frame_key(image, &key) != Result::kOk) {
        return verdict;
    }
    judge_frame(ChannelLimits{&channel->rate, channel->dedupe_s}, channel->record, key, now_ms,
                live, &verdict);
    return verdict;
}

void channel_frame_sent(Channel *c, const FrameImage &image, long long at_ms) {
    FrameKey key;
    // A frame without a key is left out of the tally as well as the record, so the summary counts
    // just the frames the limits know of.
    if (!channel_watched(c) || frame_key(image, &key) != Result::kOk) {
        return;
    }
    record_frame_sent(&c->record, key, at_ms);
    ++c->tally_frames;
    c->tally_airtime_us += channel_frame_airtime_us(c, image);
}

// Only the two final refusals count. A kHold frame is still waiting and will be judged again, so
// counting it would report a frame that may yet go.
void channel_frame_passed_over(Channel *c, const ChannelVerdict &verdict) {
    if (verdict.kind == ChannelVerdictKind::kDuplicate) {
        ++c->tally_duplicates;
    } else if (verdict.kind == ChannelVerdictKind::kOverRate) {
        ++c->tally_over_rate;
    }
}

bool channel_held_words(long long wait_ms, long long late_ms, char (&out)[kHeldWordsCapacity]) {
    // Set first, so that `out` is a valid empty string when a wait too short to mention returns
    // false.
    out[0] = '\0';
    if (wait_ms < kHeldSaidMs) {
        return false;
    }
    // Seconds and tenths, the tenth rounded to the nearest.
    const long long wait = (wait_ms + 50) / 100;
    if (late_ms >= kHeldSaidMs) {
        // The lateness past the slot is the delay it already had plus this wait, added before
        // rounding: 2000 and 4260 ms give 63, said as 6.3, beside a wait of 4.3.
        const long long past = (late_ms + wait_ms + 50) / 100;
        std::snprintf(out, sizeof out, console_text::kHeldPastSlot, wait / 10, wait % 10, past / 10,
                      past % 10);
    } else {
        std::snprintf(out, sizeof out, console_text::kHeld, wait / 10, wait % 10);
    }
    return true;
}

void channel_share_text(const Channel *channel, long long tenths, char (&out)[kShareTextCapacity]) {
    // The same bound as in say_summary, so exactly 100.0 % is still a figure; above it only the
    // channel's rate is named.
    if (tenths > kWholeChannelTenths) {
        std::snprintf(out, sizeof out, console_text::kSharePastA, channel->air.bits_per_second);
    } else {
        std::snprintf(out, sizeof out, console_text::kShareOfA, tenths / 10, tenths % 10,
                      channel->air.bits_per_second);
    }
}

void channel_end(Channel *c) {
    if (!channel_watched(c)) {
        return;
    }
    // The timer goes before the last summary, so on_summary_due cannot run afterwards with this
    // Channel as its context.
    loop_cancel_timer(c->loop, &c->summary_timer);
    say_summary(c, false);
}

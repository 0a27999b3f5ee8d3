// The channel in a run: the limits' verdicts, what the schedule allows,
// and the tally of what went out.
#include "run/channel.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"
#include "run/run.h"

namespace {

// In milliseconds, the unit of the loop's clock, so it is added to tally_since_ms as it stands.
constexpr long long kSummaryEveryMs = 3600 * 1000;

// Only a count of exactly 1 takes the singular, so an hour in which nothing went out reads "0
// frames".
const char *frames_word(long long count) {
    return count == 1 ? "frame" : "frames";
}

// "the rate limit of 6 frames in 60 s"
void say_too_much(Run *run, const char *subject, long long tenths) {
    // The share travels as an integer and is split only here: 123 tenths go out as 12 and 3, for
    // "12.3".
    console_say_formatted(&run->console, console_text::kTooMuchOfTheChannel.text, subject,
                          tenths / 10, tenths % 10, channel_air(run).bits_per_second);
}

// The airtime of the least frame this run can send.
long long least_frame_airtime_us(const Run *run) {
    // Stuffed bits are left out because they depend on the content, so a share worked out from
    // this is a lower bound for the frames counted.
    return frame_airtime_us(channel_air(run),
                            hdlc_least_frame_bits(least_frame_length(run->options.path)));
}

// Reports the tally and starts the next one. The clock is read once, so the period reported ends
// exactly where the next begins and no time falls between two summaries.
void say_summary(Run *run, bool hour) {
    ChannelState &c = run->channel;
    const long long now = loop_now_ms(&run->loop);
    const long long period_ms = now - c.tally_since_ms;
    char when[32];
    if (hour) {
        std::snprintf(when, sizeof when, "%s", console_text::kLastHour);
    } else {
        // Rounded to the nearest second: 90400 ms is said as 90, 90500 ms as 91.
        std::snprintf(when, sizeof when, console_text::kLastSeconds, (period_ms + 500) / 1000);
    }
    // Microseconds to tenths of a second, rounded to the nearest: 1234567 us gives 12, said as
    // 1.2.
    const long long tenths_s = (c.tally_airtime_us + 50000) / 100000;
    const long long share = channel_share_tenths(c.tally_airtime_us, period_ms);
    console_say_formatted(&run->console, console_text::kChannelSummary, c.tally_frames,
                          frames_word(c.tally_frames), when, tenths_s / 10, tenths_s % 10,
                          share / 10, share % 10);
    c.tally_frames = 0;
    c.tally_airtime_us = 0;
    c.tally_since_ms = now;
}

// The summary must come before the timer is set again: it moves tally_since_ms to now, and the
// next hour is counted from there. Set first, the timer would be given the deadline that has just
// passed. `context` is the Run, which must stay in place until channel_end cancels the timer.
void on_summary_due(EventLoop *loop, void *context) {
    Run *run = static_cast<Run *>(context);
    say_summary(run, true);
    run->channel.summary_timer =
        loop_add_timer(loop, run->channel.tally_since_ms + kSummaryEveryMs, on_summary_due, run);
}

}  // namespace

// Asks both limits first and then picks one answer, leaving the record unchanged, so a held frame
// can be judged again later. Take a duplicate with 4000 ms still to wait: live input gets
// kDuplicate, a list gets kHold with 4000.
void judge_frame(const ChannelLimits &limits, const ChannelRecord &record, const FrameKey &key,
                 long long now_ms, bool live, ChannelVerdict *verdict) {
    *verdict = ChannelVerdict{ChannelVerdictKind::kGo, 0, -1, 0};
    // Read only when `duplicate` is true, as the time the age is counted from.
    long long sent_at = 0;
    const bool duplicate = limits.dedupe_s > 0 &&
                           dedupe_find(record.recent, key, now_ms,
                                       static_cast<long long>(limits.dedupe_s) * 1000, &sent_at);
    int window = -1;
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

// Both histories are fed whichever option was given, so each judgement finds them in step. `at_ms`
// must be on the clock later passed to judge_frame as now_ms, since ages are the difference of the
// two.
void record_frame_sent(ChannelRecord *record, const FrameKey &key, long long at_ms) {
    send_history_add(&record->sent, at_ms);
    dedupe_add(&record->recent, key, at_ms);
}

void channel_reason(const RateLimit &rate, const ChannelVerdict &verdict,
                    char (&out)[kChannelReasonCapacity]) {
    if (verdict.kind == ChannelVerdictKind::kDuplicate) {
        // Whole seconds, cut rather than rounded: an age of 4900 ms is said as 4.
        std::snprintf(out, sizeof out, console_text::kSentAgo, verdict.age_ms / 1000);
        return;
    }
    // A verdict that names no window carries -1, which must not be used as an index; the first
    // window stands in for it.
    const RateWindow &w = rate.windows[verdict.window >= 0 ? verdict.window : 0];
    std::snprintf(out, sizeof out, console_text::kOverRateLimit, w.frames, frames_word(w.frames),
                  w.seconds);
}

// Digipeaters are counted as commas plus one: "A,B" gives 2, so four addresses with source and
// destination. A null or empty path gives none, which is why it is tested before the count starts
// at 1.
std::size_t least_frame_length(const char *path) {
    std::size_t digipeaters = 0;
    if (path != nullptr && path[0] != '\0') {
        digipeaters = 1;
        for (const char *c = path; *c != '\0'; ++c) {
            digipeaters += *c == ',' ? 1 : 0;
        }
    }
    // The addresses, control and PID, the element.
    return (2 + digipeaters) * kAddressLength + 2 + kPositionElementLength;
}

bool channel_watched(const Run *run) {
    return channel_limited(run) || run->options.air_rate > 0;
}

// Narrower than channel_watched: with --air-rate alone the frames are tallied and summed up, but
// none is held or passed over.
bool channel_limited(const Run *run) {
    return run->options.max_rate.count > 0 || run->options.dedupe_s > 0;
}

// A key-up time of 0 that was given is kept as 0, because kNotGiven marks the absent one. A rate
// of 0 or less takes the default, which also keeps the divisor in frame_airtime_us above 0.
AirSettings channel_air(const Run *run) {
    const Options &o = run->options;
    return AirSettings{
        o.air_rate > 0 ? o.air_rate : kAirRateDefault,
        o.parameter[kTxDelay] != kNotGiven ? o.parameter[kTxDelay] * kKissTimeStepMs
                                           : kTxDelayDefaultMs,
        o.parameter[kTxTail] != kNotGiven ? o.parameter[kTxTail] * kKissTimeStepMs
                                          : kTxTailDefaultMs,
    };
}

void channel_start(Run *run) {
    if (!channel_watched(run)) {
        return;
    }
    const long long frame_us = least_frame_airtime_us(run);
    const long long pause_ms = run->settings.pause_ms;
    const RateLimit &rate = run->options.max_rate;
    // In tenths of a percent like the shares, so 10 % is 100. The comparisons are strict: a share
    // of exactly 10.0 % brings no warning.
    constexpr long long kWarnTenths = kChannelShareWarnPercent * 10LL;
    // Without --cycle and a rate limit, the pause is the schedule: a frame
    // each time it ends.
    if (run->options.cycle_s == 0 && rate.count == 0) {
        const long long share = channel_share_tenths(frame_us, pause_ms);
        if (share > kWarnTenths) {
            char subject[64];
            std::snprintf(subject, sizeof subject, console_text::kAFrameEvery,
                          static_cast<int>(pause_ms / 1000));
            say_too_much(run, subject, share);
        }
    }
    // A window lets N frames go in it, and no more than the pause lets.
    for (int i = 0; i < rate.count; ++i) {
        const RateWindow &w = rate.windows[i];
        const long long window_ms = static_cast<long long>(w.seconds) * 1000;
        // The pauses that fit in the window, rounded up, since a frame may go at its very start:
        // 60 s with a pause of 7 s gives 9. Under a limit of 6 frames in 60 s the smaller figure,
        // 6, is then used.
        const long long by_pause = (window_ms + pause_ms - 1) / pause_ms;
        const long long frames = w.frames < by_pause ? w.frames : by_pause;
        const long long share = channel_share_tenths(frames * frame_us, window_ms);
        if (share > kWarnTenths) {
            char subject[64];
            std::snprintf(subject, sizeof subject, console_text::kTheRateLimit, w.frames,
                          frames_word(w.frames), w.seconds);
            say_too_much(run, subject, share);
        }
    }
    ChannelState &c = run->channel;
    // The tally's start and the first deadline come from one reading of the clock, so the first
    // hourly summary covers the hour from here.
    c.tally_since_ms = loop_now_ms(&run->loop);
    c.summary_timer =
        loop_add_timer(&run->loop, c.tally_since_ms + kSummaryEveryMs, on_summary_due, run);
}

void channel_pass_counted(Run *run, int frames, long long airtime_us) {
    // An unwatched run leaves before pass_said is set.
    if (!channel_watched(run) || run->channel.pass_said) {
        return;
    }
    run->channel.pass_said = true;
    const int cycle_s = run->options.cycle_s;
    const long long share = channel_share_tenths(airtime_us, cycle_s * 1000LL);
    console_say_formatted(&run->console, console_text::kPassShare, frames, frames_word(frames),
                          cycle_s, share / 10, share % 10, channel_air(run).bits_per_second);
    if (share > kChannelShareWarnPercent * 10LL) {
        say_too_much(run, console_text::kTheSchedule, share);
    }
    // Spread evenly, the frames keep to a window of N frames in W seconds
    // exactly when the cycle's frames come no faster than N in W.
    const RateLimit &rate = run->options.max_rate;
    for (int i = 0; i < rate.count; ++i) {
        const RateWindow &w = rate.windows[i];
        // Multiplied out in 64 bits to avoid a rounded division. Against 6 frames in 60 s, a cycle
        // of 300 s fits 30 frames (1800 is not above 1800) but not 31 (1860 is).
        if (static_cast<long long>(frames) * w.seconds >
            static_cast<long long>(w.frames) * cycle_s) {
            console_say_formatted(&run->console, console_text::kPassCannotFit, frames,
                                  frames_word(frames), cycle_s, w.frames, frames_word(w.frames),
                                  w.seconds);
        }
    }
}

ChannelVerdict channel_judge(Run *run, long long now_ms) {
    ChannelVerdict verdict{ChannelVerdictKind::kGo, 0, -1, 0};
    FrameKey key;
    // A frame that no key can be made for is let go, since there is nothing to look it up by.
    if (!channel_limited(run) || frame_key(run->image, &key) != Result::kOk) {
        return verdict;
    }
    judge_frame(ChannelLimits{&run->options.max_rate, run->options.dedupe_s}, run->channel.record,
                key, now_ms, !run->input.regular, &verdict);
    return verdict;
}

void channel_frame_sent(Run *run, long long at_ms) {
    FrameKey key;
    if (!channel_watched(run) || frame_key(run->image, &key) != Result::kOk) {
        return;
    }
    ChannelState &c = run->channel;
    record_frame_sent(&c.record, key, at_ms);
    ++c.tally_frames;
    // The first byte is the KISS command byte, which goes to the TNC and not on the air. Unlike
    // the estimates of channel_start, this counts the bits stuffed into the actual frame.
    c.tally_airtime_us += frame_airtime_us(
        channel_air(run), hdlc_frame_bits(run->image.bytes + 1, run->image.length - 1));
}

void channel_end(Run *run) {
    if (!channel_watched(run)) {
        return;
    }
    // Cancelled first, so that no hourly summary can follow the closing one. An unwatched run has
    // returned by now, having set no timer in channel_start.
    loop_cancel_timer(&run->loop, &run->channel.summary_timer);
    say_summary(run, false);
}

// The channel in a run: the limits' verdicts, what the schedule allows,
// and the tally of what went out.
#include "run/channel/channel.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"

namespace {

constexpr long long kSummaryEveryMs = 3600 * 1000;

const char *frames_word(long long count) {
    return count == 1 ? "frame" : "frames";
}

// "the rate limit of 6 frames in 60 s"
void say_too_much(Channel *c, const char *subject, long long tenths) {
    console_say_formatted(c->console, console_text::kTooMuchOfTheChannel.text, subject, tenths / 10,
                          tenths % 10, c->air.bits_per_second);
}

// The airtime of the least frame this run can send.
long long least_frame_airtime_us(const Channel *c) {
    return frame_airtime_us(c->air, hdlc_least_frame_bits(c->least_frame_length));
}

void say_summary(Channel *c, bool hour) {
    const long long now = loop_now_ms(c->loop);
    const long long period_ms = now - c->tally_since_ms;
    char when[32];
    if (hour) {
        std::snprintf(when, sizeof when, "%s", console_text::kLastHour);
    } else {
        std::snprintf(when, sizeof when, console_text::kLastSeconds, (period_ms + 500) / 1000);
    }
    const long long tenths_s = (c->tally_airtime_us + 50000) / 100000;
    const long long share = channel_share_tenths(c->tally_airtime_us, period_ms);
    console_say_formatted(c->console, console_text::kChannelSummary, c->tally_frames,
                          frames_word(c->tally_frames), when, tenths_s / 10, tenths_s % 10,
                          share / 10, share % 10);
    c->tally_frames = 0;
    c->tally_airtime_us = 0;
    c->tally_since_ms = now;
}

void on_summary_due(EventLoop *loop, void *context) {
    Channel *c = static_cast<Channel *>(context);
    say_summary(c, true);
    c->summary_timer = loop_add_timer(loop, c->tally_since_ms + kSummaryEveryMs, on_summary_due, c);
}

}  // namespace

void judge_frame(const ChannelLimits &limits, const ChannelRecord &record, const FrameKey &key,
                 long long now_ms, bool live, ChannelVerdict *verdict) {
    *verdict = ChannelVerdict{ChannelVerdictKind::kGo, 0, -1, 0};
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

void record_frame_sent(ChannelRecord *record, const FrameKey &key, long long at_ms) {
    send_history_add(&record->sent, at_ms);
    dedupe_add(&record->recent, key, at_ms);
}

void channel_reason(const RateLimit &rate, const ChannelVerdict &verdict,
                    char (&out)[kChannelReasonCapacity]) {
    if (verdict.kind == ChannelVerdictKind::kDuplicate) {
        std::snprintf(out, sizeof out, console_text::kSentAgo, verdict.age_ms / 1000);
        return;
    }
    const RateWindow &w = rate.windows[verdict.window >= 0 ? verdict.window : 0];
    std::snprintf(out, sizeof out, console_text::kOverRateLimit, w.frames, frames_word(w.frames),
                  w.seconds);
}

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

void channel_init(Channel *channel, const Options &options, int pause_ms, Console *console,
                  EventLoop *loop) {
    *channel = Channel{};
    channel->console = console;
    channel->loop = loop;
    channel->rate = options.max_rate;
    channel->dedupe_s = options.dedupe_s;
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

bool channel_limited(const Channel *channel) {
    return channel->rate.count > 0 || channel->dedupe_s > 0;
}

long long channel_frame_airtime_us(const Channel *channel, const FrameImage &image) {
    return frame_airtime_us(channel->air, hdlc_frame_bits(image.bytes + 1, image.length - 1));
}

void channel_start(Channel *c) {
    if (!channel_watched(c)) {
        return;
    }
    const long long frame_us = least_frame_airtime_us(c);
    const long long pause_ms = c->pause_ms;
    const RateLimit &rate = c->rate;
    constexpr long long kWarnTenths = kChannelShareWarnPercent * 10LL;
    // Without --cycle and a rate limit, the pause is the schedule: a frame
    // each time it ends.
    if (c->cycle_s == 0 && rate.count == 0) {
        const long long share = channel_share_tenths(frame_us, pause_ms);
        if (share > kWarnTenths) {
            char subject[64];
            std::snprintf(subject, sizeof subject, console_text::kAFrameEvery,
                          static_cast<int>(pause_ms / 1000));
            say_too_much(c, subject, share);
        }
    }
    // A window lets N frames go in it, and no more than the pause lets.
    for (int i = 0; i < rate.count; ++i) {
        const RateWindow &w = rate.windows[i];
        const long long window_ms = static_cast<long long>(w.seconds) * 1000;
        const long long by_pause = (window_ms + pause_ms - 1) / pause_ms;
        const long long frames = w.frames < by_pause ? w.frames : by_pause;
        const long long share = channel_share_tenths(frames * frame_us, window_ms);
        if (share > kWarnTenths) {
            char subject[64];
            std::snprintf(subject, sizeof subject, console_text::kTheRateLimit, w.frames,
                          frames_word(w.frames), w.seconds);
            say_too_much(c, subject, share);
        }
    }
    c->tally_since_ms = loop_now_ms(c->loop);
    c->summary_timer =
        loop_add_timer(c->loop, c->tally_since_ms + kSummaryEveryMs, on_summary_due, c);
}

void channel_pass_counted(Channel *c, int frames, long long airtime_us) {
    if (!channel_watched(c) || c->pass_said) {
        return;
    }
    c->pass_said = true;
    const int cycle_s = c->cycle_s;
    const long long share = channel_share_tenths(airtime_us, cycle_s * 1000LL);
    console_say_formatted(c->console, console_text::kPassShare, frames, frames_word(frames),
                          cycle_s, share / 10, share % 10, c->air.bits_per_second);
    if (share > kChannelShareWarnPercent * 10LL) {
        say_too_much(c, console_text::kTheSchedule, share);
    }
    // Spread evenly, the frames keep to a window of N frames in W seconds
    // exactly when the cycle's frames come no faster than N in W.
    const RateLimit &rate = c->rate;
    for (int i = 0; i < rate.count; ++i) {
        const RateWindow &w = rate.windows[i];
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
    if (!channel_limited(channel) || frame_key(image, &key) != Result::kOk) {
        return verdict;
    }
    judge_frame(ChannelLimits{&channel->rate, channel->dedupe_s}, channel->record, key, now_ms,
                live, &verdict);
    return verdict;
}

void channel_frame_sent(Channel *c, const FrameImage &image, long long at_ms) {
    FrameKey key;
    if (!channel_watched(c) || frame_key(image, &key) != Result::kOk) {
        return;
    }
    record_frame_sent(&c->record, key, at_ms);
    ++c->tally_frames;
    c->tally_airtime_us += channel_frame_airtime_us(c, image);
}

void channel_end(Channel *c) {
    if (!channel_watched(c)) {
        return;
    }
    loop_cancel_timer(c->loop, &c->summary_timer);
    say_summary(c, false);
}

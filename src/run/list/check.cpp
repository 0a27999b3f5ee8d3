// --check: what each line of a list would become, without a port.
#include "run/list/check.h"

#include <cstdio>
#include <cstring>

#include "run/console_text.h"
#include "run/list/schedule.h"

namespace {

// What --check counts.
struct CheckCounts {
    long pieces;
    long frames;
    long not_sent;
    long malformed;
    long held;         // by the rate limit
    long passed_over;  // by the limits
};

// One pass as the run would time it, for the limits: frame k at its share
// of the cycle (--cycle, a list counted first) and one pause after the
// frame before, on a clock of the check's own from 0.
struct CheckTime {
    long long now_ms;
    long long last_sent_ms;
    long long pause_ms;
    long long cycle_ms;  // 0: frames one pause apart
    int frames;          // the pass's, with --cycle
    int sent;
};

// What the limits would do to the frame in the sender's image, said after
// its verdict; `channel` is the check's own, so that nothing it records
// reaches the run's.
void put_limits(ListSender *list, Channel *channel, CheckTime *t, CheckCounts *counts,
                TextWriter *w) {
    const FrameImage &image = list->sender->image;
    const bool live = !list->input.regular;
    long long due = t->sent > 0 ? t->last_sent_ms + t->pause_ms : 0;
    if (t->cycle_ms > 0 && t->sent < t->frames) {
        const long long share = t->sent * t->cycle_ms / t->frames;
        due = share > due ? share : due;
    }
    t->now_ms = due > t->now_ms ? due : t->now_ms;
    long long held_ms = 0;
    ChannelVerdict verdict = channel_judge(channel, image, t->now_ms, live);
    ChannelVerdict held = verdict;
    while (verdict.kind == ChannelVerdictKind::kHold) {
        held = verdict;
        held_ms += verdict.wait_ms;
        t->now_ms += verdict.wait_ms;
        verdict = channel_judge(channel, image, t->now_ms, live);
    }
    char reason[kChannelReasonCapacity];
    if (held_ms > 0) {
        ++counts->held;
        channel_reason(channel->rate, held, reason);
        char seconds[32];
        const long long tenths = (held_ms + 50) / 100;
        std::snprintf(seconds, sizeof seconds, console_text::kCheckHeld, tenths / 10, tenths % 10);
        put_text(w, seconds);
        put_text(w, reason);
        put_text(w, console_text::kCheckHeldEnd);
    }
    if (verdict.kind != ChannelVerdictKind::kGo) {
        ++counts->passed_over;
        channel_reason(channel->rate, verdict, reason);
        put_text(w, console_text::kCheckPassedOver);
        put_text(w, reason);
        put_text(w, console_text::kCheckHeldEnd);
        return;
    }
    channel_frame_sent(channel, image, t->now_ms);
    t->last_sent_ms = t->now_ms;
    ++t->sent;
}

// The longest verdict after "FILE:LINE": the header of a frame (8
// digipeaters), its position and what the limits do to it, or a reason.
constexpr std::size_t kVerdictCapacity = 256 + 2 * kChannelReasonCapacity;

// --check's verdict on one piece, after FILE:LINE:, as text; with the
// limits, what they would do to a frame.
void put_verdict(ListSender *list, Channel *channel, Result framed, const PositionElement &element,
                 const Refusal &why, CheckTime *time, CheckCounts *counts, TextWriter *w) {
    const FrameImage &image = list->sender->image;
    Ax25Frame frame;
    Position position{};
    if (framed == Result::kOk && ax25_decode(image.bytes, image.length, &frame) == Result::kOk &&
        decode_position_element(element.bytes, sizeof element.bytes, &position) == Result::kOk) {
        ++counts->frames;
        put_text(w, console_text::kCheckFrame);
        ax25_put_header(w, frame);
        put_text(w, console_text::kCheckAt);
        put_degrees(w, position.latitude);
        put_char(w, ' ');
        put_degrees(w, position.longitude);
        if (channel_limited(channel)) {
            put_limits(list, channel, time, counts, w);
        }
        return;
    }
    const bool malformed = refusal_is_malformed(why);
    ++*(malformed ? &counts->malformed : &counts->not_sent);
    put_text(w, malformed ? console_text::kCheckMalformed : console_text::kCheckNotSent);
    put_refusal(w, why);
}

}  // namespace

// --check: one pass over the input, no port, no pause. Each piece is
// translated and framed as a run would, and its verdict said the way
// compilers say theirs, FILE:LINE: ..., so that an editor can jump to it.
RunStatus check_input(ListSender *list, CheckSays says) {
    const bool every_line = says == CheckSays::kEveryLine;
    const char *name = list->input_name;
    CheckCounts counts{};
    long line = 0;
    Piece piece{};
    Refusal why{};
    PositionElement element;
    CheckTime time{0, 0, list->pause_ms > 0 ? list->pause_ms : kPauseMinSeconds * 1000LL, 0, 0, 0};
    // The check judges the limits on a channel of its own: what it records
    // is not the run's, which --check-first goes on to.
    Channel trial = *list->channel;
    if (list->options->cycle_s > 0 && list->input.regular) {
        long long airtime_us = 0;
        const RunStatus counted = count_frames(list, &time.frames, &airtime_us);
        if (counted != RunStatus::kGoOn) {
            return counted;
        }
        time.cycle_ms = list->options->cycle_s * 1000LL;
        // What a pass takes of the channel, as the run says it at its
        // first pass.
        if (every_line) {
            channel_pass_counted(&trial, time.frames, airtime_us);
        }
    }
    Console *console = list->console;
    Sender *s = list->sender;
    while (!run_stopped() && console->error == 0 &&
           input_read_piece(&list->input, &piece) == Result::kOk) {
        if (!piece.continues_line) {
            ++line;
        }
        ++counts.pieces;
        const Result framed = frame_piece(piece, list->frame, &s->image, &s->kiss, &element, &why);
        char verdict[kVerdictCapacity];
        TextWriter w = text_writer(verdict, sizeof verdict);
        const long malformed_before = counts.malformed;
        put_verdict(list, &trial, framed, element, why, &time, &counts, &w);
        if (!every_line && counts.malformed == malformed_before) {
            continue;
        }
        console_write_shown(console, name, std::strlen(name));
        console_say_formatted(console, console_text::kCheckPlace, line);
        console_write(console, verdict, w.used);
        console_say(console, "\n");
    }
    if (run_stopped()) {
        return stop_run(console);
    }
    if (console->error != 0) {
        return RunStatus::kFailed;
    }
    const RunStatus ended = end_of_pieces(list);
    if (ended != RunStatus::kGoOn) {
        return ended;
    }
    const bool unfit = counts.malformed > 0 || counts.frames == 0;
    if (!every_line && !unfit) {
        return RunStatus::kGoOn;
    }
    console_say_formatted(
        console, console_text::kCheckSummary, counts.pieces, counts.pieces == 1 ? "line" : "lines",
        counts.frames, counts.frames == 1 ? "frame" : "frames", counts.not_sent, counts.malformed);
    if (channel_limited(&trial)) {
        console_say_formatted(console, console_text::kCheckLimits, counts.held,
                              counts.held == 1 ? "frame" : "frames", counts.passed_over);
    }
    if (counts.frames == 0) {
        console_write_shown(console, name, std::strlen(name));
        console_say(console, console_text::kCheckNoFrame);
    }
    if (unfit) {
        return RunStatus::kCheckFailed;
    }
    return every_line ? RunStatus::kDone : RunStatus::kGoOn;
}

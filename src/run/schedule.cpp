// The schedule of a run: the passes over the input (one, --repeat's, or
// --cycle's on the clock), each frame of a pass at its time, the pause
// after it.
#include "run/schedule.h"

#include "common/clock.h"
#include "run/console_text.h"
#include "run/link_session.h"

namespace {

// How often the wall clock is looked at while a pass is waited for, and
// how far it may move against the monotonic clock before that counts as a
// step of the clock, said once.
constexpr long long kWallClockLookMs = 1000;
constexpr long long kClockStepMs = 2000;
// A wait for a pass that lasts longer than this is said first.
constexpr long long kSayNextPassMs = 5000;

long long now_ms(Run *run) {
    return loop_now_ms(&run->loop);
}

// Waits until the monotonic clock says `due_ms`, what was said shown first.
void wait_until(Run *run, long long due_ms) {
    const long long left = due_ms - now_ms(run);
    if (left > 0) {
        run_pause(run, left < 3600000 ? static_cast<int>(left) : 3600000);
    }
}

void say_next_pass(Run *run, long long start_ms, long long utc_ms) {
    if (start_ms - utc_ms > kSayNextPassMs) {
        char when[kIsoTimeLength + 1];
        format_utc(start_ms / 1000, when);
        console_say_formatted(&run->console, console_text::kNextPass, when);
    }
}

// The wall clock against the monotonic one: a step since the last look is
// said, and true returned.
bool clock_stepped(Run *run, long long utc_ms) {
    const long long offset = utc_ms - now_ms(run);
    if (!run->wall_offset_known) {
        run->wall_offset_known = true;
        run->wall_offset_ms = offset;
        return false;
    }
    const long long step = offset - run->wall_offset_ms;
    if (step <= kClockStepMs && step >= -kClockStepMs) {
        return false;
    }
    run->wall_offset_ms = offset;
    const long long seconds = step >= 0 ? (step + 500) / 1000 : -((-step + 500) / 1000);
    console_say_formatted(&run->console, console_text::kClockStepped, seconds);
    return true;
}

// The input once more, as it is now: a list that an editor replaced, or
// sed -i, is read anew; one that is gone ends the run.
RunStatus reopen_input(Run *run) {
    input_close(&run->input);
    if (input_open(&run->input, run->settings.input_name) != Result::kOk) {
        return input_unopenable(run, run->settings.input_name);
    }
    return RunStatus::kGoOn;
}

}  // namespace

// The frames the input gives now, for --cycle to spread them over its
// pass, and (when the channel is watched) their time on the air; the input
// is back at its start afterwards.
RunStatus count_frames(Run *run, int *frames, long long *airtime_us) {
    Piece piece{};
    PositionElement element;
    const bool watched = channel_watched(run);
    const AirSettings air = channel_air(run);
    *frames = 0;
    *airtime_us = 0;
    while (input_read_piece(&run->input, &piece) == Result::kOk) {
        if (frame_piece(piece, run->frame, &run->image, &run->kiss, &element, nullptr) ==
            Result::kOk) {
            ++*frames;
            if (watched) {
                *airtime_us += frame_airtime_us(
                    air, hdlc_frame_bits(run->image.bytes + 1, run->image.length - 1));
            }
        }
    }
    const RunStatus ended = end_of_pieces(run);
    if (ended != RunStatus::kGoOn) {
        return ended;
    }
    if (input_rewind(&run->input) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToReadInput,
                              run->settings.input_name);
        return RunStatus::kFailed;
    }
    return RunStatus::kGoOn;
}

namespace {

// One pass of the input and how far it got.
struct Pass {
    long long start_ms;       // --cycle: when it began, on the wall clock (UTC)
    long long start_mono_ms;  // the same on the monotonic clock, which times its frames
    int frames;               // --cycle: the frames it gives, to spread them evenly
    int sent;
};

// When the next frame of a --cycle pass may go, on the monotonic clock:
// at its share of the cycle, and not before one pause after the last
// frame. A step of the wall clock during a pass moves none of its frames.
long long frame_due_ms(const Run *run, const Pass &pass) {
    const long long cycle_ms = static_cast<long long>(run->options.cycle_s) * 1000;
    // A list that gave more frames than were counted (edited meanwhile):
    // the rest go one pause apart.
    const long long due =
        pass.sent < pass.frames ? pass.start_mono_ms + pass.sent * cycle_ms / pass.frames : 0;
    const long long earliest = run->last_frame_ms + run->settings.pause_ms;
    return due > earliest ? due : earliest;
}

// Waits for the next pass's start on the wall clock, the first after
// `*last_start_ms`, looking at the clock every second: a step of it is said
// and the start found anew from the time it now shows, so that neither a
// step forward nor one back holds the station silent.
RunStatus wait_for_pass(Run *run, Pass *pass, long long *last_start_ms) {
    const int cycle_s = run->options.cycle_s;
    const int offset_s = run->options.offset_s;
    long long utc = run_utc_ms(run);
    static_cast<void>(clock_stepped(run, utc));
    // The next start after the last one, even when the pass took no time.
    pass->start_ms =
        next_pass_start_ms(utc > *last_start_ms ? utc : *last_start_ms + 1, cycle_s, offset_s);
    say_next_pass(run, pass->start_ms, utc);
    for (;;) {
        if (run_stopped()) {
            return stop_run(run);
        }
        utc = run_utc_ms(run);
        if (clock_stepped(run, utc)) {
            // Back: the start the clock now leads to, not the old one a
            // whole step away. Forward past the start: the pass begins now.
            const long long again = next_pass_start_ms(utc, cycle_s, offset_s);
            if (again < pass->start_ms) {
                pass->start_ms = again;
            }
            say_next_pass(run, pass->start_ms, utc);
        }
        if (utc >= pass->start_ms) {
            break;
        }
        const long long left = pass->start_ms - utc;
        run_pause(run, static_cast<int>(left < kWallClockLookMs ? left : kWallClockLookMs));
    }
    *last_start_ms = pass->start_ms;
    pass->start_mono_ms = now_ms(run);
    return RunStatus::kGoOn;
}

// With --explain, why the piece just announced gives no frame.
void explain(Run *run, const Refusal &why) {
    char text[kRefusalTextCapacity];
    TextWriter w = text_writer(text, sizeof text);
    put_refusal(&w, why);
    console_say(&run->console, console_text::kPassedOver);
    console_write(&run->console, text, w.used);
    console_say(&run->console, console_text::kPassedOverEnd);
}

// The limits' verdict on the frame just made, as it would go now: a
// list's frame over the rate limit is held until it fits (said), then
// judged again. kGo, or why it is passed over; after a stop, whatever the
// wait ended with.
ChannelVerdict hold_for_limits(Run *run) {
    for (;;) {
        const ChannelVerdict verdict = channel_judge(run, now_ms(run));
        if (verdict.kind != ChannelVerdictKind::kHold) {
            return verdict;
        }
        char reason[kChannelReasonCapacity];
        channel_reason(run->options.max_rate, verdict, reason);
        console_say_formatted(&run->console, console_text::kHeld, (verdict.wait_ms + 999) / 1000);
        console_say(&run->console, reason);
        console_say(&run->console, console_text::kHeldEnd);
        wait_until(run, now_ms(run) + verdict.wait_ms);
        if (run_stopped()) {
            return verdict;
        }
    }
}

// After the announcement of a frame the limits pass over: why, always.
void say_passed_over(Run *run, const ChannelVerdict &verdict) {
    char reason[kChannelReasonCapacity];
    channel_reason(run->options.max_rate, verdict, reason);
    console_say(&run->console, console_text::kPassedOver);
    console_say(&run->console, reason);
    console_say(&run->console, console_text::kPassedOverEnd);
}

// Every piece is announced; one that gives a frame is sent. Without
// --cycle the pause follows each frame; with it each frame waits for its
// share of the cycle, and one pause after the frame before. The tail of an
// over-long line is never taken for a packet. A frame is never cut: a stop
// that is asked for, or a console that can no longer be written, ends the
// run between frames. RunStatus::kGoOn at the end of the input.
RunStatus read_pass(Run *run, Pass *pass) {
    Piece piece{};
    Refusal why{};
    PositionElement element;
    const bool cycle = run->options.cycle_s > 0;
    while (!run_stopped() && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            return end_of_pieces(run);
        }
        const Result framed = frame_piece(piece, run->frame, &run->image, &run->kiss, &element,
                                          run->options.explain ? &why : nullptr);
        // With --cycle a frame waits for its share of the cycle before it
        // is announced: the log says a frame when it goes, and one that a
        // stop kept back is never said.
        if (framed == Result::kOk && cycle) {
            wait_until(run, frame_due_ms(run, *pass));
            if (run_stopped()) {
                break;
            }
        }
        ChannelVerdict verdict{ChannelVerdictKind::kGo, 0, -1, 0};
        if (framed == Result::kOk) {
            verdict = hold_for_limits(run);
            if (run_stopped()) {
                break;
            }
        }
        console_announce_piece(&run->console, piece.text, piece.length);
        if (framed != Result::kOk) {
            if (run->options.explain) {
                explain(run, why);
            }
            continue;
        }
        if (verdict.kind != ChannelVerdictKind::kGo) {
            say_passed_over(run, verdict);
            continue;
        }
        console_show_element(&run->console, element);
        // The frame is not begun when its text cannot be shown: what the
        // console holds goes out first, and a reader that has gone is
        // found out before the TNC gets anything.
        console_flush(&run->console);
        if (run->console.error != 0 || run_stopped()) {
            break;
        }
        if (send_whole(run, run->kiss) != Result::kOk) {
            return run_stopped() ? stop_run(run) : RunStatus::kFailed;
        }
        record_frame(run);
        run->last_frame_ms = now_ms(run);
        channel_frame_sent(run, run->last_frame_ms);
        ++pass->sent;
        console_flush(&run->console);  // show this frame's text before the wait
        if (!cycle && run->console.error == 0) {
            run_pause(run, run->settings.pause_ms);
        }
    }
    return run_stopped() ? stop_run(run) : RunStatus::kFailed;
}

}  // namespace

// What a read that ended the pieces means: the end of the input, or the
// status of a read error or a stop.
RunStatus end_of_pieces(Run *run) {
    if (run->input.failed) {
        console_say_formatted(&run->console, console_text::kUnableToReadInput,
                              run->settings.input_name);
        return RunStatus::kFailed;
    }
    return run->input.stopped ? stop_run(run) : RunStatus::kGoOn;
}

// The passes over the input: one, or with --repeat one after another, each
// of the input as it then is, a pass that sent nothing followed by a pause
// (so that a list without a report does not spin). With --cycle each pass
// starts on the clock, its frames spread over the cycle; the pause still
// follows its last frame, and a pass that runs past the next start lets
// that start go by.
RunStatus send_passes(Run *run) {
    const bool cycle = run->options.cycle_s > 0;
    long long last_start_ms = 0;
    for (bool first = true;; first = false) {
        Pass pass{0, 0, 0, 0};
        if (cycle) {
            RunStatus status = wait_for_pass(run, &pass, &last_start_ms);
            if (status == RunStatus::kGoOn && !first) {
                status = reopen_input(run);
            }
            long long airtime_us = 0;
            if (status == RunStatus::kGoOn) {
                status = count_frames(run, &pass.frames, &airtime_us);
            }
            if (status == RunStatus::kGoOn) {
                channel_pass_counted(run, pass.frames, airtime_us);
            }
            if (status != RunStatus::kGoOn) {
                return status;
            }
        } else if (!first) {
            const RunStatus status = reopen_input(run);
            if (status != RunStatus::kGoOn) {
                return status;
            }
        }
        const RunStatus status = read_pass(run, &pass);
        if (status != RunStatus::kGoOn) {
            return status;
        }
        if (!run->options.repeat) {
            return run_stopped() ? stop_run(run) : RunStatus::kDone;
        }
        if (cycle && pass.sent > 0) {
            wait_until(run, run->last_frame_ms + run->settings.pause_ms);
        } else if (!cycle && pass.sent == 0) {
            run_pause(run, run->settings.pause_ms);
        }
        if (run_stopped()) {
            return stop_run(run);
        }
    }
}

long long next_pass_start_ms(long long utc_ms, int cycle_s, int offset_s) {
    // Every whole number of cycles since 1970-01-01 00:00 UTC, plus the
    // offset: each cycle keeps its period across midnight, and a restart
    // keeps the schedule.
    const long long cycle_ms = static_cast<long long>(cycle_s) * 1000;
    const long long since = utc_ms - static_cast<long long>(offset_s) * 1000;
    // Division cuts towards zero: up to the next start for a time after
    // the epoch, already up for one before it.
    long long k = since / cycle_ms;
    if (k * cycle_ms < since) {
        ++k;
    }
    return k * cycle_ms + static_cast<long long>(offset_s) * 1000;
}

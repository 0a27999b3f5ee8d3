// The schedule of a run: the passes over the input (one, --repeat's, or
// --cycle's on the clock), each frame of a pass at its time, the pause
// after it.
#include "run/list/schedule.h"

#include "common/clock.h"
#include "run/console_text.h"

namespace {

// How often the wall clock is looked at while a pass is waited for, and
// how far it may move against the monotonic clock before that counts as a
// step of the clock, said once.
constexpr long long kWallClockLookMs = 1000;
constexpr long long kClockStepMs = 2000;
// A wait for a pass that lasts longer than this is said first.
constexpr long long kSayNextPassMs = 5000;

long long now_ms(const ListSender *list) {
    return loop_now_ms(list->loop);
}

// Waits until the monotonic clock says `due_ms`, what was said shown first.
void wait_until(ListSender *list, long long due_ms) {
    const long long left = due_ms - now_ms(list);
    if (left > 0) {
        static_cast<void>(loop_pause(list->loop, left < 3600000 ? left : 3600000));
    }
}

void say_next_pass(ListSender *list, long long start_ms, long long utc_ms) {
    if (start_ms - utc_ms > kSayNextPassMs) {
        char when[kIsoTimeLength + 1];
        format_utc(start_ms / 1000, when);
        console_say_formatted(list->console, console_text::kNextPass, when);
    }
}

// --cycle: the wall clock less the monotonic one when last looked at, to
// see the wall clock stepped (a Raspberry Pi's at boot, by NTP).
struct WallClockWatch {
    bool known;
    long long offset_ms;
};

// The wall clock against the monotonic one: a step since the last look is
// said, and true returned.
bool clock_stepped(ListSender *list, WallClockWatch *watch, long long utc_ms) {
    const long long offset = utc_ms - now_ms(list);
    if (!watch->known) {
        watch->known = true;
        watch->offset_ms = offset;
        return false;
    }
    const long long step = offset - watch->offset_ms;
    if (step <= kClockStepMs && step >= -kClockStepMs) {
        return false;
    }
    watch->offset_ms = offset;
    const long long seconds = step >= 0 ? (step + 500) / 1000 : -((-step + 500) / 1000);
    console_say_formatted(list->console, console_text::kClockStepped, seconds);
    return true;
}

// The input once more, as it is now: a list that an editor replaced, or
// sed -i, is read anew; one that is gone ends the run.
RunStatus reopen_input(ListSender *list) {
    input_close(&list->input);
    if (input_open(&list->input, list->input_name) != Result::kOk) {
        return input_unopenable(list, list->input_name);
    }
    return RunStatus::kGoOn;
}

}  // namespace

// The frames the input gives now, for --cycle to spread them over its
// pass, and their time on the air; the input is back at its start
// afterwards.
RunStatus count_frames(ListSender *list, int *frames, long long *airtime_us) {
    Piece piece{};
    PositionElement element;
    Sender *s = list->sender;
    *frames = 0;
    *airtime_us = 0;
    while (input_read_piece(&list->input, &piece) == Result::kOk) {
        if (frame_piece(piece, list->frame, &s->image, &s->kiss, &element, nullptr) ==
            Result::kOk) {
            ++*frames;
            *airtime_us += channel_frame_airtime_us(list->channel, s->image);
        }
    }
    const RunStatus ended = end_of_pieces(list);
    if (ended != RunStatus::kGoOn) {
        return ended;
    }
    if (input_rewind(&list->input) != Result::kOk) {
        console_say_formatted(list->console, console_text::kUnableToReadInput, list->input_name);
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
// at its share of the cycle (its slot, in `*slot_ms`), and not before one
// pause after the last frame. A step of the wall clock during a pass moves
// none of its frames.
long long frame_due_ms(const ListSender *list, const Pass &pass, long long *slot_ms) {
    const long long cycle_ms = static_cast<long long>(list->options->cycle_s) * 1000;
    const long long earliest = list->sender->last_sent_ms + list->pause_ms;
    // A list that gave more frames than were counted (edited meanwhile):
    // the rest go one pause apart, which is their slot.
    *slot_ms = pass.sent < pass.frames ? pass.start_mono_ms + pass.sent * cycle_ms / pass.frames
                                       : earliest;
    return *slot_ms > earliest ? *slot_ms : earliest;
}

// Waits for the next pass's start on the wall clock, the first after
// `*last_start_ms`, looking at the clock every second: a step of it is said
// and the start found anew from the time it now shows, so that neither a
// step forward nor one back holds the station silent.
RunStatus wait_for_pass(ListSender *list, WallClockWatch *watch, Pass *pass,
                        long long *last_start_ms) {
    const int cycle_s = list->options->cycle_s;
    const int offset_s = list->options->offset_s;
    long long utc = loop_utc_ms(list->loop);
    static_cast<void>(clock_stepped(list, watch, utc));
    // The next start after the last one, even when the pass took no time.
    pass->start_ms =
        next_pass_start_ms(utc > *last_start_ms ? utc : *last_start_ms + 1, cycle_s, offset_s);
    say_next_pass(list, pass->start_ms, utc);
    for (;;) {
        if (run_stopped()) {
            return stop_run(list->console);
        }
        utc = loop_utc_ms(list->loop);
        if (clock_stepped(list, watch, utc)) {
            // Back: the start the clock now leads to, not the old one a
            // whole step away. Forward past the start: the pass begins now.
            const long long again = next_pass_start_ms(utc, cycle_s, offset_s);
            if (again < pass->start_ms) {
                pass->start_ms = again;
            }
            say_next_pass(list, pass->start_ms, utc);
        }
        if (utc >= pass->start_ms) {
            break;
        }
        const long long left = pass->start_ms - utc;
        static_cast<void>(
            loop_pause(list->loop, left < kWallClockLookMs ? left : kWallClockLookMs));
    }
    *last_start_ms = pass->start_ms;
    pass->start_mono_ms = now_ms(list);
    return RunStatus::kGoOn;
}

// With --explain, why the piece just announced gives no frame.
void explain(ListSender *list, const Refusal &why) {
    char text[kRefusalTextCapacity];
    TextWriter w = text_writer(text, sizeof text);
    put_refusal(&w, why);
    console_say(list->console, console_text::kPassedOver);
    console_write(list->console, text, w.used);
    console_say(list->console, console_text::kPassedOverEnd);
}

// Every piece is announced; one that gives a frame goes down the send
// path. Without --cycle the pause follows each frame sent; with it each
// frame waits for its share of the cycle, and one pause after the frame
// before. The tail of an over-long line is never taken for a packet. A
// frame is never cut: a stop that is asked for, or a console that can no
// longer be written, ends the run between frames. RunStatus::kGoOn at the
// end of the input.
RunStatus read_pass(ListSender *list, Pass *pass) {
    Piece piece{};
    Refusal why{};
    PositionElement element;
    Sender *s = list->sender;
    const bool cycle = list->options->cycle_s > 0;
    const bool explained = list->options->explain;
    while (!run_stopped() && list->console->error == 0) {
        if (input_read_piece(&list->input, &piece) != Result::kOk) {
            return end_of_pieces(list);
        }
        if (frame_piece(piece, list->frame, &s->image, &s->kiss, &element,
                        explained ? &why : nullptr) != Result::kOk) {
            console_announce_piece(list->console, piece.text, piece.length);
            if (explained) {
                explain(list, why);
            }
            continue;
        }
        // With --cycle a frame waits for its share of the cycle before it
        // is announced: the log says a frame when it goes, and one that a
        // stop kept back is never said. Its slot is when it was due (a
        // list's frame without --cycle is due as it is read).
        long long slot_ms = now_ms(list);
        if (cycle) {
            wait_until(list, frame_due_ms(list, *pass, &slot_ms));
            if (run_stopped()) {
                break;
            }
        }
        SendOutcome outcome = SendOutcome::kPassedOver;
        const RunStatus sent =
            send_frame(s, element, FrameWords{piece.text, piece.length, nullptr, list->says_header},
                       slot_ms, &outcome);
        if (sent != RunStatus::kGoOn) {
            return sent;
        }
        if (outcome != SendOutcome::kSent) {
            continue;
        }
        ++pass->sent;
        if (!cycle && list->console->error == 0) {
            static_cast<void>(loop_pause(list->loop, list->pause_ms));
        }
    }
    return run_stopped() ? stop_run(list->console) : RunStatus::kFailed;
}

}  // namespace

// The passes over the input: one, or with --repeat one after another, each
// of the input as it then is, a pass that sent nothing followed by a pause
// (so that a list without a report does not spin). With --cycle each pass
// starts on the clock, its frames spread over the cycle; the pause still
// follows its last frame, and a pass that runs past the next start lets
// that start go by.
RunStatus send_passes(ListSender *list) {
    const bool cycle = list->options->cycle_s > 0;
    WallClockWatch watch{false, 0};
    long long last_start_ms = 0;
    for (bool first = true;; first = false) {
        Pass pass{0, 0, 0, 0};
        if (cycle) {
            RunStatus status = wait_for_pass(list, &watch, &pass, &last_start_ms);
            if (status == RunStatus::kGoOn && !first) {
                status = reopen_input(list);
            }
            long long airtime_us = 0;
            if (status == RunStatus::kGoOn) {
                status = count_frames(list, &pass.frames, &airtime_us);
            }
            if (status == RunStatus::kGoOn) {
                channel_pass_counted(list->channel, pass.frames, airtime_us);
            }
            if (status != RunStatus::kGoOn) {
                return status;
            }
        } else if (!first) {
            const RunStatus status = reopen_input(list);
            if (status != RunStatus::kGoOn) {
                return status;
            }
        }
        const RunStatus status = read_pass(list, &pass);
        if (status != RunStatus::kGoOn) {
            return status;
        }
        if (!list->options->repeat) {
            return run_stopped() ? stop_run(list->console) : RunStatus::kDone;
        }
        if (cycle && pass.sent > 0) {
            wait_until(list, list->sender->last_sent_ms + list->pause_ms);
        } else if (!cycle && pass.sent == 0) {
            static_cast<void>(loop_pause(list->loop, list->pause_ms));
        }
        if (run_stopped()) {
            return stop_run(list->console);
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

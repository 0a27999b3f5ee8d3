// The schedule of a run: the passes over the input (one, --repeat's, or
// --cycle's on the clock), each frame of a pass at its time, the pause
// after it.
#include "run/schedule.h"

#include "run/console_text.h"
#include "run/link_session.h"

namespace {

// Waits until the run's clock says `utc_ms`, what was said shown first.
void wait_until(Run *run, long long utc_ms) {
    console_flush(&run->console);
    for (long long now = run_utc_ms(run); now < utc_ms && !run_stopped(); now = run_utc_ms(run)) {
        const long long left = utc_ms - now;
        run_pause(run, left < 3600000 ? static_cast<int>(left) : 3600000);
    }
}

// The input once more, as it is now: a list that an editor replaced, or
// sed -i, is read anew; one that is gone ends the run.
RunStatus reopen_input(Run *run) {
    input_close(&run->input);
    if (input_open(&run->input, run->settings.input_name) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToOpenInput,
                              run->settings.input_name);
        return RunStatus::kFailed;
    }
    return RunStatus::kGoOn;
}

// The frames the input gives now, for --cycle to spread them over its
// pass; the input is back at its start afterwards.
RunStatus count_frames(Run *run, int *frames) {
    Piece piece{};
    PositionElement element;
    *frames = 0;
    while (input_read_piece(&run->input, &piece) == Result::kOk) {
        if (frame_piece(piece, run->frame, &run->image, &run->kiss, &element, nullptr) ==
            Result::kOk) {
            ++*frames;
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

// One pass of the input and how far it got.
struct Pass {
    long long start_ms;  // --cycle: when it began
    int frames;          // --cycle: the frames it gives, to spread them evenly
    int sent;
};

// When the next frame of a --cycle pass may go: at its share of the
// cycle, and not before one pause after the last frame.
long long frame_due_ms(const Run *run, const Pass &pass) {
    const long long cycle_ms = static_cast<long long>(run->options.cycle_s) * 1000;
    // A list that gave more frames than were counted (edited meanwhile):
    // the rest go one pause apart.
    const long long due =
        pass.sent < pass.frames ? pass.start_ms + pass.sent * cycle_ms / pass.frames : 0;
    const long long earliest = run->last_frame_ms + run->settings.pause_ms;
    return due > earliest ? due : earliest;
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

// Every piece is announced; one that gives a frame is sent. Without
// --cycle the pause follows each frame; with it each frame waits for its
// share of the cycle, and one pause after the frame before. The tail of an
// over-long line is never taken for a packet. A frame is never cut: a stop
// that is asked for, or a console that can no longer be written, ends the
// run between frames. RunStatus::kGoOn at the end of the input.
RunStatus read_pass(Run *run, Pass *pass) {
    Piece piece{};
    Refusal why{};
    const bool cycle = run->options.cycle_s > 0;
    while (!run_stopped() && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            return end_of_pieces(run);
        }
        console_announce_piece(&run->console, piece.text, piece.length);
        if (frame_piece_showing_element(piece, run->frame, &run->console, &run->image, &run->kiss,
                                        run->options.explain ? &why : nullptr) != Result::kOk) {
            if (run->options.explain) {
                explain(run, why);
            }
            continue;
        }
        if (cycle) {
            wait_until(run, frame_due_ms(run, *pass));
        }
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
        run->last_frame_ms = run_utc_ms(run);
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
        Pass pass{0, 0, 0};
        if (cycle) {
            // The next start after the last one, even when the pass took no
            // time at all.
            const long long now = run_utc_ms(run);
            pass.start_ms = next_pass_start_ms(now > last_start_ms ? now : last_start_ms + 1,
                                               run->options.cycle_s, run->options.offset_s);
            last_start_ms = pass.start_ms;
            wait_until(run, pass.start_ms);
            if (run_stopped()) {
                return stop_run(run);
            }
            RunStatus status = first ? RunStatus::kGoOn : reopen_input(run);
            if (status == RunStatus::kGoOn) {
                status = count_frames(run, &pass.frames);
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
    constexpr long long kDayMs = 86400 * 1000LL;
    const long long cycle_ms = static_cast<long long>(cycle_s) * 1000;
    long long day = utc_ms / kDayMs * kDayMs;
    for (;; day += kDayMs) {
        const long long first = day + static_cast<long long>(offset_s) * 1000;
        const long long since = utc_ms - first;
        const long long k = since <= 0 ? 0 : (since + cycle_ms - 1) / cycle_ms;
        const long long start = first + k * cycle_ms;
        if (start < day + kDayMs) {
            return start;
        }
    }
}

// --check: what each line of a list would become, without a port.
#include "run/check.h"

#include <cstring>

#include "run/console_text.h"
#include "run/schedule.h"

namespace {

// What --check counts.
struct CheckCounts {
    long pieces;
    long frames;
    long not_sent;
    long malformed;
};

// The longest verdict after "FILE:LINE": the header of a frame (8
// digipeaters) and its position, or a reason.
constexpr std::size_t kVerdictCapacity = 256;

// --check's verdict on one piece, after FILE:LINE:, as text.
void put_verdict(Run *run, Result framed, const PositionElement &element, const Refusal &why,
                 CheckCounts *counts, TextWriter *w) {
    Ax25Frame frame;
    Position position{};
    if (framed == Result::kOk &&
        ax25_decode(run->image.bytes, run->image.length, &frame) == Result::kOk &&
        decode_position_element(element.bytes, sizeof element.bytes, &position) == Result::kOk) {
        ++counts->frames;
        put_text(w, console_text::kCheckFrame);
        ax25_put_header(w, frame);
        put_text(w, console_text::kCheckAt);
        put_degrees(w, position.latitude);
        put_char(w, ' ');
        put_degrees(w, position.longitude);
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
RunStatus check_input(Run *run) {
    const char *name = run->settings.input_name;
    CheckCounts counts{};
    long line = 0;
    Piece piece{};
    Refusal why{};
    PositionElement element;
    while (!run_stopped() && run->console.error == 0 &&
           input_read_piece(&run->input, &piece) == Result::kOk) {
        if (!piece.continues_line) {
            ++line;
        }
        ++counts.pieces;
        const Result framed =
            frame_piece(piece, run->frame, &run->image, &run->kiss, &element, &why);
        char verdict[kVerdictCapacity];
        TextWriter w = text_writer(verdict, sizeof verdict);
        put_verdict(run, framed, element, why, &counts, &w);
        console_write_shown(&run->console, name, std::strlen(name));
        console_say_formatted(&run->console, console_text::kCheckPlace, line);
        console_write(&run->console, verdict, w.used);
        console_say(&run->console, "\n");
    }
    if (run_stopped()) {
        return stop_run(run);
    }
    if (run->console.error != 0) {
        return RunStatus::kFailed;
    }
    const RunStatus ended = end_of_pieces(run);
    if (ended != RunStatus::kGoOn) {
        return ended;
    }
    console_say_formatted(&run->console, console_text::kCheckSummary, counts.pieces,
                          counts.pieces == 1 ? "line" : "lines", counts.frames,
                          counts.frames == 1 ? "frame" : "frames", counts.not_sent,
                          counts.malformed);
    if (counts.frames == 0) {
        console_write_shown(&run->console, name, std::strlen(name));
        console_say(&run->console, console_text::kCheckNoFrame);
    }
    return counts.malformed > 0 || counts.frames == 0 ? RunStatus::kCheckFailed : RunStatus::kDone;
}

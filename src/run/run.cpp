// Run control: banner, argument checks, the read loop and the pause.
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) ends the run at the next point
// where no frame is under way: every wait outside a frame (the console,
// the input, a connect, --settle, a pause, a reconnect wait) returns at
// once, a frame already begun is finished within its own time-outs, and
// after the stop nothing more goes to the port but --exit-kiss.
#include "run/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output.h"
#include "common/process.h"
#include "run/console_text.h"
#include "translate/translate.h"

namespace {

void print_usage(Console *console) {
    for (const char *text : console_text::kUsage) {
        console_say(console, text);
    }
}

void print_help(Console *console) {
    print_usage(console);
    console_say(console, console_text::kOptionsHeading);
    emit_options_help(
        [](void *context, const char *line) { console_say(static_cast<Console *>(context), line); },
        console);
    console_say(console, console_text::kOptionsEnd);
}

bool stopped() {
    return process_stop_signal() != 0;
}

// The KISS parameter commands, in the order the options' values are kept.
constexpr std::uint8_t kParameterCommands[kKissParameters] = {
    kKissTxDelay, kKissPersistence, kKissSlotTime, kKissTxTail, kKissFullDuplex};

// The steps of bringing a port up, in order; the one that failed names
// the message. kStopped: a stop signal came while the link was being
// started; the port is open, and nothing more is sent but --exit-kiss.
enum class PortStage { kOpen, kConfigure, kStart, kStopped };

// What goes to the TNC after the port opens and before the first frame:
// the --init bytes, the settling time, then the KISS parameters given.
Result start_link(Run *run, PortStage *failed) {
    const Options &o = run->options;
    *failed = PortStage::kStart;
    if (o.init_length > 0 && port_send_frame(&run->port, o.init, o.init_length) != Result::kOk) {
        return Result::kFailed;
    }
    if (o.settle_ms > 0) {
        run_pause(run, o.settle_ms);
    }
    for (int p = 0; p < kKissParameters; ++p) {
        if (stopped()) {
            *failed = PortStage::kStopped;
            return Result::kFailed;
        }
        if (o.parameter[p] == kNotGiven) {
            continue;
        }
        if (kiss_encode_command(o.kiss_port, kParameterCommands[p],
                                static_cast<std::uint8_t>(o.parameter[p]),
                                &run->command) != Result::kOk ||
            port_send_frame(&run->port, run->command.bytes, run->command.length) != Result::kOk) {
            return Result::kFailed;
        }
    }
    if (stopped()) {
        *failed = PortStage::kStopped;
        return Result::kFailed;
    }
    return Result::kOk;
}

const char *port_failure_format(PortStage stage) {
    switch (stage) {
        case PortStage::kOpen:
            return console_text::kUnableToOpenPort;
        case PortStage::kConfigure:
            return console_text::kUnableToConfigurePort;
        case PortStage::kStart:
        case PortStage::kStopped:
            break;
    }
    return console_text::kUnableToWritePort;
}

void report_port_failure(Run *run, PortStage stage) {
    console_say_formatted(&run->console, port_failure_format(stage), run->settings.port_name,
                          run->port.device, run->port.error);
}

// Opens and configures the port the settings name and starts the link.
// kFailed with *failed the step that failed; the port is closed then (but
// after a stop), and port.device and port.error say what failed.
Result bring_up_port(Run *run, PortStage *failed) {
    const Settings &s = run->settings;
    run->port_failed = false;
    const char *device = run->options.device;
    const Result opened =
        run->port_backend != nullptr
            ? port_open_with(&run->port, run->port_backend,
                             device != nullptr ? device : s.port_name, s.baud_rate)
        : device != nullptr ? port_open_device(&run->port, device, s.baud_rate)
                            : port_open(&run->port, s.port_number, s.baud_rate);
    if (opened != Result::kOk) {
        *failed = stopped() ? PortStage::kStopped : PortStage::kOpen;
        run->port_failed = true;
        return Result::kFailed;
    }
    run->port.hardware_flow_control = run->options.rtscts;
    if (port_configure(&run->port) != Result::kOk) {
        *failed = PortStage::kConfigure;
    } else if (start_link(run, failed) == Result::kOk) {
        run->port_was_open = true;
        return Result::kOk;
    } else if (*failed == PortStage::kStopped) {
        return Result::kFailed;  // the port stays, for --exit-kiss
    }
    run->port_failed = true;
    port_close(&run->port);
    return Result::kFailed;
}

// What a failed attempt says when --reconnect will try again: a port that
// was open is lost; one that has not been open yet could not be opened,
// configured or started.
const char *retry_format(bool lost, PortStage stage) {
    if (lost) {
        return console_text::kLostPort;
    }
    switch (stage) {
        case PortStage::kOpen:
            return console_text::kUnableToOpenPortRetry;
        case PortStage::kConfigure:
            return console_text::kUnableToConfigurePortRetry;
        case PortStage::kStart:
        case PortStage::kStopped:
            break;
    }
    return console_text::kUnableToWritePortRetry;
}

// With --reconnect: the port has failed at `stage` (port.error says why).
// It is closed and opened again, after a wait that grows, until it is up.
// kFailed when a stop signal came (nothing said), or when the port failed
// in a way that does not heal (said).
Result reconnect(Run *run, PortStage stage) {
    const Settings &s = run->settings;
    const bool lost = run->port_was_open;
    for (int attempt = 0;; ++attempt) {
        const int delay = link_retry_delay_seconds(attempt);
        port_close(&run->port);
        console_say_formatted(&run->console, retry_format(lost, stage), s.port_name,
                              run->port.device, run->port.error, delay);
        console_flush(&run->console);
        run_pause(run, delay * 1000);
        if (stopped()) {
            return Result::kFailed;
        }
        if (bring_up_port(run, &stage) == Result::kOk) {
            console_say_formatted(&run->console,
                                  lost ? console_text::kPortBack : console_text::kPortOpen,
                                  s.port_name);
            console_flush(&run->console);
            return Result::kOk;
        }
        if (stage == PortStage::kStopped) {
            return Result::kFailed;
        }
        if (!run->port.may_heal) {
            report_port_failure(run, stage);
            return Result::kFailed;
        }
    }
}

// After a failure of the port that --reconnect does not try again: the
// message, and the port given up.
Result give_up_port(Run *run, PortStage stage) {
    report_port_failure(run, stage);
    run->port_failed = true;
    return Result::kFailed;
}

// Sends one frame (or command) whole. Without --reconnect a failure is
// reported and ends the run; with it, a failure that may heal brings the
// port back and the frame goes again from its first byte. kFailed when it
// was not sent (a stop signal, or a failure that was said).
Result send_whole(Run *run, const KissFrame &frame) {
    while (port_send_frame(&run->port, frame.bytes, frame.length) != Result::kOk) {
        run->port_failed = true;
        if (!run->options.reconnect || !run->port.may_heal) {
            return give_up_port(run, PortStage::kStart);
        }
        if (reconnect(run, PortStage::kStart) != Result::kOk) {
            return Result::kFailed;
        }
    }
    return Result::kOk;
}

// The status of a run that a signal stopped: 128 and the signal's number.
int stopped_by_signal(Run *run) {
    console_say(&run->console, console_text::kStoppedBySignal);
    return exit_status_of_signal(process_stop_signal());
}

// Waits until the run's clock says `utc_ms`, what was said shown first.
void wait_until(Run *run, long long utc_ms) {
    console_flush(&run->console);
    for (long long now = run_utc_ms(run); now < utc_ms && !stopped(); now = run_utc_ms(run)) {
        const long long left = utc_ms - now;
        run_pause(run, left < 3600000 ? static_cast<int>(left) : 3600000);
    }
}

// After a frame has left the port: its record in the capture file. A file
// that fails is said once and given up; the run goes on, and ends with
// status 1.
void record_frame(Run *run) {
    if (run->capture.file == nullptr) {
        return;
    }
    std::uint8_t *command = &run->image.bytes[0];
    const std::uint8_t data = *command;
    *command = static_cast<std::uint8_t>((run->options.kiss_port << 4) | data);
    const Result written =
        pcap_write(&run->capture, wall_clock_now(), run->image.bytes, run->image.length);
    *command = data;
    if (written != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToWriteCapture, run->options.pcap,
                              std::strerror(errno));
        pcap_close(&run->capture);
        run->capture_failed = true;
    }
}

// The input once more, as it is now: a list that an editor replaced, or
// sed -i, is read anew; one that is gone ends the run.
int reopen_input(Run *run) {
    input_close(&run->input);
    if (input_open(&run->input, run->settings.input_name) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToOpenInput,
                              run->settings.input_name);
        return kExitFailure;
    }
    return kExitOk;
}

// A status that is none: the pass read its input to the end.
constexpr int kPassDone = -1;

// What a read that ended the pieces means: the end of the input, or the
// status of a read error or a stop.
int end_of_pieces(Run *run) {
    if (run->input.failed) {
        console_say_formatted(&run->console, console_text::kUnableToReadInput,
                              run->settings.input_name);
        return kExitFailure;
    }
    return run->input.stopped ? stopped_by_signal(run) : kPassDone;
}

// The frames the input gives now, for --cycle to spread them over its
// pass; the input is back at its start afterwards.
int count_frames(Run *run, int *frames) {
    Piece piece{};
    PositionElement element;
    *frames = 0;
    while (input_read_piece(&run->input, &piece) == Result::kOk) {
        if (frame_of_piece(piece, run->frame, &run->image, &run->kiss, &element, nullptr) ==
            Result::kOk) {
            ++*frames;
        }
    }
    const int ended = end_of_pieces(run);
    if (ended != kPassDone) {
        return ended;
    }
    if (input_rewind(&run->input) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToReadInput,
                              run->settings.input_name);
        return kExitFailure;
    }
    return kPassDone;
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
// run between frames. kPassDone at the end of the input.
int read_pass(Run *run, Pass *pass) {
    Piece piece{};
    Refusal why{};
    const bool cycle = run->options.cycle_s > 0;
    while (!stopped() && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            return end_of_pieces(run);
        }
        console_announce_piece(&run->console, piece.text, piece.length);
        if (frame_from_piece(piece, run->frame, &run->console, &run->image, &run->kiss,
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
        if (run->console.error != 0 || stopped()) {
            break;
        }
        if (send_whole(run, run->kiss) != Result::kOk) {
            return stopped() ? stopped_by_signal(run) : kExitFailure;
        }
        record_frame(run);
        run->last_frame_ms = run_utc_ms(run);
        ++pass->sent;
        console_flush(&run->console);  // show this frame's text before the wait
        if (!cycle && run->console.error == 0) {
            run_pause(run, run->settings.pause_ms);
        }
    }
    return stopped() ? stopped_by_signal(run) : kExitFailure;
}

// The passes over the input: one, or with --repeat one after another, each
// of the input as it then is, a pass that sent nothing followed by a pause
// (so that a list without a report does not spin). With --cycle each pass
// starts on the clock, its frames spread over the cycle; the pause still
// follows its last frame, and a pass that runs past the next start lets
// that start go by.
int send_passes(Run *run) {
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
            if (stopped()) {
                return stopped_by_signal(run);
            }
            int status = first ? kExitOk : reopen_input(run);
            if (status == kExitOk) {
                status = count_frames(run, &pass.frames);
            }
            if (status != kPassDone) {
                return status;
            }
        } else if (!first) {
            const int status = reopen_input(run);
            if (status != kExitOk) {
                return status;
            }
        }
        const int status = read_pass(run, &pass);
        if (status != kPassDone) {
            return status;
        }
        if (!run->options.repeat) {
            return stopped() ? stopped_by_signal(run) : kExitOk;
        }
        if (cycle && pass.sent > 0) {
            wait_until(run, run->last_frame_ms + run->settings.pause_ms);
        } else if (!cycle && pass.sent == 0) {
            run_pause(run, run->settings.pause_ms);
        }
        if (stopped()) {
            return stopped_by_signal(run);
        }
    }
}

// With --exit-kiss, the return from KISS mode goes out at the end of every
// run that still has a usable port: after the input's end, a stop signal
// or a console failure, not after the port itself failed. After a stop it
// has no more than the console's time to leave. Its failure is said; the
// status stays a stop's, or becomes a failure's.
int leave_kiss(Run *run, int status) {
    if (!run->options.exit_kiss || !run->port.is_open || run->port_failed) {
        return status;
    }
    kiss_encode_return(&run->command);
    const int bound = drain_timeout_ms(run->port.baud_rate, run->command.length);
    if (port_send_frame_within(
            &run->port, run->command.bytes, run->command.length,
            stopped() && bound > kOutputStopWaitMs ? kOutputStopWaitMs : bound) != Result::kOk) {
        report_port_failure(run, PortStage::kStart);
        return status == kExitOk ? kExitFailure : status;
    }
    return status;
}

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

// --check: one pass over the input, no port, no pause. Each piece is
// translated and framed as a run would, and its verdict said the way
// compilers say theirs, FILE:LINE: ..., so that an editor can jump to it.
int check_input(Run *run) {
    const char *name = run->settings.input_name;
    CheckCounts counts{};
    long line = 0;
    Piece piece{};
    Refusal why{};
    PositionElement element;
    while (!stopped() && run->console.error == 0 &&
           input_read_piece(&run->input, &piece) == Result::kOk) {
        if (!piece.continues_line) {
            ++line;
        }
        ++counts.pieces;
        const Result framed =
            frame_of_piece(piece, run->frame, &run->image, &run->kiss, &element, &why);
        char verdict[kVerdictCapacity];
        TextWriter w = text_writer(verdict, sizeof verdict);
        put_verdict(run, framed, element, why, &counts, &w);
        console_say_formatted(&run->console, console_text::kCheckPlace, name, line);
        console_write(&run->console, verdict, w.used);
        console_say(&run->console, "\n");
    }
    if (stopped()) {
        return stopped_by_signal(run);
    }
    if (run->console.error != 0) {
        return kExitFailure;
    }
    const int ended = end_of_pieces(run);
    if (ended != kPassDone) {
        return ended;
    }
    console_say_formatted(&run->console, console_text::kCheckSummary, counts.pieces, counts.frames,
                          counts.not_sent, counts.malformed);
    if (counts.frames == 0) {
        console_say_formatted(&run->console, console_text::kCheckNoFrame, name);
    }
    return counts.malformed > 0 || counts.frames == 0 ? kExitCheckFailed : kExitOk;
}

void refuse_option(Run *run, const char *name, const char *reason) {
    console_say_formatted(&run->console, console_text::kInvalidOption, name, reason);
    print_usage(&run->console);
}

// The link, before the first line: the port up, or tried again with
// --reconnect while the failure may heal. kExitOk when it is up; else the
// status the run ends with.
int bring_up_link(Run *run) {
    PortStage failed = PortStage::kOpen;
    if (bring_up_port(run, &failed) == Result::kOk) {
        return kExitOk;
    }
    if (failed == PortStage::kStopped) {
        return stopped_by_signal(run);
    }
    if (!run->options.reconnect || !run->port.may_heal) {
        report_port_failure(run, failed);
        return kExitFailure;
    }
    if (reconnect(run, failed) != Result::kOk) {
        return stopped() ? stopped_by_signal(run) : kExitFailure;
    }
    return kExitOk;
}

void flush_console(void *context) {
    console_flush(static_cast<Console *>(context));
}

long long run_clock_s(void *context) {
    return run_utc_ms(static_cast<Run *>(context)) / 1000;
}

// The options that go with others: --offset with --cycle, within it;
// --repeat and --cycle with a file that can be read again (but with
// --check, which makes one pass whatever they say).
Result check_option_pairs(Run *run) {
    const Options &o = run->options;
    char reason[kOptionErrorCapacity];
    if (o.offset_s != kNotGiven && o.cycle_s == 0) {
        refuse_option(run, "--offset", "only with --cycle");
        return Result::kFailed;
    }
    if (o.offset_s != kNotGiven && o.offset_s >= o.cycle_s) {
        std::snprintf(reason, sizeof reason, "0 to %d", o.cycle_s - 1);
        refuse_option(run, "--offset", reason);
        return Result::kFailed;
    }
    if (o.repeat && !o.check && !input_is_regular_file(&run->input)) {
        refuse_option(run, o.cycle_s > 0 ? "--cycle" : "--repeat",
                      "the input must be a regular file");
        return Result::kFailed;
    }
    return Result::kOk;
}

int run_steps(Run *run, int argc, char **argv) {
    OptionError option_error{};
    int first = 1;
    const Result parsed = parse_options(argc, argv, &run->options, &first, &option_error);
    if (parsed == Result::kOk && run->options.timestamps) {
        console_stamp_lines(&run->console, run_clock_s, run);
    }
    console_say(&run->console, console_text::kBanner);
    if (parsed != Result::kOk) {
        refuse_option(run, option_error.name, option_error_reason(option_error));
        return kExitFailure;
    }
    if (run->options.offset_s == kNotGiven && run->options.cycle_s > 0) {
        run->options.offset_s = 0;
    }
    if (run->options.help) {
        print_help(&run->console);
        return kExitOk;
    }
    if (run->options.version) {
        return kExitOk;
    }
    // From here on args[1] to args[4] are the four arguments, wherever the
    // options ended.
    char **args = argv + (first - 1);
    if (argc - first != 4) {
        print_usage(&run->console);
        return kExitOk;
    }
    if (input_open(&run->input, args[1]) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToOpenInput, args[1]);
        return kExitFailure;
    }
    run->input.before_wait = flush_console;
    run->input.before_wait_context = &run->console;
    if (check_option_pairs(run) != Result::kOk ||
        check_arguments(args, &run->console, &run->settings) != Result::kOk) {
        return kExitFailure;
    }
    run->frame = FrameSettings{
        run->options.kiss_port,
        HeaderOverride{run->options.source, run->options.destination, run->options.path}};
    if (run->options.check) {
        return check_input(run);
    }
    if (run->options.pcap != nullptr) {
        char reason[kPcapReasonCapacity];
        if (pcap_open(&run->capture, run->options.pcap, reason) != Result::kOk) {
            refuse_option(run, "--pcap", reason);
            return kExitFailure;
        }
    }
    // Nothing goes to the TNC when the console cannot show what is sent.
    console_flush(&run->console);
    if (run->console.error != 0) {
        return kExitFailure;
    }
    const int status = bring_up_link(run);
    if (status != kExitOk) {
        return leave_kiss(run, status);
    }
    return leave_kiss(run, send_passes(run));
}

}  // namespace

Result frame_of_piece(const Piece &piece, const FrameSettings &settings, FrameImage *image,
                      KissFrame *kiss, PositionElement *element, Refusal *why) {
    if (why != nullptr) {
        *why = Refusal{};
    }
    ReportFields fields;
    if (translate_line(piece.text, piece.length, piece.continues_line, settings.header, &fields,
                       element, why) != Result::kOk) {
        return Result::kFailed;
    }
    // The translation checked every address, so the encoder takes them;
    // were it to refuse, the piece still gives no frame ("no frame").
    if (ax25_encode(fields.addresses, element->bytes, sizeof element->bytes, image) !=
        Result::kOk) {
        return Result::kFailed;
    }
    return kiss_encode(*image, settings.tnc_port, kiss);
}

Result frame_from_piece(const Piece &piece, const FrameSettings &settings, Console *console,
                        FrameImage *image, KissFrame *kiss, Refusal *why) {
    PositionElement element;
    if (frame_of_piece(piece, settings, image, kiss, &element, why) != Result::kOk) {
        return Result::kFailed;
    }
    console_show_element(console, element);
    return Result::kOk;
}

int run_posbeam(Run *run, int argc, char **argv) {
    loop_init(&run->loop, run->clock.monotonic_ms != nullptr ? run->clock : system_clock());
    // What was said is seen before the run waits for anything.
    loop_before_wait(&run->loop, flush_console, &run->console);
    run->port.loop = &run->loop;
    run->input.loop = &run->loop;
    int status = run_steps(run, argc, argv);
    port_close(&run->port);
    input_close(&run->input);
    pcap_close(&run->capture);
    if (run->capture_failed && status == kExitOk) {
        status = kExitFailure;
    }
    // Whatever ended the run, all that was said reaches the console, or the
    // run says on standard error that it could not. A stop's status stands
    // whatever the console does.
    console_flush(&run->console);
    if (run->console.error != 0) {
        const bool gave_up = stopped() && run->console.error == ETIMEDOUT;
        std::fprintf(stderr, console_text::kCannotWriteConsole,
                     gave_up ? console_text::kConsoleGaveUp : std::strerror(run->console.error));
        return stopped() ? status : kExitFailure;
    }
    return status;
}

void run_pause(Run *run, int ms) {
    static_cast<void>(loop_pause(&run->loop, ms));
}

long long run_utc_ms(Run *run) {
    return loop_utc_ms(&run->loop);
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

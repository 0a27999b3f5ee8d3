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
    const Result opened =
        run->port_backend == nullptr
            ? port_open(&run->port, s.port_number, s.baud_rate)
            : port_open_with(&run->port, run->port_backend, s.port_name, s.baud_rate);
    if (opened != Result::kOk) {
        *failed = stopped() ? PortStage::kStopped : PortStage::kOpen;
        run->port_failed = true;
        return Result::kFailed;
    }
    run->port.hardware_flow_control = run->options.rtscts;
    if (port_configure(&run->port) != Result::kOk) {
        *failed = PortStage::kConfigure;
    } else if (start_link(run, failed) == Result::kOk) {
        return Result::kOk;
    } else if (*failed == PortStage::kStopped) {
        return Result::kFailed;  // the port stays, for --exit-kiss
    }
    run->port_failed = true;
    port_close(&run->port);
    return Result::kFailed;
}

// With --reconnect: the port has failed (port.error says why). It is
// closed and opened again, after a wait that grows, until it is up. kFailed
// when a stop signal came (nothing said), or when the port failed in a
// way that does not heal (said).
Result reconnect(Run *run) {
    const Settings &s = run->settings;
    for (int attempt = 0;; ++attempt) {
        const int delay = reconnect_delay_seconds(attempt);
        port_close(&run->port);
        console_say_formatted(&run->console, console_text::kLostPort, s.port_name, run->port.device,
                              run->port.error, delay);
        console_flush(&run->console);
        run_pause(run, delay * 1000);
        if (stopped()) {
            return Result::kFailed;
        }
        PortStage failed = PortStage::kOpen;
        if (bring_up_port(run, &failed) == Result::kOk) {
            console_say_formatted(&run->console, console_text::kPortBack, s.port_name);
            console_flush(&run->console);
            return Result::kOk;
        }
        if (failed == PortStage::kStopped) {
            return Result::kFailed;
        }
        if (!run->port.may_heal) {
            report_port_failure(run, failed);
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
        if (reconnect(run) != Result::kOk) {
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

// At the end of the input: with --repeat, back to its start (after a pause
// when the pass sent nothing, so that a file without a report does not
// spin), else the end of the run.
enum class AtEnd { kStop, kAgain, kReadFailed };
AtEnd at_end_of_input(Run *run, bool sent_in_pass) {
    if (run->input.failed) {
        return AtEnd::kReadFailed;
    }
    if (!run->options.repeat || run->input.stopped) {
        return AtEnd::kStop;
    }
    if (!sent_in_pass) {
        run_pause(run, run->settings.pause_ms);
    }
    return input_rewind(&run->input) == Result::kOk ? AtEnd::kAgain : AtEnd::kReadFailed;
}

// Every piece is announced; one that gives a frame is sent and followed by
// the pause. The tail of an over-long line is never taken for a packet. A
// frame is never cut: a stop that is asked for, or a console that can no
// longer be written, ends the run between frames.
int read_loop(Run *run) {
    Piece piece{};
    bool sent_in_pass = false;
    while (!stopped() && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            const AtEnd next = at_end_of_input(run, sent_in_pass);
            if (next == AtEnd::kReadFailed) {
                console_say_formatted(&run->console, console_text::kUnableToReadInput,
                                      run->settings.input_name);
                return kExitFailure;
            }
            if (next == AtEnd::kStop) {
                return stopped() ? stopped_by_signal(run) : kExitOk;
            }
            sent_in_pass = false;
            continue;
        }
        console_announce_piece(&run->console, piece.text, piece.length);
        if (piece.continues_line ||
            frame_from_piece(piece.text, piece.length, run->options.kiss_port, &run->console,
                             &run->image, &run->kiss) != Result::kOk) {
            continue;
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
        sent_in_pass = true;
        console_flush(&run->console);  // show this frame's text before the wait
        if (run->console.error == 0) {
            run_pause(run, run->settings.pause_ms);
        }
    }
    return stopped() ? stopped_by_signal(run) : kExitFailure;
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
    if (reconnect(run) != Result::kOk) {
        return stopped() ? stopped_by_signal(run) : kExitFailure;
    }
    return kExitOk;
}

int run_steps(Run *run, int argc, char **argv) {
    console_say(&run->console, console_text::kBanner);
    OptionError option_error{};
    int first = 1;
    if (parse_options(argc, argv, &run->options, &first, &option_error) != Result::kOk) {
        refuse_option(run, option_error.name, option_error_reason(option_error));
        return kExitFailure;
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
    if (run->options.repeat && !input_is_regular_file(&run->input)) {
        refuse_option(run, "--repeat", "the input must be a regular file");
        return kExitFailure;
    }
    if (check_arguments(args, &run->console, &run->settings) != Result::kOk) {
        return kExitFailure;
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
    return leave_kiss(run, read_loop(run));
}

}  // namespace

Result frame_from_piece(const char *text, std::size_t length, int tnc_port, Console *console,
                        FrameImage *image, KissFrame *kiss) {
    ReportFields fields;
    PositionElement element;
    if (translate_line(text, length, &fields, &element) != Result::kOk ||
        ax25_encode(fields.source, fields.destination, fields.path, element.bytes,
                    sizeof element.bytes, image) != Result::kOk) {
        return Result::kFailed;
    }
    console_show_element(console, element);
    return kiss_encode(*image, tnc_port, kiss);
}

int run_posbeam(Run *run, int argc, char **argv) {
    const int status = run_steps(run, argc, argv);
    port_close(&run->port);
    input_close(&run->input);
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

int reconnect_delay_seconds(int attempt) {
    return attempt < 5 ? 1 << attempt : 30;
}

void run_pause(Run *run, int ms) {
    if (run->time.pause != nullptr) {
        run->time.pause(run->time.context, ms);
    } else {
        process_pause(ms);
    }
}

// Run control: banner, argument checks, the read loop and the pause.
#include "run/run.h"

#include <cstring>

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

// The KISS parameter commands, in the order the options' values are kept.
constexpr std::uint8_t kParameterCommands[kKissParameters] = {
    kKissTxDelay, kKissPersistence, kKissSlotTime, kKissTxTail, kKissFullDuplex};

// What goes to the TNC after the port opens and before the first frame:
// the --init bytes, the settling time, then the KISS parameters given. A
// stop asked for while settling leaves the parameters unsent.
Result start_link(Run *run) {
    const Options &o = run->options;
    if (o.init_length > 0 && port_send_frame(&run->port, o.init, o.init_length) != Result::kOk) {
        return Result::kFailed;
    }
    if (o.settle_ms > 0) {
        run_pause(run, o.settle_ms);
        if (process_stop_signal() != 0) {
            return Result::kOk;
        }
    }
    for (int p = 0; p < kKissParameters; ++p) {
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
    return Result::kOk;
}

// The steps of bringing a port up, in order; the one that failed names
// the message.
enum class PortStage { kOpen, kConfigure, kStart };

const char *port_failure_format(PortStage stage) {
    switch (stage) {
        case PortStage::kOpen:
            return console_text::kUnableToOpenPort;
        case PortStage::kConfigure:
            return console_text::kUnableToConfigurePort;
        case PortStage::kStart:
            break;
    }
    return console_text::kUnableToWritePort;
}

void report_port_failure(Run *run, PortStage stage) {
    console_say_formatted(&run->console, port_failure_format(stage), run->settings.port_name,
                          run->port.device, run->port.error);
}

// Opens and configures the port the settings name and starts the link.
// kFailed with *failed the step that failed; the port is closed then, and
// port.device and port.error say what failed.
Result bring_up_port(Run *run, PortStage *failed) {
    const Settings &s = run->settings;
    const Result opened =
        run->port_backend == nullptr
            ? port_open(&run->port, s.port_number, s.baud_rate)
            : port_open_with(&run->port, run->port_backend, s.port_name, s.baud_rate);
    if (opened != Result::kOk) {
        *failed = PortStage::kOpen;
        return Result::kFailed;
    }
    run->port.hardware_flow_control = run->options.rtscts;
    if (port_configure(&run->port) != Result::kOk) {
        *failed = PortStage::kConfigure;
    } else if (start_link(run) != Result::kOk) {
        *failed = PortStage::kStart;
    } else {
        return Result::kOk;
    }
    port_close(&run->port);
    return Result::kFailed;
}

// With --reconnect: the port has failed (port.error says why). It is
// closed and opened again, after a wait that grows, until it is up or a
// stop is asked for (kFailed).
Result reconnect(Run *run) {
    const Settings &s = run->settings;
    for (int attempt = 0;; ++attempt) {
        const int delay = reconnect_delay_seconds(attempt);
        port_close(&run->port);
        console_say_formatted(&run->console, console_text::kLostPort, s.port_name, run->port.device,
                              run->port.error, delay);
        console_flush(&run->console);
        run_pause(run, delay * 1000);
        if (process_stop_signal() != 0) {
            return Result::kFailed;
        }
        PortStage failed = PortStage::kOpen;
        if (bring_up_port(run, &failed) == Result::kOk) {
            console_say_formatted(&run->console, console_text::kPortBack, s.port_name);
            console_flush(&run->console);
            return Result::kOk;
        }
    }
}

// Sends one frame (or command) whole. Without --reconnect a failure is
// reported and ends the run; with it, the port is brought back and the
// frame sent again from its first byte. kFailed when it was not sent.
Result send_whole(Run *run, const KissFrame &frame) {
    while (port_send_frame(&run->port, frame.bytes, frame.length) != Result::kOk) {
        if (!run->options.reconnect) {
            report_port_failure(run, PortStage::kStart);
            return Result::kFailed;
        }
        if (reconnect(run) != Result::kOk) {
            return Result::kFailed;  // stopped while waiting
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
    if (!run->options.repeat) {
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
    while (process_stop_signal() == 0 && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            const AtEnd next = at_end_of_input(run, sent_in_pass);
            if (next == AtEnd::kReadFailed) {
                console_say_formatted(&run->console, console_text::kUnableToReadInput,
                                      run->settings.input_name);
                return kExitFailure;
            }
            if (next == AtEnd::kStop) {
                return kExitOk;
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
        if (run->console.error != 0) {
            break;
        }
        if (send_whole(run, run->kiss) != Result::kOk) {
            return process_stop_signal() != 0 ? stopped_by_signal(run) : kExitFailure;
        }
        sent_in_pass = true;
        console_flush(&run->console);  // show this frame's text before the wait
        if (run->console.error == 0) {
            run_pause(run, run->settings.pause_ms);
        }
    }
    return process_stop_signal() != 0 ? stopped_by_signal(run) : kExitFailure;
}

// With --exit-kiss, the return from KISS mode goes out at the end of a run
// that still has its port.
int leave_kiss(Run *run, int status) {
    if (!run->options.exit_kiss || !run->port.is_open || status == kExitFailure) {
        return status;
    }
    kiss_encode_return(&run->command);
    if (port_send_frame(&run->port, run->command.bytes, run->command.length) != Result::kOk) {
        report_port_failure(run, PortStage::kStart);
        return kExitFailure;
    }
    return status;
}

void refuse_option(Run *run, const char *name, const char *reason) {
    console_say_formatted(&run->console, console_text::kInvalidOption, name, reason);
    print_usage(&run->console);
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
    PortStage failed = PortStage::kOpen;
    if (bring_up_port(run, &failed) != Result::kOk) {
        if (!run->options.reconnect) {
            report_port_failure(run, failed);
            return kExitFailure;
        }
        if (reconnect(run) != Result::kOk) {
            return stopped_by_signal(run);
        }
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
    // run says on standard error that it could not.
    console_flush(&run->console);
    if (run->console.error != 0) {
        std::fprintf(stderr, console_text::kCannotWriteConsole, std::strerror(run->console.error));
        return kExitFailure;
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

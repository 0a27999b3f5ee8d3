// Run control: banner, argument checks, the read loop and the pause.
#include "run/run.h"

#include <cstring>

#include "run/console_text.h"
#include "run/process.h"
#include "translate/translate.h"

namespace {

void print_usage(Console *console) {
    for (const char *text : console_text::kUsage) {
        console_say(console, text);
    }
}

// Opens and configures the port the settings name; a failure is reported
// with the device and the system's reason.
Result open_port(Run *run) {
    const Settings &s = run->settings;
    const Result opened =
        run->port_backend == nullptr
            ? port_open(&run->port, s.port_number, s.baud_rate)
            : port_open_with(&run->port, run->port_backend, s.port_name, s.baud_rate);
    if (opened != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToOpenPort, s.port_name,
                              run->port.device, run->port.error);
        return Result::kFailed;
    }
    if (port_configure(&run->port) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToConfigurePort, s.port_name,
                              run->port.device, run->port.error);
        return Result::kFailed;
    }
    return Result::kOk;
}

// The status of a run that a signal stopped: 128 and the signal's number.
int stopped_by_signal(Run *run) {
    console_say(&run->console, console_text::kStoppedBySignal);
    return 128 + process_stop_signal();
}

// Every piece is announced; one that gives a frame is sent and followed by
// the pause. The tail of an over-long line is never taken for a packet. A
// frame is never cut: a stop that is asked for, or a console that can no
// longer be written, ends the run between frames.
int read_loop(Run *run) {
    Piece piece{};
    while (process_stop_signal() == 0 && run->console.error == 0) {
        if (input_read_piece(&run->input, &piece) != Result::kOk) {
            if (run->input.failed) {
                console_say_formatted(&run->console, console_text::kUnableToReadInput,
                                      run->settings.input_name);
                return 1;
            }
            return 0;
        }
        console_announce_piece(&run->console, piece.text, piece.length);
        if (piece.continues_line || frame_from_piece(piece.text, piece.length, &run->console,
                                                     &run->image, &run->kiss) != Result::kOk) {
            continue;
        }
        if (run->console.error != 0) {
            break;  // the frame is not begun when its text cannot be shown
        }
        if (port_send_frame(&run->port, run->kiss.bytes, run->kiss.length) != Result::kOk) {
            console_say_formatted(&run->console, console_text::kUnableToWritePort,
                                  run->settings.port_name, run->port.device, run->port.error);
            return 1;
        }
        console_flush(&run->console);  // show this frame's text before the wait
        if (run->console.error == 0) {
            process_pause(run->settings.pause_ms);
        }
    }
    return process_stop_signal() != 0 ? stopped_by_signal(run) : 1;
}

int run_steps(Run *run, int argc, char **argv) {
    console_say(&run->console, console_text::kBanner);
    if (argc != 5) {
        print_usage(&run->console);
        return 0;
    }
    if (input_open(&run->input, argv[1]) != Result::kOk) {
        console_say_formatted(&run->console, console_text::kUnableToOpenInput, argv[1]);
        return 1;
    }
    if (check_arguments(argv, &run->console, &run->settings) != Result::kOk) {
        return 1;
    }
    // Nothing goes to the TNC when the console cannot show what is sent.
    console_flush(&run->console);
    if (run->console.error != 0 || open_port(run) != Result::kOk) {
        return 1;
    }
    return read_loop(run);
}

}  // namespace

Result frame_from_piece(const char *text, std::size_t length, Console *console, FrameImage *image,
                        KissFrame *kiss) {
    ReportFields fields;
    PositionElement element;
    if (split_tnc2_line(text, length, &fields) != Result::kOk ||
        classify_report(&fields, &element) != Result::kOk ||
        ax25_encode(fields.source, fields.destination, fields.path, element.bytes,
                    sizeof element.bytes, image) != Result::kOk) {
        return Result::kFailed;
    }
    console_show_element(console, element);
    return kiss_encode(*image, kiss);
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
        return 1;
    }
    return status;
}

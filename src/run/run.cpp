// Run control: banner, argument checks, the read loop and the pause.
#include "run/run.h"

#include <chrono>
#include <thread>

#include "run/console_text.h"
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
    if (port_open(&run->port, s.port_number, s.baud_rate) != Result::kOk) {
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

// Every piece is announced; one that gives a frame is sent and followed by
// the pause. The tail of an over-long line is never taken for a packet.
int read_loop(Run *run) {
    Piece piece{};
    while (input_read_piece(&run->input, &piece) == Result::kOk) {
        console_announce_piece(&run->console, piece.text, piece.length);
        if (piece.continues_line || frame_from_piece(piece.text, piece.length, &run->console,
                                                     &run->image, &run->kiss) != Result::kOk) {
            continue;
        }
        if (port_send_frame(&run->port, run->kiss.bytes, run->kiss.length) != Result::kOk) {
            console_say_formatted(&run->console, console_text::kUnableToWritePort,
                                  run->settings.port_name, run->port.device, run->port.error);
            return 1;
        }
        console_flush(&run->console);  // show this frame's text before the wait
        std::this_thread::sleep_for(std::chrono::milliseconds(run->settings.pause_ms));
    }
    if (run->input.failed) {
        console_say_formatted(&run->console, console_text::kUnableToReadInput,
                              run->settings.input_name);
        return 1;
    }
    return 0;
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
    if (check_arguments(argv, &run->console, &run->settings) != Result::kOk ||
        open_port(run) != Result::kOk) {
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

int run_posbeam(Run *run, int argc, char **argv, std::FILE *console_stream) {
    console_open(&run->console, console_stream);
    const int status = run_steps(run, argc, argv);
    port_close(&run->port);
    input_close(&run->input);
    // Whatever ended the run, all that was said reaches the console.
    console_flush(&run->console);
    return status;
}

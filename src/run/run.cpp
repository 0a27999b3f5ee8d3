// Run control: the banner, the options and arguments checked, the run's
// loop set up, --check or the passes, and the exit status.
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
#include "run/check.h"
#include "run/console_text.h"
#include "run/link_session.h"
#include "run/schedule.h"
#include "run/tracker.h"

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
    console_say(console, console_text::kAirtimeNote.text);
}

void refuse_option(Run *run, const char *name, const char *reason) {
    console_say_formatted(&run->console, console_text::kInvalidOption, name, reason);
    print_usage(&run->console);
}

void flush_console(void *context) {
    console_flush(static_cast<Console *>(context));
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
    if (o.check_first && !o.check && !input_is_regular_file(&run->input)) {
        refuse_option(run, "--check-first", "the input must be a regular file");
        return Result::kFailed;
    }
    return Result::kOk;
}

// --require-source: a run without a fit source address says which key to
// fill in, and ends as an unfit list does (3), so that a service does not
// try it again until it is mended.
RunStatus require_source(Run *run) {
    const Options &o = run->options;
    if (o.require_source == nullptr || o.source != nullptr) {
        return RunStatus::kGoOn;
    }
    if (o.source_refused[0] != '\0') {
        console_say_formatted(&run->console, console_text::kSourceRefused, o.require_source,
                              o.source_refused);
    } else {
        console_say_formatted(&run->console, console_text::kSourceMissing, o.require_source);
    }
    return RunStatus::kCheckFailed;
}

// --check-first: the list checked as --check checks it, before anything
// is opened for the run; a fit list is read again from its start.
RunStatus check_first(Run *run) {
    if (!run->options.check_first) {
        return RunStatus::kGoOn;
    }
    const RunStatus checked = check_input(run, CheckSays::kUnfitOnly);
    if (checked != RunStatus::kGoOn) {
        return checked;
    }
    if (input_rewind(&run->input) != Result::kOk) {
        return end_of_pieces(run);
    }
    return RunStatus::kGoOn;
}

RunStatus run_steps(Run *run, int argc, char **argv) {
    OptionError option_error{};
    int first = 1;
    const Result parsed = parse_options(argc, argv, &run->options, &first, &option_error);
    if (parsed == Result::kOk && run->options.timestamps) {
        console_stamp_lines(&run->console, run->loop.clock);
    }
    console_say(&run->console, console_text::kBanner);
    if (parsed != Result::kOk) {
        refuse_option(run, option_error.name, option_error_reason(option_error));
        return RunStatus::kFailed;
    }
    if (run->options.offset_s == kNotGiven && run->options.cycle_s > 0) {
        run->options.offset_s = 0;
    }
    if (run->options.help) {
        print_help(&run->console);
        return RunStatus::kDone;
    }
    if (run->options.version) {
        return RunStatus::kDone;
    }
    if (const RunStatus sourced = require_source(run); sourced != RunStatus::kGoOn) {
        return sourced;
    }
    // From here on args[1] on are the arguments, wherever the options
    // ended.
    char **args = argv + (first - 1);
    if (tracker_options_refused(run)) {
        return RunStatus::kFailed;
    }
    const bool tracker = run->options.gps != nullptr;
    const ArgumentMode &mode = tracker ? tracker_argument_mode() : argument_mode(run->options.check);
    const int given = argc - first;
    if (!argument_count_fits(mode, given)) {
        // Without options the usage is the answer, as it always was; with
        // them a wrong count is an error, said as what the mode takes.
        if (first == 1) {
            print_usage(&run->console);
            return RunStatus::kDone;
        }
        console_say_formatted(&run->console, console_text::kInvalidArguments, mode.name,
                              mode.takes);
        print_usage(&run->console);
        return RunStatus::kFailed;
    }
    if (tracker) {
        return run_tracker(run, args);
    }
    // The open may wait (a FIFO with no writer yet): what was said is seen
    // first.
    console_flush(&run->console);
    if (input_open(&run->input, args[1]) != Result::kOk) {
        return input_unopenable(run, args[1]);
    }
    run->input.before_wait = flush_console;
    run->input.before_wait_context = &run->console;
    if (check_option_pairs(run) != Result::kOk) {
        return RunStatus::kFailed;
    }
    run->settings.input_name = args[1];
    if (given > 1 && check_arguments(args, &run->console, &run->settings) != Result::kOk) {
        return RunStatus::kFailed;
    }
    run->frame = FrameSettings{
        run->options.kiss_port,
        HeaderOverride{run->options.source, run->options.destination, run->options.path}};
    if (run->options.check) {
        return check_input(run, CheckSays::kEveryLine);
    }
    if (const RunStatus checked = check_first(run); checked != RunStatus::kGoOn) {
        return checked;
    }
    if (run->options.pcap != nullptr) {
        char reason[kPcapReasonCapacity];
        if (dated_name_make(run->options.pcap, run_utc_ms(run) / 1000, run->capture_name) !=
            Result::kOk) {
            refuse_option(run, "--pcap", kDatedNameRefused);
            return RunStatus::kFailed;
        }
        if (pcap_open(&run->capture, run->capture_name, reason) != Result::kOk) {
            refuse_option(run, "--pcap", reason);
            return RunStatus::kFailed;
        }
        if (run->capture.cut_bytes > 0) {
            console_say_formatted(&run->console, console_text::kCaptureGoesOn, run->capture_name,
                                  kRecordFileCutTail);
        }
    }
    // Nothing goes to the TNC when the console cannot show what is sent.
    console_flush(&run->console);
    if (run->console.error != 0) {
        return RunStatus::kFailed;
    }
    channel_start(run);
    RunStatus status = bring_up_link(run);
    if (status == RunStatus::kGoOn) {
        status = send_passes(run);
    }
    channel_end(run);
    return leave_kiss(run, status);
}

}  // namespace

int exit_status_of(RunStatus status, int signal) {
    switch (status) {
        case RunStatus::kGoOn:
        case RunStatus::kDone:
            return 0;
        case RunStatus::kFailed:
            break;
        case RunStatus::kCheckFailed:
            return 3;
        case RunStatus::kStopped:
            return 128 + signal;
    }
    return 1;
}

bool run_stopped() {
    return process_stop_signal() != 0;
}

RunStatus input_unopenable(Run *run, const char *name) {
    // A stop that came while the open waited (a FIFO with no writer yet)
    // is a stop, not a failure.
    if (run_stopped()) {
        return stop_run(run);
    }
    console_say_formatted(&run->console, console_text::kUnableToOpenInput, name);
    std::fprintf(stderr, console_text::kInputReason, name, std::strerror(run->input.error));
    return RunStatus::kFailed;
}

RunStatus stop_run(Run *run) {
    console_say(&run->console, console_text::kStoppedBySignal);
    return RunStatus::kStopped;
}

int run_posbeam(Run *run, int argc, char **argv) {
    loop_init(&run->loop, run->clock.monotonic_ms != nullptr ? run->clock : system_clock());
    // What was said is seen before the run waits for anything.
    loop_before_wait(&run->loop, flush_console, &run->console);
    run->port.loop = &run->loop;
    run->input.loop = &run->loop;
    RunStatus status = run_steps(run, argc, argv);
    port_close(&run->port);
    input_close(&run->input);
    pcap_close(&run->capture);
    if (run->capture_failed && status == RunStatus::kDone) {
        status = RunStatus::kFailed;
    }
    // Whatever ended the run, all that was said reaches the console, or the
    // run says on standard error that it could not. A stop's status stands
    // whatever the console does.
    console_flush(&run->console);
    if (run->console.error != 0) {
        const bool gave_up = run_stopped() && run->console.error == ETIMEDOUT;
        std::fprintf(stderr, console_text::kCannotWriteConsole,
                     gave_up ? console_text::kConsoleGaveUp : std::strerror(run->console.error));
        if (!run_stopped()) {
            status = RunStatus::kFailed;
        }
    }
    return exit_status_of(status, process_stop_signal());
}

void run_pause(Run *run, int ms) {
    static_cast<void>(loop_pause(&run->loop, ms));
}

long long run_utc_ms(Run *run) {
    return loop_utc_ms(&run->loop);
}

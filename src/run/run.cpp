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
#include <iterator>

#include "common/output.h"
#include "common/process.h"
#include "run/console_text.h"
#include "run/help_devices.h"
#include "run/list/check.h"
#include "run/list/schedule.h"
#include "run/option_rules.h"

namespace {

void print_usage(Console *console) {
    for (const char *text : console_text::kUsage) {
        console_say(console, text);
    }
}

// The tracker's usage: its line, then the lines of its three arguments.
void print_tracker_usage(Console *console) {
    console_say(console, console_text::kTrackerUsageLine);
    for (std::size_t i = console_text::kUsageArgumentsFrom; i < std::size(console_text::kUsage);
         ++i) {
        console_say(console, console_text::kUsage[i]);
    }
}

// The usage of the way of running the options ask for.
void print_usage_of(Run *run) {
    if (run->options.gps != nullptr) {
        print_tracker_usage(&run->console);
    } else {
        print_usage(&run->console);
    }
}

// The usage with the tracker's line beside the list's.
void print_help(Console *console) {
    console_say(console, console_text::kUsage[0]);
    const char *first = console_text::kUsage[1];  // its line, then an empty one
    console_write(console, first, std::strlen(first) - 1);
    console_say(console, console_text::kHelpTrackerLine);
    for (std::size_t i = 2; i < std::size(console_text::kUsage); ++i) {
        console_say(console, console_text::kUsage[i]);
    }
    console_say(console, console_text::kOptionsHeading);
    emit_options_help(
        [](void *context, const char *line) { console_say(static_cast<Console *>(context), line); },
        console);
    console_say(console, kHelpDevices);
    console_say(console, console_text::kAirtimeNote.text);
    console_say(console, console_text::kLimitsNote);
}

// A service's start that retrying cannot mend (--service): one line
// naming the key of the configuration to mend, in place of `message`, the
// run's own words for it ("\nInvalid option --x: unknown option.\n"), and
// status 3, which the unit does not try again.
RunStatus refuse_for_service(Run *run, bool keyed, const char (&key)[kServiceKeyCapacity],
                             const char *message) {
    std::size_t from = 0;
    std::size_t to = std::strlen(message);
    while (from < to && message[from] == '\n') {
        ++from;
    }
    while (to > from && (message[to - 1] == '\n' || message[to - 1] == '.')) {
        --to;
    }
    char what[kOptionErrorCapacity * 2 + kServiceKeyCapacity + 64];
    std::snprintf(what, sizeof what, "%.*s", static_cast<int>(to - from), message + from);
    if (keyed) {
        console_say_formatted(&run->console, console_text::kServiceUnfit, key, run->options.service,
                              what);
    } else {
        console_say_formatted(&run->console, console_text::kServiceUnfitOwnWord,
                              run->options.service, what);
    }
    return RunStatus::kCheckFailed;
}

// An option refused: said with the usage; for a service, said as its key.
// `word` is its place on the command line when it is known, else the key
// is that of the option's last word.
RunStatus refuse_option(Run *run, const char *name, const char *reason, int word = -1) {
    if (run->options.service != nullptr) {
        char message[2 * kOptionErrorCapacity + 32];
        std::snprintf(message, sizeof message, console_text::kInvalidOption, name, reason);
        char key[kServiceKeyCapacity];
        const bool keyed =
            word >= 0 ? service_key_of_word(run->service, word, key)
                      : service_key_of_option(run->service, name, run->first_argument, key);
        return refuse_for_service(run, keyed, key, message);
    }
    console_say_formatted(&run->console, console_text::kInvalidOption, name, reason);
    print_usage_of(run);
    return RunStatus::kFailed;
}

// An argument refused: said; for a service, said as its key (the arguments'
// keys from --argument-keys, `number` counting from 1).
RunStatus refuse_argument(Run *run, int number, const char *message) {
    if (run->options.service == nullptr) {
        console_say(&run->console, message);
        return RunStatus::kFailed;
    }
    char key[kServiceKeyCapacity];
    const bool keyed =
        service_key_of_argument(run->service, run->options.argument_keys, number, key);
    return refuse_for_service(run, keyed, key, message);
}

// The port, rate and pause checked (words 2 to 4 of `words`, which are
// argument `shift` + 2 to + 4 of the run's), each refusal said or, for a
// service, named by its key.
Result check_run_arguments(Run *run, char **words, int shift, RunStatus *status) {
    ArgumentRefusal refusal{};
    if (check_arguments(words, &run->console, &run->settings,
                        run->options.service != nullptr ? &refusal : nullptr) == Result::kOk) {
        return Result::kOk;
    }
    *status = run->options.service != nullptr
                  ? refuse_argument(run, refusal.argument + shift, refusal.message)
                  : RunStatus::kFailed;
    return Result::kFailed;
}

RunStatus refuse(Run *run, const OptionRefusal &refusal) {
    return refuse_option(run, refusal.name, refusal.reason);
}

void flush_console(void *context) {
    console_flush(static_cast<Console *>(context));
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

// --renamed-key OLD,NEW,VALUE: an older configuration that still sets OLD
// (VALUE not empty) is told to rename it, and ends as an unfit one (3).
RunStatus refuse_renamed_key(Run *run) {
    const char *text = run->options.renamed_key;
    if (text == nullptr || run->options.service == nullptr) {
        return RunStatus::kGoOn;  // without --service it is refused with the others
    }
    const char *first = std::strchr(text, ',');
    const char *second = std::strchr(first + 1, ',');
    if (second[1] == '\0') {
        return RunStatus::kGoOn;  // not set
    }
    char old_key[kServiceKeyCapacity];
    char new_key[kServiceKeyCapacity];
    std::snprintf(old_key, sizeof old_key, "%.*s", static_cast<int>(first - text), text);
    std::snprintf(new_key, sizeof new_key, "%.*s", static_cast<int>(second - first - 1), first + 1);
    console_say_formatted(&run->console, console_text::kServiceRenamedKey, old_key, new_key,
                          run->options.service);
    return RunStatus::kCheckFailed;
}

// --check-first: the list checked as --check checks it, before anything
// is opened for the run; a fit list is read again from its start.
RunStatus check_first(Run *run) {
    if (!run->options.check_first) {
        return RunStatus::kGoOn;
    }
    const RunStatus checked = check_input(&run->list, CheckSays::kUnfitOnly);
    char key[kServiceKeyCapacity];
    if (checked == RunStatus::kCheckFailed && run->options.service != nullptr &&
        service_key_of_argument(run->service, run->options.argument_keys, 1, key)) {
        // The journal's last line names the file and the key, as every
        // other unfit start's does.
        console_say_formatted(&run->console, console_text::kServiceUnfitList, key,
                              run->options.service, run->list.input_name);
    }
    if (checked != RunStatus::kGoOn) {
        return checked;
    }
    if (input_rewind(&run->list.input) != Result::kOk) {
        return end_of_pieces(&run->list);
    }
    return RunStatus::kGoOn;
}

// What both sources share once their own checks have passed: the capture
// opened, the channel's warnings, the port brought up, then the source's
// frames down the send path until it ends, the channel's summary and the
// return from KISS.
template <typename Source>
RunStatus transmit(Run *run, Source source) {
    char reason[kPcapReasonCapacity];
    if (capture_open(&run->capture, run->options.pcap, &run->console, &run->loop, reason) !=
        Result::kOk) {
        return refuse_option(run, "--pcap", reason);
    }
    const bool tracker = run->options.gps != nullptr;
    if (tracker && tracker_init(&run->tracker, &run->options, run->settings.pause_ms, &run->sender,
                                &run->console, &run->loop) != Result::kOk) {
        return refuse_option(run, "--gps", run->tracker.gpsd.error);
    }
    // Nothing goes to the TNC when the console cannot show what is sent.
    console_flush(&run->console);
    if (run->console.error != 0) {
        return RunStatus::kFailed;
    }
    channel_start(&run->channel);
    RunStatus status = link_bring_up(&run->link);
    if (status == RunStatus::kGoOn) {
        status = source(run);
    }
    channel_end(&run->channel);
    return link_leave_kiss(&run->link, status);
}

// The tracker: its arguments at args[1] to args[3] (com_port baud_rate
// pause_time), then its fixes until a stop or a failure that is said.
RunStatus run_tracker(Run *run, char **args) {
    // check_arguments reads the port, rate and pause from words 2 to 4.
    char *words[] = {nullptr, nullptr, args[1], args[2], args[3]};
    RunStatus refused = RunStatus::kFailed;
    if (check_run_arguments(run, words, -1, &refused) != Result::kOk) {
        return refused;
    }
    run->settings.input_name = nullptr;
    OptionRefusal refusal{};
    if (check_rates_against_pause(run->options, run->settings.pause_ms, &refusal) != Result::kOk) {
        return refuse(run, refusal);
    }
    channel_init(&run->channel, run->options, run->settings.pause_ms, &run->console, &run->loop);
    sender_init(&run->sender, &run->link, &run->capture, &run->channel, &run->console, &run->loop,
                run->options.kiss_port, true);
    const RunStatus status = transmit(run, [](Run *r) { return tracker_run(&r->tracker); });
    tracker_release(&run->tracker);
    return status;
}

// The list: its input at args[1], then --check, or --check-first and the
// passes.
RunStatus run_list(Run *run, char **args, int given) {
    const bool service = run->options.service != nullptr;
    const RunStatus opened = list_open_input(&run->list, args[1], !service);
    if (opened == RunStatus::kFailed && service && !run_stopped()) {
        char message[kDatedNameCapacity + kOptionErrorCapacity + 64];
        const int n =
            std::snprintf(message, sizeof message, console_text::kUnableToOpenInput, args[1]);
        // With the system's reason, which the run says on standard error.
        if (n > 2) {
            std::snprintf(message + n - 2, sizeof message - static_cast<std::size_t>(n) + 2, ": %s",
                          std::strerror(run->list.input.error));
        }
        return refuse_argument(run, 1, message);
    }
    if (opened != RunStatus::kGoOn) {
        return opened;
    }
    OptionRefusal refusal{};
    if (check_options_for_input(run->options, input_is_regular_file(&run->list.input), &refusal) !=
        Result::kOk) {
        return refuse(run, refusal);
    }
    run->settings.input_name = args[1];
    RunStatus refused = RunStatus::kFailed;
    if (given > 1 && check_run_arguments(run, args, 0, &refused) != Result::kOk) {
        return refused;
    }
    run->list.pause_ms = run->settings.pause_ms;
    channel_init(&run->channel, run->options, run->settings.pause_ms, &run->console, &run->loop);
    sender_init(&run->sender, &run->link, &run->capture, &run->channel, &run->console, &run->loop,
                run->options.kiss_port, !run->list.input.regular);
    if (run->options.check) {
        return check_input(&run->list, CheckSays::kEveryLine);
    }
    if (const RunStatus checked = check_first(run); checked != RunStatus::kGoOn) {
        return checked;
    }
    return transmit(run, [](Run *r) { return send_passes(&r->list); });
}

RunStatus run_steps(Run *run, int argc, char **argv) {
    OptionError option_error{};
    int first = 1;
    const Result parsed = parse_options(argc, argv, &run->options, &first, &option_error);
    if (parsed == Result::kOk && run->options.timestamps) {
        console_stamp_lines(&run->console, run->loop.clock);
    }
    console_say(&run->console, console_text::kBanner);
    run->service = service_words(run->options.service, argc, argv);
    run->first_argument = first;
    if (parsed != Result::kOk) {
        return refuse_option(run, option_error.name, option_error_reason(option_error),
                             option_error.word);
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
    // An older configuration's key first: its callsign may be under it.
    if (const RunStatus renamed = refuse_renamed_key(run); renamed != RunStatus::kGoOn) {
        return renamed;
    }
    if (const RunStatus sourced = require_source(run); sourced != RunStatus::kGoOn) {
        return sourced;
    }
    OptionRefusal refusal{};
    if (check_option_pairs(run->options, &refusal) != Result::kOk) {
        return refuse(run, refusal);
    }

    list_sender_init(&run->list, &run->options, &run->sender, &run->channel, &run->console,
                     &run->loop);
    // From here on args[1] on are the arguments, wherever the options
    // ended.
    char **args = argv + (first - 1);
    const bool tracker = run->options.gps != nullptr;
    const ArgumentMode &mode =
        tracker ? tracker_argument_mode() : argument_mode(run->options.check);
    const int given = argc - first;
    if (!argument_count_fits(mode, given)) {
        // Without options the usage is the answer, as it always was; with
        // them a wrong count is an error, said as what the mode takes. A
        // service's unit gives its own arguments whole: a word more or less
        // is one of the words its arguments follow (its OPTIONS).
        if (first == 1) {
            print_usage(&run->console);
            return RunStatus::kDone;
        }
        if (run->options.service != nullptr) {
            char message[256];
            std::snprintf(message, sizeof message, console_text::kInvalidArguments, mode.name,
                          mode.takes);
            char key[kServiceKeyCapacity];
            return refuse_for_service(run, service_key_of_word(run->service, first, key), key,
                                      message);
        }
        console_say_formatted(&run->console, console_text::kInvalidArguments, mode.name,
                              mode.takes);
        print_usage_of(run);
        return RunStatus::kFailed;
    }
    return tracker ? run_tracker(run, args) : run_list(run, args, given);
}

}  // namespace

int run_posbeam(Run *run, int argc, char **argv) {
    loop_init(&run->loop, run->clock.monotonic_ms != nullptr ? run->clock : system_clock());
    // What was said is seen before the run waits for anything.
    loop_before_wait(&run->loop, flush_console, &run->console);
    link_session_init(&run->link, &run->options, &run->settings, &run->console, &run->loop,
                      run->port_backend);
    RunStatus status = run_steps(run, argc, argv);
    link_session_close(&run->link);
    input_close(&run->list.input);
    capture_close(&run->capture);
    if (run->capture.failed && status == RunStatus::kDone) {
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

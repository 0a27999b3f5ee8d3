// posbeam-monitor's command line: one table of options.
#include <cstdio>
#include <cstring>

#include "common/option_table.h"
#include "link/port.h"
#include "monitor/monitor.h"

namespace {

// Kept as an array, not a pointer, so that monitor_print_help can take its length with sizeof. The
// same text goes to standard error after a refusal.
const char kUsage[] =
    "Usage: posbeam-monitor [--count N] [--idle SECONDS] [--pcap FILE] [--geojson FILE]\n"
    "                       [--gpx FILE] [--help]\n"
    "                       (--pty | --device PATH [--baud N] | --listen [HOST:]PORT |\n"
    "                        FILE | -)\n";

const char kOptionsHeading[] = "\nOptions, before the source (\"--\" ends them); one source:\n";

// The host set_listen fills in when none is named, so other machines can reach the listener only
// if the user gives a HOST.
constexpr char kLoopback[] = "127.0.0.1";

using Row = OptionRow<MonitorSettings>;
using Value = OptionValue;

// Copies the reason into the error's own array, cut to fit, and returns kFailed so that a setter
// can refuse in a single return statement.
Result refuse(OptionError *error, const char *reason) {
    std::snprintf(error->reason, sizeof error->reason, "%s", reason);
    return Result::kFailed;
}

// A source, of which there is one.
Result set_source(MonitorSettings *s, MonitorSource source, const char *argument,
                  OptionError *error) {
    // kNone doubles as "not chosen yet". Every source option comes through here, so a second one
    // is refused even if it repeats the first, as in "--pty --pty".
    if (s->source != MonitorSource::kNone) {
        return refuse(error, "one source only");
    }
    s->source = source;
    // Only the pointer is kept, so the text must live as long as the settings do.
    s->argument = argument;
    return Result::kOk;
}

// The listening address: "PORT", ":PORT" (both the loopback address only)
// or "HOST:PORT"; the port 1 to 65535 in decimal digits.
Result set_listen(MonitorSettings *s, const Value &v, OptionError *error) {
    const char *text = v.text;
    if (std::strchr(text, ':') == nullptr) {
        std::snprintf(s->listen_host, sizeof s->listen_host, "%s", kLoopback);
        // snprintf returns the length it wanted to write, so a result at or above the buffer size
        // means the port was cut. Without this test, the leading digits of an overlong number
        // could pass as a valid port.
        if (std::snprintf(s->listen_service, sizeof s->listen_service, "%s", text) >=
            static_cast<int>(sizeof s->listen_service)) {
            return refuse(error, kTcpPortRange);
        }
    } else if (split_host_port(text, s->listen_host, sizeof s->listen_host, s->listen_service,
                               sizeof s->listen_service) != Result::kOk) {
        // The text has a colon but could not be split into host and port within the two buffers.
        return refuse(error, "expected [HOST:]PORT");
    } else if (s->listen_host[0] == '\0') {
        // ":8001" splits into an empty host and "8001"; the empty host becomes the loopback
        // address, as if no colon had been given.
        std::snprintf(s->listen_host, sizeof s->listen_host, "%s", kLoopback);
    }
    // The number serves only as the range check and is then dropped; the settings keep the port as
    // text in listen_service.
    long number = 0;
    if (parse_whole_number(s->listen_service, kTcpPortMin, kTcpPortMax, &number) != Result::kOk) {
        return refuse(error, kTcpPortRange);
    }
    // Done last, so a bad address is reported before a second source is. The argument is the
    // address as typed, not the pieces split from it.
    return set_source(s, MonitorSource::kListen, text, error);
}

// The member to fill is a template argument, so each file option gets a plain function of its own
// that fits the constexpr table. A repeated call replaces the earlier path, unlike a second
// source.
template <const char *MonitorSettings::*File>
Result set_file(MonitorSettings *s, const Value &v, OptionError *) {
    s->*File = v.text;
    return Result::kOk;
}

// Stores the number unchecked; the limits stand in the row's min and max.
template <long MonitorSettings::*Number>
Result set_number(MonitorSettings *s, const Value &v, OptionError *) {
    s->*Number = v.number;
    return Result::kOk;
}

// Both the parser and the help text read this table, so a new option needs its row here, and
// kUsage edited by hand. Fields must stay in the order OptionRow declares them, as designated
// initializers require; those left out take their defaults.
constexpr Row kRows[] = {
    {.name = "--pty",
     .set = [](MonitorSettings *s, const Value &,
               OptionError *error) { return set_source(s, MonitorSource::kPty, nullptr, error); },
     .help = "a virtual TNC: a pseudo-terminal, its path on the first line"},
    {.name = "--device",
     .value_name = "PATH",
     .kind = OptionKind::kText,
     .set = [](MonitorSettings *s, const Value &v,
               OptionError *error) { return set_source(s, MonitorSource::kDevice, v.text, error); },
     .help = "a serial device or pty, raw 8N1 (tcp:HOST:PORT: a TCP TNC)"},
    {.name = "--listen",
     .value_name = "[HOST:]PORT",
     .kind = OptionKind::kText,
     .set = set_listen,
     .help = "KISS over TCP, 16 senders; 127.0.0.1 unless HOST is named"},
    {.name = "--baud",
     .value_name = "N",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kBaudMax,
     .noun = "a rate",
     .set = set_number<&MonitorSettings::baud>,
     .help = "the rate of --device, %R (default 9600)"},
    {.name = "--count",
     .value_name = "N",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kCountMax,
     .noun = "a number of frames",
     .set = set_number<&MonitorSettings::frames_wanted>,
     .help = "stop after N good frames, %R"},
    {.name = "--idle",
     .value_name = "SECONDS",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kIdleMaxSeconds,
     .noun = "seconds",
     .set = set_number<&MonitorSettings::idle_seconds>,
     .help = "--listen: close a silent connection, %R (300)"},
    {.name = "--pcap",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set = set_file<&MonitorSettings::pcap>,
     .help = "every frame into a pcap capture (link type 202, KISS)"},
    {.name = "--geojson",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set = set_file<&MonitorSettings::geojson>,
     .help = "every position into a GeoJSON FeatureCollection"},
    {.name = "--gpx",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set = set_file<&MonitorSettings::gpx>,
     .help = "every position as a GPX 1.1 waypoint"},
    {.name = "--help",
     .set =
         [](MonitorSettings *s, const Value &, OptionError *) {
             // Only a flag: monitor_parse_options tests it before it asks for a source, so
             // "--help" alone is a valid command line.
             s->help = true;
             return Result::kOk;
         },
     .help = "show this text"},
};

// The result may point into the error itself, so it can be used only while that error lives.
const char *reason_of(const OptionError &error) {
    switch (error.fault) {
        case OptionFault::kUnknown:
            return "unknown option";
        case OptionFault::kTakesNoValue:
            return "takes no value";
        case OptionFault::kValueMissing:
            return "needs a value";
        case OptionFault::kValueRefused:
        // These have no fixed wording here; the text is whatever error.reason holds, such as what
        // refuse wrote.
        case OptionFault::kNone:
            break;
    }
    return error.reason;
}

// Returns kFailed in every case, so a caller can report and give up in one statement.
Result usage_error(const char *what, const char *reason) {
    std::fprintf(stderr, "posbeam-monitor: %s: %s\n%s", what, reason, kUsage);
    return Result::kFailed;
}

}  // namespace

// Fills m->settings from the command line. Options go through the table first, then at most one
// remaining word is taken as the file source. On kFailed the message has already been printed, and
// the settings may be half filled.
Result monitor_parse_options(int argc, char **argv, Monitor *m) {
    MonitorSettings &s = m->settings;
    // Everything is reset first, since set_source relies on the source starting as kNone; the two
    // non-zero defaults follow before any option can override them.
    s = MonitorSettings{};
    s.baud = kBaudDefault;
    s.idle_seconds = kIdleDefaultSeconds;
    OptionError error{};
    // Starts past the program's name; after parsing it is used as the index of the first word that
    // is not an option.
    int first = 1;
    if (parse_options_with(kRows, argc, argv, &s, &first, &error) != Result::kOk) {
        return usage_error(error.name, reason_of(error));
    }
    if (s.help) {
        return Result::kOk;
    }
    if (first < argc) {
        if (s.source != MonitorSource::kNone || first + 1 < argc) {
            // Picks the word to blame. After "--pty x" the source is already set, so it is "x"; in
            // "a.bin b.bin" the first word is a good source, so it is "b.bin". In "a.bin --count
            // 3" it is "--count", which gets the message about order instead.
            const char *extra = argv[s.source != MonitorSource::kNone ? first : first + 1];
            return usage_error(extra, std::strncmp(extra, "--", 2) == 0
                                          ? "options come before the source"
                                          : "one source only");
        }
        s.source = MonitorSource::kFile;
        // A lone "-" lands here too and is stored like any file name.
        s.argument = argv[first];
    }
    // Nothing was wrong with any single word, so the usage is printed without a reason.
    if (s.source == MonitorSource::kNone) {
        std::fputs(kUsage, stderr);
        return Result::kFailed;
    }
    return Result::kOk;
}

void monitor_print_help(Monitor *m) {
    // The minus one leaves out the terminating zero byte, here and in the writes below.
    monitor_write(m, kUsage, sizeof kUsage - 1);
    monitor_write(m, kOptionsHeading, sizeof kOptionsHeading - 1);
    emit_option_help(kRows, [m](const char *line) { monitor_write(m, line, std::strlen(line)); });
    static const char kFile[] =
        "Or, as the source, a captured stream: FILE, or - for standard input.\n";
    monitor_write(m, kFile, sizeof kFile - 1);
}

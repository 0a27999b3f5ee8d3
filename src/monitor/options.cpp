// posbeam-monitor's command line: one table of options.
#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "common/option_table.h"
#include "link/port.h"
#include "monitor/monitor.h"
#include "monitor/pty.h"

namespace {

// Turns the command line into the monitor's settings. The rows of kRows pair an option with a
// setter, which checks the value and stores it or fills an OptionError; monitor_parse_options runs
// the table, takes a leftover word as the file to read, then checks the options that depend on one
// another. Source options meet in set_source, so a second source is refused wherever it stands.
// Refusals found after parsing go through usage_error, except a missing source, which prints the
// usage alone. The help text comes from the same table.
constexpr char kLoopback[] = "127.0.0.1";
// The capacity counts the terminating zero, so the longest text that fits, and the number the
// message gives, is one less.
constexpr auto kTilesTooLong = text_with_number<kTilesCapacity - 1>("longer than ", " bytes");
constexpr auto kAttributionTooLong =
    text_with_number<kTilesAttributionCapacity - 1>("longer than ", " bytes");

// refuse() cuts a reason that is too long without a word, so the build stops here if this one
// outgrows the buffer; sizeof counts its terminating zero too.
static_assert(sizeof monitor_text::kNoPty <= kOptionErrorCapacity, "the refusal fits");

using Row = OptionRow<MonitorSettings>;
using Value = OptionValue;

// Returns kFailed so that a setter can store the reason and leave in one statement. The reason
// passes through "%s", so a percent sign in it stays plain text.
Result refuse(OptionError *error, const char *reason) {
    std::snprintf(error->reason, sizeof error->reason, "%s", reason);
    return Result::kFailed;
}

// A source, of which there is one.
Result set_source(MonitorSettings *s, MonitorSource source, const char *argument,
                  OptionError *error) {
    // kNone means that no source has been taken yet. The same option given twice is refused as
    // well, since the first one has already set the source.
    if (s->source != MonitorSource::kNone) {
        return refuse(error, "one source only");
    }
    s->source = source;
    s->argument = argument;
    return Result::kOk;
}

// A listening address: "PORT", ":PORT" (both the loopback address only)
// or "HOST:PORT"; the port 0 to 65535 in decimal digits, 0 for a free one
// the system picks.
Result split_listen_address(const char *text, char *host, std::size_t host_capacity, char *service,
                            std::size_t service_capacity, OptionError *error) {
    // Without a colon the whole text is the port: "8001" becomes the loopback host and the service
    // "8001".
    if (std::strchr(text, ':') == nullptr) {
        std::snprintf(host, host_capacity, "%s", kLoopback);
        // snprintf returns the length it wanted to write, so a result at or above the capacity
        // means the text was cut. Without this test the cut digits could pass for a different,
        // valid port.
        if (std::snprintf(service, service_capacity, "%s", text) >=
            static_cast<int>(service_capacity)) {
            return refuse(error, kTcpListenPortRange);
        }
    } else if (split_host_port(text, host, host_capacity, service, service_capacity) !=
               Result::kOk) {
        return refuse(error, "expected [HOST:]PORT");
    } else if (host[0] == '\0') {
        // ":8001" splits into an empty host and "8001"; the empty host becomes the loopback
        // address, so other machines are not let in unless a host is named.
        std::snprintf(host, host_capacity, "%s", kLoopback);
    }
    // The number serves the range check alone; what the caller keeps is the port as text, in
    // service.
    long number = 0;
    if (parse_whole_number(service, kTcpListenPortMin, kTcpPortMax, &number) != Result::kOk) {
        return refuse(error, kTcpListenPortRange);
    }
    return Result::kOk;
}

// The address is written into the settings before set_source looks for an earlier source, so after
// a refusal host and service may already hold the new address.
Result set_listen(MonitorSettings *s, const Value &v, OptionError *error) {
    if (split_listen_address(v.text, s->host, sizeof s->host, s->service, sizeof s->service,
                             error) != Result::kOk) {
        return Result::kFailed;
    }
    return set_source(s, MonitorSource::kListen, v.text, error);
}

// A TNC's address: "HOST:PORT", both named, the port 1 to 65535.
Result set_connect(MonitorSettings *s, const char *text, OptionError *error) {
    // Unlike a listening address, an empty host gets no default here: ":8001" is refused, because
    // a connection needs a named peer.
    if (split_host_port(text, s->host, sizeof s->host, s->service, sizeof s->service) !=
            Result::kOk ||
        s->host[0] == '\0') {
        return refuse(error, "expected HOST:PORT");
    }
    long number = 0;
    if (parse_whole_number(s->service, kTcpPortMin, kTcpPortMax, &number) != Result::kOk) {
        return refuse(error, kTcpPortRange);
    }
    return set_source(s, MonitorSource::kConnect, text, error);
}

// A device, or a TNC's KISS TCP port as "tcp:HOST:PORT", the same as
// --connect HOST:PORT.
Result set_device(MonitorSettings *s, const Value &v, OptionError *error) {
    if (std::strncmp(v.text, kTcpDevicePrefix, sizeof kTcpDevicePrefix - 1) == 0) {
        // sizeof counts the prefix's terminating zero, hence the minus one. "tcp:tnc:8001" goes on
        // as "tnc:8001", and the source becomes kConnect, not kDevice.
        return set_connect(s, v.text + sizeof kTcpDevicePrefix - 1, error);
    }
    return set_source(s, MonitorSource::kDevice, v.text, error);
}

// The map is no source: it has its own host and service fields and does not call set_source, so it
// can be combined with any source.
Result set_http(MonitorSettings *s, const Value &v, OptionError *error) {
    if (split_listen_address(v.text, s->http_host, sizeof s->http_host, s->http_service,
                             sizeof s->http_service, error) != Result::kOk) {
        return Result::kFailed;
    }
    // Set after the address has passed; monitor_parse_options tests this flag before it accepts
    // the options that need the map.
    s->http = true;
    return Result::kOk;
}

// A tile server's URL template: http or https, {z}, {x} and {y} in it,
// visible ASCII only (it goes into the page).
Result set_tiles(MonitorSettings *s, const Value &v, OptionError *error) {
    const char *t = v.text;
    // The comparison is case-sensitive, and 8 and 7 are the lengths of the two prefixes, slashes
    // included.
    if (std::strncmp(t, "https://", 8) != 0 && std::strncmp(t, "http://", 7) != 0) {
        return refuse(error, "expected an http:// or https:// URL");
    }
    if (std::strstr(t, "{z}") == nullptr || std::strstr(t, "{x}") == nullptr ||
        std::strstr(t, "{y}") == nullptr) {
        return refuse(error, "the URL needs {z}, {x} and {y}");
    }
    // A text of exactly kTilesCapacity bytes is refused too, since its terminating zero would need
    // one more.
    if (std::strlen(t) >= kTilesCapacity) {
        return refuse(error, kTilesTooLong.text);
    }
    for (const char *c = t; *c != '\0'; ++c) {
        // Bytes from 0x80 up are refused whether char is signed or not: as signed they are
        // negative and fail the first test, as unsigned they fail the second. Space and DEL (0x7F)
        // are refused as well.
        if (*c <= ' ' || *c >= 0x7F) {
            return refuse(error, "only visible ASCII characters may stand in a URL");
        }
    }
    s->tiles = t;
    return Result::kOk;
}

// The tile source's attribution: a text of the operator's, shown as text
// (HTML-escaped); no control characters.
Result set_tiles_attribution(MonitorSettings *s, const Value &v, OptionError *error) {
    if (std::strlen(v.text) >= kTilesAttributionCapacity) {
        return refuse(error, kAttributionTooLong.text);
    }
    for (const char *c = v.text; *c != '\0'; ++c) {
        // The cast keeps bytes from 0x80 up from looking negative, so UTF-8 text such as "©"
        // passes, while a tab, a line break or DEL is refused.
        if (static_cast<unsigned char>(*c) < ' ' || *c == 0x7F) {
            return refuse(error, "no control characters");
        }
    }
    s->tiles_attribution = v.text;
    return Result::kOk;
}

// A record file's name, which may take the UTC date (common/dated_name.h).
template <const char *MonitorSettings::*File>
Result set_file(MonitorSettings *s, const Value &v, OptionError *error) {
    bool dated = false;
    // The name is checked here so that a bad one is refused at the command line; the flag the
    // check fills in is not used further.
    if (dated_name_check(v.text, &dated) != Result::kOk) {
        std::snprintf(error->reason, sizeof error->reason, "%s", kDatedNameRefused);
        return Result::kFailed;
    }
    s->*File = v.text;
    return Result::kOk;
}

// One setter for the plain number options, with the field as template argument. It checks no range
// itself; the limits stand in the row's min and max.
template <long MonitorSettings::*Number>
Result set_number(MonitorSettings *s, const Value &v, OptionError *) {
    s->*Number = v.number;
    return Result::kOk;
}

// Both parsing and the help read this table, so a new option needs its row here and, if its value
// needs checking, a setter above.
constexpr Row kRows[] = {
    {.name = "--pty",
     .set =
         [](MonitorSettings *s, const Value &, OptionError *error) {
             // Asked at run time, so the option stays in the table and the help even where there
             // are no pseudo-terminals, and gets a reason of its own.
             if (!monitor_has_pty()) {
                 return refuse(error, monitor_text::kNoPty);
             }
             return set_source(s, MonitorSource::kPty, nullptr, error);
         },
     .help = "a virtual TNC: a pseudo-terminal, its path on the first line"},
    {.name = "--device",
     .value_name = "PATH",
     .kind = OptionKind::kText,
     .set = set_device,
     .help = "a serial device or pty, raw 8N1 (tcp:HOST:PORT: as --connect)"},
    {.name = "--listen",
     .value_name = "[HOST:]PORT",
     .kind = OptionKind::kText,
     .set = set_listen,
     .help = "KISS over TCP, 16 senders; 127.0.0.1 unless HOST is named"},
    {.name = "--connect",
     .value_name = "HOST:PORT",
     .kind = OptionKind::kText,
     .set = [](MonitorSettings *s, const Value &v,
               OptionError *error) { return set_connect(s, v.text, error); },
     .help = "a TNC's KISS TCP port, connected again when it goes away"},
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
    {.name = "--timestamps",
     .set =
         [](MonitorSettings *s, const Value &, OptionError *) {
             s->timestamps = true;
             return Result::kOk;
         },
     .help = "begin every line with its UTC time (a frame's: when received)"},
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
    {.name = "--http",
     .value_name = "[HOST:]PORT",
     .kind = OptionKind::kText,
     .set = set_http,
     .help = "a live map in the browser; 127.0.0.1 unless HOST is named"},
    {.name = "--tiles",
     .value_name = "URL-TEMPLATE",
     .kind = OptionKind::kText,
     .set = set_tiles,
     .help = "--http: the map's tiles (default OpenStreetMap's)"},
    {.name = "--tiles-attribution",
     .value_name = "TEXT",
     .kind = OptionKind::kText,
     .set = set_tiles_attribution,
     .help = "--tiles: the attribution its source asks for"},
    {.name = "--symbols",
     .value_name = "DIR",
     .kind = OptionKind::kText,
     .set =
         [](MonitorSettings *s, const Value &v, OptionError *) {
             s->symbols = v.text;
             return Result::kOk;
         },
     .help = "--http: the folder of symbols.dat (default xastir-data's)"},
    {.name = "--leaflet",
     .value_name = "DIR",
     .kind = OptionKind::kText,
     .set =
         [](MonitorSettings *s, const Value &v, OptionError *) {
             s->leaflet = v.text;
             return Result::kOk;
         },
     .help = "--http: the folder of Leaflet's files (default the system's)"},
    {.name = "--fade",
     .value_name = "MINUTES",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kFadeMaxMinutes,
     .noun = "minutes",
     .set = set_number<&MonitorSettings::fade_minutes>,
     .help = "--http: fade stations not heard for this long, %R (60)"},
    {.name = "--service",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set =
         [](MonitorSettings *s, const Value &v, OptionError *error) {
             // An empty name is not null, so usage_error would take it for a service's run and
             // print messages that name no file.
             if (v.text[0] == '\0') {
                 return refuse(error, "the service's configuration file");
             }
             s->service_file = v.text;
             return Result::kOk;
         },
     .help = "a service's run: a refused start names FILE's key, status 2"},
    {.name = "--from",
     .value_name = "KEY",
     .kind = OptionKind::kText,
     // Read from the command line itself when a start is refused.
     .set = [](MonitorSettings *, const Value &, OptionError *) { return Result::kOk; },
     .help = "--service: the words that follow come from FILE's KEY"},
    {.name = "--help",
     .set =
         [](MonitorSettings *s, const Value &, OptionError *) {
             s->help = true;
             return Result::kOk;
         },
     .help = "show this text"},
    {.name = "--version",
     .set =
         [](MonitorSettings *s, const Value &, OptionError *) {
             s->version = true;
             return Result::kOk;
         },
     .help = "show the version"},
};

const char *reason_of(const OptionError &error) {
    return option_fault_text(error, "needs a value");
}

// A refused command line: the word and why, then the usage; for a
// service's run (--service), one line naming the key of its configuration
// that gave the word (the word at `index` of argv, or the option's last),
// without the usage. Either way the status is kMonitorUsageStatus, which
// the monitor's unit does not try again.
Result usage_error(const MonitorSettings &s, int argc, char **argv, const char *what,
                   const char *reason, int index) {
    // service_file is null until --service has been accepted; a refusal before that gets the
    // ordinary message with the usage.
    if (s.service_file == nullptr) {
        monitor_complain(monitor_text::kCommandLineRefused, what, reason);
        std::fputs(monitor_text::kUsage, stderr);
        return Result::kFailed;
    }
    const ServiceWords words = service_words(s.service_file, argc, argv);
    char key[kServiceKeyCapacity];
    // An index of 0 or more points at the refused word itself. The checks made after parsing have
    // no such place and pass -1, so the key is looked up by the option's name in `what`.
    const bool keyed = index >= 0 ? service_key_of_word(words, index, key)
                                  : service_key_of_option(words, what, argc, key);
    char refused[2 * kOptionErrorCapacity];
    // The refusal is put together first because it becomes one part of the service's message;
    // snprintf cuts it if it is longer than the buffer.
    std::snprintf(refused, sizeof refused, monitor_text::kCommandLineRefused, what, reason);
    if (keyed) {
        monitor_complain(monitor_text::kServiceUnfit, key, s.service_file, refused);
    } else {
        monitor_complain(monitor_text::kServiceUnfitOwnWord, s.service_file, refused);
    }
    return Result::kFailed;
}

}  // namespace

Result monitor_parse_options(int argc, char **argv, Monitor *m) {
    MonitorSettings &s = m->settings;
    // Starts from empty settings, so nothing from an earlier call remains. Baud and idle get their
    // defaults before parsing, and an option overwrites them; tiles and fade get theirs after the
    // checks below, which must still see whether the option was given.
    s = MonitorSettings{};
    s.baud = kBaudDefault;
    s.idle_seconds = kIdleDefaultSeconds;
    OptionError error{};
    int first = 1;
    if (parse_options_with(kRows, argc, argv, &s, &first, &error) != Result::kOk) {
        return usage_error(s, argc, argv, error.name, reason_of(error), error.word);
    }
    // Help or version ends the checks here, so "--help" works without a source and beside options
    // that would not fit together.
    if (s.help || s.version) {
        return Result::kOk;
    }
    if (first < argc) {
        if (s.source != MonitorSource::kNone || first + 1 < argc) {
            // Finds the first word too many. With a source already set that is argv[first];
            // without one, argv[first] is the file and the next word is the extra: for "a.kiss
            // b.kiss", first is 1 and at is 2.
            const int at = s.source != MonitorSource::kNone ? first : first + 1;
            const char *extra = argv[at];
            return usage_error(s, argc, argv, extra,
                               std::strncmp(extra, "--", 2) == 0 ? "options come before the source"
                                                                 : "one source only",
                               at);
        }
        s.source = MonitorSource::kFile;
        s.argument = argv[first];
    }
    if (s.source == MonitorSource::kNone) {
        std::fputs(monitor_text::kUsage, stderr);
        return Result::kFailed;
    }
    if (s.tiles != nullptr && !s.http) {
        return usage_error(s, argc, argv, "--tiles", "only with --http", -1);
    }
    // Must come before the default is filled in below; after it tiles is no longer null, and an
    // attribution without --tiles would pass.
    if (s.tiles_attribution != nullptr && s.tiles == nullptr) {
        return usage_error(s, argc, argv, "--tiles-attribution", "only with --tiles", -1);
    }
    if (s.tiles == nullptr) {
        s.tiles = kDefaultTiles;
    }
    if (s.symbols != nullptr && !s.http) {
        return usage_error(s, argc, argv, "--symbols", "only with --http", -1);
    }
    if (s.leaflet != nullptr && !s.http) {
        return usage_error(s, argc, argv, "--leaflet", "only with --http", -1);
    }
    // 0 stands for "not given": the option's row starts at 1.
    if (s.fade_minutes != 0 && !s.http) {
        return usage_error(s, argc, argv, "--fade", "only with --http", -1);
    }
    if (s.fade_minutes == 0) {
        s.fade_minutes = kFadeDefaultMinutes;
    }
    return Result::kOk;
}

void monitor_print_help(Monitor *m) {
    // sizeof less one leaves out the terminating zero. The help goes out through monitor_write,
    // while the usage after a refusal goes to stderr.
    monitor_write(m, monitor_text::kUsage, sizeof monitor_text::kUsage - 1);
    monitor_write(m, monitor_text::kOptionsHeading, sizeof monitor_text::kOptionsHeading - 1);
    emit_option_help(kRows, [m](const char *line) { monitor_write(m, line, std::strlen(line)); });
    monitor_write(m, monitor_text::kOptionsEnd, sizeof monitor_text::kOptionsEnd - 1);
}

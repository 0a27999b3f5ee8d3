// posbeam's options: GNU-style long options before the four arguments.
//
//   posbeam [OPTION]... input_file com_port baud_rate pause_time
//
// Each option is one row of the table in options.cpp; see
// common/option_table.h for how they are read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/option_table.h"
#include "link/kiss.h"
#include "result.h"
#include "run/channel/rate_limit.h"
#include "run/tracker/smart_beacon.h"
#include "translate/translate.h"

constexpr std::size_t kInitBytesMax = 256;
constexpr int kKissTimeMsMax = 2550;  // TXDELAY, slot time, TXTAIL: units of 10 ms
constexpr int kKissTimeStepMs = 10;
constexpr int kKissPersistMax = 255;
constexpr int kSettleMsMax = 10000;
constexpr int kCycleMinSeconds = 60;
constexpr int kCycleMaxSeconds = 86400;
constexpr int kNotGiven = -1;
// The tracker's rates (--every, --smart-*): at most an hour, and never
// below the pause, which the arguments give.
constexpr int kTrackerRateMaxSeconds = 3600;
constexpr int kTrackerSpeedMaxKmh = 1000;
constexpr int kTurnAngleMaxDegrees = 180;
constexpr int kTurnSlopeMax = 255;

// The KISS parameter commands, in the order they are sent.
enum KissParameter { kTxDelay, kPersistence, kSlotTime, kTxTail, kFullDuplex, kKissParameters };

struct Options {
    int kiss_port;                     // 0 to 15: the high nibble of every KISS command byte
    int parameter[kKissParameters];    // the byte each command sends, or kNotGiven
    std::uint8_t init[kInitBytesMax];  // written to the port before any KISS byte
    std::size_t init_length;
    int settle_ms;  // waited after opening (and after init)
    bool exit_kiss;
    bool rtscts;
    bool reconnect;
    bool repeat;
    int cycle_s;   // 0: none; else passes start on the clock every cycle_s seconds
    int offset_s;  // after the cycle's starts, or kNotGiven
    bool timestamps;
    const char *device;  // the port's device in place of POSBEAM_COMn, or nullptr
    const char *pcap;    // the capture of what was sent, or nullptr
    // The header every frame is sent with in place of its line's own:
    // each checked as AX.25 addresses, or nullptr (the line's).
    const char *source;
    const char *destination;
    const char *path;  // "" sends no digipeaters
    // Being a good neighbour on the channel: none of these limits anything
    // unless given.
    RateLimit max_rate;  // --max-rate: count 0 when not given
    int dedupe_s;        // --dedupe: 0 when not given
    int air_rate;        // --air-rate: bit/s, 0 when not given
    // --require-source KEY: a run needs a source address; without a fit
    // one it ends with status 3 saying to fill in KEY (a service's
    // configuration key). Given before --source, an empty or refused
    // --source is then kept here instead of ending the options.
    const char *require_source;
    char source_refused[kOptionErrorCapacity];  // why the last --source was refused, or ""
    // --service FILE: the run is a service unit's, configured by FILE: a
    // start that retrying cannot mend ends with status 3 and one line
    // naming the key of FILE to mend (common/service_words.h), without the
    // usage. --argument-keys: the keys of the arguments, in order.
    const char *service;
    const char *argument_keys;
    bool from_given;  // --from
    // --renamed-key OLD,NEW,VALUE: a key an older configuration may still
    // set, with its value there (empty when it is not set): the start is
    // refused, naming the key to rename.
    const char *renamed_key;
    bool explain;  // say why a line gives no frame
    bool check;    // a dry run: a verdict per line, no port
    // --check-first: the list is checked as --check checks it before the
    // port opens; a list --check fails ends the run with status 3.
    bool check_first;
    bool help;
    bool version;
    // --gps: a tracker, its own position from gpsd at this HOST:PORT; or
    // nullptr, a list.
    const char *gps;
    int every_s;                // --every: a frame every every_s seconds; 0: SmartBeaconing
    SmartBeaconSettings smart;  // --smart-fast, --smart-slow, --smart-turn, or the defaults
    const char *smart_option;   // the last of those given, or nullptr
};

// Reads the options from argv[1] on. kOk with *first_argument the index of
// the first of the four arguments; kFailed with `error` naming the option
// as given (up to "=") and its fault, for "Invalid option NAME: REASON."
Result parse_options(int argc, char **argv, Options *options, int *first_argument,
                     OptionError *error);

// The reason of an option error, as the console shows it.
const char *option_error_reason(const OptionError &error);

// Calls emit(line) with each line of the options' help, one per option
// (two related options may share one).
void emit_options_help(void (*emit)(void *context, const char *line), void *context);

// The text of --init with its escapes (\r, \n, \\, \xHH) turned into bytes;
// kFailed for an unknown escape or more than kInitBytesMax bytes, with the
// reason.
Result parse_init_text(const char *text, std::uint8_t *bytes, std::size_t capacity,
                       std::size_t *length, const char **reason);

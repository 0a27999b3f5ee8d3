// posbeam's option table.
#include "run/options.h"

#include <cstdio>
#include <cstring>

#include "common/const_text.h"
#include "common/dated_name.h"
#include "link/port.h"
#include "run/channel/airtime.h"
#include "run/channel/dedupe.h"
#include "run/tracker/gpsd.h"

namespace {

// The text is put together from kInitBytesMax, but parse_init_text refuses by the capacity it is
// handed. The number in the message is right only for a caller whose buffer holds exactly that
// many bytes.
constexpr auto kInitTooLong = text_with_number<kInitBytesMax>("at most ", " bytes");
constexpr char kInitEscapes[] = "escapes are \\r, \\n, \\\\ and \\xHH";

// The %R stays in the text for the option table to replace with the row's range; only the default
// is filled in here. It has to be a constant with static lifetime, since the row keeps a pointer
// to its text.
constexpr auto kAirRateHelp =
    text_with_number<kAirRateDefault>("the radio channel's rate, %R (default ", ")");
// The --max-rate row copies the reason with snprintf, which would cut a longer one short without a
// word.
static_assert(kRateReasonCapacity <= kOptionErrorCapacity, "a rate's reason fits its error");

// The header options write their refusal straight into the error's buffer, so the longest one must
// fit there.
static_assert(kRefusalTextCapacity <= kOptionErrorCapacity, "an option's reason fits its error");

using Row = OptionRow<Options>;
using Value = OptionValue;

// Each KISS parameter keeps the byte its command sends: a time in units of
// 10 ms, the persistence as it is, the duplex as 0 or 1.
template <KissParameter P, int Divisor>
Result set_parameter(Options *o, const Value &v, OptionError *) {
    // With a divisor of 10, 300 ms becomes 30. The rows for times give the same constant as .step
    // and as Divisor; if the two differed, the division could drop a remainder and send another
    // time than the one asked for.
    o->parameter[P] = static_cast<int>(v.number / Divisor);
    return Result::kOk;
}

// The two duplex flags write the same slot, so the last one given wins. Half duplex stores a real
// 0, which is not the same as kNotGiven, the mark parse_options leaves in a slot no option
// touched.
template <KissParameter P, int Byte>
Result set_parameter_to(Options *o, const Value &, OptionError *) {
    o->parameter[P] = Byte;
    return Result::kOk;
}

// --source, --destination, --path: the value is checked as the header
// field it replaces, and refused with the reason a line would get.
template <const char *Options::*Field, HeaderField Which>
Result set_header_field(Options *o, const Value &v, OptionError *error) {
    // Filled in by the check only to be turned into words on a refusal; the field in the options
    // is then left as it was.
    Refusal why{};
    if (check_header_option(v.text, Which, &why) != Result::kOk) {
        TextWriter w = text_writer(error->reason, sizeof error->reason);
        put_refusal(&w, why);
        return Result::kFailed;
    }
    // Only the pointer is kept, so the text has to live as long as the options are used.
    o->*Field = v.text;
    return Result::kOk;
}

// --source: as the other header fields; after --require-source an empty
// value is no source at all and a refused one is kept with its reason, so
// that a later --source still wins and the run can say which key to fill
// in.
Result set_source(Options *o, const Value &v, OptionError *error) {
    // The order on the command line matters: a --source that stands before --require-source still
    // takes the strict way, and a bad value there fails the parse.
    if (o->require_source == nullptr) {
        return set_header_field<&Options::source, HeaderField::kSource>(o, v, error);
    }
    // Both results are cleared before the new value is looked at, so nothing of an earlier
    // --source remains. A good one followed by a refused one leaves no source and a reason; the
    // other way round leaves the source and an empty reason.
    o->source = nullptr;
    o->source_refused[0] = '\0';
    // An empty value leaves source null and source_refused empty, which tells a key not filled in
    // from one filled in wrongly.
    if (v.text[0] == '\0') {
        return Result::kOk;
    }
    Refusal why{};
    if (check_header_option(v.text, HeaderField::kSource, &why) != Result::kOk) {
        // The reason goes into the options and not into the error, and the result is kOk, so that
        // parsing goes on to the options that follow.
        TextWriter w = text_writer(o->source_refused, sizeof o->source_refused);
        put_refusal(&w, why);
        return Result::kOk;
    }
    o->source = v.text;
    return Result::kOk;
}

// The member is a template argument, so each flag gets a plain function of its own that fits the
// row's .set. It can only turn a flag on; giving the option twice changes nothing.
template <bool Options::*Flag>
Result set_flag(Options *o, const Value &, OptionError *) {
    o->*Flag = true;
    return Result::kOk;
}

// "A,B[,C]": `count` whole numbers, each within its range.
struct NumberRange {
    long min;
    long max;
};

// Count is taken from both arrays, so ranges and results of different lengths do not compile. On a
// failure the first results may already be written: "97,x" sets out[0] to 97 and then fails.
// Callers therefore pass a local array and copy from it only after kOk.
template <std::size_t Count>
Result parse_number_list(const char *text, const NumberRange (&ranges)[Count], long (&out)[Count]) {
    const char *at = text;
    for (std::size_t i = 0; i < Count; ++i) {
        const char *end = std::strchr(at, ',');
        // A comma must follow every number but the last. For two numbers, "97" fails at i = 0,
        // where the comma is missing, and "97,180,5" fails at i = 1, where there is one too many.
        if ((end == nullptr) != (i + 1 == Count)) {
            return Result::kFailed;  // too few numbers, or too many
        }
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        // Each number is copied out to get a terminator of its own in place of the comma. There is
        // room for 15 characters; a longer piece is refused, not cut, and so is an empty one, as
        // after the comma in "97,".
        char number[16];
        if (length == 0 || length >= sizeof number) {
            return Result::kFailed;
        }
        std::memcpy(number, at, length);
        number[length] = '\0';
        if (parse_whole_number(number, ranges[i].min, ranges[i].max, &out[i]) != Result::kOk) {
            return Result::kFailed;
        }
        // Past the comma to the next number, or to the end of the text after the last one, where
        // the loop stops as well.
        at = end != nullptr ? end + 1 : at + length;
    }
    return Result::kOk;
}

// Speeds and rates start at 1, so a zero is refused, while the three numbers of --smart-turn may
// each be 0.
constexpr NumberRange kSpeedRange = {1, kTrackerSpeedMaxKmh};
constexpr NumberRange kRateRange = {1, kTrackerRateMaxSeconds};
// The order is that of the numbers in the option's text, and set_speed_and_rate reads its results
// by the same positions.
constexpr NumberRange kSpeedAndRate[] = {kSpeedRange, kRateRange};
// In the order DEG, SLOPE, SEC, which the --smart-turn row relies on when it stores numbers[0] to
// numbers[2].
constexpr NumberRange kTurn[] = {
    {0, kTurnAngleMaxDegrees}, {0, kTurnSlopeMax}, {0, kTrackerRateMaxSeconds}};

// --smart-fast and --smart-slow: a speed in km/h and a rate in seconds.
template <int SmartBeaconSettings::*Speed, int SmartBeaconSettings::*Rate>
Result set_speed_and_rate(Options *o, const Value &v, OptionError *error) {
    // Parsed into a local array first, so a refused text leaves the settings as they were.
    long numbers[2];
    if (parse_number_list(v.text, kSpeedAndRate, numbers) != Result::kOk) {
        std::snprintf(error->reason, sizeof error->reason,
                      "KMH,SEC: a speed of %ld to %ld km/h, a rate of %ld to %ld s",
                      kSpeedRange.min, kSpeedRange.max, kRateRange.min, kRateRange.max);
        return Result::kFailed;
    }
    // Fast and slow are not compared here, because the other option may still follow.
    // check_option_pairs does it once all are read: a fast speed of 97 with a slow one of 100 is
    // refused there.
    o->smart.*Speed = static_cast<int>(numbers[0]);
    o->smart.*Rate = static_cast<int>(numbers[1]);
    return Result::kOk;
}

// Parsing and the help text both read this table. A member that a row leaves out takes its default
// from OptionRow. --half-duplex and --version have no help of their own: the row before each
// describes them. The setters capture nothing, which lets them stand in a constexpr table as plain
// functions.
constexpr Row kRows[] = {
    {.name = "--kiss-port",
     .value_name = "N",
     .kind = OptionKind::kNumber,
     .max = kKissTncPortMax,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->kiss_port = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = "TNC port %R, the high nibble of every KISS command"},
    {.name = "--txdelay",
     .value_name = "MS",
     .kind = OptionKind::kNumber,
     .max = kKissTimeMsMax,
     .step = kKissTimeStepMs,
     .unit = "ms",
     .set = set_parameter<kTxDelay, kKissTimeStepMs>,
     .help = "KISS TXDELAY, %R"},
    {.name = "--persist",
     .value_name = "P",
     .kind = OptionKind::kNumber,
     .max = kKissPersistMax,
     .set = set_parameter<kPersistence, 1>,
     .help = "KISS persistence, %R"},
    {.name = "--slottime",
     .value_name = "MS",
     .kind = OptionKind::kNumber,
     .max = kKissTimeMsMax,
     .step = kKissTimeStepMs,
     .unit = "ms",
     .set = set_parameter<kSlotTime, kKissTimeStepMs>,
     .help = "KISS slot time, %R"},
    {.name = "--txtail",
     .value_name = "MS",
     .kind = OptionKind::kNumber,
     .max = kKissTimeMsMax,
     .step = kKissTimeStepMs,
     .unit = "ms",
     .set = set_parameter<kTxTail, kKissTimeStepMs>,
     .help = "KISS TXTAIL, %R"},
    {.name = "--full-duplex",
     .kind = OptionKind::kFlag,
     .set = set_parameter_to<kFullDuplex, 1>,
     .help = "KISS full duplex on; --half-duplex: off"},
    {.name = "--half-duplex", .kind = OptionKind::kFlag, .set = set_parameter_to<kFullDuplex, 0>},
    {.name = "--init",
     .value_name = "TEXT",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             const char *reason = nullptr;
             // A refused text may leave some bytes in o->init, but init_length is written only on
             // success, so those bytes are not counted.
             if (parse_init_text(v.text, o->init, sizeof o->init, &o->init_length, &reason) !=
                 Result::kOk) {
                 // Both failing ways out of parse_init_text set the reason, so it is not null
                 // here.
                 std::snprintf(error->reason, sizeof error->reason, "%s", reason);
                 return Result::kFailed;
             }
             return Result::kOk;
         },
     .help = "written to the port first; escapes \\r \\n \\\\ \\xHH"},
    {.name = "--settle",
     .value_name = "MS",
     .kind = OptionKind::kNumber,
     .max = kSettleMsMax,
     .unit = "ms",
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->settle_ms = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = "wait %R after opening the port"},
    {.name = "--exit-kiss",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::exit_kiss>,
     .help = "send the return from KISS mode at the end"},
    {.name = "--rtscts",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::rtscts>,
     .help = "hardware flow control (RTS/CTS)"},
    {.name = "--reconnect",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::reconnect>,
     .help = "open a lost port again and resend the frame it cut"},
    {.name = "--repeat",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::repeat>,
     .help = "read the input file again from its start at its end"},
    {.name = "--cycle",
     .value_name = "SECONDS",
     .kind = OptionKind::kNumber,
     .min = kCycleMinSeconds,
     .max = kCycleMaxSeconds,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->cycle_s = static_cast<int>(v.number);
             // A cycle is also a repeat. check_options_for_input thus tests repeat alone for both
             // and looks at cycle_s only to name the right option. In check_option_pairs the row
             // for --cycle comes before the one for --repeat, so that the option really typed is
             // the one refused.
             o->repeat = true;
             return Result::kOk;
         },
     .help = "send the list on the clock every %R s, spread out"},
    {.name = "--offset",
     .value_name = "SECONDS",
     .kind = OptionKind::kNumber,
     .max = kCycleMaxSeconds - 1,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             // The row's maximum is only the widest bound, as --cycle may come later on the
             // command line. check_option_pairs holds the offset against the cycle given: with a
             // cycle of 600, an offset of 600 is refused with "0 to 599".
             o->offset_s = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = "start each pass that long after the cycle's start"},
    {.name = "--max-rate",
     .value_name = "N/SECONDS",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             char reason[kRateReasonCapacity];
             if (parse_rate_limit(v.text, &o->max_rate, reason) != Result::kOk) {
                 std::snprintf(error->reason, sizeof error->reason, "%s", reason);
                 return Result::kFailed;
             }
             return Result::kOk;
         },
     .help = "at most N frames in any SECONDS; two windows: 6/60,10/300"},
    {.name = "--dedupe",
     .value_name = "SECONDS",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kDedupeSecondsMax,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->dedupe_s = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = "pass over a frame sent within the last %R s"},
    {.name = "--air-rate",
     .value_name = "BITS_PER_SECOND",
     .kind = OptionKind::kNumber,
     .min = kAirRateMin,
     .max = kAirRateMax,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->air_rate = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = kAirRateHelp.text},
    {.name = "--timestamps",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::timestamps>,
     .help = "begin every line of text with its UTC time"},
    {.name = "--device",
     .value_name = "PATH",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             // One character of the capacity is kept for the terminator, so the longest path taken
             // is kDeviceCapacity - 1, the number the message gives.
             if (v.text[0] == '\0' || std::strlen(v.text) >= kDeviceCapacity) {
                 std::snprintf(error->reason, sizeof error->reason,
                               "a device path or tcp:HOST:PORT, at most %zu characters",
                               kDeviceCapacity - 1);
                 return Result::kFailed;
             }
             o->device = v.text;
             return Result::kOk;
         },
     .help = "the port's device, in place of POSBEAM_COMn"},
    {.name = "--pcap",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             // The check wants somewhere to put this answer, but only its result counts here; the
             // name is stored as it was given.
             bool dated = false;
             if (dated_name_check(v.text, &dated) != Result::kOk) {
                 std::snprintf(error->reason, sizeof error->reason, "%s", kDatedNameRefused);
                 return Result::kFailed;
             }
             o->pcap = v.text;
             return Result::kOk;
         },
     .help = "add every frame sent to a pcap capture (KISS, 202)"},
    {.name = "--source",
     .value_name = "CALL",
     .kind = OptionKind::kText,
     .set = set_source,
     .help = "send every frame from CALL[-SSID], your own callsign"},
    {.name = "--require-source",
     .value_name = "KEY",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             if (v.text[0] == '\0') {
                 std::snprintf(error->reason, sizeof error->reason,
                               "the name of the setting that gives --source");
                 return Result::kFailed;
             }
             // From here on set_source takes its lenient way. A source already stored by an
             // earlier --source stays.
             o->require_source = v.text;
             return Result::kOk;
         },
     .help = "end with 3 naming KEY when no fit --source follows"},
    {.name = "--service",
     .value_name = "FILE",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             if (v.text[0] == '\0') {
                 std::snprintf(error->reason, sizeof error->reason,
                               "the service's configuration file");
                 return Result::kFailed;
             }
             // A non-null pointer is also how check_option_pairs knows that --service was given,
             // for the options that need it.
             o->service = v.text;
             return Result::kOk;
         },
     .help = "a service's run: an unfit start ends with 3, naming FILE's key"},
    {.name = "--from",
     .value_name = "KEY",
     .kind = OptionKind::kText,
     // Read from the command line itself when a start is refused.
     .set =
         [](Options *o, const Value &, OptionError *) {
             o->from_given = true;
             return Result::kOk;
         },
     .help = "--service: the words that follow come from FILE's KEY"},
    {.name = "--argument-keys",
     .value_name = "KEYS",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             o->argument_keys = v.text;
             return Result::kOk;
         },
     .help = "--service: the keys of the arguments, comma-separated"},
    {.name = "--renamed-key",
     .value_name = "OLD,NEW,VALUE",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             // OLD and NEW must not be empty, VALUE may be: "A,B," passes, while "A,B", ",B,x" and
             // "A,,x" are refused. Further commas belong to VALUE, since only the first two are
             // looked for.
             const char *first = std::strchr(v.text, ',');
             if (first == nullptr || first == v.text || std::strchr(first + 1, ',') == nullptr ||
                 std::strchr(first + 1, ',') == first + 1) {
                 std::snprintf(error->reason, sizeof error->reason,
                               "OLD,NEW,VALUE: the old key, the new, the old one's value");
                 return Result::kFailed;
             }
             o->renamed_key = v.text;
             return Result::kOk;
         },
     .help = "--service: refuse to start while OLD is set (VALUE), naming NEW"},
    {.name = "--destination",
     .value_name = "CALL",
     .kind = OptionKind::kText,
     .set = set_header_field<&Options::destination, HeaderField::kDestination>,
     .help = "send every frame to CALL[-SSID]"},
    {.name = "--path",
     .value_name = "LIST",
     .kind = OptionKind::kText,
     .set = set_header_field<&Options::path, HeaderField::kPath>,
     .help = "send every frame via LIST (WIDE1-1,WIDE2-1; --path= for none)"},
    {.name = "--explain",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::explain>,
     .help = "say why each line that gives no frame is passed over"},
    {.name = "--check",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::check>,
     .help = "check the input, open no port: a verdict per line"},
    {.name = "--check-first",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::check_first>,
     .help = "check the input before the port opens; unfit: status 3"},
    {.name = "--gps",
     .value_name = "HOST:PORT",
     .kind = OptionKind::kOptionalText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             // A bare --gps comes with a null text, which stands for the default address; that one
             // then goes through the same check as a typed one.
             const char *address = v.text != nullptr ? v.text : kGpsdDefaultAddress;
             char host[kTcpHostCapacity];
             char service[kTcpServiceCapacity];
             long number = 0;
             // The order of the tests matters: host and service are read only once the split has
             // succeeded. Both are needed for the check alone and are then dropped.
             if (split_host_port(address, host, sizeof host, service, sizeof service) !=
                     Result::kOk ||
                 host[0] == '\0' ||
                 parse_whole_number(service, kTcpPortMin, kTcpPortMax, &number) != Result::kOk) {
                 std::snprintf(error->reason, sizeof error->reason,
                               "after \"=\", gpsd's HOST:PORT (%s)", kTcpPortRange);
                 return Result::kFailed;
             }
             // The whole address is kept, by pointer. Being non-null, it is also what makes the
             // run a tracker in the eyes of check_option_pairs.
             o->gps = address;
             return Result::kOk;
         },
     .help = "be a tracker, position from gpsd (default localhost:2947)"},
    {.name = "--every",
     .value_name = "SECONDS",
     .kind = OptionKind::kNumber,
     .min = 1,
     .max = kTrackerRateMaxSeconds,
     .set =
         [](Options *o, const Value &v, OptionError *) {
             // The help's lower bound, the pause, is not known yet while options are read;
             // check_rates_against_pause applies it afterwards. As the row starts at 1, every_s >
             // 0 means that the option was given.
             o->every_s = static_cast<int>(v.number);
             return Result::kOk;
         },
     .help = "a frame every pause_time..3600 s, not SmartBeaconing"},
    {.name = "--smart-fast",
     .value_name = "KMH,SEC",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             // Remembers the last smart option by name, so that check_option_pairs can say which
             // one does not go with the others. The settings cannot tell, since they hold defaults
             // when nothing was given.
             o->smart_option = "--smart-fast";
             return set_speed_and_rate<&SmartBeaconSettings::fast_kmh,
                                       &SmartBeaconSettings::fast_rate_s>(o, v, error);
         },
     .help = "at or above KMH km/h, a frame every SEC s (97,180)"},
    {.name = "--smart-slow",
     .value_name = "KMH,SEC",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             o->smart_option = "--smart-slow";
             return set_speed_and_rate<&SmartBeaconSettings::slow_kmh,
                                       &SmartBeaconSettings::slow_rate_s>(o, v, error);
         },
     .help = "at or below KMH km/h, a frame every SEC s (8,1800)"},
    {.name = "--smart-turn",
     .value_name = "DEG,SLOPE,SEC",
     .kind = OptionKind::kText,
     .set =
         [](Options *o, const Value &v, OptionError *error) {
             o->smart_option = "--smart-turn";
             long numbers[3];
             if (parse_number_list(v.text, kTurn, numbers) != Result::kOk) {
                 std::snprintf(error->reason, sizeof error->reason,
                               "DEG,SLOPE,SEC: 0 to %d degrees, a slope of 0 to %d "
                               "(degrees x mph), 0 to %d s",
                               kTurnAngleMaxDegrees, kTurnSlopeMax, kTrackerRateMaxSeconds);
                 return Result::kFailed;
             }
             // Stored only once all three are in range. "28,255,15" gives an angle of 28, a slope
             // of 255 and a time of 15; by the formula in the help, the threshold at 51 mph is 28
             // + 255/51 = 33 degrees.
             o->smart.turn_angle_deg = static_cast<int>(numbers[0]);
             o->smart.turn_slope = static_cast<int>(numbers[1]);
             o->smart.turn_time_s = static_cast<int>(numbers[2]);
             return Result::kOk;
         },
     .help = "corner past DEG+SLOPE/mph, SEC s apart (28,255,15)"},
    {.name = "--help",
     .kind = OptionKind::kFlag,
     .set = set_flag<&Options::help>,
     .help = "show this text; --version: show the version"},
    {.name = "--version", .kind = OptionKind::kFlag, .set = set_flag<&Options::version>},
};

// The digit's value, 11 for 'b' or 'B', or -1 for anything else. The terminator gives -1 too,
// which parse_init_text needs to stop at the end of a text.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// On success bytes holds *length bytes with no terminator, so \x00 is an ordinary byte, and an
// empty text gives a length of 0. On failure *reason points to a constant text, *length is
// untouched and bytes may be partly written.
Result parse_init_text(const char *text, std::uint8_t *bytes, std::size_t capacity,
                       std::size_t *length, const char **reason) {
    std::size_t n = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        // Goes through unsigned char so that a character above 127 does not become a negative
        // number where char is signed.
        int byte = static_cast<unsigned char>(*c);
        if (*c == '\\') {
            // When the backslash is the last character, this lands on the terminator. No escape
            // matches it, and the return below comes before the loop could step past the end.
            ++c;
            if (*c == 'r') {
                byte = '\r';
            } else if (*c == 'n') {
                byte = '\n';
            } else if (*c == '\\') {
                byte = '\\';
            } else if (*c == 'x' && hex_digit(c[1]) >= 0 && hex_digit(c[2]) >= 0) {
                // Reading ahead stays inside the text, because c[2] is looked at only when c[1] is
                // a digit and so not the terminator. "\x1B" gives 1 * 16 + 11 = 27.
                byte = hex_digit(c[1]) * 16 + hex_digit(c[2]);
                // Moves from the x to the second digit; the loop's own step then goes beyond it.
                c += 2;
            } else {
                *reason = kInitEscapes;
                return Result::kFailed;
            }
        }
        // Tested before the write, so a text of exactly capacity bytes still fits. What counts is
        // the bytes after the escapes are resolved: the four characters of "\x0D" take up one.
        if (n == capacity) {
            *reason = kInitTooLong.text;
            return Result::kFailed;
        }
        bytes[n++] = static_cast<std::uint8_t>(byte);
    }
    *length = n;
    return Result::kOk;
}

// Whatever the options held before is discarded. Each option is checked by itself here; how they
// go together is for the functions of option_rules to say, once this has succeeded.
Result parse_options(int argc, char **argv, Options *options, int *first_argument,
                     OptionError *error) {
    *options = Options{};
    // Zero is a value that can be asked for, as by --half-duplex, so an untouched parameter needs
    // a mark of its own.
    for (int &p : options->parameter) {
        p = kNotGiven;
    }
    // An offset of 0 is valid as well, and check_option_pairs tells a given --offset by this mark.
    options->offset_s = kNotGiven;
    // Must stand after the reset and before the parse. An option such as --smart-fast alone then
    // replaces its own two numbers, and the rest keep their defaults, against which
    // check_option_pairs compares them.
    options->smart = kSmartBeaconDefaults;
    return parse_options_with(kRows, argc, argv, options, first_argument, error);
}

// Adds this program's wording for a missing value; which text applies is decided by
// option_fault_text from the fault recorded in the error.
const char *option_error_reason(const OptionError &error) {
    return option_fault_text(error, "a value is missing");
}

// The lambda joins the plain function and its context into the one callable that emit_option_help
// takes. The context is handed through untouched, and the captures by reference hold only for the
// length of this call.
void emit_options_help(void (*emit)(void *context, const char *line), void *context) {
    emit_option_help(kRows, [&](const char *line) { emit(context, line); });
}

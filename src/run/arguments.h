// The command line: posbeam input_file com_port baud_rate pause_time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.h"
#include "run/console.h"

constexpr std::size_t kPortNameCapacity = 12;  // "Com1" to "Com4"

// pause_time, in seconds: the least time between two frames.
constexpr int kPauseMinSeconds = 1;
constexpr int kPauseMaxSeconds = 60;

// What the command line asks for, once every argument has been accepted.
struct Settings {
    const char *input_name;
    int port_number;                    // 1 to 4
    char port_name[kPortNameCapacity];  // "Com1" to "Com4", as messages name the port
    int baud_rate;                      // one of the 13 accepted rates
    int pause_ms;                       // 1000 to 60000
};

// The arguments each way of running takes, in one place: how many it
// accepts and how its error names them.
struct ArgumentMode {
    const char *name;   // "a run", "--check"
    int counts[2];      // the argument counts accepted (the second 0 when one)
    const char *takes;  // "input_file com_port baud_rate pause_time"
};
const ArgumentMode &argument_mode(bool check);
const ArgumentMode &tracker_argument_mode();  // --gps
bool argument_count_fits(const ArgumentMode &mode, int count);

// The argument a check refused: its place (2 the port, 3 the rate, 4 the
// pause) and its message.
struct ArgumentRefusal {
    int argument;
    const char *message;
};

// Checks the port, baud-rate and pause arguments (argv[2] to argv[4]) in
// that order; the first one refused gives kFailed, with its message
// printed, or only kept in `refusal` when one is given; the ones after it
// are not looked at.
Result check_arguments(char **argv, Console *console, Settings *settings,
                       ArgumentRefusal *refusal = nullptr);

// True when `text` is exactly one of the 13 accepted baud-rate texts: no
// blank, sign, leading zero or trailing character.
bool is_supported_baud_rate(const char *text);

// Leading white space, an optional sign, then decimal digits up to the first
// other character; no digits give 0. Saturates at the 32-bit range instead
// of wrapping, so an over-long number never lands in an accepted range.
std::int32_t parse_decimal(const char *text);

// The options: GNU-style long options before the four arguments.
//
//   posbeam [OPTION]... input_file com_port baud_rate pause_time
//
// Only words that begin with "--" are options; "--" alone ends them, and
// so does the first other word. A value follows its option as the next
// word or after "=" (--txdelay 300, --txdelay=300).
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.h"

constexpr std::size_t kInitBytesMax = 256;
constexpr std::size_t kOptionErrorCapacity = 128;
constexpr int kKissPortMax = 15;
constexpr int kKissTimeMsMax = 2550;  // TXDELAY, slot time, TXTAIL: units of 10 ms
constexpr int kKissPersistMax = 255;
constexpr int kSettleMsMax = 10000;
constexpr int kNotGiven = -1;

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
    bool help;
    bool version;
};

// Reads the options from argv[1] on. kOk with *first_argument the index of
// the first of the four arguments; kFailed with `name` the option as given
// (up to "=") and `reason` what it accepts, for "Invalid option NAME: REASON."
struct OptionError {
    char name[kOptionErrorCapacity];
    char reason[kOptionErrorCapacity];
};
Result parse_options(int argc, char **argv, Options *options, int *first_argument,
                     OptionError *error);

// The text of --init with its escapes (\r, \n, \\, \xHH) turned into bytes;
// kFailed for an unknown escape or more than kInitBytesMax bytes.
Result parse_init_text(const char *text, std::uint8_t *bytes, std::size_t capacity,
                       std::size_t *length, const char **reason);

// Argument checks.
#include "run/arguments.h"

#include <cstdio>
#include <cstring>

#include "link/port.h"
#include "run/console_text.h"

namespace {

// In the order they are compared.
constexpr char kBaudRates[][7] = {"110",  "300",   "600",   "1200",  "2400",  "4800",  "7200",
                                  "9600", "14400", "19200", "38400", "57600", "115200"};

constexpr int kPortMin = 1;
constexpr int kPortMax = 4;
constexpr int kPortHintMax = 256;  // a serial port number a system may have

constexpr ArgumentMode kModes[] = {
    {"a run", {4, 0}, "input_file com_port baud_rate pause_time"},
    // A list is checked without a port: the port, rate and pause may be
    // left out, and are checked when given.
    {"--check", {1, 4}, "input_file [com_port baud_rate pause_time]"},
    // A tracker's frames come from gpsd: no input file.
    {"--gps", {3, 0}, "com_port baud_rate pause_time"},
};

Result refuse(Console *console, ArgumentRefusal *refusal, int argument, const char *message) {
    if (refusal != nullptr) {
        *refusal = ArgumentRefusal{argument, message};
    } else {
        console_say(console, message);
    }
    return Result::kFailed;
}

}  // namespace

const ArgumentMode &argument_mode(bool check) {
    return kModes[check ? 1 : 0];
}

const ArgumentMode &tracker_argument_mode() {
    return kModes[2];
}

bool argument_count_fits(const ArgumentMode &mode, int count) {
    return count == mode.counts[0] || (mode.counts[1] != 0 && count == mode.counts[1]);
}

Result check_arguments(char **argv, Console *console, Settings *settings,
                       ArgumentRefusal *refusal) {
    const std::int32_t port = parse_decimal(argv[2]);
    if (port < kPortMin || port > kPortMax) {
        if (port > kPortMax && port < kPortHintMax) {
            // The port exists, past the four the argument takes: how the
            // operator reaches it, beside the message.
            char device[kDeviceCapacity];
            port_device_past_four(port, device, sizeof device);
            std::fprintf(stderr, console_text::kPortPastFourHint, kPortMax, device);
        }
        return refuse(console, refusal, 2, console_text::kInvalidComPort);
    }
    if (!is_supported_baud_rate(argv[3])) {
        return refuse(console, refusal, 3, console_text::kInvalidBaudRate);
    }
    const std::int32_t pause_seconds = parse_decimal(argv[4]);
    if (pause_seconds < kPauseMinSeconds || pause_seconds > kPauseMaxSeconds) {
        return refuse(console, refusal, 4, console_text::kInvalidPauseTime);
    }
    settings->input_name = argv[1];
    settings->port_number = port;
    std::snprintf(settings->port_name, sizeof settings->port_name, "Com%d", port);
    settings->baud_rate = parse_decimal(argv[3]);
    settings->pause_ms = pause_seconds * 1000;
    return Result::kOk;
}

bool is_supported_baud_rate(const char *text) {
    for (const char *rate : kBaudRates) {
        if (std::strcmp(text, rate) == 0) {
            return true;
        }
    }
    return false;
}

std::int32_t parse_decimal(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' ||
           *text == '\r') {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // One more than INT32_MAX, so that "-2147483648" keeps its exact value. The sum is 64 bits
    // wide because a value at the limit grows to about 21 billion with the next digit before it is
    // cut back.
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > kLimit) {
            value = kLimit;  // saturate: more digits never bring it back
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(-value);
    }
    // Without a minus sign the sum can still stand at 2147483648, which becomes 2147483647.
    return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}
